#pragma once
#include <cmath>

namespace quillon {

// Sine and cosine of an angle given in turns (1 = a full circle), computed
// by our own arithmetic: the system's sin and cos may pick a different code
// path per processor (with or without fused multiply-add) and differ in the
// last bit between machines, which generated carriers must not. The angle
// is reduced to the nearest quarter turn and the remainder (at most an eighth
// of a turn, pi/4) goes through Taylor series to the 17th power, whose
// truncation error (below 1e-19) is far under double precision.
inline void sinCosTurns(double turns, double* sine, double* cosine) {
  const double quarters = 4.0 * (turns - std::floor(turns));
  const double q = std::floor(quarters + 0.5);
  const double x = (quarters - q) * 1.5707963267948966;
  const double x2 = x * x;
  double s = 1.0 / 355687428096000.0;   // 1/17!
  s = s * -x2 + 1.0 / 1307674368000.0;  // 1/15!
  s = s * -x2 + 1.0 / 6227020800.0;     // 1/13!
  s = s * -x2 + 1.0 / 39916800.0;       // 1/11!
  s = s * -x2 + 1.0 / 362880.0;         // 1/9!
  s = s * -x2 + 1.0 / 5040.0;           // 1/7!
  s = s * -x2 + 1.0 / 120.0;            // 1/5!
  s = s * -x2 + 1.0 / 6.0;              // 1/3!
  s = x - x * x2 * s;
  double c = 1.0 / 20922789888000.0;  // 1/16!
  c = c * -x2 + 1.0 / 87178291200.0;  // 1/14!
  c = c * -x2 + 1.0 / 479001600.0;    // 1/12!
  c = c * -x2 + 1.0 / 3628800.0;      // 1/10!
  c = c * -x2 + 1.0 / 40320.0;        // 1/8!
  c = c * -x2 + 1.0 / 720.0;          // 1/6!
  c = c * -x2 + 1.0 / 24.0;           // 1/4!
  c = c * -x2 + 0.5;                  // 1/2!
  c = 1.0 - x2 * c;
  switch (static_cast<int>(q) & 3) {
    case 0:
      *sine = s;
      *cosine = c;
      break;
    case 1:
      *sine = c;
      *cosine = -s;
      break;
    case 2:
      *sine = -s;
      *cosine = -c;
      break;
    default:
      *sine = -c;
      *cosine = s;
      break;
  }
}

}  // namespace quillon
