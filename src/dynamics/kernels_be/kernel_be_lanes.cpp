#include "dynamics/kernels_be/kernel_be_lanes.h"

#include <algorithm>
#include <cstdint>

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
  const float* gainTable[kKernelBELanes];
  const float* gainTableFb[kKernelBELanes];
  const float* detectorRows[kKernelBELanes];
  const float* gainInRows[kKernelBELanes];
  const float* stepWeightRows[kKernelBELanes];
  for (int l = 0; l < kKernelBELanes; ++l) {
    gainTable[l] = p[l]->gainTable;
    gainTableFb[l] = p[l]->gainTableFb;
    detectorRows[l] = p[l]->detector;
    gainInRows[l] = p[l]->gainIn;
    stepWeightRows[l] = p[l]->stepWeight;
  }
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
    stageRows(detectorRows, i0, m, xs);
    stageRows(gainInRows, i0, m, qs);
    stageRows(stepWeightRows, i0, m, gws);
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
      detector = laneTableValue(gainTable, index, frac, low);
      curve = laneTableValue(gainTableFb, index, frac, low);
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
      for (int t = 0; t < kKernelBELanes; ++t)
        rows[t] = _mm256_load_ps(os + (j + t) * kKernelBELanes);
      transposeLanes(rows);
      for (int l = 0; l < count; ++l) _mm256_storeu_ps(outs[l] + i0 + j, rows[l]);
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
