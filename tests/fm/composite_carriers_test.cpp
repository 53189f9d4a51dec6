/*
 * Checks the FM composite's carrier helpers by calling them directly, with no audio involved. The
 * gain and fade cases are tables of inputs and expected results. The carrier cases set up a
 * modulator's clock with `initCarrierClock`, which has to come before `stepLiveCarrier`, then step
 * it sample by sample and inspect the last sample and the clock state.
 */
#include "fm/composite/composite_carriers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillon {

TEST(CompositeCarriers, GainsFollowTheCompositeRate) {
  struct Case {
    float rate;
    CarrierGains want;
  };
  // 114 kHz is exactly twice the 57 kHz RDS subcarrier, and that row still expects the pilot
  // alone.
  const Case cases[] = {
      {44100.0f, {1, 0, 0, 0}},
      {114000.0f, {1, 0, 0, 0}},
      {128000.0f, {1, 1, 1, 0}},
      {192000.0f, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    const CarrierGains g = carrierGainsFor(c.rate, true, true, true);
    EXPECT_EQ(g.pilot, c.want.pilot) << c.rate;
    EXPECT_EQ(g.stereo, c.want.stereo) << c.rate;
    EXPECT_EQ(g.rds, c.want.rds) << c.rate;
    EXPECT_EQ(g.rds2, c.want.rds2) << c.rate;
  }
  const CarrierGains noRds = carrierGainsFor(192000.0f, true, false, true);
  EXPECT_EQ(noRds.rds, 0.0f);
  EXPECT_EQ(noRds.rds2, 0.0f);  // RDS off acts as RDS2 off
  const CarrierGains noPilot = carrierGainsFor(192000.0f, false, true, false);
  EXPECT_EQ(noPilot.pilot + noPilot.stereo, 0.0f);
}

TEST(CompositeCarriers, LiveBlockAdvancesBitClockByWholePilotCycles) {
  RdsModulator m;
  initCarrierClock(m.clock, 192000.0f);
  const CarrierClock& c = m.clock;
  // 16 * 192000 / 19000 = 161.7, rounded to 162 samples.
  EXPECT_EQ(c.symbolPeriod, 162);  // 16 pilot cycles at 192 kHz
  CarrierSample s;
  int32_t cycles = 0;
  const int n = 5000;
  for (int i = 0; i < n; ++i) cycles += stepLiveCarrier(m, true, &s);
  // 5000 * 19000 / 192000 = 494.8, so 494 whole cycles have been completed.
  EXPECT_EQ(cycles, static_cast<int32_t>(std::floor(n * 19000.0 / 192000.0)));
  EXPECT_EQ(m.pilotCycles, cycles);  // the RDS bit clock took every one
  EXPECT_GE(c.phase, 0.0);
  EXPECT_LT(c.phase, 4.0);
  // The subcarrier is the pilot's double: sin 2a = 2 sin a cos a.
  const double a = 6.283185307179586 * c.phase;
  // `s` holds the last step's output, which must match the phase the clock holds after that step.
  EXPECT_NEAR(s.subSin, std::sin(2 * a), 1e-6);
  EXPECT_NEAR(s.pilot, std::sin(a), 1e-6);
}

TEST(CompositeCarriers, RdsOffGivesSilentDataCarriers) {
  RdsModulator m;
  initCarrierClock(m.clock, 192000.0f);
  CarrierSample s;
  for (int i = 0; i < 10; ++i) stepLiveCarrier(m, false, &s);
  EXPECT_EQ(s.rds, 0.0f);
  EXPECT_EQ(s.envelope[0], 0.0f);
  EXPECT_EQ(m.clock.streamCount[0], 0);
}

TEST(CompositeCarriers, FadeTableShapes) {
  struct Case {
    int32_t order;
    bool longFade;
    int32_t l, d;
  };
  // The short fade has d = l / 4, the long one d = l / 2.
  const Case cases[] = {{8, false, 64, 16},  {9, true, 128, 64},   {10, false, 96, 24},
                        {10, true, 192, 96}, {11, false, 128, 32}, {14, true, 256, 128}};
  for (const Case& c : cases) {
    int32_t l, d;
    fadeShapeFor(c.order, c.longFade, &l, &d);
    EXPECT_EQ(l, c.l);
    EXPECT_EQ(d, c.d);
  }
  FadeTable t;
  EXPECT_TRUE(updateFadeTable(t, 96, 24));
  // An unchanged shape returns false.
  EXPECT_FALSE(updateFadeTable(t, 96, 24));
  EXPECT_TRUE(updateFadeTable(t, 128, 32));  // ring order 10 -> 11
  EXPECT_EQ(t.w[0], 1.0f);
  EXPECT_EQ(t.w[32], 1.0f);
  // Sample 80 is midway down the fall from 32 to 128.
  EXPECT_NEAR(t.w[80], 0.5f, 1e-6);
  EXPECT_LT(t.w[127], 0.001f);
}

}  // namespace quillon
