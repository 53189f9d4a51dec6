#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/focus_counter.h"
#include "gui/toolkit/keyboard_navigation.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::TextWorld;
using widget_test::Leaf;
using widget_test::WidgetWorld;

int send(WidgetWorld& world, Msg code, bool shift = false) {
  inputState().modifierDown[InputState::ShiftRight] = shift;
  const int r = world.root.handleMessage(static_cast<int>(code));
  inputState().modifierDown[InputState::ShiftRight] = false;
  return r;
}

// The hover over a row of controls (one in a group, one hidden, one that
// is no hover target) moves with Tab, Shift+Tab and the knob steps, wraps
// at both ends, and the first Tab after the pointer left a widget hovered
// but inactive only lights that widget again.
TEST(KeyboardNavigation, HoverMovesWithTabShiftTabAndTheKnobSteps) {
  WidgetWorld world;
  installKeyboardNavigation(world.view, world.root);
  Leaf& a = world.add(world.root, {0, 10, 0, 10});
  widget_test::Panel& group = world.addPanel(world.root, {20, 0});
  Leaf& b = world.add(group, {0, 10, 0, 10});
  Leaf& hidden = world.add(group, {20, 30, 0, 10});
  Leaf& plain = world.add(world.root, {40, 50, 0, 10});  // no hover target
  Leaf& c = world.add(world.root, {60, 70, 0, 10});
  for (Widget* w : std::initializer_list<Widget*>{&a, &b, &hidden, &c}) w->enableHover();
  hidden.hide();
  world.frame();
  (void)plain;

  struct Step {
    const char* what;
    Msg code;
    bool shift;
    Widget* expected;
  };
  const Step steps[] = {
      {"first tab", Msg::Tab, false, &a},
      {"tab", Msg::Tab, false, &b},
      {"tab over the hidden and the plain one", Msg::Tab, false, &c},
      {"tab wraps to the first", Msg::Tab, false, &a},
      {"shift+tab wraps to the last", Msg::Tab, true, &c},
      {"shift+tab", Msg::Tab, true, &b},
      {"knob step down", Msg::StepDown, false, &a},
      {"knob step down wraps", Msg::StepDown, false, &c},
      {"knob step up wraps", Msg::StepUp, false, &a},
      {"knob step up", Msg::StepUp, false, &b},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(send(world, s.code, s.shift), 1);
    EXPECT_EQ(world.view.hoverWidget, s.expected);
    EXPECT_TRUE(world.view.hoverActive);
    EXPECT_TRUE(s.expected->stateMask & kStateHover);
  }
  EXPECT_FALSE(a.stateMask & kStateHover);

  // The pointer left b hovered but inactive: Tab lights b, the next moves on.
  world.view.hoverActive = 0;
  b.updateHoverState();
  EXPECT_FALSE(b.stateMask & kStateHover);
  EXPECT_EQ(send(world, Msg::Tab), 1);
  EXPECT_EQ(world.view.hoverWidget, &b);
  EXPECT_TRUE(b.stateMask & kStateHover);
  EXPECT_EQ(send(world, Msg::Tab), 1);
  EXPECT_EQ(world.view.hoverWidget, &c);
}

// A widget that takes a knob step itself (an active slider) keeps it from
// the hover.
TEST(KeyboardNavigation, AWidgetTakingTheKnobStepKeepsItFromTheHover) {
  WidgetWorld world;
  installKeyboardNavigation(world.view, world.root);
  Leaf& a = world.add(world.root, {0, 10, 0, 10});
  Leaf& knob = world.add(world.root, {20, 30, 0, 10});
  a.enableHover();
  int steps = 0;
  knob.addMessageHandler(static_cast<int>(Msg::StepUp), {&steps, [](void* n, void**) {
                                                           ++*static_cast<int*>(n);
                                                           return 1;
                                                         }});
  world.frame();
  EXPECT_EQ(send(world, Msg::StepUp), 1);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(world.view.hoverWidget, nullptr);
}

struct OwnedPasteClipboard : TextClipboard {
  bool copyText(std::string_view) override { return true; }
  bool requestPaste() override {
    if (owned) ++requests;
    return owned;
  }
  bool takePasted(std::string*) override { return false; }
  bool owned = false;
  int requests = 0;
};

// With nothing to hover, Tab is not taken. A widget whose hover look drops
// the hover again gets the default cursor back.
TEST(KeyboardNavigation, NothingToHoverAndAHoverThatDropsItself) {
  struct Dropping : Leaf {
    using Leaf::Leaf;
    void updateHoverState() override {
      if (view().hoverWidget == this) view().hoverActive = 0;
      Leaf::updateHoverState();
    }
  };
  WidgetWorld world;
  installKeyboardNavigation(world.view, world.root);
  world.frame();
  EXPECT_EQ(send(world, Msg::Tab), 0);
  EXPECT_EQ(send(world, Msg::StepUp), 0);
  EXPECT_EQ(send(world, Msg::StepDown), 0);
  Dropping& leaf = world.add<Dropping>(world.root, {0, 10, 0, 10});
  leaf.enableHover();
  world.frame();
  world.view.hoverWidget = &leaf;
  world.view.hoverActive = 0;
  inputState().cursorIndex = 2;
  EXPECT_EQ(send(world, Msg::Tab), 1);
  EXPECT_EQ(inputState().cursorIndex, 0);
}

// Control+V asks the clipboard's owner for its text; with no owner the
// shortcut is not taken and nothing is asked.
TEST(KeyboardNavigation, PasteAsksOnlyAnExistingOwner) {
  WidgetWorld world;
  installKeyboardNavigation(world.view, world.root);
  world.frame();
  EXPECT_EQ(send(world, Msg::Paste), 0);  // no clipboard at all
  OwnedPasteClipboard clipboard;
  world.view.clipboard = &clipboard;
  EXPECT_EQ(send(world, Msg::Paste), 0);
  EXPECT_EQ(clipboard.requests, 0);
  clipboard.owned = true;
  EXPECT_EQ(send(world, Msg::Paste), 1);
  EXPECT_EQ(clipboard.requests, 1);
  world.view.clipboard = nullptr;
}

// A page of twelve focusable widgets with its counter label: the total
// alone while nothing has the focus, "3/12" when the third has it, and the
// position follows Tab and Shift+Tab. A page with no focusable widgets
// keeps its label.
TEST(FocusCounter, ShowsThePositionAmongThePagesFocusables) {
  TextWorld world;
  widget_test::Panel& page = world.addPanel(world.root);
  std::vector<Leaf*> leaves;
  for (int i = 0; i < 12; ++i) {
    leaves.push_back(&world.add(page, {i * 20, i * 20 + 10, 0, 10}));
    leaves.back()->setFocusable("level", true);
  }
  TextWidget& label = world.make<TextWidget>({0, 50}, {kNotFixed, kNotFixed}, 3);
  TextWidget& otherLabel = world.make<TextWidget>({0, 80}, {kNotFixed, kNotFixed}, 3);
  otherLabel.setText(U"kept");
  FocusCounter counter{0, page.focusableCount(), &label};
  FocusCounter empty{0, 0, &otherLabel};
  world.view.focusCounters = {&counter, &empty};
  world.frame();
  EXPECT_EQ(counter.total, 12);

  world.view.setFocusShown(false);
  EXPECT_EQ(label.text, U"12");
  ASSERT_TRUE(leaves[2]->takeFocus(1, nullptr));
  EXPECT_EQ(label.text, U"3/12");
  EXPECT_EQ(counter.position, 3);
  EXPECT_EQ(otherLabel.text, U"kept");
  EXPECT_EQ(empty.position, 3);

  inputState().modifierDown[InputState::ShiftLeft] = false;
  EXPECT_TRUE(world.view.focusNextOnTab());
  EXPECT_EQ(label.text, U"4/12");
  inputState().modifierDown[InputState::ShiftLeft] = true;
  EXPECT_TRUE(world.view.focusNextOnTab());
  EXPECT_TRUE(world.view.focusNextOnTab());
  inputState().modifierDown[InputState::ShiftLeft] = false;
  EXPECT_EQ(label.text, U"2/12");
  // From the last widget Tab wraps to the first.
  ASSERT_TRUE(leaves[11]->takeFocus(1, nullptr));
  EXPECT_EQ(label.text, U"12/12");
  EXPECT_TRUE(world.view.focusNextOnTab());
  EXPECT_EQ(label.text, U"1/12");
  // The focus widget stops matching: the total alone again.
  leaves[0]->setFocusable("", false);
  EXPECT_EQ(world.view.focusWidget, nullptr);
  EXPECT_EQ(label.text, U"12");
  world.view.focusCounters.clear();
}

}  // namespace
}  // namespace quillon
