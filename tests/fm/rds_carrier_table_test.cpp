#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "fm/rds/rds_modulator.h"

namespace quillon {
namespace {

// The table mode gives the live generator's carriers (exact phases against
// the live mode's running sum) and steps the bit clock alike. The table
// spans four pilot periods against the sample clock when that cycle fits
// its 4,096 entries.
TEST(Composite, CarrierTableFollowsTheLiveCarriers) {
  struct Case {
    float rate;
    int32_t length;  // 0: no table
  };
  auto cycle = [](int64_t rate) { return 4 * rate / std::gcd(4 * rate, int64_t{19000}); };
  const Case cases[] = {{192000.0f, static_cast<int32_t>(cycle(192000))},
                        {176400.0f, static_cast<int32_t>(cycle(176400))},
                        {228000.0f, static_cast<int32_t>(cycle(228000))},
                        {100003.0f, 0},
                        {192000.5f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    RdsModulator live, table;
    initCarrierClock(live.clock, c.rate);
    initCarrierClock(table.clock, c.rate);
    table.buildTable(c.rate);
    ASSERT_EQ(table.tableLength, c.length);
    if (c.length == 0) continue;
    double worst = 0.0;
    for (int32_t k = 0; k < 300000; ++k) {
      CarrierSample a, b;
      stepLiveCarrier(live, true, &a);
      stepTableCarrier(table, true, &b);
      const double pairs[][2] = {
          {a.pilot, b.pilot},     {a.subSin, b.subSin},   {a.subCos, b.subCos},  {a.rds, b.rds},
          {a.rds2[0], b.rds2[0]}, {a.rds2[1], b.rds2[1]}, {a.rds2[2], b.rds2[2]}};
      for (const auto& p : pairs) worst = std::max(worst, std::fabs(p[0] - p[1]));
      // The exact pilot: sin(2 pi 19,000 (k + 1) / rate).
      const double want = std::sin(2 * M_PI * std::fmod(19000.0 * (k + 1) / c.rate, 1.0));
      ASSERT_NEAR(b.pilot, want, 1e-6) << k;
      ASSERT_LE(std::llabs(live.pilotCycles - table.pilotCycles), 1) << k;
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_NEAR(table.clock.phase, live.clock.phase, 1e-6);
  }
}

}  // namespace
}  // namespace quillon
