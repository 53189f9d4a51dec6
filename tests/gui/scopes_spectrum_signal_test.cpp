#include <gtest/gtest.h>

#include "gui/scopes/mpx_display.h"
#include "params/displays/scopes.h"
#include "scopes_world.h"

namespace quillon {
namespace {

using scopes_test::ScopesWorld;

// The topmost row of column x that differs from the empty picture's
// colour at the top of column `reference` (the image's height when none).
int32_t topOfColumn(DisplayImage& image, int32_t x, int32_t reference) {
  const uint32_t empty = image.row(0)[reference];
  for (int32_t y = 0; y < image.height; ++y) {
    if (image.row(y)[x] != empty) return y;
  }
  return image.height;
}

// With FM and the stereo encoder on, the composite spectrum of a program
// tone shows the 19 kHz pilot well above the quiet gap between the audio
// band (15 kHz) and the pilot.
TEST(MpxDisplaySignal, ShowsTheStereoPilot) {
  ScopesWorld w;
  ASSERT_TRUE(w.start("0.3*sin(2*PI*1000*t)|0.3*sin(2*PI*1000*t)"));
  ASSERT_TRUE(w.program.setValue(PARAM_FM_Enabled, 1));
  ASSERT_TRUE(w.program.setValue(PARAM_FM_StereoEncoder, 1));
  auto* mpx = dynamic_cast<PMpx*>(w.param(OUTPUT_FM_MPX));
  ASSERT_NE(mpx, nullptr);
  auto* d = dynamic_cast<MpxDisplay*>(&w.show(mpx, Rect{0, 620, 0, 150}));
  ASSERT_NE(d, nullptr);
  int32_t pilot = 0, gap = 0;
  const bool seen = w.framesUntil(
      [&] {
        if (!d->image.holdsBlock() || d->image.width != 620) return false;
        const float perColumn = static_cast<float>(mpx->maxFrequency) / 620.0f;
        const auto pilotX = static_cast<int32_t>(19000.0f / perColumn + 0.5f);
        const auto gapX = static_cast<int32_t>(17500.0f / perColumn + 0.5f);
        pilot = 150;
        for (int32_t x = pilotX - 1; x <= pilotX + 1; ++x)
          pilot = std::min(pilot, topOfColumn(d->image, x, 619));
        gap = topOfColumn(d->image, gapX, 619);
        return pilot + 20 < gap;
      },
      20.0);
  EXPECT_TRUE(seen) << "pilot top row " << pilot << ", gap top row " << gap << ", span "
                    << mpx->maxFrequency;
}

}  // namespace
}  // namespace quillon
