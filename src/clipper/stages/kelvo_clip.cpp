#include "clipper/stages/kelvo_clip.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "blocks/common/block_common.h"
#include "blocks/rf_spectrum_analyzer.h"
#include "clipper/stages/clip2ch.h"
#include "clipper/stages/mpx_mask_stage.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_batch.h"
#include "dsp/fft_block.h"
#include "dsp/transpose8.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quillon {

namespace kelvo {

namespace {

std::atomic<bool> notices[4] = {};

// x / env^e for the variant.
template <int32_t E>
float scaled(float x, float env) {
  if constexpr (E == kNone) {
    return x;
  } else if constexpr (E == kQuarter) {
    return x / std::sqrt(std::sqrt(env));
  } else if constexpr (E == kHalf) {
    return x / std::sqrt(env);
  } else {
    return x / env;
  }
}

template <int32_t E>
void clipVariant(const float* levels, int32_t start, int32_t end, float* signal, int32_t mask,
                 int32_t base, const float* ratio, const float (*steps)[2], float a, float b) {
  if (!notices[E].exchange(true, std::memory_order_relaxed))
    std::fputs("Clip2Ch::KelvoClip not optimized\n", stderr);
  float m = signal[((start - 1) & mask) | base];
  for (int32_t i = start; i < end; i += 16) {
    const int32_t s = i / 16;
    const float v = 4096.0f * levels[s];
    const float w = v > 0.0f ? b * 0.990099f / v : 0.0f;
    m = std::min(m, v);
    m = std::max(m, -v);
    const float pl = ratio[s - 1], p = ratio[s], pr = ratio[s + 1];
    const float k = (pl > 1.0f || p > 1.0f || pr > 1.0f) ? a * p : 0.01f * a * p;
    const float ql = std::max(pl, 1.0f) - 1.0f, q = std::max(p, 1.0f),
                qr = std::max(pr, 1.0f) - 1.0f;
    for (int32_t j = 1; j <= 16; ++j) {
      float& slot = signal[((i + j - 1) & mask) | base];
      float x = slot;
      if constexpr (E != kNone) {
        const float env =
            std::max({1.0f + float(17 - j) / 16.0f * ql, 1.0f + float(j) / 16.0f * qr, q});
        x = scaled<E>(x, env);
      }
      const int32_t c = std::clamp(int32_t(std::clamp(0.5f + w * m, -1e6f, 1e6f)), -512, 512);
      const float lo = v * steps[c + kStepCentre][0];
      const float hi = v * steps[c + kStepCentre][1];
      const float f = x - m;
      const float fc = std::max(std::min(f, hi), lo);
      const float d = fc * k;
      float r = d != 0.0f ? f / d : 1.0f;
      if (!(r >= 1.0f)) r = 1.0f;
      const float y = std::max(m + lo * r, std::min(x, m + hi * r));
      slot = y;
      m = y;
    }
  }
}

}  // namespace

void clip(Exponent e, const float* levels, int32_t start, int32_t end, float* signal, int32_t mask,
          int32_t base, const float* ratio, const float (*steps)[2], float a, float b) {
  switch (e) {
    case kQuarter:
      clipVariant<kQuarter>(levels, start, end, signal, mask, base, ratio, steps, a, b);
      break;
    case kHalf:
      clipVariant<kHalf>(levels, start, end, signal, mask, base, ratio, steps, a, b);
      break;
    case kWhole:
      clipVariant<kWhole>(levels, start, end, signal, mask, base, ratio, steps, a, b);
      break;
    default:
      clipVariant<kNone>(levels, start, end, signal, mask, base, ratio, steps, a, b);
      break;
  }
}

namespace {

// Row p's length: its values p, p + hop, .. below count, at most rowLength.
inline int32_t rowEnd(int32_t count, int32_t hop, int32_t rowLength, int32_t p) {
  return std::min(rowLength, (count - p + hop - 1) / hop);
}

#if defined(__AVX2__)
// Rows g .. g + 7 at columns k .. k + 7: eight runs of eight values of x,
// hop apart, turned round (a copy: the same bits).
[[gnu::always_inline]] inline void splitEightByEight(const float* x, int32_t hop, int32_t rowLength,
                                                     float* rows) {
  __m256 r[8];
  for (int32_t u = 0; u < 8; ++u) r[u] = _mm256_loadu_ps(x + u * hop);
  transpose8(r);
  for (int32_t u = 0; u < 8; ++u) _mm256_storeu_ps(rows + u * rowLength, r[u]);
}
#elif defined(__ARM_NEON)
// The same with four rows and four columns. Loads, stores and lane moves
// only: no value passes the vector unit's arithmetic (which would flush a
// subnormal), so every bit is copied.
[[gnu::always_inline]] inline void splitFourByFour(const float* x, int32_t hop, int32_t rowLength,
                                                   float* rows) {
  const float32x4x2_t a = vtrnq_f32(vld1q_f32(x), vld1q_f32(x + hop));
  const float32x4x2_t b = vtrnq_f32(vld1q_f32(x + 2 * hop), vld1q_f32(x + 3 * hop));
  vst1q_f32(rows, vcombine_f32(vget_low_f32(a.val[0]), vget_low_f32(b.val[0])));
  vst1q_f32(rows + rowLength, vcombine_f32(vget_low_f32(a.val[1]), vget_low_f32(b.val[1])));
  vst1q_f32(rows + 2 * rowLength, vcombine_f32(vget_high_f32(a.val[0]), vget_high_f32(b.val[0])));
  vst1q_f32(rows + 3 * rowLength, vcombine_f32(vget_high_f32(a.val[1]), vget_high_f32(b.val[1])));
}
#endif

}  // namespace

void splitRows(const float* x, int32_t count, int32_t hop, int32_t rowLength, float* rows) {
  int32_t p = 0;
#if defined(__AVX2__) || defined(__ARM_NEON)
#if defined(__AVX2__)
  constexpr int32_t kSide = 8;
#else
  constexpr int32_t kSide = 4;
#endif
  // A square of rows at a time where they have that many values each: the
  // columns all of them share (the square's last row is the shortest), then
  // each row's rest one value at a time.
  for (; p + kSide <= hop; p += kSide) {
    const int32_t shared = rowEnd(count, hop, rowLength, p + kSide - 1);
    int32_t k = 0;
    for (; k + kSide <= shared; k += kSide) {
#if defined(__AVX2__)
      splitEightByEight(x + p + k * hop, hop, rowLength, rows + p * rowLength + k);
#else
      splitFourByFour(x + p + k * hop, hop, rowLength, rows + p * rowLength + k);
#endif
    }
    for (int32_t r = p; r < p + kSide; ++r) {
      const int32_t end = rowEnd(count, hop, rowLength, r);
      for (int32_t c = k; c < end; ++c) rows[r * rowLength + c] = x[r + c * hop];
    }
  }
#endif
  for (; p < hop; ++p) {
    float* row = rows + p * rowLength;
    const int32_t end = rowEnd(count, hop, rowLength, p);
    const float* from = x + p;
#pragma GCC unroll 8
    for (int32_t k = 0; k < end; ++k, from += hop) row[k] = *from;
  }
}

bool inVectorProductRange(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint32_t magnitude = bits & 0x7FFFFFFFu;
  return magnitude == 0u || magnitude - (64u << 23) < (127u << 23);
}

namespace {

// One sample of L windows: the L values side by side in a row times the
// sample's weight.
template <int32_t L>
[[gnu::always_inline]] inline void weighLanes(const float* from, float w, float* to) {
#if defined(__AVX2__)
  if constexpr (L == 8) {
    _mm256_storeu_ps(to, _mm256_mul_ps(_mm256_loadu_ps(from), _mm256_set1_ps(w)));
  } else {
    for (int32_t t = 0; t < L; t += 4)
      _mm_storeu_ps(to + t, _mm_mul_ps(_mm_loadu_ps(from + t), _mm_set1_ps(w)));
  }
#elif defined(__ARM_NEON)
  for (int32_t t = 0; t < L; t += 4) vst1q_f32(to + t, vmulq_n_f32(vld1q_f32(from + t), w));
#else
  for (int32_t t = 0; t < L; ++t) to[t] = from[t] * w;
#endif
}

template <int32_t L>
[[gnu::always_inline]] inline void weighLanesScalar(const float* from, float w, float* to) {
  for (int32_t t = 0; t < L; ++t) to[t] = from[t] * w;
}

// Samples from 0 in columns of H rows while a whole column fits in size:
// returns the first sample left.
template <int32_t L, int32_t H>
int32_t wholeColumns(const float* rows, int32_t rowLength, int32_t column, int32_t size,
                     const float* weights, float* in) {
  int32_t i0 = 0;
  for (; i0 + H <= size; i0 += H, ++column) {
    const float* from = rows + column;
#pragma GCC unroll 32
    for (int32_t k = 0; k < H; ++k, from += rowLength)
      weighLanes<L>(from, weights[i0 + k], in + (i0 + k) * L);
  }
  return i0;
}

// Samples i0 .. i0 + count - 1 (count at most hop) come from the rows in
// turn at one column: the next row is rowLength further on.
template <int32_t L>
void loadLanes(const float* rows, int32_t rowLength, int32_t hop, int32_t column, int32_t size,
               const float* weights, const uint8_t* vectorExact, float* in) {
#if defined(__ARM_NEON)
  const bool all = vectorExact != nullptr && vectorExact[size] != 0;
#else
  (void)vectorExact;
  constexpr bool all = true;
#endif
  int32_t i0 = 0;
#if defined(__AVX2__)
  // The passes' hops: whole columns with no count to run out (the run-up
  // of a loop of unknown length cost about as much as the products).
  if (all && hop == 16)
    i0 = wholeColumns<L, 16>(rows, rowLength, column, size, weights, in);
  else if (all && hop == 32)
    i0 = wholeColumns<L, 32>(rows, rowLength, column, size, weights, in);
  else if (all && hop == 8)
    i0 = wholeColumns<L, 8>(rows, rowLength, column, size, weights, in);
  else if (all && hop == 24)
    i0 = wholeColumns<L, 24>(rows, rowLength, column, size, weights, in);
  column += i0 / hop;
#endif
  for (; i0 < size; i0 += hop, ++column) {
    const int32_t count = std::min(hop, size - i0);
    const float* from = rows + column;
    const float* w = weights + i0;
    float* to = in + i0 * L;
    if (all) {
#pragma GCC unroll 4
      for (int32_t k = 0; k < count; ++k, from += rowLength) weighLanes<L>(from, w[k], to + k * L);
    } else {
      for (int32_t k = 0; k < count; ++k, from += rowLength) {
        if (vectorExact != nullptr && vectorExact[i0 + k] != 0)
          weighLanes<L>(from, w[k], to + k * L);
        else
          weighLanesScalar<L>(from, w[k], to + k * L);
      }
    }
  }
}

}  // namespace

void loadRowWindows(const float* rows, int32_t rowLength, int32_t hop, int32_t start, int32_t lanes,
                    int32_t size, const float* weights, const uint8_t* vectorExact, float* in) {
  const int32_t p = start % hop, column = start / hop;
  if (p != 0) {
    // A start off the rows' first position: the rows in turn from row p.
    for (int32_t i = 0, q = p, c = column; i < size; ++i) {
      const float* from = rows + q * rowLength + c;
      for (int32_t t = 0; t < lanes; ++t) in[i * lanes + t] = from[t] * weights[i];
      if (++q == hop) {
        q = 0;
        ++c;
      }
    }
    return;
  }
  if (lanes == 8)
    loadLanes<8>(rows, rowLength, hop, column, size, weights, vectorExact, in);
  else if (lanes == 4)
    loadLanes<4>(rows, rowLength, hop, column, size, weights, vectorExact, in);
  else
    for (int32_t i = 0; i < size; ++i)
      for (int32_t t = 0; t < lanes; ++t)
        in[i * lanes + t] = rows[(i % hop) * rowLength + column + i / hop + t] * weights[i];
}

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();

// Whether a step of the vector form's recursion gives the sample x itself,
// which lets the step skip its division, in either of two cases that IEEE's
// monotone rounding proves, with lo and hi of at least 2^-100 and finite in
// size, lo < 0 < hi (a level V told safe by the table's span, below):
// - x lies in the window: M + lo <= x <= M + hi, both finite, k finite; the
//   window's widening `step` is a number of at least 1 (or infinite), so
//   M + lo step <= M + lo <= x <= M + hi <= M + hi step;
// - a small factor (2^-20 <= k <= 1/2, as 0.01 away from an excess) with
//   f = x - M finite and at least 2^-100 in size (so f's clamp times k stays
//   normal): step is at least about 2 |f| / |clamped f|, so the window
//   reaches beyond x, about 2 f from M.
// In both the minimum and the maximum pick x (a nonzero x in the first: a
// zero could meet an equal zero of the other sign).
constexpr float kSmallFactor = 0.5f, kLeastFactor = 0x1p-20f, kLeastStep = 0x1p-100f;

inline bool smallFactor(float k) { return kLeastFactor <= k && k <= kSmallFactor; }

// The second case, which needs no window: `small` is its k with a safe
// level.
inline bool widensPast(float x, float m, bool small) {
  const float f = std::fabs(x - m);
  return small && kLeastStep <= f && f <= kFloatMax;
}

// The first case: `inside` is its k with a safe level.
inline bool passesThrough(float x, float m, float lo, float hi, bool inside) {
  const float lower = m + lo, upper = m + hi;
  return inside && x != 0.0f && -kFloatMax <= lower && lower <= x && x <= upper &&
         upper <= kFloatMax;
}

inline bool safeLevel(float v, const StepSpan& span) {
  return kLeastStep <= v * span.least && v * span.most <= kFloatMax;
}

#if defined(__AVX2__)
// One block row of clipVecVariant's four lane recursions with the lanes in
// one register: each lane takes the scalar loop's operations below in the
// same order, std::min and std::max as the same comparisons and selects
// (so signed zeros and NaNs pick the same operand), std::max of three as
// its first-largest scan, the saturating truncation as a clamp to the
// table's +-512 before truncating (the same integer for every float; NaN
// below), the step table read by 64-bit loads, and the steps that pass the
// sample on in all four lanes told as widensPast and passesThrough tell
// them. The samples' envelope scaling does not depend on the recursion and
// is done first for the row.
template <int32_t E>
void chainRow(float (*out)[4], const float* signal, int32_t mask, int32_t base, const int32_t* s0,
              int32_t offset, const float (*steps)[2], const StepSpan& span, float* m,
              const float* v, const float* w, const float* kk, const float* ql, const float* qc,
              const float* qr) {
  using F = Floats4;
  auto load = [](const float* p) {
    F x;
    std::memcpy(&x, p, sizeof(F));
    return x;
  };
  auto minOf = [](F a, F b) { return b < a ? b : a; };
  auto maxOf = [](F a, F b) { return a < b ? b : a; };
  const F one = F{} + 1.0f;
  F xs[16];
  const F Ql = load(ql), Qc = load(qc), Qr = load(qr);
  bool contiguous = true;
  for (int32_t k = 0; k < 4; ++k) contiguous &= ((s0[k] + offset) & mask) + 16 <= mask + 1;
  if (contiguous) {
    // Each lane's 16 samples lie side by side: four loads a lane, turned
    // into the row's 16 four-lane vectors.
    const float* p[4];
    for (int32_t k = 0; k < 4; ++k) p[k] = signal + (((s0[k] + offset) & mask) | base);
    for (int32_t q = 0; q < 4; ++q) {
      __m128 r0 = _mm_loadu_ps(p[0] + 4 * q), r1 = _mm_loadu_ps(p[1] + 4 * q),
             r2 = _mm_loadu_ps(p[2] + 4 * q), r3 = _mm_loadu_ps(p[3] + 4 * q);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      xs[4 * q] = F(r0);
      xs[4 * q + 1] = F(r1);
      xs[4 * q + 2] = F(r2);
      xs[4 * q + 3] = F(r3);
    }
  } else {
    for (int32_t j = 0; j < 16; ++j)
      for (int32_t k = 0; k < 4; ++k) xs[j][k] = signal[((s0[k] + offset + j) & mask) | base];
  }
  for (int32_t j = 1; j <= 16; ++j) {
    F x = xs[j - 1];
    if constexpr (E != kNone) {
      F env = one + float(17 - j) / 16.0f * Ql;
      env = maxOf(env, one + float(j) / 16.0f * Qr);
      env = maxOf(env, Qc);
      if constexpr (E == kQuarter) {
        x = x / F(_mm_sqrt_ps(_mm_sqrt_ps(__m128(env))));
      } else if constexpr (E == kHalf) {
        x = x / F(_mm_sqrt_ps(__m128(env)));
      } else {
        x = x / env;
      }
    }
    xs[j - 1] = x;
  }
  const F V = load(v), W = load(w), K = load(kk);
  const auto safe = (kLeastStep <= V * span.least) & (V * span.most <= kFloatMax);
  const auto insideK = safe & (K <= kFloatMax) & (-kFloatMax <= K);
  const auto smallK = safe & (kLeastFactor <= K) & (K <= kSmallFactor);
  const F absMask = F(_mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  // A row with a small factor in every lane (away from any excess, most of
  // them) needs no window for a step whose f is of a safe size.
  const bool allSmall = _mm_movemask_ps(__m128(smallK)) == 15;
  F M = load(m);
  const float* table = &steps[0][0];
  for (int32_t j = 0; j < 16; ++j) {
    const F x = xs[j];
    const F f = x - M;
    const F absF = F(_mm_and_ps(__m128(f), __m128(absMask)));
    const auto safeF = (kLeastStep <= absF) & (absF <= kFloatMax);
    if (allSmall && _mm_movemask_ps(__m128(safeF)) == 15) {
      std::memcpy(out[j], &x, sizeof(F));
      M = x;
      continue;
    }
    // The clamp to +-512 with the bounds as first operands: VMINPS and
    // VMAXPS pass a NaN on, and the truncation makes it 0x80000000, whose
    // row (the centre's plus 2^31, twice, modulo 2^32) is the centre's own:
    // NaN reads row 0's values, as the scalar form's 0 does. A number is
    // clamped to the same value either way round.
    const __m128 t =
        _mm_max_ps(_mm_set1_ps(-512.0f), _mm_min_ps(_mm_set1_ps(512.0f), __m128(W * M)));
    const __m128i row =
        _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(t), _mm_set1_epi32(kStepCentre)), 1);
    // Each lane's (lo, hi) pair is one 64-bit load: four loads and two
    // shuffles wait less than two gathers, and the recursion waits on them.
    const __m128 p01 = _mm_loadh_pi(
        _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(table + _mm_cvtsi128_si32(row)))),
        reinterpret_cast<const __m64*>(table + _mm_extract_epi32(row, 1)));
    const __m128 p23 = _mm_loadh_pi(
        _mm_castpd_ps(
            _mm_load_sd(reinterpret_cast<const double*>(table + _mm_extract_epi32(row, 2)))),
        reinterpret_cast<const __m64*>(table + _mm_extract_epi32(row, 3)));
    const F lo = V * F(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
    const F hi = V * F(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
    {
      // Most steps give the sample in every lane (widensPast, passesThrough):
      // then the next step need not wait for this one's division.
      const F lower = M + lo, upper = M + hi;
      const auto inside = insideK & (x != F{}) & (-kFloatMax <= lower) & (lower <= x) &
                          (x <= upper) & (upper <= kFloatMax);
      const auto widened = smallK & safeF;
      if (_mm_movemask_ps(__m128(inside | widened)) == 15) {
        std::memcpy(out[j], &x, sizeof(F));
        M = x;
        continue;
      }
    }
    const F fc = maxOf(minOf(f, hi), lo);
    const F d = fc * K;
    const F step = d != F{} ? maxOf(f / d, one) : one;
    const F y = maxOf(M + lo * step, minOf(x, M + hi * step));
    std::memcpy(out[j], &y, sizeof(F));
    M = y;
  }
  std::memcpy(m, &M, sizeof(F));
}
#endif

template <int32_t E>
void clipVecVariant(VectorSlot& slot, const float* levels, int32_t mode, int32_t margin,
                    int32_t start, int32_t end, float* signal, int32_t mask, int32_t base,
                    float* ratio, int32_t n16, const float (*steps)[2], const StepSpan& span,
                    float a, float b) {
  if (end - start <= 3) return;
  const int32_t q = std::min((end - start) / 4, int32_t{kLaneSteps} - 16);
  const int32_t rows = std::min((q + 15) / 16 + 1, int32_t{kThresholdRows});
  int32_t s0[4];
  for (int32_t k = 0; k < 4; ++k) s0[k] = start + k * q;
  // Levels per lane and block row, kept while the key holds.
  if (slot.keyLevels[0] != levels[40] || slot.keyLevels[1] != levels[56] || slot.keyEnd != end ||
      slot.keyMode != mode || slot.keyMargin != margin) {
    slot.keyLevels[0] = levels[40];
    slot.keyLevels[1] = levels[56];
    slot.keyEnd = end;
    slot.keyMode = mode;
    slot.keyMargin = margin;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t k = 0; k < 4; ++k)
        slot.thresholds[r][k] = (k == 3 && r > 0 && 16 * r >= q)
                                    ? slot.thresholds[r - 1][k]
                                    : 4096.0f * levels[(s0[k] + 16 * r) / 16];
  }
  // The limiter sees no excess after the range's last block.
  ratio[end / 16] = 0.01f;
  ratio[end / 16 + 1] = 0.01f;
  float m[4], v[4], w[4], kk[4], ql[4], qc[4], qr[4];
  for (int32_t k = 0; k < 4; ++k) m[k] = signal[((s0[k] - 1) & mask) | base];
  for (int32_t r = 0; 16 * r < q; ++r) {
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t s = (s0[k] + 16 * r) / 16;
      v[k] = slot.thresholds[r][k];
      w[k] = v[k] > 0.0f ? b / (1.01f * v[k]) : 0.0f;
      m[k] = std::max(std::min(m[k], v[k]), -v[k]);
      const float pl = ratio[s - 1], p = ratio[s], pr = ratio[s + 1];
      kk[k] = std::max({pl, p, pr}) > 1.0f ? a * p : 0.01f;
      ql[k] = std::max(pl, 1.0f) - 1.0f;
      qc[k] = std::max(p, 1.0f);
      qr[k] = std::max(pr, 1.0f) - 1.0f;
    }
#if defined(__AVX2__)
    chainRow<E>(slot.lanes + 16 * r, signal, mask, base, s0, 16 * r, steps, span, m, v, w, kk, ql,
                qc, qr);
#else
    bool insideK[4], smallK[4];
    for (int32_t k = 0; k < 4; ++k) {
      const bool safe = safeLevel(v[k], span);
      insideK[k] = safe && -kFloatMax <= kk[k] && kk[k] <= kFloatMax;
      smallK[k] = safe && smallFactor(kk[k]);
    }
    // The four lanes' recursions are independent: interleaved, they overlap.
    for (int32_t j = 1; j <= 16; ++j) {
      for (int32_t k = 0; k < 4; ++k) {
        float x = signal[((s0[k] + 16 * r + j - 1) & mask) | base];
        if constexpr (E != kNone) {
          const float env = std::max(
              {1.0f + float(17 - j) / 16.0f * ql[k], 1.0f + float(j) / 16.0f * qr[k], qc[k]});
          if constexpr (E == kQuarter) {
            x = x / std::sqrt(std::sqrt(env));
          } else if constexpr (E == kHalf) {
            x = x / std::sqrt(env);
          } else {
            x = x / env;
          }
        }
        if (widensPast(x, m[k], smallK[k])) {
          slot.lanes[16 * r + j - 1][k] = x;
          m[k] = x;
          continue;
        }
        const int32_t c = std::clamp(truncSatI32(w[k] * m[k]), -512, 512);
        const float lo = v[k] * steps[c + kStepCentre][0];
        const float hi = v[k] * steps[c + kStepCentre][1];
        if (passesThrough(x, m[k], lo, hi, insideK[k])) {
          slot.lanes[16 * r + j - 1][k] = x;
          m[k] = x;
          continue;
        }
        const float f = x - m[k];
        const float fc = std::max(std::min(f, hi), lo);
        const float d = fc * kk[k];
        const float step = d != 0.0f ? std::max(f / d, 1.0f) : 1.0f;
        const float y = std::max(m[k] + lo * step, std::min(x, m[k] + hi * step));
        slot.lanes[16 * r + j - 1][k] = y;
        m[k] = y;
      }
    }
#endif
  }
  // Back to the signal, on the caller's side of the half point only (half
  // 1 below it, half 2 from it on): of each lane the samples of one range.
  const int32_t h = n16 / 2;
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t split = std::clamp(h - s0[k], 0, q);
    const int32_t from = mode == 1 ? 0 : split, to = mode == 1 ? split : q;
    if (from < to && ((s0[k] + from) & mask) + (to - from) <= mask + 1) {
      float* d = signal + (((s0[k] + from) & mask) | base) - from;
      for (int32_t j = from; j < to; ++j) d[j] = slot.lanes[j][k];
    } else {
      for (int32_t j = from; j < to; ++j) signal[((s0[k] + j) & mask) | base] = slot.lanes[j][k];
    }
  }
}

}  // namespace

void clipVec(Exponent e, VectorSlot& slot, const float* levels, int32_t mode, int32_t margin,
             int32_t start, int32_t end, float* signal, int32_t mask, int32_t base, float* ratio,
             int32_t n16, const float (*steps)[2], const StepSpan& span, float a, float b) {
  switch (e) {
    case kQuarter:
      clipVecVariant<kQuarter>(slot, levels, mode, margin, start, end, signal, mask, base, ratio,
                               n16, steps, span, a, b);
      break;
    case kHalf:
      clipVecVariant<kHalf>(slot, levels, mode, margin, start, end, signal, mask, base, ratio, n16,
                            steps, span, a, b);
      break;
    case kWhole:
      clipVecVariant<kWhole>(slot, levels, mode, margin, start, end, signal, mask, base, ratio, n16,
                             steps, span, a, b);
      break;
    default:
      clipVecVariant<kNone>(slot, levels, mode, margin, start, end, signal, mask, base, ratio, n16,
                            steps, span, a, b);
      break;
  }
}

void clipVec(Exponent e, VectorSlot& slot, const float* levels, int32_t mode, int32_t margin,
             int32_t start, int32_t end, float* signal, int32_t mask, int32_t base, float* ratio,
             int32_t n16, const float (*steps)[2], float a, float b) {
  clipVec(e, slot, levels, mode, margin, start, end, signal, mask, base, ratio, n16, steps,
          stepSpan(steps), a, b);
}

StepSpan stepSpan(const float (*steps)[2]) {
  float least = kFloatMax, most = 0.0f;
  for (int32_t r = 0; r < kStepRows; ++r) {
    const float lo = steps[r][0], hi = steps[r][1];
    if (!(-kFloatMax <= lo && lo < 0.0f && 0.0f < hi && hi <= kFloatMax)) return {};
    least = std::min({least, -lo, hi});
    most = std::max({most, -lo, hi});
  }
  return {least, most};
}

namespace {

// W_t of spreadExcess for its t0: the same for every window of a pass.
void spreadWeights(float t0, float* weights) {
  static constexpr int32_t kDistance[16] = {14, 12, 10, 8, 6, 4, 2, 0, 0, 0, 2, 4, 6, 8, 10, 12};
  for (int32_t t = 0; t < 16; ++t) weights[t] = std::min(1.0f, t0 - float(kDistance[t]) / 15.0f);
}

// spreadExcess with its weights worked out; a window whose 16 entries all
// lie in the record raises them as one vector step.
void spreadWith(const float* weights, float* record, int32_t count, int32_t j0, float amp) {
  if (j0 >= 0 && j0 + 16 <= count) {
    float* r = record + j0;
    for (int32_t t = 0; t < 16; ++t)
      r[t] = weights[t] > 0.3f ? std::max(r[t], amp * weights[t]) : r[t];
    return;
  }
  for (int32_t t = 0; t < 16; ++t) {
    if (weights[t] > 0.3f && j0 + t >= 0 && j0 + t < count)
      record[j0 + t] = std::max(record[j0 + t], amp * weights[t]);
  }
}

}  // namespace

void spreadExcess(float* record, int32_t count, int32_t j0, float amp, float t0) {
  float weights[16];
  spreadWeights(t0, weights);
  spreadWith(weights, record, count, j0, amp);
}

bool noticeWritten(Exponent e) {
  return notices[std::clamp(int32_t(e), 0, 3)].load(std::memory_order_relaxed);
}

}  // namespace kelvo

namespace {

// Powers in double, rounded once: the same bits on every machine's library.
float power(float x, float y) { return float(std::pow(double(x), double(y))); }

// The phases of a run of FM modulation: out[t] = sine[phase], then the
// phase moves on by turn[t] (modulo the table's 4,096 steps); returns the
// phase after the run. Sums modulo 2^32 reduced to 12 bits are the 12-bit
// running sums, so on x86-64 eight phases come from one prefix sum and one
// gather.
int32_t modulateRun(const float* sine, const int32_t* turn, int32_t count, int32_t phase,
                    float* out) {
  int32_t t = 0;
#if defined(__AVX2__)
  const __m256i wrap = _mm256_set1_epi32(4095);
  for (; t + 8 <= count; t += 8) {
    const __m256i step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(turn + t));
    __m256i sum = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
    sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
    // The upper four take the lower four's total.
    const __m256i low = _mm256_permute2x128_si256(sum, sum, 0x08);
    sum = _mm256_add_epi32(sum, _mm256_shuffle_epi32(low, 0xff));
    const __m256i before = _mm256_sub_epi32(sum, step);
    const __m256i at = _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(phase), before), wrap);
    _mm256_storeu_ps(out + t, _mm256_i32gather_ps(sine, at, 4));
    phase = int32_t((uint32_t(phase) + uint32_t(_mm256_extract_epi32(sum, 7))) & 4095u);
  }
#endif
  for (; t < count; ++t) {
    out[t] = sine[phase];
    phase = (phase + turn[t]) & 4095;
  }
  return phase;
}

}  // namespace

void buildStepTable(float (*steps)[2], float a, float b, float limit) {
  const float norm = power(1.0f + a, -b);
  auto g = [&](float x, float d) {
    return std::fabs(d) * norm * power(a + std::fabs(x + d) / 2.0f, b);
  };
  for (int32_t i = -kelvo::kStepCentre; i < kelvo::kStepCentre; ++i) {
    const float x = (float(i) + 0.5f) / 256.0f;
    float lo = -0.5f, hi = 0.5f, sigma = 0.25f;
    for (int32_t k = 0; k < 16; ++k, sigma *= 0.5f) {
      lo = g(x, lo) <= limit ? lo - sigma : lo + sigma;
      hi = g(x, hi) <= limit ? hi + sigma : hi - sigma;
    }
    steps[i + kelvo::kStepCentre][0] = lo;
    steps[i + kelvo::kStepCentre][1] = hi;
  }
  float rise = -1e30f;
  int32_t at = -1;
  for (int32_t r = 256; r < 1280; ++r) {
    const float d = steps[r][1] - steps[r - 1][1];
    if (d > rise) {
      rise = d;
      at = r;
    }
  }
  if (rise > 0.01f && at - 256 > 32) {
    const float h = steps[at - 32][1];
    for (int32_t r = 0; r < kelvo::kStepRows; ++r)
      for (float& v : steps[r]) v = std::clamp(v, -h, h);
  }
}

float kelvoRamp(int32_t n, int32_t e) {
  struct Row {
    float s;
    int32_t e0;
    float c;
  };
  static constexpr Row kRows[20] = {
      {0.6667f, 2, 0.3333f}, {0.5f, 2, 0.3f},         {0.7f, 2, -0.2f},        {0.55f, 3, -0.3f},
      {0.4f, 3, -0.3f},      {0.33333334f, 3, -0.3f}, {0.275f, 3, -0.3f},      {0.24f, 3, -0.3f},
      {0.21f, 3, -0.3f},     {0.21f, 4, -0.3f},       {0.19f, 4, -0.3f},       {0.175f, 4, -0.3f},
      {0.165f, 4, -0.3f},    {0.155f, 4, -0.3f},      {0.145f, 4, -0.3f},      {0.145f, 5, -0.3f},
      {0.14f, 5, -0.3f},     {0.13333334f, 5, -0.3f}, {0.13333334f, 5, -0.3f}, {0.13f, 5, -0.3f}};
  if (n < 3 || n > 22) return 1.0f;
  const Row& r = kRows[n - 3];
  return r.c + r.s * float(e - r.e0);
}

KelvoPlan planKelvoPass(const KelvoPassInputs& in) {
  KelvoPlan k;
  k.legacy = in.legacy;
  if (!in.kelvoMask && !in.multipath) return k;
  const int32_t e = in.pass, n = in.iterations, br = in.switchIteration;
  const int32_t j = e - br;
  const int32_t q = in.multipath ? 2 : in.strictness;
  bool planned = false, final = false;
  int32_t parity = 0;
  if (in.reflectClip) {
    const int32_t m = n <= 8 ? 1 : n <= 10 ? 2 : 3;
    const int32_t kk = n - m - br;
    const int32_t u = q == 1 ? (kk + 2) / 2 : q == 2 ? (2 * kk + 6) / 3 : q == 0 ? 1 : kk + 1;
    if (e >= br && e <= br + u - 1) {
      planned = true;
      parity = j & 1;
      final = e == br + u - 1;
    }
  } else if (q == 0) {
    if (e == br) planned = final = true;
  } else {
    const int32_t d = n - br;
    // The run ends on its dense final pass. Where fewer passes follow the
    // switch than the run is long (the low-latency clip modes switch on the
    // last but one), it is cut to fit so that the last pass is still the
    // final one: without it the signal splatters several dB outside the mask.
    const int32_t l = std::min((q == 1 || d <= 5) ? 2 : (q == 3 && d > 7) ? 7 : 4, std::max(d, 0));
    if (j >= 0 && j < l) {
      planned = true;
      parity = j & 1;
    } else if (j == l) {
      planned = final = true;
    }
  }
  if (!planned && in.legacy) {
    k.maintenance = 1;
    return k;
  }
  // A mask pass before the first step-limited pass changes nothing.
  if (j < 0) return k;
  k.active = 1;
  k.finalPass = final ? 1 : 0;
  k.parity = uint8_t(parity);
  const bool fine = in.clipMode <= 2;
  if (in.legacy) {
    k.hop = final ? (fine ? 32 : 40) : (fine ? 64 : 72);
    k.offset = final ? 0 : 32 * parity;
  } else {
    k.hop = final ? (fine ? 8 : 16) : (fine ? 24 : 32);
    k.offset = final ? 0 : 8 * parity;
  }
  k.spreadTop = 0.5f + 0.5f * kelvoRamp(n, e);
  const int32_t d = n - br;
  const int32_t bigJ = d <= 3 ? 100 : d == 5 ? 4 : std::max(d / 2, 5);
  k.exponent = (in.legacy || j < bigJ) ? kelvo::kNone
               : j == bigJ             ? kelvo::kQuarter
               : j == bigJ + 1         ? kelvo::kHalf
                                       : kelvo::kWhole;
  k.start = 256;
  return k;
}

float sidebandStepFactor(bool singleSideband, int32_t type) {
  if (!singleSideband || type == 0) return 1.0f;
  return (type == 1 || type == 4) ? 1.1f : type == 2 ? 1.05f : type == 3 ? 1.025f : 1.0f;
}

KelvoPasses::KelvoPasses()
    : steps(stepTables[0]),
      batch_(std::make_unique<FftBatch>(256)),
      legacyBatch_(std::make_unique<FftBatch>(128)) {
  analyzer = new RfSpectrumAnalyzer();
  // The analyser's carrier table is made with it and not changed after.
  for (int32_t k = 0; k < RfSpectrumAnalyzer::kSineTable; ++k)
    carrierInRange_ = carrierInRange_ && kelvo::inVectorProductRange(analyzer->sine[k]);
  for (int32_t h = 0; h < 2; ++h) {
    rf_[h] = clipStageFloats(8 * Clip2Ch::kMaxFrame + 1024, "kelvo rf");
    rfRows_[h] = clipStageFloats(8 * Clip2Ch::kMaxFrame + 1024 + 128, "kelvo rf rows");
    spectrum_[h] = clipStageFloats(256 * kMaxBatch, "kelvo window spectra");
    work_[h] = clipStageFloats(2 * 256 * kMaxBatch, "kelvo fft work");
    vectorSlots[h].thresholds = reinterpret_cast<float(*)[4]>(
        clipStageFloats(4 * kelvo::kThresholdRows, "kelvo lane levels"));
    vectorSlots[h].lanes =
        reinterpret_cast<float(*)[4]>(clipStageFloats(4 * kelvo::kLaneSteps, "kelvo lanes"));
  }
  std::fill(&excess[0][0], &excess[0][0] + 2 * kelvo::kRatioFloats, 0.04f);
  rfPreGain = clipStageFloats(kPreGainFloats, "kelvo pre-gain");
  std::fill(rfPreGain, rfPreGain + kPreGainFloats, 1.0f);
}

KelvoPasses::~KelvoPasses() {
  delete analyzer;
  alignedFree(rfPreGain);
  for (int32_t h = 0; h < 2; ++h) {
    alignedFree(rf_[h]);
    alignedFree(rfRows_[h]);
    alignedFree(spectrum_[h]);
    alignedFree(work_[h]);
    alignedFree(&vectorSlots[h].thresholds[0][0]);
    alignedFree(&vectorSlots[h].lanes[0][0]);
  }
}

void KelvoPasses::prepare(int32_t order, float rate, int32_t d, float sidebandFactor, bool legacy) {
  rate_ = rate;
  RfSpectrumAnalyzer& z = *analyzer;
  z.rate = 4.0f * rate;
  z.maskPlateau = sidesLevel;
  z.maskReference = moveMask - (legacy ? 1.0f : 0.0f);
  z.smoothing = fineMode;
  z.modulatorRate = 16.0f * rate;
  (void)order;
  designGaussianKernel(analyzer, (4.0f * rate * 5.2083333e-6f) / (fineMode ? 3.1f : 4.6f));
  if (legacy) designLegacyAnalysis();
  const float a = stepShapeOffset * sidebandFactor;
  const float b = stepShapeExponent;
  const float c = stepLimitScale;
  const float rho = d < 6 ? 0.6f : 0.707f;
  const float kappa = float(std::max(d, 3));
  const float s = rate * 0.30660379f / (1.0f + power(rho, kappa));
  const float key[7] = {0.125f, s * 1.1067708e-5f, 0.125f, 0.125f, a, b, c};
  for (int32_t k = 0; k < 2; ++k) {
    if (std::equal(key, key + 7, stepKeys[k])) {
      stepSlot_ = k;
      steps = stepTables[k];
      return;
    }
  }
  // The table used longer ago gives way.
  stepSlot_ = 1 - stepSlot_;
  std::copy(key, key + 7, stepKeys[stepSlot_]);
  buildStepTable(stepTables[stepSlot_], a, b, c * 5.2083333e-6f * s);
  stepSpans_[stepSlot_] = kelvo::stepSpan(stepTables[stepSlot_]);
  steps = stepTables[stepSlot_];
}

void KelvoPasses::designLegacyAnalysis() {
  const RfSpectrumAnalyzer& z = *analyzer;
  const float key[3] = {z.rate, z.maskPlateau, z.maskReference};
  if (std::equal(key, key + 3, legacyKey)) return;
  std::copy(key, key + 3, legacyKey);
  // Frame rate R = a quarter of the analyser's rate.
  const float frameRate = std::max(z.rate * 0.25f, 1.0f);
  float sum = 0.0f;
  for (int32_t i = 0; i < 128; ++i) {
    const float x = (float(i) - 63.5f) * 1938.2192f / frameRate;
    legacyWindow[i] = power(2.7182817f, -0.5f * x * x);
    sum += legacyWindow[i];
  }
  // Bin b of the 128-point window lies b x 16 R / 128 from 0 Hz, the
  // carrier at a quarter of the 16x rate (bin 32).
  const float scale = 2.0f / sum;
  for (int32_t b = 0; b < 65; ++b) {
    const float offset = std::fabs(float(b) * z.rate / 32.0f - z.rate);
    const float level = maskLevel(offset, z.maskPlateau);
    legacyWeights[b] = scale * scale * power(10.0f, (level - z.maskReference) / 10.0f);
  }
  int32_t state = 0;
  int32_t* r = legacyRanges;
  r[0] = r[1] = r[2] = r[3] = 0;
  for (int32_t b = 0; b < 65; ++b) {
    const bool on = legacyWeights[b] > 1e-7f;
    if ((state == 0 || state == 2) && on) {
      r[state] = b & ~3;
      ++state;
    } else if ((state == 1 || state == 3) && !on) {
      r[state] = std::min((b + 3) & ~3, 64);
      ++state;
    }
  }
  if (r[3] == 0) r[3] = 64;
}

void KelvoPasses::run(int32_t half, float* x16, int32_t n, const float* levels,
                      const KelvoPlan& plan) {
  const int32_t h = half == 1 ? 0 : 1;
  const int32_t big = 8 * n;
  const int32_t mask = big - 1;
  const int32_t base = h ? big : 0;
  const bool legacy = plan.legacy != 0;
  // The window length is also the run-in before half 2 and the look-ahead
  // after half 1 of the analysis; the step-limited clip keeps 256.
  const int32_t w = legacy ? 128 : 256;
  const int32_t pc = std::max(plan.start & ~511, 256);
  const int32_t pa = std::max(plan.start & ~511, w);
  const int32_t from = h ? big - w : pa;
  const int32_t to = h ? 2 * big - pa : big + w;
  const int32_t clipFrom = h ? big - 256 : pc;
  const int32_t clipTo = h ? 2 * big - pc : big + 256;
  if (clipTo - clipFrom <= 63) return;
  // FM modulation of the analysed range (the wrap keeps it in the half).
  const RfSpectrumAnalyzer& z = *analyzer;
  float* rf = rf_[h];
  const float c = 4687.5f / rate_;
  // The phase steps of a run first (they vectorise), then the phase itself,
  // the only recursion.
  constexpr int32_t kRun = 256;
  int32_t turn[kRun];
  int32_t phase = 0;
  for (int32_t k0 = from; k0 < to; k0 += kRun) {
    const int32_t count = std::min(kRun, to - k0);
    const float* gain = rfPreGain + k0;
    const int32_t at0 = (k0 & mask) | base;
    if (plan.envelope != nullptr && (at0 & 15) == 0 && (k0 & mask) + count <= big &&
        (count & 15) == 0) {
      // A run inside the half that starts on an envelope step: the samples
      // and their envelope values are contiguous, 16 samples a value, so the
      // same divisions run without the index arithmetic and vectorise.
      const float* x = x16 + at0;
      const float* env = plan.envelope + at0 / 16;
      for (int32_t g = 0; g < count / 16; ++g) {
        const float e = std::max(env[g], 0.1f);
        for (int32_t t = 16 * g; t < 16 * g + 16; ++t)
          turn[t] = int32_t(1024.0f - c * gain[t] * (x[t] / e));
      }
    } else if (plan.envelope != nullptr) {
      for (int32_t t = 0; t < count; ++t) {
        const int32_t at = ((k0 + t) & mask) | base;
        const float x = x16[at] / std::max(plan.envelope[at / 16], 0.1f);
        turn[t] = int32_t(1024.0f - c * gain[t] * x);
      }
    } else {
      for (int32_t t = 0; t < count; ++t)
        turn[t] = int32_t(1024.0f - c * gain[t] * x16[((k0 + t) & mask) | base]);
    }
    float* out = rf + (k0 - from);
    phase = modulateRun(z.sine, turn, count, phase, out);
  }
  float* record = excess[h];
  const int32_t e0 = std::max(0, std::min(from, clipFrom) / 16 - 16);
  const int32_t e1 = std::min(std::max(to, clipTo) / 16 + 16, 4112);
  std::fill(record + e0, record + e1, 0.04f);
  const int32_t last = h ? 2 * big - pa - w : big;
  const float* window = legacy ? legacyWindow : z.window;
  const FftBatch& batch = legacy ? *legacyBatch_ : *batch_;
  const int32_t lanes = batch.windows();
  // The mask's bins lie far from the carrier (the middle of the window's
  // spectrum): the batches' outer transforms give them.
  const bool outer = legacy
                         ? MpxMaskStage::outerBinsOnly(legacyRanges, 64, w)
                         : MpxMaskStage::outerBinsOnly(z.maskRanges, RfSpectrumAnalyzer::kBins, w);
  float* spectra = spectrum_[h];
  float spread[16];
  kelvo::spreadWeights(plan.spreadTop, spread);
  float worst = 0.0f;
  // The windows read the modulated signal from its rows (one per hop
  // position), where the values of a batch's windows at one sample lie side
  // by side: a load and a product per sample instead of a transpose. Lanes
  // past the pass's last window read on into the +0 after the signal
  // (their results are not read).
  const int32_t hop = plan.hop;
  const int32_t extent = to - from;
  const int32_t padded = extent + lanes * hop + w;
  std::fill(rf + extent, rf + padded, 0.0f);
  // The rows start at the first window, so every batch starts on row 0.
  const int32_t first = std::min(plan.offset, extent);
  const int32_t rowLength = (padded - first + hop - 1) / hop;
  float* rows = rfRows_[h];
  kelvo::splitRows(rf + first, padded - first, hop, rowLength, rows);
  // Every modulated value is a carrier table entry: the vector unit's
  // products are exact at the samples whose weight is in range when every
  // entry is.
  const uint8_t* exact = nullptr;
#if defined(__ARM_NEON)
  if (carrierInRange_) {
    uint8_t all = 1;
    for (int32_t i = 0; i < w; ++i) {
      windowExact_[h][i] = kelvo::inVectorProductRange(window[i]) ? 1 : 0;
      all &= windowExact_[h][i];
    }
    windowExact_[h][w] = all;
    exact = windowExact_[h];
  }
#endif
  // Where the form has it, the outer transform reduces each window's bins
  // to its excess as it forms them (no spectrum stored and read again),
  // with the same excess wherever it exceeds 1, the only excesses the
  // record takes.
  const int32_t* ranges = legacy ? legacyRanges : z.maskRanges;
  const float* maskWeights = legacy ? legacyWeights : z.maskWeights;
  const int32_t bins = legacy ? 64 : RfSpectrumAnalyzer::kBins;
  const bool peakInPass = outer && fineMode == 0 && batch.hasOuterPeak() &&
                          MpxMaskStage::peakWeights(ranges, maskWeights, bins, w, peakWeights_[h]);
  for (int32_t r = from + plan.offset; r <= last && r + w <= to; r += lanes * hop) {
    int32_t count = 0;
    for (int32_t t = 0; t < lanes; ++t) {
      const int32_t rt = r + t * hop;
      count += (rt <= last && rt + w <= to) ? 1 : 0;
    }
    kelvo::loadRowWindows(rows, rowLength, hop, r - from - first, lanes, w, window, exact, spectra);
    float excesses[kMaxBatch];
    if (peakInPass) {
      batch.forwardOuterPeak(spectra, peakWeights_[h], excesses, work_[h]);
    } else {
      if (outer)
        batch.forwardOuter(spectra, spectra, work_[h]);
      else
        batch.forward(spectra, spectra, work_[h]);
      MpxMaskStage::windowExcessBatch(ranges, maskWeights, bins, spectra, lanes, fineMode != 0,
                                      excesses);
    }
    for (int32_t t = 0; t < count; ++t) {
      const float e = excesses[t];
      worst = std::max(worst, e);
      if (e > 1.0f)
        kelvo::spreadWith(spread, record, kelvo::kRatioFloats, (r + t * plan.hop) / 16,
                          std::sqrt(e));
    }
  }
  lastWorst[h] = worst;
  const kelvo::Exponent e = legacy ? kelvo::kNone : plan.exponent;
  if (clip_laws::vectorForms()) {
    // The span of a table prepare built was worked out with it; a table
    // set from outside gets its own.
    const kelvo::StepSpan span =
        steps == stepTables[stepSlot_] ? stepSpans_[stepSlot_] : kelvo::stepSpan(steps);
    kelvo::clipVec(e, vectorSlots[h], levels, h + 1, pc, clipFrom, clipTo, x16, mask, base, record,
                   2 * big, steps, span, rate_ / 19200.0f, 512.0f);
  } else {
    kelvo::clip(e, levels, clipFrom, clipTo, x16, mask, base, record, steps, rate_ / 19200.0f,
                512.0f);
  }
}

}  // namespace quillon
