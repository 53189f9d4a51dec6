#include "gui/shell/back_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

namespace quillon {
namespace {

using DirtyRun = std::tuple<int32_t, int32_t, int32_t, int32_t>;  // y0, y1, x0, x1

std::vector<DirtyRun> runsOf(const BackBuffer& buffer) {
  std::vector<DirtyRun> runs;
  buffer.forEachDirtyRun(
      [&](int32_t y0, int32_t y1, int32_t x0, int32_t x1) { runs.emplace_back(y0, y1, x0, x1); });
  return runs;
}

void expectAllDirty(const BackBuffer& buffer) {
  for (int32_t y = 0; y < buffer.height(); ++y) {
    EXPECT_TRUE(buffer.rowDirty(y)) << y;
    EXPECT_EQ(buffer.rowFirstX(y), 0);
    EXPECT_EQ(buffer.rowEndX(y), buffer.width());
  }
  EXPECT_EQ(buffer.firstDirtyRow(), 0);
  EXPECT_EQ(buffer.dirtyRowEnd(), buffer.height());
}

TEST(BackBufferDirty, RectangleMarksItsRowsOneBeyondItsEnds) {
  BackBuffer buffer;
  ASSERT_TRUE(buffer.resize(100, 100));
  buffer.resetDirty();
  EXPECT_TRUE(runsOf(buffer).empty());
  buffer.markDirty(Rect{10, 20, 5, 8});
  for (int32_t y = 0; y < 100; ++y) {
    const bool marked = y >= 5 && y <= 8;
    EXPECT_EQ(buffer.rowDirty(y), marked) << y;
    EXPECT_EQ(buffer.rowFirstX(y), marked ? 10 : 100) << y;
    EXPECT_EQ(buffer.rowEndX(y), marked ? 21 : 0) << y;
  }
  EXPECT_EQ(buffer.firstDirtyRow(), 5);
  EXPECT_EQ(buffer.dirtyRowEnd(), 9);
  EXPECT_EQ(runsOf(buffer), (std::vector<DirtyRun>{{5, 9, 10, 21}}));
}

TEST(BackBufferDirty, RunsJoinAdjacentRowsAndWidenTheirSpan) {
  BackBuffer buffer;
  ASSERT_TRUE(buffer.resize(64, 40));
  buffer.resetDirty();
  buffer.markDirty(Rect{10, 20, 9, 8});  // no rows: nothing, not even the row range
  EXPECT_EQ(buffer.firstDirtyRow(), 40);
  EXPECT_EQ(buffer.dirtyRowEnd(), 0);
  buffer.markDirty(Rect{30, 39, 2, 3});                 // rows 2..3
  buffer.markDirty(Rect{4, 9, 4, 4});                   // row 4 joins them
  buffer.markDirty(Rect{50, 70, 20, 21});               // clamped to the width
  buffer.markDirty(Rect{-8, -1, 0, 39});                // left of the buffer: nothing
  buffer.markDirty(Rect{0, 63, 45, 60});                // below the buffer: nothing
  buffer.markDirty(Rect{0, INT32_MAX, 30, INT32_MAX});  // no overflow at the limits
  EXPECT_EQ(runsOf(buffer),
            (std::vector<DirtyRun>{{2, 5, 4, 40}, {20, 22, 50, 64}, {30, 40, 0, 64}}));
  EXPECT_EQ(buffer.firstDirtyRow(), 2);
  EXPECT_EQ(buffer.dirtyRowEnd(), 40);
  buffer.resetDirty();
  EXPECT_TRUE(runsOf(buffer).empty());
  EXPECT_EQ(buffer.firstDirtyRow(), 40);
  EXPECT_EQ(buffer.dirtyRowEnd(), 0);
  for (int32_t y = 0; y < 40; ++y) {
    EXPECT_FALSE(buffer.rowDirty(y));
    EXPECT_EQ(buffer.rowFirstX(y), 64);
    EXPECT_EQ(buffer.rowEndX(y), 0);
  }
}

TEST(BackBufferSize, RefusedSizesChangeNothing) {
  BackBuffer buffer;
  ASSERT_TRUE(buffer.resize(20, 10));
  const int32_t refused[][2] = {{0, 10}, {20, 0}, {-1, 10}, {38401, 1}, {1, 21601}, {INT32_MAX, 2}};
  for (const auto& size : refused) {
    EXPECT_FALSE(buffer.resize(size[0], size[1])) << size[0] << " x " << size[1];
    EXPECT_EQ(buffer.width(), 20);
    EXPECT_EQ(buffer.height(), 10);
  }
  EXPECT_TRUE(buffer.resize(38400, 1));
  EXPECT_TRUE(buffer.resize(1, 21600));
  EXPECT_EQ(buffer.clip, (Rect{0, 1, 0, 21600}));
}

TEST(BackBufferSize, SmallerSizeKeepsTheBuffersAndMarksEverything) {
  BackBuffer buffer;
  ASSERT_TRUE(buffer.resize(300, 200));
  uint32_t* pixels = buffer.pixels();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels) % 64, 0u);
  std::fill(pixels, pixels + 300 * 200, 0xFFFFFFFFu);
  buffer.resetDirty();
  ASSERT_TRUE(buffer.resize(300, 200));  // same size: pixels kept
  EXPECT_EQ(pixels[300 * 200 - 1], 0xFFFFFFFFu);
  expectAllDirty(buffer);
  buffer.resetDirty();
  ASSERT_TRUE(buffer.resize(120, 90));
  EXPECT_EQ(buffer.pixels(), pixels);
  EXPECT_EQ(buffer.pixelCapacity(), 300 * 200);
  EXPECT_EQ(buffer.rowCapacity(), 200);
  EXPECT_EQ(buffer.clip, (Rect{0, 120, 0, 90}));
  EXPECT_EQ(pixels[0], 0u);  // a new size starts black
  expectAllDirty(buffer);
  std::fill(pixels, pixels + 120 * 90, 0xFFFFFFFFu);
  ASSERT_TRUE(buffer.resize(100, 90));  // only the width changed
  EXPECT_EQ(pixels[100 * 90 - 1], 0u);
  std::fill(pixels, pixels + 100 * 90, 0xFFFFFFFFu);
  ASSERT_TRUE(buffer.resize(100, 80));  // only the height changed
  EXPECT_EQ(pixels[0], 0u);
  ASSERT_TRUE(buffer.resize(400, 250));
  EXPECT_EQ(buffer.pixelCapacity(), 400 * 250);
  EXPECT_EQ(buffer.rowCapacity(), 250);
  EXPECT_EQ(buffer.pixels()[400 * 250 - 1], 0u);
  expectAllDirty(buffer);
}

TEST(BackBufferDepth, SixteenBitCopyFollowsTheDepth) {
  BackBuffer buffer;
  EXPECT_EQ(buffer.depth(), 32);
  ASSERT_TRUE(buffer.resize(64, 32));
  ASSERT_TRUE(buffer.resize(16, 8));
  EXPECT_EQ(buffer.pixels16(), nullptr);
  EXPECT_TRUE(buffer.setDepth(16));
  ASSERT_NE(buffer.pixels16(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.pixels16()) % 64, 0u);
  EXPECT_EQ(buffer.pixels16()[64 * 32 - 1], 0u);  // sized by the capacity, cleared
  EXPECT_FALSE(buffer.setDepth(8));
  EXPECT_EQ(buffer.depth(), 16);
  ASSERT_TRUE(buffer.resize(128, 64));  // growing replaces the copy too
  EXPECT_EQ(buffer.pixels16()[128 * 64 - 1], 0u);
  EXPECT_TRUE(buffer.setDepth(24));
  EXPECT_EQ(buffer.pixels16(), nullptr);
  ASSERT_TRUE(buffer.resize(256, 64));  // growing at depth 24 makes no copy
  EXPECT_EQ(buffer.pixels16(), nullptr);
}

TEST(BackBufferDepth, ConversionPacksTheTopBitsOfEachChannel) {
  std::mt19937 random(115);
  for (int32_t depth : {16, 15}) {
    BackBuffer buffer;
    ASSERT_TRUE(buffer.setDepth(depth));
    ASSERT_TRUE(buffer.resize(9, 5));
    for (int32_t i = 0; i < 45; ++i) buffer.pixels()[i] = random();
    buffer.convertTo16(Rect{2, 7, -3, 4});  // rows above the buffer are left out
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const uint32_t p = buffer.pixels()[y * 9 + x];
        const uint32_t red = p >> 16 & 255, green = p >> 8 & 255, blue = p & 255;
        const uint32_t packed = depth == 16 ? (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3
                                            : (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
        const bool inside = x >= 2 && x < 7 && y < 4;
        EXPECT_EQ(buffer.pixels16()[y * 9 + x], inside ? packed : 0u)
            << depth << ": " << x << "," << y;
      }
  }
}

TEST(BackBufferCanvas, DrawsIntoThePixelsInsideTheBuffer) {
  BackBuffer buffer;
  ASSERT_TRUE(buffer.resize(10, 4));
  Canvas canvas = buffer.canvas();
  canvas.fillRect(Rect{-5, 100, 3, 100}, 0xFF00FF00u);
  for (int32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(buffer.pixels()[2 * 10 + x], 0u);
    EXPECT_EQ(buffer.pixels()[3 * 10 + x], 0xFF00FF00u);
  }
}

}  // namespace
}  // namespace quillon
