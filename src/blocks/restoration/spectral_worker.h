#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/restoration/spectral_worker_settings.h"
#include "blocks/restoration/spectrum_history.h"
#include "blocks/spectral_stage.h"
#include "runtime/channel_jobs.h"

namespace quillon {

struct ProcessingSettings;

// The hole filler's codec detector and top tracking of one channel, carried
// from frame to frame.
struct SpectralDetector {
  float trackedTop = 0.0f;
  float kneeJitter = 0.0f;
  float kneeMean = 512.0f;
  int32_t lastKnee = 0;
  float floorDepth = 0.0f;
  float kneeDepth = 0.0f;
  float channelScale = 1.0f;
};

// The path's detector state as the chains' hole fillers hand it on from
// block to block: a block's job takes it when its ordered analysis starts
// and gives it back when the analysis is over, and works on its own copy
// in between. Kept in relaxed atomics: a block whose order wait gave up (a
// lost predecessor) still reads and writes whole values.
struct SharedSpectralDetector {
  std::atomic<float> trackedTop{0.0f};
  std::atomic<float> kneeJitter{0.0f};
  std::atomic<float> kneeMean{512.0f};
  std::atomic<int32_t> lastKnee{0};
  std::atomic<float> floorDepth{0.0f};
  std::atomic<float> kneeDepth{0.0f};
  std::atomic<float> channelScale{1.0f};

  SpectralDetector take() const;
  void give(const SpectralDetector& d);
};

// One block class for three FFT effects that share one engine: new content
// is generated from bands of the input by full-wave rectification, its
// colour corrected by a measured shape, then shaped against the input:
//  - highs generator (WENA): new highs from the octave below, held under
//    the input's envelope and limited to the excess over the input;
//  - hole filler (delossifier): the same material kept only in the spectral
//    holes a lossy codec left, with a codec detector deciding how much;
//  - bass exciter: 2nd and 3rd harmonics of the bass, each with a gain curve
//    over frequency, volume and phase.
// Channel 1 runs as a chain worker job while the caller runs channel 0.
// Everything a channel's job writes is that channel's own; what both
// channels share (gain curves, tables) is rebuilt before the jobs start.
class SpectralWorker : public SpectralStage, public ChainJobTarget {
 public:
  static constexpr int32_t kMaxFrame = 4096;
  static constexpr int32_t kSpectrumFloats = 4224;  // N + 2 for N up to 4096
  static constexpr int32_t kWorkFloats = 4 * kMaxFrame + 512;
  static constexpr int32_t kSubFrames = 13;
  static constexpr int32_t kCurveEntries = 2064;
  static constexpr int32_t kBandWindowFloats = 6368;

  SpectralWorker(SpectralRole role, int32_t jobCode);
  ~SpectralWorker() override;
  SpectralWorker(const SpectralWorker&) = delete;
  SpectralWorker& operator=(const SpectralWorker&) = delete;

  void bindSettings(const ProcessingSettings* record);
  const ProcessingSettings* boundSettings() const {
    return record_.load(std::memory_order_acquire);
  }
  SpectralRole role() const { return role_; }
  // Used while no record is bound.
  void setSettings(const SpectralWorkerSettings& s) { fixed_ = s; }
  SpectralWorkerSettings readSettings() const;

  // Clears the running detector state and the outputs of the last frame;
  // the collected shape stays.
  void reset();
  // Runs the effect on the rows of `call` in place. Answers the lowest top
  // frequency the hole filler found (Hz), -1 when none or for other roles.
  float processSpectrum(StageCall& call, const SpectralInputs& inputs) override;
  void process(StageCall& call) override { processSpectrum(call, SpectralInputs{}); }
  void runJob(int32_t code, int32_t channel) override;

  // The chains' hole fillers of one path keep one detector state, so that
  // it follows the path's frames in order whatever the thread count: they
  // use `owner`'s (a path-level worker). Runs before the block.
  void shareDetectorOf(SpectralWorker& owner);

  // The spectrum displays of a path's spectral workers (highs generator,
  // hole filler, bass exciter), kept by the path's first highs generator;
  // not for an audio thread.
  void ownGroupDisplays();
  SpectrumHistory* groupDisplay(SpectralRole role) const {
    return groupDisplays_[static_cast<int32_t>(role)].get();
  }
  // Writes its display rows into `owner`'s display of its role.
  void shareDisplayOf(const SpectralWorker& owner) { display_ = owner.groupDisplay(role_); }
  SpectrumHistory* display() const { return display_; }
  // The bass exciter's display: the lowest bins before and after it, as the
  // chain hands them.
  void recordInput(StageCall& call, int32_t bins) override;
  void recordOutput(StageCall& call, int32_t bins) override;

  // Shape collection done (the effect is heard from now on).
  bool shapeCollected() const { return shapeCollectionStep_ < 0; }
  // The codec detector's result per channel (hole filler), 1.0 otherwise.
  float channelScale(int32_t c) const;
  // The larger of the channels' detector results after the last frame (the
  // hole filler's "MPEG-ness" meter).
  float mpegness() const { return mpegness_.load(std::memory_order_relaxed); }

  // Multiplies a half spectrum of `n` points in place: bins below a are 0,
  // a .. b - 1 rise as i / (b - a), c .. d - 1 fall as 1 - i / (d - c), and
  // bins from d up are 0 when 2d <= n + 1.
  static void bandMask(float* spectrum, int32_t n, int32_t a, int32_t b, int32_t c, int32_t d);

  struct Channel;

 private:
  // Per-frame context.
  struct Frame {
    int32_t order = 0, n = 0, overlap = 0, channels = 0;
    float rate = 1.0f;
    const float* Wo = nullptr;
    const float* Wa = nullptr;
    float* in = nullptr;
    float* out = nullptr;
    float* out2 = nullptr;
    bool hearOnly = false;
    bool collectOnly = false;
    int32_t stage = 0;  // 0: generation and shaping; 1: hole filling of large frames
  };

  void prepareTables(const SpectralWorkerSettings& s);
  bool prepareBands(const SpectralWorkerSettings& s);
  void collectShape(const SpectralWorkerSettings& s, int32_t channels);
  void runChannels(StageCall* call, int32_t channels);
  void jobGenerate(Channel& ch, int32_t c);
  void jobShape(Channel& ch, int32_t c);
  void jobFinish(Channel& ch, int32_t c);
  void writeDisplayRows(Channel& ch, int32_t c, float gain);
  void prepareExciterCurves();

  void shapeHoleFill(Channel& ch, const float* a, float* b, int32_t n, float holeLevel,
                     float levelFactor, float* weights, int32_t* topOut);
  void shapeHighs(Channel& ch, const float* a, float* b, int32_t n);
  void envelopeLimit(Channel& ch, int32_t n, int32_t w, float ceiling, bool boost);
  void exciterGains(Channel& ch, float* spectrum, int32_t harmonic, int32_t n);
  void holeFillerFrames(Channel& ch, const float* frame1, const float* frame2, float* output,
                        int32_t phase);

  const SpectralRole role_;
  const int32_t jobCode_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  SpectralWorkerSettings fixed_;
  SpectralWorkerSettings s_;  // the settings of the frame in progress
  Frame f_;
  float window_[1024];
  std::unique_ptr<Channel> channels_[2];
  SharedSpectralDetector pathDetectors_[2];  // handed on by the path's hole fillers
  std::unique_ptr<SpectrumHistory> groupDisplays_[3];
  SpectrumHistory* display_ = nullptr;
  int32_t displayRow_ = -1;  // the frame's display row, -1: none
  std::atomic<float> mpegness_{0.0f};

  // Tables rebuilt when their inputs change.
  float* synthesisWeights_;
  int32_t tablesOrder_ = -1, tablesOverlap_ = -1;
  float* bandWindows_[3];
  int32_t windowsWidth_ = -1, windowsOrder_ = -1;
  int32_t bandSpan_ = 0, tripleSpan_ = 0;
  int32_t exciterBaseWidth_ = -1;
  float bandDistance_ = -1.0f;
  int32_t firstBandBin_ = -1, lastBandBin_ = -1, thirdBandBin_ = -1;
  int32_t layoutOverlap_ = -1, layoutOrder_ = -1;
  int32_t shapeCollectionStep_ = 0;
  float* shapeCurveG_;
  float* shapeCurveH_;
  double* noiseSums_[3];
  float* noiseTilt_;
  int32_t noiseTiltSize_ = -1;
  uint32_t noiseSeed_ = 1;  // stepped in block order
  float* collectIn_;        // the collection's noise frames and outputs
  float* collectOut_;
  float* collectOut2_;

  // The per-frame values.
  float topFrequencyLimit_ = 1000000.0f;
  float delossifierCutoff_ = -1.0f;
  float voiceLevel_ = 0.0f;
  float referenceCutoffHz_ = 0.0f;
  float highpassLow_ = 0.0f, highpassHigh_ = 0.0f;
  float previousLowestTopHz_ = -1.0f;

  // Exciter gain curves (gain per bin) and the values they were built from.
  float* exciterCurve_[2];
  float exciterKey_[2][8];
  int32_t exciterCurveOrder_[2] = {-1, -1};
  float* peakKernel_;  // 2 x 260 + 1, centred
  int32_t peakHalfWidth_ = -1;
};

}  // namespace quillon
