#include "clipper/engine/frame_limits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/drive_tables.h"
#include "clipper/engine/frame_limit_rows.h"
#include "dsp/vfp_rows.h"
#include "dsp/window_ops.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "clipper/engine/neon_plain.h"
#include "dsp/neon_compare.h"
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

// The weights of bins 0 .. n - 1 in groups of eight, each lane the scalar
// loop's operations (IEEE square roots, the same order): as written, the
// library square root's error path keeps GCC from vectorising the loop.
// Returns the bins done.
int32_t weighPowersWide(float* m, const float* P, const float* bandWeights, float factor,
                        int32_t n) {
  int32_t k = 0;
#if defined(__AVX2__)
  const Floats8 one = Floats8{} + 1.0f, cap = Floats8{} + 100.0f, tiny = Floats8{} + 1e-8f;
  const Floats8 f = Floats8{} + factor;
  for (; k + 8 <= n; k += 8) {
    Floats8 power, band, p;
    std::memcpy(&power, m + k, sizeof power);
    std::memcpy(&band, bandWeights + k, sizeof band);
    std::memcpy(&p, P + k, sizeof p);
    const Floats8 a = (one + f * (band - one)) * p;
    const Floats8 w = cap < a ? cap : a;
    const Floats8 r = tiny + std::bit_cast<Floats8>(_mm256_sqrt_ps(power)) * w;
    std::memcpy(m + k, &r, sizeof r);
  }
#else
  (void)m;
  (void)P;
  (void)bandWeights;
  (void)factor;
  (void)n;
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
    binPowers(X, h + 1, m);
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
    selectProminent(P, h + 1, in.prominenceRatio, in.distortion);
    weighPowers(m, P, in.bandWeights, in.weightFactor, h + 1);
  }
  // Forward, then backward spreading (the masking of each bin's neighbours)
  // into the prominence row, free now; the factors F2 j / F come from the
  // call's table, or are formed here in the mask row, free until the
  // bass-shape mask.
  const float F2 = in.spreadFactor;
  const float* factors = spread.row;
  if (!spread.tabled) {
    for (int32_t j = 0; j <= h; ++j) s.mask[j] = F2 * float(j) / float(F);
    factors = s.mask;
  }
  const int32_t c =
      in.cutoffSwitch ? std::min(int32_t(float(in.cutoffFrequency) * float(F) / fs), h) : h;
  float* row = s.prominence;
  spreadRow(m, factors, h + 1, c, F2 * float(h + 1) / float(F) * m[c], row);
  pairRow(row, h + 1, limit);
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

#if defined(__ARM_NEON)
namespace {

// Float bits of the bounds the NEON forms test against.
constexpr uint32_t kRowSmallestNormal = 0x00800000u;  // 2^-126
constexpr uint32_t kRowTiny = 0x0D800000u;
constexpr uint32_t kRowSquareFloor = 0x20800000u;
constexpr uint32_t kRowInfinity = 0x7F800000u;
constexpr uint32_t kRowAnyMagnitude = 0x7FFFFFFFu;  // NaNs included

// VFP's IEEE square root of each lane (NEON has only the estimate), in the
// thread's own mode as the scalar loop's VSQRT, without the library call
// GCC adds for a negative operand (which gives the same default NaN).
inline float32x4_t vfpSquareRoots(float32x4_t x) {
  register float32x4_t v asm("q0") = x;
  asm("vsqrt.f32 s0, s0\n\tvsqrt.f32 s1, s1\n\tvsqrt.f32 s2, s2\n\tvsqrt.f32 s3, s3" : "+w"(v));
  return v;
}

}  // namespace
#endif

void binPowers(const float* X, int32_t count, float* power) {
  int32_t k = 0;
#if defined(__ARM_NEON)
  // Parts that are zero or at least 2^-62 in magnitude have squares that
  // are zero or normal, and the sum of two such squares is too; NaNs are
  // kept out (NEON gives the default NaN where the VFP passes the operand's).
  // Otherwise the plain loop does the whole row again.
  NeonMagnitudeRange range;
  for (; k + 4 <= count; k += 4) {
    const float32x4x2_t v = vld2q_f32(X + 2 * k);
    range.add(v.val[0]);
    range.add(v.val[1]);
    vst1q_f32(power + k, vaddq_f32(vmulq_f32(v.val[0], v.val[0]), vmulq_f32(v.val[1], v.val[1])));
  }
  if (!range.inside(kRowSquareFloor, kRowInfinity)) k = 0;
#endif
  for (; k < count; ++k) power[k] = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
}

void selectProminent(float* P, int32_t count, float ratio, const float* distortion) {
  float top = 0.0f;
  int32_t k = count - 1;
  auto one = [&](int32_t i) {
    top = std::max(top, P[i]);
    P[i] = P[i] > ratio * top ? distortion[i] : 1.0f;
  };
#if defined(__ARM_NEON)
  // Four bins a step from the top: each lane's top is the largest of its
  // bin and those above, as integers (float bits order alike where the sign
  // is clear; negative values and -0 stay below the running top, from +0,
  // as the compare leaves them; a NaN, which the compare never takes, as
  // 0). The top's product with the ratio is exact where neither is
  // subnormal; one that underflows decides nothing while no value lies in
  // (0, 2^-100): so bins of that size, and a subnormal ratio, take the
  // plain loop. The selection moves bits only.
  const int32_t body = count & ~3;
  bool plain = body > 0 && zeroOrWithin(ratio, kRowSmallestNormal, kRowAnyMagnitude) &&
               neonZeroOrWithin(P, body, kRowTiny, kRowAnyMagnitude);
  for (int32_t i = body; plain && i < count; ++i)
    plain = zeroOrWithin(P[i], kRowTiny, kRowAnyMagnitude);
  if (plain) {
    for (; k >= body; --k) one(k);
    const float32x4_t r = vdupq_n_f32(ratio), unit = vdupq_n_f32(1.0f);
    const int32x4_t zero = vdupq_n_s32(0);
    int32x4_t carried = vdupq_n_s32(std::bit_cast<int32_t>(top));
    for (int32_t b = body - 4; b >= 0; b -= 4) {
      const float32x4_t v = vld1q_f32(P + b);
      int32x4_t t = vandq_s32(vreinterpretq_s32_f32(v), vreinterpretq_s32_u32(vceqq_f32(v, v)));
      t = vmaxq_s32(t, vextq_s32(t, zero, 1));
      t = vmaxq_s32(t, vextq_s32(t, zero, 2));
      t = vmaxq_s32(t, carried);
      carried = vdupq_lane_s32(vget_low_s32(t), 0);
      const uint32x4_t over = neonAbove(v, vmulq_f32(r, vreinterpretq_f32_s32(t)));
      vst1q_f32(P + b, vbslq_f32(over, vld1q_f32(distortion + b), unit));
    }
    return;
  }
#endif
  for (; k >= 0; --k) one(k);
}

void weighPowers(float* m, const float* P, const float* bandWeights, float factor, int32_t count) {
  int32_t k = weighPowersWide(m, P, bandWeights, factor, count);
#if defined(__ARM_NEON)
  // NEON's lanes are the plain loop's where: no operand is a NaN (NEON
  // would give the default NaN for the operand's), the factor is not
  // subnormal, and no P is nonzero under 2^-100. Then 1 + factor (w - 1) is
  // zero or at least 2^-24 (a subnormal product is lost in the sum as in
  // the flush), its product with P zero, normal or infinite, and a last
  // product under the smallest normal vanishes in the sum with 1e-8 either
  // way. The square roots are the VFP's (a negative power's is the default
  // NaN, as the library's). A vector that fails goes to the plain loop with
  // the rest.
  if (zeroOrWithin(factor, kRowSmallestNormal, kRowInfinity)) {
    const float32x4_t one = vdupq_n_f32(1.0f), cap = vdupq_n_f32(100.0f), tiny = vdupq_n_f32(1e-8f),
                      f = vdupq_n_f32(factor), small = vdupq_n_f32(0x1p-100f);
    const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu);
    for (; k + 4 <= count; k += 4) {
      const float32x4_t power = vld1q_f32(m + k), band = vld1q_f32(bandWeights + k),
                        p = vld1q_f32(P + k);
      uint32x4_t fine = vandq_u32(vceqq_f32(power, power), vceqq_f32(band, band));
      fine = vandq_u32(fine, vceqq_f32(p, p));
      fine = vbicq_u32(
          fine, vandq_u32(vcagtq_f32(small, p), vtstq_u32(vreinterpretq_u32_f32(p), magnitude)));
      if (!neonAllLanes(fine)) break;
      const float32x4_t a = vmulq_f32(vaddq_f32(one, vmulq_f32(f, vsubq_f32(band, one))), p);
      const float32x4_t w = vbslq_f32(neonBelow(cap, a), cap, a);
      vst1q_f32(m + k, vaddq_f32(tiny, vmulq_f32(vfpSquareRoots(power), w)));
    }
  }
#endif
  for (; k < count; ++k) {
    const float w = std::min((1.0f + factor * (bandWeights[k] - 1.0f)) * P[k], 100.0f);
    m[k] = 1e-8f + std::sqrt(m[k]) * w;
  }
}

void spreadRow(const float* m, const float* factors, int32_t count, int32_t cutoff, float tail,
               float* row) {
  const int32_t h = count - 1;
  float e = m[0];
  row[0] = e;
  for (int32_t k = 1; k <= h; ++k) {
    e = std::max(m[k], factors[k - 1] * e);
    row[k] = e;
  }
  row[h] = 0.0f;
  float t = tail;
  for (int32_t k = cutoff - 1; k >= 0; --k) {
    const float v = std::max(m[k], t);
    row[k] = std::min(row[k], v);
    t = factors[k] * v;
  }
}

void pairRow(const float* row, int32_t count, float* limit) {
  int32_t k = 0;
#if defined(__ARM_NEON)
  for (; k + 4 <= count; k += 4) {
    const float32x4_t v = vld1q_f32(row + k);
    vst2q_f32(limit + 2 * k, (float32x4x2_t{{v, v}}));
  }
#endif
  for (; k < count; ++k) limit[2 * k] = limit[2 * k + 1] = row[k];
}

}  // namespace clip
}  // namespace quillon
