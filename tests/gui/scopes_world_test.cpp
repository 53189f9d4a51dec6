// The real-signal fixture of the meters and scopes: a tone decoded from a
// file by the FFmpeg input reaches the window's view of the input meter,
// shown by the widget the factory makes, and silence leaves it dark.
#include <gtest/gtest.h>

#include "params/displays/meters.h"
#include "scopes_world.h"

namespace quillon::scopes_test {
namespace {

MeterValues inputMeterValues(ScopesWorld& w) {
  auto* meter = dynamic_cast<PDisplayTwo*>(w.param(OUTPUT_LEVEL_INPUT));
  if (meter == nullptr) return MeterValues{};
  int16_t colour = 0;
  return meter->channelValues(0, 0, &colour);
}

TEST(ScopesWorld, AToneFromAFileLightsTheWindowsInputMeter) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w;
  ASSERT_TRUE(w.start("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)"));
  Parameter* meter = w.param(OUTPUT_LEVEL_INPUT);
  ASSERT_NE(dynamic_cast<PDisplayTwo*>(meter), nullptr);
  w.show(meter, Rect{0, 300, 0, 40});
  w.frame();
  EXPECT_GT(meter->shownWidgetCount, 0);
  EXPECT_TRUE(w.framesUntil([&] { return inputMeterValues(w).main > 0.0f; }, 30.0))
      << "the input meter's view-0 level stayed at " << inputMeterValues(w).main;
}

TEST(ScopesWorld, SilenceLeavesTheInputMeterDark) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w;
  ASSERT_TRUE(w.start("0|0", 20.0));
  w.show(w.param(OUTPUT_LEVEL_INPUT), Rect{0, 300, 0, 40});
  // Long enough for the device to open and the meter feed to run.
  w.framesUntil([] { return false; }, 6.0);
  EXPECT_LE(inputMeterValues(w).main, 0.0f);
}

}  // namespace
}  // namespace quillon::scopes_test
