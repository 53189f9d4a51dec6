#include "gui/draw/canvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace quillon {
namespace {

// The blend computed channel by channel, as the rule is written for
// premultiplied colours: c = s_c + d_c * (256 - alpha) / 256, rounded down.
uint32_t blendByChannel(uint32_t s, uint32_t d) {
  const unsigned k = 256 - (s >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const unsigned sc = (s >> shift) & 255u;
    const unsigned dc = (d >> shift) & 255u;
    out |= (sc + dc * k / 256) << shift;
  }
  return out;
}

// A premultiplied colour: each channel at most the alpha.
uint32_t randomPremultiplied(std::mt19937& random) {
  const uint32_t a = random() & 255u;
  uint32_t c = a << 24;
  for (int shift = 0; shift < 24; shift += 8) c |= (random() % (a + 1)) << shift;
  return c;
}

struct Buffer {
  int32_t width, height;
  std::vector<uint32_t> pixels;
  Buffer(int32_t w, int32_t h, uint32_t fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
  Canvas canvas() { return Canvas{pixels.data(), width, Rect{0, width, 0, height}, nullptr}; }
  uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }
};

TEST(CanvasFill, ColoursOverWhiteAndBlack) {
  struct Case {
    uint32_t colour, under, expected;
  };
  const Case cases[] = {
      {0x80000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu},  // 255 * 128 >> 8 = 127; alpha 0x80 + 127
      {0x00000000u, 0xFF123456u, 0xFF123456u},  // nothing over anything
      {0xFF102030u, 0xFFFFFFFFu, 0xFF102030u},  // opaque: stored
      {0x80808080u, 0xFF000000u, 0xFF808080u},  // half white over black
      {0x01010101u, 0xFFFFFFFFu, 0xFFFFFFFFu},  // 255 * 255 >> 8 = 254, + 1
  };
  for (const Case& c : cases) {
    Buffer narrow(3, 2, c.under);
    Canvas one = narrow.canvas();
    one.fillRect(Rect{1, 2, 0, 2}, c.colour);  // one pixel wide
    EXPECT_EQ(narrow.at(1, 1), c.expected);
    EXPECT_EQ(narrow.at(0, 1), c.under);
    EXPECT_EQ(narrow.at(2, 1), c.under);
    Buffer buffer(7, 3, c.under);
    Canvas canvas = buffer.canvas();
    canvas.fillRect(Rect{1, 6, 0, 3}, c.colour);
    for (int32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(buffer.at(0, y), c.under);
      for (int32_t x = 1; x < 6; ++x)
        EXPECT_EQ(buffer.at(x, y), c.expected) << std::hex << c.colour;
      EXPECT_EQ(buffer.at(6, y), c.under);
    }
    EXPECT_EQ(canvas.clip, (Rect{0, 7, 0, 3}));
  }
}

// Every row length exercises the four-, two- and one-pixel steps; the vector
// steps must give the channel rule's pixels.
TEST(CanvasRows, EveryLengthGivesTheChannelRule) {
  std::mt19937 random(58);
  for (int32_t count = 0; count <= 11; ++count) {
    for (int round = 0; round < 40; ++round) {
      std::vector<uint32_t> row(count + 1), source(count), expected(count + 1);
      for (auto& p : row) p = random();
      for (auto& p : source) p = randomPremultiplied(random);
      const uint32_t colour = randomPremultiplied(random);
      std::vector<uint32_t> constantRow = row;
      for (int32_t i = 0; i < count; ++i) expected[i] = blendByChannel(source[i], row[i]);
      expected[count] = row[count];
      blendRow(row.data(), source.data(), count);
      EXPECT_EQ(row, expected) << count;
      for (int32_t i = 0; i < count; ++i) expected[i] = blendByChannel(colour, constantRow[i]);
      expected[count] = constantRow[count];
      blendRowConstant(constantRow.data(), count, colour);
      EXPECT_EQ(constantRow, expected) << count;
    }
  }
}

// Sources that are not premultiplied overflow a channel; the vector steps
// carry into the next channel exactly as the 32-bit scalar rule does.
TEST(CanvasRows, UnpremultipliedSourcesKeepTheScalarBits) {
  std::mt19937 random(7);
  std::vector<uint32_t> row(9), source(9), expected(9);
  for (int round = 0; round < 200; ++round) {
    for (auto& p : row) p = random();
    for (auto& p : source) p = random();
    for (size_t i = 0; i < row.size(); ++i) expected[i] = blendPixel(source[i], row[i]);
    blendRow(row.data(), source.data(), 9);
    ASSERT_EQ(row, expected);
  }
}

TEST(CanvasClip, DisjointRectEmptiesTheClipUntilRestored) {
  Buffer buffer(10, 10, 0xFFFFFFFFu);
  Canvas canvas = buffer.canvas();
  canvas.intersectClip(Rect{2, 6, 2, 6});
  const Rect before = canvas.intersectClip(Rect{6, 9, 0, 10});  // touches only at the edge
  EXPECT_EQ(before, (Rect{2, 6, 2, 6}));
  EXPECT_EQ(canvas.clip, Rect{});
  canvas.fillRect(Rect{0, 10, 0, 10}, 0xFF000000u);
  for (uint32_t p : buffer.pixels) EXPECT_EQ(p, 0xFFFFFFFFu);
  // An empty clip stays as it is, whatever is intersected with it.
  EXPECT_EQ(canvas.intersectClip(Rect{0, 10, 0, 10}), Rect{});
  EXPECT_EQ(canvas.clip, Rect{});
  canvas.clip = before;
  canvas.fillRect(Rect{0, 10, 0, 10}, 0xFF000000u);
  int filled = 0;
  for (uint32_t p : buffer.pixels) filled += p == 0xFF000000u;
  EXPECT_EQ(filled, 16);
  EXPECT_EQ(buffer.at(2, 2), 0xFF000000u);
  EXPECT_EQ(buffer.at(6, 5), 0xFFFFFFFFu);
}

TEST(CanvasClip, IntersectionTable) {
  struct Case {
    Rect clip, rect, expected;
  };
  const Case cases[] = {
      {{0, 10, 0, 10}, {0, 10, 0, 10}, {0, 10, 0, 10}},
      {{0, 10, 0, 10}, {-5, 4, 3, 20}, {0, 4, 3, 10}},
      {{2, 8, 2, 8}, {3, 3, 0, 10}, {}},             // empty rect
      {{2, 8, 2, 8}, {0, 10, 8, 12}, {}},            // below
      {{2, 8, 2, 8}, {0, 2, 0, 10}, {}},             // left
      {{4, 4, 1, 9}, {0, 10, 0, 10}, {4, 4, 1, 9}},  // empty clip unchanged
  };
  for (const Case& c : cases) {
    Canvas canvas{nullptr, 10, c.clip, nullptr};
    EXPECT_EQ(canvas.intersectClip(c.rect), c.clip);
    EXPECT_EQ(canvas.clip, c.expected);
  }
}

TEST(CanvasImage, PartlyOutsideTheClipTakesTheMatchingPixels) {
  struct Case {
    Rect clip;
    int32_t x, y;
  };
  const Case cases[] = {
      {{1, 7, 1, 5}, 4, -1},  // over the right and top edges of the clip
      {{1, 7, 1, 5}, -2, 3},  // over the left and bottom edges
      {{3, 4, 0, 6}, 1, 1},   // a clip one column wide
  };
  // A 5 x 4 opaque image whose pixel (i, j) holds its own coordinates.
  std::vector<uint32_t> image(20);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) image[j * 5 + i] = 0xFF000000u | (j << 8) | i;
  for (const Case& c : cases) {
    Buffer buffer(8, 6, 0xFF000000u);
    Canvas canvas = buffer.canvas();
    canvas.clip = c.clip;
    canvas.drawImage(image.data(), 5, 4, c.x, c.y);
    EXPECT_EQ(canvas.clip, c.clip);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const bool inside = x >= c.x && x < c.x + 5 && y >= c.y && y < c.y + 4 && x >= c.clip.x0 &&
                            x < c.clip.x1 && y >= c.clip.y0 && y < c.clip.y1;
        const uint32_t expected =
            inside ? (0xFF000000u | ((y - c.y) << 8) | (x - c.x)) : 0xFF000000u;
        EXPECT_EQ(buffer.at(x, y), expected) << x << "," << y << " image at " << c.x << "," << c.y;
      }
  }
}

TEST(CanvasImage, PlacedAtTheInt32LimitDrawsNothing) {
  Buffer buffer(4, 4, 0xFF000000u);
  Canvas canvas = buffer.canvas();
  const uint32_t pixel = 0xFFFFFFFFu;
  canvas.drawImage(&pixel, 1, 1, INT32_MAX, INT32_MAX);
  for (uint32_t p : buffer.pixels) EXPECT_EQ(p, 0xFF000000u);
}

TEST(CanvasLayer, BlendStopsAtTheLayerWidthAndHeight) {
  Buffer destination(10, 6, 0xFFFFFFFFu);
  std::vector<uint32_t> layer(6 * 4, 0x80000000u);  // 6 x 4 layer
  Canvas::blendRows(destination.pixels.data(), 10, 2, 10, 1, 6, layer.data(), 6, 4);
  Canvas::blendRows(destination.pixels.data(), 10, -3, 1, -1, 2, layer.data(), 6, 4);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const bool blended = (x >= 2 && x < 6 && y >= 1 && y < 4) || (x == 0 && y < 2);
      EXPECT_EQ(destination.at(x, y), blended ? 0xFF7F7F7Fu : 0xFFFFFFFFu) << x << "," << y;
    }
}

}  // namespace
}  // namespace quillon
