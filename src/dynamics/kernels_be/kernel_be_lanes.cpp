#include "dynamics/kernels_be/kernel_be_lanes.h"

#include <algorithm>
#include <cstdint>

#include "dynamics/kernels_be/kernel_members_be.h"

#if QL_KERNEL_BE_LANES && defined(__x86_64__)
#include <immintrin.h>
#elif QL_KERNEL_BE_LANES
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {

#if QL_KERNEL_BE_LANES

namespace {

// The constants the lane forms read, each lane's in one vector.
template <class V>
struct LaneConstants {
  V releaseDecay, releaseFactor, feedback, gateCoef, gateKeep, gateThreshold, gateSlope,
      attackDecay, attackRate, levelFloor, levelParam, cap, weight, weightInverse;
};
// gather(get): the vector of get(params) over the lanes.
template <class V, class Gather>
LaneConstants<V> laneConstants(Gather gather) {
  using P = const KernelBEParams&;
  return {gather([](P q) { return q.releaseDecay; }),
          gather([](P q) { return q.releaseFactor; }),
          gather([](P q) { return q.feedbackAmount; }),
          gather([](P q) { return q.gatedReleaseCoef; }),
          gather([](P q) { return 1.0f - q.gatedReleaseCoef; }),
          gather([](P q) { return q.gateThreshold; }),
          gather([](P q) { return q.gateSlope; }),
          gather([](P q) { return q.attackDecay; }),
          gather([](P q) { return q.attackRate; }),
          gather([](P q) { return q.levelFloor; }),
          gather([](P q) { return q.levelParam; }),
          gather([](P q) { return q.cap; }),
          gather([](P q) { return q.weight; }),
          gather([](P q) { return q.weightInverse; })};
}

// Each lane's tables and rows.
template <int N>
struct LaneRows {
  const float* gainTable[N];
  const float* gainTableFb[N];
  const float* detector[N];
  const float* gainIn[N];
  const float* stepWeight[N];
  explicit LaneRows(const KernelBEParams* const* p) {
    for (int l = 0; l < N; ++l) {
      gainTable[l] = p[l]->gainTable;
      gainTableFb[l] = p[l]->gainTableFb;
      detector[l] = p[l]->detector;
      gainIn[l] = p[l]->gainIn;
      stepWeight[l] = p[l]->stepWeight;
    }
  }
};

}  // namespace

#endif

#if QL_KERNEL_BE_LANES && defined(__x86_64__)

namespace {

using V = __m256;

inline V splat(float v) { return _mm256_set1_ps(v); }
// c ? a : b, lane by lane.
inline V select(V c, V a, V b) { return _mm256_blendv_ps(b, a, c); }
// The compares the law writes: ordered ones are false on a NaN, the negated
// ones (!(a >= b), !(a > b)) true.
inline V greater(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline V less(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline V atLeast(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline V atMost(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline V notAtLeast(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NGE_UQ); }
inline V notGreater(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }
// kernel_be_detail::positive and negative: the value or +0 (NaN -> +0).
inline V positive(V v) { return _mm256_and_ps(greater(v, _mm256_setzero_ps()), v); }
inline V negative(V v) { return _mm256_and_ps(less(v, _mm256_setzero_ps()), v); }

// One value of every lane's parameters.
template <class Get>
V laneValues(const KernelBEParams* const* p, Get get) {
  alignas(32) float a[kKernelBELanes];
  for (int l = 0; l < kKernelBELanes; ++l) a[l] = get(*p[l]);
  return _mm256_load_ps(a);
}

V laneWord(float* const* words, int j) {
  alignas(32) float a[kKernelBELanes];
  for (int l = 0; l < kKernelBELanes; ++l) a[l] = words[l][j];
  return _mm256_load_ps(a);
}

void storeLaneWord(float* const* words, int count, int j, V v) {
  alignas(32) float a[kKernelBELanes];
  _mm256_store_ps(a, v);
  for (int l = 0; l < count; ++l) words[l][j] = a[l];
}

// kernel_be_detail::tableValue: the pair at each lane's own index. Each
// lane's two neighbours come in one 64-bit load and are spread by shuffles:
// a gather per element costs this processor's load unit several times as
// much, and the pairs sit on the law's chain from level to level.
inline V laneTableValue(const float* const* tables, __m256i index, V frac, V low) {
  alignas(32) int32_t at[kKernelBELanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  __m128 pair[kKernelBELanes];
  for (int l = 0; l < kKernelBELanes; ++l)
    pair[l] =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tables[l] + at[l])));
  // Lanes 0, 1 | 4, 5 and 2, 3 | 6, 7 as (first, second) pairs.
  const V even = _mm256_set_m128(_mm_movelh_ps(pair[4], pair[5]), _mm_movelh_ps(pair[0], pair[1]));
  const V odd = _mm256_set_m128(_mm_movelh_ps(pair[6], pair[7]), _mm_movelh_ps(pair[2], pair[3]));
  const V first = _mm256_shuffle_ps(even, odd, 0x88);
  const V second = _mm256_shuffle_ps(even, odd, 0xDD);
  return _mm256_fmadd_ps(first, low, _mm256_mul_ps(frac, second));
}

// Gains staged lane-interleaved a chunk at a time.
constexpr int kChunk = 64;

// An 8 x 8 transpose of eight vectors in place (r[j] element l to r[l]
// element j): moves only. Turns eight samples of eight lanes into eight
// lanes of eight samples and back.
inline void transposeLanes(V* r) {
  V t[kKernelBELanes], u[kKernelBELanes];
  for (int j = 0; j < kKernelBELanes; j += 2) {
    t[j] = _mm256_unpacklo_ps(r[j], r[j + 1]);
    t[j + 1] = _mm256_unpackhi_ps(r[j], r[j + 1]);
  }
  for (int j = 0; j < kKernelBELanes; j += 4) {
    u[j] = _mm256_shuffle_ps(t[j], t[j + 2], 0x44);
    u[j + 1] = _mm256_shuffle_ps(t[j], t[j + 2], 0xEE);
    u[j + 2] = _mm256_shuffle_ps(t[j + 1], t[j + 3], 0x44);
    u[j + 3] = _mm256_shuffle_ps(t[j + 1], t[j + 3], 0xEE);
  }
  for (int j = 0; j < 4; ++j) {
    r[j] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x20);
    r[j + 4] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x31);
  }
}

// Samples [i0, i0 + m) of each lane's row into `staged` lane-interleaved
// (sample j's lanes at staged + 8 j): eight samples at a time by one
// transpose, the last few one by one.
inline void stageRows(const float* const* rows, int i0, int m, float* staged) {
  int j = 0;
  for (; j + kKernelBELanes <= m; j += kKernelBELanes) {
    V r[kKernelBELanes];
    for (int l = 0; l < kKernelBELanes; ++l) r[l] = _mm256_loadu_ps(rows[l] + i0 + j);
    transposeLanes(r);
    for (int t = 0; t < kKernelBELanes; ++t)
      _mm256_store_ps(staged + (j + t) * kKernelBELanes, r[t]);
  }
  for (; j < m; ++j)
    for (int l = 0; l < kKernelBELanes; ++l) staged[j * kKernelBELanes + l] = rows[l][i0 + j];
}

}  // namespace

template <KernelBESwitches S>
void kernelBELanesRun(const KernelBEParams* const* params, float* const* words, float* levels,
                      float* const* outs, int count, int from, int to) {
  static_assert(kernelBELanesServe(S));
  using namespace band_word;
  constexpr bool gated = !S.directForm;
  constexpr bool dropOnRise = S.group == kGroupP;
  if (count <= 0 || from >= to) return;
  // Lanes past the calls repeat call 0 (its constants, inputs and a copy of
  // its words); their results are not read.
  const KernelBEParams* p[kKernelBELanes];
  float* w[kKernelBELanes];
  float spareWords[kKernelBELanes][kBandKernelWords];
  alignas(32) float level[kKernelBELanes];
  for (int l = 0; l < kKernelBELanes; ++l) {
    p[l] = params[l < count ? l : 0];
    if (l < count) {
      w[l] = words[l];
      level[l] = levels[l];
    } else {
      std::copy_n(words[0], kBandKernelWords, spareWords[l]);
      w[l] = spareWords[l];
      level[l] = levels[0];
    }
  }
  const V one = splat(1.0f), zero = _mm256_setzero_ps();
  const auto [G, fallBase, feedback, gateCoef, gateKeep, gateThreshold, gateSlope, attackDecay,
              attackRate, levelFloor, levelParam, cap, weight, weightInverse] =
      laneConstants<V>([&](auto get) { return laneValues(p, get); });
  const LaneRows<kKernelBELanes> rows(p);
  const V tableEnd = splat(2048.0f), u32End = splat(4294967296.0f);

  // The only words these members read or write.
  V carry = laneWord(w, levelCarry), gate = laneWord(w, gateLevel);
  V detector = laneWord(w, detectorGain), held = laneWord(w, heldGain);
  V curve = laneWord(w, curveGain);
  V L = _mm256_load_ps(level);

  // The rows' samples and the gains staged lane-interleaved a chunk at a time.
  alignas(32) float xs[kChunk * kKernelBELanes];
  alignas(32) float qs[kChunk * kKernelBELanes];
  alignas(32) float gws[kChunk * kKernelBELanes];
  alignas(32) float os[kChunk * kKernelBELanes];

  for (int i0 = from; i0 < to; i0 += kChunk) {
    const int m = std::min(kChunk, to - i0);
    stageRows(rows.detector, i0, m, xs);
    stageRows(rows.gainIn, i0, m, qs);
    stageRows(rows.stepWeight, i0, m, gws);
    for (int j = 0; j < m; ++j) {
      const V x = _mm256_load_ps(xs + j * kKernelBELanes);
      const V q = _mm256_load_ps(qs + j * kKernelBELanes);
      const V gw = _mm256_load_ps(gws + j * kKernelBELanes);
      const V invL = _mm256_div_ps(one, L);
      // Detector input and gate.
      const V y = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(detector, one), feedback, one), x);
      V a = one;
      if constexpr (gated) {
        gate = _mm256_fmadd_ps(gateCoef, gate, _mm256_mul_ps(gateKeep, y));
        const V open = _mm256_mul_ps(positive(_mm256_sub_ps(gate, gateThreshold)), gateSlope);
        a = select(less(open, one), open, one);
      }
      // Error and carry.
      const V e = _mm256_sub_ps(y, L);
      V A = _mm256_mul_ps(positive(carry), attackDecay);
      const V kept = _mm256_fmadd_ps(G, negative(carry), A);
      A = dropOnRise ? select(notGreater(e, zero), kept, A) : kept;
      const V d = _mm256_add_ps(e, A);
      const V v = _mm256_add_ps(d, zero);  // the law's boost + d, boost 0
      carry = d;
      // Level step.
      V fall = _mm256_mul_ps(fallBase, q);
      if constexpr (gated) fall = _mm256_mul_ps(fall, a);
      const V bracket = _mm256_fmadd_ps(positive(v), attackRate, _mm256_mul_ps(fall, negative(v)));
      V newL = _mm256_fmadd_ps(gw, bracket, L);
      newL = select(notAtLeast(newL, levelFloor), levelFloor, newL);
      // Gains at the old level: tablePosition's truncation (toward zero,
      // NaN and negatives to 0, saturating at 2^32 - 1, whose float is 2^32).
      const V t = _mm256_mul_ps(levelParam, invL);
      const V whole = _mm256_and_ps(
          greater(t, zero),
          _mm256_min_ps(_mm256_round_ps(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), u32End));
      const __m256i index = _mm256_cvttps_epi32(_mm256_min_ps(whole, tableEnd));
      const V frac = _mm256_sub_ps(t, whole);
      const V low = _mm256_add_ps(_mm256_sub_ps(one, t), whole);
      detector = laneTableValue(rows.gainTable, index, frac, low);
      curve = laneTableValue(rows.gainTableFb, index, frac, low);
      const V target = _mm256_mul_ps(cap, curve);
      const V upper = _mm256_mul_ps(weight, target);
      held = select(atLeast(held, upper), upper, held);
      const V lower = _mm256_mul_ps(weightInverse, target);
      held = select(notAtLeast(held, lower), lower, held);
      const V o = _mm256_mul_ps(weight, held);
      _mm256_store_ps(os + j * kKernelBELanes, select(atMost(o, cap), o, cap));
      L = newL;
    }
    // Eight samples at a time back to each lane's row by one 8 x 8
    // transpose; the chunk's last few one by one.
    int j = 0;
    for (; j + kKernelBELanes <= m; j += kKernelBELanes) {
      V gains[kKernelBELanes];
      for (int t = 0; t < kKernelBELanes; ++t)
        gains[t] = _mm256_load_ps(os + (j + t) * kKernelBELanes);
      transposeLanes(gains);
      for (int l = 0; l < count; ++l) _mm256_storeu_ps(outs[l] + i0 + j, gains[l]);
    }
    for (int l = 0; l < count; ++l)
      for (int t = j; t < m; ++t) outs[l][i0 + t] = os[t * kKernelBELanes + l];
  }

  storeLaneWord(w, count, levelCarry, carry);
  if constexpr (gated) storeLaneWord(w, count, gateLevel, gate);
  storeLaneWord(w, count, detectorGain, detector);
  storeLaneWord(w, count, heldGain, held);
  storeLaneWord(w, count, curveGain, curve);
  _mm256_store_ps(level, L);
  for (int l = 0; l < count; ++l) levels[l] = level[l];
}

#elif QL_KERNEL_BE_LANES

// 32-bit ARM: four lanes to a NEON vector. NEON flushes subnormal inputs
// and results to zero where the scalar law keeps them (the project's rule:
// scalar code keeps subnormals, vector code flushes, dynamics/numeric.h),
// so a lane's arithmetic has the scalar law's bits only while no operation
// meets a subnormal. The form runs a chunk of samples on the vectors while
// watching the few values the law's small results come from, and when any
// left its range it runs that chunk again lane by lane through kernelBERun
// from the words the chunk started with, so every lane has kernelBERun's
// bits either way.
//
// The range: zero, or a magnitude of at least 2^-30, for the constants
// (checked once a call; the level floor positive), the words at the
// chunk's start, and each sample the step weight and release weight, the
// four table values, 1 / L (so L <= 2^30; L >= floor >= 2^-30), the gate
// level and opening, the new carry and curve gain; the detector input at
// least 2^-47 (kDetectorLow). Then a product of such factors (at most four
// in the law) is at least 2^-120; a sum of two non-zero terms is the
// larger's lower bound over 2 or, cancelling, a multiple of the smaller
// term's unit in the last place, at least 2^-25 of its bound (a fused step:
// 2^-49 of the larger term's), so no exact result is below 2^-126 unless it
// is zero, and NEON rounds each as IEEE does. The quotient 1 / L is the
// scalar unit's own division. NaNs differ only in their payload (NEON gives
// the default NaN), as between the two machines' scalar forms.

namespace {

using V = float32x4_t;
using U = uint32x4_t;
constexpr int kVectorLanes = 4;

inline V splat(float v) { return vdupq_n_f32(v); }
inline U bitsOf(V v) { return vreinterpretq_u32_f32(v); }
inline V select(U c, V a, V b) { return vbslq_f32(c, a, b); }
// The compares as the instructions (dsp/neon_compare.h): no operand here is
// subnormal (the watch below).
inline U greater(V a, V b) { return neonAbove(a, b); }
inline U less(V a, V b) { return neonBelow(a, b); }
inline U atLeast(V a, V b) { return neonAtLeast(a, b); }
inline U atMost(V a, V b) { return neonAtMost(a, b); }
inline U notAtLeast(V a, V b) { return vmvnq_u32(neonAtLeast(a, b)); }
inline U notGreater(V a, V b) { return vmvnq_u32(neonAbove(a, b)); }
inline V positive(V v) { return vreinterpretq_f32_u32(vandq_u32(neonAboveZero(v), bitsOf(v))); }
inline V negative(V v) { return vreinterpretq_f32_u32(vandq_u32(neonBelowZero(v), bitsOf(v))); }

// The safe range as in dsp/neon_compare.h's NeonMagnitudeRange: the bits
// shifted left by one (sign dropped), less one (a zero wraps to the top),
// so the lowest over every watched value stays at or above kSafeLow exactly
// when each is a zero or at least 2^-30 in magnitude. Only the lower end:
// an overflow is an infinity on both units.
constexpr float kSafeLeast = 0x1p-30f;
constexpr uint32_t kSafeLow = (uint32_t(127 - 30) << 24) - 1u;
// The detector input's own lower end, 2^-47: it enters only y = f x with
// f = 1 + (gain - 1) feedback at least 2^-49, y only a difference with
// the level and a product with a constant (at least 2^-126 from there).
// Quiet bands' inputs sit between the two ends for whole chunks.
constexpr uint32_t kDetectorLow = (uint32_t(127 - 47) << 24) - 1u;

struct Watch {
  U low = vdupq_n_u32(0xFFFFFFFFu);
  void value(V v) { low = vminq_u32(low, vsubq_u32(vshlq_n_u32(bitsOf(v), 1), vdupq_n_u32(1))); }
  bool safe(uint32_t least = kSafeLow) const {
    const uint32x2_t l = vpmin_u32(vget_low_u32(low), vget_high_u32(low));
    return vget_lane_u32(vpmin_u32(l, l), 0) >= least;
  }
};

inline bool inSafeRange(float v) { return (floatBits(v) << 1) - 1u >= kSafeLow; }
// The levels at a chunk's start within [2^-30, 2^30]; later levels are at
// least the (checked) floor and their reciprocals are watched.
inline bool levelsInRange(V L) {
  const U shifted = vshlq_n_u32(bitsOf(L), 1);
  const U off = vsubq_u32(shifted, vdupq_n_u32(uint32_t(127 - 30) << 24));
  const U bad = vcgtq_u32(off, vdupq_n_u32(uint32_t(60) << 24));
  const uint32x2_t b = vpmax_u32(vget_low_u32(bad), vget_high_u32(bad));
  return vget_lane_u32(vpmax_u32(b, b), 0) == 0;
}

template <class Get>
V laneValues(const KernelBEParams* const* p, Get get) {
  float a[kVectorLanes];
  for (int l = 0; l < kVectorLanes; ++l) a[l] = get(*p[l]);
  return vld1q_f32(a);
}

V laneWord(float* const* words, int j) {
  float a[kVectorLanes];
  for (int l = 0; l < kVectorLanes; ++l) a[l] = words[l][j];
  return vld1q_f32(a);
}

void storeLaneWord(float* const* words, int j, V v) {
  float a[kVectorLanes];
  vst1q_f32(a, v);
  for (int l = 0; l < kVectorLanes; ++l) words[l][j] = a[l];
}

// Each lane's (first, second) table pair at its own index, split into the
// firsts and the seconds.
inline float32x4x2_t lanePairs(const float* const* tables, U index) {
  const float32x2_t p0 = vld1_f32(tables[0] + vgetq_lane_u32(index, 0));
  const float32x2_t p1 = vld1_f32(tables[1] + vgetq_lane_u32(index, 1));
  const float32x2_t p2 = vld1_f32(tables[2] + vgetq_lane_u32(index, 2));
  const float32x2_t p3 = vld1_f32(tables[3] + vgetq_lane_u32(index, 3));
  return vuzpq_f32(vcombine_f32(p0, p1), vcombine_f32(p2, p3));
}

// 1 / L in each lane by the scalar unit's IEEE division (VDIV on the
// vector register's own single-precision halves: taken out lane by lane,
// each went through a core register and back).
inline V reciprocals(V L) {
  register V level asm("q0") = L;
  register V r asm("q1");
  register float one asm("s8") = 1.0f;
  asm("vdiv.f32 s4, s8, s0\n\tvdiv.f32 s5, s8, s1\n\tvdiv.f32 s6, s8, s2\n\tvdiv.f32 s7, s8, s3"
      : "=w"(r)
      : "w"(level), "t"(one));
  return r;
}

// A 4 x 4 transpose (r[j] element l to r[l] element j).
inline void transposeLanes(V* r) {
  const float32x4x2_t a = vtrnq_f32(r[0], r[1]);
  const float32x4x2_t b = vtrnq_f32(r[2], r[3]);
  r[0] = vcombine_f32(vget_low_f32(a.val[0]), vget_low_f32(b.val[0]));
  r[1] = vcombine_f32(vget_low_f32(a.val[1]), vget_low_f32(b.val[1]));
  r[2] = vcombine_f32(vget_high_f32(a.val[0]), vget_high_f32(b.val[0]));
  r[3] = vcombine_f32(vget_high_f32(a.val[1]), vget_high_f32(b.val[1]));
}

constexpr int kChunk = 64;

// Samples [i0, i0 + m) of each lane's row into `staged` lane-interleaved
// (four samples at a time by one transpose), each watched as it comes and,
// Scaled, multiplied by `scale` (the law's first product with it). Out of
// line: inlined, its loop spilled the law's vectors around it.
template <bool Scaled>
[[gnu::noinline]] void stageRows(const float* const* rows, int i0, int m, float* staged,
                                 Watch& watch, V scale) {
  const float* r0 = rows[0] + i0;
  const float* r1 = rows[1] + i0;
  const float* r2 = rows[2] + i0;
  const float* r3 = rows[3] + i0;
  U low = watch.low;
  auto put = [&](float* to, V v) {
    low = vminq_u32(low, vsubq_u32(vshlq_n_u32(bitsOf(v), 1), vdupq_n_u32(1)));
    vst1q_f32(to, Scaled ? vmulq_f32(scale, v) : v);
  };
  int j = 0;
  for (; j + kVectorLanes <= m; j += kVectorLanes) {
    V r[kVectorLanes] = {vld1q_f32(r0 + j), vld1q_f32(r1 + j), vld1q_f32(r2 + j),
                         vld1q_f32(r3 + j)};
    transposeLanes(r);
    float* to = staged + j * kVectorLanes;
    put(to, r[0]);
    put(to + 4, r[1]);
    put(to + 8, r[2]);
    put(to + 12, r[3]);
  }
  for (; j < m; ++j) {
    const float a[kVectorLanes] = {r0[j], r1[j], r2[j], r3[j]};
    put(staged + j * kVectorLanes, vld1q_f32(a));
  }
  watch.low = low;
}

// Up to four calls: kernelBELanesRun's contract. TablesInRange: every
// lane has its gain quads (its tables hold only zeros and magnitudes of at
// least 2^-30, gainQuadsInLaneRange), so the values read from them need no
// watch, and each lane's four come in by one load.
template <KernelBESwitches S, bool TablesInRange>
void kernelBEVectorRun(const KernelBEParams* const* params, float* const* words, float* levels,
                       float* const* outs, int count, int from, int to) {
  using namespace band_word;
  constexpr bool gated = !S.directForm;
  constexpr bool dropOnRise = S.group == kGroupP;
  // Lanes past the calls repeat call 0 (constants, inputs and a copy of
  // its words); their results are not read.
  const KernelBEParams* p[kVectorLanes];
  float* w[kVectorLanes];
  float spareWords[kVectorLanes][kBandKernelWords];
  float level[kVectorLanes];
  for (int l = 0; l < kVectorLanes; ++l) {
    p[l] = params[l < count ? l : 0];
    if (l < count) {
      w[l] = words[l];
    } else {
      std::copy_n(words[0], kBandKernelWords, spareWords[l]);
      w[l] = spareWords[l];
    }
    level[l] = levels[l < count ? l : 0];
  }
  // The whole call lane by lane when a constant is out of range.
  bool constantsSafe = true;
  for (int l = 0; l < count; ++l) {
    const KernelBEParams& q = *p[l];
    for (const float c :
         {q.releaseDecay, q.releaseFactor, q.feedbackAmount, q.gatedReleaseCoef,
          1.0f - q.gatedReleaseCoef, q.gateThreshold, q.gateSlope, q.attackDecay, q.attackRate,
          q.levelFloor, q.levelParam, q.cap, q.weight, q.weightInverse})
      constantsSafe = constantsSafe && inSafeRange(c);
    constantsSafe = constantsSafe && q.levelFloor >= kSafeLeast;
  }
  // One or two calls cost less one at a time than a vector of four.
  if (!constantsSafe || count < 3) {
    for (int l = 0; l < count; ++l) kernelBERun<S>(*p[l], w[l], level[l], outs[l], from, to);
    for (int l = 0; l < count; ++l) levels[l] = level[l];
    return;
  }
  const V one = splat(1.0f);
  const auto [G, fallBase, feedback, gateCoef, gateKeep, gateThreshold, gateSlope, attackDecay,
              attackRate, levelFloor, levelParam, cap, weight, weightInverse] =
      laneConstants<V>([&](auto get) { return laneValues(p, get); });
  const LaneRows<kVectorLanes> rows(p);
  const float* quads[kVectorLanes];
  for (int l = 0; l < kVectorLanes; ++l) quads[l] = p[l]->gainQuads;
  const U tableEnd = vdupq_n_u32(2048u);

  float xs[kChunk * kVectorLanes];
  float qs[kChunk * kVectorLanes];
  float gws[kChunk * kVectorLanes];
  float os[kChunk * kVectorLanes];
  float cs[kChunk * kVectorLanes];

  V carry = laneWord(w, levelCarry), gate = laneWord(w, gateLevel);
  V detector = laneWord(w, detectorGain), held = laneWord(w, heldGain);
  V curve = laneWord(w, curveGain);
  V L = vld1q_f32(level);

  for (int i0 = from; i0 < to; i0 += kChunk) {
    const int m = std::min(kChunk, to - i0);
    Watch watch, detectorWatch;
    stageRows<false>(rows.detector, i0, m, xs, detectorWatch, one);
    stageRows<true>(rows.gainIn, i0, m, qs, watch, fallBase);
    stageRows<false>(rows.stepWeight, i0, m, gws, watch, one);
    const V carry0 = carry, gate0 = gate, detector0 = detector, held0 = held, curve0 = curve,
            L0 = L;
    watch.value(carry);
    watch.value(detector);
    watch.value(held);
    if constexpr (gated) watch.value(gate);
    const bool startSafe = levelsInRange(L);
    for (int j = 0; j < m; ++j) {
      const V x = vld1q_f32(xs + j * kVectorLanes);
      const V fallQ = vld1q_f32(qs + j * kVectorLanes);  // fallBase q
      const V gw = vld1q_f32(gws + j * kVectorLanes);
      const V invL = reciprocals(L);
      watch.value(invL);
      // Detector input and gate.
      const V y = vmulq_f32(vfmaq_f32(one, vsubq_f32(detector, one), feedback), x);
      V fall = fallQ;
      if constexpr (gated) {
        gate = vfmaq_f32(vmulq_f32(gateKeep, y), gateCoef, gate);
        const V open = vmulq_f32(positive(vsubq_f32(gate, gateThreshold)), gateSlope);
        watch.value(gate);
        watch.value(open);
        fall = vmulq_f32(fall, select(less(open, one), open, one));
      }
      // Error and carry; the law's boost + d with boost 0 is d but for a
      // zero's sign, which positive and negative do not keep.
      const V e = vsubq_f32(y, L);
      V A = vmulq_f32(positive(carry), attackDecay);
      const V kept = vfmaq_f32(A, G, negative(carry));
      A = dropOnRise ? select(notGreater(e, vdupq_n_f32(0.0f)), kept, A) : kept;
      const V d = vaddq_f32(e, A);
      carry = d;
      watch.value(d);
      // Level step.
      const V bracket = vfmaq_f32(vmulq_f32(fall, negative(d)), positive(d), attackRate);
      V newL = vfmaq_f32(L, gw, bracket);
      newL = select(notAtLeast(newL, levelFloor), levelFloor, newL);
      // Gains at the old level: tablePosition's VCVT truncation.
      const V t = vmulq_f32(levelParam, invL);
      const U whole = vcvtq_u32_f32(t);
      const V wholeF = vcvtq_f32_u32(whole);
      const U index = vminq_u32(whole, tableEnd);
      const V frac = vsubq_f32(t, wholeF);
      const V low = vaddq_f32(vsubq_f32(one, t), wholeF);
      float32x4x2_t g, c;
      if constexpr (TablesInRange) {
        // Lane l's quad is (g[i], g[i + 1], c[i], c[i + 1]) at its index i;
        // transposed, row j holds entry j of every lane's.
        V q[kVectorLanes] = {vld1q_f32(quads[0] + 4 * vgetq_lane_u32(index, 0)),
                             vld1q_f32(quads[1] + 4 * vgetq_lane_u32(index, 1)),
                             vld1q_f32(quads[2] + 4 * vgetq_lane_u32(index, 2)),
                             vld1q_f32(quads[3] + 4 * vgetq_lane_u32(index, 3))};
        transposeLanes(q);
        g = {{q[0], q[1]}};
        c = {{q[2], q[3]}};
      } else {
        g = lanePairs(rows.gainTable, index);
        c = lanePairs(rows.gainTableFb, index);
        watch.value(g.val[0]);
        watch.value(g.val[1]);
        watch.value(c.val[0]);
        watch.value(c.val[1]);
      }
      detector = vfmaq_f32(vmulq_f32(frac, g.val[1]), g.val[0], low);
      curve = vfmaq_f32(vmulq_f32(frac, c.val[1]), c.val[0], low);
      vst1q_f32(cs + j * kVectorLanes, curve);
      L = newL;
    }
    // Hold window and output, which the level does not read back.
    for (int j = 0; j < m; ++j) {
      const V cj = vld1q_f32(cs + j * kVectorLanes);
      watch.value(cj);
      const V target = vmulq_f32(cap, cj);
      const V upper = vmulq_f32(weight, target);
      held = select(atLeast(held, upper), upper, held);
      const V lower = vmulq_f32(weightInverse, target);
      held = select(notAtLeast(held, lower), lower, held);
      const V o = vmulq_f32(weight, held);
      vst1q_f32(os + j * kVectorLanes, select(atMost(o, cap), o, cap));
    }
    if (startSafe && watch.safe() && detectorWatch.safe(kDetectorLow)) {
      int j = 0;
      for (; j + kVectorLanes <= m; j += kVectorLanes) {
        V gains[kVectorLanes];
        for (int t = 0; t < kVectorLanes; ++t) gains[t] = vld1q_f32(os + (j + t) * kVectorLanes);
        transposeLanes(gains);
        for (int l = 0; l < count; ++l) vst1q_f32(outs[l] + i0 + j, gains[l]);
      }
      for (int l = 0; l < count; ++l)
        for (int t = j; t < m; ++t) outs[l][i0 + t] = os[t * kVectorLanes + l];
      continue;
    }
    // The chunk again, lane by lane, from its start.
    storeLaneWord(w, levelCarry, carry0);
    if constexpr (gated) storeLaneWord(w, gateLevel, gate0);
    storeLaneWord(w, detectorGain, detector0);
    storeLaneWord(w, heldGain, held0);
    storeLaneWord(w, curveGain, curve0);
    vst1q_f32(level, L0);
    for (int l = 0; l < count; ++l) kernelBERun<S>(*p[l], w[l], level[l], outs[l], i0, i0 + m);
    for (int l = count; l < kVectorLanes; ++l) {
      std::copy_n(w[0], kBandKernelWords, w[l]);
      level[l] = level[0];
    }
    carry = laneWord(w, levelCarry);
    gate = laneWord(w, gateLevel);
    detector = laneWord(w, detectorGain);
    held = laneWord(w, heldGain);
    curve = laneWord(w, curveGain);
    L = vld1q_f32(level);
  }

  storeLaneWord(w, levelCarry, carry);
  if constexpr (gated) storeLaneWord(w, gateLevel, gate);
  storeLaneWord(w, detectorGain, detector);
  storeLaneWord(w, heldGain, held);
  storeLaneWord(w, curveGain, curve);
  vst1q_f32(level, L);
  for (int l = 0; l < count; ++l) levels[l] = level[l];
}

}  // namespace

template <KernelBESwitches S>
void kernelBELanesRun(const KernelBEParams* const* params, float* const* words, float* levels,
                      float* const* outs, int count, int from, int to) {
  static_assert(kernelBELanesServe(S));
  if (from >= to) return;
  for (int l0 = 0; l0 < count; l0 += kVectorLanes) {
    const int n = std::min(kVectorLanes, count - l0);
    bool tablesInRange = true;
    for (int l = 0; l < n; ++l) tablesInRange = tablesInRange && params[l0 + l]->gainQuads;
    if (tablesInRange)
      kernelBEVectorRun<S, true>(params + l0, words + l0, levels + l0, outs + l0, n, from, to);
    else
      kernelBEVectorRun<S, false>(params + l0, words + l0, levels + l0, outs + l0, n, from, to);
  }
}

#endif

bool gainQuadsInLaneRange(const float* gainTable, const float* gainTableFb, float* quads) {
  for (int k = 0; k + 1 < kGainTableSize; ++k) {
    quads[4 * k] = gainTable[k];
    quads[4 * k + 1] = gainTable[k + 1];
    quads[4 * k + 2] = gainTableFb[k];
    quads[4 * k + 3] = gainTableFb[k + 1];
  }
  // A zero wraps to the top, so the lowest shifted value is at least 2^-30's
  // exactly when every entry is a zero or of at least that magnitude.
  constexpr uint32_t low = (uint32_t(127 - 30) << 24) - 1u;
  uint32_t least = 0xFFFFFFFFu;
  for (int k = 0; k < kGainTableSize; ++k) {
    least = std::min(least, (floatBits(gainTable[k]) << 1) - 1u);
    least = std::min(least, (floatBits(gainTableFb[k]) << 1) - 1u);
  }
  return least >= low;
}

#if QL_KERNEL_BE_LANES

namespace {

// runKernelFrame for calls side by side: each lane's start record, level,
// hop save and restart save as that frame makes them for its call.
template <KernelBESwitches S>
void kernelBELanesMember(const KernelCall* calls, int count) {
  BandState state[kKernelBELanes];
  KernelBEParams params[kKernelBELanes];
  const KernelBEParams* p[kKernelBELanes] = {};
  float* words[kKernelBELanes] = {};
  float* out[kKernelBELanes] = {};
  float level[kKernelBELanes];
  int k[kKernelBELanes];
  for (int l = 0; l < count; ++l) {
    const KernelCall& c = calls[l];
    DynamicsEngine& e = *c.engine;
    k[l] = bandChannelIndex(c.band, c.ch);
    state[l] = c.start == 0 ? e.bandState[k[l]] : e.bandStateRestart[k[l]];
    level[l] = kernelStartLevel(e, c.start, c.band, c.ch, c.paramBand);
    out[l] = e.bandGain[c.band] + c.ch * kChannelStride;
    loadKernelBEParams(c, S, params[l]);
    p[l] = &params[l];
    words[l] = state[l].words();
  }
  const int start = calls[0].start, end = calls[0].end;
  const int hopIndex = calls[0].engine->hopIndex;
  auto run = [&](int from, int to) { kernelBELanesRun<S>(p, words, level, out, count, from, to); };
  auto hopSave = [&]() {
    for (int l = 0; l < count; ++l) {
      DynamicsEngine& e = *calls[l].engine;
      std::copy_n(words[l], kBandKernelWords, e.bandState[k[l]].words());
      e.bandLevelRef[k[l]] = level[l];
      const float g = hopGainInput(calls[l], hopIndex);
      e.bandHopGain[k[l]] =
          S.directForm
              ? g
              : kernel_be_detail::gateFactor(params[l], words[l][band_word::gateLevel]) * g;
    }
  };
  if (start < hopIndex && hopIndex <= end) {
    run(start, hopIndex);
    hopSave();
    run(hopIndex, end);
  } else {
    if (kernelMakesHopSave(start, end, hopIndex)) hopSave();
    run(start, end);
  }
  for (int l = 0; l < count; ++l) {
    DynamicsEngine& e = *calls[l].engine;
    if (kernelMakesRestartSave(end))
      std::copy_n(words[l], kBandKernelWords, e.bandStateRestart[k[l]].words());
    e.bandLevelRefRestart[k[l]] = level[l];
  }
}

constexpr KernelBESwitches laneSwitches(DetectionGroup g, bool directForm) {
  KernelBESwitches s;
  s.group = g;
  s.directForm = directForm;
  return s;
}

}  // namespace

#define QL_KERNEL_BE_LANE_FORM(g, d)                                                              \
  template void kernelBELanesRun<laneSwitches(g, d)>(const KernelBEParams* const*, float* const*, \
                                                     float*, float* const*, int, int, int);
QL_KERNEL_BE_LANE_FORM(kGroupP, false)
QL_KERNEL_BE_LANE_FORM(kGroupP, true)
QL_KERNEL_BE_LANE_FORM(kGroupR, false)
QL_KERNEL_BE_LANE_FORM(kGroupR, true)
#undef QL_KERNEL_BE_LANE_FORM

KernelBELanesFn kernelLanesBE(const KernelKey& key) {
  if (key.family != kFamilyB || key.releaseClass != kReleaseU || key.shaping || key.limitFirst)
    return nullptr;
  // The member kernelMemberBE finds for such a key has exactly these switches.
  const bool d = key.directForm != 0;
  switch (key.group) {
    case kGroupP:
      return d ? &kernelBELanesMember<laneSwitches(kGroupP, true)>
               : &kernelBELanesMember<laneSwitches(kGroupP, false)>;
    case kGroupR:
      return d ? &kernelBELanesMember<laneSwitches(kGroupR, true)>
               : &kernelBELanesMember<laneSwitches(kGroupR, false)>;
    default:
      return nullptr;
  }
}

#else

KernelBELanesFn kernelLanesBE(const KernelKey&) { return nullptr; }

#endif

}  // namespace quillon
