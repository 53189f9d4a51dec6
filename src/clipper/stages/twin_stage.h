#pragma once

// The twin clip stages of a channel pair: N clip iterations over the frame
// that the two channel engines hold, each a clip of both channels through
// one of the runner's splits (fourfold, eightfold or sixteenfold, or the
// engines' own limit step), a repair of the side signal against the
// block's side spectrum and each engine's spectral step. Negative
// iterations come first: a simpler clip at a level raised by the spectral
// balance of the frame, optional bass and low-band sections before it, and
// a band step after it that brings the low part of the spectrum back from
// the frame as it entered. One routine serves both forms; the per-channel
// form adds the pass weights and the engine step's last arguments, the
// pre-clip passes, the composite flag of the splits, the Kelvo-mask flags
// of the sixteenfold split and the long side section.
//
// Channel 1's engine step (the runner's job 96) goes to the chain worker of
// record 1 when the runner is threaded; the clips go through the runner's
// splits. Where the next iteration has a bass section on the split, each
// channel's band step, spreading and bass section follow its engine step in
// the same job: one hand-off instead of two.
// Each channel works on its own engine, buffers and FFT work area, so both
// ways give the same bits. Everything is allocated with the object.

#include <cstdint>

#include "clipper/stages/clip2ch.h"
#include "clipper/stages/clip_stage_runner.h"

namespace quillon {

class ClipStageRunner;
struct ClipEngineParams;
struct ClipperSettings;
namespace clip {
struct ClipPassEngine;
}

// The values of the stages that the engines' loop settings do not carry.
// The loop's own values (pre-iterations P = gapStages, Q =
// bassExtraStages, band iterations L = bassRampStages, keep edge D =
// bassRampTop, balance scale K = bassToHighs, ramp slope = gapLevelRise,
// the band edges, band shaping = gapSelector, bass section = preFilterOn
// with ratio preFilterStrength and level preFilterSubtract, low band =
// preClipOn/preClipNarrow/preClipLevel, residue = imdProtection with
// limitPasses, pre-clip level = softClipLevel, snapshot = blendSwitch with
// blendWeights, keep byte = bandedMerge, path selector = clipperMode) are
// read from engine 0's ClipPassParams, bound from the same parameter block.
struct TwinStageSettings {
  int32_t clipMode = 0;        // the CPU limit level
  uint8_t reflectClip = 0;     // reflect clip and reflect factors
  int32_t tailIterations = 0;  // last iterations off the reflect-clip route
  float kelvoUseArea = 1.0f;   // cap of the drive factor ("Use area (CPU)")
  int32_t preClipPassCount = 1;
  int32_t asymmetryCleanup = 0;  // "L-R asymmetry cleanup"
  uint8_t alternativeSlope = 0;  // the spreading's alternative form
};

// Fills the settings from engine 0's parameter block and the clipper
// settings block (the one place that says which setting feeds what).
void bindTwinStage(TwinStageSettings& s, const ClipEngineParams& p, const ClipperSettings& c);

class TwinClipStage {
 public:
  enum : int32_t {
    kMaxN = Clip2Ch::kMaxFrame,
    kRoom = kMaxN + 8,
    kPreGainFloats = 65536,
    kReflectFactors = 22,
    kInputStage = 87,  // the observer's stage code of the input
  };
  TwinClipStage();
  ~TwinClipStage();
  TwinClipStage(const TwinClipStage&) = delete;
  TwinClipStage& operator=(const TwinClipStage&) = delete;

  // The frame in both engines' frames[0]: N iterations; returns the index
  // of the engines' frame buffer that holds the result. overlapN and
  // overlap1024 go to every engine step; scratch: N + 4 floats (null: the
  // stage's own). Nothing (0) without both engines, the runner's composite
  // filter or a frame order the splits take (6 .. 12).
  int32_t clipIterations(ClipStageRunner& r, float* scratch, bool flag, int32_t overlapN,
                         int32_t overlap1024, int32_t N, int32_t leadCount);
  int32_t clipIterationsPerChannel(ClipStageRunner& r, float* scratch, bool flag, int32_t overlapN,
                                   float passWeight0, float passWeight1, int32_t overlap1024,
                                   int32_t N, int32_t leadCount, int32_t stepCount, bool holdA,
                                   bool holdB, bool stepFlag2, bool preClip);

  // The two channel engines (set up for the block by their drivers).
  clip::ClipPassEngine* engines[2] = {nullptr, nullptr};
  TwinStageSettings settings;
  // Per-sample clip level of the frame (null: engine 0's envelope).
  const float* limitEnvelope = nullptr;
  // The clipper's drive curve (curveCount values) and its span: resampled
  // 16 times finer into the runner's Kelvo-mask pre-gain when entry 10
  // changes; the span sets the drive factor. Null: the pre-gain stays.
  const float* driveCurve = nullptr;
  int32_t curveCount = 0;
  float curveSpan = 0.0f;
  // The long side buffer (4 N floats; null: no long side section) and the
  // window the Kelvo-mask analysis divides by (null: none).
  float* longSide = nullptr;
  const float* kelvoEnvelope = nullptr;
  // The spectra of both engines' frames[0] when the caller has them (N + 2
  // floats each, the layout of forwardSpectrum): taken by the next call in
  // place of its own transforms, then cleared.
  const float* inputSpectra[2] = {nullptr, nullptr};
  // Told about the input (stage 87) and every iteration's pair.
  void (*observer)(void* owner, int32_t stage, float* const* pair) = nullptr;
  void* observerOwner = nullptr;

  // State kept from call to call.
  float driveFactor = 1.0f;
  int32_t switchIteration = 2;
  // The first iteration of the Kelvo-mask passes (see prepareCall).
  int32_t kelvoSwitchIteration = 2;
  float iterationReflect[kReflectFactors] = {};
  int32_t reflectTableN = -1;
  float driveCurveKey = 0.0f;
  uint8_t driveCurveReady = 0;
  // The last call's spectral balance ratio R (1 without pre-iterations).
  float balance = 1.0f;

  // The reflect factors of N iterations (all 1 for N outside 3 .. 22).
  static void reflectFactors(int32_t N, float* factors);

 private:
  struct Call {
    float* scratch;
    bool flag;
    int32_t overlapN, overlap1024, N, leadCount, stepCount;
    float weights[2];
    bool holdA, holdB, stepFlag2, preClip, perChannel;
  };
  enum Route : int32_t { kLimit, kX4, kX8, kX16 };
  int32_t run(ClipStageRunner& r, const Call& call);
  void prepareCall(ClipStageRunner& r, const Call& call, int32_t n);
  void preClipPasses(ClipStageRunner& r, float* const* pair, const float* env);
  void sideSection(int32_t order, float* const* pair);
  int32_t engineStep(ClipStageRunner& r, int32_t i, int32_t cur, bool stepTransform,
                     const Call& call, ClipStageRunner::StepTail* tail);
  void snapshotBlend(float* const* pair);
  void spread(int32_t i, bool side);
  void spreadChannel(int32_t i, bool side, int32_t c);
  // What follows a channel's engine step of iteration i up to the next
  // iteration's bass section, on the step's thread: the band step of
  // iteration i, the spreading of iteration `next` and its bass section
  // (its scratch the channel's own step buffer, which the step is done
  // with).
  struct GapAhead : ClipStageRunner::StepTail {
    TwinClipStage* stage = nullptr;
    float* frames[2] = {nullptr, nullptr};
    int32_t band = 0, next = 0;
    float x = 0.0f;
    bool lastPre = false, side = false;
    void afterStep(int32_t channel) override;
  } gapAhead_;
  void planKelvo(ClipStageRunner& r, int32_t pass, const Call& call, bool flags);

  float* stepBuffers_[2];
  float* snapshots_[2];
  float* saved_[2];
  float* sideMagnitudes_;
  float* sideSignal_;
  float* sideWork_;
  float* sideFft_;
};

}  // namespace quillon
