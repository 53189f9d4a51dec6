#pragma once

// The iterative clip stage of a channel pair. The two channels' working
// blocks are rebuilt as the sum of separately clipped bands: the bass
// (the main clip kernel's work and companion frames, clipped in a loop
// against the averaged pass envelope with a spectral clean-up after every
// pass), a mid band cut from the input spectrum and held to a level that a
// 1 to 3 kHz estimate adapts, and a high band clipped in passes after each
// of which the unclipped spectrum comes back below a moving edge. What
// clipping the highs adds to the bass is measured, held to the bands'
// level window by window and put back by each channel's bass step.
//
// Channel 1's kernel run (job 48) and bass step (job 112) go to the chain
// worker through the stage runner when it is threaded; the band clips and
// spectral corrections go through the runner's splits. Each channel has
// its own buffers and FFT work area, so both ways give the same bits.
// Everything is allocated with the object.

#include <cstdint>
#include <memory>
#include <vector>

#include "blocks/clip/clip_engine.h"
#include "clipper/engine/band_masks.h"
#include "clipper/engine/clip_kernel_main.h"
#include "clipper/engine/frame_filters.h"
#include "clipper/engine/gain_limiter.h"
#include "clipper/engine/pass_clip.h"
#include "clipper/engine/segment_levels.h"
#include "clipper/engine/spectral_gains.h"
#include "clipper/engine/spectral_limit_passes.h"
#include "dsp/aligned.h"

namespace quillon {

class ClipStageRunner;

// The stage's switches and values (filled per block from the clipper
// settings by bindIterativeStage). Levels are fractions of full scale,
// frequencies Hz.
struct IterativeStageSettings {
  uint8_t differenceOutput = 0;  // the output is processed minus input
  // Band pre-clip before the stage and band post-clip after it.
  uint8_t preClip = 0, preClipSquared = 0;
  int32_t preClipPasses = 1;
  float preClipFrom = 0.0f, preClipTo = 59.0f, preClipLevel = 1.0f;
  uint8_t postClip = 0;
  int32_t postClipPasses = 1;
  float postClipFrom = 100.0f, postClipTo = 300.0f, postClipLevel = 0.88f;
  uint8_t driveClip = 1;  // the main clip kernel and the band loops
  uint8_t highBand = 1;   // the high band, recombination and bass step
  int32_t clipperMode = 0;
  int32_t cpuLimitLevel = 0;  // above 3: three repair passes, else five
  int32_t mainPasses = 4;     // N1
  int32_t levelPasses = 3;    // N3
  float levelA = 1.0f;        // the low band and the rebuilt blocks
  float levelB = 2.0f;        // the high band
  uint8_t passCopy = 0;       // restore louder bins around every main pass
  uint8_t fullBandSave = 0;   // rebuild the full band's top from its copy
  uint8_t altEdgeOn = 0;
  float altEdge = 0.0f;
  float F1 = 150.0f, F2 = 250.0f;
  float splitLow = 3300.0f, splitHigh = 5500.0f;
  uint8_t adaptive = 0;
  float adaptiveCeiling = 1.0f;  // the mid band's level
  uint8_t precision[3] = {};     // the spectral blends of the mid and high bands
  float divisor1 = 1.0f, divisor2 = 1.0f;
  int32_t repairCount = 2;  // R: 0 none; 2 always on this thread
  float base1 = 5800.0f, slope1 = 5400.0f, base2 = 7000.0f, slope2 = 7000.0f, spread = 0.0f;
  float repairGain = 0.0f;
  float gainExponent = 0.0f;
  uint8_t exponentSwitch = 0;
  int32_t edgeSelector = 0;
  uint8_t shaping = 0;
  uint8_t bandAccumulation = 0;
  uint8_t hardX16 = 0;    // the recombination's clips at 16 times the rate
  int32_t bassCurve = 0;  // K > 0: the segment gain curve of the bass step
  uint8_t bassMode = 0;   // the bass step's block-level form
  float bassEdge1 = 0.0f, bassEdge2 = 0.0f;
  float bassScale1 = 1.0f, bassScale2 = 1.0f;
  float bassLevel1 = 0.0f, bassLevel2 = 0.0f;
  float combinerGain = 0.0f;
  float lowFrequency = 0.1f, lowFrequencyOffset = 0.0f;
  uint8_t levelReference = 0;
  uint8_t customBandwidth = 0;
  int32_t bandwidth = 16000;
  uint8_t edgeBlend = 1;
};

// Fills the settings from channel 0's engine parameter block and the
// composite flags (the one place that says which setting feeds what).
void bindIterativeStage(IterativeStageSettings& s, const ClipEngineParams& p);

// What the stage takes of one channel's engine for a block.
struct IterativeLaneInputs {
  const float* limitSpectrum = nullptr;  // (v, v) pairs; null: no spectral steps
  const float* peakSignal = nullptr;     // the block's peak signal (null: the input)
  const float* envelope = nullptr;       // ceiling envelope (null: 1.0)
  float hi = 1.0f, lo = 1.0f;            // ceiling factors
  uint8_t limiterOn = 0;                 // "Limit instead of clip"
  GainLimiterSettings limiter;
  clip::MainKernelParams kernel;
};

class IterativeClipStage {
 public:
  enum : int32_t { kMaxN = 4096, kRoom = kMaxN + 64 };
  IterativeClipStage();
  IterativeClipStage(const IterativeClipStage&) = delete;
  IterativeClipStage& operator=(const IterativeClipStage&) = delete;

  // Frames of 2^order samples the stage can run.
  static bool ready(int32_t order);
  // The working blocks (2^order samples each, the runner's geometry) in
  // place. `stageByte` lowers the high band's levels by 5 %. Needs the
  // runner's composite filter for its composite clips. Nothing for an
  // order the stage cannot run.
  void run(ClipStageRunner& r, float* const* working, uint8_t stageByte);
  // The lanes' geometry, clips and kernels for frames of 2^order samples
  // at `rate` from the lane inputs (run does this first; a caller of
  // clipBassChannel alone does it itself).
  void prepare(int32_t order, float rate);
  // Channel c's share of jobs 48 (main kernel) and 112 (bass step); false
  // for other codes.
  bool runChannelJob(int32_t code, int32_t channel);
  // One channel's bass step: rebuilds working from the band buffers.
  void clipBassChannel(int32_t c, float* spectrum, float* working, float* X, float* Y, int32_t K,
                       const float* Z, float* W);

  IterativeStageSettings settings;
  IterativeLaneInputs lanes[2];
  float midGain[2] = {1.0f, 1.0f};   // the engines' mid gains after the stage
  float highGain[2] = {1.0f, 1.0f};  // and their high gains
  float adaptiveLevel = 1.0f;        // carried to the next block
  int32_t frameOverlap = -1;         // the frame's overlap t (-1: half the frame)

  // Buffer pairs, for tests of what each step left.
  enum Pair : int32_t {
    kSaved,
    kSpectrum,
    kFullBand,
    kLowBand,
    kMidBand,
    kWork,
    kPassEnvelope,
    kAnalysis1,
    kAnalysis2,
    kAnalysis3,
    kAnalysis4,
    kAnalysis5,
    kAnalysis6,
    kSavedCopy,
    kPassCopy,
    kAdaptiveCopy,
    kScratch1,
    kScratch2,
    kRepair,
    kLimit,
    kCarry,
    kPairs
  };
  float* buffer(int32_t pair, int32_t c) { return lanes_[c].pairs[pair]; }

 private:
  struct Lane {
    float* pairs[kPairs];
    float *fft, *split, *residue, *power, *key, *gainScratch, *ones;
    float *kM, *kH, *kLP, *kA, *kB;
    float* limiterWork[3];
    clip::FrameFilterContext filters;
    clip::MaskGeometry geometry{0, 48000.0f};
    clip::PassClip pass;
    clip::MainKernelContext kernel;
    clip::MainKernelState kernelState;
    std::unique_ptr<EngineHistory> history;
    GainLimiterState limiterState;
    GainLimiterSettings limiterSettings;
    clip::SpectralGainParams gains;
    clip::RefinementState refinement;
    clip::SegmentTrack segments;
    float ratio = 1.0f;
  };
  void bandSection(ClipStageRunner& r);
  void highSection(ClipStageRunner& r, float* const* working, uint8_t stageByte);
  void repairPasses(ClipStageRunner& r, uint8_t stageByte);
  void recombine(ClipStageRunner& r, float* const* working);
  // The runner's hand-offs on a pair of this stage.
  void bandClip(ClipStageRunner& r, int32_t pair, float level, bool byte, const float* edge,
                const float* levels);
  void bandClip(ClipStageRunner& r, int32_t pair, float level, bool byte);
  void correct(ClipStageRunner& r, int32_t pair, uint8_t keepDc);
  // Each channel's pair blended towards its unclipped spectrum (scratch 1)
  // and its harder clip (scratch 2) at its level estimate.
  void blendClipped(int32_t pair, const float* estimate, bool alt);
  void forward(Lane& l, const float* x, float* spectrum) const;
  void backward(Lane& l, float* spectrum) const;

  ZeroedArray<float> store_;
  Lane lanes_[2];
  float* mid_;
  float* mono_;
  float blend_[64] = {};
  int32_t blendKey_[2] = {-1, -1};
  int32_t n_ = 0, order_ = 0;
  float rate_ = 48000.0f;
  float drive_ = 0.0f;
  uint8_t kernelsReady_ = 0;
  // Job 112's channel-1 pointers.
  int32_t bassCurve_ = 0;
};

}  // namespace quillon
