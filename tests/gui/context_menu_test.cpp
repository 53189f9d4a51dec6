/*
 * Opens the context menu with right presses and checks which rows, labels and separators are asked
 * for. FakeMenu records the opener's calls, and FakeMenuWorld registers it, hidden, as the view's
 * menu. Rows come from addContextMenu or, for a text entry, from the entry and its binding. The
 * tests compare the record as a short string and call recorded actions to see their effect.
 */
#include "gui/toolkit/context_menu_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/text/text_entry.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::TextWorld;
using widget_test::Leaf;

// The six rows as the opener leaves them: groups {0, 1, 2}, {3, 4}, {5}.
struct FakeMenu : Leaf, ContextMenuRows {
  explicit FakeMenu(WidgetContext* context) : Leaf(context, {40, 60}) {}
  int32_t rowId(int row) const override { return row; }
  int rowGroup(int row) const override { return row < 3 ? 0 : row < 5 ? 1 : 2; }
  void showRow(int row, const MessageHandler& action, const std::string& label,
               bool disabled) override {
    shown[row] = true;
    actions[row] = action;
    texts[row] = label;
    this->disabled[row] = disabled;
  }
  // Action and text of a hidden row stay as they were, so they mean something only while shown is
  // set.
  void hideRow(int row) override { shown[row] = false; }
  // showSeparator appends, so the opener has to clear here first or the groups of an earlier
  // opening would remain.
  void hideSeparators() override { separators = ""; }
  void showSeparator(int group) override { separators += std::to_string(group); }
  Widget& menuWidget() override { return *this; }

  // One character per row: a dot for hidden, d for shown but disabled, x for enabled. "dx...x" has
  // row 0 disabled and rows 1 and 5 enabled.
  std::string rows() const {
    std::string s;
    for (int r = 0; r < kRows; ++r) s += shown[r] ? (disabled[r] ? 'd' : 'x') : '.';
    return s;
  }

  bool shown[kRows] = {};
  bool disabled[kRows] = {};
  std::string texts[kRows];
  MessageHandler actions[kRows];
  std::string separators;
};

struct FakeMenuWorld : TextWorld {
  FakeMenuWorld() : menu(make<FakeMenu>({0, 0}, {kNotFixed, kNotFixed})) {
    menu.setVisible(false);
    view.contextMenu = &menu;
  }
  FakeMenu& menu;
};

int ranAction = 0;
int countAction(void*, void**) { return ++ranAction; }

TEST(ContextMenu, OpensWithTheRowsTheWidgetOffers) {
  FakeMenuWorld world;
  auto& control = world.make<Leaf>({100, 100}, {kNotFixed, kNotFixed}, Point{50, 20});
  control.enableHover();
  bool resetAvailable = false;
  control.addContextMenu(
      0, {nullptr, &countAction}, [&] { return resetAvailable; }, {},
      [] { return std::string("-3.0 dB"); });
  // Without any conditions a row is shown and enabled. Row 0 above fails its first condition and
  // is shown disabled; row 2 below fails its second and is left out.
  control.addContextMenu(1, {nullptr, &countAction});
  control.addContextMenu(5, {nullptr, &countAction});
  control.addContextMenu(2, {nullptr, &countAction}, {}, [] { return false; });
  world.frame();

  EXPECT_EQ(world.pointerAt({10, 150}, Msg::RightPress), 0);  // not on the control
  world.view.contextMenu = nullptr;  // no menu in this window: the press is not used
  EXPECT_EQ(world.pointerAt({110, 105}, Msg::RightPress), 0);
  world.view.contextMenu = &world.menu;
  EXPECT_TRUE(world.menu.hidden);
  EXPECT_EQ(world.pointerAt({110, 105}, Msg::RightPress), 1);
  EXPECT_EQ(world.menu.rows(), "dx...x");
  EXPECT_EQ(world.menu.texts[0], "-3.0 dB");
  // Rows 0 and 1 are in group 0 and row 5 in group 2. Group 1 shows nothing, so a single separator
  // after group 0 is enough.
  EXPECT_EQ(world.menu.separators, "0");
  EXPECT_FALSE(world.menu.hidden);
  EXPECT_EQ(world.menu.relativePosition, (Point{110, 105}));
  EXPECT_EQ(world.view.contextMenuOwner, &control);
  EXPECT_NE(world.view.hoverWidget, &control);
  // Calls the action as recorded, with the data pointer that was stored beside it.
  world.menu.actions[5].function(world.menu.actions[5].data, nullptr);
  EXPECT_EQ(ranAction, 1);

  // A widget whose items are all invisible opens nothing.
  auto& quiet = world.make<Leaf>({200, 100}, {kNotFixed, kNotFixed}, Point{50, 20});
  quiet.addContextMenu(1, {nullptr, &countAction}, {}, [] { return false; });
  world.frame();
  // Hidden and cleared by hand, so that the checks below would notice if the press opened the menu
  // or set an owner.
  world.menu.setVisible(false);
  world.view.contextMenuOwner = nullptr;
  EXPECT_EQ(world.pointerAt({210, 105}, Msg::RightPress), 0);
  EXPECT_TRUE(world.menu.hidden);
  EXPECT_EQ(world.view.contextMenuOwner, nullptr);
}

TEST(ContextMenu, TextEntryOffersPasteAndCopy) {
  FakeMenuWorld world;
  auto& entry = world.make<TextEntry>({100, 100}, {100, kNotFixed}, nullptr, false, false);
  entry.setWidthChars(0, 20);
  entry.setText(U"gain");
  world.frame();
  world.pointerAt({110, 105}, Msg::RightPress);
  EXPECT_EQ(world.menu.rows(), "...xx.");  // copy takes the whole value unselected
  entry.setText(U"");
  world.pointerAt({110, 105}, Msg::RightPress);
  EXPECT_EQ(world.menu.rows(), "...xd.");  // nothing to copy
  entry.setText(U"gain");
  // A read-only entry loses paste but keeps copy, here with its four characters selected.
  entry.editable = 0;
  entry.setSelection(0, 4);
  world.pointerAt({110, 105}, Msg::RightPress);
  EXPECT_EQ(world.menu.rows(), "...dx.");

  // A binding with stored values adds the two reset rows.
  struct Stored : EntryBinding {
    std::string editText() override { return value; }
    bool commit(const char* utf8) override {
      value = utf8;
      return true;
    }
    int32_t maxChars() const override { return 40; }
    bool canRestore() const override { return true; }
    // Variant 1 is available from the start, any other one only after loaded is set. This is what
    // makes row 0 appear later.
    bool storedAvailable(int32_t variant) override { return variant == 1 || loaded; }
    bool differsFromStored(int32_t variant) override { return value != stored(variant); }
    std::string storedText(int32_t variant) override { return stored(variant); }
    bool restoreStored(int32_t variant) override {
      value = stored(variant);
      return true;
    }
    std::string stored(int32_t variant) const { return variant == 1 ? "Studio" : "Night"; }
    std::string value = "Studio";
    bool loaded = false;
  } binding;
  // Created after the binding and so destroyed before it, since the entry made in this world keeps
  // a pointer to the binding.
  FakeMenuWorld resets;
  auto& named = resets.make<TextEntry>({100, 100}, {100, kNotFixed}, &binding, false, false);
  resets.frame();
  resets.pointerAt({110, 105}, Msg::RightPress);
  EXPECT_EQ(resets.menu.rows(), ".d.xx.");  // no loaded value; the default is in force
  EXPECT_EQ(resets.menu.texts[1], "Studio");
  EXPECT_EQ(resets.menu.separators, "0");
  binding.loaded = true;
  resets.pointerAt({110, 105}, Msg::RightPress);
  // The value is still "Studio": it differs from "Night", which enables row 0, and equals the
  // default, which keeps row 1 disabled.
  EXPECT_EQ(resets.menu.rows(), "xd.xx.");
  EXPECT_EQ(resets.menu.texts[0], "Night");
  resets.menu.actions[0].function(resets.menu.actions[0].data, nullptr);
  EXPECT_EQ(binding.value, "Night");
  // Restoring through the menu updates the entry's displayed text as well as the binding's value.
  EXPECT_EQ(named.text, U"Night");

  FakeMenuWorld restricted;
  // Set before the entry is made. The entry then does not ask for right presses at all, so the
  // press finds no taker.
  restricted.view.restricted = 1;
  auto& locked = restricted.make<TextEntry>({100, 100}, {100, kNotFixed}, nullptr, false, false);
  restricted.frame();
  EXPECT_EQ(restricted.pointerAt({110, 105}, Msg::RightPress), 0);
  EXPECT_FALSE(locked.wantsCode(static_cast<int>(Msg::RightPress)));
}

}  // namespace
}  // namespace quillon
