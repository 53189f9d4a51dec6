/*
 * Clips one frame of a channel in separate bands and joins them under a per-sample envelope. run()
 * builds a Phase on the core's buffers: the first phases turn the input spectrum into the low rows
 * W and C, then the mids M and the highs H are cut from that same spectrum, the bass that clipping
 * adds is worked out, and everything is put back together in the output. The phases must run in
 * that order, because rows are lent out as scratch before or after the phase that owns them. A
 * frame may end early, after the mids.
 */
#include "clipper/engine/core_a.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/band_masks.h"
#include "clipper/engine/channel_engine.h"
#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/frame_filters.h"
#include "clipper/engine/low_band_clip.h"
#include "clipper/engine/peak_relative.h"
#include "clipper/engine/segment_pass.h"
#include "dsp/fft_block.h"
#include "dsp/vfp_rows.h"
#include "dynamics/numeric.h"
#include "runtime/block_order.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {
namespace clip {

namespace {

constexpr int32_t kRoom = CoreA::kMaxN + 64;         // one frame with its spectrum (or power row)
// The unpacked spectrum of a 4n-sample row takes 4n + 2 floats (highs() writes H[4n] and H[4n +
// 1]), so four times the frame alone would be too short.
constexpr int32_t kWideRoom = 4 * CoreA::kMaxN + 8;  // the highs at four times the rate

// Slot numbers of the kRoom-sized rows in the store. kFrames must stay last: the constructor sizes
// the store with it and places the wide rows right behind that many slots.
enum Frame : int32_t {
  kW,
  kC,
  kM,
  kL,
  kR1,
  kR2,
  kDry,
  kD1,
  kD2,
  kD3,
  kFm,
  kMcopy,
  kMc,
  kB,
  kLimitCopy,
  kSplit,
  kPower,
  kKey,
  kResidue,
  kLp,
  kEnvA,
  kEnvB,
  kPassEnv,
  kRowU,
  kRowV,
  kRefMag,
  kFrames
};
constexpr int32_t kGainScratch = 4096;

float frameEnergy(const float* x, int32_t n) {
  float s = 0.0f;
  s = sumOfSquaresInOrder(s, x, n);
  return s;
}

// Limits x to 32768 e on both sides; e = 0.5 gives -16384 .. 16384. The lower bound is applied
// first and the upper one last, an order the NEON version has to keep.
float clipAt(float x, float e) {
  return std::min(std::max(x, -kClipFullScale * e), kClipFullScale * e);
}

// Step 19.2's three differences. The rows are separate frames of the
// store (and the envelope the driver's), which the restrict qualifiers
// tell GCC: with eight rows it cannot check them all at run time and
// would run the loop one sample at a time.
#if defined(__ARM_NEON)
// addedByClipping four samples at a time on NEON when no step can meet a
// subnormal: the four bands zero or within 2^-90..2^100 and the envelope
// within 2^-100..2^100. Every sum and difference is then a multiple of
// 2^-113 (the ceilings, 32768 e, of 2^-108), so zero or normal, and NEON's
// adds and compare-selects are VFP's. Returns the samples done (0 when
// the bounds do not hold).
int32_t addedByClippingNeon(int32_t n, const float* W, const float* C, const float* M,
                            const float* H, const float* E, float* D1, float* D2, float* D3) {
  // The bounds are float bit patterns holding just a biased exponent: 37 - 127 = -90, 27 - 127 =
  // -100 and 227 - 127 = 100.
  constexpr uint32_t kBandLow = 37u << 23, kEnvelopeLow = 27u << 23, kHigh = 227u << 23;
  const int32_t body = n & ~3;
  // The check comes before the first store, so a return of 0 leaves the whole frame to the scalar
  // loop with nothing half done.
  if (!neonZeroOrWithin(W, body, kBandLow, kHigh) || !neonZeroOrWithin(C, body, kBandLow, kHigh) ||
      !neonZeroOrWithin(M, body, kBandLow, kHigh) || !neonZeroOrWithin(H, body, kBandLow, kHigh) ||
      !neonZeroOrWithin(E, body, kEnvelopeLow, kHigh))
    return 0;
  const float32x4_t full = vdupq_n_f32(kClipFullScale), fullDown = vdupq_n_f32(-kClipFullScale);
  for (int32_t i = 0; i < body; i += 4) {
    const float32x4_t e = vld1q_f32(E + i);
    const float32x4_t up = vmulq_f32(full, e), down = vmulq_f32(fullDown, e);
    // clipAt: std::min(std::max(x, down), up).
    auto clip = [&](float32x4_t x) {
      // The bound is taken just where the comparison is strictly true, so on a tie x itself stays,
      // as with std::max and std::min.
      const float32x4_t y = vbslq_f32(neonBelow(x, down), down, x);
      return vbslq_f32(neonBelow(up, y), up, y);
    };
    const float32x4_t w = vld1q_f32(W + i), c = vld1q_f32(C + i), m = vld1q_f32(M + i),
                      h = vld1q_f32(H + i);
    // The sums are built in the scalar loop's order, (W + C) + M and so on; another grouping would
    // round differently and the two paths would part.
    const float32x4_t wc = vaddq_f32(w, c), cm = vaddq_f32(c, m), wcm = vaddq_f32(wc, m);
    const float32x4_t all = clip(vaddq_f32(wcm, h));
    vst1q_f32(D1 + i, vsubq_f32(all, clip(wcm)));
    vst1q_f32(D2 + i, vsubq_f32(clip(vaddq_f32(cm, h)), clip(cm)));
    vst1q_f32(D3 + i, vsubq_f32(all, clip(vaddq_f32(wc, h))));
  }
  return body;
}
#endif

// D1 is what the highs add to the clipped sum of all bands, D2 the same without W, and D3 what the
// mids add. With e = 1, W + C + M = 30000 and H = 5000, the full sum clips to 32768 and D1 is 2768
// instead of 5000.
void addedByClipping(int32_t n, const float* __restrict W, const float* __restrict C,
                     const float* __restrict M, const float* __restrict H,
                     const float* __restrict E, float* __restrict D1, float* __restrict D2,
                     float* __restrict D3) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  i = addedByClippingNeon(n, W, C, M, H, E, D1, D2, D3);
#endif
  for (; i < n; ++i) {
    const float e = E[i];
    const float wcm = clipAt(W[i] + C[i] + M[i], e);
    const float all = clipAt(W[i] + C[i] + M[i] + H[i], e);
    D1[i] = all - wcm;
    D2[i] = clipAt(C[i] + M[i] + H[i], e) - clipAt(C[i] + M[i], e);
    D3[i] = all - clipAt(W[i] + C[i] + H[i], e);
  }
}

}  // namespace

// Adds to whatever the sums already hold, so the caller picks the starting values. An excess grows
// just in bins where B or C is larger than A: magnitudes 3 and 5 add 2, while 5 and 3 add nothing.
void sumBandMagnitudes(int32_t from, int32_t to, const float* A, const float* B, const float* C,
                       float& sumA, float& sumB, float& sumC, float& excessB, float& excessC) {
  for (int32_t k = from; k < to; ++k) {
    const float a = std::sqrt(A[2 * k] * A[2 * k] + A[2 * k + 1] * A[2 * k + 1]);
    const float b = std::sqrt(B[2 * k] * B[2 * k] + B[2 * k + 1] * B[2 * k + 1]);
    const float c = std::sqrt(C[2 * k] * C[2 * k] + C[2 * k + 1] * C[2 * k + 1]);
    sumA += a;
    sumB += b;
    sumC += c;
    excessB += std::max(b - a, 0.0f);
    excessC += std::max(c - a, 0.0f);
  }
}

// Works on pairs of bins with estimated square roots, so results can differ slightly from the
// plain form. Both ends are rounded down to even: 25 .. 97 covers bins 24 .. 95.
void sumBandMagnitudesX4(int32_t from, int32_t to, const float* A, const float* B, const float* C,
                         float& sumA, float& sumB, float& sumC, float& excessB, float& excessC) {
  auto mag = [](const float* X, int32_t k) {
    return sqrtEst(X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1]);
  };
  for (int32_t k = from / 2 * 2; k < to / 2 * 2; k += 2) {
    for (int32_t q = k; q < k + 2; ++q) {
      const float a = mag(A, q), b = mag(B, q), c = mag(C, q);
      sumA += a;
      sumB += b;
      sumC += c;
      excessB += std::max(b - a, 0.0f);
      excessC += std::max(c - a, 0.0f);
    }
  }
}

// Passes 0 to 2 run at full level and the rest fall in equal steps to 0.9 at the last one: five
// passes give 1, 1, 1, 0.95, 0.9.
float firstLoopLevel(int32_t k, int32_t passes) {
  // With exactly three passes the ramp's denominator is 0: the third pass
  // keeps the full level, as the pre-clip's bounded ramp does.
  if (passes == 3) return 1.0f;
  const float r = std::max(0.0f, float(k - 2) * (1.0f / float(passes - 3)));
  return 1.0f - 0.1f * r;
}

// An offset in Hz that grows as the frame gets shorter and its bins wider: order 12 gives 30,
// order 10 gives 90 and order 8 reaches the upper bound of 150.
float mainKernelOffset(int32_t order) {
  return std::clamp(30.0f * float(13 - order), 0.0f, 150.0f);
}

// One call's view of the core: its geometry and the helpers every phase uses.
struct CoreA::Phase {
  CoreA& a;
  const CoreAParams& p;
  int32_t n, order;
  float rate;
  float* X;  // the spectrum buffer
  float* out;
  uint8_t peakSafe;
  bool spectrumReady = false;  // X holds out's spectrum on entry
  // Set in firstPhases() from the order and then used in the band edges of bands() and highs(),
  // which therefore can't run before it.
  float P = 0.0f;
  const float* E;
  FrameFilterContext filters;
  LowBandClip low;
  PassClip pass;
  MaskGeometry geometry;

  Phase(CoreA& core, int32_t o, float r, float* spectrum, float* signal, uint8_t safe)
      : a(core),
        p(core.params),
        n(1 << o),
        order(o),
        rate(r),
        X(spectrum),
        out(signal),
        peakSafe(safe),
        E(core.kernel.E) {
    // The table is indexed without a check here; run() has already refused orders whose set-up
    // isn't ready.
    filters.setup = fftSetupTable[o];
    filters.fftWork = core.work_.data();
    filters.rate = r;
    filters.splitSpectrum = core.split_;
    geometry = filters.geometry();
    pass.N = n;
    pass.hi = p.hi;
    pass.lo = p.lo;
    pass.gainLimiterOn = core.gainLimiterOn;
    pass.firstPass = 0;  // set by the driver only after the core
    pass.fast = core.fast;
    pass.residue = core.residue_;
    // This takes a copy of pass, so its fields have to be filled in first; a later change to pass
    // does not reach the low-band clips.
    low.clip = pass;
    low.filters = filters;
    low.env = E;
    low.limitSpectrum = core.kernel.limitSpectrum;
    low.dcLimiting = p.dcLimiting;
  }

  // Holds x within -g * lo * E .. g * hi * E. With g = 32768, hi = 1, lo = 0.9 and E = 0.5 that is
  // -14745.6 .. 16384.
  void clamp(float* x, float g) const {
    (a.fast ? clampToEnvelopeX4 : clampToEnvelope)(n, x, E, g, p.hi, p.lo);
    if (a.fast)
      for (int32_t i = n & ~3; i < n; ++i)
        x[i] = std::min(std::max(x[i], -g * p.lo * E[i]), g * p.hi * E[i]);
  }
  void cleanUp(float* x) const { spectralCleanUp(low, x); }
  // Switches DC limiting off in a local copy, so the ordinary clean-ups that follow still use the
  // configured value.
  void cleanUpKeepingDc(float* x) const {
    LowBandClip keep = low;
    keep.dcLimiting = 0;
    spectralCleanUp(keep, x);
  }
  // In place: n samples become n/2 + 1 complex bins, so the row needs n + 2 floats. backward()
  // carries the 1/n, which makes the pair a round trip at unity gain.
  void forward(float* x) const { forwardUnpacked(filters.setup, x, x, filters.fftWork); }
  void backward(float* x) const {
    inverseUnpacked(filters.setup, x, x, filters.fftWork, 1.0f / float(n));
  }
  PeakRelativeFrame peakFrame() const {
    PeakRelativeFrame f;
    f.setup = filters.setup;
    f.fftWork = filters.fftWork;
    f.env = E;
    return f;
  }
  // Lends H and M to the call. That is possible just in the first phases, before bands() and
  // highs() fill those rows.
  void restoreLouder(float* w, const float* reference) const {
    restoreLouderBins(peakFrame(), w, reference, a.H, a.M);
  }

  void firstPhases();
  // False means that the later phases must not run, either because the output is already written
  // or because the driver composes it.
  bool bands();
  void midAdaptation(float& m);
  void midLoop(float m);
  void highsGapProtection();
  void highsClamp(float* h);
  void highs();
  void bassSection();
  void output();
};

void CoreA::Phase::firstPhases() {
  float* W = a.W;
  float* C = a.C;
  // 0. Dry copy, 1. pre-clip, 2. input spectrum.
  if (p.differenceOutput) std::memcpy(a.dry, out, sizeof(float) * n);
  if (p.preClip)
    clipLowBand(low, out, a.L, p.preClipPasses, p.preClipFrom, p.preClipTo, p.preClipLevel,
                p.preClipSquared);
  // A spectrum handed in by the caller describes the signal before the pre-clip, so it has to be
  // computed again once that has changed the samples.
  if (p.preClip || !spectrumReady) forwardUnpacked(filters.setup, out, X, filters.fftWork);
  // 3. Main clip kernel.
  P = mainKernelOffset(order);
  // The kernel reaches W, the other band rows and the pass envelope through pointers set in the
  // constructor; here it gets the frame's geometry and settings. It must run before the clip loop,
  // which works on W under that envelope.
  MainKernelContext& k = a.kernel;
  k.filters = filters;
  k.order = order;
  k.fast = a.fast;
  k.params.clipperMode = p.clipperMode;
  k.params.F1 = p.F1;
  k.params.F2 = p.F2;
  k.params.hi = p.hi;
  k.params.lo = p.lo;
  k.params.cpuLimitLevel = p.cpuLimitLevel;
  k.params.dcLimiting = p.dcLimiting;
  clipKernelMain(k, a.kernelState, X, P);
  const uint8_t blockClamp = a.kernelState.blockClamp;
  const float* G = a.passEnv_;
  // 4. Reference copy.
  if (p.referencePath) std::memcpy(a.R1, W, sizeof(float) * n);
  // 5. First clip loop.
  const int32_t passes = p.firstLoopPasses + ((p.extraPass && !a.gainLimiterOn) ? 1 : 0);
  // Spreads the progress value over 0 .. 1: four passes get 0, 1/3, 2/3 and 1. The lower bound of
  // 1 avoids a division by zero with a single pass.
  const float progressStep = 1.0f / float(std::max(passes - 1, 1));
  for (int32_t k2 = 0; k2 < passes; ++k2) {
    const float level = firstLoopLevel(k2, passes);
    // limitStep changes W in place, so the copy to compare with has to be taken first. The
    // clean-up comes after the restoring and so also covers the bins that were put back.
    if (p.restoreLouder) std::memcpy(a.R2, W, sizeof(float) * n);
    limitStep(pass, W, G, k2 + 1, kClipFullScale, level * kClipFullScale, float(k2) * progressStep,
              1, blockClamp);
    if (p.restoreLouder) restoreLouder(W, a.R2);
    cleanUp(W);
  }
  // 6. Closing clamp.
  if (!a.gainLimiterOn && !p.extraPass) {
    // The loop ends on a clean-up rather than on a clamp, so W gets one more clamp here when
    // neither the gain limiter nor the extra pass is in use.
    if (p.restoreLouder) std::memcpy(a.R2, W, sizeof(float) * n);
    clampStep(pass, W, G, blockClamp, kClipFullScale);
    if (p.restoreLouder) restoreLouder(W, a.R2);
  }
  // 7. Low-pass of W.
  if (p.clipperMode != 1) {
    // The cut starts at F2 or at a higher floor and fades over 100 Hz: F2 = 150 with a floor of
    // 200 gives 200 .. 300 Hz.
    float f = p.F2;
    if (p.lowpassFloorOn && p.lowpassFloor > f) f = p.lowpassFloor;
    f = std::max(f, 0.0f);
    lowpassFrameInPlace(filters, W, f, f + 100.0f);
  }
  // 8. Band split.
  if (p.referencePath) {
    // R2 becomes a hybrid: the clipped W below F1 .. F2 and, above it, the high band of R1, which
    // was saved before the clip loop. Each bin is then taken from the stronger of W and this
    // hybrid.
    float* R2 = a.R2;
    lowpassFrame(filters, W, R2, p.F1, p.F2);
    moveHighBand(filters, a.R1, R2, p.F1, p.F2);
    forward(W);
    forward(R2);
    for (int32_t b = 0; b <= n / 2; ++b) {
      const float pr = R2[2 * b] * R2[2 * b] + R2[2 * b + 1] * R2[2 * b + 1];
      const float pw = W[2 * b] * W[2 * b] + W[2 * b + 1] * W[2 * b + 1];
      // The bin is copied whole, so its phase comes along with its magnitude. (3, 4) with power 25
      // replaces (4, 0) with power 16; on a tie W stays.
      if (pr > pw) {
        W[2 * b] = R2[2 * b];
        W[2 * b + 1] = R2[2 * b + 1];
      }
    }
    backward(W);
  }
  // The fade is 50 Hz wide and ends at F1, unless it would start below zero: F1 = 100 gives 50 ..
  // 100 Hz, F1 = 30 gives 0 .. 30 Hz.
  moveHighBand(filters, W, C, std::max(p.F1 - 50.0f, 0.0f), p.F1);
  // 9. High-band loop.
  const int32_t m = std::min(a.gainLimiterOn ? 1 : p.extraPass + 2, passes);
  // The high band never gets more passes than the first loop had. The second level handed to
  // limitStep is 0.95 of the first, since 31129.6 / 32768 = 0.95.
  for (int32_t k2 = 0; k2 < m; ++k2) {
    limitStep(pass, C, E, k2 + 1, p.highBandLevel * kClipFullScale, p.highBandLevel * 31129.6f,
              float(k2), 1, 0);
    cleanUp(C);
  }
  // 10. Recombination and the clean split at F1 .. F2.
  rowAdd(W, C, n);
  forward(C);
  // Keeps C above the F1 .. F2 fade; an edge of -1 leaves the band open at the top. W already
  // contains all of C, so subtracting the masked C leaves W + C unchanged and passes C's low part
  // to W.
  applyBandMask(geometry, C, p.F1, p.F2, -1.0f, -1.0f);
  backward(C);
  rowSubtract(W, C, n);
}

void CoreA::Phase::midAdaptation(float& m) {
  const float* W = a.W;
  float* M = a.M;
  if (!(p.midAdaptation || p.midAdaptationThreshold > 1.0f)) return;
  float peak = 0.0f, aW = 0.0f, aE = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    peak = std::max(peak, std::fabs(W[i]));
    aW += std::fabs(W[i]);
    aE += E[i];
  }
  // The share of full scale that W's peak leaves free: a peak of 24576 gives 0.25. It later serves
  // as a lower limit for the mid level.
  const float head = std::clamp(1.0f - peak / kClipFullScale, 0.0f, 1.0f);
  float* Ls = a.L;
  for (int32_t i = 0; i < n; ++i) Ls[i] = W[i] + M[i];
  // Full scale less the mean of |W| relative to the mean envelope. An average of 8192 under an
  // envelope of 1 leaves 24576 as the trial ceiling for the mids.
  const float g = kClipFullScale - aW / aE;
  clampCopyStep(pass, M, a.Mc, E, g);
  clamp(Ls, g);
  // H, D1 and D2 serve as spectrum scratch here; their own contents are made in later phases.
  float* A = a.H;
  float* Bs = a.D1;
  float* Cs = a.D2;
  forwardUnpacked(filters.setup, M, A, filters.fftWork);
  forwardUnpacked(filters.setup, a.Mc, Bs, filters.fftWork);
  forwardUnpacked(filters.setup, Ls, Cs, filters.fftWork);
  // Nearest bin, rounded up to a multiple of 8. For n = 4096 at 192000 Hz, 1000 Hz falls on bin 21
  // and becomes 24, while 3000 Hz falls on 64 and stays there.
  auto bin8 = [&](float f) {
    int32_t b = std::min(truncSatI32(float(n) * f / rate + 0.5f), n / 2);
    return (b + 7) / 8 * 8;
  };
  const int32_t b1 = bin8(1000.0f), b3 = std::min(bin8(3000.0f), n / 2);
  // Starting at 1 rather than 0 keeps the divisions below defined for a silent frame.
  float sA = 1.0f, sB = 1.0f, sC = 1.0f, exB = 1.0f, exC = 1.0f;
  (a.fast ? sumBandMagnitudesX4 : sumBandMagnitudes)(b1, b3, A, Bs, Cs, sA, sB, sC, exB, exC);
  // r is the share of magnitude lost when W and M are clamped together, measured against M alone.
  // ratio sets the loss of M clamped by itself against it, and is 0 when there was no joint loss.
  const float r = std::max(1.0f - sC / sA, 0.0f);
  const float ratio = r > 0.0f ? std::max(1.0f - sB / sA, 0.0f) / r : 0.0f;
  const float q = ratio * exC / exB;
  CoreAState& s = a.state;
  // Pulls the kept value towards 1 as q grows. Up to q = 1.5 it stays as it is, q = 2.75 halves
  // its distance from 1, and from q = 4 on it becomes 1.
  s.midAdaptation =
      1.0f + (s.midAdaptation - 1.0f) * std::clamp(1.0f + 0.4f * (1.5f - q), 0.0f, 1.0f);
  // The floor is only read with the adaptation switch set; in an ordered
  // run the shared history may only be touched while the section is held.
  float& floorKept = a.kernel.history->midFloor;
  // Read before the update below, so this frame's level uses the floor left by the earlier one.
  // Zero or less counts as no floor yet and is taken as 1.
  const float oldFloor = floorKept > 0.0f ? floorKept : 1.0f;
  if (a.orderHeld_ || a.kernel.handshake.order == nullptr)
    floorKept = std::max(std::min(1.0f + 0.4f * (2.5f - q), 1.0f), 0.5f);
  // The shared history isn't needed past this point, so the ordered section is given up here
  // instead of being held through the remaining phases.
  a.releaseOrder();
  if (p.midAdaptation) {
    // Up to q = 6 the level is not reduced. At q = 9 the formula gives 0.5, but an old floor of
    // 0.7 raises t to 0.7; a midLevel of 0.8 then becomes 0.56, or 0.6 if head is 0.6.
    const float t = std::max(std::min(1.0f, 1.0f + (6.0f - q) / 6.0f), std::max(oldFloor, 0.5f));
    m = std::min(p.midLevel, std::max(p.midLevel * t, head));
  }
}

void CoreA::Phase::midLoop(float m) {
  float* M = a.M;
  if (p.midPasses < 1) return;
  const float gm = m * kClipFullScale;
  if (p.midGains[0] && p.midGains[1] && p.midGains[2]) {
    SpectralGainContext sc{filters.setup, filters.fftWork, rate, a.gainScratch_};
    // Fm has to capture the mids before either clamp, as the gains are computed from it together
    // with M and the copy held to gm / midCopyDivisor. M is clamped again afterwards.
    forwardUnpacked(filters.setup, M, a.Fm, filters.fftWork);
    const float lvl = estimateSpectralLevel(sc, a.gains, a.Fm, true);
    std::memcpy(a.Mcopy, M, sizeof(float) * n);
    clamp(M, gm);
    clamp(a.Mcopy, gm / p.midCopyDivisor);
    computeSpectralGains(sc, a.gains, a.Fm, M, a.Mcopy, lvl, true);
    clamp(M, gm);
  }
  for (int32_t k = 0; k < p.midPasses; ++k) {
    clamp(M, gm);
    // Clean-ups go between passes and not after the last one, so M leaves the loop clamped.
    if (k + 1 < p.midPasses) cleanUp(M);
  }
  clamp(M, gm);
}

bool CoreA::Phase::bands() {
  float* W = a.W;
  float* C = a.C;
  float* M = a.M;
  // 11. Mid band from the input spectrum.
  if (p.extraPass || a.gainLimiterOn) {
    // Without a separate highs band the mids are left open at the top, so W + C + M is already the
    // full output. The extra pass returns before the post-clip and the difference output; the gain
    // limiter's path goes through both.
    bandpassFromSpectrum(filters, X, M, P + 500.0f, 800.0f, -1.0f, -1.0f);
    for (int32_t i = 0; i < n; ++i) out[i] = W[i] + C[i] + M[i];
    if (p.extraPass) return false;
    if (p.postClip)
      clipLowBand(low, out, C, p.postClipPasses, p.postClipFrom, p.postClipTo, p.postClipLevel, 0);
    if (p.differenceOutput)
      for (int32_t i = 0; i < n; ++i) out[i] -= a.dry[i];
    return false;
  }
  const bool mode0 = p.clipperMode == 0;
  // The upper fade must equal the lower fade of the highs band in highs(): midTop .. midTop + 1000
  // in mode 0, 5000 .. 6000 Hz otherwise. With different edges the bands would overlap or leave a
  // gap.
  bandpassFromSpectrum(filters, X, M, P + 500.0f, 800.0f, mode0 ? p.midTop : 5000.0f,
                       mode0 ? p.midTop + 1000.0f : 6000.0f);
  // 12. Mid adaptation, 13. the high band's mids join the mid band, 14. mid loop.
  float m = p.midLevel;
  // Measures M before the high band's mids are added to it, and may lower m, which the mid loop
  // then uses as its ceiling.
  midAdaptation(m);
  // The fade widens with P, as both edges move apart: 370 .. 530 Hz at order 12 and 250 .. 650 Hz
  // at order 8.
  moveHighBand(filters, C, M, 400.0f - P, P + 500.0f);
  midLoop(m);
  // 15. The driver composes the output itself.
  return !(p.driverOutput[0] && p.driverOutput[1]);
}

void CoreA::Phase::highsClamp(float* h) {
  const float level = p.highsLevel;
  // Leaves h at four times the rate, so h must be one of the wide rows and forwardHighs() has to
  // bring it back. 8192 is a quarter of 32768: the longer transform sums four times as many
  // samples, which lets backwardHighs() use 1/n for both forms.
  if (peakSafe && !p.highsMargin) {
    fftLowPass(order, filters.fftWork, h);
    (a.fast ? clampToEnvelopeUp4X4 : clampToEnvelopeUp4)(n, h, E, level * 8192.0f, p.hi, p.lo);
    return;
  }
  // With a margin asked for, peak safety comes from a ceiling 5 % lower instead of the fourfold
  // rate.
  clamp(h, (peakSafe ? 0.95f : 1.0f) * level * kClipFullScale);
}

void CoreA::Phase::highsGapProtection() {
  float* H = a.H;
  float* Lspec = a.L;
  // Keeps the spectrum of the highs as they were before any pass; every pass that mixes does so
  // against this one, not against the previous pass's result.
  forwardUnpacked(filters.setup, H, Lspec, filters.fftWork);
  const bool spikes = p.spikeOption && p.clipperMode == 0 && p.spikeSwitch;
  SpectralGainContext sc{filters.setup, filters.fftWork, rate, a.gainScratch_};
  const float v = spikes ? estimateSpectralLevel(sc, a.gains, Lspec, false) : 0.0f;
  const bool few = p.cpuLimitLevel > 3;
  // Five passes take s through 1, 0.75, 0.5, 0.25 and 0. The short form takes 1, 2/3 and 1/3, so
  // its last pass does not reach 0.
  const int32_t steps = few ? 3 : 5;
  const float step = few ? 1.0f / 3.0f : 0.25f;
  const int32_t last = steps - 1;
  const bool mode0 = p.clipperMode == 0;
  // In mode 0 a start flag of 0 adds an opening pass with j = -1, which has its own fixed band of
  // 14000 .. 15000 Hz; a flag of 1 starts at the regular first pass.
  const int32_t j0 = mode0 ? int32_t(p.startFlag) - 1 : 0;
  const float safe = peakSafe ? 0.95f : 1.0f;
  const bool rebuild = p.bandRebuild && mode0;
  const float A = p.bands[0], Bf = p.bands[1], Cf = p.bands[2], D = p.bands[3];
  const float off = p.bandOffset;
  const float R = p.limitActive ? float(p.limitFrequency) : 16000.0f;
  const float curveRise = p.curveSwitch ? std::pow(1.1f, p.curveShape) : 1.0f;
  float lo1 = -1.0f, hi1 = -1.0f, lo2 = -1.0f, hi2 = -1.0f;
  for (int32_t j = j0; j <= last; ++j) {
    const float s = 1.0f - float(j) * step;
    float fLo = off + A + Bf * s;
    float fHi = off + Cf + D * s;
    float r = p.gapLevelRise * s * curveRise;
    float centreOverride = -1.0f;
    if (mode0 && j == -1) {
      if (p.limitActive && p.limitFrequency <= 14000) continue;
      fLo = 14000.0f;
      fHi = 15000.0f;
      r = p.gapLevelRise * 0.5f;
      if (p.curveSwitch) {
        // 1 + step is what s would be at j = -1, so the curve simply continues one step upwards.
        r = curveRise * (1.0f + step) * p.gapLevelRise;
        centreOverride = 14500.0f;
      }
    } else if (mode0) {
      fHi = gapPassUpperEdge(fHi, j, p.upperEdgeRule, lo1, lo2);
    }
    // A pass whose band starts at or above the limit frequency has nothing to work on.
    if (p.limitActive && fLo >= float(p.limitFrequency)) continue;
    float G = 1.0f + r;
    if (p.curveSwitch) {
      const float centre = centreOverride > 0.0f ? centreOverride : (fLo + fHi) * 0.5f;
      // x is 1 at the centre of the s = 0 band and falls to 0 at R. With that centre at 10000, R
      // at 16000 and a shape of 1, a pass centred on 13000 gets half of its rise.
      const float x = std::min(1.0f, (R - centre) / (R - (A + Cf) * 0.5f - off));
      G = 1.0f + r * std::pow(std::max(x, 0.0f), p.curveShape);
    }
    float h = p.highsLevel;
    if (p.harderSwitch) {
      const float y = std::clamp(((fLo + fHi) * 0.5f - 10000.0f) / 3000.0f, 0.0f, 1.0f);
      // Affects just levels above 1, drawing them towards 1 between 10000 and 13000 Hz. h = 1.2 at
      // a centre of 11500 gives y = 0.5 and 1 + 0.25 * 0.2 = 1.05; an h of 1 or less stays as it
      // is.
      h = std::min(h, 1.0f - (1.0f - y) * (1.0f - y) * (1.0f - h));
    }
    const float g = kClipFullScale * G * h * safe;
    if (spikes) {
      forwardUnpacked(filters.setup, H, a.Fm, filters.fftWork);
      std::memcpy(a.Mcopy, H, sizeof(float) * n);
    }
    clamp(H, g);
    if (spikes) {
      clamp(a.Mcopy, g / p.highsCopyDivisor);
      computeSpectralGains(sc, a.gains, a.Fm, H, a.Mcopy, v, false);
      clamp(H, g);
    }
    cleanUpKeepingDc(H);
    // The clean-up works on the spectrum and can raise samples over g again, hence the second
    // clamp.
    clamp(H, g);
    if (rebuild) {
      // The highs have already been cut from X, so its buffer now gathers the rebuilt highs as
      // samples, one band per pass.
      float* piece = a.limitCopy;
      const float cap = kClipFullScale * h * safe;
      if (j == j0) {
        bandpassFrame(filters, H, X, fLo, fHi, -1.0f, -1.0f);
        clamp(X, cap);
      } else {
        if (j == last)
          bandpassFrame(filters, H, piece, 0.0f, 0.0f, lo2, hi2);
        else
          bandpassFrame(filters, H, piece, fLo, fHi, lo2, hi2);
        clamp(piece, cap);
        // The piece was cut with the upper edge of two passes back and then clamped. Trimming it
        // at the previous pass's edges afterwards removes what the clamp added above them, where
        // the previous piece takes over.
        lowpassFrameInPlace(filters, piece, lo1, hi1);
        rowAdd(X, piece, n);
      }
    }
    if (fHi > 0.0f) {
      forward(H);
      mixSpectra(n, rate, Lspec, H, fLo, fHi);
      backward(H);
    }
    lo2 = lo1;
    hi2 = hi1;
    lo1 = fLo;
    hi1 = fHi;
  }
  if (rebuild) {
    // Each piece was held to its own cap, but their sum can exceed it, so the total is clamped
    // before it replaces H.
    clamp(X, kClipFullScale * p.highsLevel * safe);
    std::memcpy(H, X, sizeof(float) * n);
  }
}

void CoreA::Phase::highs() {
  float* H = a.H;
  float* M = a.M;
  // 16. Highs band.
  if (p.clipperMode == 0) {
    bandpassFromSpectrum(filters, X, H, p.midTop, p.midTop + 1000.0f, -1.0f, -1.0f);
    moveHighBandShaped(filters, M, H, p.highsRise, p.midTop);
  } else {
    bandpassFromSpectrum(filters, X, H, 5000.0f, 6000.0f, -1.0f, -1.0f);
    moveHighBand(filters, M, H, 3600.0f, 5000.0f);
  }
  if (p.gapSelector != 0) highsGapProtection();
  // 17. Highs clamp and clean-up.
  const bool wide = peakSafe && !p.highsMargin;
  // The setup for 4n points; ready() has checked order + 2 for this.
  const FftSetup* wideSetup = fftSetupTable[order + 2];
  auto forwardHighs = [&] {
    if (wide) {
      realFftForward(wideSetup, H, H, filters.fftWork);
      // The real transform packs the top bin's real part into float 1. Moving it to its own bin
      // gives the layout that the masks and magnitude limits work on.
      H[4 * n] = H[1];
      H[1] = 0.0f;
      H[4 * n + 1] = 0.0f;
    } else {
      forward(H);
    }
  };
  auto backwardHighs = [&] {
    // Packs bin n/2 back into float 1 and transforms at n points. After the wide transform this
    // drops every bin above n/2, which is also the step down to the original rate.
    H[1] = H[n];
    realFftBackward(filters.setup, H, H, filters.fftWork);
    const float s = 1.0f / float(n);
    rowScale(H, H, s, n);
  };
  highsClamp(H);
  forwardHighs();
  // The masks and the magnitude limit below also act on bin 0, so the mean of the clamped highs is
  // saved here and put back after them.
  const float dc = H[0];
  const float E0 = p.highsRise;
  if (p.cpuLimitLevel > 3) {
    if (p.clipperMode == 1)
      applyBandMask(geometry, H, P + 500.0f, 1000.0f, -1.0f, -1.0f);
    else
      applyBandMask(geometry, H, E0 - 300.0f, E0 - 50.0f, -1.0f, -1.0f);
  } else if (p.clipperMode == 1) {
    (a.fast ? limitBinMagnitudesX4 : limitBinMagnitudes)(n, H, a.kernel.limitSpectrum, 1.0f);
    applyBandMask(geometry, H, P + 500.0f, 1000.0f, -1.0f, -1.0f);
  } else {
    // The mask is applied to a copy because the kernel's limit spectrum is also used by the
    // low-band clips, including the later post-clip.
    std::memcpy(a.limitCopy, a.kernel.limitSpectrum, sizeof(float) * (n + 4));
    applyShapedRiseMask(geometry, a.limitCopy, E0, p.midTop);
    (a.fast ? limitBinMagnitudesX4 : limitBinMagnitudes)(n, H, a.limitCopy, 1.0f);
  }
  H[0] = dc;
  backwardHighs();
  if (p.cpuLimitLevel <= 3) {
    // Limiting and masking bins can raise peaks again, so the clamp is repeated. In the wide form
    // that leaves 4n samples once more, and the second round trip brings H back to n.
    highsClamp(H);
    if (wide) {
      forwardHighs();
      backwardHighs();
    }
  }
}

void CoreA::Phase::bassSection() {
  float *W = a.W, *C = a.C, *M = a.M, *H = a.H, *L = a.L;
  float *D1 = a.D1, *D2 = a.D2, *D3 = a.D3, *B = a.B;
  // 18. Low band below 100 .. 200 Hz in W, the rest of the bass in C.
  rowAdd(C, W, n);
  // C holds W + C at this point. Taking the new W out of it afterwards keeps the sum of the two
  // rows the same and just moves the dividing line to 100 .. 200 Hz.
  lowpassFrame(filters, C, W, 100.0f, 200.0f);
  rowSubtract(C, W, n);
  // 19.1 Highs share.
  float eH = 0.00001f, eS = 0.00001f;
  // The tiny starting values of both energies keep the ratio defined on silence.
  for (int32_t i = 0; i < n; ++i) {
    const float s = W[i] + C[i] + M[i];
    eH += H[i] * H[i];
    eS += s * s;
  }
  CoreAState& st = a.state;
  // An energy ratio of 0.35 or more keeps the state, 0.225 halves its distance from 1, and 0.1 or
  // less sets it to 1.
  st.highsShare = 1.0f + (st.highsShare - 1.0f) * std::clamp(4.0f * (eH / eS - 0.1f), 0.0f, 1.0f);
  // 19.2 What the highs and the mids add once clipped.
  if (!peakSafe) {
    addedByClipping(n, W, C, M, H, E, D1, D2, D3);
  } else {
    for (int32_t i = 0; i < n; ++i) {
      L[i] = W[i] + C[i] + M[i] + H[i];
      D2[i] = C[i] + M[i] + H[i];
    }
    // The two sums with highs in them are clipped here, at four times the rate if asked for; L and
    // D2 are wide rows for that reason. The sums subtracted from them below are clipped at the
    // plain rate.
    for (float* sum : {L, D2}) {
      if (p.oversampledBass) {
        fftLowPass(order, filters.fftWork, sum);
        (a.fast ? clampToEnvelopeUp4X4 : clampToEnvelopeUp4)(n, sum, E, 8192.0f, p.hi, p.lo);
        realFftForward(fftSetupTable[order + 2], sum, sum, filters.fftWork);
        sum[1] = sum[n];  // back to N points: bins 0 .. N/2, float 1 from float N
        realFftBackward(filters.setup, sum, sum, filters.fftWork);
        for (int32_t i = 0; i < n; ++i) sum[i] *= 1.0f / float(n);
      } else {
        clamp(sum, kClipFullScale);
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      const float e = E[i];
      D1[i] = L[i] - clipAt(W[i] + C[i] + M[i], e);
      D2[i] = D2[i] - clipAt(C[i] + M[i], e);
      D3[i] = L[i] - clipAt(W[i] + C[i] + H[i], e);
    }
  }
  // 19.3 Their bass. D1 is transformed once for its three filters (it
  // holds its spectrum until its own high-pass).
  forward(D1);
  bandpassOfSpectrum(filters, D1, B, 0.0f, 0.0f, 125.0f, 275.0f);
  if (p.bassMode)
    bandpassOfSpectrum(filters, D1, L, 0.0f, 0.0f, 200.0f, 250.0f);
  else
    bandpassOfSpectrum(filters, D1, L, 0.0f, 0.0f, p.bassEdgeA, 200.0f);
  lowpassFrameInPlace(filters, D3, p.bassEdgeB, 200.0f);
  bandpassOfSpectrum(filters, D1, D1, 1200.0f, 3600.0f, -1.0f, -1.0f);
  highpassFrameFixed(filters, D2);
  float* S = out;
  if (p.bassMode) {
    // 19.4 Shaping A: the bass of the highs held to the programme's bass.
    for (int32_t i = 0; i < n; ++i) S[i] = clipAt(W[i] + C[i] + M[i], E[i]);
    lowpassFrameInPlace(filters, S, 200.0f, 250.0f);
    // Adding 1 to each energy keeps cv from being zero in the division below.
    const float av = std::sqrt(frameEnergy(L, n) + 1.0f), cv = std::sqrt(frameEnergy(S, n) + 1.0f);
    lowpassFrame(filters, L, S, 0.0f, 200.0f);
    const float bv = std::sqrt(frameEnergy(S, n) + 1.0f);
    // u runs from 1 to 2 with the share of L that lies below the 0 .. 200 Hz fade: av = 1000 and
    // bv = 500 already give 2.
    const float u = 1.0f + std::min(bv / std::max(av - bv, 1.0f), 1.0f);
    const float x = av / cv;
    // Holds the part above that fade to 0.05 u of the programme's bass and the part below to 0.1
    // u. With u = 2 and x = 0.4 the gains are 0.25 and 0.5; at x = 0.1 both are 1.
    const float g1 = 0.05f * u / std::max(x, 0.05f * u);
    const float g2 = 0.1f * u / std::max(x, 0.1f * u);
    for (int32_t i = 0; i < n; ++i) L[i] = g2 * S[i] + g1 * (L[i] - S[i]);
    return;
  }
  // 19.5 Shaping B.
  if (p.bassGainL != 1.0f) {
    for (int32_t i = 0; i < n; ++i) {
      L[i] *= p.bassGainL;
      D3[i] *= p.bassGainD3;
    }
  }
  if (p.bassGainL <= 0.0f && p.bassGainD3 <= 0.0f) return;
  if (p.bassThresholdL != 0.0f)
    for (int32_t i = 0; i < n; ++i) L[i] = shrinkBelow(L[i], p.bassThresholdL * kClipFullScale);
  if (p.bassThresholdD3 != 0.0f)
    for (int32_t i = 0; i < n; ++i) D3[i] = shrinkBelow(D3[i], p.bassThresholdD3 * kClipFullScale);
  for (int32_t i = 0; i < n; ++i) {
    const float l = L[i], d = D3[i];
    // Keeps the larger of two values that agree in sign and drops the rest: 300 and 500 give 500,
    // -300 and -500 give -500, 300 and -200 give 0.
    L[i] = (l >= 0.0f && d >= 0.0f)   ? std::max(l, d)
           : (l <= 0.0f && d <= 0.0f) ? std::min(l, d)
                                      : 0.0f;
  }
  // Picking sample by sample creates new content higher up, so L is low-passed again before it is
  // used.
  lowpassFrameInPlace(filters, L, 200.0f, 300.0f);
  peakRelativeSubtractPair(peakFrame(), a.power_, L, out, X, p.bassSubtract);
}

void CoreA::Phase::output() {
  // The gap protection changes H itself, so its result is taken as the highs band; otherwise the
  // high-passed D1, what the highs add once clipped, stands in for it.
  float* Xband = p.gapSelector != 0 ? a.H : a.D1;
  // 20.1 Segment clip levels (in limit mode 1 from the highs' excess
  // evened out over the frame first).
  if (p.limitPasses >= 1 && p.limitMode == 1 && n >= 288)
    segmentPass(filters, a.segmentLimiter, {a.R1, a.R2, a.Fm, a.Mcopy}, a.D2, n, p.cpuLimitLevel);
  if (p.limitPasses >= 1) {
    // A local copy: the driver's settings in segmentInputs stay as they are while the frame's own
    // values are filled in.
    SegmentInputs in = a.segmentInputs;
    in.N = n;
    in.rate = rate;
    in.env = E;
    in.setup = filters.setup;
    in.fftWork = filters.fftWork;
    updateSegmentClipLevels(a.segments, in, X, a.D2, a.D1, Xband, a.W);
  }
  // 20.2 The bands back together into the output.
  EnvelopeClipFrames f;
  f.filters = filters;
  f.peak = peakFrame();
  f.W = a.W;
  f.C = a.C;
  f.M = a.M;
  f.L = a.L;
  f.B = a.B;
  f.env = E;
  f.U = a.rowU;
  f.V = a.rowV;
  f.referenceMagnitudes = a.referenceMagnitudes;
  f.refinementFlags = a.refinementFlags;
  f.referenceKind = p.clipperMode == 1 ? 1 : 0;
  f.fast = a.fast;
  EnvelopeClipParams ep = a.envelopeClip;
  ep.clipperMode = p.clipperMode;
  envelopeClipStep(f, ep, X, out, Xband);
  // 20.3 Post-clip, 20.4 difference output.
  if (p.postClip)
    clipLowBand(low, out, a.C, p.postClipPasses, p.postClipFrom, p.postClipTo, p.postClipLevel, 0);
  if (p.differenceOutput)
    for (int32_t i = 0; i < n; ++i) out[i] -= a.dry[i];
}

CoreA::CoreA()
    : store_(size_t(kFrames) * kRoom + 3 * size_t(kWideRoom) + kGainScratch),
      flags_(kMaxN / 2 + 8),
      work_(2 * 4 * kMaxN + 64) {
  // All row pointers lead into this one store, so it must never be resized after this point. The
  // fixed-size rows come first, then three wide rows, then the gain scratch.
  float* base = store_.data();
  auto frame = [&](int32_t k) { return base + size_t(k) * kRoom; };
  float* wide = base + size_t(kFrames) * kRoom;
  // H, L and D2 are the rows that get clipped at four times the rate in place, which is why they
  // have the wide room.
  H = wide;
  L = wide + kWideRoom;
  D2 = wide + 2 * kWideRoom;
  W = frame(kW);
  C = frame(kC);
  M = frame(kM);
  R1 = frame(kR1);
  R2 = frame(kR2);
  dry = frame(kDry);
  D1 = frame(kD1);
  D3 = frame(kD3);
  Fm = frame(kFm);
  Mcopy = frame(kMcopy);
  Mc = frame(kMc);
  B = frame(kB);
  limitCopy = frame(kLimitCopy);
  split_ = frame(kSplit);
  power_ = frame(kPower);
  key_ = frame(kKey);
  residue_ = frame(kResidue);
  lp_ = frame(kLp);
  envA_ = frame(kEnvA);
  envB_ = frame(kEnvB);
  passEnv_ = frame(kPassEnv);
  rowU = frame(kRowU);
  rowV = frame(kRowV);
  referenceMagnitudes = frame(kRefMag);
  refinementFlags = flags_.data();
  gainScratch_ = wide + 3 * kWideRoom;
  std::fill(rowU, rowU + kRoom, 1.0f);
  std::fill(rowV, rowV + kRoom, 1.0f);
  kernel.W = W;
  kernel.C = C;
  kernel.M = M;
  kernel.H = H;
  kernel.LP = lp_;
  kernel.A = envA_;
  kernel.B = envB_;
  kernel.G = passEnv_;
}

bool CoreA::ready(int32_t order) {
  // Frames of 256 to 4096 samples. The set-up two orders up is needed as well, for the transforms
  // at four times the rate.
  return order >= 8 && order <= 12 && fftReady(order) && fftReady(order + 2);
}

void CoreA::run(int32_t order, float rate, float* spectrum, float* signal, uint8_t peakSafe,
                bool spectrumOfSignal) {
  // The caller has to set the envelope, the history and the limit spectrum beforehand; without
  // them the signal stays untouched. Nothing is held yet, so a plain return is enough.
  if (!ready(order) || kernel.E == nullptr || kernel.history == nullptr ||
      kernel.limitSpectrum == nullptr)
    return;
  kernel.filters.splitSpectrum = split_;
  // Decided before the kernel runs, because holdExit goes to it with the handshake: the ordered
  // section must stay open until midAdaptation() has updated the shared floor.
  orderHeld_ = static_cast<uint8_t>(kernel.handshake.order != nullptr && params.midAdaptation);
  kernel.handshake.holdExit = orderHeld_;
  Phase ph(*this, order, rate, spectrum, signal, peakSafe);
  ph.spectrumReady = spectrumOfSignal;
  ph.firstPhases();
  if (ph.bands()) {
    ph.highs();
    ph.bassSection();
    ph.output();
  }
  // Covers frames that ended before the mid adaptation and so still hold the section; after an
  // earlier release it does nothing.
  releaseOrder();
}

void CoreA::releaseOrder() {
  if (!orderHeld_) return;
  // Clearing the flag makes a second call return at once, so the exit stage is signalled a single
  // time per frame.
  orderHeld_ = 0;
  const KernelHandshake& hs = kernel.handshake;
  hs.order->signalStage(hs.thread, hs.exit, hs.lane);
}

}  // namespace clip
}  // namespace quillon
