/*
 * Builds a real list in a small widget tree, lets a frame lay it out, and then drives it by direct
 * calls or by pointer messages. Results are read from the rows' state bits, from the laid-out
 * rectangles and from the calls a recording owner has stored. Rows are known by index and by
 * value, and the value is the index plus one as long as none has been removed. Checks on size,
 * position or what lies under the pointer need a frame after the change that caused them.
 */
#include "gui/toolkit/list_box.h"

#include <memory>
#include <string>
#include <vector>

#include "text_fixture.h"

namespace quillon::text_test {
namespace {

// A stand-in for the button a list belongs to.
class RecordingOwner : public ListOwner {
 public:
  explicit RecordingOwner(WidgetContext* context) : widget(context, {40, 12}) {}
  bool isListOpen() const override { return open; }
  // Clearing the flag matters as much as the count: the next commit asks isListOpen() and must
  // find the owner closed.
  void closeList() override {
    open = false;
    ++closes;
  }
  void listChanged() override { ++changes; }
  Widget& ownerWidget() override { return widget; }
  // Keeps each report in order rather than just the last, so a repeated or needless report shows
  // up in the comparison.
  void setMinimumChars(int32_t count) override { minimumChars.push_back(count); }

  widget_test::Leaf widget;
  // Starts open, as a commit has nothing to close otherwise.
  bool open = true;
  int closes = 0;
  int changes = 0;
  std::vector<int32_t> minimumChars;
};

// Rows "Row A", "Row B", ... (values 1, 2, ...) in a list at (10, 10).
struct ListWorld : TextWorld {
  explicit ListWorld(bool withOwner = false, int rows = 3, Point fixed = {kNotFixed, kNotFixed},
                     const FrameRecord* viewFrame = nullptr)
      : owner(&context), list(&context, withOwner ? &owner : nullptr) {
    list.content.setFrame(viewFrame);
    for (int i = 0; i < rows; ++i) {
      std::u32string text = U"Row ";
      // Twenty rows, the largest number used here, run from "Row A" to "Row T", so one letter is
      // enough.
      text += static_cast<char32_t>(U'A' + i);
      list.addTextItem(text, i + 1);
    }
    list.fixedSize = fixed;
    list.setPosition({10, 10});
    root.addChild(&list);
    list.updateVisibility();
    frame();
  }
  // The body runs before the members are destroyed and while the base's root still lives, so the
  // tree lets go of the list in time.
  ~ListWorld() { root.removeChild(&list, true); }
  Widget& row(int i) { return list.items[i]->itemWidget(); }
  // The cast holds because the rows come from addTextItem, which makes text items.
  TextItem& item(int i) { return *static_cast<TextItem*>(list.items[i]); }
  bool looksSelected(int i) { return row(i).stateMask & kStateSelected; }
  static Point centre(const Widget& w) {
    return {(w.outerRect.x0 + w.outerRect.x1) / 2, (w.outerRect.y0 + w.outerRect.y1) / 2};
  }

  // Declared before the list, which may hold its address: it is built first and destroyed last.
  RecordingOwner owner;
  ListBox list;
};

TEST(ListBox, UnavailableRowsLeaveTheListAndItsLookups) {
  ListWorld w;
  ASSERT_EQ(w.list.firstSelectableItem(), w.list.items[0]);
  const int32_t height = w.list.prefSize.y;
  w.item(0).setAvailable(false);
  // The preferred size is worked out anew by the layout, so the shorter height can be read only
  // after a frame.
  w.frame();
  EXPECT_LT(w.list.prefSize.y, height);
  EXPECT_EQ(w.list.firstSelectableItem(), w.list.items[1]);
  EXPECT_EQ(w.list.lastSelectableItem(), w.list.items[2]);
  // No frame runs from here to the lookups, so they have to answer from the rows' present
  // availability and not from the last layout.
  w.item(1).setAvailable(false);
  w.item(2).setAvailable(false);
  EXPECT_EQ(w.list.firstSelectableItem(), nullptr);
  EXPECT_EQ(w.list.lastSelectableItem(), nullptr);
}

TEST(ListBox, ACommitClosesTheOwnerOnlyWhileEnabled) {
  ListWorld w(true);
  // Row 1 carries value 2, which is the value the commit below must store.
  w.list.select(w.list.items[1], true, false);
  w.list.setEnabled(false);
  EXPECT_FALSE(w.list.commitSelection());
  EXPECT_FALSE(w.list.hasCommitted);
  EXPECT_EQ(w.owner.closes, 0);
  w.list.setEnabled(true);
  // The commit starts at the row this time and must still reach the list's value and its owner.
  EXPECT_TRUE(w.item(1).commit());
  EXPECT_EQ(w.list.committedValue, 2);
  EXPECT_EQ(w.owner.closes, 1);
  // A closed owner is not closed again; the same value is no change.
  EXPECT_FALSE(w.list.commitSelection());
  EXPECT_EQ(w.owner.closes, 1);
}

TEST(ListBox, DisablingMarksTheRowsThereAndThoseAppendedLater) {
  ListWorld w;
  w.list.setEnabled(false);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.row(i).stateMask & kStateDisabled);
  EXPECT_TRUE(w.list.stateMask & kStateDisabled);
  // The new row has to pick up the disabled bit as it is appended, since the call that disabled
  // the list ran before the row existed.
  TextItem* late = w.list.addTextItem(U"Late", 9);
  EXPECT_TRUE(late->itemWidget().stateMask & kStateDisabled);
  w.list.setEnabled(true);
  EXPECT_FALSE(late->itemWidget().stateMask & kStateDisabled);
  // The list's marked byte reaches appended rows as their toggled look.
  EXPECT_FALSE(late->itemWidget().stateMask & kStateToggled);
  w.list.marked = 1;
  EXPECT_TRUE(w.list.addTextItem(U"Marked", 11)->itemWidget().stateMask & kStateToggled);
  EXPECT_FALSE(w.list.addTextItem(U"Later", 10)->itemWidget().stateMask & kStateDisabled);
}

TEST(ListBox, ThePointerHighlightsTheRowUnderItUntilItLeaves) {
  ListWorld w;
  Point rowB = ListWorld::centre(w.row(1));
  Point rowC = ListWorld::centre(w.row(2));
  w.pointerAt(rowB, Msg::PointerMove);  // the hover arrives: the first row is chosen quietly
  w.pointerAt(rowB, Msg::PointerMove);
  EXPECT_TRUE(w.looksSelected(1));
  w.pointerAt(rowC, Msg::PointerMove);
  EXPECT_FALSE(w.looksSelected(1));
  EXPECT_TRUE(w.looksSelected(2));
  // Off the list: the hover goes elsewhere and the highlight with it.
  widget_test::Leaf& beside = w.add(w.root, {300, 350, 150, 190});
  beside.enableHover();
  // The leaf takes part in the hover only with hover enabled and a handler for pointer motion.
  beside.addMessageHandler(static_cast<int>(Msg::PointerMove), {&beside, &Widget::onPointerMotion});
  w.frame();
  // The leaf covers x 300 to 350 and y 150 to 190, so this point is inside it and clear of the
  // list.
  w.pointerAt({320, 170}, Msg::PointerMove);
  EXPECT_EQ(w.view.hoverWidget, &beside);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.looksSelected(i));
}

TEST(ListBox, RemovingTheSelectedRowClearsTheSelection) {
  ListWorld w;
  w.list.select(w.list.items[1], true, false);
  SelectionItem* removed = w.list.items[1];
  // The row is taken out of the column, not out of the list, so the list has to notice the removal
  // itself and drop both the item and the selection.
  w.list.column.removeChild(&removed->itemWidget(), true);
  EXPECT_EQ(w.list.selected, nullptr);
  ASSERT_EQ(w.list.items.size(), 2u);
  // The former third row, value 3, has moved up to index 1.
  EXPECT_EQ(w.list.items[1]->value, 3);
  // Removing another row keeps the selection.
  w.list.select(w.list.items[0], true, false);
  w.list.column.removeChild(&w.list.items[1]->itemWidget(), true);
  EXPECT_EQ(w.list.selected, w.list.items[0]);
}

TEST(ListBox, SelectingWithScrollBringsTheRowIntoView) {
  // The view of the rows may be 40 pixels high.
  FrameRecord limit;
  // The world is given this record's address, so the record is declared first and outlives it.
  limit.pointY = 40;
  ListWorld w(false, 20, {100, 40}, &limit);
  ASSERT_EQ(w.list.content.size.y, 40);
  const int32_t top = w.list.column.position.y;
  w.list.select(w.list.items[15], true, false);
  w.frame();
  EXPECT_EQ(w.list.column.position.y, top);  // without scroll nothing moves
  w.list.select(w.list.items[16], true, true);
  w.frame();
  const Rect& r = w.row(16).outerRect;
  const Rect view = w.list.content.childrenClip;
  // Scrolling down moves the column up behind the clip, so its y gets smaller.
  EXPECT_LT(w.list.column.position.y, top);
  EXPECT_GE(r.y0, view.y0);
  EXPECT_LE(r.y1, view.y1);
}

TEST(ListBox, TheOwnerLearnsTheLongestRowOnlyWhenItGrows) {
  // Starting without rows keeps the fixture's own rows out of the recorded reports.
  ListWorld w(true, 0);
  // A row shorter than three characters counts as three.
  w.list.addTextItem(U"A", 1);
  w.list.addTextItem(U"Alpha", 2);
  w.list.addTextItem(U"Be", 3);
  w.list.addTextItem(U"Epsilon and more", 4);
  w.list.addTextItem(U"Gamma", 5);
  // "A" reports the floor of 3, "Alpha" 5 and "Epsilon and more" 16. "Be" and "Gamma" stay below
  // the longest so far and report nothing.
  EXPECT_EQ(w.owner.minimumChars, (std::vector<int32_t>{3, 5, 16}));
  EXPECT_GE(w.owner.changes, 4);
}

}  // namespace
}  // namespace quillon::text_test
