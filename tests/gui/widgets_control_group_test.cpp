/*
 * Drives a tabbed control group inside a full model world and checks which tabs are open, hidden
 * or greyed. GroupWorld builds the group with one menu and one leaf control per tab, attaches it
 * to the root and runs a frame. A test then acts on the panel directly, or sets a parameter and
 * calls refresh, which applies the queued changes and runs another frame. The tests read the
 * widgets' own flags afterwards, so a check made before that refresh would see the old state.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui/widgets/bound_label.h"
#include "gui/widgets/control_group_panel.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct GroupWorld : widgets_test::ModelWorld {
  // The leaves are owned here and only placed in the menu cells, so each one still attached is
  // taken out of its parent first. The group is then destroyed by hand, because member order alone
  // would destroy the leaves before it.
  ~GroupWorld() {
    for (auto& l : leaves)
      if (l->parent) l->parent->removeChild(l.get(), true);
    if (group) root.removeChild(group.get(), true);
    group.reset();
  }
  Parameter* item(const char* name) { return widgets_test::addBoolItem(model, nextId++, name); }
  // A group with one tab per flag (true: advanced), each menu with a control.
  ControlGroupPanel& build(std::initializer_list<bool> advanced) {
    group = std::make_unique<ControlGroupPanel>(&context, item("Limiter"));
    for (bool a : advanced) {
      ControlGroupTab& tab = group->addTab(item(a ? "Expert" : "Basic"), "", a);
      leaves.push_back(std::make_unique<widget_test::Leaf>(&context, Point{40, 20}));
      tab.menu.addCell(false, false, nullptr)->addControl(leaves.back().get());
      tab.menu.finishCells();
    }
    // Runs once all tabs have their cells, and before the group joins the root, so the first frame
    // already shows the settled suppression.
    group->refreshSuppression();
    group->setPosition({0, 0});
    root.addChild(group.get());
    group->updateVisibility();
    frame();
    return *group;
  }
  static std::vector<bool> openStates(const ControlGroupPanel& g) {
    std::vector<bool> s;
    for (auto& t : g.tabs) s.push_back(t->open != 0);
    return s;
  }
  std::unique_ptr<ControlGroupPanel> group;
  std::vector<std::unique_ptr<widget_test::Leaf>> leaves;
  // Counts up so that each added item gets its own id in a model that is already filled with the
  // default items.
  int32_t nextId = 900000;
};

TEST(ControlGroupPanel, TheTabBarShowsForTwoTabsOrAnAdvancedOne) {
  struct Case {
    std::initializer_list<bool> tabs;
    bool bar;
  };
  for (const Case& c : {Case{{false}, false}, Case{{true}, true}, Case{{false, false}, true}}) {
    GroupWorld w;
    ControlGroupPanel& g = w.build(c.tabs);
    EXPECT_EQ(g.tabBar.hidden == 0, c.bar) << c.tabs.size();
  }
}

TEST(ControlGroupPanel, AdvancedTabsStartClosedAndTheOnlyOpenTabRestoresDefaults) {
  GroupWorld w;
  ControlGroupPanel& g = w.build({false, true, false});
  // Tabs open by default exactly where the advanced flag is false, so {false, true, false} gives
  // {true, false, true}.
  EXPECT_EQ(GroupWorld::openStates(g), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(g.tabs[1]->menu.hidden) << "a closed tab's menu is hidden";

  // A plain activation of a closed tab opens it alone.
  g.activateTab(*g.tabs[1], false);
  EXPECT_EQ(GroupWorld::openStates(g), (std::vector<bool>{false, true, false}));
  // The only open tab again: every tab back to its default.
  g.activateTab(*g.tabs[1], false);
  EXPECT_EQ(GroupWorld::openStates(g), (std::vector<bool>{true, false, true}));
  // The indicator toggles one tab without touching the others.
  g.activateTab(*g.tabs[1], true);
  EXPECT_EQ(GroupWorld::openStates(g), (std::vector<bool>{true, true, true}));
  g.activateTab(*g.tabs[0], true);
  EXPECT_EQ(GroupWorld::openStates(g), (std::vector<bool>{false, true, true}));
  // A plain activation of an open tab with others open closes the others.
  g.activateTab(*g.tabs[2], false);
  // Tab 2 was already open, but not alone, so it stays open and only tab 1 closes. Defaults return
  // only when the activated tab is the single open one.
  EXPECT_EQ(GroupWorld::openStates(g), (std::vector<bool>{false, false, true}));
}

TEST(ControlGroupPanel, ExpandAllOpensEveryTabCollapseAllRestoresAndScrolls) {
  GroupWorld w;
  ControlGroupPanel& g = w.build({false, true});
  g.setAllExpanded(true);
  EXPECT_EQ(GroupWorld::openStates(g), (std::vector<bool>{true, true}));
  g.setAllExpanded(false);
  // Collapsing goes back to the defaults instead of closing everything: basic tab 0 stays open and
  // advanced tab 1 closes.
  EXPECT_EQ(GroupWorld::openStates(g), (std::vector<bool>{true, false}));
  EXPECT_EQ(g.scroller.scrollTarget, &g.tabs[0]->menu);
}

TEST(ControlGroupPanel, WithEveryTabMenuSuppressedTheGroupGoes) {
  GroupWorld w;
  ControlGroupPanel& g = w.build({false, false});
  // A menu whose parameter leaves the local view is suppressed.
  for (auto& t : g.tabs) t->menu.parameter()->setAvailable(false);
  // The refresh has to come first: it brings the availability change to the menus, and
  // refreshSuppression then works out the tabs and the group from them.
  w.refresh();
  g.refreshSuppression();
  EXPECT_TRUE(g.isSuppressed());
  EXPECT_TRUE(g.tabs[0]->hidden);
  g.tabs[1]->menu.parameter()->setAvailable(true);
  w.refresh();
  g.refreshSuppression();
  EXPECT_FALSE(g.isSuppressed());
  EXPECT_FALSE(g.tabs[1]->hidden) << "its tab comes back";
  // Tab 0's menu parameter is still unavailable, so one usable tab is enough to bring the group
  // back without its neighbour.
  EXPECT_TRUE(g.tabs[0]->hidden);
}

TEST(ControlGroupPanel, ADisabledTabParameterGreysTheTabButKeepsItClickable) {
  GroupWorld w;
  ControlGroupPanel& g = w.build({false, false});
  Parameter* p = g.tabs[1]->parameter();
  p->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(g.tabs[1]->stateMask & kStateGreyed);
  EXPECT_TRUE(g.tabs[1]->isEnabled());
}

TEST(ControlGroupPanel, DestroyingItLeavesNoListenerBehind) {
  GroupWorld w;
  ControlGroupPanel& g = w.build({false, true});
  Parameter* labelItem = w.item("Threshold");
  auto* label = static_cast<BoundLabel*>(g.addLabel(labelItem));
  Widget* empty = g.addLabel(nullptr);
  EXPECT_EQ(label->text, U"Threshold");
  EXPECT_EQ(label->sizePolicy, (Point{2, 3}));
  EXPECT_TRUE(empty->mouseTransparent);
  // The label was added after the frame in build, so another frame runs before its shown count is
  // read.
  w.frame();
  EXPECT_GT(labelItem->shownWidgetCount, 0);
  Parameter* tabItem = g.tabs[0]->parameter();
  Parameter* groupItem = g.parameter();
  EXPECT_GT(tabItem->shownWidgetCount, 0);
  // Same order as the destructor, done early. The parameters belong to the model's side and are
  // read after the group is gone, whereas g must not be used from here on.
  w.root.removeChild(w.group.get(), true);
  for (auto& l : w.leaves)
    if (l->parent) l->parent->removeChild(l.get(), true);
  w.group.reset();
  EXPECT_EQ(tabItem->shownWidgetCount, 0);
  EXPECT_EQ(groupItem->shownWidgetCount, 0);
  EXPECT_EQ(labelItem->shownWidgetCount, 0);
  // Changes each parameter once more and refreshes: a listener still registered would now be
  // called on a destroyed widget.
  labelItem->setName("Knee");
  tabItem->setEnabled(false);
  groupItem->setEnabled(false);
  w.refresh();
}

}  // namespace
}  // namespace quillon
