/*
 * Clips a stereo pair of frames iteratively, both channels in step, alternating a time-domain clip
 * with a spectral limiting step. The two public entry points pack their arguments into a Call for
 * run, which first goes through the bass-shaping iterations, numbered below zero, and then the
 * main ones from 0 to N - 1. An iteration picks a clip route, repairs the side signal and lets the
 * runner do the spectral step, which may move the result to another frame buffer. The index of
 * that buffer is carried from iteration to iteration and returned. The runner's switches, contexts
 * and buffers are shared state that the loop borrows and puts back after its last iteration.
 */
#include "clipper/stages/twin_stage.h"

#include <algorithm>
#include <cmath>

#include "blocks/clip/clip_engine.h"
#include "blocks/clip/clipper_settings.h"
#include "blocks/common/block_common.h"
#include "blocks/composite_filter.h"
#include "clipper/engine/channel_engine.h"
#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/clip_passes.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/side_spectrum.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dynamics/numeric.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

bool fastForms() { return vectorCopyEnabled.load(std::memory_order_relaxed) != 0; }

}  // namespace

void bindTwinStage(TwinStageSettings& s, const ClipEngineParams& p, const ClipperSettings& c) {
  s.clipMode = p.cpuLimitLevel;
  s.kelvoUseArea = c.LdKelvUA;           // "Use area (CPU)"
  s.preClipPassCount = c.LdKelvUANext4;  // the keyless count after the step shape
  s.asymmetryCleanup = c.COMPQCln;       // "L-R asymmetry cleanup"
  // No key feeds the reflect clip, its tail or the spreading's alternative
  // slope: they stay off.
  s.reflectClip = 0;
  // While reflectClip is 0 the reflect route in run is never taken, so the tail count, which only
  // shortens that route, has no effect.
  s.tailIterations = 0;
  // With the slope off, spreadSpectrum acts on the numbers 11 to 13 alone; 2 and 4 leave the
  // spectrum as it is.
  s.alternativeSlope = 0;
}

TwinClipStage::TwinClipStage() {
  for (int32_t c = 0; c < 2; ++c) {
    stepBuffers_[c] = clipStageFloats(kRoom, "twin step buffer");
    snapshots_[c] = clipStageFloats(kRoom, "twin snapshot");
    saved_[c] = clipStageFloats(kRoom, "twin pre-clip copy");
  }
  sideMagnitudes_ = clipStageFloats(kRoom, "twin side magnitudes");
  sideSignal_ = clipStageFloats(kRoom, "twin side signal");
  sideWork_ = clipStageFloats(kRoom, "twin side spectrum");
  sideFft_ = clipStageFloats(kFftWorkBytes / sizeof(float), "twin side fft work");
  // Neutral factors, so that the table is usable before prepareCall fills it for an iteration
  // count.
  std::fill(iterationReflect, iterationReflect + kReflectFactors, 1.0f);
}

TwinClipStage::~TwinClipStage() {
  for (int32_t c = 0; c < 2; ++c) {
    alignedFree(stepBuffers_[c]);
    alignedFree(snapshots_[c]);
    alignedFree(saved_[c]);
  }
  alignedFree(sideMagnitudes_);
  alignedFree(sideSignal_);
  alignedFree(sideWork_);
  alignedFree(sideFft_);
}

// Fills the factor per iteration for a run of N iterations. The ramp is placed so that its last
// value falls on iteration N - 1: N = 5 sets r[2], r[3] and r[4] to 1.75, 3 and 5, and N = 10
// starts at index 2 and ends at 9. Entries outside the ramp, and the whole table for N below 3 or
// above 22, stay at 1. r must hold kReflectFactors values.
void TwinClipStage::reflectFactors(int32_t N, float* r) {
  std::fill(r, r + kReflectFactors, 1.0f);
  auto set = [r](int32_t from, std::initializer_list<float> v) {
    for (float f : v) r[from++] = f;
  };
  if (N == 3) set(2, {4.5f});
  if (N == 4) set(2, {3.0f, 4.5f});
  if (N == 5) set(2, {1.75f, 3.0f, 5.0f});
  if (N == 6) set(2, {1.75f, 2.5f, 4.0f, 6.0f});
  if (N == 7) set(2, {1.75f, 2.5f, 3.5f, 4.0f, 5.0f});
  if (N == 8 || N == 9) set(N - 6, {1.75f, 2.25f, 2.75f, 3.25f, 3.75f, 4.0f});
  if (N >= 10 && N <= 22) set(N - 8, {1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 3.25f, 3.75f, 4.0f});
}

// The plain form: no pass weights, no holds and no pre-clip passes. With perChannel false, run
// also leaves out the mask passes and the long side section.
int32_t TwinClipStage::clipIterations(ClipStageRunner& r, float* scratch, bool flag,
                                      int32_t overlapN, int32_t overlap1024, int32_t N,
                                      int32_t leadCount) {
  Call c{scratch,      flag,  overlapN, overlap1024, N,     leadCount, 0,
         {0.0f, 0.0f}, false, false,    true,        false, false};
  return run(r, c);
}

int32_t TwinClipStage::clipIterationsPerChannel(ClipStageRunner& r, float* scratch, bool flag,
                                                int32_t overlapN, float passWeight0,
                                                float passWeight1, int32_t overlap1024, int32_t N,
                                                int32_t leadCount, int32_t stepCount, bool holdA,
                                                bool holdB, bool stepFlag2, bool preClip) {
  // Either hold sets the lead count to 0, which closes the 8x route. With the flag set, main
  // iterations off the reflect route then go to 16x, the one route planKelvo serves.
  Call c{scratch,   flag,
         overlapN,  overlap1024,
         N,         holdA || holdB ? 0 : leadCount,
         stepCount, {passWeight0, passWeight1},
         holdA,     holdB,
         stepFlag2, preClip,
         true};
  return run(r, c);
}

// Derives the per-call values that run and planKelvo read: pre-gain curve, drive factor, reflect
// table and the two switch iterations. It has to come before the mask passes are prepared, as
// their count is taken from kelvoSwitchIteration.
void TwinClipStage::prepareCall(ClipStageRunner& r, const Call& call, int32_t n) {
  // 1. The drive curve, 16 times finer, as the modulators' pre-gain.
  const int32_t c = std::min(curveCount, kPreGainFloats / 16);
  // The curve is expanded again only when driveCurveReady is zero or element 10 differs from the
  // one last used; c > 10 keeps that element in range.
  if (driveCurve != nullptr && c > 10 && (!driveCurveReady || driveCurve[10] != driveCurveKey)) {
    driveCurveKey = driveCurve[10];
    driveCurveReady = 1;
    float* g = r.kelvoPasses.rfPreGain;
    // Linear interpolation with curve point k at fine index 16k + 8. Index 8 gives point 0
    // exactly, index 16 the mean of points 0 and 1, and the clamped indices hold the end points
    // over the outer 8 values.
    for (int32_t j = 0; j < 16 * c; ++j) {
      const float t = float(j + 8) / 16.0f;
      const int32_t k = int32_t(t);
      const float f = t - float(k);
      g[j] = f * driveCurve[std::min(k, c - 1)] + (1.0f - f) * driveCurve[std::max(k - 1, 0)];
    }
  }
  // 2. The drive factor: the higher CPU limit levels analyse less of the
  // frame.
  const int32_t m = settings.clipMode;
  const float mode = m >= 5 ? 0.55f : m == 4 ? 0.75f : m == 3 ? 0.875f : 1.0f;
  const float g = std::min(mode, settings.kelvoUseArea);
  const float s = std::min(curveSpan / float(n / 2), 1.0f);
  // The reduction applies in proportion to how much of the half frame the curve spans. With mode
  // 0.55, a larger use-area setting, n = 4,096 and a span of 1,024, s is 0.5 and the factor 0.775.
  driveFactor = 1.0f + (g - 1.0f) * s;
  // 6. Reflect factors.
  if (call.N != reflectTableN) {
    // The table depends on N alone, so it is rebuilt only when N changes.
    reflectTableN = call.N;
    reflectFactors(call.N, iterationReflect);
  }
  // 8. Where the reflect-clip route ends.
  const int32_t fineSwitch = std::max(std::min(call.N / 6 + 2, call.N / 2), 2);
  // For N = 12 the fine switch is min(4, 6) = 4, so the reflect route, which needs i <
  // switchIteration - 1, can cover main iterations 0 to 2. Clip modes above 3 stretch it to
  // iteration N - 3. The floor of 2 serves small N.
  switchIteration = m > 3 ? call.N - 1 : fineSwitch;
  // The Kelvo-mask passes start there at every clip mode. From the
  // low-latency modes' switch (the last iteration but one) only two mask
  // passes would run, and the FM signal would stay some 2.5 dB over the
  // mask instead of about 1 dB.
  kelvoSwitchIteration = fineSwitch;
}

// The iteration number is passed as spreadSpectrum's mode, so the negative iterations change
// nothing and spreading takes place at 11, 12 and 13, or at 2 and 4 with the alternative slope.
// There is one set of side magnitudes for both channels; it goes with channel 0 so that it is
// spread once and by one thread.
void TwinClipStage::spreadChannel(int32_t i, bool side, int32_t c) {
  clip::ClipPassEngine& e = *engines[c];
  if (e.p.clipperMode == 0) return;
  spreadSpectrum(e.limitSpectrum, e.order, e.rate, settings.alternativeSlope != 0, i);
  if (c == 0 && side)
    spreadSpectrum(sideMagnitudes_, e.order, e.rate, settings.alternativeSlope != 0, i);
}

void TwinClipStage::spread(int32_t i, bool side) {
  for (int32_t c = 0; c < 2; ++c) spreadChannel(i, side, c);
}

// Finishes channel c's current iteration and starts its next inside the step's job. The order is
// that of the loop in run: band restore, spreading, bass section. Apart from the side magnitudes,
// which go with channel 0, it writes channel c's own data and uses that channel's step buffer as
// scratch. The last argument is null because a frame that has been through a step no longer
// matches the input spectrum.
void TwinClipStage::GapAhead::afterStep(int32_t c) {
  TwinClipStage& t = *stage;
  clip::ClipPassEngine& e = *t.engines[c];
  clip::restoreLowBand(e, frames[c], band, x, lastPre);
  t.spreadChannel(next, side, c);
  const clip::ClipPassParams& p = t.engines[0]->p;
  clip::bassGapSection(e, t.stepBuffers_[c], frames[c], p.preFilterStrength, p.preFilterSubtract,
                       true, nullptr);
}

// Runs K clip passes ahead of the iterations, putting the saved input back after each one. The
// pair therefore leaves with the samples it came with, and every pass starts from the same frame.
// A count of zero or less runs none.
void TwinClipStage::preClipPasses(ClipStageRunner& r, float* const* pair, const float* env) {
  const clip::ClipPassEngine& e0 = *engines[0];
  const int32_t n = e0.clip.N;
  for (int32_t c = 0; c < 2; ++c) std::copy(pair[c], pair[c] + n, saved_[c]);
  int32_t K = settings.preClipPassCount;
  if (settings.clipMode > 1) K = std::min(K, 3);
  for (int32_t k = 0; k < K; ++k) {
    r.clip.reflectSwitch = 1;
    // With K = 3, base runs 0, 0.5, 1 and factor 1, 1.67, 2.33. The max keeps a single pass from
    // dividing zero by zero.
    const float base = float(k) / float(std::max(K - 1, 1));
    const float factor = 1.0f + 2.0f * float(k) / float(K);
    if (settings.clipMode > 3) {
      r.splitX4(pair, env, r.clipLevels, kClipFullScale, base, factor, k + 1, true);
    } else {
      r.splitX8(pair, env, k + 1, 16384.0f, base, factor, true, true);
    }
    for (int32_t c = 0; c < 2; ++c) std::copy(saved_[c], saved_[c] + n, pair[c]);
  }
}

void TwinClipStage::sideSection(int32_t order, float* const* pair) {
  // The side signal's spectrum held to twice the block's side spectrum;
  // the channels' sum stays.
  const int32_t n = 1 << order;
  // The difference stays in S while its spectrum is limited in sideWork_, as the correction below
  // needs both.
  float* S = sideSignal_;
  for (int32_t k = 0; k < n; ++k) S[k] = pair[1][k] - pair[0][k];
  forwardSpectrum(order, S, sideWork_, sideFft_);
  (fastForms() ? clip::limitBinMagnitudesX4 : clip::limitBinMagnitudes)(n, sideWork_,
                                                                        sideMagnitudes_, 2.0f);
  inverseSpectrum(order, sideWork_, sideWork_, sideFft_);
  for (int32_t k = 0; k < n; ++k) {
    // Half of the change goes to each channel with opposite sign. Samples 1 and 3 have the
    // difference 2; if limiting makes it 1, d is -1 and they become 1.5 and 2.5, still summing to
    // 4.
    const float d = sideWork_[k] - S[k];
    pair[0][k] -= 0.5f * d;
    pair[1][k] += 0.5f * d;
  }
}

// Mixes the snapshot taken before the first main clip back in, bin by bin. Weight 0 keeps the
// clipped frame, weight 1 takes the snapshot, and null weights act as 0. The snapshot is
// overwritten by its own spectrum, so it serves one blend per copy.
void TwinClipStage::snapshotBlend(float* const* pair) {
  const clip::ClipPassEngine& e0 = *engines[0];
  const int32_t n = e0.clip.N;
  const float* w = e0.p.blendWeights;
  for (int32_t c = 0; c < 2; ++c) {
    float* x = pair[c];
    float* s = snapshots_[c];
    float* work = engines[c]->fftWork;
    forwardSpectrum(e0.order, x, x, work);
    forwardSpectrum(e0.order, s, s, work);
    for (int32_t b = 0; b <= n / 2; ++b) {
      const float t = w ? w[b] : 0.0f;
      x[2 * b] = (1.0f - t) * x[2 * b] + t * s[2 * b];
      x[2 * b + 1] = (1.0f - t) * x[2 * b + 1] + t * s[2 * b + 1];
    }
    inverseSpectrum(e0.order, x, x, work);
  }
}

// Job 96 is the runner's: channel 0 here, channel 1 on the worker when
// threaded, each with its own engine's step context and step buffer.
int32_t TwinClipStage::engineStep(ClipStageRunner& r, int32_t i, int32_t cur, bool stepTransform,
                                  const Call& call, ClipStageRunner::StepTail* tail) {
  const int32_t args[6] = {i, cur, call.N, call.overlap1024, call.overlapN, call.stepCount};
  float* spectra[2] = {engines[0]->frames[cur], engines[1]->frames[cur]};
  // The runner's job reads its contexts and second buffers from these members, so they are set
  // before every step; run puts the caller's values back at the end.
  for (int32_t c = 0; c < 2; ++c) {
    r.stepContexts[c] = engines[c]->limit;
    r.spectrumPairB[c] = stepBuffers_[c];
  }
  // The call's flag is the step's pre-spectral flag: the routes that
  // transform the frame for the step (8x, 16x) run only with it.
  return r.splitStageStep(args, args, call.weights[0], call.weights[1], call.flag ? 1 : 0,
                          call.stepFlag2 ? 1 : 0, stepTransform ? 1 : 0, spectra, tail);
}

// Chooses the mask work of one 16x pass and hands it to the clipper. Without a hold the pointer is
// cleared, so that the pass does not pick up the plan of an earlier one.
void TwinClipStage::planKelvo(ClipStageRunner& r, int32_t pass, const Call& call, bool flags) {
  if (!flags) {
    r.clip.kelvo = nullptr;
    return;
  }
  KelvoPassInputs in;
  in.pass = pass;
  in.iterations = call.N;
  in.switchIteration = kelvoSwitchIteration;
  in.strictness = r.kelvoStrictness;
  in.clipMode = settings.clipMode;
  in.reflectClip = settings.reflectClip;
  in.kelvoMask = call.holdA ? 1 : 0;
  in.multipath = call.holdB ? 1 : 0;
  in.legacy = r.maskOffsetSwitch;
  KelvoPlan plan = planKelvoPass(in);
  // The processed range starts where the drive factor says (at least 256
  // in).
  const float n8 = 8.0f * float(r.clip.frameLength());
  // A drive factor of 1 starts at 0. At 0.775 with a frame length of 4,096 the start is 32,768 *
  // 0.225, cut to 7,372.
  plan.start = int32_t(n8 * (1.0f - driveFactor));
  plan.envelope = kelvoEnvelope;
  r.clip.kelvo = &r.kelvoPasses;
  r.clip.kelvoPlan = plan;
}

// Returns the index of the frame buffer, the same for both engines, that holds the result. 0 is
// also the answer when a precondition fails, with the frames untouched. Both engines need their
// limit context and the same frame length, a power of two within the supported orders, and the FFT
// set-ups must exist.
int32_t TwinClipStage::run(ClipStageRunner& r, const Call& call) {
  // The caller's spectra serve this call only, whether it runs or not.
  const float* given[2] = {inputSpectra[0], inputSpectra[1]};
  inputSpectra[0] = inputSpectra[1] = nullptr;
  if (engines[0] == nullptr || engines[1] == nullptr || r.composite == nullptr ||
      engines[0]->limit == nullptr || engines[1]->limit == nullptr)
    return 0;
  clip::ClipPassEngine& e0 = *engines[0];
  const int32_t order = e0.order, n = e0.clip.N;
  const float fs = e0.rate;
  if (order < Clip2Ch::kMinOrder || order > Clip2Ch::kMaxOrder || n != (1 << order) ||
      engines[1]->clip.N != n || !fftSetupsCreated())
    return 0;
  if (r.clip.order() != order || r.clip.baseRate() != fs) r.clip.setGeometry(order, fs);
  const clip::ClipPassParams& p = e0.p;
  const float* env = limitEnvelope != nullptr ? limitEnvelope : e0.env;
  float* scratch = call.scratch != nullptr ? call.scratch : stepBuffers_[0];
  const int32_t N = call.N;
  const int32_t P = p.gapStages, Q = p.bassExtraStages, L = p.bassRampStages;
  const bool shaping = p.gapSelector != 0;
  const bool fast = fastForms();
  // The loop overwrites these runner members, so the caller's values are kept for the end of the
  // call.
  const uint8_t keepReflect = r.clip.reflectSwitch;
  KelvoPasses* keepKelvo = r.clip.kelvo;
  const clip::StftLimitContext* keepContexts[2] = {r.stepContexts[0], r.stepContexts[1]};
  float* keepPairB[2] = {r.spectrumPairB[0], r.spectrumPairB[1]};
  prepareCall(r, call, n);
  // 4. The input spectra the band step restores from (the caller's when it
  // has them).
  if (P >= 1)
    for (int32_t c = 0; c < 2; ++c) {
      // Taken before any clipping, since the band restore, the balance and the first bass section
      // refer to the unprocessed input. Supplied spectra have n + 2 floats; otherwise the n
      // samples are transformed in place here.
      clip::ClipPassEngine& e = *engines[c];
      if (given[c] != nullptr) {
        std::copy(given[c], given[c] + n + 2, e.referenceSpectrum);
      } else {
        std::copy(e.frames[0], e.frames[0] + n, e.referenceSpectrum);
        forwardSpectrum(order, e.referenceSpectrum, e.referenceSpectrum, e.fftWork);
      }
    }
  float* pair[2] = {e0.frames[0], engines[1]->frames[0]};
  if (observer != nullptr) observer(observerOwner, kInputStage, pair);
  // 7. The spectral balance: how far the lows outweigh the highs.
  balance = 1.0f;
  if (P >= 1) {
    // At n = 4,096 and 48 kHz the edges are bins 171 and 427; at low rates they stop at the
    // half-frame bin.
    const int32_t a = std::min(truncSatI32(2000.0f * float(n) / fs + 0.5f), n / 2);
    const int32_t b = std::min(truncSatI32(5000.0f * float(n) / fs + 0.5f), n / 2);
    float low = 1.0f, high = 1.0f;
    (fast ? clip::bandMagnitudeSumsX4 : clip::bandMagnitudeSums)(
        a, b, n / 2, e0.referenceSpectrum, low, high, engines[1]->referenceSpectrum);
    // Never below 1, so the gap iterations' clip level is not lowered by a signal rich in highs.
    balance = std::max(1.0f, p.bassToHighs * low / high);
  }
  // The side analysis's reference: its magnitudes, as pairs.
  const bool side = r.side.sideAnalysisOn != 0;
  if (side) {
    const float* s = r.side.side;
    // Rebuilt from the block's analysis in every call, because spreadChannel changes the
    // magnitudes in place.
    for (int32_t k = 0; k <= n / 2; ++k) {
      const float m = std::sqrt(s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1]);
      sideMagnitudes_[2 * k] = sideMagnitudes_[2 * k + 1] = m;
    }
    std::fill(sideMagnitudes_ + n + 2, sideMagnitudes_ + kRoom, 0.0f);
  }
  const bool preClip = call.perChannel && call.preClip;
  if (preClip) preClipPasses(r, pair, env);
  const bool longSection = preClip && longSide != nullptr && r.side.jointSpectrumOn != 0 &&
                           settings.asymmetryCleanup == 1;
  const bool kelvoFlags = call.perChannel && (call.holdA || call.holdB);
  if (kelvoFlags)
    r.kelvoPasses.prepare(order, fs, N - kelvoSwitchIteration,
                          sidebandStepFactor(r.composite->ssbOn != 0, r.composite->ssbMethod),
                          r.maskOffsetSwitch != 0);
  // With P = 4 and Q = 2 the loop starts at -6. The rise is then 1 at -4 and falls to 0 at -1,
  // while -6 and -5 exceed 1 and so skip the raised level and the bass sections.
  const int32_t start = -(P + Q);
  if (start >= N) return 0;
  // Iteration j's frame rise, and whether its bass section runs on the
  // split (channel 1 on the worker).
  auto rise = [&](int32_t j) { return shaping ? float(-j - 1) / float(std::max(P - 1, 1)) : 0.0f; };
  const bool gapSplit = p.preFilterOn && r.threaded != 0 && r.records != nullptr;
  // Must agree with the tests the loop makes for iteration j itself, or a bass section would run
  // twice or where the loop has none. The first iteration is excluded because no step comes before
  // it.
  auto gapOnSplit = [&](int32_t j) {
    return j < 0 && j > start && shaping && rise(j) <= 1.0f && j - start >= L && gapSplit;
  };
  gapAhead_.stage = this;
  gapAhead_.side = side;
  // Set where the step before ran this iteration's spreading and bass
  // section.
  bool gapDone = false;
  int32_t cur = 0, c8 = 0, c4 = 0, c16 = 0, all = 0;
  for (int32_t i = start; i < N; ++i) {
    const int32_t band = i - start;
    // The last step may have left the result in another buffer, so the pointers are taken anew
    // from cur.
    pair[0] = e0.frames[cur];
    pair[1] = engines[1]->frames[cur];
    Route route;
    float x = 0.0f;
    if (i < 0) {
      r.clip.reflectSwitch = 0;
      if (!gapDone) spread(i, side);
      x = rise(i);
      float T = balance;
      if (shaping && x <= 1.0f) {
        // The level starts at balance * (1 + gapLevelRise) where x is 1 and comes down to balance
        // at iteration -1. The rise applies even while band is below L; only the sections wait for
        // that.
        T = balance * (1.0f + x * p.gapLevelRise);
        if (band >= L) {
          // On the first iteration the frames are still the input, whose
          // spectra step 4 made (unless the pre-clip passes or an observer
          // had them).
          const bool input = i == start && P >= 1 && !preClip && observer == nullptr;
          if (gapDone) {
            // Ran with each channel's step of the iteration before.
          } else if (gapSplit) {
            // The channels' sections share nothing but the scratch: each
            // thread takes its own (a step buffer, written before it is
            // read wherever it serves).
            float* scratches[2] = {scratch,
                                   scratch == stepBuffers_[1] ? stepBuffers_[0] : stepBuffers_[1]};
            const float* spectra[2] = {input ? engines[0]->referenceSpectrum : nullptr,
                                       input ? engines[1]->referenceSpectrum : nullptr};
            r.splitBassGap(engines, pair, scratches, spectra, p.preFilterStrength,
                           p.preFilterSubtract, true);
          } else {
            for (int32_t c = 0; c < 2 && p.preFilterOn; ++c)
              clip::bassGapSection(*engines[c], scratch, pair[c], p.preFilterStrength,
                                   p.preFilterSubtract, true,
                                   input ? engines[c]->referenceSpectrum : nullptr);
          }
          // With P = 4 the rises are 1, 2/3, 1/3 and 0, so outside clipper mode 1 this runs in the
          // last gap iteration alone.
          for (int32_t c = 0; c < 2 && p.preClipOn && (x < 0.1f || p.clipperMode == 1); ++c)
            clip::lowBandSection(*engines[c], e0, pair[c], x, true);
        }
      }
      if (!call.flag || (settings.reflectClip && i < switchIteration - 1)) {
        ++c4;
        ++all;
        if (settings.clipMode > 2) {
          route = kLimit;
          for (int32_t c = 0; c < 2; ++c)
            clip::limitStep(engines[c]->clip, pair[c], env, c4, T * kClipFullScale,
                            T * kClipFullScale, 0.0f, 1, 0);
        } else {
          route = kX4;
          r.splitX4(pair, env, r.clipLevels, T * kClipFullScale, 0.0f, 1.0f, c4, preClip);
        }
      } else {
        route = kX16;
        ++c16;
        ++all;
        // Mask passes belong to the main iterations, so a plan left in the clipper must not act
        // here.
        r.clip.kelvo = nullptr;
        r.splitX16(pair, env, c16, T * 8192.0f, 0.0f, 1.0f, all, N, false, false, preClip);
      }
    } else {
      r.clip.reflectSwitch = settings.reflectClip;
      // Iterations 0 and 1 both have progress 0 and the last has 1: for N = 8, iteration 4 gives 3
      // / 6 = 0.5.
      const float progress = float(std::max(i - 1, 0)) / float(std::max(N - 2, 1));
      spread(i, side);
      if (i == 0) {
        if (p.softClipLevel != 0.0f)
          for (int32_t c = 0; c < 2; ++c) {
            clip::ClipPassEngine& e = *engines[c];
            clip::softClipLimitSpectrum(n, pair[c], env, e.p.softClipLevel * kClipFullScale,
                                        e.clip.hi, e.clip.lo, e.limitSpectrum,
                                        e.limit->dcLimit != 0, e.clip.fast != 0,
                                        fftSetupTable[order], e.fftWork);
          }
        // Copied before this iteration's clip, so that snapshotBlend can bring back unclipped
        // content after the step.
        if (p.blendSwitch)
          for (int32_t c = 0; c < 2; ++c) std::copy(pair[c], pair[c] + n + 1, snapshots_[c]);
      } else if (i < p.limitPasses && p.imdProtection) {
        // Reached from iteration 1 on: limitPasses = 3 means iterations 1 and 2.
        // limitBandComponent takes its settings from the runner, so they are filled in first.
        r.pathSelector = p.clipperMode;
        r.residueBandLow = p.highsRiseLow;
        r.residueBandHigh = p.midUpper;
        r.componentLevels[0] = e0.segments;
        r.componentLevels[1] = engines[1]->segments;
        r.limitEnvelope = env;
        r.limitBandComponent(stepBuffers_, pair);
      }
      const float reflect =
          settings.reflectClip && i >= 2 && i < kReflectFactors ? iterationReflect[i] : 1.0f;
      const bool reflectRoute =
          settings.reflectClip && i < N - settings.tailIterations && i < switchIteration - 1;
      // Pass numbers start again at 1 in iteration 0, for the total and for the route taken there;
      // a route first used later counts on from its gap passes.
      auto count = [i](int32_t& k) { k = i == 0 ? 1 : k + 1; };
      count(all);
      if (!call.flag || reflectRoute) {
        route = kX4;
        count(c4);
        r.splitX4(pair, env, r.clipLevels, kClipFullScale, progress, reflect, c4, preClip);
      } else if (i < call.leadCount) {
        // With the flag set, no reflect route and a lead count of 2, iterations 0 and 1 run at 8x
        // and the rest at 16x.
        route = kX8;
        count(c8);
        r.splitX8(pair, env, c8, 16384.0f, progress, reflect, preClip, false);
      } else {
        route = kX16;
        count(c16);
        planKelvo(r, all, call, kelvoFlags);
        r.splitX16(pair, env, c16, 8192.0f, progress, reflect, all, N, kelvoFlags && call.holdA,
                   kelvoFlags && call.holdB, preClip);
      }
    }
    // Common steps: the side repair, then each engine's spectral step.
    if (side) sideSection(order, pair);
    if (longSection) {
      // Tells the owner of the joint spectrum that it has been used. The long side signal is
      // transformed at order + 2, four times the frame length.
      r.side.jointConsumed = 1;
      forwardSpectrum(order + 2, longSide, longSide, sideFft_);
      (fast ? clip::limitBinMagnitudesX4 : clip::limitBinMagnitudes)(n, longSide, r.side.joint,
                                                                     4.0f);
      inverseSpectrum(order + 2, longSide, longSide, sideFft_);
    }
    const bool stepTransform = route == kX8 || route == kX16 || call.flag;
    // The next iteration's bass section rides on this step's job where
    // nothing between them looks at both channels: the band step, the
    // spreading and the section are each channel's own. Both steps must
    // leave their results in the same buffer, as the loop takes channel 0's
    // for both.
    const int32_t ahead0 = clip::stftLimitStepBuffer(*engines[0]->limit, i, cur, call.stepCount);
    const bool ahead =
        observer == nullptr && gapOnSplit(i + 1) &&
        clip::stftLimitStepBuffer(*engines[1]->limit, i, cur, call.stepCount) == ahead0;
    if (ahead) {
      // The tail works on the buffer the step is about to fill, not on the one it reads.
      for (int32_t c = 0; c < 2; ++c) gapAhead_.frames[c] = engines[c]->frames[ahead0];
      gapAhead_.band = band;
      gapAhead_.x = x;
      gapAhead_.lastPre = i == -1;
      gapAhead_.next = i + 1;
    }
    // gapDone is carried into the next iteration, which then skips its own spreading and bass
    // section.
    cur = engineStep(r, i, cur, stepTransform, call, ahead ? &gapAhead_ : nullptr);
    gapDone = ahead;
    pair[0] = e0.frames[cur];
    pair[1] = engines[1]->frames[cur];
    if (ahead) {
      // The band step ran in the step's job.
    } else if (i < 0) {
      // The last argument marks iteration -1, the final gap iteration; gapAhead_.lastPre carries
      // the same mark when the band step runs in the job.
      for (int32_t c = 0; c < 2; ++c) clip::restoreLowBand(*engines[c], pair[c], band, x, i == -1);
    } else if (i == 0 && p.blendSwitch) {
      snapshotBlend(pair);
    }
    if (observer != nullptr) observer(observerOwner, i, pair);
  }
  r.clip.reflectSwitch = keepReflect;
  r.clip.kelvo = keepKelvo;
  for (int32_t c = 0; c < 2; ++c) {
    r.stepContexts[c] = keepContexts[c];
    r.spectrumPairB[c] = keepPairB[c];
  }
  return cur;
}

}  // namespace quillon
