#include "clipper/engine/frame_limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/drive_tables.h"
#include "dsp/vfp_rows.h"
#include "dsp/window_ops.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quillon {
namespace clip {

namespace {

// sqrtEst of p[0 .. n) in groups of eight (the gathers read the same table
// words), on ARM four: sqrtEst is the estimate instructions themselves
// there, which give each lane of a Q register what they give one value.
// Returns the values done.
int32_t sqrtEstWide(int32_t n, float* p) {
  int32_t k = 0;
#if defined(__AVX2__)
  for (; k + 8 <= n; k += 8) {
    Floats8 v;
    std::memcpy(&v, p + k, sizeof v);
    v = armRecipEstimateLanes(armRsqrtEstimateLanes(v));
    std::memcpy(p + k, &v, sizeof v);
  }
#elif defined(__ARM_NEON)
  for (; k + 4 <= n; k += 4) vst1q_f32(p + k, vrecpeq_f32(vrsqrteq_f32(vld1q_f32(p + k))));
#else
  (void)n;
  (void)p;
#endif
  return k;
}

// The weighted magnitudes of bins 0 .. n - 1 in groups of eight, each lane
// the scalar loop's operations (IEEE square roots, the same order): as
// written, the library square root's error path keeps GCC from vectorising
// the loop. Returns the bins done.
int32_t weighMagnitudesWide(const FrameLimitInputs& in, int32_t n, const float* X, const float* P,
                            float* m) {
  int32_t k = 0;
#if defined(__AVX2__)
  const Floats8 one = Floats8{} + 1.0f, cap = Floats8{} + 100.0f, tiny = Floats8{} + 1e-8f;
  const Floats8 factor = Floats8{} + in.weightFactor;
  for (; k + 8 <= n; k += 8) {
    Floats8 lo, hi, band, p;
    std::memcpy(&lo, X + 2 * k, sizeof lo);
    std::memcpy(&hi, X + 2 * k + 8, sizeof hi);
    std::memcpy(&band, in.bandWeights + k, sizeof band);
    std::memcpy(&p, P + k, sizeof p);
    const Floats8 re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14);
    const Floats8 im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15);
    const Floats8 a = (one + factor * (band - one)) * p;
    const Floats8 w = cap < a ? cap : a;
    const Floats8 mag = std::bit_cast<Floats8>(_mm256_sqrt_ps(re * re + im * im));
    const Floats8 r = tiny + mag * w;
    std::memcpy(m + k, &r, sizeof r);
  }
#else
  (void)in;
  (void)n;
  (void)X;
  (void)P;
  (void)m;
#endif
  return k;
}

// The spreading's factors F2 j / F for j = 0 .. F / 2 where they fit the
// table: the same for every frame of a call.
constexpr int32_t kTabled = 1025;
struct SpreadFactors {
  float row[kTabled];
  bool tabled;
};
void fillSpreadFactors(SpreadFactors& t, float F2, int32_t F) {
  const int32_t h = F / 2;
  t.tabled = h < kTabled;
  if (t.tabled)
    for (int32_t j = 0; j <= h; ++j) t.row[j] = F2 * float(j) / float(F);
}

// Steps 3 to 7 on one frame's spectrum X (F points) into limit (F + 2).
void frameLimit(const FrameLimitInputs& in, int32_t F, const float* X, float* limit,
                const FrameLimitScratch& s, const SpreadFactors& spread) {
  const int32_t h = F / 2;
  const float fs = in.rate;
  float* m = s.magnitudes;
  auto mag = [X](int32_t k) {
    return std::sqrt(X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1]);
  };
  if (in.bassSplit) {
    for (int32_t k = 0; k <= h; ++k) m[k] = 1e-8f + in.weightFactor * mag(k);
  } else {
    // Prominence: bins standing above a share of the strongest wider
    // neighbourhood from there up take the distortion table, others 1.
    const int32_t K = std::max(int32_t(fs / (std::max(in.prominenceWidth, 1.0f) + 0.5f)), 1);
    const int32_t spread = h / K;
    float* P = s.prominence;
    // Each bin's power once (m is free until the weights below), then the
    // neighbourhood sums in their own order over it.
    for (int32_t k = 0; k <= h; ++k) m[k] = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
    auto edgeSum = [&](int32_t k) {
      float sum = 0.0f;
      for (int32_t j = std::max(k - spread, 0); j <= std::min(k + spread, h); ++j) sum += m[j];
      return sum;
    };
    // Bins whose whole neighbourhood lies inside the spectrum take the same
    // neighbours in the same order, so their sums run side by side (bin after
    // bin within each neighbour), each still adding from its lowest
    // neighbour up.
    const int32_t inner0 = spread, inner1 = h - spread;  // [inner0, inner1]
    if (inner0 <= inner1) {
      for (int32_t k = 0; k < inner0; ++k) P[k] = edgeSum(k);
      for (int32_t k = inner0; k <= inner1; ++k) P[k] = 0.0f;
      for (int32_t o = -spread; o <= spread; ++o)
        rowAdd(P + inner0, m + inner0 + o, inner1 - inner0 + 1);
      for (int32_t k = inner1 + 1; k <= h; ++k) P[k] = edgeSum(k);
    } else {
      for (int32_t k = 0; k <= h; ++k) P[k] = edgeSum(k);
    }
    for (int32_t k = sqrtEstWide(h + 1, P); k <= h; ++k) P[k] = sqrtEst(P[k]);
    // The inputs in locals: a store to P or m could alias them as far as
    // the compiler knows, and it read them again for every bin.
    const float ratio = in.prominenceRatio, weightFactor = in.weightFactor;
    const float* const distortion = in.distortion;
    const float* const bandWeights = in.bandWeights;
    float top = 0.0f;
    for (int32_t k = h; k >= 0; --k) {
      top = std::max(top, P[k]);
      P[k] = P[k] > ratio * top ? distortion[k] : 1.0f;
    }
    for (int32_t k = weighMagnitudesWide(in, h + 1, X, P, m); k <= h; ++k) {
      const float w = std::min((1.0f + weightFactor * (bandWeights[k] - 1.0f)) * P[k], 100.0f);
      m[k] = 1e-8f + mag(k) * w;
    }
  }
  // Forward, then backward spreading (the masking of each bin's neighbours).
  // The factors F2 j / F come first, from the call's table; the
  // recurrences then carry only their product and maximum.
  const float F2 = in.spreadFactor;
  const float* factors = spread.row;
  const bool tabled = spread.tabled;
  auto factor = [&](int32_t j) { return tabled ? factors[j] : F2 * float(j) / float(F); };
  float e = m[0];
  limit[0] = limit[1] = e;
  for (int32_t k = 1; k <= h; ++k) {
    e = std::max(m[k], factor(k - 1) * e);
    limit[2 * k] = limit[2 * k + 1] = e;
  }
  limit[2 * h] = limit[2 * h + 1] = 0.0f;
  const int32_t c =
      in.cutoffSwitch ? std::min(int32_t(float(in.cutoffFrequency) * float(F) / fs), h) : h;
  float t = F2 * float(h + 1) / float(F) * m[c];
  for (int32_t k = c - 1; k >= 0; --k) {
    const float v = std::max(m[k], t);
    limit[2 * k] = limit[2 * k + 1] = std::min(limit[2 * k], v);
    t = factor(k) * v;
  }
  // Bass-shape mask: the odd harmonics of the bass, held with a decaying
  // envelope.
  if (in.harmonic) {
    const float A = in.bassShapeMaxFrequency;
    const int32_t d = in.n > F ? 1 : 0;
    const int32_t kA = int32_t(A * float(F) / fs) + d;
    const int32_t kB = std::min(
        int32_t((A + std::min(40.0f * std::max(1.0f - A / 400.0f, 0.0f), A)) * float(F) / fs) + d,
        h);
    float* Bh = s.mask;
    std::fill(Bh, Bh + h + 1, 0.0f);
    float held = 0.0f, p = 0.0f, previous = 0.0f, a = 0.0f;
    for (int32_t k = 0; k <= kB; ++k) {
      a = limit[2 * k];
      spreadOddHarmonics(Bh, std::max(k, 1), a, h);
      const float f = kA > 0 ? std::clamp(2.0f - float(k) / float(kA), 0.0f, 1.0f) : 0.0f;
      limit[2 * k] = limit[2 * k + 1] =
          std::max(a, 0.5f * std::min(f * held * p, 1.5f * Bh[k])) + 1e-8f;
      const float lo = (a + F2 * previous) * in.bassShapeStrength;
      held = std::min(std::max(lo, held * p), lo * (1.0f + in.harmonicHoldRange));
      p = std::pow(5e-5f, 0.5f / (4.0f * float(k + 1)));
      previous = a;
    }
    float tail = F2 * a;
    for (int32_t k = kB + 1; k <= std::min(kB + 7, h); ++k) {
      tail = tail * F2 / 2.0f;
      limit[2 * k] = limit[2 * k + 1] = std::max(limit[2 * k], tail) + 1e-8f;
    }
  }
  if (in.evenHarmonics) {
    addEvenHarmonics(limit, h, float(F) * in.evenUpTo / fs, float(F) * in.evenNoneAbove / fs,
                     in.evenGeneration, in.evenLimitEffect);
  }
  if (F == 1024 || F == 256) raiseLimitFloor(in.floor, F / 64, h, limit, in.floorFactor, *s.bands);
}

}  // namespace

int32_t analyseFrames(const FrameLimitInputs& in, const FftSetup* setup, float* rows,
                      int32_t stride, int32_t maxRows, const FrameLimitScratch& s) {
  const int32_t F = setup->size;
  const int32_t advance = std::max(F - in.overlap, 1);
  int32_t j = 0;
  SpreadFactors spread;
  fillSpreadFactors(spread, in.spreadFactor, F);
  for (int32_t p = 0; p <= in.n - F && j < maxRows; p += advance, ++j) {
    applyWindow(s.spectrum, in.reference + p, F, in.overlap, p > 0, p < in.n - F, in.window);
    forwardUnpacked(setup, s.spectrum, s.spectrum, s.fftWork);
    frameLimit(in, F, s.spectrum, rows + j * stride, s, spread);
  }
  return j;
}

}  // namespace clip
}  // namespace quillon
