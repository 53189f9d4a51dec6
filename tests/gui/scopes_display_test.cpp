// The shared services of the meters and scopes: the display images' blocks
// from the process's slot table as the widget is shown, hidden and resized;
// the plain copy to the canvas and the guide rows; the anti-aliased curve
// pipeline with its missing-layer report; the display base's registry,
// active state and listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/scopes/anti_alias.h"
#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/toolkit/display_slot_table.h"
#include "gui/widgets/param_binding.h"
#include "params/displays/scopes.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "runtime/messages.h"
#include "widget_fixture.h"

namespace quillon {
namespace {

bool allPixelsZero(const uint32_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The index must name a real entry: the -1 of an image without a block would turn into a huge
// size_t in the cast.
bool slotInUse(int32_t index) { return displaySlotTable().slot(static_cast<size_t>(index)).inUse; }

TEST(DisplayImage, NeverShownHoldsNothingAndLeavesTheTableAlone) {
  // The table is shared by the whole process, so counts are compared with an earlier reading and
  // not with a fixed number.
  const size_t before = displaySlotTable().slotCount();
  {
    DisplayImage image;
    // A size alone takes no block; that needs setWanted(true) as well.
    image.resize(40, 30);
    EXPECT_EQ(image.slot, -1);
    EXPECT_EQ(image.pixels, nullptr);
  }
  // Read after the inner scope has ended, so the image's destructor is covered too.
  EXPECT_EQ(displaySlotTable().slotCount(), before);
}

TEST(DisplayImage, ShowingTakesAZeroedBlockAndHidingGivesItBack) {
  DisplayImage image;
  image.resize(40, 30);
  image.setWanted(true);
  ASSERT_NE(image.pixels, nullptr);
  ASSERT_GE(image.slot, 0);
  EXPECT_TRUE(allPixelsZero(image.pixels, 40 * 30));
  // Both flags tell the owner that the new block holds no picture yet and has to be drawn in full.
  EXPECT_EQ(image.computed, 0);
  EXPECT_EQ(image.fullRedraw, 1);
  EXPECT_TRUE(slotInUse(image.slot));
  // Hiding sets the image's own index back to -1, so it is saved here to look the entry up
  // afterwards.
  const int32_t slot = image.slot;
  // Leaves a mark in the block, so that a zero after the second showing proves the clearing even
  // if the same memory comes back.
  image.pixels[0] = 0xFFFFFFFFu;
  image.setWanted(false);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.slot, -1);
  EXPECT_FALSE(slotInUse(slot));
  // Showing again gets a zeroed block (the table clears what it lends).
  image.setWanted(true);
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.pixels[0], 0u);
  releaseDisplaySlot(image);
  EXPECT_EQ(image.slot, -1);
  // Whether the second showing used this entry again or another one, it has to be free by now.
  EXPECT_FALSE(slotInUse(slot));
}

TEST(DisplayImage, ResizeKeepsTheBlockForTheSameSizeAndForZero) {
  DisplayImage image;
  image.resize(20, 10);
  image.setWanted(true);
  // The flags are set by hand as they would stand after a drawing, so an unwanted reset by resize
  // would show.
  image.computed = 1;
  image.fullRedraw = 0;
  uint32_t* block = image.pixels;
  image.resize(20, 10);
  EXPECT_EQ(image.pixels, block);
  EXPECT_EQ(image.computed, 1);
  // Zero or less in either direction is ignored as a whole: the other value is not taken over, and
  // the picture stays 20 x 10 with its block.
  for (auto size : {Point{0, 10}, Point{20, 0}, Point{-5, 3}}) {
    image.resize(size.x, size.y);
    EXPECT_EQ(image.pixels, block);
    EXPECT_EQ(image.width, 20);
    EXPECT_EQ(image.height, 10);
    EXPECT_EQ(image.computed, 1);
  }
  // A real change of size starts over with a cleared picture of 30 x 12 = 360 pixels, and both
  // flags ask for a new drawing.
  image.resize(30, 12);
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.width, 30);
  EXPECT_EQ(image.height, 12);
  EXPECT_EQ(image.computed, 0);
  EXPECT_EQ(image.fullRedraw, 1);
  EXPECT_TRUE(allPixelsZero(image.pixels, 30 * 12));
  // A size beyond the pictures' limits takes no block.
  image.resize(9000, 10);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.slot, -1);
}

TEST(DisplayImage, EqualImagesGetTwoEntriesAndASmallerOneTheSmallestFree) {
  DisplayImage a, b, c;
  // 64 x 64 pixels of 4 bytes make 16384 bytes. Both images are in use together, so equal sizes
  // must not lead to a shared entry.
  for (DisplayImage* i : {&a, &b}) {
    i->resize(64, 64);
    i->setWanted(true);
  }
  ASSERT_GE(a.slot, 0);
  ASSERT_GE(b.slot, 0);
  EXPECT_NE(a.slot, b.slot);
  EXPECT_NE(a.pixels, b.pixels);
  const int32_t freed = a.slot;
  a.setWanted(false);
  // The freed 16 KB entry is the smallest free one that fits 8 x 8 unless
  // the table already holds a smaller free entry large enough.
  c.resize(8, 8);
  c.setWanted(true);
  ASSERT_GE(c.slot, 0);
  const uint32_t chosen = displaySlotTable().slot(static_cast<size_t>(c.slot)).capacity;
  EXPECT_LE(chosen, displaySlotTable().slot(static_cast<size_t>(freed)).capacity);
  // Checks the best fit against the table as it stands, which works whatever entries earlier tests
  // left behind. An entry that is still free and holds at least 8 x 8 x 4 = 256 bytes must not be
  // smaller than the one chosen.
  for (size_t i = 0; i < displaySlotTable().slotCount(); ++i) {
    const DisplaySlot s = displaySlotTable().slot(i);
    if (!s.inUse && s.capacity >= 8 * 8 * 4) {
      EXPECT_GE(s.capacity, chosen) << i;
    }
  }
}

struct Target {
  Target(int32_t w, int32_t h, uint32_t fill)
      : pixels(static_cast<size_t>(w * h), fill), width(w), height(h) {}
  // The canvas points into this object's pixels, with the width as its row stride, so the Target
  // has to outlive it.
  Canvas canvas(Rect clip) { return Canvas{pixels.data(), width, clip, nullptr}; }
  uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  std::vector<uint32_t> pixels;
  int32_t width;
  int32_t height;
};

TEST(DisplayImage, BlitCopiesInsideTheClipWithoutBlending) {
  DisplayImage image;
  image.resize(4, 3);
  image.setWanted(true);
  ASSERT_NE(image.pixels, nullptr);
  // Numbering the pixels makes a shifted copy visible, and the alpha of 0x40 would change the
  // values if the copy blended.
  for (int i = 0; i < 12; ++i) image.pixels[i] = 0x40000000u + static_cast<uint32_t>(i);
  Target t(10, 8, 0xFF123456u);
  // The rectangle lists the x range and then the y range with the ends left out: columns 0 to 5
  // and rows 2 to 7.
  Canvas canvas = t.canvas(Rect{0, 6, 2, 8});
  image.blit(canvas, 3, 1);  // rows 1..3, columns 3..6; the clip cuts row 1 and column 6
  // Cutting the picture to the clip must not leave the caller's canvas with a narrower clip.
  EXPECT_TRUE(canvas.clip == (Rect{0, 6, 2, 8}));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      // The first pixel that passes is (3, 2). It comes from source row 1, column 0, which is
      // index 4, so it reads 0x40000004.
      const bool copied = x >= 3 && x < 6 && y >= 2 && y < 4;
      const uint32_t want =
          copied ? 0x40000000u + static_cast<uint32_t>((y - 1) * 4 + (x - 3)) : 0xFF123456u;
      EXPECT_EQ(t.at(x, y), want) << x << "," << y;
    }
  // Placed wholly outside the canvas or without pixels: nothing.
  Target u(10, 8, 7u);
  Canvas whole = u.canvas(Rect{0, 10, 0, 8});
  // Four columns starting at -20 end well left of the canvas, and the next call starts just past
  // its last column and row.
  image.blit(whole, -20, 0);
  image.blit(whole, 10, 8);
  DisplayImage empty;
  empty.blit(whole, 0, 0);
  for (uint32_t p : u.pixels) EXPECT_EQ(p, 7u);
}

TEST(DisplayImage, ScaleLinesTintThreeRows) {
  const struct {
    int32_t width, height;
    float y;
    bool light;
    // The rows are y cut to a whole number, its mirror image height - 1 - y, and the middle height
    // / 2. Height 6 with y 1.4 gives 1, 4 and 3.
    int32_t rows[3];
  } cases[] = {
      {3, 5, 0.0f, false, {0, 4, 2}},
      {3, 6, 1.4f, true, {1, 4, 3}},
      {3, 6, 0.0f, true, {0, 5, 3}},
      {1, 3, 0.0f, false, {0, 2, 1}},  // a single column
  };
  const uint32_t ground = 0x20C81040u;  // channels 0xC8, 0x10, 0x40 and alpha 0x20
  for (const auto& c : cases) {
    DisplayImage image;
    image.resize(c.width, c.height);
    image.setWanted(true);
    ASSERT_NE(image.pixels, nullptr);
    for (int i = 0; i < c.width * c.height; ++i) image.pixels[i] = ground;
    image.drawScaleLines(c.light, c.y);
    // On a light ground the channels are capped at 0xAA, so 0xC8 drops and the others stay. On a
    // dark one they are lifted to at least 0x55, so 0x10 and 0x40 rise. The alpha becomes 0xFF
    // either way.
    const uint32_t tinted = c.light ? 0xFFAA1040u : 0xFFC85555u;
    for (int y = 0; y < c.height; ++y) {
      const bool tint = y == c.rows[0] || y == c.rows[1] || y == c.rows[2];
      for (int x = 0; x < c.width; ++x)
        EXPECT_EQ(image.row(y)[x], tint ? tinted : ground) << c.height << " " << c.y << " " << y;
    }
  }
}

// The blend of a premultiplied source over a destination, by channel.
uint32_t premultipliedOver(uint32_t s, uint32_t d) {
  // The 256 makes both ends exact: alpha 0 gives a factor of 256 and keeps the destination, alpha
  // 255 gives 1, which the shift by 8 turns into nothing. A premultiplied channel is not above its
  // alpha, so the sum fits in 8 bits.
  const uint32_t k = 256 - (s >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= (((s >> shift) & 255u) + (((d >> shift) & 255u) * k >> 8)) << shift;
  return out;
}

// The coverage of a set of segments (half-width 1) on a 12 x 8 picture.
struct CurveCase {
  const char* what;
  // The four numbers are the start x and y followed by the end x and y.
  std::vector<std::array<float, 4>> segments;
  // A plain function pointer, so the lambdas in the table cannot capture. The result is the summed
  // coverage before the cap at 1.
  float (*coverage)(int x, int y);
};

TEST(AntiAliasCurve, CoverageBecomesTheCurveColourOverTheImage) {
  const CurveCase cases[] = {
      {"flat, overlapping",
       {{1.0f, 4.0f, 9.0f, 4.0f}, {5.0f, 3.5f, 9.0f, 3.5f}},
       [](int x, int y) {
         // A band reaches one unit to either side of its line. The line at 4.0 fills rows 3 and 4;
         // the one at 3.5 reaches from 2.5 to 4.5, so it fills row 3 and half of rows 2 and 4.
         // Where both run, row 3 sums to 2.0.
         float c = 0;
         if (x >= 1 && x < 9 && (y == 3 || y == 4)) c += 1.0f;  // rows 3, 4 get 1.0
         if (x >= 5 && x < 9) c += y == 3 ? 1.0f : (y == 2 || y == 4) ? 0.5f : 0.0f;
         return c;
       }},
      {"vertical",
       {{10.0f, 1.0f, 10.0f, 6.0f}},
       [](int x, int y) { return (x == 9 || x == 10) && y >= 1 && y <= 5 ? 1.0f : 0.0f; }},
      {"on the last rows",
       {{2.0f, 7.0f, 6.0f, 7.0f}},
       [](int x, int y) { return x >= 2 && x < 6 && (y == 6 || y == 7) ? 1.0f : 0.0f; }},
      {"none", {}, [](int, int) { return 0.0f; }},
      {"wholly above and below",
       {{1.0f, -9.0f, 8.0f, -5.0f}, {1.0f, 20.0f, 8.0f, 1e30f}},
       [](int, int) { return 0.0f; }},
  };
  for (const CurveCase& c : cases) {
    for (bool dimmed : {false, true}) {
      AntiAliasLayer layer;
      DisplayImage image;
      // The cast gives both entries of the list the same pointer type.
      for (DisplayImage* i : {static_cast<DisplayImage*>(&layer), &image}) {
        i->resize(12, 8);
        i->setWanted(true);
        ASSERT_NE(i->pixels, nullptr);
      }
      for (int i = 0; i < 96; ++i) image.pixels[i] = 0xFF102030u;
      layer.pixels[5] = 0xDEADBEEFu;  // last frame's words are cleared first
      PlotTarget target;
      // The constructor fills the target from the layer: half the line width, and the layer's size
      // for the plotting calls.
      AntiAliasCurve curve(layer, target, 2.0f);  // half-width 1
      EXPECT_EQ(target.halfWidth, 1.0f);
      EXPECT_EQ(target.width, 12);
      EXPECT_EQ(target.height, 8);
      ASSERT_TRUE(curve.ready());
      for (const auto& s : c.segments) curve.line(s[0], s[1], s[2], s[3]);
      curve.finish(image, 0xFF40FF80u, dimmed);
      EXPECT_EQ(target.buffer, nullptr);  // zeroed once blended
      EXPECT_EQ(target.width, 0);
      // Dimming halves the coverage before it is capped. A single full line falls to alpha 127,
      // but the overlap of 2.0 still reaches 1.0 and stays opaque.
      const float k = dimmed ? 0.5f : 1.0f;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
          const float cover = c.coverage(x, y);
          uint32_t want = 0xFF102030u;
          if (cover > 0) {
            // The product is cut and not rounded: coverage 0.5 gives 127.5 and so 127.
            const uint32_t a = static_cast<uint32_t>(std::min(cover * k, 1.0f) * 255.0f);
            uint32_t s = a << 24;
            // Premultiplies by alpha + 1 and drops 8 bits, so alpha 255 keeps the colour exactly,
            // while at 127 the channel 0x40 becomes 64 * 128 / 256 = 32.
            for (int shift = 0; shift < 24; shift += 8)
              s |= (((0xFF40FF80u >> shift) & 255u) * (a + 1) >> 8) << shift;
            want = premultipliedOver(s, want);
          }
          EXPECT_EQ(image.row(y)[x], want) << c.what << " " << dimmed << " " << x << "," << y;
        }
    }
  }
}

// A main image given back (hidden) or of another size than the layer is not
// blended into: the curve's ink would land outside its picture.
TEST(AntiAliasCurve, AnImageWithoutPixelsOrOfAnotherSizeIsLeftAlone) {
  // The layer is complete here, so the main image is the sole reason for finish to leave the ink
  // out.
  AntiAliasLayer layer;
  layer.resize(12, 8);
  layer.setWanted(true);
  ASSERT_NE(layer.pixels, nullptr);
  DisplayImage hidden, narrow;
  hidden.resize(12, 8);  // never wanted: no pixels
  narrow.resize(10, 8);
  narrow.setWanted(true);
  ASSERT_NE(narrow.pixels, nullptr);
  // For the hidden image the point is that finish gets by without pixels; the narrow one has a
  // block that can be checked for stray ink.
  for (DisplayImage* image : {&hidden, &narrow}) {
    PlotTarget target;
    AntiAliasCurve curve(layer, target, 2.0f);
    curve.line(0.0f, 4.0f, 11.0f, 4.0f);
    curve.finish(*image, 0xFFFFFFFFu, false);
  }
  EXPECT_TRUE(allPixelsZero(narrow.pixels, 10 * 8));
}

TEST(AntiAliasCurve, MissingLayerPostsTheCrashMessageEveryRebuild) {
  AntiAliasLayer layer;    // never shown: no block, 0 x 0
  AntiAliasLayer refused;  // a size but no block (its allocation failed)
  refused.resize(4, 4);
  DisplayImage image;
  image.resize(4, 4);
  image.setWanted(true);
  for (int i = 0; i < 16; ++i) image.pixels[i] = 0xFF000000u;
  for (int rebuild = 0; rebuild < 3; ++rebuild) {
    // The pending message is shared state. Clearing it on every pass shows that each rebuild posts
    // anew and does not rely on an earlier report.
    std::memset(pendingMessage.text, 0, sizeof pendingMessage.text);
    pendingMessage.state = 0;
    pendingMessage.restartHint = false;
    const int32_t counter = pendingMessage.counter.load();
    PlotTarget target;
    // The first two passes use the layer of size 0 x 0, the last one the layer that has a size but
    // no block.
    AntiAliasCurve curve(rebuild < 2 ? layer : refused, target, 1.0f);
    EXPECT_FALSE(curve.ready());
    // Drawing goes on after the failed ready check, as line and finish must do no harm without a
    // layer.
    curve.line(0, 1, 3, 1);
    curve.finish(image, 0xFFFFFFFFu, false);
    EXPECT_STREQ(pendingMessage.text,
                 "AntiAliasing buffer is missing.\nSome scopes might not be properly drawn.");
    EXPECT_EQ(pendingMessage.state.load(), kMessageCrash);
    EXPECT_TRUE(pendingMessage.restartHint.load());
    // The report sets text, state and restart hint but leaves the counter where it was.
    EXPECT_EQ(pendingMessage.counter.load(), counter);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(image.pixels[i], 0xFF000000u);
  }
  // Takes the report back, so that later tests in the process do not find a crash message waiting.
  pendingMessage.state = 0;
  pendingMessage.restartHint = false;
}

// A display of two images whose activity the test sets; it counts its
// invalidations and fills its main image with one colour when rebuilt.
class TestDisplay : public DisplayWidget {
 public:
  explicit TestDisplay(WidgetContext* context, Point measured = {}) : DisplayWidget(context) {
    displaySize = measured;
    // Hands both images to the base, which then sizes, shows and hides them together with the
    // widget. In the constructor's body the two members already exist.
    addImage(main);
    addImage(layer);
  }
  bool isActive() const override { return live; }
  // Clearing the flag makes the next active draw rebuild the picture; nothing is drawn here.
  void markStale() override {
    main.computed = 0;
    ++stale;
  }
  void invalidate() override {
    ++invalidations;
    DisplayWidget::invalidate();
  }
  void draw(Canvas& canvas) override { drawCached(canvas, main); }
  void rebuild(DisplayImage& image) override {
    ++rebuilds;
    // Noted during the rebuild because the flag is back at 0 once the drawing is done.
    sawFullRedraw = image.fullRedraw;
    for (int32_t i = 0; i < image.width * image.height; ++i) image.pixels[i] = fill;
  }

  DisplayImage main;
  AntiAliasLayer layer;
  bool live = true;
  int stale = 0;
  int invalidations = 0;
  int rebuilds = 0;
  uint8_t sawFullRedraw = 0;
  uint32_t fill = 0xFF00FF00u;
};

TEST(DisplayWidget, RegistryCountsEachDisplayOnce) {
  widget_test::WidgetWorld w;
  const int32_t before = w.theme.displayCount;
  {
    // The inner scope ends both displays before the counts are read again, so leaving the registry
    // is tested as well as joining it.
    TestDisplay a(&w.context), b(&w.context);
    EXPECT_EQ(w.theme.displayCount, before + 2);
    EXPECT_EQ(w.theme.displayWidgets.count(&a), 1u);
  }
  EXPECT_EQ(w.theme.displayCount, before);
  EXPECT_TRUE(w.theme.displayWidgets.empty());
}

TEST(DisplayWidget, ImagesFollowVisibilityAndTheShownCount) {
  widget_test::WidgetWorld w;
  int32_t shownCount = 0;
  auto& d = w.add<TestDisplay>(w.root, Rect{10, 40, 20, 40});
  // The counter belongs to the caller. It is connected before the first frame, so the first
  // showing is already counted.
  d.onScreenCounter = &shownCount;
  w.frame();
  ASSERT_EQ(d.offscreen, 0);
  EXPECT_EQ(shownCount, 1);
  // The rectangle runs from 10 to 40 across and from 20 to 40 down, which makes a picture of 30 x
  // 20.
  EXPECT_EQ(d.main.width, 30);
  EXPECT_EQ(d.main.height, 20);
  ASSERT_NE(d.main.pixels, nullptr);
  ASSERT_NE(d.layer.pixels, nullptr);
  EXPECT_EQ(d.rebuilds, 1);
  EXPECT_EQ(d.sawFullRedraw, 1);
  EXPECT_EQ(d.main.fullRedraw, 0);
  EXPECT_EQ(w.pixel(10, 20), 0xFF00FF00u);
  EXPECT_EQ(w.pixel(39, 39), 0xFF00FF00u);
  EXPECT_NE(w.pixel(40, 20), 0xFF00FF00u);  // nothing outside its rectangle

  const int32_t mainSlot = d.main.slot;
  d.setVisible(false);
  w.frame();
  EXPECT_EQ(d.main.pixels, nullptr);
  EXPECT_EQ(d.layer.pixels, nullptr);
  EXPECT_FALSE(slotInUse(mainSlot));
  EXPECT_EQ(shownCount, 0);

  d.setVisible(true);
  w.frame();
  ASSERT_NE(d.main.pixels, nullptr);
  EXPECT_EQ(d.main.width, 30);
  EXPECT_EQ(shownCount, 1);
  EXPECT_EQ(d.rebuilds, 2);  // the fresh block is drawn again
}

// Two pages of displays of the same sizes: hiding one and showing the other
// moves the blocks over without a new entry or a new allocation.
TEST(DisplayWidget, AnotherPageOfTheSameSizesReusesTheBlocks) {
  widget_test::WidgetWorld w;
  auto& pageA = w.addPanel(w.root);
  auto& pageB = w.addPanel(w.root);
  // Hidden before the first frame, so the displays of this page have not taken a block when the
  // first page's are counted.
  pageB.setVisible(false);
  std::vector<TestDisplay*> a, b;
  for (auto* page : {&pageA, &pageB}) {
    auto& list = page == &pageA ? a : b;
    list.push_back(&w.add<TestDisplay>(*page, Rect{0, 40, 0, 20}));
    list.push_back(&w.add<TestDisplay>(*page, Rect{0, 16, 30, 46}));
  }
  w.frame();
  // Addresses alone are compared. A display has a main image and a layer, so a page of two gives
  // four blocks.
  std::vector<void*> blocks;
  for (TestDisplay* d : a) {
    ASSERT_NE(d->main.pixels, nullptr);
    blocks.push_back(d->main.pixels);
    blocks.push_back(d->layer.pixels);
  }
  for (TestDisplay* d : b) EXPECT_EQ(d->main.pixels, nullptr);
  const size_t entries = displaySlotTable().slotCount();

  pageA.setVisible(false);
  pageB.setVisible(true);
  w.frame();
  for (TestDisplay* d : a) EXPECT_EQ(d->main.pixels, nullptr);
  std::vector<void*> reused;
  for (TestDisplay* d : b) {
    ASSERT_NE(d->main.pixels, nullptr);
    reused.push_back(d->main.pixels);
    reused.push_back(d->layer.pixels);
  }
  EXPECT_EQ(displaySlotTable().slotCount(), entries);
  // Which display gets which block is left open, so the two sets are compared in sorted order.
  std::sort(blocks.begin(), blocks.end());
  std::sort(reused.begin(), reused.end());
  EXPECT_EQ(reused, blocks);
}

TEST(DisplayWidget, InactiveKeepsItsPictureDrawsNothingAndLooksInactive) {
  widget_test::WidgetWorld w;
  auto& d = w.add<TestDisplay>(w.root, Rect{0, 20, 0, 10});
  w.frame();
  ASSERT_EQ(d.rebuilds, 1);
  // Showing the display may have invalidated it already; from here on the changes of state alone
  // are counted.
  d.invalidations = 0;
  d.live = false;
  d.refreshActiveState();
  EXPECT_EQ(d.active, 0);
  EXPECT_EQ(d.stateMask & kStateToggled, kStateToggled);
  EXPECT_EQ(d.invalidations, 1);
  // A new colour together with the stale mark would show up at once if the inactive display were
  // rebuilt.
  d.fill = 0xFFFF0000u;
  d.markStale();
  w.frame();
  EXPECT_EQ(d.rebuilds, 1);  // draws nothing while inactive
  ASSERT_NE(d.main.pixels, nullptr);
  EXPECT_EQ(d.main.pixels[0], 0xFF00FF00u);  // the last picture is kept

  // The stale mark from the inactive time is still set, so becoming active again is enough to get
  // the new colour drawn.
  d.live = true;
  d.refreshActiveState();
  EXPECT_EQ(d.stateMask & kStateToggled, 0u);
  EXPECT_EQ(d.invalidations, 2);
  w.frame();
  EXPECT_EQ(d.rebuilds, 2);
  EXPECT_EQ(w.pixel(5, 5), 0xFFFF0000u);
}

TEST(DisplayWidget, ListenerCarriesValueStateAndFrame) {
  widget_test::WidgetWorld w;
  struct FrameCounting : TestDisplay {
    using TestDisplay::TestDisplay;
    void refreshFrame() override { ++frames; }
    int frames = 0;
  } d(&w.context);
  // A listener can do without a parameter; the calls below reach the display directly.
  DisplayListener listener(d, nullptr);
  listener.refreshValue();
  EXPECT_EQ(d.stale, 1);
  d.live = false;
  // Takes up the changed activity through isActive, without a separate call to refreshActiveState.
  listener.refreshEnabled();
  EXPECT_EQ(d.active, 0);
  listener.refreshData();
  EXPECT_EQ(d.frames, 1);
  listener.setHidden(true);
  EXPECT_EQ(d.suppressed, 1);
  // Having no parameter counts as inactive.
  EXPECT_FALSE(DisplayWidget::activeFor(nullptr));
}

// A display bound to a parameter, with a working map: what a scope holds.
class BoundTestDisplay : public TestDisplay {
 public:
  BoundTestDisplay(WidgetContext* context, Parameter* parameter)
      : TestDisplay(context, Point{20, 10}),
        listener(*this, parameter),
        binding(*this, listener, parameter) {
    // Joined in the body, when the listener and both images are complete, because the parameter
    // can call the listener from here on.
    binding.attach();
  }
  DisplayMap map;
  DisplayListener listener;
  // Last: the listener leaves the parameter before any other part goes.
  ParamBinding binding;
};

TEST(DisplayWidget, DestroyedWhileShownLeavesItsParameterAndGivesEveryBlockBack) {
  widget_test::WidgetWorld w;
  InstanceSession session;
  Model model(&session);
  session.model = &model;
  int32_t filled = 0;
  // The scope gets five null arrays and a fill count of 0, since the test is about lifetimes and
  // not about the curve.
  float* none[5] = {};
  PDcWave wave(&model, 8, 8, 992, &filled, none, 0, 1, 0);
  auto d = std::make_unique<BoundTestDisplay>(&w.context, &wave);
  d->setPosition({5, 5});
  w.root.addChild(d.get());
  d->updateVisibility();
  w.frame();
  ASSERT_NE(d->main.pixels, nullptr);
  ASSERT_NE(d->map.acquire(256), nullptr);
  EXPECT_EQ(wave.shownWidgetCount, 1);
  EXPECT_EQ(wave.listeners.size(), 1u);
  // The indices are copied because the display that holds them is gone when the entries are looked
  // up again.
  const int32_t slots[3] = {d->main.slot, d->layer.slot, d->map.slot};
  for (int32_t s : slots) EXPECT_TRUE(slotInUse(s));

  // Destroyed without hiding it or taking it off the root first. The destructor has to leave the
  // parameter's listeners and shown count, give back both images and the map, and drop out of the
  // root's children.
  d.reset();
  EXPECT_EQ(wave.shownWidgetCount, 0);
  EXPECT_TRUE(wave.listeners.empty());
  for (int32_t s : slots) EXPECT_FALSE(slotInUse(s)) << s;
  EXPECT_TRUE(w.root.children.empty());
  w.frame();  // the tree no longer reaches it
}

TEST(DisplayMap, ReleaseWithoutASlotTouchesNothing) {
  DisplayMap map;
  const size_t before = displaySlotTable().slotCount();
  map.release();
  EXPECT_EQ(map.slot, -1);
  EXPECT_EQ(displaySlotTable().slotCount(), before);
  ASSERT_NE(map.acquire(64), nullptr);
  // The map's block comes cleared like those of the images: 64 values of 0.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(map.data[i], 0.0f);
  const int32_t slot = map.slot;
  map.release();
  EXPECT_EQ(map.data, nullptr);
  EXPECT_FALSE(slotInUse(slot));
}

}  // namespace
}  // namespace quillon
