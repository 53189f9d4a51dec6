#include "gui/window/drawing_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "params/displays/canvas.h"

namespace quillon {
namespace {

struct BlockDeleter {
  void operator()(DrawingContext* block) const { DrawingContext::destroy(block); }
};
using Block = std::unique_ptr<DrawingContext, BlockDeleter>;

// The share of neighbour n (0 top left, 1 top right, 2 bottom left, 3 bottom
// right) for a point at (fx, fy) past a pixel, from the bilinear weights.
int expectedShare(int i, int j, int n) {
  const double fx = j / 8.0, fy = i / 8.0;
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), fy * (1 - fx), fx * fy};
  const double top = *std::max_element(w, w + 4);
  return std::min(207, static_cast<int>(std::floor(w[n] * 224.0 / std::pow(top, 0.75))));
}

TEST(DrawingContext, TablesFollowTheirFormulasAndConstants) {
  Block block(DrawingContext::create());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 64, 0u);
  EXPECT_FLOAT_EQ(block->levels[0], -16.0f / 9.0f);
  for (int k : {1, 2, 64, 127, 128, 129}) {
    // The level of amplitude k/128 in dB, over 45.
    EXPECT_NEAR(block->levels[k], 20.0 * std::log10(k / 128.0) / 45.0, 1e-6) << k;
  }
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      for (int n = 0; n < 4; ++n) {
        EXPECT_EQ((block->subpixelKernel[8 * i + j] >> (8 * n)) & 0xFF, expectedShare(i, j, n))
            << i << "," << j << " byte " << n;
      }
    }
  }
  enum Slot { Palette, Dimmed, Grid };
  struct Case {
    int scheme;
    Slot slot;
    int entry;
    uint32_t value;
  };
  const Case cases[] = {{0, Palette, 100, 0xFF302020},
                        {1, Palette, 0, 0xFFFF2020},
                        {5, Palette, 255, 0xFF808080},
                        {22, Palette, 9, 0xFFFFFF20},
                        {30, Palette, 77, 0xFF0000FF},
                        {23, Palette, 15, 0xFFFFC020},
                        {23, Palette, 16, 0xFFFF4020},
                        {23, Palette, 32, 0xFFFFC020},
                        {23, Palette, 255, 0xFFFF4020},
                        {1, Dimmed, 3, 0x007F1010},
                        {5, Grid, 3, 0xFFC0C0C0},
                        {18, Grid, 0, 0xFFC0C0C0},
                        {21, Grid, 9, 0xFFF0F0F0},
                        {24, Grid, 9, 0xFF00F000},
                        {2, Grid, 200, 0xFF404040},
                        {20, Dimmed, 7, 0x00FF4040},
                        {20, Grid, 0, 0x00808080},
                        {26, Dimmed, 0, 0},
                        {26, Grid, 255, 0}};
  for (const Case& c : cases) {
    const DrawingContext::Scheme& s = block->schemes[c.scheme];
    const uint32_t* slot = c.slot == Palette ? s.palette : c.slot == Dimmed ? s.dimmed : s.grid;
    EXPECT_EQ(slot[c.entry], c.value) << "scheme " << c.scheme << " slot " << c.slot;
  }
  // Every other scheme dims its own palette.
  for (int m : {2, 7, 13, 35}) {
    for (int e : {0, 128, 255}) {
      const uint32_t p = block->schemes[m].palette[e];
      EXPECT_EQ(block->schemes[m].dimmed[e], (p >> 1) & 0x7F7F7F) << m;
    }
  }
}

TEST(DrawingContext, ScopeBufferGrowsOnlyWhenNeededAndResetsFivePairs) {
  Block block(DrawingContext::create());
  ASSERT_NE(block, nullptr);
  DrawingContext::Envelopes& e = block->envelopes;
  EXPECT_EQ(e.capacity, 0);
  ASSERT_TRUE(block->resizeScopeBuffer(0, 99, false));
  EXPECT_EQ(e.capacity, 404);
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(e.arrays[0][2 * p], p < 5 ? 10000000.0f : 0.0f) << p;
    EXPECT_EQ(e.arrays[0][2 * p + 1], p < 5 ? -10000000.0f : 0.0f) << p;
    EXPECT_EQ(e.arrays[1][2 * p], 0.0f);
  }
  // A smaller range keeps the arrays and what the scope wrote into them.
  float* first = e.arrays[0];
  e.arrays[0][2 * 403] = 5.0f;
  ASSERT_TRUE(block->resizeScopeBuffer(10, 50, true));
  EXPECT_EQ(e.capacity, 404);
  EXPECT_EQ(e.arrays[0], first);
  EXPECT_EQ(e.arrays[0][2 * 403], 5.0f);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(e.arrays[a][2 * 40], 10000000.0f) << a;       // pair 4 x 10
    EXPECT_EQ(e.arrays[a][2 * 44 + 1], -10000000.0f) << a;  // pair 4 x 10 + 4
    EXPECT_EQ(e.arrays[a][2 * 45], 0.0f) << a;
  }
  ASSERT_TRUE(block->resizeScopeBuffer(0, 500, false));
  EXPECT_EQ(e.capacity, 2008);
  EXPECT_EQ(e.arrays[0][2 * 403], 0.0f);  // new arrays start zeroed
  // Beyond 2^28 pairs the request fails and leaves no arrays behind.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(block->resizeScopeBuffer(0, 1 << 26, false));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.capacity, 0);
  EXPECT_EQ(e.arrays[0], nullptr);
}

// The web scopes stamp a point with the same kernel: each neighbour's row
// goes to the level of its share / 64.
TEST(DrawingContext, WebScopeStampsUseTheKernelSharesOver64) {
  ScopeCanvas canvas;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      canvas.resetColumns(40);
      const ColumnRecord empty = canvas.column(10);
      canvas.plot(10.0f + static_cast<float>(j) / 8.0f, 20.0f + static_cast<float>(i) / 8.0f);
      const ColumnRecord& c = canvas.column(10);
      for (int level = 1; level < 4; ++level) {
        int start = empty.start[level], end = empty.end[level];
        for (int n = 0; n < 4; ++n) {
          if (expectedShare(i, j, n) / 64 != level) continue;
          const int row = n < 2 ? 20 : 21;
          start = std::min(start, row);
          end = std::max(end, row);
        }
        EXPECT_EQ(c.start[level], start) << i << "," << j << " level " << level;
        EXPECT_EQ(c.end[level], end) << i << "," << j << " level " << level;
      }
    }
  }
}

}  // namespace
}  // namespace quillon
