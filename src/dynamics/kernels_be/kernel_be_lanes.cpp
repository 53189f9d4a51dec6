#include "dynamics/kernels_be/kernel_be_lanes.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "dynamics/kernels_be/kernel_members_be.h"

#if QL_KERNEL_BE_LANES
#include <immintrin.h>
#endif

namespace quillon {

#if QL_KERNEL_BE_LANES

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

// A float array of every lane (its gain tables, its detector, gain input
// and step weight rows), read through offsets from lane 0's: 64-bit byte
// offsets, and where every lane's array lies within 2^31 - 2^13 floats of
// lane 0's (as the arrays of engines on one heap do), 32-bit float offsets,
// which read eight lanes in one gather instead of four.
struct LaneArray {
  const float* base;
  __m256i offsetLow, offsetHigh;  // bytes, lanes 0-3 and 4-7
  __m256i index;                  // floats, when near
  bool near;
};

LaneArray laneArray(const KernelBEParams* const* p, const float* KernelBEParams::*array) {
  LaneArray t;
  t.base = p[0]->*array;
  alignas(32) int64_t off[kKernelBELanes];
  alignas(32) int32_t index[kKernelBELanes];
  t.near = true;
  for (int l = 0; l < kKernelBELanes; ++l) {
    off[l] = reinterpret_cast<intptr_t>(p[l]->*array) - reinterpret_cast<intptr_t>(t.base);
    const int64_t floats = off[l] / int64_t{sizeof(float)};
    const bool fits = off[l] % int64_t{sizeof(float)} == 0 && floats < (int64_t{1} << 31) - 8192 &&
                      floats > -(int64_t{1} << 31) + 8192;
    t.near = t.near && fits;
    index[l] = fits ? int32_t(floats) : 0;
  }
  t.offsetLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(off));
  t.offsetHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(off + 4));
  t.index = _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
  return t;
}

// Each lane's element i of its array (i the same in every lane).
template <bool Near>
inline V laneRowValue(const LaneArray& r, int i) {
  if constexpr (Near) return _mm256_i32gather_ps(r.base + i, r.index, 4);
  const __m128 low = _mm256_i64gather_ps(r.base + i, r.offsetLow, 1);
  const __m128 high = _mm256_i64gather_ps(r.base + i, r.offsetHigh, 1);
  return _mm256_set_m128(high, low);
}

// kernel_be_detail::tableValue: the pair at each lane's own index.
template <bool Near>
inline V laneTableValue(const LaneArray& t, __m256i index, V frac, V low) {
  V first, second;
  if constexpr (Near) {
    const __m256i at = _mm256_add_epi32(t.index, index);
    first = _mm256_i32gather_ps(t.base, at, 4);
    second = _mm256_i32gather_ps(t.base + 1, at, 4);
  } else {
    const __m256i byteLow =
        _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(index)), 2);
    const __m256i byteHigh =
        _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(index, 1)), 2);
    const __m256i atLow = _mm256_add_epi64(t.offsetLow, byteLow);
    const __m256i atHigh = _mm256_add_epi64(t.offsetHigh, byteHigh);
    first = _mm256_set_m128(_mm256_i64gather_ps(t.base, atHigh, 1),
                            _mm256_i64gather_ps(t.base, atLow, 1));
    second = _mm256_set_m128(_mm256_i64gather_ps(t.base + 1, atHigh, 1),
                             _mm256_i64gather_ps(t.base + 1, atLow, 1));
  }
  return _mm256_fmadd_ps(first, low, _mm256_mul_ps(frac, second));
}

// Gains staged lane-interleaved a chunk at a time.
constexpr int kChunk = 64;

// Eight vectors of eight lanes at in (sample j's lanes at in + 8 j) into
// eight rows of eight samples (lane l's in rows[l]): moves only.
inline void transposeLanes(const float* in, V* rows) {
  V r[kKernelBELanes], t[kKernelBELanes], u[kKernelBELanes];
  for (int j = 0; j < kKernelBELanes; ++j) r[j] = _mm256_load_ps(in + j * kKernelBELanes);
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
    rows[j] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x20);
    rows[j + 4] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x31);
  }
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
  const V G = laneValues(p, [](const KernelBEParams& q) { return q.releaseDecay; });
  const V fallBase = laneValues(p, [](const KernelBEParams& q) { return q.releaseFactor; });
  const V feedback = laneValues(p, [](const KernelBEParams& q) { return q.feedbackAmount; });
  const V gateCoef = laneValues(p, [](const KernelBEParams& q) { return q.gatedReleaseCoef; });
  const V gateKeep =
      laneValues(p, [](const KernelBEParams& q) { return 1.0f - q.gatedReleaseCoef; });
  const V gateThreshold = laneValues(p, [](const KernelBEParams& q) { return q.gateThreshold; });
  const V gateSlope = laneValues(p, [](const KernelBEParams& q) { return q.gateSlope; });
  const V attackDecay = laneValues(p, [](const KernelBEParams& q) { return q.attackDecay; });
  const V attackRate = laneValues(p, [](const KernelBEParams& q) { return q.attackRate; });
  const V levelFloor = laneValues(p, [](const KernelBEParams& q) { return q.levelFloor; });
  const V levelParam = laneValues(p, [](const KernelBEParams& q) { return q.levelParam; });
  const V cap = laneValues(p, [](const KernelBEParams& q) { return q.cap; });
  const V weight = laneValues(p, [](const KernelBEParams& q) { return q.weight; });
  const V weightInverse = laneValues(p, [](const KernelBEParams& q) { return q.weightInverse; });
  const LaneArray gainTable = laneArray(p, &KernelBEParams::gainTable);
  const LaneArray gainTableFb = laneArray(p, &KernelBEParams::gainTableFb);
  const V tableEnd = splat(2048.0f), u32End = splat(4294967296.0f);

  // The only words these members read or write.
  V carry = laneWord(w, levelCarry), gate = laneWord(w, gateLevel);
  V detector = laneWord(w, detectorGain), held = laneWord(w, heldGain);
  V curve = laneWord(w, curveGain);
  V L = _mm256_load_ps(level);

  const LaneArray detectorRows = laneArray(p, &KernelBEParams::detector);
  const LaneArray gainInRows = laneArray(p, &KernelBEParams::gainIn);
  const LaneArray stepWeightRows = laneArray(p, &KernelBEParams::stepWeight);
  alignas(32) float os[kChunk * kKernelBELanes];

  // The loop in two forms, with the near arrays' one gather or without.
  auto run = [&](auto near) {
    constexpr bool Near = decltype(near)::value;
    for (int i0 = from; i0 < to; i0 += kChunk) {
      const int m = std::min(kChunk, to - i0);
      for (int j = 0; j < m; ++j) {
        const V x = laneRowValue<Near>(detectorRows, i0 + j);
        const V q = laneRowValue<Near>(gainInRows, i0 + j);
        const V gw = laneRowValue<Near>(stepWeightRows, i0 + j);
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
        const V bracket =
            _mm256_fmadd_ps(positive(v), attackRate, _mm256_mul_ps(fall, negative(v)));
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
        detector = laneTableValue<Near>(gainTable, index, frac, low);
        curve = laneTableValue<Near>(gainTableFb, index, frac, low);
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
        V rows[kKernelBELanes];
        transposeLanes(os + j * kKernelBELanes, rows);
        for (int l = 0; l < count; ++l) _mm256_storeu_ps(outs[l] + i0 + j, rows[l]);
      }
      for (int l = 0; l < count; ++l)
        for (int t = j; t < m; ++t) outs[l][i0 + t] = os[t * kKernelBELanes + l];
    }
  };
  if (gainTable.near && gainTableFb.near && detectorRows.near && gainInRows.near &&
      stepWeightRows.near)
    run(std::true_type{});
  else
    run(std::false_type{});

  storeLaneWord(w, count, levelCarry, carry);
  if constexpr (gated) storeLaneWord(w, count, gateLevel, gate);
  storeLaneWord(w, count, detectorGain, detector);
  storeLaneWord(w, count, heldGain, held);
  storeLaneWord(w, count, curveGain, curve);
  _mm256_store_ps(level, L);
  for (int l = 0; l < count; ++l) levels[l] = level[l];
}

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
