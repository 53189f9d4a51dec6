#include "clipper/engine/clip_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "clipper/engine/bit_selects.h"
#include "clipper/engine/neon_plain.h"
#include "dsp/fft.h"
#include "dsp/transpose8.h"
#include "dsp/vfp_rows.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

namespace quillon {
namespace clip {

namespace {

inline float envAt(const float* env, int32_t i) { return env ? env[i] : 1.0f; }

// Envelope of sample j of a frame upsampled by K (K samples share a value).
template <int K>
inline float envOf(const float* env, int32_t j) {
  return env ? env[j / K] : 1.0f;
}

// The envelope of the four samples from j on.
template <int K>
inline Lane4 envQuad(const float* env, int32_t j) {
  if (env == nullptr) return Lane4::splat(1.0f);
  if constexpr (K == 1) {
    return Lane4::load(env + j);
  } else if constexpr (K == 2) {
    const float a = env[j / 2], b = env[j / 2 + 1];
    return Lane4{{a, a, b, b}};
  } else {
    return Lane4::splat(env[j / 4]);
  }
}

inline Lane4 envLanes(const float* env, int32_t i) { return envQuad<1>(env, i); }

// Samples a fast form covers for n envelope values at rate K: whole groups
// of four envelope values.
template <int K>
inline int32_t fastCount(int32_t n) {
  return n < 4 ? 0 : K * (n - n % 4);
}

inline float clampOne(float x, float u, float l) {
  float y = x < u ? x : u;
  return y > l ? y : l;
}

// 1/a as the plain forms' four-sample bodies compute it: the estimate
// refined by two Newton steps.
inline float recipRefined(float a) { return recipNewton2(a); }

}  // namespace

namespace {

template <int K>
void clampUp(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  for (int32_t i = 0; i < K * n; ++i) {
    const float e = envOf<K>(env, i);
    if constexpr (K == 1) {
      x[i] = clampOne(x[i], (g * e) * hi, -((g * e) * lo));
    } else {
      x[i] = clampOne(x[i], (g * hi) * e, -((g * lo) * e));
    }
  }
}

// One lane of the vector unit's operations (Lane4's rules: inputs and
// results flushed, the default NaN, VMIN/VMAX on signed zeros), written so
// that the sample loops below vectorise: the flushing and NaN rules are
// arithmetic masks, since a select before a float operation lets the
// compiler move the operation into its arms, and a conditional float
// operation (it may trap) is not vectorised.
inline uint32_t laneFlushBits(uint32_t b) {
  const uint32_t subnormal = ((b & 0x7F800000u) - 1u) >> 31;  // exponent field 0
  return b & ~(subnormal * 0x7FFFFFFFu);
}
inline uint32_t laneDefaultNaNIf(uint32_t nan, uint32_t b) {
  return b ^ ((b ^ numeric_detail::defaultNaNBits) & (0u - nan));
}
inline float laneIn(float x) { return bitsFloat(laneFlushBits(floatBits(x))); }
inline float laneOut(float x) {
  const uint32_t b = floatBits(x);
  return bitsFloat(laneDefaultNaNIf(laneIsNaN(b), laneFlushBits(b)));
}
inline float laneMul(float a, float b) { return laneOut(laneIn(a) * laneIn(b)); }
inline float laneAdd(float a, float b) { return laneOut(laneIn(a) + laneIn(b)); }
inline float laneSub(float a, float b) { return laneOut(laneIn(a) - laneIn(b)); }
inline float laneMin(float a, float b) {
  const uint32_t xb = laneFlushBits(floatBits(a)), yb = laneFlushBits(floatBits(b));
  const uint32_t r = laneKey(xb) < laneKey(yb) ? xb : yb;
  return bitsFloat(laneDefaultNaNIf(laneIsNaN(xb) | laneIsNaN(yb), r));
}
inline float laneMax(float a, float b) {
  const uint32_t xb = laneFlushBits(floatBits(a)), yb = laneFlushBits(floatBits(b));
  const uint32_t r = laneKey(xb) > laneKey(yb) ? xb : yb;
  return bitsFloat(laneDefaultNaNIf(laneIsNaN(xb) | laneIsNaN(yb), r));
}
// laneMax(laneMin(x, u), l) for u and l that are lane results themselves
// (flushed, any NaN the default one). The inner result is then flushed
// already and is a NaN exactly when x or u is, so its second flush and NaN
// test are left out: the same bits for every input, with fewer operations in
// the per-sample loop.
inline float laneClampFlushed(float x, float u, float l) {
  const uint32_t xb = laneFlushBits(floatBits(x)), ub = floatBits(u), lb = floatBits(l);
  const uint32_t m = laneKey(xb) < laneKey(ub) ? xb : ub;
  const uint32_t r = laneKey(m) > laneKey(lb) ? m : lb;
  return bitsFloat(laneDefaultNaNIf(laneIsNaN(xb) | laneIsNaN(ub) | laneIsNaN(lb), r));
}

// laneMax and laneMin of two lane results (flushed, a NaN only the default
// one): no flushing; the default NaN's key lies above every number's, so
// the maximum takes it by the keys alone.
inline float laneMaxOfResults(float a, float b) {
  const uint32_t ab = floatBits(a), bb = floatBits(b);
  return bitsFloat(laneKey(ab) > laneKey(bb) ? ab : bb);
}
inline float laneMinOfResults(float a, float b) {
  const uint32_t ab = floatBits(a), bb = floatBits(b);
  const uint32_t r = laneKey(ab) < laneKey(bb) ? ab : bb;
  return bitsFloat(laneDefaultNaNIf(laneIsNaN(ab) | laneIsNaN(bb), r));
}

// The four-lane forms' sample loops, lane by lane: body(i, e) for each of
// the count samples with e the sample's envelope value.
// At rate 1 the envelope is read as env[i]: GCC does not vectorise the
// loop when the index is written i / K, even with K = 1, and the sample
// loops then run one lane at a time.
template <int K, class Body>
inline void forEachLane(int32_t count, const float* env, Body body) {
  if (env == nullptr) {
    for (int32_t i = 0; i < count; ++i) body(i, 1.0f);
  } else if constexpr (K == 1) {
    for (int32_t i = 0; i < count; ++i) body(i, env[i]);
  } else {
    for (int32_t i = 0; i < count; ++i) body(i, env[i / K]);
  }
}

template <int K>
void clampUpX4(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  const float gh = g * hi, gl = g * lo;
  forEachLane<K>(fastCount<K>(n), env, [&](int32_t i, float e) {
    const float u = laneMul(e, gh), l = laneSub(0.0f, laneMul(e, gl));
    x[i] = laneClampFlushed(x[i], u, l);
  });
}

template <int K>
void reflectUp(int32_t n, float* x, const float* env, float g, float k) {
  for (int32_t i = 0; i < K * n; ++i) {
    const float t = g * envOf<K>(env, i), f = k * envOf<K>(env, i);
    const float v = x[i];
    const float up = maxSelect(2.0f * t - v, f);
    const float m = minSelect(v, up);
    const float down = maxSelect(m + 2.0f * t, f);
    x[i] = maxSelect(m, -down);
  }
}

template <int K>
void reflectUpX4(int32_t n, float* x, const float* env, float g, float k) {
  // The operands that are lane results already skip their flushing.
  forEachLane<K>(fastCount<K>(n), env, [&](int32_t i, float e) {
    const float t = laneMul(g, e), f = laneMul(k, e), v = laneIn(x[i]);
    const float t2 = laneOut(2.0f * t);
    const float m = laneMinOfResults(v, laneMaxOfResults(laneOut(t2 - v), f));
    x[i] = laneMaxOfResults(m, laneOut(0.0f - laneMaxOfResults(laneOut(m + t2), f)));
  });
}

}  // namespace

void clampToEnvelope(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  clampUp<1>(n, x, env, g, hi, lo);
}
namespace {
// envPlain: the envelope's own share of the NEON form's test, when the
// caller has it (-1: not known, tested here).
int32_t clampToEnvelopeWide(int32_t n, float* x, const float* env, float gh, float gl,
                            int8_t envPlain);
bool envelopePlain(const float* env, int32_t n);

void clampToEnvelopeX4As(int32_t n, float* x, const float* env, float g, float hi, float lo,
                         int8_t envPlain) {
#if defined(__ARM_NEON)
  const int32_t done = clampToEnvelopeWide(fastCount<1>(n), x, env, g * hi, g * lo, envPlain);
#else
  const int32_t done =
      env != nullptr ? clampToEnvelopeWide(fastCount<1>(n), x, env, g * hi, g * lo, envPlain) : 0;
#endif
  clampUpX4<1>(n - done, x + done, env == nullptr ? nullptr : env + done, g, hi, lo);
}
}  // namespace

void clampToEnvelopeX4(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  clampToEnvelopeX4As(n, x, env, g, hi, lo, -1);
}

EnvelopeTest testEnvelope(const float* env, int32_t n) {
  return {env, n, envelopePlain(env, fastCount<1>(n))};
}

void clampToEnvelopeX4Tested(int32_t n, float* x, const EnvelopeTest& env, float g, float hi,
                             float lo) {
  const bool known = n == env.n;
  clampToEnvelopeX4As(n, x, env.env, g, hi, lo, known ? int8_t(env.plain) : int8_t(-1));
}

namespace {

// gain[j] = min(gain[j], 1 - depth shape[j]) for j < n, as the compare
// `dip < gain` takes it. Its caller's values keep NEON exact: depth is
// 1 - limit / a for a > limit, so at least 2^-24 or +inf (a NaN one the
// caller skips); each shape value lies within [2^-13, 1] (half-widths up
// to 128); so every product is at least 2^-37 or +inf, every dip 1 - p zero, at least 2^-24 in
// magnitude or -inf, and the gains (1 or such dips) are never subnormal or NaN: VMUL, VSUB and VMIN
// then give VFP's bits, the minimum the compare's (the only zero a dip reaches is +0, so no tie of
// signed zeros).
void lowerToDips(int32_t n, float* gain, const float* shape, float depth) {
  int32_t j = 0;
#if defined(__ARM_NEON)
  const float32x4_t d = vdupq_n_f32(depth), one = vdupq_n_f32(1.0f);
  for (; j + 4 <= n; j += 4) {
    const float32x4_t dip = vsubq_f32(one, vmulq_f32(d, vld1q_f32(shape + j)));
    vst1q_f32(gain + j, vminq_f32(vld1q_f32(gain + j), dip));
  }
#endif
  for (; j < n; ++j) {
    const float dip = 1.0f - depth * shape[j];
    gain[j] = dip < gain[j] ? dip : gain[j];
  }
}

}  // namespace

void smoothClampToEnvelope(int32_t n, float* x, const float* env, float g, float hi, float lo,
                           int32_t w, float* gain, bool fast) {
  constexpr int32_t kMaxHalfWidth = 128;
  w = std::clamp(w, 0, kMaxHalfWidth);
  // The limits as the clamp forms them.
  auto limitAt = [&](int32_t i) {
    const float e = g * envAt(env, i);
    return x[i] >= 0.0f ? e * hi : e * lo;
  };
  int32_t firstOver = -1;
  for (int32_t i = 0; i < n && firstOver < 0; ++i) {
    if (std::fabs(x[i]) > limitAt(i)) firstOver = i;
  }
  if (firstOver < 0) return;
  // The dip's shape on both sides of its centre (index w), so that each
  // over lowers one contiguous row of gains.
  float shape[2 * kMaxHalfWidth + 1];
  for (int32_t k = 0; k <= w; ++k) {
    const float u = float(k) / float(w + 1);
    const float v = 1.0f - u * u;
    shape[w + k] = shape[w - k] = v * v;
  }
  std::fill(gain, gain + n, 1.0f);
  for (int32_t i = firstOver; i < n; ++i) {
    const float a = std::fabs(x[i]), limit = limitAt(i);
    if (!(a > limit)) continue;
    const float depth = 1.0f - limit / a;
    // A NaN depth (an infinite sample over a limit of -inf) makes every dip
    // a NaN, which lowers no gain.
    if (depth != depth) continue;
    const int32_t from = std::max(i - w, 0), to = std::min(i + w, n - 1);
    lowerToDips(to - from + 1, gain + from, shape + (from - i + w), depth);
  }
  rowProduct(x, x, gain, n);
  const int32_t body = fast ? n - n % 4 : 0;
  if (body > 0) clampToEnvelopeX4(body, x, env, g, hi, lo);
  clampUp<1>(n - body, x + body, env ? env + body : nullptr, g, hi, lo);
}
void clampToEnvelopeUp2(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  clampUp<2>(n, x, env, g, hi, lo);
}
void clampToEnvelopeUp2X4(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  clampUpX4<2>(n, x, env, g, hi, lo);
}
void clampToEnvelopeUp4(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  clampUp<4>(n, x, env, g, hi, lo);
}
void clampToEnvelopeUp4X4(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  clampUpX4<4>(n, x, env, g, hi, lo);
}

void clampToEnvelopeCopy(int32_t n, const float* src, const float* env, float* dst, float g,
                         float hi, float lo) {
  for (int32_t i = 0; i < n; ++i) {
    const float e = g * envAt(env, i);
    dst[i] = clampOne(src[i], e * hi, -(e * lo));
  }
}

void clampToEnvelopeCopyX4(int32_t n, const float* src, const float* env, float* dst, float g,
                           float hi, float lo) {
  const Lane4 gh = Lane4::splat(g * hi), gl = Lane4::splat(g * lo), zero = Lane4::splat(0.0f);
  for (int32_t i = 0; i + 4 <= n; i += 4) {
    const Lane4 e = envLanes(env, i);
    max4(min4(Lane4::load(src + i), e * gh), zero - e * gl).store(dst + i);
  }
}

void reflectClip(int32_t n, float* x, const float* env, float g, float k) {
  reflectUp<1>(n, x, env, g, k);
}
namespace {

#if defined(__ARM_NEON)
// reflectUpX4<1>'s samples four at a time on NEON (n a multiple of four, no
// envelope meaning 1): the lane forms are the vector unit's rules, so each
// is one NEON operation (VMIN and VMAX for the selects of lane results,
// 0 - x for the negation). A sum or difference whose result is subnormal
// is exact, so its flush is the lane form's; the two envelope products are
// VMUL's unless a vector holds an odd one (neonOddProducts), where the lane
// forms take over from that vector on. ARM's compiler runs the lane forms
// one sample at a time, each a call.
int32_t reflectWide(int32_t n, float* x, const float* env, float g, float k) {
  const float32x4_t gv = vdupq_n_f32(g), kv = vdupq_n_f32(k), two = vdupq_n_f32(2.0f),
                    zero = vdupq_n_f32(0.0f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float32x4_t e = env != nullptr ? vld1q_f32(env + i) : vdupq_n_f32(1.0f);
    uint32x4_t odd = vdupq_n_u32(0);
    const float32x4_t t = neonMul(gv, e, odd), f = neonMul(kv, e, odd);
    if (neonAnyLane(odd)) break;
    const float32x4_t v = vld1q_f32(x + i), t2 = vmulq_f32(two, t);
    const float32x4_t m = vminq_f32(v, vmaxq_f32(vsubq_f32(t2, v), f));
    vst1q_f32(x + i, vmaxq_f32(m, vsubq_f32(zero, vmaxq_f32(vaddq_f32(m, t2), f))));
  }
  return i;
}
#endif

}  // namespace

void reflectClipX4(int32_t n, float* x, const float* env, float g, float k) {
#if defined(__ARM_NEON)
  const int32_t done = reflectWide(fastCount<1>(n), x, env, g, k);
  reflectUpX4<1>(n - done, x + done, env == nullptr ? nullptr : env + done, g, k);
#else
  reflectUpX4<1>(n, x, env, g, k);
#endif
}
void reflectClipUp2(int32_t n, float* x, const float* env, float g, float k) {
  reflectUp<2>(n, x, env, g, k);
}
void reflectClipUp2X4(int32_t n, float* x, const float* env, float g, float k) {
  reflectUpX4<2>(n, x, env, g, k);
}
void reflectClipUp4(int32_t n, float* x, const float* env, float g, float k) {
  reflectUp<4>(n, x, env, g, k);
}
void reflectClipUp4X4(int32_t n, float* x, const float* env, float g, float k) {
  reflectUpX4<4>(n, x, env, g, k);
}

namespace {

template <int K>
void residueClip(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                 float lo, float* residue) {
  for (int32_t i = start; i < end; ++i) {
    const float e = g * envOf<K>(env, i);
    const float c = minSelect(maxSelect(-(e * lo), x[i]), e * hi);
    residue[i] = std::fabs(x[i] - c);
    x[i] = c;
  }
}

// Lane by lane (the groups of four from start / 4 to end / 4), so that the
// loop vectorises.
#if defined(__ARM_NEON)
// residueClipX4<1>'s samples four at a time on NEON (count a multiple of
// four, no envelope meaning 1): its lane forms are the vector unit's
// rules, each one NEON operation, but for the products, which are VMUL's
// unless a vector holds an odd one (neonOddProducts), which the lane forms
// do. Returns the samples done.
int32_t residueNeon(float* x, float* residue, const float* env, int32_t count, float g, float hi,
                    float lo) {
  const float32x4_t gv = vdupq_n_f32(g), hv = vdupq_n_f32(hi), lv = vdupq_n_f32(lo),
                    zero = vdupq_n_f32(0.0f);
  int32_t t = 0;
  for (; t + 4 <= count; t += 4) {
    const float32x4_t ev = env != nullptr ? vld1q_f32(env + t) : vdupq_n_f32(1.0f);
    uint32x4_t odd = vdupq_n_u32(0);
    const float32x4_t e = neonMul(gv, ev, odd);
    const float32x4_t el = neonMul(e, lv, odd), eh = neonMul(e, hv, odd);
    if (neonAnyLane(odd)) {
      for (int32_t i = t; i < t + 4; ++i) {
        const float ei = laneMul(g, env != nullptr ? env[i] : 1.0f), v = x[i];
        const float c = laneMax(laneSub(0.0f, laneMul(ei, lo)), laneMin(laneMul(ei, hi), v));
        residue[i] = std::fabs(laneSub(v, c));
        x[i] = c;
      }
      continue;
    }
    const float32x4_t v = vld1q_f32(x + t);
    const float32x4_t c = vmaxq_f32(vsubq_f32(zero, el), vminq_f32(eh, v));
    vst1q_f32(residue + t, vabsq_f32(vsubq_f32(v, c)));
    vst1q_f32(x + t, c);
  }
  return t;
}
#endif

template <int K>
void residueClipX4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                   float lo, float* residue) {
  int32_t from = 4 * (start / 4), count = 4 * (end / 4) - from;
  if (count <= 0) return;
#if defined(__ARM_NEON)
  if constexpr (K == 1) {
    const int32_t done = residueNeon(x + from, residue + from,
                                     env == nullptr ? nullptr : env + from, count, g, hi, lo);
    from += done;
    count -= done;
  }
#endif
  forEachLane<K>(count, env == nullptr ? nullptr : env + from / K, [&](int32_t t, float ev) {
    const int32_t i = from + t;
    const float e = laneMul(g, ev), v = x[i];
    const float c = laneMax(laneSub(0.0f, laneMul(e, lo)), laneMin(laneMul(e, hi), v));
    residue[i] = std::fabs(laneSub(v, c));
    x[i] = c;
  });
}

// One sample of the compensated clip; `recip` gives 1/a; with `Bits` the
// selects compare bit patterns (the same results).
template <bool Bits = false, class Recip>
inline void compensateOne(float* x, float* residue, int32_t i, float e, float hi, float lo,
                          float kmax, Recip recip) {
  auto lower = [](float a, float b) { return Bits ? bitsMinSelect(a, b) : minSelect(a, b); };
  auto upper = [](float a, float b) { return Bits ? bitsMaxSelect(a, b) : maxSelect(a, b); };
  const float u = e * hi, l = -(e * lo);
  const float c = lower(upper(l, x[i]), u);
  const float r = x[i] - c;
  const float t = lower(std::fabs(r) * recip(residue[i] + 1.0f), kmax);
  const float f = recip(1.0f - t) - 1.0f;
  const float bound = std::fabs(c);
  float w = f * r;
  w = lower(upper(w, -bound), bound);
  x[i] = c - w;
  residue[i] = std::fabs(r + w);
}

template <int K>
void compensated(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                 float lo, float kmax, float* residue) {
  const int32_t bodyEnd = end - (end > start ? (end - start) % 4 : 0);
  int32_t i = start;
  for (; i < bodyEnd; ++i) {
    compensateOne(x, residue, i, g * envOf<K>(env, i), hi, lo, kmax, recipRefined);
  }
  for (; i < end; ++i) {
    compensateOne(x, residue, i, g * envOf<K>(env, i), hi, lo, kmax,
                  [](float a) { return 1.0f / a; });
  }
}

// The vector unit's reciprocal estimate (armRecipEstimate's bits) with its
// cases as selects, so that a loop over it vectorises.

inline float laneRecipEstimate(float x) {
  const uint32_t b = floatBits(x);
  const uint32_t sign = b & 0x80000000u, exp = (b >> 23) & 0xFF, frac = b & 0x7FFFFF;
  uint32_t r = sign | ((253 - exp) << 23) | uint32_t(numeric_detail::recipWords.word[frac >> 15]);
  r = pickBits(maskOf(exp >= 253), sign, r);              // the result would be subnormal
  r = pickBits(maskOf(exp == 0), sign | 0x7F800000u, r);  // zero or subnormal: as zero
  const uint32_t special = pickBits(maskOf(frac != 0), numeric_detail::defaultNaNBits, sign);
  return bitsFloat(pickBits(maskOf(exp == 0xFF), special, r));  // NaN, or 1/inf = 0
}

#if defined(__AVX2__)
// compensateOne<true> on eight samples from x and residue (count a multiple
// of eight, env[t] the envelope of sample t, or none: 1), lane by lane: the
// envelope product flushed as laneIn does, the negations sign flips, the
// estimates armRecipEstimateLanes (laneRecipEstimate's bits), and each
// compare-select VMINPS or VMAXPS, whose a < b ? a : b (false with a NaN and
// between zeros: the second operand) is bitsMinSelect's rule itself.
void compensatedWide(float* x, float* residue, const float* env, int32_t count, float g, float hi,
                     float lo, float kmax) {
  const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(0x80000000u)));
  const __m256 gv = _mm256_set1_ps(g), hv = _mm256_set1_ps(hi), lv = _mm256_set1_ps(lo);
  const __m256 kv = _mm256_set1_ps(kmax), one = _mm256_set1_ps(1.0f);
  const __m256i smallest = _mm256_set1_epi32(0x00800000);
  auto flush = [&](__m256 v) {
    const __m256i magnitude = _mm256_castps_si256(_mm256_andnot_ps(sign, v));
    const __m256 normal = _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(magnitude, _mm256_sub_epi32(smallest, _mm256_set1_epi32(1))));
    return _mm256_and_ps(v, _mm256_or_ps(normal, sign));
  };
  auto recip = [](__m256 v) {
    return std::bit_cast<__m256>(armRecipEstimateLanes(std::bit_cast<Floats8>(v)));
  };
  for (int32_t t = 0; t < count; t += 8) {
    const __m256 e = flush(_mm256_mul_ps(gv, env != nullptr ? _mm256_loadu_ps(env + t) : one));
    const __m256 xv = _mm256_loadu_ps(x + t), left = _mm256_loadu_ps(residue + t);
    const __m256 u = _mm256_mul_ps(e, hv), l = _mm256_xor_ps(_mm256_mul_ps(e, lv), sign);
    const __m256 c = _mm256_min_ps(_mm256_max_ps(l, xv), u);
    const __m256 r = _mm256_sub_ps(xv, c);
    const __m256 q = _mm256_min_ps(
        _mm256_mul_ps(_mm256_andnot_ps(sign, r), recip(_mm256_add_ps(left, one))), kv);
    const __m256 f = _mm256_sub_ps(recip(_mm256_sub_ps(one, q)), one);
    const __m256 bound = _mm256_andnot_ps(sign, c);
    const __m256 w =
        _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(f, r), _mm256_xor_ps(bound, sign)), bound);
    _mm256_storeu_ps(x + t, _mm256_sub_ps(c, w));
    _mm256_storeu_ps(residue + t, _mm256_andnot_ps(sign, _mm256_add_ps(r, w)));
  }
}
#endif

#if defined(__ARM_NEON)
// compensateOne<true> on four samples at a time on NEON (count a multiple
// of four; env[t] the envelope of sample t, or none: 1) where it gives the
// plain operations' bits: every input and every intermediate value zero or
// of normal size away from the flush (neonPlain; a product of two non-zero
// factors is never zero there), compare-selects as a < b ? a : b (VCLT and
// VBSL: false with a NaN and between zeros, the second operand), the
// estimates VRECPE itself (laneRecipEstimate's rules). A vector where that
// does not hold is done by the lane forms; returns the samples done.
int32_t compensatedNeon(float* x, float* residue, const float* env, int32_t count, float g,
                        float hi, float lo, float kmax) {
  const float32x4_t gv = vdupq_n_f32(g), hv = vdupq_n_f32(hi), lv = vdupq_n_f32(lo);
  const float32x4_t kv = vdupq_n_f32(kmax), one = vdupq_n_f32(1.0f);
  auto lower = [](float32x4_t a, float32x4_t b) { return vbslq_f32(vcltq_f32(a, b), a, b); };
  auto upper = [](float32x4_t a, float32x4_t b) { return vbslq_f32(vcgtq_f32(a, b), a, b); };
  if (!neonAllLanes(vandq_u32(vandq_u32(neonPlain(gv), neonPlain(hv)),
                              vandq_u32(neonPlain(lv), neonPlain(kv)))))
    return 0;
  // With the gain from 2^-10 to 2^20, both bounds from 2^-10 to 2^10 and
  // kmax from 2^-10 to 0.875, samples and envelopes zero or from 2^-40 to
  // 2^40 in magnitude and earlier residues +0 or from 2^-40 to 2^40, every
  // value below is zero or at least 2^-124 in size (the differences of such
  // multiples of small powers of two are never subnormal) and below 2^80,
  // so every test below passes: a vector of such inputs skips them.
  auto scalarIn = [](float v, float lowest, float highest) {
    return std::fabs(v) >= lowest && std::fabs(v) <= highest;
  };
  const bool rangedScalars = scalarIn(g, 0x1p-10f, 0x1p20f) && scalarIn(hi, 0x1p-10f, 0x1p10f) &&
                             scalarIn(lo, 0x1p-10f, 0x1p10f) && kmax >= 0x1p-10f && kmax <= 0.875f;
  auto ranged = [](float32x4_t v) {
    const uint32x4_t magnitude = vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7FFFFFFFu));
    const uint32x4_t fromLowest = vsubq_u32(magnitude, vdupq_n_u32((127u - 40u) << 23));
    return vorrq_u32(vcltq_u32(fromLowest, vdupq_n_u32(80u << 23)),
                     vceqq_u32(magnitude, vdupq_n_u32(0u)));
  };
  int32_t t = 0;
  for (; t + 4 <= count; t += 4) {
    const float32x4_t ev = env != nullptr ? vld1q_f32(env + t) : one;
    const float32x4_t xv = vld1q_f32(x + t), left = vld1q_f32(residue + t);
    const bool fast =
        rangedScalars &&
        neonAllLanes(vandq_u32(
            vandq_u32(ranged(ev), ranged(xv)),
            vandq_u32(ranged(left), vcgeq_s32(vreinterpretq_s32_f32(left), vdupq_n_s32(0)))));
    const float32x4_t e = vmulq_f32(gv, ev);
    const float32x4_t u = vmulq_f32(e, hv), el = vmulq_f32(e, lv);
    const float32x4_t c = lower(upper(vnegq_f32(el), xv), u);
    const float32x4_t r = vsubq_f32(xv, c);
    const float32x4_t a = vaddq_f32(left, one);
    const float32x4_t ra = vrecpeq_f32(a);
    const float32x4_t p = vmulq_f32(vabsq_f32(r), ra);
    const float32x4_t q = lower(p, kv);
    const float32x4_t b = vsubq_f32(one, q);
    const float32x4_t f = vsubq_f32(vrecpeq_f32(b), one);
    const float32x4_t bound = vabsq_f32(c);
    const float32x4_t fr = vmulq_f32(f, r);
    const float32x4_t w = lower(upper(fr, vnegq_f32(bound)), bound);
    const float32x4_t y = vsubq_f32(c, w), z = vaddq_f32(r, w);
    if (fast) {
      vst1q_f32(x + t, y);
      vst1q_f32(residue + t, vabsq_f32(z));
      continue;
    }
    uint32x4_t plain = vandq_u32(vandq_u32(neonPlain(ev), neonPlain(xv)), neonPlain(left));
    plain = vandq_u32(plain, vandq_u32(neonPlain(e), neonPlain(u)));
    // Not tested: a, b and f, sums of 1 and a value tested (or an
    // estimate), which are 0 or at least 2^-24 in size.
    plain = vandq_u32(plain, vandq_u32(neonPlain(el), neonPlain(r)));
    plain = vandq_u32(plain, vandq_u32(neonPlain(p), neonPlain(fr)));
    plain = vandq_u32(plain, vandq_u32(neonPlain(y), neonPlain(z)));
    // A zero product of non-zero factors may be a flushed small one.
    uint32x4_t odd = neonOddProducts(gv, ev, e);
    odd = vorrq_u32(odd, vorrq_u32(neonOddProducts(e, hv, u), neonOddProducts(e, lv, el)));
    odd =
        vorrq_u32(odd, vorrq_u32(neonOddProducts(vabsq_f32(r), ra, p), neonOddProducts(f, r, fr)));
    if (!neonAllLanes(plain) || neonAnyLane(odd)) {
      for (int32_t k = t; k < t + 4; ++k)
        compensateOne<true>(x, residue, k, laneIn(g * (env != nullptr ? env[k] : 1.0f)), hi, lo,
                            kmax, laneRecipEstimate);
      continue;
    }
    vst1q_f32(x + t, y);
    vst1q_f32(residue + t, vabsq_f32(z));
  }
  return t;
}
#endif

template <int K>
void compensatedX4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                   float lo, float kmax, float* residue) {
  int32_t from = 4 * (start / 4), count = 4 * (end / 4) - from;
  if (count <= 0) return;
#if defined(__AVX2__)
  if constexpr (K == 1) {
    const int32_t wide = count - count % 8;
    compensatedWide(x + from, residue + from, env == nullptr ? nullptr : env + from, wide, g, hi,
                    lo, kmax);
    from += wide;
    count -= wide;
  }
#elif defined(__ARM_NEON)
  if constexpr (K == 1) {
    const int32_t done = compensatedNeon(
        x + from, residue + from, env == nullptr ? nullptr : env + from, count, g, hi, lo, kmax);
    from += done;
    count -= done;
  }
#endif
  forEachLane<K>(count, env == nullptr ? nullptr : env + from / K, [&](int32_t t, float e) {
    compensateOne<true>(x, residue, from + t, laneIn(g * e), hi, lo, kmax, laneRecipEstimate);
  });
}

}  // namespace

void clipWithResidue(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                     float lo, float* residue) {
  residueClip<1>(x, env, start, end, g, hi, lo, residue);
}
void clipWithResidueX4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                       float lo, float* residue) {
  residueClipX4<1>(x, env, start, end, g, hi, lo, residue);
}
void clipWithResidueUp4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                        float lo, float* residue) {
  residueClip<4>(x, env, start, end, g, hi, lo, residue);
}
void clipWithResidueUp4X4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                          float lo, float* residue) {
  residueClipX4<4>(x, env, start, end, g, hi, lo, residue);
}
void compensatedClip(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                     float lo, float kmax, float* residue) {
  compensated<1>(x, env, start, end, g, hi, lo, kmax, residue);
}
void compensatedClipX4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                       float lo, float kmax, float* residue) {
  compensatedX4<1>(x, env, start, end, g, hi, lo, kmax, residue);
}
void compensatedClipUp4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                        float lo, float kmax, float* residue) {
  compensated<4>(x, env, start, end, g, hi, lo, kmax, residue);
}
void compensatedClipUp4X4(float* x, const float* env, int32_t start, int32_t end, float g, float hi,
                          float lo, float kmax, float* residue) {
  compensatedX4<4>(x, env, start, end, g, hi, lo, kmax, residue);
}

bool limitStepUp4(const Up4Pass& p, float* x, const float* env, float g, float kf, float* residue) {
  const bool limiter = p.useGainLimiter != 0;
  if (limiter && p.part == 3) return true;
  const int32_t half = 4 * (p.N / 2), whole = 4 * p.N;
  int32_t start = 0, end = whole;
  if (p.part == 1) {
    end = half;
  } else if (p.part == 2 || limiter) {
    start = half;
  }
  if (!p.plainClip && !p.forceClip && p.hi == 1.0f && p.lo == 1.0f) {
    if (limiter) return true;
    (p.fast ? reflectClipUp4X4 : reflectClipUp4)(p.N, x, env, g, kf);
    return false;
  }
  if (p.pass == 1) {
    (p.fast ? clipWithResidueUp4X4 : clipWithResidueUp4)(x, env, start, end, g, p.hi, p.lo,
                                                         residue);
  } else {
    const float kmax = minSelect(p.progress + 0.5f, 0.875f);
    (p.fast ? compensatedClipUp4X4 : compensatedClipUp4)(x, env, start, end, g, p.hi, p.lo, kmax,
                                                         residue);
  }
  return false;
}

bool clampFrameSum(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  if (n <= 0) return false;
  float sx[4] = {}, se[4] = {};
  for (int32_t i = 0; i < n; ++i) {
    sx[i & 3] += x[i];
    se[i & 3] += envAt(env, i);
  }
  const float sumX = (sx[0] + sx[1]) + (sx[2] + sx[3]);
  const float sumE = (se[0] + se[1]) + (se[2] + se[3]);
  const float upper = g * hi * sumE, lower = -(g * lo * sumE);
  float ratio;
  if (sumX < lower) {
    ratio = lower / sumX;
  } else if (sumX > upper) {
    ratio = upper / sumX;
  } else {
    return false;
  }
  if (ratio == 0.0f) return false;
  // Scaling keeps the frame's shape; the sum lands on the violated bound.
  rowScale(x, x, ratio, n);
  return true;
}

void packedToSpectrum(int32_t n, float* s) {
  s[n] = s[1];
  s[1] = 0.0f;
  s[n + 1] = 0.0f;
}

void spectrumToPacked(int32_t n, float* s) { s[1] = s[n]; }

void limitBinMagnitudes(int32_t n, float* spectrumBins, const float* limit, float k) {
  const int32_t bins = n / 2 < 1 ? 1 : n / 2 + 1;
  for (int32_t j = 0; j < bins; ++j) {
    float& re = spectrumBins[2 * j];
    float& im = spectrumBins[2 * j + 1];
    const float m = std::sqrt(re * re + im * im);
    const float s = minSelect(1.0f, k * limit[2 * j] / (m + 1e-8f));
    re *= s;
    im *= s;
  }
}

namespace {

// The mantissa bits of recip(recip(rsqrt(x))) of the vector unit's
// estimates, by x's exponent parity and top eight mantissa bits: for a
// normal positive x each step only looks up the top eight bits the step
// before left, and the exponent comes out as the rsqrt estimate's.
struct InverseMagnitudeTable {
  uint32_t mantissa[512];
};
constexpr InverseMagnitudeTable makeInverseMagnitudeTable() {
  InverseMagnitudeTable t{};
  const auto& e = numeric_detail::estimateTables;
  for (uint32_t i = 0; i < 512; ++i) t.mantissa[i] = uint32_t(e.recip[e.recip[e.rsqrt[i]]]) << 15;
  return t;
}
constexpr InverseMagnitudeTable inverseMagnitudeTable = makeInverseMagnitudeTable();

// recipEstimate4(recipEstimate4(rsqrtEstimate4(m))) of one lane, for m a
// vector result of at least 1e-11 (or +inf, or NaN): +inf gives 0, NaN the
// default NaN.
inline float inverseMagnitudeEstimate(float m) {
  const uint32_t b = floatBits(m);
  const uint32_t exp = (b >> 23) & 0xFF;
  const uint32_t index = ((exp & 1) << 8) | ((b >> 15) & 0xFF);
  uint32_t r = ((380 - exp) / 2) << 23 | inverseMagnitudeTable.mantissa[index];
  const uint32_t infinite = uint32_t(b == 0x7F800000u);
  r &= ~(0u - infinite);
  return bitsFloat(laneDefaultNaNIf(laneIsNaN(b), r));
}

#if defined(__AVX2__)
typedef uint32_t Words8 __attribute__((vector_size(32)));

// Eight bins of limitBinMagnitudesX4 side by side: each lane takes the
// scalar loop's operations below on its own bin, the float ones the same
// IEEE operations, the flushing, NaN and selection rules the same tests of
// the bits (as comparisons), the table read a gather of the same words. The interleaved
// (re, im) pairs are split into a vector of each and joined again after.
struct BinLimit8 {
  // The masks as comparisons of the magnitude bits (of at most 0x7FFFFFFF,
  // so signed comparisons order them): exponent field 0 is a magnitude
  // below 0x00800000, a NaN one above 0x7F800000.
  static Words8 magnitude(Words8 b) { return b & 0x7FFFFFFFu; }
  static Words8 flush(Words8 b) {
    const Ints8 normal = std::bit_cast<Ints8>(magnitude(b)) > 0x007FFFFF;
    return b & (std::bit_cast<Words8>(normal) | 0x80000000u);
  }
  static Words8 defaultNaNIf(Words8 b, Words8 r) {
    const Ints8 nan = std::bit_cast<Ints8>(magnitude(b)) > 0x7F800000;
    return nan ? Words8{} + numeric_detail::defaultNaNBits : r;
  }
  static Words8 out(Floats8 x) {
    const Words8 b = std::bit_cast<Words8>(x);
    return defaultNaNIf(b, flush(b));
  }
  static Floats8 f(Words8 b) { return std::bit_cast<Floats8>(b); }
  static Words8 in(Floats8 x) { return flush(std::bit_cast<Words8>(x)); }
  static Ints8 key(Words8 b) {
    const Ints8 v = std::bit_cast<Ints8>(b);
    return v ^ ((v >> 31) & 0x7FFFFFFF);
  }
  static Ints8 isNaN(Words8 b) { return std::bit_cast<Ints8>(magnitude(b)) > 0x7F800000; }

  // inverseMagnitudeEstimate of each lane.
  static Floats8 inverseMagnitude(Words8 b) {
    const Words8 exp = (b >> 23) & 0xFFu;
    const Words8 index = ((exp & 1u) << 8) | ((b >> 15) & 0xFFu);
    const Words8 words = std::bit_cast<Words8>(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(inverseMagnitudeTable.mantissa),
                               std::bit_cast<__m256i>(index), 4));
    const Words8 r = ((380u - exp) / 2u) << 23 | words;
    return f(defaultNaNIf(b, b == 0x7F800000u ? Words8{} : r));
  }

  // inverseMagnitude of lanes that are finite normal numbers (neither +inf
  // nor a NaN): the same words without the selects for those two.
  static Floats8 inverseMagnitudeOfNormal(Words8 b) {
    const Words8 exp = (b >> 23) & 0xFFu;
    const Words8 index = ((exp & 1u) << 8) | ((b >> 15) & 0xFFu);
    const Words8 words = std::bit_cast<Words8>(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(inverseMagnitudeTable.mantissa),
                               std::bit_cast<__m256i>(index), 4));
    return f(((380u - exp) / 2u) << 23 | words);
  }

  // Whether k (a lane input, the same in every lane) lies in [2^-16, 2^16],
  // as plainRange needs.
  static bool plainFactor(Floats8 k) { return k[0] >= 0x1p-16f && k[0] <= 0x1p16f; }

  // limitBinMagnitudesX4's bins j .. j + 7 (k already a lane input). The
  // pairs are split within each 128-bit half (bins 0 1 4 5 | 2 3 6 7 of the
  // eight in the lanes) and joined again by the inverse moves: every step
  // is lane by lane, so which bin a lane holds changes no bit, and the
  // in-half shuffles need neither lane crossing nor index constants.
  static void run(float* x, const float* limit, Floats8 k, bool kPlain, Words8 floorBits) {
    const __m256 lo = _mm256_loadu_ps(x), hi = _mm256_loadu_ps(x + 8);
    const __m256 llo = _mm256_loadu_ps(limit), lhi = _mm256_loadu_ps(limit + 8);
    auto evens = [](__m256 a, __m256 b) {
      return std::bit_cast<Floats8>(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    };
    auto odds = [](__m256 a, __m256 b) {
      return std::bit_cast<Floats8>(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    };
    Floats8 re = evens(lo, hi), im = odds(lo, hi);
    bins(re, im, evens(llo, lhi), odds(llo, lhi), k, kPlain, floorBits);
    const __m256 r = std::bit_cast<__m256>(re), m = std::bit_cast<__m256>(im);
    _mm256_storeu_ps(x, _mm256_unpacklo_ps(r, m));
    _mm256_storeu_ps(x + 8, _mm256_unpackhi_ps(r, m));
  }

  // Whether the bins' floats are all zero or of a magnitude in [2^-32,
  // 2^32], their limits +0 or at least 2^-32 (up to +inf: open limits), k in
  // [2^-16, 2^16] (kPlain: plainFactor). Then every square, sum, product and estimate of the bins
  // below is zero, normal or (k times a limit and its product with the
  // estimate) +inf: the estimate of a sum between 1e-11 and 2^65 lies in
  // [2^-33, 2^19], k times a limit is +0 or in [2^-48, +inf], its product
  // with the estimate +0 or in [2^-81, +inf], the factor (at most 1) times
  // a float zero or in [2^-113, 2^32]. So no flush and no NaN can arise, and
  // the minimum with 1 is VMINPS's.
  static bool plainRange(Floats8 re, Floats8 im, Floats8 lre, Floats8 lim, bool kPlain) {
    auto bits = [](Floats8 x) { return std::bit_cast<__m256i>(x); };
    auto mag = [](Floats8 x) {
      return std::bit_cast<__m256i>(magnitude(std::bit_cast<Words8>(x)));
    };
    const __m256i one = _mm256_set1_epi32(1);
    // A zero less one wraps to the top: the minimum passes over it. A
    // negative limit's bits lie above +inf's: the maximum refuses it.
    auto less1 = [&](__m256i b) { return _mm256_sub_epi32(b, one); };
    auto atMost = [](__m256i x, int32_t limit) {
      const __m256i l = _mm256_set1_epi32(limit);
      return _mm256_cmpeq_epi32(_mm256_max_epu32(x, l), l);
    };
    auto atLeast = [](__m256i x, int32_t limit) {
      const __m256i l = _mm256_set1_epi32(limit);
      return _mm256_cmpeq_epi32(_mm256_min_epu32(x, l), l);
    };
    const __m256i topBins = _mm256_max_epu32(mag(re), mag(im));
    const __m256i topLimits = _mm256_max_epu32(bits(lre), bits(lim));
    const __m256i bottom = _mm256_min_epu32(_mm256_min_epu32(less1(mag(re)), less1(mag(im))),
                                            _mm256_min_epu32(less1(bits(lre)), less1(bits(lim))));
    const __m256i ok = _mm256_and_si256(
        _mm256_and_si256(atMost(topBins, 0x4F800000), atMost(topLimits, 0x7F800000)),
        atLeast(bottom, 0x2F800000 - 1));  // 2^32, +inf, 2^-32 less one
    return kPlain && _mm256_movemask_epi8(ok) == -1;
  }

  // Eight bins' (re, im) limited in place, lane by lane, by the limits of
  // their floats.
  static void bins(Floats8& reIn, Floats8& imIn, Floats8 lre, Floats8 lim, Floats8 k, bool kPlain,
                   Words8 floorBits) {
    if (plainRange(reIn, imIn, lre, lim, kPlain)) {
      // The steps below with their flushes, NaN selects and key orderings
      // left out (see plainRange): the same IEEE operations in the same order.
      const Floats8 a = reIn * reIn + imIn * imIn;
      const Floats8 m = std::bit_cast<Floats8>(
          _mm256_max_ps(std::bit_cast<__m256>(a), std::bit_cast<__m256>(f(floorBits))));
      const Floats8 r = inverseMagnitudeOfNormal(std::bit_cast<Words8>(m));
      const __m256 unit = _mm256_set1_ps(1.0f);
      auto limited = [&](Floats8 l) {
        return std::bit_cast<Floats8>(_mm256_min_ps(std::bit_cast<__m256>((k * l) * r), unit));
      };
      reIn = reIn * limited(lre);
      imIn = imIn * limited(lim);
      return;
    }
    const Floats8 re = f(in(reIn)), im = f(in(imIn));
    const Words8 a = std::bit_cast<Words8>(f(out(re * re)) + f(out(im * im)));
    const Floats8 r = inverseMagnitude(a > floorBits ? a : floorBits);
    // min(1, p) of a lane result p (its NaN the positive default one): 1
    // where p is a number above 1, which as a signed word is a word above
    // 1's and at most +inf's.
    auto limited = [&](Floats8 l) {
      const Words8 p = out(f(out(k * f(in(l)))) * r);
      const Ints8 w = std::bit_cast<Ints8>(p);
      const Ints8 above = (w > 0x3F800000) & (w <= 0x7F800000);
      return f(above ? Words8{} + 0x3F800000u : p);
    };
    reIn = f(out(re * limited(lre)));
    imIn = f(out(im * limited(lim)));
  }
};
#endif

#if defined(__AVX2__)
// Whether every lane of the clamp's operands is one the lane rules leave
// alone: the envelope value and both products normal or infinite (never
// flushed, never a NaN, never a zero whose sign the keys would order), the
// sample zero, normal or infinite. Then the flushes change nothing, no NaN
// arises (0 - p of such a p is -p), and the keys order the values as the
// float comparisons do, so VMINPS and VMAXPS give the rules' bits.
inline bool clampLanesPlain(__m256 e, __m256 u, __m256 p, __m256 v) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 smallest = _mm256_castsi256_ps(_mm256_set1_epi32(0x00800000));
  auto big = [&](__m256 a) {
    return _mm256_cmp_ps(_mm256_and_ps(a, magnitude), smallest, _CMP_GE_OQ);
  };
  const __m256 sample = _mm256_or_ps(big(v), _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_EQ_OQ));
  const __m256 all = _mm256_and_ps(_mm256_and_ps(big(e), big(u)), _mm256_and_ps(big(p), sample));
  return _mm256_movemask_ps(all) == 0xFF;
}

// clampUpX4<1>'s samples eight at a time (n a multiple of eight), each lane
// its loop body's operations: the products flushed and their NaNs the
// default one, the clamp by the ordering keys, a NaN anywhere the default.
// Programme samples and envelopes are ordinary values nearly everywhere:
// there the plain minimum and maximum are those rules (clampLanesPlain), and
// only the vectors holding a zero envelope, a subnormal, a NaN or a product
// that leaves the normal range take the rules' bit operations.
// The least envelope magnitude from which both products of a positive
// normal gh and gl are normal or infinite: the rounded product grows with
// the envelope, so one at this bound is the smallest. +inf when the gains
// are not both positive and normal (the full test then decides).
float plainEnvelopeFloor(float gh, float gl) {
  const float smallest = std::numeric_limits<float>::min();
  const float inf = std::numeric_limits<float>::infinity();
  auto normal = [&](float g) { return g >= smallest && g < inf; };
  if (!normal(gh) || !normal(gl)) return inf;
  float floor = std::max(smallest, smallest / std::min(gh, gl));
  while (floor < inf && (floor * gh < smallest || floor * gl < smallest))
    floor = std::nextafter(floor, inf);
  return floor;
}

// The envelope's share of the test is not split out here: the lanes' own
// test below takes the envelope and the factors together.
bool envelopePlain(const float*, int32_t) { return false; }

int32_t clampToEnvelopeWide(int32_t n, float* x, const float* env, float gh, float gl, int8_t) {
  using B = BinLimit8;
  const Floats8 h = B::f(B::in(Floats8{} + gh)), l = B::f(B::in(Floats8{} + gl));
  const Words8 nan = Words8{} + numeric_detail::defaultNaNBits;
  const __m256 hv = std::bit_cast<__m256>(h), lv = std::bit_cast<__m256>(l);
  // An envelope at least `floor` in magnitude (never a NaN) makes itself and
  // both products normal or infinite, so the full test reduces to the
  // envelope's magnitude and the sample's.
  const __m256 floor = _mm256_set1_ps(plainEnvelopeFloor(gh, gl));
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 smallest = _mm256_set1_ps(std::numeric_limits<float>::min());
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 ev = _mm256_loadu_ps(env + i), xv = _mm256_loadu_ps(x + i);
    const __m256 up = _mm256_mul_ps(ev, hv), down = _mm256_mul_ps(ev, lv);
    const __m256 quick = _mm256_and_ps(
        _mm256_cmp_ps(_mm256_and_ps(ev, magnitude), floor, _CMP_GE_OQ),
        _mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(xv, magnitude), smallest, _CMP_GE_OQ),
                     _mm256_cmp_ps(xv, _mm256_setzero_ps(), _CMP_EQ_OQ)));
    if (_mm256_movemask_ps(quick) == 0xFF || clampLanesPlain(ev, up, down, xv)) {
      const __m256 lowest = _mm256_sub_ps(_mm256_setzero_ps(), down);
      _mm256_storeu_ps(x + i, _mm256_max_ps(_mm256_min_ps(xv, up), lowest));
      continue;
    }
    Floats8 e, v;
    std::memcpy(&e, env + i, sizeof e);
    std::memcpy(&v, x + i, sizeof v);
    const Floats8 fe = B::f(B::in(e));
    const Words8 u = B::out(fe * h);
    const Words8 lower = B::out(Floats8{} - B::f(B::out(fe * l)));
    const Words8 xb = B::flush(std::bit_cast<Words8>(v));
    const Words8 m = B::key(xb) < B::key(u) ? xb : u;
    const Words8 r = B::key(m) > B::key(lower) ? m : lower;
    const Words8 out = (B::isNaN(xb) | B::isNaN(u) | B::isNaN(lower)) ? nan : r;
    std::memcpy(x + i, &out, sizeof out);
  }
  return i;
}
#elif defined(__ARM_NEON)
// clampUpX4<1>'s samples four at a time on NEON (n a multiple of four, no
// envelope meaning 1): VMIN and VMAX are the clamp's rules, the products
// VMUL's unless a vector holds an odd one (neonOddProducts), where the lane
// forms take over from that vector on.
// An odd product needs two factors that are not flushed and whose product
// lies below the smallest normal: none when each factor is flushed (below
// the smallest normal) or at least 2^-60 (products from 2^-120 up).
constexpr uint32_t kPlainFactorLow = 67u << 23, kSmallestNormal = 0x00800000u;
inline bool plainFactor(float f) {
  const uint32_t a = floatBits(f) & 0x7fffffffu;
  return a < kSmallestNormal || a >= kPlainFactorLow;
}
// plainFactor of every one of n floats (n a multiple of four): the
// magnitudes less the smallest normal, whose minimum (a flushed one wraps
// past every other) must reach 2^-60 less it.
inline bool plainFactors(const float* p, int32_t n) {
  const uint32x4_t noSign = vdupq_n_u32(0x7fffffffu), normal = vdupq_n_u32(kSmallestNormal);
  auto low = [&](int32_t i) {
    return vsubq_u32(vandq_u32(vreinterpretq_u32_f32(vld1q_f32(p + i)), noSign), normal);
  };
  // Two vectors a step: the loop's count and branch were a third of it.
  uint32x4_t lowest = vdupq_n_u32(~0u), second = lowest;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    lowest = vminq_u32(lowest, low(i));
    second = vminq_u32(second, low(i + 4));
  }
  if (i < n) lowest = vminq_u32(lowest, low(i));
  lowest = vminq_u32(lowest, second);
  const uint32x2_t m = vpmin_u32(vget_low_u32(lowest), vget_high_u32(lowest));
  return std::min(vget_lane_u32(m, 0), vget_lane_u32(m, 1)) >= kPlainFactorLow - kSmallestNormal;
}

bool envelopePlain(const float* env, int32_t n) {
  return env == nullptr || plainFactors(env, n & ~3);
}

int32_t clampToEnvelopeWide(int32_t n, float* x, const float* env, float gh, float gl,
                            int8_t envPlain) {
  const float32x4_t h = vdupq_n_f32(gh), l = vdupq_n_f32(gl), zero = vdupq_n_f32(0.0f);
  int32_t i = 0;
  // Without an envelope the factor 1 makes no odd product; with one, its
  // values and both factors checked once for the whole run.
  if (env == nullptr || (plainFactor(gh) && plainFactor(gl) &&
                         (envPlain >= 0 ? envPlain == 1 : envelopePlain(env, n)))) {
    auto clamp = [&](int32_t j) {
      const float32x4_t e = env != nullptr ? vld1q_f32(env + j) : vdupq_n_f32(1.0f);
      const float32x4_t u = vmulq_f32(e, h), p = vmulq_f32(e, l);
      vst1q_f32(x + j, vmaxq_f32(vminq_f32(vld1q_f32(x + j), u), vsubq_f32(zero, p)));
    };
    for (; i + 8 <= n; i += 8) {
      clamp(i);
      clamp(i + 4);
    }
    for (; i + 4 <= n; i += 4) clamp(i);
    return i;
  }
  for (; i + 4 <= n; i += 4) {
    const float32x4_t e = env != nullptr ? vld1q_f32(env + i) : vdupq_n_f32(1.0f);
    uint32x4_t odd = vdupq_n_u32(0);
    const float32x4_t u = neonMul(e, h, odd), p = neonMul(e, l, odd);
    if (neonAnyLane(odd)) break;
    vst1q_f32(x + i, vmaxq_f32(vminq_f32(vld1q_f32(x + i), u), vsubq_f32(zero, p)));
  }
  return i;
}
#else
int32_t clampToEnvelopeWide(int32_t, float*, const float*, float, float, int8_t) { return 0; }
bool envelopePlain(const float*, int32_t) { return false; }
#endif

// One bin of limitBinMagnitudesX4 (its loop body).
inline void limitBinX4(float& reIo, float& imIo, float limRe, float limIm, float k) {
  const uint32_t floorBits = floatBits(1e-11f), oneKey = uint32_t(laneKey(floatBits(1.0f)));
  const float re = laneIn(reIo), im = laneIn(imIo);
  // Two squares, each +0, normal, +inf or the default NaN: their sum is
  // one of those too, so its maximum with the floor is an unsigned
  // comparison of the bits (the default NaN compares above every number).
  const uint32_t a = floatBits(laneOut(re * re) + laneOut(im * im));
  const float r = inverseMagnitudeEstimate(bitsFloat(a > floorBits ? a : floorBits));
  // min(1, p) of a lane result p: 1 where p is a number above 1.
  auto limited = [&](float l) {
    const uint32_t p = floatBits(laneOut(laneMul(k, l) * r));
    const uint32_t above = uint32_t(laneKey(p) > int32_t(oneKey)) & (laneIsNaN(p) ^ 1u);
    return bitsFloat(pickBits(0u - above, floatBits(1.0f), p));
  };
  reIo = laneOut(re * limited(limRe));
  imIo = laneOut(im * limited(limIm));
}

#if defined(__ARM_NEON)
// Four bins of limitBinX4 side by side on NEON: the float operations and
// the estimates are NEON's (the lane rules). Exact:
// returns the lanes whose products were odd (neonOddProducts): those bins
// are done again by limitBinX4. Not exact: returns the lanes where any
// product is zero, which every odd product is (a quarter of the exact
// test's work); a vector with one is done again exactly.
template <bool Exact>
[[gnu::always_inline]] inline uint32x4_t limitBins4(float32x4_t& re, float32x4_t& im,
                                                    float32x4_t lre, float32x4_t lim,
                                                    float32x4_t k) {
  uint32x4_t odd = vdupq_n_u32(0);
  auto neonMul = [&odd](float32x4_t a, float32x4_t b, uint32x4_t&) {
    if constexpr (Exact) {
      return quillon::neonMul(a, b, odd);
    } else {
      const float32x4_t p = vmulq_f32(a, b);
      odd = vorrq_u32(odd, vceqq_f32(p, vdupq_n_f32(0.0f)));
      return p;
    }
  };
  // The sum of two squares as limitBinX4 takes it: each square +0, normal,
  // +inf or the default NaN, so the sum is one of those and its maximum
  // with the floor an unsigned maximum of the bits.
  const uint32x4_t b =
      vmaxq_u32(vreinterpretq_u32_f32(vaddq_f32(neonMul(re, re, odd), neonMul(im, im, odd))),
                vdupq_n_u32(floatBits(1e-11f)));
  // inverseMagnitudeEstimate of each lane: the three estimates it models,
  // on the unit itself (of a normal sum, +inf or a NaN they give its table's
  // bits, 0 and the default NaN).
  const float32x4_t rf = vrecpeq_f32(vrecpeq_f32(vrsqrteq_f32(vreinterpretq_f32_u32(b))));
  // min(1, p) of a lane result p: 1 where p is a number above 1 (as a
  // signed word above 1's and at most +inf's).
  auto limited = [&](float32x4_t l) {
    const float32x4_t p = neonMul(neonMul(k, l, odd), rf, odd);
    const int32x4_t w = vreinterpretq_s32_f32(p);
    const uint32x4_t above =
        vandq_u32(vcgtq_s32(w, vdupq_n_s32(0x3F800000)), vcleq_s32(w, vdupq_n_s32(0x7F800000)));
    return vbslq_f32(above, vdupq_n_f32(1.0f), p);
  };
  const float32x4_t sre = limited(lre), sim = limited(lim);
  re = neonMul(re, sre, odd);
  im = neonMul(im, sim, odd);
  return odd;
}

// Four bins again from memory, exactly (a vector whose quick test failed):
// NEON where no product is odd, else limitBinX4 bin by bin. Kept out of
// line so that the quick loop holds nothing for it.
[[gnu::noinline]] void limitBins4Again(float* spectrumBins, const float* limit, float k) {
  const float32x4x2_t l = vld2q_f32(limit);
  float32x4x2_t x = vld2q_f32(spectrumBins);
  if (neonAnyLane(limitBins4<true>(x.val[0], x.val[1], l.val[0], l.val[1], vdupq_n_f32(k)))) {
    for (int32_t t = 0; t < 4; ++t)
      limitBinX4(spectrumBins[2 * t], spectrumBins[2 * t + 1], limit[2 * t], limit[2 * t + 1], k);
    return;
  }
  vst2q_f32(spectrumBins, x);
}

// Each of four limit rows' (re, im) pair of bin b in one load, sorted by
// one unzip: the real parts, then the imaginary parts.
[[gnu::always_inline]] inline float32x4x2_t batchLimitPairs(const float* const* rows, int32_t b) {
  return vuzpq_f32(vcombine_f32(vld1_f32(rows[0] + 2 * b), vld1_f32(rows[1] + 2 * b)),
                   vcombine_f32(vld1_f32(rows[2] + 2 * b), vld1_f32(rows[3] + 2 * b)));
}

// limitBatchBins's four windows of bin b again, exactly: NEON where no
// product is odd, else limitBinX4 window by window.
[[gnu::noinline]] void limitBatchBins4Again(float* re, const float* const* rows, int32_t b,
                                            float k) {
  const float32x4x2_t l = batchLimitPairs(rows, b);
  float32x4_t vre = vld1q_f32(re), vim = vld1q_f32(re + 4);
  if (neonAnyLane(limitBins4<true>(vre, vim, l.val[0], l.val[1], vdupq_n_f32(k)))) {
    for (int32_t t = 0; t < 4; ++t)
      limitBinX4(re[t], re[4 + t], rows[t][2 * b], rows[t][2 * b + 1], k);
    return;
  }
  vst1q_f32(re, vre);
  vst1q_f32(re + 4, vim);
}
#endif

// One bin of limitBinMagnitudes.
inline void limitBin(float& re, float& im, float limRe, float k) {
  const float m = std::sqrt(re * re + im * im);
  const float s = minSelect(1.0f, k * limRe / (m + 1e-8f));
  re *= s;
  im *= s;
}

}  // namespace

// The four-lane form worked out one bin (two lanes) at a time, with the
// vector unit's flushing and NaN rules lane by lane; the bin's estimate is
// taken once for its two lanes. Where an operand is a lane result already
// (flushed, a NaN only the default one) its flushing and NaN steps are
// left out, as laneClampFlushed does: the same bits with fewer operations.
void limitBinMagnitudesX4(int32_t n, float* spectrumBins, const float* limit, float k) {
  const int32_t bins = 2 * (n / 4 + 1);
  int32_t j = 0;
#if defined(__AVX2__)
  const Floats8 k8 = BinLimit8::f(BinLimit8::in(Floats8{} + k));
  const bool kPlain = BinLimit8::plainFactor(k8);
  for (; j + 8 <= bins; j += 8)
    BinLimit8::run(spectrumBins + 2 * j, limit + 2 * j, k8, kPlain, Words8{} + floatBits(1e-11f));
#elif defined(__ARM_NEON)
  const float32x4_t k4 = vdupq_n_f32(k);
  for (; j + 4 <= bins; j += 4) {
    // The quick test's failures are done again from memory (the inputs are
    // not written before the store): a copy of them held here went through
    // the stack every vector.
    const float32x4x2_t l = vld2q_f32(limit + 2 * j);
    float32x4x2_t x = vld2q_f32(spectrumBins + 2 * j);
    if (neonAnyLane(limitBins4<false>(x.val[0], x.val[1], l.val[0], l.val[1], k4))) {
      limitBins4Again(spectrumBins + 2 * j, limit + 2 * j, k);
      continue;
    }
    vst2q_f32(spectrumBins + 2 * j, x);
  }
#endif
  for (; j < bins; ++j)
    limitBinX4(spectrumBins[2 * j], spectrumBins[2 * j + 1], limit[2 * j], limit[2 * j + 1], k);
}

void limitBatchBins(bool fast, int32_t n, int32_t lanes, int32_t used, float* x,
                    const float* limits, int32_t stride, float k) {
  const int32_t W = lanes;
  auto row = [&](int32_t t) { return limits + (t < used ? t : 0) * stride; };
  // Bins 0 and n/2 (DC and Nyquist in floats 0 and 1): imaginary part +0,
  // as packedToSpectrum leaves them; only the real parts go back.
  for (int32_t t = 0; t < W; ++t) {
    const float* l = row(t);
    float dcIm = 0.0f, nyIm = 0.0f;
    if (fast) {
      limitBinX4(x[t], dcIm, l[0], l[1], k);
      limitBinX4(x[W + t], nyIm, l[n], l[n + 1], k);
    } else {
      limitBin(x[t], dcIm, l[0], k);
      limitBin(x[W + t], nyIm, l[n], k);
    }
  }
  int32_t b = 1;
#if defined(__AVX2__)
  if (fast && W == 8) {
    const Floats8 k8 = BinLimit8::f(BinLimit8::in(Floats8{} + k));
    const bool kPlain = BinLimit8::plainFactor(k8);
    const Words8 floorBits = Words8{} + floatBits(1e-11f);
    // Four bins at a time the eight rows' limits come by one transpose of
    // the rows' next eight floats (lane moves only) instead of two gathers
    // a bin; the last bins gather.
    for (; b + 4 <= n / 2; b += 4) {
      __m256 l[8];
      for (int32_t t = 0; t < 8; ++t) l[t] = _mm256_loadu_ps(row(t) + 2 * b);
      transpose8(l);
      for (int32_t q = 0; q < 4; ++q) {
        float* at = x + 2 * (b + q) * 8;
        Floats8 re, im;
        std::memcpy(&re, at, 32);
        std::memcpy(&im, at + 8, 32);
        BinLimit8::bins(re, im, std::bit_cast<Floats8>(l[2 * q]),
                        std::bit_cast<Floats8>(l[2 * q + 1]), k8, kPlain, floorBits);
        std::memcpy(at, &re, 32);
        std::memcpy(at + 8, &im, 32);
      }
    }
    Ints8 offsets;
    for (int32_t t = 0; t < 8; ++t) offsets[t] = int32_t(row(t) - limits);
    for (; b < n / 2; ++b) {
      Floats8 re, im;
      std::memcpy(&re, x + 2 * b * 8, 32);
      std::memcpy(&im, x + (2 * b + 1) * 8, 32);
      const __m256i at = std::bit_cast<__m256i>(offsets + 2 * b);
      const Floats8 lre = _mm256_i32gather_ps(limits, at, 4);
      const Floats8 lim = _mm256_i32gather_ps(limits + 1, at, 4);
      BinLimit8::bins(re, im, lre, lim, k8, kPlain, floorBits);
      std::memcpy(x + 2 * b * 8, &re, 32);
      std::memcpy(x + (2 * b + 1) * 8, &im, 32);
    }
  }
#elif defined(__ARM_NEON)
  if (fast && W == 4) {
    const float32x4_t k4 = vdupq_n_f32(k);
    const float* rows[4] = {row(0), row(1), row(2), row(3)};
    for (; b < n / 2; ++b) {
      float* re = x + 2 * b * 4;
      float32x4_t vre = vld1q_f32(re), vim = vld1q_f32(re + 4);
      const float32x4x2_t l = batchLimitPairs(rows, b);
      // The quick test's failures are done again from memory, out of line
      // (as in limitBinMagnitudesX4).
      if (neonAnyLane(limitBins4<false>(vre, vim, l.val[0], l.val[1], k4))) {
        limitBatchBins4Again(re, rows, b, k);
        continue;
      }
      vst1q_f32(re, vre);
      vst1q_f32(re + 4, vim);
    }
  }
#endif
  for (; b < n / 2; ++b) {
    float* re = x + 2 * b * W;
    float* im = re + W;
    for (int32_t t = 0; t < W; ++t) {
      const float* l = row(t) + 2 * b;
      if (fast) {
        limitBinX4(re[t], im[t], l[0], l[1], k);
      } else {
        limitBin(re[t], im[t], l[0], k);
      }
    }
  }
}

void softClipToEnvelope(int32_t n, float* x, const float* env, float g, float hi, float lo) {
  const int32_t body = n - n % 4;
  for (int32_t i = 0; i < n; ++i) {
    const float e = envAt(env, i);
    const float v = x[i];
    const float c = v >= 0.0f ? 2.0f * g * hi * e : 2.0f * g * lo * e;
    const float d = c + std::fabs(v);
    x[i] = i < body ? v * c * recipNewton2(d) : v * c / d;
  }
}

void softClipLimitSpectrum(int32_t n, float* x, const float* env, float g, float hi, float lo,
                           const float* limit, bool dcLimit, bool fast, const void* setup,
                           float* work) {
  const auto* fft = static_cast<const FftSetup*>(setup);
  softClipToEnvelope(n, x, env, g, hi, lo);
  realFftForward(fft, x, x, work);
  packedToSpectrum(n, x);
  x[n + 2] = x[n + 3] = 0.0f;
  const float dc = x[0];
  (fast ? limitBinMagnitudesX4 : limitBinMagnitudes)(n, x, limit, 1.0f);
  if (!dcLimit) x[0] = dc;
  spectrumToPacked(n, x);
  realFftBackward(fft, x, x, work);
  const float inv = 1.0f / float(n);
  rowScale(x, x, inv, n);
}

namespace {

// The split edge of a blend: the bin of f rounded to the nearest multiple of
// 8 (ties up), at most n/2.
int32_t blendEdge(int32_t n, float rate, float f) {
  const int32_t k = (truncSatI32(f / rate * float(n)) + 4) & ~7;
  return std::min(k, n / 2);
}

// Bins k1 .. k2 of b move from a's value to b's own (bin k2 keeps b's).
void fadeSpectra(const float* a, float* b, int32_t k1, int32_t k2) {
  if (k1 > k2) return;
  const int32_t count = k2 - k1 + 1;
  const float step = 1.0f / float(count);
  for (int32_t j = 0; j < count; ++j) {
    const float w = float(j + 1) * step;
    const int32_t k = k1 + j;
    for (int32_t p = 2 * k; p < 2 * k + 2; ++p) b[p] = (1.0f - w) * a[p] + w * b[p];
  }
}

}  // namespace

void mixSpectra(int32_t n, float rate, const float* a, float* b, float f1, float f2) {
  const int32_t k1 = blendEdge(n, rate, f1), k2 = blendEdge(n, rate, f2);
  for (int32_t i = 0; i < 2 * k1; ++i) b[i] = a[i];
  fadeSpectra(a, b, k1, k2);
}

void bandStep(int32_t n, float rate, float* src, float* dst, bool banded, bool commit, float f1,
              float f2, float fb0, float fb1) {
  if (!banded) {
    mixSpectra(n, rate, src, dst, f1, f2);
    return;
  }
  const int32_t half = n / 2;
  const int32_t k1 = blendEdge(n, rate, f1), k2 = blendEdge(n, rate, f2);
  const int32_t b0 = std::min(truncSatI32(fb0 / rate * float(n)), half);
  const int32_t b1 = std::min(truncSatI32(fb1 / rate * float(n)), half);
  // The destination's own lowest bins, fading to the source over [b0, b1).
  if (b0 < b1) {
    const float step = 1.0f / float(b1 - b0 + 1);
    for (int32_t k = std::max(b0, 0); k < b1; ++k) {
      const float w = float(k - b0) * step;
      for (int32_t p = 2 * k; p < 2 * k + 2; ++p) dst[p] = w * src[p] + (1.0f - w) * dst[p];
    }
  }
  if (commit && b1 > 0) {
    for (int32_t i = 0; i < 2 * b1; ++i) src[i] = dst[i];
  }
  for (int32_t i = 2 * std::max(b1, 0); i < 2 * k1; ++i) dst[i] = src[i];
  fadeSpectra(src, dst, k1, k2);
}

void copySanitised(int32_t n, const float* src, float* dst, float limit) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  // For a positive limit, -limit < v < limit is |v| < limit, and the bits
  // of |v| and of the limit order as the numbers do (subnormals too; a
  // NaN's bits lie above the infinity's, so it is never inside): four
  // samples at a time by integer compares, which keep every bit.
  if (limit > 0.0f) {
    const uint32x4_t bound = vdupq_n_u32(std::bit_cast<uint32_t>(limit));
    const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu);
    for (; i + 4 <= n; i += 4) {
      const uint32x4_t v = vreinterpretq_u32_f32(vld1q_f32(src + i));
      const uint32x4_t inside = vcltq_u32(vandq_u32(v, magnitude), bound);
      vst1q_f32(dst + i, vreinterpretq_f32_u32(vandq_u32(v, inside)));
    }
  }
#endif
  for (; i < n; ++i) {
    const float v = src[i];
    dst[i] = (v > -limit && v < limit) ? v : 0.0f;
  }
}

}  // namespace clip
}  // namespace quillon
