#include "gui/toolkit/panel_shading.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

struct WhiteCanvas {
  WhiteCanvas(int32_t w, int32_t h) : width(w), data(static_cast<size_t>(w * h), kWhite) {
    canvas.pixels = data.data();
    canvas.stride = w;
    canvas.clip = Rect{0, w, 0, h};
  }
  uint32_t at(int32_t x, int32_t y) const { return data[static_cast<size_t>(y * width + x)]; }
  int32_t width;
  std::vector<uint32_t> data;
  Canvas canvas;
};

// The pixel the source-over rule gives for a shade of weight a over white,
// worked channel by channel.
uint32_t overWhite(uint32_t colour, uint32_t a) {
  uint32_t out = (a + ((255u * (256u - a)) >> 8)) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = (colour >> shift) & 0xFFu;
    out |= (((c * (a + 1)) >> 8) + ((255u * (256u - a)) >> 8)) << shift;
  }
  return out;
}

TEST(PanelShading, BandsFadeFromTheOuterEdge) {
  WhiteCanvas p(12, 3);
  const uint32_t red = 0xFFFF0000u;
  shadePanelEdges(p.canvas, Rect{0, 12, 0, 3}, red, {4, 4, 0, 0});
  // Left band: factors 1, 0.75, 0.5, 0.25 from the edge; right band: 0,
  // 0.25, 0.5, 0.75 from the inside out, so its outermost column is never
  // fully covered.
  const uint32_t weights[12] = {255, 191, 127, 63, 0, 0, 0, 0, 0, 63, 127, 191};
  for (int32_t x = 0; x < 12; ++x) {
    const uint32_t expected = (x >= 4 && x < 8) ? kWhite : overWhite(red, weights[x]);
    EXPECT_EQ(p.at(x, 1), expected) << x;
  }
}

TEST(PanelShading, TheStrongerBandWinsInACornerAndAlphaScales) {
  WhiteCanvas p(8, 8);
  const uint32_t shade = 0x80000000u;  // half-strength black
  shadePanelEdges(p.canvas, Rect{0, 8, 0, 8}, shade, {4, 0, 2, 0});
  const float scale = 128.0f / 255.0f;
  // (1, 0): column factor 0.75, row factor 1 -> 1 wins.
  EXPECT_EQ(p.at(1, 0), overWhite(shade, static_cast<uint32_t>(255.0f * scale * 1.0f)));
  // (0, 1): column 1, row 0.5 -> 1.
  EXPECT_EQ(p.at(0, 1), overWhite(shade, static_cast<uint32_t>(255.0f * scale * 1.0f)));
  // (2, 1): column 0.5, row 0.5.
  EXPECT_EQ(p.at(2, 1), overWhite(shade, static_cast<uint32_t>(255.0f * scale * 0.5f)));
  // (3, 5): column 0.25 only.
  EXPECT_EQ(p.at(3, 5), overWhite(shade, static_cast<uint32_t>(255.0f * scale * 0.25f)));
  EXPECT_EQ(p.at(5, 5), kWhite);
}

TEST(PanelShading, NothingDrawnWithoutBandsAlphaOrClip) {
  struct Case {
    uint32_t colour;
    ShadeWidths widths;
    Rect clip;
  };
  const Case cases[] = {
      {0xFF000000u, {0, 0, 0, 0}, {0, 6, 0, 6}},
      {0x00FF0000u, {3, 3, 3, 3}, {0, 6, 0, 6}},
      {0xFF000000u, {3, 3, 3, 3}, {6, 6, 0, 0}},
  };
  for (const Case& c : cases) {
    WhiteCanvas p(6, 6);
    p.canvas.clip = c.clip;
    shadePanelEdges(p.canvas, Rect{0, 6, 0, 6}, c.colour, c.widths);
    for (uint32_t v : p.data) ASSERT_EQ(v, kWhite);
  }
  // A clip that takes half the box shades only that half.
  WhiteCanvas p(6, 6);
  p.canvas.clip = Rect{0, 3, 0, 6};
  shadePanelEdges(p.canvas, Rect{0, 6, 0, 6}, 0xFF000000u, {0, 3, 0, 0});
  for (uint32_t v : p.data) ASSERT_EQ(v, kWhite);
}

}  // namespace
}  // namespace quillon
