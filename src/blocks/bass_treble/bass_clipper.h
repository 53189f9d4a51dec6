#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

class FinalClipper;
struct ChannelRecord;
struct FrameGeometry;
struct FftWorkspace;
struct ProcessingSettings;
struct ScratchPool;

struct BassClipperSettings {
  enum Mode : int32_t { kHard = 0, kCubic = 1, kSine = 2, kAsymptotic = 3 };
  float threshold = 1.0f;                               // clip level, fraction of full scale
  float inputFrequency = 100.0f, inputSlope = 12.0f;    // Hz, dB/octave
  float outputFrequency = 200.0f, outputSlope = 12.0f;  // Hz, dB/octave
  int32_t mode = kHard;
  float drive = 1.0f;
  uint8_t reduceValleys = 0;
  float extraSoftness = 0.0f;  // 0: off
  uint8_t postClip = 0;
  float postClipLevel = 1.0f;  // relative to the threshold
  int32_t location = 0;        // 0 before the final clipper, 1 before SB1
  float deform = 1.0f;         // asymptotic curve's small-signal slope
  float removeHarmonics = 0.0f;
  int32_t removeType = 1;         // 1 limit below thresholds, 0 reduce by the amount
  float harmonicLevels[20] = {};  // dB by harmonic number (odd 3 .. 19 used)
  uint8_t bypassCleanupFilter = 0;
  float harmonicsOffset = 0.0f;  // dB
  uint8_t postClipAfterCleanup = 0;
};

BassClipperSettings readBassClipperSettings(const ProcessingSettings& record);

// The stage-1 curve of `mode` for one sample x against the ceiling t (the
// clip level times the window there); `deform` is the asymptotic curve's
// small-signal slope. Hard for a mode the settings cannot give.
float bassClipCurve(int32_t mode, float x, float t, float deform);

// The bass clipper: the bass band (the input low-pass response times the
// drive) is cut out of each channel's spectrum, clipped against the
// threshold in the time domain (hard, cubic, sine or asymptotic curve,
// scaled by the output window), filtered by the output low-pass response and
// put back in place of exactly what the two responses together pass. With
// drive 1 and no clipping it is transparent but for the Nyquist bin. Options:
// overshoot softness, a post clipper, valley reduction, and a cleanup of the
// harmonics the clipping adds, which also hands the frame to its reference
// limiter (the ICN3 engine) against the uncleaned result.
class BassClipper : public ChainStage {
 public:
  static constexpr int32_t kBins = 4224;
  static constexpr int32_t kSoftnessEntries = 34;

  BassClipper();
  ~BassClipper() override;
  BassClipper(const BassClipper&) = delete;
  BassClipper& operator=(const BassClipper&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  // One frame of `channels` planar rows in place. `records` go to the
  // reference limiter (null: none is run).
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows,
           int32_t channels, uint8_t* toggle, ChannelRecord* records = nullptr);
  void reset();
  // Gives back part of what the clipper took from x in y: little of a deep
  // cut, most of a small one ("Extra soft").
  void soften(const float* x, float* y, int32_t n);
  // Drops the reference limiter (the reduced framework has none).
  void withoutReferenceLimiter();

  // out = in through the output low-pass response (in place allowed).
  void applyOutputLowpass(const FftWorkspace* ws, const float* in, float* out, int32_t n);
  // Raises the valleys of b between two samples where z reached the ceiling
  // level x w while x stayed beyond it; z becomes b through the output
  // response without its Nyquist bin.
  void reduceValleys(const FftWorkspace* ws, const float* x, float* b, float* z, int32_t n,
                     const float* w, float level);

  BassClipperSettings settings;
  const float* inputResponse() const { return input_; }
  const float* outputResponse() const { return output_; }
  const float* complementResponse() const { return complement_; }
  // Meters per channel: held input and output RMS of the band / 65,536, the
  // last frame's output/input ratio, and the restart bytes the reader sets.
  std::atomic<float> inputLevel[2] = {};
  std::atomic<float> outputLevel[2] = {};
  std::atomic<float> gainRatio[2] = {};
  std::atomic<uint8_t> restart[2] = {};

 private:
  void design(int32_t n, float rate);
  void clipBand(const float* x, float* y, const float* w, float t, int32_t n, double& sx,
                double& sy) const;
  void cleanHarmonics(const FrameGeometry& g, const FftWorkspace* ws, const float* bandSpectrum,
                      float* z, float* work, float* logs);

  std::atomic<const ProcessingSettings*> record_{nullptr};
  float* input_;
  float* output_;
  float* complement_;
  float* ceilingWeights_;            // the output window, without a ceiling at the frame's ends
  float* errorShares_;               // the frame's share of the clipping, over the window
  float* edgeTaper_;                 // fades the filtered error out at the frame's ends
  float* unclippedBand_;             // per channel: the band through the output low-pass, unclipped
  int32_t sharesFor_[2] = {-1, -1};  // frame length and overlap of the two above
  float softness_[kSoftnessEntries] = {};
  float softnessBuiltFor_ = -1.0f;
  struct Key {
    float inputFrequency, outputFrequency, inputSlope, outputSlope;
    int32_t n;
    float rate, drive;
    bool operator==(const Key&) const = default;
  };
  Key key_{};
  FinalClipper* referenceLimiter_ = nullptr;
};

}  // namespace quillon
