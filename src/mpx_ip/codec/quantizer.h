#pragma once

#include <cmath>
#include <cstdint>

#include "mpx_ip/codec/quantizer_tables.h"

namespace quillon {

struct TesselConfig;

// The step state of one coded signal: the running mean square of its
// dequantised error and the quality factor (step = factor x RMS), the
// table in use and, for the side signal, its scale.
template <class T>
struct StepState {
  T meanSquare = 0;
  T factor = 0;
  float smoothing = 0.0f;  // single-precision codec 5 only
  float divisor = 0.0f;
  int32_t tableIndex = 0;
  T sideScale = 1;
};

// 2^x by the 65-point table of 2^(i / 64) and linear interpolation: the
// same bits on every machine (no system exp2).
template <class T>
T exp2Approx(T x);

// The residual quantiser of one signal: a step from the running RMS, then
// the rounded magnitude mapped to the nearest level of one of eight
// non-uniform tables chosen by the bit rate. K names the codec (-1 the
// double one, 4 and 5 the single-precision ones).
// The single-precision step floor a rate configuration sets: 2^-15, or
// the noise level times that with a variable bit rate.
inline float singleStepFloor(bool variable, int32_t noiseLevel) {
  constexpr float base = 1.0f / 32768.0f;
  return variable ? static_cast<float>(noiseLevel) * base : base;
}

template <class T, bool Adaptive, int K>
class alignas(64) Quantizer {
 public:
  explicit Quantizer(const TesselConfig* config);

  // Table index, rate parameters and (single precision) the floors, from
  // the bit rate in kbit/s.
  void configureRate(uint32_t rate, bool extended, bool variable, int32_t noiseLevel,
                     StepState<T>& state);
  int32_t bitsPerIndex(const StepState<T>& state) const {
    return set.tables[state.tableIndex].bits;
  }
  // Main channels: residual in, dequantised residual out; the step used.
  int32_t quantise(T& residual, T& stepOut, StepState<T>& state) const;
  T dequantise(int32_t index, T& stepOut, StepState<T>& state) const;
  // Side signal with a given step; no mean-square update.
  int32_t quantiseSide(T& residual, T& step, const StepState<T>& state) const;
  // Stream version 4's side step from the envelope value: at least rate
  // parameter A times the side scale; the scale then follows each side code.
  T scaledSideStep(T envelope, const StepState<T>& state) const {
    const T s = static_cast<T>(1.414199948310852f) * envelope;
    const T floor = rateA * state.sideScale;
    return s > floor ? s : floor;
  }
  void updateSideScale(int32_t index, StepState<T>& state) const;
  // The quality-factor control after a block: a bits used, b the budget,
  // n the codes of the block, level the block's RMS.
  void adaptFactor(int32_t a, int32_t b, uint32_t n, float level, StepState<T>& state) const;

  const QuantizerLevelTable<T>& table(int32_t index) const { return set.tables[index]; }

  const TesselConfig* config;
  T minimumFactor;
  QuantizerTableSet<T> set;
  T minimumStep;
  T rateA;
  T rateB;

 private:
  int32_t levelIndex(T magnitude, const QuantizerLevelTable<T>& t) const;
};

// The side step of the double codec (and of codec 4 from its envelope):
// the larger main step over sqrt 2 as a float, at least 0.02.
template <class T>
inline T sideStepOf(T a, T b) {
  const T larger = a > b ? a : b;
  const T s = larger / static_cast<T>(1.414199948310852f);
  return s > static_cast<T>(0.02) ? s : static_cast<T>(0.02);
}

// The table index of a bit rate (kbit/s).
int32_t tableIndexForRate(uint32_t rate);

// q = x rounded to the nearest integer, halves away from zero.
template <class T>
inline T roundHalfAway(T x) {
  return std::round(x);
}

extern template class Quantizer<double, true, -1>;
extern template class Quantizer<float, true, 4>;
extern template class Quantizer<float, true, 5>;

}  // namespace quillon
