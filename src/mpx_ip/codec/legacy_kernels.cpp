/*
 * Holds the arithmetic of the older coder: a predictor that analyses its ring afresh for every
 * sample, a quantiser with a level table built from the rate, the factor control and the byte
 * forms of a channel's state. A step record passed in by the caller links them: buildLevels sets
 * its level count, each quantised sample moves its mean square, and the factor control scales the
 * next steps. buildLevels therefore has to run before anything is quantised.
 */
#include "mpx_ip/codec/legacy_kernels.h"

#include <algorithm>
#include <cmath>

#include "mpx_ip/codec/predictor.h"

namespace quillon {

// The halves are not exact mirrors (0.990023916182 against 0.990023888971), so computing one from
// the other would change the predictions.
template <>
const double HammingWindowFilter<16>::coefficients[16] = {
    0.086956521739, 0.126424912525, 0.238005612207, 0.402405295035, 0.591197797624, 0.771739157646,
    0.912812137085, 0.990023916182, 0.990023888971, 0.912812082664, 0.771739089619, 0.591197719393,
    0.402405227008, 0.238005530575, 0.126424858104, 0.086956521739};

template <>
const double HammingWindowFilter<6>::coefficients[6] = {
    0.086956521739, 0.402405295035, 0.912812137085, 0.912812082664, 0.402405227008, 0.086956521739};

// The window shapes only the analysis copy; the prediction itself is summed over the unwindowed
// ring. Row j of a keeps the full coefficient set of order j, so the best order can be chosen
// after the recursion has finished.
template <int N>
double LegacyPredictor<N>::predict() {
  double w[N];
  for (int32_t n = 0; n < N; ++n) w[n] = oldest(n);
  HammingWindowFilter<N>::applyToDoubles(w);
  double r[N];
  for (int32_t k = 0; k < N; ++k) {
    double sum = 0.0;
    for (int32_t n = 0; n + k < N; ++n) sum += w[n] * w[n + k];
    r[k] = sum * (1.0 / N);
  }
  e[0] = r[0];
  for (int32_t j = 1; j < N; ++j) {
    double sum = 0.0;
    for (int32_t i = 1; i < j; ++i) sum += a[j - 1][i] * r[j - i];
    // The tiny addend keeps a silent ring from dividing 0 by 0: k becomes 0, all errors tie at 0,
    // and order 0 predicts 0.
    const double k = (r[j] - sum) / (e[j - 1] + 2.2250738585072014e-308);
    for (int32_t i = 1; i < j; ++i) a[j][i] = a[j - 1][i] - k * a[j - 1][j - i];
    a[j][j] = k;
    e[j] = (1.0 - k * k) * e[j - 1];
  }
  // The order of least error; the lower one on equal errors.
  order = 0;
  for (int32_t j = 1; j < N; ++j) {
    if (e[j] < e[order]) order = j;
  }
  double prediction = 0.0;
  for (int32_t i = 1; i <= order; ++i) prediction += a[order][i] * oldest(N - i);
  return clampPrediction(prediction);
}

// a and e need no clearing, since predict writes each entry before reading it.
template <int N>
void LegacyPredictor<N>::restart() {
  std::fill(ring, ring + N, 0.0);
  position = 0;
}

template <int N>
void LegacyPredictor<N>::reload(const double* values) {
  std::copy(values, values + N, ring);
  position = 0;
}

template class LegacyPredictor<16>;
template class LegacyPredictor<6>;

// Rate 95 gives 1, 96 gives 2 and 320 gives 16.
double legacyUnitRange(int32_t rate) {
  // round((rate - 64) / 64) with halves up.
  const auto m = static_cast<int32_t>(std::floor((rate - 64) / 64.0 + 0.5));
  return std::ldexp(1.0, m);
}

// At rate 320 the levels run 0, 1 .. 16, then 17, 18.0625 and so on by a factor of 1.0625, 154 in
// all, which takes 8 bits. The bits cover the magnitude; the sign is not counted.
int32_t LegacyQuantizer::buildLevels(int32_t rate, LegacyStep& state) {
  scale = legacyUnitRange(rate);
  int32_t count = 1;
  levels[0] = 0.0;
  while (count < kMaxLevels) {
    const double last = levels[count - 1];
    const double next = last < scale ? last + 1.0 : last * (1.0 + 1.0 / scale);
    if (next > 65536.0) break;
    levels[count++] = next;
  }
  state.levelCount = count;
  int32_t bits = 0;
  while ((1 << bits) < count) ++bits;
  return bits;
}

double LegacyQuantizer::stepOf(const LegacyStep& state) const {
  return std::max(1.0 / 32768.0, state.factor * std::sqrt(state.meanSquare) / scale);
}

int32_t LegacyQuantizer::nearestIndex(double q, int32_t count) const {
  // q rounded to the nearest integer, halves away from zero.
  const double rounded = std::round(q);
  const double m = std::fabs(rounded);
  int32_t i = 1;
  while (i < kMaxLevels - 1 && levels[i] < m && i < count - 1) ++i;
  // A tie takes the upper level: at rate 64 the levels are 0, 1, 2, 4, 8, so 3 goes to index 3,
  // level 4. Values past the top stay on the last level.
  if (m - levels[i - 1] < levels[i] - m) --i;
  i = std::min(i, count - 1);
  return rounded < 0 ? -i : i;
}

int32_t LegacyQuantizer::quantise(double& residual, double& stepOut, LegacyStep& state) const {
  const double step = stepOf(state);
  stepOut = step;
  const int32_t index = nearestIndex(residual / step, state.levelCount);
  residual = dequantise(index, stepOut, state);
  return index;
}

double LegacyQuantizer::dequantise(int32_t index, double& stepOut, LegacyStep& state) const {
  const double value = index < 0 ? -levels[-index] : levels[index];
  // The step has to be taken before meanSquare moves, so that it equals the one quantise divided
  // by.
  stepOut = stepOf(state);
  const double r = value * stepOut;
  state.meanSquare = 0.1 * r * r + 0.9 * state.meanSquare;
  return r;
}

int32_t LegacyQuantizer::quantiseSide(double& residual, double step, LegacyStep& state) const {
  const int32_t index = nearestIndex(residual / step, state.levelCount);
  const double value = index < 0 ? -levels[-index] : levels[index];
  residual = step * value;
  state.meanSquare = 0.1 * residual * residual + 0.9 * state.meanSquare;
  return index;
}

// Both forms reduce to simple sums: with q = 1.2 the factor gains 0.2, with q = 0.8 it loses 0.1.
// target must not be 0.
void adaptLegacyFactor(uint32_t used, uint32_t target, LegacyStep& state, float level) {
  const double q = static_cast<double>(used) / static_cast<double>(target);
  if (used >= target) {
    state.factor = 0.5 * state.factor + 0.5 * (2.0 * (q - 1.0) + state.factor);
  } else if (static_cast<double>(level) >= 1e-4) {
    const double f = 0.5 * state.factor + 0.5 * (state.factor - (1.0 - q));
    state.factor = f > 0.0 ? f : 0.0;
  }
}

// 0 gives 128 and 0.5 gives 192, both restored exactly; 1.0 would give 256, is held at 255 and
// comes back as 0.9921875.
uint8_t legacyHistoryByte(double x) {
  const double c = std::min(1.0, std::max(-1.0, x));
  return static_cast<uint8_t>(std::min(255.0, std::trunc(128.0 + 128.0 * c)));
}

// Saturates from 0.05 on; 0.025 gives 127 and returns as about 0.0249.
uint8_t legacyMeanSquareByte(double ms) {
  return static_cast<uint8_t>(std::trunc(255.0 * std::min(20.0 * ms, 1.0)));
}

// The square root spends more of the codes on small factors, and 64 or more saturates. Factor 16
// gives 127 and returns as about 15.87.
uint8_t legacyFactorByte(double factor) {
  return static_cast<uint8_t>(std::trunc(255.0 * std::min(std::sqrt(factor) / 8.0, 1.0)));
}

double legacyHistoryValue(uint8_t b) { return (static_cast<double>(b) - 128.0) / 128.0; }

double legacyMeanSquareValue(uint8_t b) { return static_cast<double>(b) / 255.0 * 0.05; }

double legacyFactorValue(uint8_t b) {
  const double f = 8.0 * static_cast<double>(b) / 255.0;
  return f * f;
}

}  // namespace quillon
