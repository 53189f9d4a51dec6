/*
 * Builds trees of entries in a list view and checks how they open, close, move the selection and
 * get chosen. Payload numbers stand for the entries, so the visible order can be compared as a
 * string such as "1 11 12 2 3 ". Input arrives as messages, as pointer presses or as direct calls
 * on an entry, and a frame then brings layout and hidden states up to date. Two tests tie the list
 * to an owner button, to check the width it reports and where hover and focus go on leaving it.
 * The last tests look at a single row: its parts, its styles and its search marks.
 */
#include "gui/toolkit/list_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/toolkit/drop_down_button.h"
#include "popup_fixture.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::TextWorld;

// A list that records the payloads chosen.
struct ChoiceRecordingList : ListView {
  using ListView::ListView;
  void entryChosen(int32_t payload) override { chosen.push_back(payload); }
  std::vector<int32_t> chosen;
};

struct ListViewWorld : TextWorld {
  ListViewWorld() {
    installGlyphPagePainter();
    // The width is fixed at 200 from x = 10, so points beyond x = 210 are outside the list. The
    // null pointer means there is no owner button.
    list = &make<ChoiceRecordingList>({10, 10}, {200, kNotFixed}, nullptr, false, false);
  }
  PageTreeNode* add(const char32_t* text, int32_t value, PageTreeNode* parentEntry,
                    bool selectable = true) {
    PageTreeNode* e = list->createEntry(text, value, parentEntry);
    // An entry left unselectable shows only if something below it can be shown, which is how the
    // plain groups here come to be visible.
    if (selectable) e->setSelectable(true);
    return e;
  }
  // The entries in the list's visible order, by payload.
  std::string order() {
    std::string s;
    PageTreeNode* e = list->firstVisible();
    // The guard ends the walk after 50 entries, so a loop in the links fails the comparison
    // instead of hanging the test.
    for (int guard = 0; e && guard < 50; ++guard) {
      s += std::to_string(e->payload) + " ";
      PageTreeNode* next = list->nextVisible(e);
      // At the end nextVisible returns the entry it was given, not null, so an unchanged pointer
      // is the stop sign.
      if (next == e) break;
      e = next;
    }
    return s;
  }
  std::string backwards() {
    std::string s;
    PageTreeNode* e = list->lastVisible();
    for (int guard = 0; e && guard < 50; ++guard) {
      s += std::to_string(e->payload) + " ";
      PageTreeNode* previous = list->previousVisible(e);
      if (previous == e) break;
      e = previous;
    }
    return s;
  }
  int message(Msg code) {
    // The point lies inside the list at (10, 10). Expand-all and collapse-all are ignored when the
    // pointer is elsewhere.
    inputState().pointer = {20, 15};
    const int r = list->handleMessage(static_cast<int>(code));
    // Runs after the handler but before the return, so callers read the tree as laid out with the
    // message's effect.
    frame();
    return r;
  }
  ListView* list;
};

// 1 group { 11 { 111, 112 }, 12 }, 2, 3 { 31 }
struct Forest : ListViewWorld {
  Forest() {
    // The group itself cannot be selected, unlike "Three" below, which is selectable and has a
    // sub-entry too. The tests need both kinds.
    group = add(U"Group", 1, nullptr, false);
    child = add(U"Child", 11, group);
    grandchild = add(U"Grandchild", 111, child);
    add(U"Second grandchild", 112, child);
    add(U"Second child", 12, group);
    add(U"Two", 2, nullptr);
    three = add(U"Three", 3, nullptr);
    add(U"Thirty-one", 31, three);
    frame();
  }
  PageTreeNode* group;
  PageTreeNode* child;
  PageTreeNode* grandchild;
  PageTreeNode* three;
};

TEST(ListView, ExpandsAndCollapsesAThreeLevelForest) {
  Forest world;
  // Entries with sub-entries start collapsed, so only the top level is listed.
  EXPECT_EQ(world.order(), "1 2 3 ");
  EXPECT_EQ(world.backwards(), "3 2 1 ");
  EXPECT_TRUE(world.group->subColumn->hidden);

  world.group->setCollapsed(false);
  EXPECT_EQ(world.group->row.expanded(), 1);
  EXPECT_FALSE(world.group->subColumn->hidden);
  EXPECT_EQ(world.order(), "1 11 12 2 3 ");
  // Opening the group did not open the child inside it; each level keeps its own state.
  world.child->setCollapsed(false);
  EXPECT_EQ(world.order(), "1 11 111 112 12 2 3 ");
  EXPECT_EQ(world.backwards(), "3 2 12 112 111 11 1 ");
  // 111 is the first of its siblings, so the step back from it leads to the parent.
  EXPECT_EQ(world.list->parentOrPrevious(world.grandchild), world.child);
  // "Two" has no parent. The step back goes to the deepest visible end of the entry before it,
  // which is 12 while the group is open.
  EXPECT_EQ(world.list->parentOrPrevious(world.list->topLevel[1]),
            world.list->topLevel[0]->lastVisibleDescendant());

  // The arrow keys' hook: sideways only, on expandable entries.
  EXPECT_FALSE(world.three->step(true, true));
  EXPECT_FALSE(world.grandchild->step(false, true)) << "a leaf";
  EXPECT_TRUE(world.three->step(false, true));
  EXPECT_EQ(world.order(), "1 11 111 112 12 2 3 31 ");
  EXPECT_FALSE(world.three->step(false, true)) << "expanded already: the selection moves";
  EXPECT_TRUE(world.child->step(false, false));
  EXPECT_EQ(world.order(), "1 11 12 2 3 31 ");

  // Collapse all, expand all.
  EXPECT_EQ(world.message(Msg::CollapseAll), 1);
  EXPECT_EQ(world.order(), "1 2 3 ");
  // With nothing left to close the message still counts as handled and returns 1.
  EXPECT_EQ(world.message(Msg::CollapseAll), 1);
  EXPECT_EQ(world.order(), "1 2 3 ");
  EXPECT_EQ(world.message(Msg::ExpandAll), 1);
  // Expand-all goes through the nested levels too: 11 was closed by the step above and is open
  // again.
  EXPECT_EQ(world.order(), "1 11 111 112 12 2 3 31 ");
  inputState().pointer = {390, 190};
  // Sent directly, because the helper would put the pointer back over the list.
  EXPECT_EQ(world.list->handleMessage(static_cast<int>(Msg::CollapseAll)), 0)
      << "the pointer is elsewhere";
}

// The arrow keys and the knob move the selection through the visible
// entries of the hovered list; sideways (the knob too) they first open or
// close a group,
// and Left goes to the parent; Return takes the selected entry. The first
// key only shows the selection.
TEST(ListView, KeysAndTheKnobMoveTheSelectionThroughTheVisibleEntries) {
  Forest world;
  ListView& list = *world.list;
  EXPECT_EQ(world.message(Msg::Down), 0) << "the list does not hold the hover";
  EXPECT_EQ(list.selectedEntry(), nullptr);
  // The hover is set by hand, so no pointer motion selects a row before the first key.
  world.view.hoverWidget = &list;
  world.view.hoverActive = 1;
  struct Step {
    Msg key;
    int32_t selected;
    const char* order;
  };
  // Each row gives a key, the payload selected after it and the order after it. Right opens the
  // group and stays on 1. StepUp moves down the list, from 12 to 2. The first Left goes from leaf
  // 12 to its parent, the second closes that parent. StepDown on the first entry and Down on the
  // last leave the selection where it is.
  const Step steps[] = {
      {Msg::Down, 1, "1 2 3 "},         {Msg::Right, 1, "1 11 12 2 3 "},
      {Msg::Down, 11, "1 11 12 2 3 "},  {Msg::Down, 12, "1 11 12 2 3 "},
      {Msg::StepUp, 2, "1 11 12 2 3 "}, {Msg::Up, 12, "1 11 12 2 3 "},
      {Msg::Left, 1, "1 11 12 2 3 "},   {Msg::Left, 1, "1 2 3 "},
      {Msg::StepDown, 1, "1 2 3 "},     {Msg::Down, 2, "1 2 3 "},
      {Msg::Down, 3, "1 2 3 "},         {Msg::Down, 3, "1 2 3 "},
      {Msg::Up, 2, "1 2 3 "},
  };
  for (const Step& s : steps) {
    // The keys return 1 even at the ends, where the selection cannot move.
    EXPECT_EQ(world.message(s.key), 1);
    ASSERT_NE(list.selectedEntry(), nullptr);
    EXPECT_EQ(list.selectedEntry()->payload, s.selected) << int(s.key);
    EXPECT_EQ(world.order(), s.order) << int(s.key);
    EXPECT_TRUE(list.selectedEntry()->row.label.stateMask & kStateSelected);
  }
  // The cast holds because the fixture made the list as this type.
  auto& chosen = static_cast<ChoiceRecordingList&>(list).chosen;
  EXPECT_EQ(world.message(Msg::Return), 1);
  // The last Up in the table left the selection on "Two".
  EXPECT_EQ(chosen, (std::vector<int32_t>{2}));
  EXPECT_EQ(world.message(Msg::Up), 1);
  EXPECT_EQ(world.message(Msg::Push), 1);  // the knob's push on the group toggles it
  EXPECT_EQ(world.order(), "1 11 12 2 3 ");
  EXPECT_EQ(chosen.size(), 1u);
  // Escape drops the look and leaves the key to others.
  EXPECT_EQ(world.message(Msg::Escape), 0);
  EXPECT_FALSE(world.group->row.label.stateMask & kStateSelected);
}

TEST(ListView, EndsOfTheVisibleOrderAndAnEmptyList) {
  Forest world;
  PageTreeNode* last = world.list->lastVisible();
  EXPECT_EQ(world.list->nextVisible(last), last);
  PageTreeNode* first = world.list->firstVisible();
  EXPECT_EQ(world.list->previousVisible(first), first);

  ListViewWorld empty;
  EXPECT_EQ(empty.list->firstVisible(), nullptr);
  EXPECT_EQ(empty.list->lastVisible(), nullptr);
  // Both messages must cope with a list that has no entry to walk through.
  empty.message(Msg::ExpandAll);
  empty.message(Msg::CollapseAll);
  EXPECT_EQ(empty.list->widestRow, 0);
  EXPECT_TRUE(empty.list->isEmpty());
}

TEST(ListView, GroupWithoutVisibleEntriesIsPrunedUntilOneShows) {
  ListViewWorld world;
  PageTreeNode* group = world.add(U"Group", 1, nullptr, false);
  // The only member is not selectable, so the group has nothing to show and is hidden along with
  // it.
  PageTreeNode* member = world.add(U"Member", 11, group, false);
  world.add(U"Other", 2, nullptr);
  world.frame();
  EXPECT_TRUE(group->isPruned());
  EXPECT_TRUE(group->effectivelyHidden);
  EXPECT_EQ(world.order(), "2 ");
  member->setSelectable(true);
  // The pruned state is checked after a frame, once the change in the member has reached its
  // group.
  world.frame();
  EXPECT_FALSE(group->isPruned());
  EXPECT_FALSE(group->effectivelyHidden);
  EXPECT_FALSE(group->row.leaf()) << "the arrow shows with a visible sub-entry";
  // The group comes back collapsed, so 11 stays out of the order.
  EXPECT_EQ(world.order(), "1 2 ");
}

TEST(ListView, MarkingADeepEntryExpandsItsAncestors) {
  Forest world;
  // No frame follows: the ancestors have to open within this call.
  world.grandchild->setMarked(true);
  EXPECT_EQ(world.group->row.expanded(), 1);
  EXPECT_EQ(world.child->row.expanded(), 1);
  EXPECT_FALSE(world.group->subColumn->hidden);
  EXPECT_FALSE(world.child->subColumn->hidden);
  EXPECT_TRUE(world.grandchild->row.label.stateMask & kStatePressed);
  // Only the path to the marked entry is opened; "Three" keeps 31 closed.
  EXPECT_EQ(world.order(), "1 11 111 112 12 2 3 ");
}

TEST(ListView, SinglePageArrowShowsSubEntriesButKeepsItsGlyph) {
  Forest world;
  GlyphSwitch& arrow = world.three->row.arrow;
  // The arrow has one page per state. With one taken away it has no second glyph to switch to.
  arrow.removeChild(&arrow.first, true);
  ASSERT_EQ(arrow.pages.size(), 1u);
  world.message(Msg::ExpandAll);
  EXPECT_FALSE(world.three->subColumn->hidden);
  // The sub-entries are visible while the row still reports itself collapsed, so the two are not
  // interchangeable.
  EXPECT_EQ(world.three->row.expanded(), 0);
  // Hides the column by hand without touching the row's state, to see that the next expand-all
  // works on the entry again.
  world.three->subColumn->setVisible(false);
  world.message(Msg::ExpandAll);
  EXPECT_FALSE(world.three->subColumn->hidden) << "still collapsed, so shown again";
}

TEST(ListView, TopLevelRowsReserveTheExpanderTogether) {
  ListViewWorld world;
  PageTreeNode* a = world.add(U"A", 1, nullptr);
  PageTreeNode* b = world.add(U"B", 2, nullptr);
  world.frame();
  EXPECT_FALSE(world.list->hasExpandable);
  // Without an expandable row in the list no space is kept for arrows.
  EXPECT_TRUE(a->row.expander.hidden);
  EXPECT_TRUE(b->row.expander.hidden);
  // A sub-entry of A alone changes the flag for the whole list, and so the layout of B.
  world.add(U"A1", 11, a);
  world.frame();
  EXPECT_TRUE(world.list->hasExpandable);
  EXPECT_FALSE(a->row.expander.hidden);
  EXPECT_FALSE(b->row.expander.hidden) << "lined up with the expandable row";
  // B gets the space but remains a leaf: a shown expander does not mean that there are
  // sub-entries.
  EXPECT_TRUE(b->row.leaf());
}

TEST(ListView, IndentationGrowsWithDepth) {
  ListViewWorld world;
  PageTreeNode* a = world.add(U"A", 1, nullptr);
  PageTreeNode* b = world.add(U"B", 2, a);
  PageTreeNode* c = world.add(U"C", 3, b);
  // Depth counts from 0 at the top level, so A is 0, B is 1 and C is 2.
  EXPECT_EQ(c->row.depth, 2);
  ListItem& row = c->row;
  // Fixed numbers replace the measured ones, so the sum below does not depend on the font.
  row.expanderWidth = 12;
  row.rowFrame.spacingX = 4;
  row.updateIndentation();
  // The row's own arrow space plus one arrow and gap per level: 12 + 2 * 16 = 44.
  EXPECT_EQ(row.indentFrame.minWidth, 12 + 2 * (12 + 4));
  EXPECT_EQ(row.indentFrame.minHeight, 12);
  // A row made before the fonts were loaded measured its arrow as nothing;
  // it measures it again when it indents.
  row.expanderWidth = 0;
  // A width of zero is taken as not measured yet, so this call measures the glyph before it works
  // out the indentation.
  row.updateIndentation();
  const int32_t arrow = row.arrow.first.measureGlyph().x;
  // A glyph measured as nothing would let the comparison below pass without a new measurement, so
  // the test stops here.
  ASSERT_GT(arrow, 0);
  EXPECT_EQ(row.expanderWidth, arrow);
  EXPECT_EQ(row.indentFrame.minWidth, arrow + 2 * (arrow + 4));
}

// Unfolded, each level's texts stand one step right of their parent's,
// leaves as well as branches, and the rows of one level line up.
TEST(ListView, EveryLevelStandsOneIndentationRightOfItsParent) {
  Forest world;
  world.message(Msg::ExpandAll);
  // Gives the left edge of the label of the entry with this payload, at any level, or -1 if there
  // is none.
  auto textAt = [&](int32_t payload) {
    for (PageTreeNode* e : world.list->allEntries)
      if (e->payload == payload) return e->row.label.outerRect.x0;
    return -1;
  };
  // One level is the arrow's width plus the row's gap, the same sum that the indentation test
  // works out with 12 and 4.
  const int32_t step = world.group->row.expanderWidth + world.group->row.gap();
  ASSERT_GT(step, 0);
  EXPECT_EQ(textAt(2), textAt(1)) << "top-level rows line up";
  EXPECT_EQ(textAt(11), textAt(1) + step);
  EXPECT_EQ(textAt(12), textAt(11)) << "a leaf under the group, level with its branch sibling";
  EXPECT_EQ(textAt(31), textAt(3) + step);
  EXPECT_EQ(textAt(111), textAt(11) + step);
  EXPECT_EQ(textAt(112), textAt(111));
}

TEST(ListView, OwnerButtonWidthCountsReservedCharactersAndNeverShrinks) {
  popup_test::PopupWorld world;
  installGlyphPagePainter();
  ListChoiceButton button(&world.context, ButtonRecord{&world.layer, 0, 0}, U"");
  ListView list(&world.context, &button, false, false);
  std::vector<int32_t> told;
  PageTreeNode* e = list.createEntry(U"ab", 1, nullptr);
  e->setSelectable(true);
  list.updateButtonWidth();
  // The two characters of "ab" are raised to the floor of 3, and 2 more are added for the button.
  EXPECT_EQ(list.buttonChars, 3 + 2);
  told.push_back(button.minimumChars);
  // The second argument reserves 20 characters for a text of one, and the reservation decides: 20
  // + 2 = 22. No updateButtonWidth call follows, so setText has to pass the change on itself.
  e->row.setText(U"x", 20);
  EXPECT_EQ(list.buttonChars, 20 + 2);
  told.push_back(button.minimumChars);
  // With the reservation gone the row alone would need only 5 again, but the button keeps the
  // largest width it was given.
  e->row.setText(U"y", 0);
  list.updateButtonWidth();
  EXPECT_EQ(list.buttonChars, 22);
  told.push_back(button.minimumChars);
  EXPECT_EQ(told, (std::vector<int32_t>{5, 22, 22}));
}

TEST(ListView, DisablingGivesEveryEntryTheDisabledLook) {
  ListViewWorld world;
  PageTreeNode* plain = world.add(U"Plain", 1, nullptr);
  PageTreeNode* valued = world.add(U"Valued", 2, nullptr);
  bool active = false;
  valued->row.valueWidget = std::make_unique<widget_test::Leaf>(&world.context, Point{10, 10});
  // Captures the flag by reference, so the row sees the later change to it without being given a
  // new function.
  valued->row.valueActive = [&active] { return active; };
  valued->applyDisabledLook();
  EXPECT_FALSE(plain->row.label.stateMask & kStateDisabled);
  // An inactive value disables the look of its own entry only, even though the list is enabled.
  EXPECT_TRUE(valued->row.label.stateMask & kStateDisabled);
  world.list->setEnabled(false);
  EXPECT_TRUE(plain->row.label.stateMask & kStateDisabled);
  EXPECT_TRUE(world.list->stateMask & kStateDisabled);
  active = true;
  // Enabling the list asks valueActive again. It is true by now, so the second entry loses the
  // disabled look as well.
  world.list->setEnabled(true);
  EXPECT_FALSE(plain->row.label.stateMask & kStateDisabled);
  EXPECT_FALSE(valued->row.label.stateMask & kStateDisabled);
}

TEST(ListView, ChoosingTakesASelectableEntryAndTogglesAGroup) {
  TextWorld world;
  installGlyphPagePainter();
  auto& list = world.make<ChoiceRecordingList>({10, 10}, {200, kNotFixed}, nullptr, false, false);
  // Left unselectable, so choosing it can only open or close it.
  PageTreeNode* group = list.createEntry(U"Group", 1, nullptr);
  PageTreeNode* member = list.createEntry(U"Member", 11, group);
  member->setSelectable(true);
  PageTreeNode* leaf = list.createEntry(U"Leaf", 2, nullptr);
  leaf->setSelectable(true);
  world.frame();
  list.select(group);
  group->choose(false);
  EXPECT_EQ(group->row.expanded(), 1) << "a group is toggled, not chosen";
  EXPECT_TRUE(list.chosen.empty());
  // Toggling does not take the selection away from the group.
  EXPECT_TRUE(group->row.label.stateMask & kStateSelected);
  list.select(leaf);
  leaf->choose(false);
  EXPECT_EQ(list.chosen, (std::vector<int32_t>{2}));
  list.setEnabled(false);
  // The entry is still selectable; the list's own disabled state is what stops the choice.
  leaf->choose(false);
  EXPECT_EQ(list.chosen.size(), 1u) << "a disabled list commits nothing";
}

// A press on a group's arrow opens or closes it; a press on a selectable
// row takes it; a press beside the rows chooses nothing.
TEST(ListView, APressTogglesAGroupOrTakesTheRowUnderThePointer) {
  TextWorld world;
  installGlyphPagePainter();
  auto& list = world.make<ChoiceRecordingList>({10, 10}, {200, kNotFixed}, nullptr, false, false);
  PageTreeNode* group = list.createEntry(U"Group", 1, nullptr);
  list.createEntry(U"Member", 11, group)->setSelectable(true);
  PageTreeNode* leaf = list.createEntry(U"Leaf", 2, nullptr);
  leaf->setSelectable(true);
  world.frame();
  auto press = [&](Point at) {
    // The pointer moves there first, so the hover is on the row by the time the press arrives.
    world.pointerAt(at, Msg::PointerMove);
    // The result handed back is that of the press, not of the release that follows.
    const int r = world.pointerAt(at, Msg::LeftPress);
    world.pointerAt(at, Msg::LeftRelease);
    // Opening or closing the group moves the rows below it, and the next click takes its target
    // from the new layout.
    world.frame();
    return r;
  };
  auto centre = [](const Widget& w) {
    return Point{(w.outerRect.x0 + w.outerRect.x1) / 2, (w.outerRect.y0 + w.outerRect.y1) / 2};
  };
  ASSERT_FALSE(group->isExpanded());
  EXPECT_EQ(press(centre(group->row.arrow)), 1);
  EXPECT_TRUE(group->isExpanded());
  EXPECT_TRUE(list.chosen.empty());
  // The centre is computed here and not earlier, because the member shown by the first press has
  // pushed this row down.
  EXPECT_EQ(press(centre(leaf->row.label)), 1);
  EXPECT_EQ(list.chosen, (std::vector<int32_t>{2}));
  EXPECT_EQ(list.selectedEntry(), leaf);
  press(centre(group->row.arrow));
  EXPECT_FALSE(group->isExpanded());
  // The list ends at x = 210, so 300 lies to the right of it.
  EXPECT_EQ(press({300, 190}), 0) << "outside the list";
  EXPECT_EQ(list.chosen.size(), 1u);
}

TEST(ListView, TheHoveredListSelectsTheRowUnderThePointer) {
  Forest world;
  ListView& list = *world.list;
  PageTreeNode* two = list.topLevel[1];
  // The pointer is over "Two" throughout; only the holder of the hover changes between the checks.
  inputState().pointer = {(two->row.outerRect.x0 + two->row.outerRect.x1) / 2,
                          (two->row.outerRect.y0 + two->row.outerRect.y1) / 2};
  // Another widget holds the hover: nothing is selected.
  widget_test::Leaf other(&world.context, {5, 5});
  world.view.hoverWidget = &other;
  world.view.hoverActive = 1;
  inputState().eventTarget = &list;
  list.updateHoverState();
  EXPECT_EQ(list.selectedEntry(), nullptr);
  world.view.hoverWidget = &list;
  list.updateHoverState();
  EXPECT_EQ(list.selectedEntry(), two);
  world.view.hoverWidget = nullptr;
  list.updateHoverState();
  // Without the hover the selection is no longer shown. Whether an entry is still remembered is
  // not checked.
  EXPECT_FALSE(list.selection.selectionShown);
  // The input state is reached without the world, so a pointer to the list must not stay in it
  // after the test.
  inputState().eventTarget = nullptr;
}

TEST(ListView, HoverAndFocusGoOnFromTheOwnerButton) {
  popup_test::PopupWorld world;
  installGlyphPagePainter();
  widget_test::Leaf before(&world.context, {20, 20}), after(&world.context, {20, 20});
  popup_test::TestPopupButton button(&world.context, &world.layer);
  for (widget_test::Leaf* l : {&before, &after}) {
    // Both neighbours must accept hover and focus to be found as the next or previous control.
    l->enableHover();
    l->focusable = 1;
  }
  world.place(before, {10, 150});
  // The three stand in one row at y = 150 with the button in the middle, so forward from it is
  // "after" and backward is "before".
  world.place(button, {40, 150});
  world.place(after, {90, 150});
  ListView list(&world.context, &button, false, false);
  list.fixedSize = {200, kNotFixed};
  world.place(list, {10, 10});
  PageTreeNode* e = list.createEntry(U"Only", 1, nullptr);
  e->setSelectable(true);
  world.frame();
  button.setOpen(true);
  ASSERT_TRUE(button.isListOpen());
  // A first argument of 1 goes forward and 0 goes backward.
  EXPECT_TRUE(list.hoverFromChild(1, e));
  EXPECT_FALSE(button.isListOpen()) << "leaving the list closes the owner's popup";
  EXPECT_EQ(world.view.hoverWidget, &after) << "the next control after the button";
  EXPECT_TRUE(list.hoverFromChild(0, e));
  EXPECT_EQ(world.view.hoverWidget, &before);
  // Opened again, so that the focus path is seen to close the popup on its own.
  button.setOpen(true);
  EXPECT_TRUE(list.passFocusToParent(1, e));
  EXPECT_FALSE(button.isListOpen());
  EXPECT_EQ(world.view.focusWidget, &after);
  // These widgets are locals declared after the world and are destroyed before it, so the page
  // must let go of them first.
  world.page.removeChild(&list, true);
  for (Widget* w :
       {static_cast<Widget*>(&before), static_cast<Widget*>(&button), static_cast<Widget*>(&after)})
    world.page.removeChild(w, true);

  ListView plain(&world.context, nullptr, false, false);
  EXPECT_FALSE(plain.hoverFromChild(1, nullptr)) << "no owner, no parent: nowhere to go";
}

TEST(ListItem, RowLooksAndStateReachOnlyItsParts) {
  ListViewWorld world;
  PageTreeNode* e = world.add(U"Row", 1, nullptr);
  ListItem& row = e->row;
  // A leaf's expander shows the blank part, which takes the arrow's place.
  EXPECT_EQ(row.expander.current, &row.blank);
  EXPECT_TRUE(row.arrow.hidden);
  EXPECT_TRUE(row.arrow.effectivelyHidden) << "a leaf draws no arrow";
  EXPECT_TRUE(row.leaf());

  GuiTheme& theme = world.theme;
  ListItem plain(&world.context, U"p", false, 0);
  ListItem marked(&world.context, U"m", true, 0);
  ListItem styled(&world.context, U"s", false, 2);
  ListItem styledMarked(&world.context, U"s", true, 2);
  // With 0 as the last argument the flag picks between two styles; with 2 both flag values give
  // the same one.
  EXPECT_NE(plain.style, marked.style);
  EXPECT_EQ(styled.style, styledMarked.style);
  EXPECT_NE(styled.style, plain.style);
  EXPECT_NE(styled.style, marked.style);
  EXPECT_EQ(styled.label.style, styledMarked.label.style);
  (void)theme;

  // Called on the row, it must reach the label, the blank, the arrow and both of its glyphs, but
  // not the entry that contains the row.
  row.setStateFlags(kStateSelected, true);
  for (const Widget* w :
       {static_cast<const Widget*>(&row.label), static_cast<const Widget*>(&row.blank),
        static_cast<const Widget*>(&row.arrow.first), static_cast<const Widget*>(&row.arrow.second),
        static_cast<const Widget*>(&row.arrow), static_cast<const Widget*>(&row)})
    EXPECT_TRUE(w->stateMask & kStateSelected);
  EXPECT_FALSE(e->stateMask & kStateSelected) << "the entry around the row";
}

TEST(ListItem, SearchMarksEveryMatchWithoutMerging) {
  ListViewWorld world;
  PageTreeNode* e = world.add(U"AaAa", 1, nullptr);
  ListItem& row = e->row;
  row.setFocusable("aa", true);
  // Case is ignored and the ranges are half open. After the match at 0 the search goes on at 2, so
  // the overlapping "aA" at 1 is not marked, and the two touching ranges stay separate.
  EXPECT_EQ(row.label.highlights, (std::vector<HighlightRange>{{0, 2}, {2, 4}}));
  EXPECT_TRUE(row.focusable);
  row.setFocusable("zz", true);
  EXPECT_TRUE(row.label.highlights.empty());
  EXPECT_TRUE(row.focusable) << "a row without a match still takes part in the search";
  // Puts marks back first, so that the empty text has something to clear.
  row.setFocusable("aa", true);
  row.setFocusable("", true);
  EXPECT_TRUE(row.label.highlights.empty());
  EXPECT_FALSE(row.focusable);
  // "aa" would match, but false as the second argument switches the search off for this row.
  row.setFocusable("aa", false);
  EXPECT_TRUE(row.label.highlights.empty());
  EXPECT_FALSE(row.focusable);
  PageTreeNode* accented = world.add(U"Ärger ärger", 2, nullptr);
  accented->row.setFocusable("\xC3\xA4r", true);  // UTF-8 of the lower-case text
  // The needle is three bytes but two characters, and ranges count characters: "Är" is 0 to 2, and
  // "är" after the blank at 5 is 6 to 8. The capital matches the lower-case needle.
  EXPECT_EQ(accented->row.label.highlights, (std::vector<HighlightRange>{{0, 2}, {6, 8}}));
}

}  // namespace
}  // namespace quillon
