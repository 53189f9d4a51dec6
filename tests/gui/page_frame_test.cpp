/*
 * Checks how a PageFrame passes its children to an inner column, and how embedded notices enter,
 * leave and close within that column. FrameWorld supplies a page already attached to a root
 * widget; the tests then add leaves or notices and read the column's child list, the page's notice
 * count and the number of closes.
 */
#include "gui/toolkit/page_frame.h"

#include <memory>
#include <vector>

#include "text_fixture.h"

namespace quillon::widget_test {
namespace {

using text_test::TextWorld;

// A notice that counts its closes.
class CountingNotice : public EmbeddedPanel {
 public:
  using EmbeddedPanel::EmbeddedPanel;
  // Only counts and leaves the notice in place, so one notice can be closed several times in a
  // test.
  void close() override { ++closes; }
  int closes = 0;
};

struct FrameWorld {
  FrameWorld() : page(&world.context) {
    world.root.addChild(&page);
    page.updateVisibility();
  }
  // Detaches the page while both it and the root still exist; members are destroyed after this
  // body, page before world.
  ~FrameWorld() { world.root.removeChild(&page, true); }

  TextWorld world;
  PageFrame page;
};

TEST(PageFrame, ChildrenGoIntoItsColumn) {
  FrameWorld w;
  Leaf a(&w.world.context, {20, 10});
  w.page.addChild(&a);
  EXPECT_EQ(a.parent, &w.page.container());
  EXPECT_EQ(w.page.container().children, (std::vector<Widget*>{&a}));
  EXPECT_EQ(w.page.container().sizePolicy, (Point{3, 3}));
  EXPECT_EQ(w.page.removeChild(&a, true), 1);
  EXPECT_TRUE(w.page.container().children.empty());
  EXPECT_EQ(w.page.removeChild(&a, true), 0);
}

TEST(EmbeddedPanel, SuppressedNoticesLeaveTheColumnAndComeBackAtItsEnd) {
  FrameWorld w;
  Leaf first(&w.world.context, {20, 10});
  w.page.addChild(&first);
  first.updateVisibility();
  CountingNotice notice(&w.world.context, w.page, U"Title", U"Message");
  // The notice is counted from construction, even though it starts suppressed and has no parent.
  EXPECT_EQ(w.page.embeddedCount, 1);
  EXPECT_TRUE(notice.isSuppressed());
  EXPECT_EQ(notice.parent, nullptr);

  notice.setSuppressed(false);
  EXPECT_EQ(w.page.container().children, (std::vector<Widget*>{&first, &notice}));
  EXPECT_FALSE(notice.effectivelyHidden);

  notice.setSuppressed(true);
  EXPECT_EQ(notice.parent, nullptr);
  Leaf second(&w.world.context, {20, 10});
  w.page.addChild(&second);
  second.updateVisibility();
  notice.setSuppressed(false);
  // The notice returns behind second, which was added while it was away, not to its earlier place
  // right after first.
  EXPECT_EQ(w.page.container().children, (std::vector<Widget*>{&first, &second, &notice}));
  w.page.removeChild(&first, true);
  w.page.removeChild(&second, true);
}

TEST(EmbeddedPanel, CloseGlyphAndEscapeClose) {
  FrameWorld w;
  {
    CountingNotice notice(&w.world.context, w.page, U"Title", U"Message");
    notice.setSuppressed(false);
    // The frame comes before the rectangles are read, since the presses below are aimed at the
    // laid-out positions.
    w.world.frame();
    const Rect glyph = notice.closeGlyph.outerRect;
    ASSERT_FALSE(glyph.empty());
    const Point on{(glyph.x0 + glyph.x1) / 2, (glyph.y0 + glyph.y1) / 2};
    // A press on the title does not close.
    const Rect title = notice.title.outerRect;
    w.world.pointerAt({title.x0 + 1, (title.y0 + title.y1) / 2}, Msg::LeftPress);
    EXPECT_EQ(notice.closes, 0);
    EXPECT_EQ(w.world.pointerAt(on, Msg::LeftPress), 1);
    EXPECT_EQ(notice.closes, 1);
    // The keys close while the glyph holds an active hover.
    EXPECT_EQ(w.world.root.handleMessage(static_cast<int>(Msg::Return)), 1);
    EXPECT_EQ(notice.closes, 2);
    // Without an active hover Return is not taken and the count stays at 2, yet Escape still
    // raises it to 3.
    w.world.view.hoverActive = 0;
    EXPECT_EQ(w.world.root.handleMessage(static_cast<int>(Msg::Return)), 0);
    w.world.root.handleMessage(static_cast<int>(Msg::Escape));
    EXPECT_EQ(notice.closes, 3);
  }
  // The inner block has destroyed the notice by now, which must take it out of both the count and
  // the column.
  EXPECT_EQ(w.page.embeddedCount, 0);
  EXPECT_TRUE(w.page.container().children.empty());
}

}  // namespace
}  // namespace quillon::widget_test
