/*
 * Drives an ItemSelection over a hosting panel and checks which item is selected, shown, chosen or
 * committed. Keys go straight to the panel's handleMessage, whose result tells whether the key was
 * used, while presses enter through the world's pointer. The tests keep two states apart:
 * selection.selected names the item, and the kStateSelected bit on its leaf says whether that
 * selection is visible. Activations are read from each item's counter.
 */
#include "gui/toolkit/item_selection.h"

#include <memory>
#include <vector>

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

// An item over a leaf that counts its activations.
class LeafItem : public SelectionItem {
 public:
  LeafItem(WidgetContext* context, int32_t v) : leaf(context, {30, 10}) { value = v; }
  Widget& itemWidget() override { return leaf; }
  const Widget& itemWidget() const override { return leaf; }
  void choose() override { ++chosen; }
  Leaf leaf;
  int chosen = 0;
};

// Four items (values 10, 20, 30, 40) in a panel that hosts the selection.
struct SelectionWorld {
  explicit SelectionWorld(bool markCommitted = false)
      : host(world.addPanel(world.root, {0, 0})),
        selection(&world.context, &host, nullptr, markCommitted) {
    for (int i = 0; i < 4; ++i) {
      auto item = std::make_unique<LeafItem>(&world.context, 10 * (i + 1));
      item->leaf.setPosition({0, 12 * i});
      host.addChild(&item->leaf);
      item->leaf.updateVisibility();
      // The selection gets a raw pointer while the vector below keeps ownership. The move hands
      // over only the unique_ptr, so the item's address stays valid.
      selection.items.push_back(item.get());
      items.push_back(std::move(item));
    }
    world.frame();
  }
  ~SelectionWorld() {
    // The panel refers to leaves that live inside the items. This body runs before the members are
    // destroyed, so the leaves are detached while they still exist.
    for (auto& item : items) host.removeChild(&item->leaf, true);
  }
  int key(Msg code) { return host.handleMessage(static_cast<int>(code)); }
  int selectedIndex() const {
    for (size_t i = 0; i < items.size(); ++i)
      if (selection.selected == items[i].get()) return static_cast<int>(i);
    return -1;
  }
  bool looksSelected(int i) const { return items[i]->leaf.stateMask & kStateSelected; }

  // Declaration order matters: host and selection are initialised from world, so world must come
  // first.
  WidgetWorld world;
  Panel& host;
  ItemSelection selection;
  std::vector<std::unique_ptr<LeafItem>> items;
};

TEST(ItemSelection, KeysAreNotUsedWhileTheHostLacksAnActiveHover) {
  for (Msg key : {Msg::Left, Msg::Right, Msg::Up, Msg::Down, Msg::StepUp, Msg::StepDown,
                  Msg::Return, Msg::Push}) {
    // A fresh world for each key keeps one key's effect on the selection out of the next check.
    SelectionWorld w;
    EXPECT_EQ(w.key(key), 0);
    w.host.takeHover();
    // The host stays the hovered widget but the hover is inactive, which must block keys just as
    // having no hover does.
    w.world.view.hoverActive = 0;
    EXPECT_EQ(w.key(key), 0);
    EXPECT_EQ(w.selection.selected, nullptr);
    EXPECT_EQ(w.items[0]->chosen, 0);
  }
}

TEST(ItemSelection, StepsMoveOverExcludedItemsAndStopAtTheEnds) {
  SelectionWorld w;
  w.host.takeHover();
  // Nothing selected: the first key selects the first item and shows it.
  EXPECT_EQ(w.key(Msg::Down), 1);
  EXPECT_EQ(w.selectedIndex(), 0);
  EXPECT_TRUE(w.looksSelected(0));
  w.items[1]->leaf.setVisible(false);
  struct Step {
    Msg key;
    int expected;
  };
  // With item 1 hidden, the selection goes 0, 2, 3, 3, 2, 0, 0. StepUp moves forward and StepDown
  // back, and a key at either end still returns 1 though nothing moves.
  for (const Step& s : {Step{Msg::Down, 2}, Step{Msg::StepUp, 3}, Step{Msg::Right, 3},
                        Step{Msg::Up, 2}, Step{Msg::Left, 0}, Step{Msg::StepDown, 0}}) {
    EXPECT_EQ(w.key(s.key), 1);
    EXPECT_EQ(w.selectedIndex(), s.expected) << static_cast<int>(s.key);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.looksSelected(i), i == s.expected);
  }
}

TEST(ItemSelection, AHiddenSelectionIsOnlyShownByTheFirstKey) {
  SelectionWorld w;
  // The false second argument selects item 2 without giving its leaf the selected look.
  w.selection.select(w.items[2].get(), false, false);
  EXPECT_FALSE(w.looksSelected(2));
  w.host.takeHover();
  EXPECT_EQ(w.key(Msg::Down), 1);
  EXPECT_EQ(w.selectedIndex(), 2);
  EXPECT_TRUE(w.looksSelected(2));
  EXPECT_EQ(w.key(Msg::Down), 1);
  EXPECT_EQ(w.selectedIndex(), 3);
  // Escape drops the look and leaves the key to others.
  EXPECT_EQ(w.key(Msg::Escape), 0);
  EXPECT_FALSE(w.looksSelected(3));
  EXPECT_EQ(w.selection.selectionShown, 0);
  // Return, once the selection shows again, chooses.
  EXPECT_EQ(w.key(Msg::Return), 1);
  EXPECT_EQ(w.items[3]->chosen, 0);
  EXPECT_EQ(w.key(Msg::Return), 1);
  EXPECT_EQ(w.items[3]->chosen, 1);
}

TEST(ItemSelection, CommitReportsAChangedValueAndMarksIt) {
  SelectionWorld w(true);
  struct Case {
    int item;
    bool changed;
  };
  // A value is compared with the last committed one only: 20, 20, 40, 20 gives changed, unchanged,
  // changed, changed, although 20 was committed before.
  for (const Case& c : {Case{1, true}, Case{1, false}, Case{3, true}, Case{1, true}}) {
    w.selection.select(w.items[c.item].get(), true, false);
    EXPECT_EQ(w.selection.commit(), c.changed) << c.item;
    EXPECT_EQ(w.selection.committedValue, w.items[c.item]->value);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(static_cast<bool>(w.items[i]->leaf.stateMask & kStatePressed), i == c.item);
  }
  // No item has the value 99, so the mark left on item 1 must go and no other may appear.
  w.selection.markValue(99);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(w.items[i]->leaf.stateMask & kStatePressed);
}

TEST(ItemSelection, APressOnTheHostChoosesAndOneElsewhereDropsTheLook) {
  SelectionWorld w;
  // Covers 60 to 90 on both axes, so the press at {70, 70} lands here. The press at {5, 15} falls
  // on item 1, which spans 12 to 22 vertically.
  Leaf& beside = w.world.add(w.world.root, {60, 90, 60, 90});
  w.world.frame();
  w.selection.select(w.items[1].get(), true, false);
  EXPECT_EQ(w.world.pointerAt({5, 15}, Msg::LeftPress), 1);
  EXPECT_EQ(w.items[1]->chosen, 1);
  EXPECT_TRUE(w.looksSelected(1));
  w.world.pointerAt({70, 70}, Msg::LeftPress);
  EXPECT_EQ(w.items[1]->chosen, 1);
  EXPECT_FALSE(w.looksSelected(1));
  EXPECT_EQ(w.selection.selectionShown, 0);
  // A press on the host chooses a selection it does not show, and still
  // does not show it.
  EXPECT_EQ(w.world.pointerAt({5, 15}, Msg::LeftPress), 1);
  EXPECT_EQ(w.items[1]->chosen, 2);
  EXPECT_FALSE(w.looksSelected(1));
  (void)beside;
}

}  // namespace
}  // namespace quillon::widget_test
