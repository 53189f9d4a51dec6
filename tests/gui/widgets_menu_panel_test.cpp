/*
 * Tests a collapsible parameter menu and the target that owns such menus and expands them
 * together. MenuPanelWorld gives each panel a plain and an advanced cell, hands it to the target
 * and shows it under the root. Parameter changes reach the header and the indicator through
 * refresh, while expanding and hiding act at once.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui/widgets/param_menu_panel.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct MenuPanelWorld : widgets_test::ModelWorld {
  // The leaves are owned here and the panels by the target, so the leaves are taken out of the
  // cells before the panels are destroyed.
  ~MenuPanelWorld() {
    for (auto& l : leaves)
      if (l->parent) l->parent->removeChild(l.get(), true);
    target.releasePanels();
  }
  Parameter* item(const char* name) { return widgets_test::addBoolItem(model, nextId++, name); }
  ParamMenuPanel& menu(Parameter* p, Parameter* owner = nullptr) {
    auto* panel = target.own(std::make_unique<ParamMenuPanel>(&target, &context, p, 0, "", false, 0,
                                                              nullptr, nullptr, owner));
    // One plain and one advanced cell, each with a control.
    for (bool advanced : {false, true}) {
      leaves.push_back(std::make_unique<widget_test::Leaf>(&context, Point{30, 12}));
      panel->addCell(advanced, false, nullptr)->addControl(leaves.back().get());
    }
    panel->finishCells();
    panel->setPosition({0, 0});
    root.addChild(panel);
    panel->updateVisibility();
    frame();
    return *panel;
  }
  ExpandTarget target;
  std::vector<std::unique_ptr<widget_test::Leaf>> leaves;
  int32_t nextId = 900000;
};

TEST(ParamMenuPanel, HeaderTakesTheNameAndGreysApartFromTheIndicator) {
  MenuPanelWorld w;
  Parameter* p = w.item("Input");
  Parameter* owner = w.item("Processing");
  ParamMenuPanel& menu = w.menu(p, owner);
  ASSERT_NE(menu.caption, nullptr);
  EXPECT_EQ(menu.caption->text, U"Input");
  ASSERT_NE(menu.toggle, nullptr) << "an advanced cell gives the group its indicator";

  // The header follows the menu's own parameter and the indicator follows the owner, so disabling
  // only p greys the caption and leaves the toggle usable.
  p->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(menu.captionDisabled);
  EXPECT_FALSE(menu.indicatorDisabled) << "the owner is still enabled";
  EXPECT_TRUE(menu.stateMask & kStateGreyed);
  EXPECT_TRUE(menu.caption->stateMask & kStateGreyed);
  EXPECT_FALSE(menu.toggle->stateMask & kStateGreyed);

  owner->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(menu.indicatorDisabled);
  EXPECT_TRUE(menu.toggle->stateMask & kStateGreyed);

  p->setName("Inputs");
  w.refresh();
  EXPECT_EQ(menu.caption->text, U"Inputs");
}

TEST(ParamMenuPanel, ContentShownFollowsExpandAllAndHiding) {
  MenuPanelWorld w;
  Parameter* p = w.item("Input");
  ParamMenuPanel& menu = w.menu(p);
  EXPECT_FALSE(menu.isContentShown()) << "a collapsible group starts collapsed";
  w.target.setAllExpanded(true);
  EXPECT_TRUE(menu.isContentShown());
  menu.setVisible(false);
  EXPECT_FALSE(menu.isContentShown()) << "hidden, even while expanded";
  menu.setVisible(true);
  // Visible again but collapsed: content counts as shown only when both conditions hold.
  w.target.setAllExpanded(false);
  EXPECT_FALSE(menu.isContentShown());

  EXPECT_TRUE(menu.isBoundTo(p));
  EXPECT_FALSE(menu.isBoundTo(w.item("Other")));
  // Null matches no menu, so a caller may ask without checking first.
  EXPECT_FALSE(menu.isBoundTo(nullptr));
}

TEST(ExpandTarget, ReleasingDestroysEveryPanelAndItsListener) {
  MenuPanelWorld w;
  Parameter* p = w.item("Input");
  w.menu(p);
  w.frame();
  EXPECT_EQ(p->shownWidgetCount, 1);
  // The leaves are still in their cells here. The fixture's destructor later reads each leaf's
  // parent and releases again, so a release must leave that pointer null or valid and must be
  // repeatable.
  w.target.releasePanels();
  EXPECT_TRUE(w.target.ownedPanels.empty());
  EXPECT_TRUE(w.target.expandableGroups.empty());
  EXPECT_EQ(p->shownWidgetCount, 0);
  p->setEnabled(false);  // no listener is left to reach
  w.refresh();
  // With no groups registered this has nothing to expand; a stale entry would be followed to a
  // destroyed panel.
  w.target.setAllExpanded(true);
}

}  // namespace
}  // namespace quillon
