#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gui/scopes/dc_wave_scope.h"
#include "gui/scopes/gonio_scope.h"
#include "gui/scopes/wave_scope_panel.h"
#include "scopes_world.h"

namespace quillon {

namespace {

using scopes_test::ScopesWorld;

// Ink of a trace: neither the theme's black background nor the grey of
// the scale lines.
bool isTrace(uint32_t c) { return (c & 0xFFFFFF) != 0 && (c & 0xFFFFFF) != 0x555555; }

// The angle (degrees, anticlockwise from the x axis) of the principal axis
// of the traced pixels around the picture's centre.
double traceAngle(const DisplayImage& image, int32_t* lit) {
  double sxx = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  *lit = 0;
  const double cx = (image.width - 1) / 2.0;
  const double cy = (image.height - 1) / 2.0;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      if (!isTrace(image.pixels[y * image.width + x])) continue;
      const double dx = x - cx;
      const double dy = cy - y;
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
      ++*lit;
    }
  }
  return 0.5 * std::atan2(2.0 * sxy, sxx - syy) * 180.0 / M_PI;
}

}  // namespace

// The goniometer plots the first channel across and the second upwards:
// a tone on the left only lies along the x axis, one on both channels in
// phase on the diagonal.
TEST(ScopesSignal, GoniometerTiltsToTheChannelOfTheTone) {
  QL_SKIP_UNDER_EMULATOR();
  struct Case {
    const char* expression;
    double angle;
  } cases[] = {{"0.5*sin(2*PI*1000*t)|0", 0.0}, {"0.4*sin(2*PI*700*t)|0.4*sin(2*PI*700*t)", 45.0}};
  for (const Case& c : cases) {
    ScopesWorld w(400, 400);
    ASSERT_TRUE(w.start(c.expression, 30.0, true));
    w.theme.applyColors();
    Parameter* p = w.param(OUTPUT_GONIO1);
    ASSERT_NE(p, nullptr);
    auto& scope = dynamic_cast<GonioScope&>(w.show(p, Rect{0, 200, 0, 200}));
    int32_t lit = 0;
    double angle = 0.0;
    const bool drawn = w.framesUntil(
        [&] {
          if (scope.image.pixels == nullptr) return false;
          angle = traceAngle(scope.image, &lit);
          return lit > 40;
        },
        20.0);
    ASSERT_TRUE(drawn) << c.expression << ": " << lit << " traced pixels";
    EXPECT_NEAR(angle, c.angle, 3.0) << c.expression;
  }
}

// The main waveform scope moves while a tone plays (two pictures a few
// frames apart differ) and stands still once it stopped.
TEST(ScopesSignal, WaveScopeMovesWithTheTone) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w(800, 300);
  ASSERT_TRUE(w.start(
      // lavfi reads a bare comma as the next filter: escaped.
      "if(lt(t\\,4)\\,0.5*sin(2*PI*3*t)*sin(2*PI*440*t)\\,0)|"
      "if(lt(t\\,4)\\,0.5*sin(2*PI*440*t)\\,0)",
      30.0));
  w.theme.applyColors();
  Parameter* p = w.param(PARAM_INPUT_WAVE);
  ASSERT_NE(p, nullptr);
  auto& panel = dynamic_cast<WaveScopePanel&>(w.show(p, Rect{0, 600, 0, 150}));
  const DisplayImage& image = panel.scope.image;
  auto traced = [&] {
    int32_t n = 0;
    if (image.pixels == nullptr) return 0;
    for (int64_t i = 0; i < int64_t{image.width} * image.height; ++i)
      n += isTrace(image.pixels[i]) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(w.framesUntil([&] { return traced() > 600; }, 20.0)) << traced();
  std::vector<uint32_t> before(image.pixels, image.pixels + int64_t{image.width} * image.height);
  ASSERT_TRUE(
      w.framesUntil([&] { return !std::equal(before.begin(), before.end(), image.pixels); }, 5.0));
  // Silence: ten frames in a row leave the picture as it was.
  int32_t still = 0;
  const bool settled = w.framesUntil(
      [&] {
        still = std::equal(before.begin(), before.end(), image.pixels) ? still + 1 : 0;
        before.assign(image.pixels, image.pixels + int64_t{image.width} * image.height);
        return still >= 10;
      },
      20.0);
  EXPECT_TRUE(settled);
}

}  // namespace quillon
