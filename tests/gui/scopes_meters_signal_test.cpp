#include <gtest/gtest.h>

#include <cmath>

#include "gui/scopes/compact_meter.h"
#include "params/displays/meters.h"
#include "params/tree/param_ids.h"
#include "scopes_world.h"

namespace quillon {
namespace {

using scopes_test::ScopesWorld;

// How far row y of the bar at the top-left shows the bar's colour: the
// last pixel in the lit colour, ignoring the scale's tick columns.
int32_t litLength(const ScopesWorld& w, int32_t y, int32_t length, uint32_t lit) {
  int32_t end = 0;
  for (int32_t x = 0; x < length; ++x)
    if (w.pixel(x, y) == lit) end = x + 1;
  return end;
}

// A -6 dBFS tone lights the input meter to the -6 dB mark of its -30..0 dB
// scale, the level the meter's parameter reports.
TEST(MeterBarSignal, SixDecibelsBelowFullScaleReachesTheMark) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w(400, 100);
  ASSERT_TRUE(w.start("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)"));
  auto* p = dynamic_cast<PDisplayTwo*>(w.param(OUTPUT_LEVEL_INPUT));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->scale.range, 30);
  constexpr int32_t kLength = 300;
  Widget& shown = w.show(p, Rect{0, kLength, 0, 40});
  auto* meter = dynamic_cast<CompactMeter*>(&shown);
  ASSERT_NE(meter, nullptr);
  // The straight bar colour of the meter's type, premultiplied (opaque).
  const uint32_t lit = 0xFF00D2FFu;
  const int32_t mark = static_cast<int32_t>(std::lround(kLength * 24.0 / 30.0));
  int32_t length = 0;
  const bool reached = w.framesUntil(
      [&] {
        length = litLength(w, 1, kLength, lit);
        return std::abs(length - mark) <= 1;
      },
      20.0);
  EXPECT_TRUE(reached) << "lit " << length << " pixels, the mark at " << mark;
  // What the parameter holds for the window: the same length from its
  // level, computed here from the dB formula.
  const double v = p->values[0][0].sent.main;
  ASSERT_GT(v, 0.0);
  const double fraction = 1.0 + 20.0 * std::log10(v) / 30.0;
  EXPECT_NEAR(length, std::floor(kLength * fraction + 0.5), 1.0) << "level " << v;
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// In a running instance every loudness meter's right press reaches the
// instance's loudness meter, and the other meters take no press.
TEST(MeterResetSignal, LoudnessMetersOfAnInstanceReachItsLoudnessMeter) {
  ScopesWorld w(200, 100);
  ASSERT_TRUE(w.start("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)", 5.0));
  for (int32_t id :
       {ID_r128_normal_level, ID_r128_normal_level_400ms, ID_r128_normal_level_3s,
        ID_r128_normal_level_10s, ID_r128_normal_level_30s, ID_r128_normal_level_400m_3s}) {
    auto* p = dynamic_cast<PDisplayOne*>(w.param(id));
    ASSERT_NE(p, nullptr) << id;
    EXPECT_TRUE(p->acceptsClick()) << id;
    ASSERT_TRUE(static_cast<bool>(p->resetLoudness)) << id;
    EXPECT_TRUE(p->resetOnClick()) << id;
  }
  auto* readout = dynamic_cast<PDisplayOne*>(w.param(ID_r128_normal_level_DBS));
  if (readout != nullptr) {
    EXPECT_FALSE(readout->acceptsClick());
  }
}

}  // namespace
}  // namespace quillon
