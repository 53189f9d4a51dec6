#pragma once

#include <cstdint>

namespace quillon {

// The window of the older format's predictors: N Hamming coefficients as
// the format stores them (the 6-tap set is every third value of the
// 16-tap one).
template <int N>
struct HammingWindowFilter {
  static const double coefficients[N];
  // Each value times its coefficient: in double, stored as float.
  static void applyToFloats(float* frame) {
    for (int32_t n = 0; n < N; ++n) {
      frame[n] = static_cast<float>(static_cast<double>(frame[n]) * coefficients[n]);
    }
  }
  // Each value times its coefficient, the product rounded to float.
  static void applyToDoubles(double* frame) {
    for (int32_t n = 0; n < N; ++n) {
      frame[n] = static_cast<double>(static_cast<float>(frame[n] * coefficients[n]));
    }
  }
};

// The predictor of the older format: a short ring of N reconstructed
// samples, windowed, whose autocorrelation gives every order's
// coefficients by the Durbin recursion (with divisions); each sample is
// predicted with the order of least error. N = 16 for the main channels,
// 6 for the side signal.
template <int N>
class LegacyPredictor {
 public:
  void push(double value) {
    ring[position] = value;
    position = (position + 1) % N;
  }
  // Analyses the ring and returns the prediction, within -1.5 .. 1.5.
  double predict();
  // An empty ring (the side signal at a reset packet).
  void restart();
  // Ring slots 0 .. N-1 from `values`, the next write at slot 0.
  void reload(const double* values);
  // Slot i counted from the oldest sample.
  double oldest(int32_t i) const { return ring[(position + i) % N]; }
  // The order the last prediction used.
  int32_t lastOrder() const { return order; }

 private:
  double ring[N] = {};
  int32_t position = 0;
  int32_t order = 0;
  double a[N][N] = {};  // set p: a1 .. ap at 1 .. p
  double e[N] = {};
};

// The step record of one signal.
struct LegacyStep {
  double meanSquare = 0.0;
  double factor = 0.0;
  int32_t levelCount = 0;
};

// The quantiser of the older format: its level table follows the bit
// rate (unit steps up to s = 2^round((rate - 64) / 64), then growing by
// 1 + 1/s up to 65,536, at most 4,096 levels).
class LegacyQuantizer {
 public:
  static constexpr int32_t kMaxLevels = 4096;

  // Builds the table for `rate` kbit/s; returns the bits per index.
  int32_t buildLevels(int32_t rate, LegacyStep& state);
  // Main channels: the residual in, its dequantised value out; the step.
  int32_t quantise(double& residual, double& stepOut, LegacyStep& state) const;
  double dequantise(int32_t index, double& stepOut, LegacyStep& state) const;
  // Side signal with a given step.
  int32_t quantiseSide(double& residual, double step, LegacyStep& state) const;
  double level(int32_t i) const { return levels[i]; }

 private:
  int32_t nearestIndex(double q, int32_t count) const;
  double stepOf(const LegacyStep& state) const;

  double scale = 16.0;  // s
  double levels[kMaxLevels] = {};
};

// 2^round((rate - 64) / 64), halves up: the unit-step range of the level
// table, and the turnover point of the coder (truncated).
double legacyUnitRange(int32_t rate);

// The quality-factor control after a block: over the target the factor
// grows by the overshoot, under it (unless the block is quiet) it falls by
// half the shortfall, not below 0.
void adaptLegacyFactor(uint32_t used, uint32_t target, LegacyStep& state, float level);

// The bytes of a channel's state in a reset packet, and their values.
uint8_t legacyHistoryByte(double x);
uint8_t legacyMeanSquareByte(double ms);
uint8_t legacyFactorByte(double factor);
double legacyHistoryValue(uint8_t b);
double legacyMeanSquareValue(uint8_t b);
double legacyFactorValue(uint8_t b);

}  // namespace quillon
