#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gui/scopes/coverage.h"
#include "gui/scopes/gonio_picture.h"

namespace quillon {

TEST(GonioPicture, FrameOfASmallDisplay) {
  const GonioGeometry g = gonioGeometry(40, 30, false);
  EXPECT_EQ(g.mx, 2);
  EXPECT_EQ(g.my, 1);
  EXPECT_EQ(g.iw, 36);
  EXPECT_EQ(g.ih, 28);
  EXPECT_EQ(g.cx, 20);
  EXPECT_EQ(g.cy, 15);
  EXPECT_EQ(g.xr, 37);
  EXPECT_EQ(g.yb, 28);
  const GonioGeometry half = gonioGeometry(40, 30, true);
  EXPECT_EQ(half.mx, static_cast<int32_t>(41.0 / 8 + 0.5));
  EXPECT_EQ(half.my, static_cast<int32_t>(31.0 / 8 + 0.5));
}

TEST(GonioPicture, SamplesLandWhereFullScaleReaches) {
  const GonioGeometry g = gonioGeometry(40, 30, false);
  struct Case {
    float a, b;
    float x, y;
  } cases[] = {
      {0.0f, 0.0f, 20.0f, 15.0f},
      {32768.0f, 0.0f, 38.0f, 15.0f},  // one column right of the scale line at 37
      {0.0f, 32768.0f, 20.0f, 1.0f},   // up to the top scale line
      {0.0f, -32768.0f, 20.0f, 29.0f},
      {500000.0f * 65536.0f / 36.0f, 0.0f, 20.0f, 15.0f},  // a coordinate of 500,000
      {100000.0f * 65536.0f / 36.0f, 0.0f, 39.0f, 15.0f},  // 100,000: the edge
      {-100000.0f * 65536.0f / 36.0f, NAN, 0.0f, 15.0f},
  };
  for (const Case& c : cases) {
    float x = -1.0f;
    float y = -1.0f;
    gonioPoint(g, 40, 30, c.a, c.b, &x, &y);
    EXPECT_FLOAT_EQ(x, c.x) << c.a << "," << c.b;
    EXPECT_FLOAT_EQ(y, c.y) << c.a << "," << c.b;
  }
}

// With a scale of 1 a dot centred on a pixel corner gives each of the four
// pixels around it 0.5; a second identical dot makes them opaque.
TEST(GonioPicture, DotsAddTheirAreaAroundTheCentre) {
  std::vector<float> data(40 * 30, 0.0f);
  CoverageBuffer buffer{data.data(), 40, 30};
  const GonioGeometry g = gonioGeometry(40, 30, false);
  const float zero[2] = {0.0f, 0.0f};
  plotGonioDots(buffer, g, zero, zero, 1, 0.5f);
  double total = 0.0;
  for (float v : data) total += v;
  for (auto [x, y] : {std::pair{19, 14}, {20, 14}, {19, 15}, {20, 15}})
    EXPECT_NEAR(data[static_cast<size_t>(y * 40 + x)], 0.5f, 1e-6f) << x << "," << y;
  EXPECT_NEAR(total, 2.0, 1e-6);
  plotGonioDots(buffer, g, zero, zero, 1, 0.5f);
  EXPECT_NEAR(data[15 * 40 + 20], 1.0f, 1e-6f);
  resolveCoverage(buffer, 0xFFFFFFFFu, 1.0f);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(data.data())[15 * 40 + 20] >> 24, 255u);
  // A half-size of 0 draws nothing.
  std::vector<float> none(40 * 30, 0.0f);
  CoverageBuffer empty{none.data(), 40, 30};
  plotGonioDots(empty, g, zero, zero, 1, 0.0f);
  for (float v : none) ASSERT_EQ(v, 0.0f);
}

// Each byte c becomes floor(c * 231 / 256) plus floor(bg * 26 / 256) (25
// for alpha): opaque stays opaque and the colour moves towards bg.
TEST(GonioPicture, FadeMovesTowardsTheBackground) {
  const uint32_t bg = 0x203040;
  std::vector<uint32_t> pixels = {0xFFFFFFFFu, 0xFF000000u, 0xFF203040u, 0x00000000u, 0xFF8090A0u};
  const std::vector<uint32_t> before = pixels;
  fadeTowardsBackground(pixels.data(), static_cast<int64_t>(pixels.size()), bg);
  for (size_t i = 0; i < pixels.size(); ++i) {
    for (int shift : {24, 16, 8, 0}) {
      const uint32_t c = (before[i] >> shift) & 0xFF;
      const uint32_t add = shift == 24 ? 25 : ((bg >> shift) & 0xFF) * 26 / 256;
      EXPECT_EQ((pixels[i] >> shift) & 0xFF, c * 231 / 256 + add) << i << " shift " << shift;
    }
  }
  EXPECT_EQ(pixels[0] >> 24, 255u);
  // Many frames of fading end close to the background.
  for (int frame = 0; frame < 200; ++frame) fadeTowardsBackground(pixels.data(), 1, bg);
  for (int shift : {16, 8, 0}) {
    const int32_t c = static_cast<int32_t>((pixels[0] >> shift) & 0xFF);
    const int32_t b = static_cast<int32_t>((bg >> shift) & 0xFF);
    EXPECT_LE(std::abs(c - b), 12) << shift;
  }
}

TEST(GonioPicture, ScaleLinesAndTheLeftCornerDiagonals) {
  const int32_t w = 40;
  const int32_t h = 30;
  const GonioGeometry g = gonioGeometry(w, h, false);
  struct Case {
    uint32_t bg;
    bool bright;
    uint32_t line;
  } cases[] = {{0x102030, false, 0xFF555555u},
               {0xF0E0D0, true, 0xFF555555u},
               {0x106080, false, 0xFF556080u},
               {0x40F0F0, true, 0xFF405555u}};
  for (const Case& c : cases) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w * h), 0xFF000000u | c.bg);
    drawGonioScale(pixels.data(), w, h, g, c.bg, c.bright);
    auto at = [&](int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * w + x)]; };
    EXPECT_EQ(at(5, 15), c.line);   // centre row
    EXPECT_EQ(at(20, 3), c.line);   // centre column
    EXPECT_EQ(at(2, 5), c.line);    // left inner frame
    EXPECT_EQ(at(37, 5), c.line);   // right inner frame
    EXPECT_EQ(at(10, 1), c.line);   // top frame
    EXPECT_EQ(at(10, 28), c.line);  // bottom frame
    for (int32_t k = 0; k < h; ++k) {
      EXPECT_EQ(at(k, k), c.line) << k;
      EXPECT_EQ(at(k, h - 1 - k), c.line) << k;
    }
    EXPECT_EQ(at(10, 5), 0xFF000000u | c.bg);  // inside, off every line
    EXPECT_EQ(at(39, 0), 0xFF000000u | c.bg);  // the diagonals end at column 29
  }
}

// The zone on a 40 x 30 display. Factor 0 (dx 18, dy 14): row 0, rows
// 14..29, columns 0..19 of rows 1..13 and, there, the triangle right of the
// rhombus's upper right edge; factor 1: all but the rhombus above row yb.
TEST(GonioPicture, ZoneTintsOutsideTheRhombus) {
  const int32_t w = 40;
  const int32_t h = 30;
  const GonioGeometry g = gonioGeometry(w, h, false);
  const uint32_t bg = 0x102030;
  const uint32_t zone = 0xFF000000u | 0x904050u;  // r + 128, g + 32, b + 32
  auto tinted = [&](float factor) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w * h), 0xFF000000u | bg);
    tintGonioZone(pixels.data(), w, h, g, factor, bg, false);
    std::vector<std::vector<bool>> t(h, std::vector<bool>(w));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) t[y][x] = pixels[static_cast<size_t>(y * w + x)] == zone;
    return t;
  };
  const auto z0 = tinted(0.0f);
  for (int32_t x = 0; x < w; ++x) {
    EXPECT_TRUE(z0[0][x]);
    for (int32_t y = 14; y < h; ++y) EXPECT_TRUE(z0[y][x]) << x << "," << y;
  }
  for (int32_t y = 1; y <= 13; ++y)
    for (int32_t x = 0; x <= 19; ++x) EXPECT_TRUE(z0[y][x]) << x << "," << y;
  for (int32_t x = 20; x < w; ++x) EXPECT_TRUE(z0[1][x]) << x;  // the edge starts at the top
  for (int32_t x = 20; x <= 34; ++x) EXPECT_FALSE(z0[13][x]) << x;
  for (int32_t x = 35; x < w; ++x) EXPECT_TRUE(z0[13][x]) << x;

  const auto z1 = tinted(1.0f);
  EXPECT_TRUE(z1[0][0]);
  EXPECT_FALSE(z1[15][20]);  // the centre
  EXPECT_FALSE(z1[27][20]);
  EXPECT_TRUE(z1[27][22]);
  EXPECT_TRUE(z1[28][20]);  // row yb itself
  EXPECT_TRUE(z1[15][39]);
  EXPECT_FALSE(z1[15][10]);
  // A bright background darkens the zone instead.
  std::vector<uint32_t> light(static_cast<size_t>(w * h), 0xFFF0F0F0u);
  tintGonioZone(light.data(), w, h, g, 1.0f, 0xF0F0F0, true);
  EXPECT_EQ(light[0], 0xFF701010u);  // r - 128, g - 224, b - 224
}

}  // namespace quillon
