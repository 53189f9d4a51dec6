#include "dsp/turn_sine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillon {
namespace {

// Against the system's double sine and cosine over many turns and every
// quadrant boundary: within a few units in the last place (the test's own reduction rounds too).
TEST(TurnSine, MatchesTheLibraryToDoublePrecision) {
  const double cases[] = {0.0, 0.125, 0.25,  0.375, 0.5,  0.625,  0.75,   0.875,
                          1.0, -0.3,  3.999, 1e-12, 17.3, 0.2499, 0.2501, 123456.789};
  for (double t : cases) {
    double s, c;
    sinCosTurns(t, &s, &c);
    const double a = 6.283185307179586 * (t - std::floor(t));
    EXPECT_NEAR(s, std::sin(a), 1e-15) << t;
    EXPECT_NEAR(c, std::cos(a), 1e-15) << t;
  }
  double worst = 0.0;
  for (int32_t k = 0; k < 100000; ++k) {
    const double t = k / 100000.0;
    double s, c;
    sinCosTurns(t, &s, &c);
    worst = std::fmax(worst, std::fabs(s - std::sin(6.283185307179586 * t)));
    worst = std::fmax(worst, std::fabs(c - std::cos(6.283185307179586 * t)));
  }
  EXPECT_LT(worst, 1e-15);
}

}  // namespace
}  // namespace quillon
