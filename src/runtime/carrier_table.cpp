#include "runtime/carrier_table.h"

#include <cmath>

namespace quillon {

float carrierSineTable[kCarrierTableEntries][8];

namespace {

// sin(πt) from t reduced exactly to [0, 1/2] with the sign kept apart, so
// that every machine evaluates the same small argument and the zeros and
// peaks come out exact.
float sinPi(double t) {
  constexpr double kPi = 3.14159265358979323846;
  t = std::fmod(t, 2.0);
  double sign = 1.0;
  if (t >= 1.0) {
    t -= 1.0;
    sign = -1.0;
  }
  if (t > 0.5) t = 1.0 - t;
  return static_cast<float>(sign * std::sin(kPi * t));
}

}  // namespace

void buildCarrierSineTable() {
  // Multiples of π in each column; column 3 is 4(x + 1/8) = 4x + 0.5.
  constexpr double kMultiple[7] = {2.0, 4.0, 6.0, 4.0, 7.0, 7.5, 8.0};
  for (int i = 0; i < kCarrierTableEntries; ++i) {
    double x = i / 4096.0;
    for (int c = 0; c < 7; ++c)
      carrierSineTable[i][c] = sinPi(kMultiple[c] * x + (c == 3 ? 0.5 : 0.0));
    carrierSineTable[i][7] = 0.0f;
  }
}

}  // namespace quillon
