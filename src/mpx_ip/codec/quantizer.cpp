/*
 * Turns prediction residuals into signed level indices and back, for one double and two float
 * variants told apart by K. configureRate comes first: it picks the level table in the signal's
 * state and sets the limits held in the quantiser. After that quantise derives a step from the
 * state, finds the index and hands over to dequantise, which also updates the mean square behind
 * the next step. Factor control and side scale adjust the same state between those calls.
 */
#include "mpx_ip/codec/quantizer.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

constexpr double kMinimumStep = 1.0 / 32768.0;  // 2^-15

template <class T>
const T* exp2Steps();
template <>
const double* exp2Steps<double>() {
  return kExp2StepsDouble;
}
template <>
const float* exp2Steps<float>() {
  return kExp2StepsFloat;
}

}  // namespace

// Splits x into a power of two and a fraction in 0 .. 1, then interpolates between 64 table
// intervals. For x = -1.25, j is -1 and f is -0.25, which becomes scale 1/4 and f 0.75, so the
// result is p[48] / 4.
template <class T>
T exp2Approx(T x) {
  const auto j = static_cast<int32_t>(x);  // toward zero
  T scale = j >= 0 ? std::ldexp(T(1), j) : T(1) / std::ldexp(T(1), -j);
  T f = x - static_cast<T>(j);
  if (f < 0) {
    scale = scale / 2;
    f = f + 1;
  }
  const T u = 64 * f;
  // A tiny negative x can round f up to exactly 1; the limit then gives i = 63 and t = 1, which
  // reads p[64] as the last entry.
  const auto i = std::min<int32_t>(static_cast<int32_t>(u), 63);
  T t = u - static_cast<T>(i);
  if constexpr (sizeof(T) == sizeof(double)) t = static_cast<float>(t);
  const T* p = exp2Steps<T>();
  return (t * p[i + 1] + (1 - t) * p[i]) * scale;
}
template double exp2Approx<double>(double);
template float exp2Approx<float>(float);

// Each band includes its lower end: 200 is the first rate of table 1, 320 takes table 2, and 712
// upwards takes table 7.
int32_t tableIndexForRate(uint32_t rate) {
  if (rate <= 199) return 0;
  if (rate < 264) return 1;
  if (rate < 328) return 2;
  if (rate < 424) return 3;
  if (rate < 528) return 4;
  if (rate < 616) return 5;
  if (rate < 712) return 6;
  return 7;
}

template <class T, bool Adaptive, int K>
Quantizer<T, Adaptive, K>::Quantizer(const TesselConfig* config)
    : config(config), minimumFactor(static_cast<T>(100000.0)) {
  minimumStep = static_cast<T>(kMinimumStep);
  rateA = static_cast<T>(0.005);
  rateB = 0;
  if constexpr (sizeof(T) == sizeof(double)) {
    InitQuantizerTablesDouble(set.tables);
  } else {
    InitQuantizerTablesFloat(set);
  }
  // Runs after the table setup because it reads geometricStart; below that point a level equals
  // its index.
  for (QuantizerLevelTable<T>& t : set.tables) {
    for (int32_t i = 0; i < t.geometricStart; ++i) t.levels[i] = static_cast<T>(i);
  }
}

template <class T, bool Adaptive, int K>
void Quantizer<T, Adaptive, K>::configureRate(uint32_t rate, bool extended, bool variable,
                                              int32_t noiseLevel, StepState<T>& state) {
  state.tableIndex = tableIndexForRate(rate);
  const T r = static_cast<T>(rate);
  // Rate 320 gives 0.0075, or 0.01375 when extended.
  rateA = std::max(static_cast<T>(extended ? 4 : 2) / r + static_cast<T>(0.00125),
                   static_cast<T>(0.005));
  // Stays 1 up to rate 520 and reaches 2 at 720.
  rateB = std::max((r - 320) / 200, T(1));
  if constexpr (sizeof(T) == sizeof(double)) {
    minimumStep = kMinimumStep;
  } else {
    const float e = exp2Approx<float>(static_cast<float>(rate) * 1000.0f / 38400.0f * 0.5f - 0.35f);
    const float fr = static_cast<float>(rate);
    // The three ramps start at 320, 576 and 688 and together bring the bracket to 1.75 at 800. At
    // 320 it is 1 and e about 14.09, so o is about 0.284.
    float o = (1.0f + std::max(0.0f, (fr - 320.0f) * 0.2f / 480.0f) +
               std::max(0.0f, (fr - 576.0f) * 0.25f / 224.0f) +
               std::max(0.0f, (fr - 688.0f) * 0.3f / 112.0f)) *
              (4.0f / e);
    const uint32_t lowLimit = K == 5 ? 300 : 320;
    // Low rates scale the minimum by a cubic in the rate; at 200 the sum is about 5.39 and p
    // starts at about 1.054. The mix of float and double terms is part of the result.
    if (rate < lowLimit) {
      const auto r3 = static_cast<int32_t>(rate * rate * rate);
      const float c = -3.25849e-6f * static_cast<float>(r3);
      const float l = 0.8728359937667847f * fr;
      const double r2 = static_cast<double>(static_cast<float>(rate * rate));
      const double sum = static_cast<double>(c) + r2 * 0.00291719 - static_cast<double>(l) +
                         90.35299682617188 - 1.016270637512207;
      float p = static_cast<float>(sum / 100.0 + 1.0);
      if (K == 5) p = p / 1.0205f;
      if (variable) p = p + (std::max(fr - 77.0f, 0.0f) * 0.065f) / 211.0f;
      o = o * p;
    }
    minimumFactor = o;
    // Only raises the factor; one already above the new minimum is kept.
    state.factor = std::max(state.factor, o);
    minimumStep = singleStepFloor(variable, noiseLevel);
  }
}

// m is a rounded magnitude. Values beyond the table get the last index, and up to geometricStart
// the value is the index. Above that the search keeps m between levels[lo] and levels[hi], and a
// tie goes to the upper level.
template <class T, bool Adaptive, int K>
int32_t Quantizer<T, Adaptive, K>::levelIndex(T m, const QuantizerLevelTable<T>& t) const {
  const int32_t n = t.levelCount, k = t.geometricStart;
  if (m >= t.levels[n - 1]) return n - 1;
  if (m <= static_cast<T>(k)) return static_cast<int32_t>(m);
  int32_t lo = k, hi = n - 1;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (t.levels[mid] < m) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return t.levels[hi] - m > m - t.levels[lo] ? lo : hi;
}

template <class T, bool Adaptive, int K>
int32_t Quantizer<T, Adaptive, K>::quantise(T& residual, T& stepOut, StepState<T>& state) const {
  const T step = std::max(minimumStep, state.factor * std::sqrt(state.meanSquare));
  stepOut = step;
  const T q = roundHalfAway(residual / step);
  const int32_t i = levelIndex(std::fabs(q), set.tables[state.tableIndex]);
  const int32_t index = q < 0 ? -i : i;
  // dequantise takes the step through stepOut, so stepOut has to be set by now.
  residual = dequantise(index, stepOut, state);
  return index;
}

// stepOut carries the step in and, above geometricStart, the width of the level's cell out. With
// neighbouring levels 20 and 24 and a step of 0.01, the index of 24 returns 0.24 and leaves 0.04.
template <class T, bool Adaptive, int K>
T Quantizer<T, Adaptive, K>::dequantise(int32_t index, T& stepOut, StepState<T>& state) const {
  const QuantizerLevelTable<T>& t = set.tables[state.tableIndex];
  const T s = stepOut;
  const int32_t a = index < 0 ? -index : index;
  T v;
  if (a <= t.geometricStart) {
    v = static_cast<T>(index);
  } else {
    v = index < 0 ? -t.levels[a] : t.levels[a];
    T below = t.levels[a - 1];
    if constexpr (sizeof(T) == sizeof(double)) below = static_cast<float>(below);
    stepOut = (t.levels[a] - below) * s;
  }
  const T r = v * s;
  if constexpr (K == -1) {
    state.meanSquare = 0.9 * state.meanSquare + (0.1 * r) * r;
  } else if constexpr (K == 4) {
    state.meanSquare = 0.97f * state.meanSquare + (0.03f * r) * r;
  } else {
    // smoothing falls by at least 0.00029 per sample, faster once |r| exceeds divisor, and stops
    // at 0. Meanwhile the weight of the new sample rises towards 0.03 * rateB: from 0.01, small
    // residuals need 35 samples.
    state.smoothing =
        std::max(0.0f, state.smoothing - std::max(1.0f, std::fabs(r) / state.divisor) * 0.00029f);
    const auto w = static_cast<float>((0.03 - static_cast<double>(state.smoothing)) *
                                      static_cast<double>(rateB));
    state.meanSquare = w * r * r + (1.0f - w) * state.meanSquare;
  }
  return r;
}

// The caller supplies the step, and the state stays unchanged, unlike in quantise.
template <class T, bool Adaptive, int K>
int32_t Quantizer<T, Adaptive, K>::quantiseSide(T& residual, T& step,
                                                const StepState<T>& state) const {
  const QuantizerLevelTable<T>& t = set.tables[state.tableIndex];
  const T s = step;
  const T q = roundHalfAway(residual / s);
  const int32_t i = levelIndex(std::fabs(q), t);
  const int32_t index = q < 0 ? -i : i;
  T v;
  if (i <= t.geometricStart) {
    v = static_cast<T>(index);
  } else {
    v = index < 0 ? -t.levels[i] : t.levels[i];
    T below = t.levels[i - 1];
    if constexpr (sizeof(T) == sizeof(double)) below = static_cast<float>(below);
    step = (t.levels[i] - below) * s;
  }
  residual = s * v;
  return index;
}

// The factor is scaled by 2^((a - b) / n), so n must not be 0. An excess of n doubles it, a
// shortfall cuts it by a quarter at most, and growth beyond 6 counts twice (8 becomes 10).
template <class T, bool Adaptive, int K>
void Quantizer<T, Adaptive, K>::adaptFactor(int32_t a, int32_t b, uint32_t n, float level,
                                            StepState<T>& state) const {
  const T g = exp2Approx<T>(static_cast<T>(a - b) / static_cast<T>(n));
  const T g1 = g > static_cast<T>(0.75) ? g : static_cast<T>(0.75);
  const T g2 = g1 + std::max(T(0), g1 - 6);
  const T floor = sizeof(T) == sizeof(double) ? minimumStep : minimumFactor;
  // A quiet block whose step already sits at the minimum does not shrink the factor further.
  if (g2 > 1 || level >= 1e-4f || state.factor * std::sqrt(state.meanSquare) > minimumStep) {
    state.factor = std::max(floor, g2 * state.factor);
  }
}

// A peak hold with slow decay: index 10 in the unit range asks for 2, and small indices then need
// about 690 calls to bring that down to 1.
template <class T, bool Adaptive, int K>
void Quantizer<T, Adaptive, K>::updateSideScale(int32_t index, StepState<T>& state) const {
  const QuantizerLevelTable<T>& t = set.tables[state.tableIndex];
  const int32_t a = index < 0 ? -index : index;
  const T cell = a <= t.geometricStart ? T(1) : t.levels[a] - t.levels[a - 1];
  const T decayed = static_cast<T>(0.999) * state.sideScale;
  const T wanted = std::max(cell, static_cast<T>(0.2) * static_cast<T>(a));
  state.sideScale = std::max(decayed, wanted);
}

template class Quantizer<double, true, -1>;
template class Quantizer<float, true, 4>;
template class Quantizer<float, true, 5>;

}  // namespace quillon
