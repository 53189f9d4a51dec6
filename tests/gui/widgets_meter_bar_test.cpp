/*
 * Tests a bar of metering menus: its placeholder message, its focus rules and its size arithmetic.
 * MeterBarWorld builds the bar for a meter page or another page, with any number of menus holding
 * one leaf each. Suppressing the leaves empties the menus, and from that the bar decides whether
 * to show its message or to disappear.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui/widgets/meter_bar_panel.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct MeterBarWorld : widgets_test::ModelWorld {
  // Leaves go out of their cells first, then the bar is destroyed together with the menus it was
  // given.
  ~MeterBarWorld() {
    for (auto& l : leaves)
      if (l->parent) l->parent->removeChild(l.get(), true);
    if (bar) root.removeChild(bar.get(), true);
    bar.reset();
  }
  MeterBarPanel& build(bool meterPage, int menus) {
    bar = std::make_unique<MeterBarPanel>(&context, meterPage);
    for (int i = 0; i < menus; ++i) {
      Parameter* p = widgets_test::addBoolItem(model, nextId++, "Levels");
      auto menu = std::make_unique<ParamMenuPanel>(nullptr, &context, p, 0, "", false, 1);
      leaves.push_back(std::make_unique<widget_test::Leaf>(&context, Point{40, 20}));
      menu->addCell(false, false, nullptr)->addControl(leaves.back().get());
      // The cells are finished before the menu is moved into the bar, which owns it from then on.
      menu->finishCells();
      bar->addMenu(std::move(menu));
    }
    bar->setPosition({0, 0});
    root.addChild(bar.get());
    bar->updateVisibility();
    frame();
    return *bar;
  }
  void suppressAll(MeterBarPanel& b) {
    // Only the leaves are suppressed; updateVisibility carries this up to the menus and the bar.
    for (auto& l : leaves) l->setSuppressed(true);
    b.updateVisibility();
    frame();
  }
  std::unique_ptr<MeterBarPanel> bar;
  std::vector<std::unique_ptr<widget_test::Leaf>> leaves;
  int32_t nextId = 900000;
};

TEST(MeterBarPanel, WithNoMenuShownTheMessageOrNothingOnTheMeterPage) {
  struct Case {
    bool meterPage;
    int menus;
    bool suppressAll;
    bool messageShown;
    bool barSuppressed;
  };
  // The message shows whenever no menu does, and the bar goes only if it is also on the meter
  // page. Two suppressed menus therefore give message and bar on another page, but a suppressed
  // bar on the meter page.
  for (const Case& c : {Case{false, 2, false, false, false}, Case{false, 2, true, true, false},
                        Case{true, 2, true, true, true}, Case{false, 0, false, true, false},
                        Case{true, 0, false, true, true}, Case{true, 1, false, false, false}}) {
    MeterBarWorld w;
    MeterBarPanel& b = w.build(c.meterPage, c.menus);
    if (c.suppressAll) w.suppressAll(b);
    b.suppressionChanged(b.isSuppressed());
    EXPECT_EQ(b.message.hidden == 0, c.messageShown) << c.meterPage << c.menus << c.suppressAll;
    EXPECT_EQ(b.isSuppressed(), c.barSuppressed) << c.meterPage << c.menus << c.suppressAll;
    EXPECT_EQ(b.message.text, U"No relevant metering active");
  }
}

TEST(MeterBarPanel, FocusEntersOnlyOnTheMeterPage) {
  MeterBarWorld w;
  MeterBarPanel& b = w.build(false, 1);
  EXPECT_FALSE(b.takeFocus(1, nullptr));
  EXPECT_EQ(b.navigationParent(), nullptr);
  b.updateFocusability();
  EXPECT_EQ(b.focusableCount(), 0);
  MeterBarWorld m;
  MeterBarPanel& onMeter = m.build(true, 1);
  EXPECT_EQ(onMeter.navigationParent(), &m.root);
}

TEST(MeterBarPanel, RowHeightAndTheRequestedSize) {
  MeterBarWorld w;
  MeterBarPanel& b = w.build(false, 1);
  b.minimumRowHeight = 20;
  // The height is shared between seven rows: 100 / 7 is about 14, below the minimum of 20, while
  // 700 / 7 is exactly 100.
  EXPECT_EQ(b.rowHeightFor(100), 20) << "less than seven minimum rows keeps the minimum";
  EXPECT_EQ(b.rowHeightFor(700), 100);

  b.sizeValue = 300;
  struct Case {
    int32_t value;
    uint8_t resizing;
    int32_t second;
    int32_t request;
    Point policy;
    int32_t hint;
  };
  // The request is capped at sizeValue and the hint is what remains: 300 - 120 = 180, and 500
  // becomes 300 with 0 left. A second size of 50 replaces the request in that sum, giving 250.
  // While resizing, or with -1 for no request, the hint is the full 300 and the policy changes.
  for (const Case& c : {Case{120, 0, -1, 120, {3, 0}, 180}, Case{500, 0, -1, 300, {3, 0}, 0},
                        Case{120, 0, 50, 120, {3, 0}, 250}, Case{120, 1, -1, 120, {3, 4}, 300},
                        Case{-1, 0, -1, -1, {3, 4}, 300}}) {
    b.resizing = c.resizing;
    b.secondSize = c.second;
    b.setRequestedSize(c.value);
    EXPECT_EQ(b.requestedSize, c.request) << c.value;
    EXPECT_EQ(b.sizePolicy, c.policy) << c.value;
    EXPECT_EQ(b.contentHint, c.hint) << c.value;
  }
  // The last case left the request at -1, so this shows that -5 is not stored in its place.
  b.setRequestedSize(-5);
  EXPECT_EQ(b.requestedSize, -1) << "another negative value leaves the request";
  EXPECT_EQ(b.contentHint, 300);
}

}  // namespace
}  // namespace quillon
