/*
 * Creates a window on two private X servers in turn, of depth 8 and 15, and follows pixels from
 * the back buffer to the screen. The refused case has its own block, so its window and server are
 * gone before the second server starts. In the second case the buffer is filled, marked dirty,
 * copied, read back from the server and compared.
 */
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <string>

#include "gui/window/top_window.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

// Depths below 15 are refused with their message (the program then runs
// without its window); at depth 15 the copy sends 5-5-5 pixels.
TEST(WindowDepth, BelowFifteenBitsIsRefusedAndFifteenBitsIsCopied) {
  {
    XvfbServer server("320x240x8");
    ASSERT_TRUE(server.running());
    ManualWindow window;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(window.create());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Displays with less than 15 bit color depth not supported.\n"
                       "Running without GUI.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(window.window(), 0u);
    EXPECT_EQ(xConnection().display, nullptr);  // nothing left open
  }
  XvfbServer server("320x240x15");
  ASSERT_TRUE(server.running());
  ManualWindow window;
  window.size[0] = 64;
  window.size[1] = 32;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(window.create());
  ::testing::internal::GetCapturedStderr();
  BackBuffer& buffer = window.backBuffer();
  EXPECT_EQ(buffer.depth(), 15);
  // Gives neighbouring pixels different colours under a top byte of FF. For i = 1 the product is
  // 0x9E3779B1, so the pixel is 0xFF9E3779.
  for (int64_t i = 0; i < 64 * 32; ++i) buffer.pixels()[i] = 0xFF000000u | (i * 2654435761u >> 8);
  // The bounds are inclusive, x before y: 0 to 63 and 0 to 31 make the 2048 pixels that
  // copyDirty() reports.
  buffer.markDirty(Rect{0, 63, 0, 31});
  EXPECT_EQ(window.copyDirty(), 64 * 32);
  Display* d = xConnection().display;
  XSync(d, False);
  XImage* shot = XGetImage(d, window.window(), 0, 0, 64, 32, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  int64_t wrong = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint32_t p = buffer.pixels()[y * 64 + x];
      // Keeps the top five bits of each colour: 0xFF9E3779 gives 19, 6 and 15, packed as 0x4CCF.
      const unsigned long want = ((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F);
      wrong += XGetPixel(shot, x, y) != want;
    }
  }
  XDestroyImage(shot);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace quillon
