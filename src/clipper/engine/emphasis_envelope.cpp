#include "clipper/engine/emphasis_envelope.h"

#include <algorithm>
#include <cmath>

#include <bit>
#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

#include "blocks/spectrum_layout.h"
#include "clipper/engine/band_masks.h"
#include "clipper/engine/channel_engine.h"
#include "clipper/engine/clip_kernels.h"
#include "dsp/vfp_rows.h"

namespace quillon {
namespace clip {

namespace {

constexpr int32_t kLongStretch = 48;

// Terms base .. base + count - 1 into t: by the term's own fill where it
// has one, else one call a term.
template <class Term>
void fillTerms(const Term& term, int32_t base, int32_t count, float* t) {
  if constexpr (requires { term.fill(base, count, t); })
    term.fill(base, count, t);
  else
    for (int32_t i = 0; i < count; ++i) t[i] = term(base + i);
}

// start + term(0) + term(1) + ... + term(n - 1), added in that order. The
// terms are formed a chunk at a time in a loop of their own, which runs a
// vector at a time; only the additions stay one after the other. Each term
// is rounded to a float before it is added either way, so the sum has the
// bits of the one-loop form.
template <class Term>
float orderedSum(float start, int32_t n, Term term) {
  constexpr int32_t kChunk = 64;
  float terms[kChunk];
  float sum = start;
  for (int32_t base = 0; base < n; base += kChunk) {
    const int32_t count = std::min(kChunk, n - base);
    fillTerms(term, base, count, terms);
    sum = sumInOrder(sum, terms, count);
  }
  return sum;
}

// orderedSum of two term sets side by side: each sum is one chain of
// additions, and two chains interleaved take little more time than one.
template <class TermA, class TermB>
void orderedSums(float start, int32_t n, TermA termA, TermB termB, float& sumA, float& sumB) {
  constexpr int32_t kChunk = 64;
  float termsA[kChunk], termsB[kChunk];
  sumA = sumB = start;
  for (int32_t base = 0; base < n; base += kChunk) {
    const int32_t count = std::min(kChunk, n - base);
    fillTerms(termA, base, count, termsA);
    fillTerms(termB, base, count, termsB);
#if defined(__arm__)
    // ARM counts instructions, not the chains' latency: each chain a block
    // of eight additions to a load.
    sumA = sumInOrder(sumA, termsA, count);
    sumB = sumInOrder(sumB, termsB, count);
#else
    for (int32_t i = 0; i < count; ++i) {
      sumA += termsA[i];
      sumB += termsB[i];
    }
#endif
  }
}

float energyPlusOne(const float* v, int32_t n) {
#if defined(__arm__)
  return sumOfSquaresInOrder(1.0f, v, n);
#else
  return orderedSum(1.0f, n, [v](int32_t i) { return v[i] * v[i]; });
#endif
}

void emphasise(const EmphasisContext& c, const float* x, float* w, float a) {
  const int32_t n = c.setup->size;
  forwardUnpacked(c.setup, x, w, c.fftWork);
  const MaskGeometry g{n, c.rate};
  const int32_t l = binOf(g, c.splitLow), h = binOf(g, c.splitHigh);
  const float deep = 1.0f / a;
  for (int32_t k = 0; k < l; ++k) w[2 * k] *= deep, w[2 * k + 1] *= deep;
  for (int32_t j = 0; j <= h - l; ++j) {
    const float t = float(j) / float(h - l + 1);
    const float gain = 1.0f / (t + a * (1.0f - t));
    w[2 * (l + j)] *= gain;
    w[2 * (l + j) + 1] *= gain;
  }
  inverseUnpacked(c.setup, w, w, c.fftWork, 1.0f / float(n));
}

// The energy a plain clip of x at level L keeps, one term per sample.
struct ClippedEnergyTerm {
  const float* x;
  const float* E;
  float L;
  float operator()(int32_t i) const {
    const float v = std::min(std::fabs(x[i]), L * E[i]);
    return v * v;
  }
#if defined(__ARM_NEON)
  // The terms four at a time on NEON (the x86-64 build vectorises the
  // loop of calls itself; ARM's compiler never puts float arithmetic on
  // NEON, which flushes subnormals). The min is a compare-select on the
  // original bits, as std::min's (b < a ? b : a, NaN-wise too). Only a
  // term's subnormals can differ: L E and v v flushed to zero where VFP
  // keeps them. Such a term is below 2^-126 either way, and the sums
  // start at 1 and only grow, so adding it changes no sum's bits; a NaN
  // term makes the sum a NaN either way, and the searches read their
  // sums only through comparisons.
  void fill(int32_t base, int32_t count, float* t) const {
    const float32x4_t l = vdupq_n_f32(L);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const float32x4_t a = vabsq_f32(vld1q_f32(x + base + i));
      const float32x4_t b = vmulq_f32(l, vld1q_f32(E + base + i));
      // b < a as VCGT itself: GCC 12's vcltq_f32 and vcgtq_f32 are four
      // VFP compares and a trip through the stack.
      uint32x4_t below;
      asm("vcgt.f32 %q0, %q1, %q2" : "=w"(below) : "w"(a), "w"(b));
      const float32x4_t v = vbslq_f32(below, b, a);
      vst1q_f32(t + i, vmulq_f32(v, v));
    }
    for (; i < count; ++i) t[i] = (*this)(base + i);
  }
#endif
};
ClippedEnergyTerm clippedEnergyTerm(const float* x, const float* E, float L) { return {x, E, L}; }

// One step of the level search.
void searchStep(float Q, float current, float& lambda, float& step) {
  step *= 0.5f;
  if (Q < current) lambda -= step;
  if (Q > current) lambda += step;
}

// The level between a and 1 at which a plain clip of x keeps energy Q.
float matchingLevel(const float* x, const float* E, int32_t n, float a, float Q) {
  float lambda = 0.5f + 0.5f * a, step = (1.0f - a) * 0.5f;
  for (int32_t it = 0; it < 7; ++it) {
    const float current = orderedSum(1.0f, n, clippedEnergyTerm(x, E, kClipFullScale * lambda));
    searchStep(Q, current, lambda, step);
  }
  return kClipFullScale * lambda;
}

// matchingLevel for two levels a and energies Q of the same frame, their
// searches side by side.
void matchingLevels(const float* x, const float* E, int32_t n, const float (&a)[2],
                    const float (&Q)[2], float (&level)[2]) {
  float lambda[2], step[2];
  for (int32_t k = 0; k < 2; ++k) {
    lambda[k] = 0.5f + 0.5f * a[k];
    step[k] = (1.0f - a[k]) * 0.5f;
  }
  for (int32_t it = 0; it < 7; ++it) {
    float current[2];
    orderedSums(1.0f, n, clippedEnergyTerm(x, E, kClipFullScale * lambda[0]),
                clippedEnergyTerm(x, E, kClipFullScale * lambda[1]), current[0], current[1]);
    for (int32_t k = 0; k < 2; ++k) searchStep(Q[k], current[k], lambda[k], step[k]);
  }
  for (int32_t k = 0; k < 2; ++k) level[k] = kClipFullScale * lambda[k];
}

// 0 + term(0) + ... + term(n - 1) in that order. On x86-64 the terms are
// formed a vector at a time first (orderedSum: the same bits); the ARM
// build's float code is scalar either way, and there the one loop is the
// shorter one.
template <class Term>
float stretchSum(int32_t n, Term term) {
#if defined(__x86_64__)
  return orderedSum(0.0f, n, term);
#else
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += term(i);
  return sum;
#endif
}

#if defined(__ARM_NEON)
// The stretch sums' terms four at a time on NEON, added to the sum one by
// one in order on VFP as the scalar loop adds them. NEON flushes
// subnormals, so it takes a stretch only when every term's operations keep
// their results normal or zero, as bounds on the magnitudes (as float
// bits) guarantee: samples and envelope within 2^-100..2^100 or 0, the
// curve within 2^-40..2^40 or 0 and the level within 2^-60..2^60, so that
// every product is within 2^-100..2^100 and every difference of two such
// values a multiple of 2^-123. Then VMUL and VSUB are the IEEE operations
// VFP performs (VFP's VMLS rounds its product as VMUL does), and the
// compare with zero and the select keep std::max's result, -0 included.
constexpr uint32_t kStretchValueLow = 27u << 23, kStretchValueHigh = 227u << 23;
constexpr uint32_t kStretchCurveLow = 87u << 23, kStretchCurveHigh = 167u << 23;
constexpr uint32_t kStretchLevelLow = 67u << 23, kStretchLevelHigh = 187u << 23;

// Every value of v[0 .. n) 0 or of magnitude within [low, high].
bool stretchValuesFit(const float* v, int32_t n, uint32_t low, uint32_t high) {
  uint32x4_t outside = vdupq_n_u32(0);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const uint32x4_t a =
        vandq_u32(vld1q_u32(reinterpret_cast<const uint32_t*>(v + j)), vdupq_n_u32(0x7fffffffu));
    outside = vorrq_u32(outside,
                        vorrq_u32(vcltq_u32(vsubq_u32(a, vdupq_n_u32(1u)), vdupq_n_u32(low - 1u)),
                                  vcgtq_u32(a, vdupq_n_u32(high))));
  }
  const uint32x2_t t = vorr_u32(vget_low_u32(outside), vget_high_u32(outside));
  bool fit = (vget_lane_u32(t, 0) | vget_lane_u32(t, 1)) == 0;
  for (; j < n; ++j) {
    const uint32_t a = std::bit_cast<uint32_t>(v[j]) & 0x7fffffffu;
    fit = fit && (a == 0 || (a >= low && a <= high));
  }
  return fit;
}

// sum + t[0] + t[1] + t[2] + t[3] in that order on VFP: the vector held
// in q1, whose lanes are s4..s7.
inline float addLanesInOrder(float sum, float32x4_t t) {
  register float32x4_t lanes asm("q1") = t;
  asm("vadd.f32 %0, %0, s4\n\tvadd.f32 %0, %0, s5\n\tvadd.f32 %0, %0, s6\n\tvadd.f32 %0, %0, s7"
      : "+t"(sum)
      : "w"(lanes));
  return sum;
}

// 0 + max(x[0] - mu y[0], 0) + ... in order (mu 1: y itself, unscaled).
template <bool Scaled>
float stretchExcessSum(const float* x, const float* y, float mu, int32_t n) {
  const float32x4_t m = vdupq_n_f32(mu), zero = vdupq_n_f32(0.0f);
  float sum = 0.0f;
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const float32x4_t yv = Scaled ? vmulq_f32(m, vld1q_f32(y + j)) : vld1q_f32(y + j);
    const float32x4_t d = vsubq_f32(vld1q_f32(x + j), yv);
    sum = addLanesInOrder(sum, vbslq_f32(neonBelowZero(d), zero, d));
  }
  for (; j < n; ++j) sum += std::max(x[j] - (Scaled ? mu * y[j] : y[j]), 0.0f);
  return sum;
}
#endif

// One level over [s, e) whose clip of x removes what the envelope removes.
void flattenStretch(const float* x, const float* E, float* env, int32_t s, int32_t e, float L) {
  const float *xs = x + s, *es = E + s, *envs = env + s;
#if defined(__ARM_NEON)
  const int32_t m = e - s;
  if (stretchValuesFit(xs, m, kStretchValueLow, kStretchValueHigh) &&
      stretchValuesFit(envs, m, kStretchValueLow, kStretchValueHigh) &&
      stretchValuesFit(es, m, kStretchCurveLow, kStretchCurveHigh)) {
    const float R = stretchExcessSum<false>(xs, envs, 1.0f, m);
    float mu = L, step = L * 0.125f;
    for (int32_t it = 0; it < 7; ++it) {
      const uint32_t bits = std::bit_cast<uint32_t>(mu);
      const float current =
          bits >= kStretchLevelLow && bits <= kStretchLevelHigh
              ? stretchExcessSum<true>(xs, es, mu, m)
              : stretchSum(m, [&](int32_t j) { return std::max(xs[j] - mu * es[j], 0.0f); });
      if (R > current) mu -= step;
      if (R < current) mu += step;
      step *= 0.5f;
    }
    rowScale(env + s, E + s, mu, e - s);
    return;
  }
#endif
  const float R = stretchSum(e - s, [&](int32_t j) { return std::max(xs[j] - envs[j], 0.0f); });
  float mu = L, step = L * 0.125f;
  for (int32_t it = 0; it < 7; ++it) {
    const float current =
        stretchSum(e - s, [&](int32_t j) { return std::max(xs[j] - mu * es[j], 0.0f); });
    if (R > current) mu -= step;
    if (R < current) mu += step;
    step *= 0.5f;
  }
  rowScale(env + s, E + s, mu, e - s);
}

// The envelope's first steps: env from the emphasised frame and its clip;
// returns the energy the plain clip is to keep (w is left overwritten).
float envelopeStart(const EmphasisContext& c, const float* x, float* w, float* env, float a,
                    float S) {
  const int32_t n = c.setup->size;
  const float* E = c.E;
  emphasise(c, x, w, a);
  for (int32_t i = 0; i < n; ++i)
    env[i] = std::fabs(x[i]) * std::min(1.0f, kClipFullScale * E[i] / (std::fabs(w[i]) + 0.00001f));
  const float Se = energyPlusOne(w, n);
  if (c.gainLimiterOn && c.firstPass) {
    w[n] = 0.0f;
    c.limiter.run(w, E, 1, kClipFullScale, n);
  } else {
    (c.fast ? clampToEnvelopeX4 : clampToEnvelope)(n, w, E, kClipFullScale, c.hi, c.lo);
    if (c.fast)
      clampToEnvelope(n % 4, w + (n - n % 4), E + (n - n % 4), kClipFullScale, c.hi, c.lo);
  }
  const float Sc = energyPlusOne(w, n);
  return S * Sc / Se;
}

// The last steps at the matching level L: long stretches flattened, nothing
// below L.
void envelopeFinish(const float* x, const float* E, float* env, int32_t n, float L) {
  for (int32_t i = 0; i < n;) {
    if (!(env[i] > L * E[i])) {
      ++i;
      continue;
    }
    const int32_t s = i;
    const float b = L * E[s];
    int32_t e = s + 1;
    while (e < n && (env[e] > b || std::fabs(x[e]) > b)) ++e;
    if (e - s > kLongStretch) flattenStretch(x, E, env, s, e, L);
    i = e + 1;
  }
  for (int32_t i = 0; i < n; ++i) env[i] = std::max(env[i], L * E[i]);
}

}  // namespace

void emphasisClipEnvelope(const EmphasisContext& c, const float* x, float* w, float* env, float a,
                          float S) {
  const int32_t n = c.setup->size;
  const float Q = envelopeStart(c, x, w, env, a, S);
  envelopeFinish(x, c.E, env, n, matchingLevel(x, c.E, n, a, Q));
}

void emphasisClipEnvelopes(const EmphasisContext& c, const float* x, float* w, float* envA, float a,
                           float* envB, float b, float S) {
  const int32_t n = c.setup->size;
  // At one level (the clip modes whose two depths coincide) the second
  // envelope is the first: every step is a function of x, the level and S.
  // The gain limiter's pass is left to run twice, as two calls would.
  if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) &&
      !(c.gainLimiterOn && c.firstPass)) {
    emphasisClipEnvelope(c, x, w, envA, a, S);
    std::copy(envA, envA + n, envB);
    return;
  }
  const float Q[2] = {envelopeStart(c, x, w, envA, a, S), envelopeStart(c, x, w, envB, b, S)};
  float level[2];
  matchingLevels(x, c.E, n, {a, b}, Q, level);
  envelopeFinish(x, c.E, envA, n, level[0]);
  envelopeFinish(x, c.E, envB, n, level[1]);
}

}  // namespace clip
}  // namespace quillon
