/*
 * Lowers one band's gain curve against its neighbours' and merges the gains of a band group into
 * one curve. Each pair call takes one of three forms, chosen from the engine kind and stage
 * settings, and rewrites the target in place, so a later pass on the same curve starts from the
 * lowered values. Smoothing states and the scratch chain belong to the caller and link blocks and
 * passes.
 */
#include "multiband/stage/band_coupling.h"

#include <algorithm>
#include <cmath>

#include "dsp/vfp_rows.h"

namespace quillon {

namespace {

// A smoothing state outside its sane range restarts at 1.
void guardState(float* s) {
  if (!s) return;
  // Written as a negated range test so that a NaN, which fails the comparisons, also restarts.
  if (!(*s >= 1e-4f && *s < 4e27f)) *s = 1.0f;
}

void harmonicPass(const PairCurveCall& k) {
  guardState(k.firstState);
  guardState(k.thirdState);
  float* t = k.target;
  const float w = 1.0f / k.c;
  const bool third = k.third != nullptr;
  if (k.pairSmoothing >= 0.999f && !third) {
    for (int32_t i = 0; i < k.length; ++i) {
      const float g = t[i];
      // A weighted harmonic mean of both gains: with c = 2, second 0.25 and g = 1 it gives 1 /
      // (0.5 / 0.25 + 0.5) = 0.4.
      const float h2 = 1.0f / (w / k.second[i] + (1.0f - w) / g);
      t[i] = std::min(h2, g);
    }
    return;
  }
  float a = 1.0f, bias = 0.0f;
  if (k.pairSmoothing < 0.999f) {
    const float F =
        std::pow(k.pairSmoothing + 1.0f,
                 static_cast<float>(k.fftSize) / (static_cast<float>(k.length) * k.sampleRate));
    a = F - 1.0f;
    // Under a constant ratio h2 / g, y settles at that ratio plus bias / a = 1/24, so the smoothed
    // limit rests slightly above the harmonic one.
    bias = a / 24.0f;
  }
  // The third band follows at half the rate (whole without smoothing).
  const float a3 = k.pairSmoothing < 0.999f ? 0.5f * a : 1.0f;
  const float bias3 = 0.5f * bias;
  const float w3 = third ? 1.0f / k.e : 0.0f;
  // The state kept for the next block is the one after this point, not the last: length 8, fftSize
  // 4096 and hop 1024 give 6. The 64-bit product avoids overflow.
  const int32_t save =
      k.fftSize > 0 ? static_cast<int32_t>(int64_t{k.length} * (k.fftSize - k.hop) / k.fftSize) : 0;
  float y = k.firstState ? *k.firstState : 1.0f;
  float y3 = k.thirdState ? *k.thirdState : 1.0f;
  for (int32_t i = 0; i < k.length; ++i) {
    const float g = t[i];
    const float h2 = 1.0f / (w / k.second[i] + (1.0f - w) / g);
    y = (1.0f - a) * y + a * h2 / g + bias;
    const float l2 = std::min(y, 1.0f) * g;
    // The higher limit wins, so smoothing can only delay a reduction, and g caps the result.
    float v = std::min(g, std::max(h2, l2));
    if (third) {
      const float h3 = 1.0f / (w3 / k.third[i] + (1.0f - w3) / g);
      y3 = (1.0f - a3) * y3 + a3 * h3 / g + bias3;
      const float l3 = std::min(y3, 1.0f) * g;
      v = std::min(v, std::max(h3, l3));
    }
    t[i] = v;
    if (i == save) {
      if (k.firstState) *k.firstState = y;
      if (third && k.thirdState) *k.thirdState = y3;
    }
  }
}

void minimumPass(const PairCurveCall& k) {
  float* t = k.target;
  const float c = k.c;
  if (!k.scratch) {
    for (int32_t i = 0; i < k.length; ++i) t[i] = std::min(t[i], c * k.second[i]);
    return;
  }
  const bool merged = k.mergeState && *k.mergeState;
  for (int32_t i = 0; i < k.length; ++i) {
    // Until the chain has started, scratch is not read, so it needs no initial values.
    const float limit = merged ? std::min(k.scratch[i], k.second[i]) : k.second[i];
    const float s = std::min(c * limit, k.firstPair[i]);
    k.scratch[i] = s;
    t[i] = std::min(t[i], s);
  }
  // Stores kindA rather than 1: with kindA 0 the chain stays unstarted and the next pass ignores
  // scratch.
  if (k.mergeState && !merged) *k.mergeState = k.kindA;
}

void proportionalPass(const PairCurveCall& k) {
  float* t = k.target;
  const float c = k.c;
  if (c > 0.995f) {
    for (int32_t i = 0; i < k.length; ++i) t[i] = std::min(t[i], k.second[i]);
  } else if (k.pairLinearBlend) {
    // Scales the neighbour's distance from unity: c = 0.5 and second 0.4 limit to 0.7, where the
    // blend below turns g = 0.8 into 0.6.
    for (int32_t i = 0; i < k.length; ++i) t[i] = std::min(t[i], 1.0f + c * (k.second[i] - 1.0f));
  } else {
    for (int32_t i = 0; i < k.length; ++i) {
      const float g = t[i];
      t[i] = c * std::min(k.second[i], g) + (1.0f - c) * g;
    }
  }
}

}  // namespace

void limitPairCurve(const PairCurveCall& k) {
  if (k.length <= 0 || !k.target || !k.second) return;
  const bool harmonic = k.kindA && (k.pairOrder == 1 || (k.pairOrder == 2 && k.topPass));
  if (harmonic) {
    harmonicPass(k);
  } else if (k.kindA || k.shortEngineChunks) {
    minimumPass(k);
  } else {
    proportionalPass(k);
  }
}

void combineGroupGains(const float* const* curves, const float* w, int32_t first, int32_t last,
                       const float* own, bool capOwn, int32_t length, float* sum, float* out) {
  // The first band overwrites sum, so it needs no clearing; first must not exceed last.
  rowQuotient(sum, w[first], curves[first], length);
  for (int32_t b = first + 1; b <= last; ++b) rowQuotientAdd(sum, w[b], curves[b], length);
  if (capOwn) {
    for (int32_t i = 0; i < length; ++i) out[i] = std::min(1.0f / sum[i], own[i]);
  } else {
    rowQuotient(out, 1.0f, sum, length);
  }
}

}  // namespace quillon
