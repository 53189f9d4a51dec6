/*
 * Checks the drop-downs that pick one option of an enum parameter. The options become rows;
 * select() picks a row, and commitSelection() sends its value to the parameter and closes the
 * list. The parameter's live value changes at once, but the value text and the marked row follow
 * at the refresh, which is also how a change from another thread arrives. Marked rows are counted
 * as well as looked up, since a stale mark on the old row would otherwise go unseen.
 */
#include <gtest/gtest.h>

#include <thread>

#include "gui/widgets/choice_dropdowns.h"
#include "params/model/choice_item.h"
#include "params/objects/enum_param.h"
#include "widgets_bool_items.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct ChoiceWorld : widgets_test::ModelWorld {
  // The values 0, 1, 2 and 5 leave a gap, so a lookup by value cannot pass for one by position.
  // The list is built from items, so items has to be declared before it.
  ChoiceWorld()
      : items{ChoiceItem(0, "FM", "FM"), ChoiceItem(1, "AM", "AM"), ChoiceItem(2, "DAB", "DAB"),
              ChoiceItem(5, "HD", "HD Radio", 0, 0)},
        list(items) {}
  PEnum* choice(int32_t initial = 1, OptionList* options = nullptr, uint8_t keepUnknown = 0,
                int32_t id = -1) {
    // A negative id draws the next number; a caller passes its own when the id itself changes the
    // behaviour, as kResetMenuId does. Without options the world's shared list is used.
    auto* p = new PEnum(model, 8, 8, id < 0 ? nextId++ : id, options ? options : &list, keepUnknown,
                        10, initial, "Key", nullptr, nullptr, "Band", 0);
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  static bool marked(const TextItem* row) { return row->text.stateMask & kStatePressed; }
  static int markedCount(const ChoiceRowList& rows) {
    int n = 0;
    for (const auto& row : rows.ownedItems) n += marked(row.get()) ? 1 : 0;
    return n;
  }
  ChoiceItem items[4];
  ChoiceList list;
  int32_t nextId = 900000;
};

TEST(EnumListChoice, RowsFollowTheOptionsAndAPickSetsTheParameter) {
  ChoiceWorld w;
  PEnum* p = w.choice(1);
  auto& s = w.place<EnumListChoice>({10, 10}, p);
  // The hidden option keeps its row, so four options give 4.
  ASSERT_EQ(s.rows.rowCount(), 4);
  EXPECT_EQ(s.closedCaption->text, U"Band");
  EXPECT_EQ(s.valueText.text, U"AM");
  EXPECT_EQ(s.secondValueText.text, U"AM");
  EXPECT_TRUE(ChoiceWorld::marked(s.rows.rowFor(1)));
  EXPECT_EQ(ChoiceWorld::markedCount(s.rows), 1);
  EXPECT_TRUE(s.rows.rowFor(5)->text.suppressed) << "a hidden option has no shown row";

  s.setOpen(true);
  s.rows.select(s.rows.rowFor(2), true, false);
  EXPECT_TRUE(s.rows.commitSelection()) << "a new value";
  EXPECT_FALSE(s.open) << "the pick closes the list";
  EXPECT_EQ(p->live, 2);
  w.refresh();
  EXPECT_EQ(s.valueText.text, U"DAB");
  EXPECT_TRUE(ChoiceWorld::marked(s.rows.rowFor(2)));
  EXPECT_EQ(ChoiceWorld::markedCount(s.rows), 1);

  // The current row again: sent, no change reported, closed.
  s.setOpen(true);
  s.rows.select(s.rows.rowFor(2), true, false);
  // False because the value was already 2; the list closes all the same.
  EXPECT_FALSE(s.rows.commitSelection());
  EXPECT_FALSE(s.open);
  EXPECT_EQ(p->live, 2);
}

TEST(EnumListChoice, AChangeFromAnotherThreadMovesTheMark) {
  ChoiceWorld w;
  PEnum* p = w.choice(0);
  auto& s = w.place<EnumListChoice>({10, 10}, p);
  std::thread([p] { p->setValue(2); }).join();
  EXPECT_TRUE(ChoiceWorld::marked(s.rows.rowFor(0))) << "nothing before the refresh";
  w.refresh();
  EXPECT_TRUE(ChoiceWorld::marked(s.rows.rowFor(2)));
  EXPECT_EQ(ChoiceWorld::markedCount(s.rows), 1);
  EXPECT_EQ(s.rows.committedValue, 2);
}

TEST(ChoiceRowList, TheResetMenusNeverMarkARow) {
  ChoiceWorld w;
  PEnum* p = w.choice(1, nullptr, 0, kResetMenuId);
  auto& b = w.place<ChoiceIconButton>({10, 10}, p, nullptr, char32_t{0xF0E2}, 21);
  EXPECT_FALSE(b.rows.markSelection);
  EXPECT_EQ(ChoiceWorld::markedCount(b.rows), 0);
  b.setOpen(true);
  // The pick still goes through: committedValue becomes 0 while no row is marked.
  b.rows.select(b.rows.rowFor(0), true, false);
  b.rows.commitSelection();
  EXPECT_EQ(b.rows.committedValue, 0);
  EXPECT_EQ(ChoiceWorld::markedCount(b.rows), 0);
  EXPECT_EQ(b.valueText, nullptr) << "the icon button shows no value";
}

TEST(ChoiceRowList, NoOptionsGiveNoRowsALaterListAddsTheNoneRow) {
  ChoiceWorld w;
  // Built on the same items but with a count of 0, so it offers nothing.
  ChoiceList empty(w.items, 0);
  PEnum* none = w.choice(0, &empty, 0);
  auto& s = w.place<EnumListChoice>({10, 10}, none);
  EXPECT_EQ(s.rows.rowCount(), 0);

  // Registered without options and given them later: every option and a
  // last "no value" row.
  PEnum* later = w.choice(kNoOption, &empty, 1);
  auto& t = w.place<EnumListChoice>({10, 60}, later);
  later->setOptionList(&w.list);
  w.refresh();
  // Four options plus the row for kNoOption make 5.
  ASSERT_EQ(t.rows.rowCount(), 5);
  const auto* last = static_cast<const TextItem*>(t.rows.items.back());
  EXPECT_EQ(last->value, kNoOption);
  EXPECT_EQ(last->text.text, std::u32string(U"(No value selected)"));
}

TEST(EnumListChoice, ALiveValueOutsideTheOptionsMarksNoRow) {
  ChoiceWorld w;
  PEnum* p = w.choice(1);
  auto& s = w.place<EnumListChoice>({10, 10}, p);
  // Written straight into the field, with no change announced, so refreshValue() is called by
  // hand. No option has the value 7, and the rows fall back to kNoOption.
  p->live = 7;
  s.refreshValue();
  EXPECT_EQ(ChoiceWorld::markedCount(s.rows), 0);
  EXPECT_EQ(s.rows.committedValue, kNoOption);
}

TEST(EnumListChoice, AnOwnerLocksAndTheParameterGreys) {
  ChoiceWorld w;
  PEnum* p = w.choice(1);
  Parameter* owner = widgets_test::addBoolItem(w.model, w.nextId++, "RDS");
  auto& s = w.place<EnumListChoice>({10, 10}, p, owner);
  owner->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(s.locked);
  EXPECT_FALSE(s.stateMask & kStateGreyed) << "locked, not greyed";
  s.setOpen(true);
  EXPECT_FALSE(s.open) << "a locked drop-down does not open";

  // The owner goes back on so that the greying checked next comes from p.
  owner->setEnabled(true);
  p->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(s.stateMask & kStateGreyed);
  for (const auto& row : s.rows.ownedItems) EXPECT_TRUE(row->text.stateMask & kStateGreyed);
}

TEST(EnumListChoice, CompactHasNoCaptionAndItsListenerLeavesWithIt) {
  ChoiceWorld w;
  PEnum* p = w.choice(1);
  const int32_t before = p->shownWidgetCount;
  {
    // The inner scope ends the widget through its destructor; the setValue after it must find no
    // listener left.
    EnumListChoice s(&w.context, p, nullptr, true);
    EXPECT_EQ(s.closedCaption, nullptr);
    EXPECT_EQ(s.label, nullptr);
    w.root.addChild(&s);
    s.updateVisibility();
    w.frame();
    EXPECT_EQ(p->shownWidgetCount, before + 1);
  }
  EXPECT_EQ(p->shownWidgetCount, before);
  p->setValue(2);
  w.refresh();
}

}  // namespace
}  // namespace quillon
