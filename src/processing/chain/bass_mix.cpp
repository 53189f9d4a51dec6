/*
 * Row loops that mix, swap and limit what a step generated. splitBoost leaves the raw boost in the
 * row, and applyBoost rebuilds the signal from the compressed boost, the dry row and the same
 * floor.
 */
#include "processing/chain/bass_mix.h"

#include "dsp/vfp_rows.h"

namespace quillon {

void addScaled(float* x, const float* y, float g, int32_t n) { rowScaleAdd(x, y, g, n); }

void addDifference(float* x, const float* y, const float* dry, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] += y[i] - dry[i];
}

void swapChannels(float* row0, float* row1, const float* dry0, const float* dry1, int32_t n,
                  bool whole) {
  for (int32_t i = 0; i < n; ++i) {
    // Both samples are read first, since row0 is overwritten before row1 needs it.
    const float a = row0[i], b = row1[i];
    row0[i] = whole ? b : dry0[i] + (b - dry1[i]);
    row1[i] = whole ? a : dry1[i] + (a - dry0[i]);
  }
}

float splitBoost(float* row, const float* dry, float* floor, float k, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float d = row[i] - dry[i];
    row[i] = d;
    floor[i] = k * d;
  }
  return row[n / 2];
}

void applyBoost(float* row, const float* dry, const float* floor, float g, int32_t n) {
  // Where the scaled boost falls to the floor, the two cancel and the result is dry.
  for (int32_t i = 0; i < n; ++i) row[i] = dry[i] - floor[i] + limitBoost(row[i], floor[i], g);
}

float remainingBoost(float dm, float cm, float bm, float g) {
  if (dm == 0.0f) return 1.0f;
  return (dm - bm + limitBoost(cm, bm, g)) / dm;
}

void combineBoost(float* x, const float* ga, const float* gb, float k, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Gains 0.5 and 0.8 with k = 3 give 1.5; with k = 1 they give 0.5, so x stays.
    const float g = (ga[i] < gb[i] ? ga[i] : gb[i]) * k;
    x[i] *= g > 1.0f ? g : 1.0f;
  }
}

}  // namespace quillon
