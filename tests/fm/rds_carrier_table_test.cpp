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

// The live carriers are whole multiples of a quarter of the pilot angle a
// (the clock's phase in pilot cycles): pilot sin a, subcarrier sin and cos
// 2a, RDS sin(3a + offset), RDS2 sin(3.5a, 3.75a, 4a + offset), computed
// here in double; each stream's envelope is one sine period over a bit of
// 16 pilot cycles (162 samples at 192 kHz, rounded), 0 past it.
TEST(Composite, LiveCarriersAreMultiplesOfThePilotAngle) {
  const int32_t period = static_cast<int32_t>(std::lround(16.0 * 192000.0 / 19000.0));
  for (const float offset : {0.0f, 0.7f}) {
    SCOPED_TRACE(offset);
    RdsModulator m;
    initCarrierClock(m.clock, 192000.0f);
    m.clock.offset = offset;
    for (int32_t k = 0; k < 200000; ++k) {
      CarrierSample x;
      stepLiveCarrier(m, true, &x);
      const double a = 2 * M_PI * m.clock.phase;
      const double o = offset;
      const double want[][2] = {{x.pilot, std::sin(a)},
                                {x.subSin, std::sin(2 * a)},
                                {x.subCos, std::cos(2 * a)},
                                {x.rds, std::sin(3 * a + o)},
                                {x.rds2[0], std::sin(3.5 * a + o)},
                                {x.rds2[1], std::sin(3.75 * a + o)},
                                {x.rds2[2], std::sin(4 * a + o)}};
      for (const auto& w : want) ASSERT_NEAR(w[0], w[1], 1e-5) << k;
      for (int32_t s = 0; s < 4; ++s) {
        const int32_t at = m.clock.streamCount[s] - 1;  // the count this sample used
        const double shape = at < period ? std::sin(2 * M_PI * at / period) : 0.0;
        ASSERT_NEAR(std::fabs(x.envelope[s]), std::fabs(shape), 1e-5) << k << " " << s;
      }
    }
  }
  // With RDS off the pilot and subcarrier go on, the data carriers are 0.
  RdsModulator m;
  initCarrierClock(m.clock, 192000.0f);
  for (int32_t k = 0; k < 1000; ++k) {
    CarrierSample x;
    stepLiveCarrier(m, false, &x);
    ASSERT_NEAR(x.pilot, std::sin(2 * M_PI * m.clock.phase), 1e-5) << k;
    const float off[] = {x.rds,         x.rds2[0],     x.rds2[1],     x.rds2[2],
                         x.envelope[0], x.envelope[1], x.envelope[2], x.envelope[3]};
    for (const float v : off) ASSERT_EQ(v, 0.0f) << k;
  }
}

}  // namespace
}  // namespace quillon
