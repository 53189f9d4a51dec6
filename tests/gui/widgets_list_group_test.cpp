/*
 * Tests a panel that shows a list's rows with one remove button per slot and a shared add button.
 * ListGroupWorld creates the list with three slots, builds the panel through its factory and runs
 * a frame. Clicks are made by calling the panel's handlers, which change the list's live count at
 * once. The buttons catch up when refresh applies the queued change, or when refreshRows is called
 * directly.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui/widgets/list_group_panel.h"
#include "params/lists/list_manager.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

// Rows can move, so any row may go, not only the last.
ListRowOperations rowMoves() {
  ListRowOperations ops;
  // An empty body is enough, since the tests look at counts and buttons and not at row contents.
  ops.moveRow = [](int32_t, int32_t) {};
  return ops;
}

struct ListGroupWorld : widgets_test::ModelWorld {
  ~ListGroupWorld() {
    if (group) root.removeChild(group.get(), true);
    group.reset();
  }
  // Three row slots, the first fixed, at least one row in use.
  PListManager* accounts(int32_t rows, bool pinned) {
    auto* p = new PListManager(model, 8, 8, nextId++, 1, 1, 3, 1, rows, "Key", nullptr, nullptr,
                               "User accounts", rowMoves());
    p->finishConstruction();
    model->addItem(p, model->count());
    // Chooses how row visibility is decided: by the live count when false, by the per-slot
    // rowShown flags when true.
    p->pinnedLayout = pinned;
    p->setValue(rows);
    p->markValueChangedAll();
    return p;
  }
  ListGroupPanel& build(PListManager* p) {
    group = ListGroupPanel::create(nullptr, &context, p, 3);
    // A fatal assertion is not possible here, because it needs a function that returns void.
    EXPECT_NE(group, nullptr);
    group->setPosition({0, 0});
    root.addChild(group.get());
    group->updateVisibility();
    frame();
    return *group;
  }
  static bool enabled(const Button& b) { return b.isEnabled(); }
  std::unique_ptr<ListGroupPanel> group;
  int32_t nextId = 900000;
};

TEST(ListGroupPanel, AddAndRemoveFollowTheListsLimits) {
  struct Case {
    int32_t rows;
    bool canAdd;
    bool removable[3];
    bool shown[3];
  };
  // With 3 rows the list is full, so adding is off and rows 1 and 2 can go. With 2, slot 2 is
  // hidden and row 1 can go. With 1 the list is at its minimum, and only the fixed row shows.
  for (const Case& c : {Case{3, false, {false, true, true}, {true, true, true}},
                        Case{2, true, {false, true, false}, {true, true, false}},
                        Case{1, true, {false, false, false}, {true, false, false}}}) {
    ListGroupWorld w;
    PListManager* p = w.accounts(c.rows, false);
    ListGroupPanel& g = w.build(p);
    EXPECT_EQ(ListGroupWorld::enabled(g.addButton), c.canAdd) << c.rows;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ListGroupWorld::enabled(*g.removeButtons[i]), c.removable[i])
          << c.rows << " row " << i;
      // Shown and enabled are separate: the fixed row's button is visible but disabled in each
      // case.
      EXPECT_EQ(g.removeButtons[i]->suppressed == 0, c.shown[i]) << c.rows << " row " << i;
    }
  }
}

TEST(ListGroupPanel, RemovingAtTheMaximumEnablesAddingAgain) {
  ListGroupWorld w;
  PListManager* p = w.accounts(3, false);
  ListGroupPanel& g = w.build(p);
  EXPECT_EQ(g.caption->text, U"User accounts");
  EXPECT_FALSE(ListGroupWorld::enabled(g.addButton));
  g.onRemoveClick(0);
  EXPECT_EQ(p->live, 3) << "the fixed row stays";
  g.onRemoveClick(2);
  EXPECT_EQ(p->live, 2);
  // The count has already dropped to 2, but the add button and the third row's button change only
  // with this refresh.
  w.refresh();
  EXPECT_TRUE(ListGroupWorld::enabled(g.addButton));
  EXPECT_TRUE(g.removeButtons[2]->suppressed);
  g.onAddClick();
  EXPECT_EQ(p->live, 3);
  w.refresh();
  EXPECT_FALSE(g.removeButtons[2]->suppressed);
}

TEST(ListGroupPanel, WithoutTheLocalViewsRightNothingIsAddedOrRemoved) {
  ListGroupWorld w;
  PListManager* p = w.accounts(2, false);
  ListGroupPanel& g = w.build(p);
  ASSERT_TRUE(ListGroupWorld::enabled(*g.removeButtons[1]));
  // Takes away the local view's right to edit. The parameter's enabled flag is untouched, so
  // refreshRows is called directly to work the buttons out again.
  p->editRight.put(0, 0);
  g.refreshRows();
  EXPECT_FALSE(ListGroupWorld::enabled(g.addButton));
  EXPECT_FALSE(ListGroupWorld::enabled(*g.removeButtons[1]));
  // Calling the handlers directly bypasses the disabled buttons, which shows that the handlers
  // check the right themselves.
  g.onAddClick();
  g.onRemoveClick(1);
  EXPECT_EQ(p->live, 2);
}

TEST(ListGroupPanel, APerSlotRowWithoutItsUsedFlagIsHidden) {
  ListGroupWorld w;
  PListManager* p = w.accounts(2, true);
  ListGroupPanel& g = w.build(p);
  // The flags are set against the count of 2: slot 1 lies below it but is unused, and slot 2 lies
  // beyond it but is in use. The flags decide.
  p->rowShown[1] = 0;
  p->rowShown[2] = 1;
  g.refreshRows();
  EXPECT_TRUE(g.removeButtons[1]->suppressed) << "below the count, but not in use";
  EXPECT_FALSE(g.removeButtons[2]->suppressed);
}

TEST(ListGroupPanel, ADisabledListGreysTheGroupAndItsButtons) {
  ListGroupWorld w;
  PListManager* p = w.accounts(2, false);
  ListGroupPanel& g = w.build(p);
  p->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(g.stateMask & kStateGreyed);
  EXPECT_TRUE(g.caption->stateMask & kStateGreyed);
  EXPECT_TRUE(g.addButton.stateMask & kStateGreyed);
  for (auto& b : g.removeButtons) EXPECT_TRUE(b->stateMask & kStateGreyed);
}

TEST(ListGroupPanel, OnlyAListManagerMakesOneAndLabelsBindTheirParameter) {
  ListGroupWorld w;
  Parameter* other = widgets_test::addBoolItem(w.model, w.nextId++, "Not a list");
  EXPECT_EQ(ListGroupPanel::create(nullptr, &w.context, other, 3), nullptr);
  ListGroupPanel& g = w.build(w.accounts(2, false));
  auto* label = static_cast<BoundLabel*>(g.addLabel(other));
  Widget* spacer = g.addLabel(nullptr);
  EXPECT_EQ(label->text, U"Not a list");
  EXPECT_TRUE(spacer->mouseTransparent);
  // The spacer made for a null parameter is counted as a label too.
  EXPECT_EQ(g.labels.size(), 2u);
}

}  // namespace
}  // namespace quillon
