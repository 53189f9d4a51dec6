#pragma once

// The declipper restores programme audio whose peaks were flattened by
// clipping somewhere upstream. Per channel and frame it finds the clipped
// samples (`DeclipChannel::detectClipping`: a tilt search, short- and
// long-term level histograms whose spike marks the clip level, plausibility
// tests), marks which samples may not be trusted (`markUnusable`), and
// rebuilds those by an iterative spectral soft-threshold reconstruction that
// keeps every trusted sample (`reconstruct`), bounds the restored peaks,
// tests whether the result is worth using and limits its spectrum against
// the input's. Channel 1 runs on the chain's worker (job "A").

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "blocks/restoration/bound_settings.h"
#include "dsp/chain_stage.h"
#include "runtime/channel_jobs.h"

namespace quillon {

struct FrameGeometry;

// The declipper's settings, with the factory values.
struct DeclipperSettings {
  uint8_t analogInput = 0;           // "DcAnalog": widen untrusted runs by one sample
  float maxRestoredPeak = 4.0f;      // "DcMaxPk" 1..8: restored peak / frame peak
  float quality = 25.0f;             // "DcQual" 1..40: base of the iteration count
  float stepReduction = 0.87f;       // "DcStepRd" 0..0.98: per-pass threshold factor
  float maxDistortion = 0.11f;       // "DcMaxDis" 0.01..0.25: first threshold
  float marginDefinitely = 0.97f;    // "DcMarDef"
  float marginLikely = 0.8f;         // "DcMarLik"
  float marginMaybe = 0.67f;         // "DcMarMay"
  float notClippedBelow = 1020.0f;   // "DcNotBel", full scale 32768
  uint8_t onlyWithTilt = 1;          // "DcChkTil"
  float straightLineMargin = 0.45f;  // "DcStrMar"
  float shortTermMargin = 0.27f;     // "DcShoMar"
  uint8_t shortTermMarginOn = 1;     // "DcShoMOn"
  uint8_t forceHigher = 0;           // "DcForHi"
  float peakThreshold = 1.0f;        // "DcIncStr" 0..3; 0 accepts every reconstruction
  float textureThreshold = 1.0f;     // "DcIncTxt" 0..2
  float ignoreLoudestLong = 0.31f;   // "DcLMIgnL", per cent
  float ignoreLoudestShort = 0.62f;  // "DcLMIgnS", per cent
  float defaultTilt = 0.0f;          // "DcTilDef", half-turns
  float tiltMotion = 1.0f / 36.0f;   // "DcTilMov", half-turns per frame
  uint8_t tiltDetection = 1;         // "DcTiltOn"
  float tiltMinimum = -0.25f;        // "DcTilMin"
  float tiltMaximum = 0.25f;         // "DcTilMax"
  uint8_t symmetricOnly = 0;         // "DcChkSym"
  int32_t declipIf = 3;              // "DcIfType": 1 short, 2 long, 3 either, 4 both
  float longTermMargin = 0.92f;      // "DcIfMar"
  uint8_t adjustLikely = 1;          // "DcDynLik"
  uint8_t adjustMaybe = 1;           // "DcDynMay"
  float moreDynamicsStatic = 1.0f;   // "DcDynSta" 1..4
  float moreDynamicsDynamic = 1.0f;  // "DcDynDyn" 0..1
  float veilNormalDown = 0.44f;      // "DcVeiNDw", dB/ms
  float veilSpikeDown = 1.16f;       // "DcVeiSDw", dB/ms
  float veilSpeedDropTime = 1.62f;   // "DcVeiS2N", ms
  float veilMargin = 0.9f;           // "DcVeiMar"
  uint8_t lossyInput = 1;            // "DcMp3"
  float lossyMargin = 0.925f;        // "DcMp3Mar"
  int32_t lossySpread = 1;           // "DcMp3Smp" 0..10
};

// The per-frame switches the chain writes before each call, the raised
// window and the data of the declipper page's scopes.
struct DeclipperBuffers {
  static constexpr int32_t kScopeLength = 2368;
  uint8_t useWorker = 1;
  uint8_t alternateWindow = 0;
  uint8_t raisedWindow = 0;
  int32_t cpuLevel = 0;
  float* raised[3];  // W1, W2, W3
  // Rows 0 and 1: input, tilted frame, top veil, bottom veil, output,
  // untrusted flags.
  float* scopes[6];
  int32_t scopeLength = 2;
  int32_t lengthDifference = 0;
  float inputPeak[2] = {0, 0};
  float restoredPeak[2] = {0, 0};
  uint8_t dataReady[12] = {};
  uint8_t ready = 0;
  uint8_t readerDone = 1;  // the page sets it after reading the peaks
};

// The surrounding-spike test of sample j of an n-sample frame x: whether
// the largest (top) or least (bottom) of 0 and the ten samples before j,
// and of 0 and the ten from j on, as far as the frame goes, are both beyond
// q (above it at the top, below it at the bottom).
bool beyondOnBothSides(const float* x, int32_t n, int32_t j, float q, bool top);

// Whether the eight clip marks at p are all 0.
inline bool noClipMarks(const int32_t* p) {
  uint64_t words[4];
  std::memcpy(words, p, sizeof words);
  return (words[0] | words[1] | words[2] | words[3]) == 0;
}

// The clip marks of an n-sample tilted frame x: 1 on every sample at or
// above `top` and 2 on every one at or below -`bottom`, each bridged to the
// last such sample of its side while no sample between fell below its maybe
// level (x < maybe[0] at the top, x > -maybe[1] at the bottom); other marks
// are left.
void markBeyondClipLevels(const float* x, int32_t n, float top, float bottom, const float maybe[2],
                          int32_t* clipMask);

// The tilt search's blocks of samples 32 .. n - 33 of an n-sample frame
// (n a power of two from 64 to 4096), each with the highest and lowest of
// its in-phase and quadrature values, NaNs passed over.
constexpr int32_t kPeakBlock = 32;
constexpr int32_t kMaxPeakBlocks = 4096 / kPeakBlock;
struct PeakBlockRanges {
  float aHi[kMaxPeakBlocks], aLo[kMaxPeakBlocks], bHi[kMaxPeakBlocks], bLo[kMaxPeakBlocks];
  // Every value of the blocks is a zero, a NaN or at least 2^-63 in
  // magnitude (set on 32-bit ARM only): the rotation may then run on NEON.
  bool vectorSafe = false;
};
void peakBlockRanges(const float* inPhase, const float* quadrature, int32_t n,
                     PeakBlockRanges& ranges);
// The highest sample (from +0) and the lowest (from +0) of samples 32 .. n
// - 33 of the frame rotated by cosine c and sine s: (dc + nyquist, its sign
// alternating from + at even samples) + c x inPhase + s x quadrature, in
// that order; `ranges` are those of `peakBlockRanges` over the same arrays.
void rotatedPeaks(const float* inPhase, const float* quadrature, const PeakBlockRanges& ranges,
                  float dc, float nyquist, float c, float s, int32_t n, float* highest,
                  float* lowest);

// The reconstruction's shrinking of bins 0 .. n/2 - 1 of an ordered
// spectrum (re, im pairs; the Nyquist bin at float n is left): each bin
// scaled by min(cap, gain * max(|b| - threshold, 1e-10) / |b|), with |b| at
// least 1e-10.
void softThresholdFast(int32_t n, float* y, float threshold, float gain, float cap);

#if defined(__ARM_NEON)
// The declipper's veils over the n samples x (a multiple of 16) on NEON:
// the top and bottom veil, each the outer of a forward and a backward
// sweep with decay normal, restart spike + delta and rise delta a step,
// into topVeil and bottomVeil (sweeps: 2n floats of scratch), and the
// marks of the samples inside margin times both veils cleared. False where
// NEON's flushing could change a bit (nothing is written then).
bool neonVeilSweeps(const float* x, int32_t n, float normal, float spike, float delta, float margin,
                    float* topVeil, float* bottomVeil, float* sweeps, int32_t* clipMask);
#endif

// What each reconstruction pass reads of a frame's untrusted runs, laid out
// for the vector unit (x86-64): per run the indices and inputs of the
// sample before it, its first, its last and the one after it, its edge
// weight, its blend shape and the pass's two edge errors; per untrusted
// sample its index, its run, its bound and its input and deviation weight.
struct DeclipRunRows {
  static constexpr int32_t kMaxRuns = 2048;  // every run has a trusted sample after it
  int32_t* edge[4];
  float* edgeInput[4];
  float* weight;
  int32_t* shape;
  float *before, *after;
  int32_t *index, *run;
  float *bound, *input, *deviation;
};

class DeclipChannel {
 public:
  static constexpr int32_t kMaxFrame = 4096;
  static constexpr int32_t kHalfBins = 640;
  static constexpr int32_t kRingBins = 1280;
  static constexpr int32_t kMaxRing = 128;
  static constexpr int32_t kTiltEntries = 64;

  // With its buffers (at frame size 4,096), or without them until
  // `allocate` (a stage built switched off).
  DeclipChannel();
  struct Deferred {};
  explicit DeclipChannel(Deferred) {}
  ~DeclipChannel();
  void allocate();
  bool allocated() const { return usable != nullptr; }
  DeclipChannel(const DeclipChannel&) = delete;
  DeclipChannel& operator=(const DeclipChannel&) = delete;

  // Frame size; resets the long-term history and the tilt state.
  void setOrder(int32_t order);

  // Clip mask of one frame of raw (un-windowed) input with peak p.
  void detectClipping(const float* raw, float peak);
  // Usable mask from the clip mask.
  void markUnusable(const float* raw);
  // Rebuilds the untrusted samples; returns 1 when the reconstruction is to
  // be used, and only then is `z` (the output) finished. `frameRow` is the
  // frame as received (read only), `received` its copy, `frameCopy` the
  // frame before the alternate window.
  uint8_t reconstruct(const float* frameRow, const float* received, float* z, int32_t iterations,
                      const float* frameCopy, int32_t hop1, int32_t hop2);

  // The setting copies the process step refreshes every frame.
  DeclipperSettings s;
  float stepReduction = 0.87f;  // capped
  float maxDistortion = 0.11f;  // clamped
  float sampleRate = 48000.0f;
  int32_t cpuLevel = 0;
  const float* window = nullptr;   // w
  const float* inverse = nullptr;  // 1 / w
  const float* deviation = nullptr;

  // Results of a frame.
  int32_t* clipMask = nullptr;  // 0, 1 clipped at the top, 2 at the bottom
  uint8_t* usable = nullptr;    // 1: trusted
  float* topVeil = nullptr;
  float* bottomVeil = nullptr;
  float* tilted = nullptr;  // the tilted frame
  int32_t density = 0;
  float inputPeak = 0.0f;
  float restoredPeak = 0.0f;
  float currentTilt = 0.0f;
  uint8_t gateOpen = 0;  // the tilt search confirmed (or was not asked to)
  float clipLevelTop = 0.0f, clipLevelBottom = 0.0f;

  // Spike levels of one half histogram of bin width w: {first, refined}.
  struct SpikeLevels {
    float first, refined;
  };
  SpikeLevels findClipSpike(const int32_t* histogram, float width);

  // The reconstruction as the iteration left it, before the spectral
  // limits (valid after `reconstruct`).
  const float* beforeLimits() const { return saved_; }

  // Every loop of the reconstruction runs as written, a sample at a time,
  // as machines without a vector unit do: the passes rebuild the runs one
  // by one instead of side by side (x86-64) or each four samples at a time
  // (32-bit ARM's NEON, which also takes the frame's peaks, bin powers and
  // flags four or more at a time, and the detection's quarter turn and
  // rotation of the frame). Both give the same bits: the tests compare
  // them.
  uint8_t runsOneByOne = 0;

 private:
  void spectrumOf(const float* raw);
  void tiltedPeaks(float angle, float* highest, float* lowest);
  void rotateInto(float angle, bool rotateNyquist);
  float searchTilt();
  int32_t flatTopSamples(float angle);
  void buildHistograms(float width);
  void countHistograms(int32_t n, float inverseWidth, int32_t* slot);
  void runTests(const float likely[2]);
  void applyVeil();

  int32_t n_ = 4096;
  int32_t order_ = 12;
  float* spectrum_ = nullptr;  // the frame's spectrum, Nyquist at float n
  // The frame without its DC and Nyquist terms, and its quarter-turn
  // rotation: a rotation by any angle is a blend of the two.
  float* inPhase_ = nullptr;
  float* quadrature_ = nullptr;
  float dcTerm_ = 0.0f, nyquistTerm_ = 0.0f;
  // The frame's in-phase and quadrature values are all zeros, NaNs or at
  // least 2^-63 in magnitude (set on 32-bit ARM only): its rotation may run
  // on NEON.
  bool rotationVectorSafe_ = false;
  // The tilted frame was made on NEON: no value of it is subnormal.
  bool tiltedVectorSafe_ = false;
  float* work_ = nullptr;       // FFT work area
  float* y_ = nullptr;          // reconstruction spectrum / signal
  float* saved_ = nullptr;      // S
  float* spare_ = nullptr;      // Q
  float* reference_ = nullptr;  // the received frame's spectrum for the level allowance
  float* postLimit_ = nullptr;
  float* limitWork_ = nullptr;
  float* w256_ = nullptr;
  int16_t* runLength_ = nullptr;
  int32_t* runStarts_ = nullptr;  // first sample of every untrusted run
  // Per run (at its first sample): the edge blend weight and which of the
  // four blend shapes `blend_` holds for the run's samples (0xFF: none yet).
  // The shape depends only on whether each edge moved inward, so the
  // cosines are taken once per shape, not once per pass.
  float* runEdgeWeight_ = nullptr;
  uint8_t* blendShape_ = nullptr;
  float* blend_ = nullptr;
  DeclipRunRows rows_{};
  float* rowStorage_ = nullptr;
  // The veils' backward sweeps (top, then bottom negated: two rows) where
  // the vector unit runs the four sweeps together.
  float* veilSweeps_ = nullptr;
  int32_t* shortTop_ = nullptr;
  int32_t* shortBottom_ = nullptr;
  // kMaxRing x kRingBins: a frame's long-term bins, each at most the 4,032
  // samples a frame counts.
  uint16_t* ring_ = nullptr;
  int32_t* frameBins_ = nullptr;  // this frame's long-term bins while counted
  int32_t* ringSum_ = nullptr;
  int32_t ringLength_ = 16;
  int32_t ringWrite_ = 0;
  uint8_t ringFull_ = 0;
  uint8_t firstFrame_ = 1;
  std::array<float, 4> tiltTable_[kTiltEntries];  // angle, span, highest, lowest
  PeakBlockRanges peakRanges_;                    // of the frame the tilt search rotates
  int32_t tiltCount_ = 0;
  float* storage_;
  int32_t* intStorage_;
};

class Declipper : public ChainStage, public BoundSettings, public ChainJobTarget {
 public:
  static constexpr int32_t kMaxFrame = DeclipChannel::kMaxFrame;

  Declipper();
  ~Declipper() override;
  Declipper(const Declipper&) = delete;
  Declipper& operator=(const Declipper&) = delete;

  // In place on the rows. Frames that are not rows of one geometry frame of
  // up to 4,096 samples (order 6 and up) pass unchanged.
  void process(StageCall& call) override;
  void runJob(int32_t code, int32_t channel) override;

  // The iteration count of a quality, the raw max distortion and the capped
  // step reduction, bounded by the step limit.
  static int32_t iterationCount(float quality, float maxDistortion, float stepReduction,
                                int32_t stepLimit);
  struct Caps {
    float stepReduction, maxDistortion;
    int32_t stepLimit;
  };
  static Caps capsOf(int32_t cpuLevel);

  void setCpuLevel(int32_t level) { cpuLevel_.store(level, std::memory_order_relaxed); }
  int32_t cpuLevel() const { return cpuLevel_.load(std::memory_order_relaxed); }

  DeclipperSettings settings;
  DeclipperBuffers buffers;
  // Their buffers wait for `prepare` when the stage is built switched off
  // (the scopes' rows above do not: the pages hold them from the start).
  DeclipChannel channel[2]{DeclipChannel(DeclipChannel::Deferred{}),
                           DeclipChannel(DeclipChannel::Deferred{})};
  uint8_t verdict[2] = {0, 0};
  // The output-level bar (relaxed): per channel the largest restored peak
  // of the frames since the reader last took it, in the chain's sample
  // scale. Every frame the block ran on sets `shownFresh`; the reader
  // clears it, and the next frame starts a new hold.
  struct RestoredLevel {
    std::atomic<float> shownPeak[2] = {0.0f, 0.0f};
    std::atomic<uint8_t> shownFresh{0};
  };
  RestoredLevel shown;

 protected:
  void allocateBuffers() override;

 private:
  void loadSettings();
  void runChannel(int32_t c);
  // This frame's restored peak per channel onto the bar.
  void showRestoredLevel(int32_t channels);

  std::atomic<int32_t> cpuLevel_{0};
  float* raw_[2];
  float* received_[2];
  float* frameCopy_[2];
  float* output_[2];
  const float* frameRow_[2] = {nullptr, nullptr};
  const float* unweighted_[2] = {nullptr, nullptr};  // the frame before the alternate weights
  uint8_t* detectionBytes_;
  float peak_[2] = {0, 0};
  int32_t iterations_ = 8;
  int32_t hop1_ = 0, hop2_ = 0;
  int32_t order_ = 0;
  float* storage_;
};

}  // namespace quillon
