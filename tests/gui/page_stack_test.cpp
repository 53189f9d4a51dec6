#include "gui/toolkit/page_stack.h"

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

struct StackWorld : WidgetWorld {
  StackWorld() {
    root.addChild(&stack);
    for (int i = 0; i < 3; ++i) {
      pages.push_back(std::make_unique<Leaf>(&context, Point{10 * (i + 1), 10}));
      stack.addPage(pages.back().get());
    }
  }
  Leaf& page(int i) { return *pages[i]; }
  PageStack stack{&context};
  std::vector<std::unique_ptr<Leaf>> pages;
};

TEST(PageStack, TheFirstPageIsShownAndLaterPagesAreAddedHidden) {
  StackWorld world;
  world.frame();
  EXPECT_EQ(world.stack.current, &world.page(0));
  EXPECT_FALSE(world.page(0).effectivelyHidden);
  EXPECT_FALSE(world.page(0).offscreen);
  EXPECT_TRUE(world.page(1).hidden && world.page(1).effectivelyHidden);
  EXPECT_TRUE(world.page(2).hidden);
  // Every page counts for the size, the hidden larger ones too.
  EXPECT_EQ(world.stack.prefSize, (Point{30, 10}));
  EXPECT_EQ(world.page(0).size, (Point{30, 10}));
  // Measuring again reports a change only when a page's size changed.
  EXPECT_FALSE(world.stack.measureChildren());
  world.page(2).measured = {30, 40};
  EXPECT_TRUE(world.stack.measureChildren());
  EXPECT_EQ(world.stack.measuredPreferred, (Point{30, 40}));
  EXPECT_FALSE(world.stack.measureChildren());
  world.page(1).measured = {20, 50};
  EXPECT_TRUE(world.stack.measureChildren());
  EXPECT_EQ(world.stack.measuredMinimum, (Point{30, 50}));
  world.page(0).fixedSize.x = 60;  // the preferred size alone changes
  EXPECT_TRUE(world.stack.measureChildren());
  EXPECT_EQ(world.stack.measuredPreferred, (Point{60, 50}));
}

TEST(PageStack, SwitchingSendsEscapeToTheOldPageInTheChosenOrder) {
  for (bool showBeforeHide : {true, false}) {
    StackWorld world;
    world.stack.showBeforeHide = showBeforeHide;
    world.frame();
    struct Probe {
      Leaf* next;
      std::vector<bool> nextShownAtEscape;
    } probe{&world.page(1), {}};
    world.page(0).addMessageHandler(static_cast<int>(Msg::Escape),
                                    {&probe, [](void* data, void**) {
                                       auto& p = *static_cast<Probe*>(data);
                                       p.nextShownAtEscape.push_back(!p.next->effectivelyHidden);
                                       return 0;
                                     }});
    EXPECT_EQ(world.stack.setCurrentPage(&world.page(1)), 1);
    EXPECT_EQ(world.stack.current, &world.page(1));
    EXPECT_FALSE(world.page(1).effectivelyHidden);
    EXPECT_TRUE(world.page(0).effectivelyHidden);
    EXPECT_EQ(probe.nextShownAtEscape, std::vector<bool>{showBeforeHide});
    // The old page hears Escape also when it was hidden already.
    int heard = 0;
    world.page(1).addMessageHandler(static_cast<int>(Msg::Escape), {&heard, [](void* data, void**) {
                                                                      ++*static_cast<int*>(data);
                                                                      return 0;
                                                                    }});
    world.page(1).hide();
    EXPECT_EQ(world.stack.setCurrentPage(&world.page(2)), 1);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(probe.nextShownAtEscape.size(), 1u);
  }
}

TEST(PageStack, RequestsThatChangeNothingAreRefused) {
  StackWorld world;
  world.frame();
  Leaf stranger(&world.context, {5, 5});
  EXPECT_EQ(world.stack.setCurrentPage(&world.page(0)), 0);
  EXPECT_EQ(world.stack.setCurrentPage(nullptr), 0);
  EXPECT_EQ(world.stack.setCurrentPage(&stranger), 0);
  EXPECT_EQ(world.stack.current, &world.page(0));
  world.stack.autoSelectFirst = 0;
  EXPECT_EQ(world.stack.setCurrentPage(nullptr), 1);
  EXPECT_EQ(world.stack.current, nullptr);
  EXPECT_TRUE(world.page(0).effectivelyHidden);
  EXPECT_TRUE(world.stack.effectivelyHidden);  // no page shown at all
}

TEST(PageStack, RemovingTheCurrentPageShowsTheFirstRemainingOne) {
  StackWorld world;
  world.frame();
  world.stack.setCurrentPage(&world.page(1));
  // Another page goes: the current one stays.
  EXPECT_EQ(world.stack.removeChild(&world.page(2), true), 1);
  EXPECT_EQ(world.stack.current, &world.page(1));
  EXPECT_TRUE(world.page(0).effectivelyHidden);
  world.stack.addPage(&world.page(2));
  EXPECT_EQ(world.stack.removeChild(&world.page(1), true), 1);
  EXPECT_EQ(world.stack.current, &world.page(0));
  EXPECT_FALSE(world.page(0).effectivelyHidden);
  EXPECT_EQ(world.stack.pages.size(), 2u);
  world.stack.removeChild(&world.page(2), true);
  EXPECT_EQ(world.stack.current, &world.page(0));
  world.stack.removeChild(&world.page(0), true);
  EXPECT_EQ(world.stack.current, nullptr);
  EXPECT_TRUE(world.stack.children.empty());
}

TEST(PageStack, AGlyphSwitchShowsItsSecondGlyphFirstAndDrawsThroughThePainter) {
  WidgetWorld world;
  struct Drawn {
    std::vector<char32_t> glyphs;
  } drawn;
  GlyphPage::glyphPainter = {[](const GlyphPage&, void*) {
                               return Point{8, 12};
                             },
                             [](const GlyphPage& page, Canvas&, void* data) {
                               static_cast<Drawn*>(data)->glyphs.push_back(page.glyph);
                             },
                             &drawn};
  {
    GlyphSwitch chevron(&world.context, 17, U'\uF078', 17, U'\uF054');
    world.root.addChild(&chevron);
    world.frame();
    EXPECT_EQ(chevron.current, &chevron.second);
    EXPECT_EQ(chevron.prefSize, (Point{8, 12}));
    EXPECT_EQ(drawn.glyphs, std::vector<char32_t>{U'\uF054'});
    chevron.setCurrentPage(&chevron.first);
    world.frame();
    EXPECT_EQ(drawn.glyphs.back(), U'\uF078');
    // The state look reaches both pages.
    chevron.setStateFlags(kStateHover, true);
    EXPECT_TRUE(chevron.first.stateMask & chevron.second.stateMask & kStateHover);
    world.root.removeChild(&chevron, true);
  }
  GlyphPage::glyphPainter = {};
}

}  // namespace
}  // namespace quillon::widget_test
