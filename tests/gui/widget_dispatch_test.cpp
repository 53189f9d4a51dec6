#include <stdexcept>

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

constexpr uint64_t bit(Msg code) { return messageBit(static_cast<int>(code)); }

TEST(WidgetDispatch, LaidOutLeavesGetTheirRectangles) {
  WidgetWorld world;
  Leaf& a = world.add(world.root, {10, 30, 10, 30});
  world.frame();
  EXPECT_EQ(world.root.outerRect, (Rect{0, 100, 0, 100}));
  EXPECT_EQ(a.outerRect, (Rect{10, 30, 10, 30}));
  EXPECT_FALSE(a.offscreen);
  EXPECT_FALSE(world.root.effectivelyHidden);
}

// Who runs, in which order, and who is the event target when its handler
// runs (marked *), for one message over a small tree.
TEST(WidgetDispatch, PointerAndKeyMessagesReachTheRightHandlers) {
  struct Case {
    const char* name;
    Msg code;
    bool upperTransparent;
    int lowerResult, upperResult;
    const char* expected;
    int expectedResult;
  };
  const Case cases[] = {
      // Pointer codes reach both overlapping siblings, the upper one first;
      // only the upper one is the target.
      {"press over two siblings", Msg::LeftPress, false, 0, 0, "upper* lower ", 0},
      {"press taken by upper still offered below", Msg::LeftPress, false, 0, 1, "upper* lower ", 1},
      // A mouse-transparent widget is never the target; the one below is.
      {"transparent upper", Msg::LeftPress, true, 0, 0, "upper lower* ", 0},
      // Key codes stop at the first taker, topmost first.
      {"key taken by upper", Msg::Return, false, 1, 1, "upper ", 1},
      {"key declined by upper", Msg::Return, false, 1, 0, "upper lower ", 1},
      {"key to a transparent widget", Msg::Return, true, 0, 1, "upper ", 1},
  };
  for (const Case& c : cases) {
    WidgetWorld world;
    Leaf& lower = world.add(world.root, {10, 50, 10, 50});
    Leaf& upper = world.add(world.root, {30, 70, 30, 70});
    upper.mouseTransparent = c.upperTransparent;
    Recorder recorder;
    recorder.on(lower, c.code, "lower", c.lowerResult);
    recorder.on(upper, c.code, "upper", c.upperResult);
    world.frame();
    EXPECT_EQ(world.pointerAt({40, 40}, c.code), c.expectedResult) << c.name;
    EXPECT_EQ(recorder.order(), c.expected) << c.name;
  }
}

TEST(WidgetDispatch, AKeyTakenByAChildIsNotOfferedToItsParent) {
  WidgetWorld world;
  Panel& panel = world.addPanel(world.root);
  Leaf& child = world.add(panel, {0, 20, 0, 20});
  for (int childResult : {1, 0}) {
    Recorder recorder;
    recorder.on(panel, Msg::Return, "panel", 1);
    recorder.on(child, Msg::Return, "child", childResult);
    world.frame();
    EXPECT_EQ(world.root.handleMessage(static_cast<int>(Msg::Return)), 1);
    EXPECT_EQ(recorder.order(), childResult ? "child " : "child panel ");
  }
}

TEST(WidgetDispatch, ACompositeIsTheTargetOverChildrenThatDoNotTakeTheMessage) {
  WidgetWorld world;
  Panel& button = world.addPanel(world.root, {20, 20});
  Leaf& label = world.add(button, {0, 30, 0, 10});  // no press handler
  Leaf& icon = world.add(button, {0, 30, 10, 20});  // a move handler answering 0
  Recorder recorder;
  recorder.on(button, Msg::LeftPress, "button", 1);
  recorder.on(button, Msg::PointerMove, "button", 0);
  recorder.on(icon, Msg::PointerMove, "icon", 0);
  world.frame();
  ASSERT_EQ(label.outerRect, (Rect{20, 50, 20, 30}));

  // The label, which handles no press, is never hit-tested for it: the
  // button is the target of a press on the label.
  EXPECT_EQ(world.pointerAt({25, 25}, Msg::LeftPress), 1);
  EXPECT_EQ(recorder.order(), "button* ");

  // The icon is the target of the move and declines it; the button's own
  // handler, run after its children, then sees the button as the target.
  recorder.calls.clear();
  EXPECT_EQ(world.pointerAt({25, 35}, Msg::PointerMove), 0);
  EXPECT_EQ(recorder.order(), "icon* button* ");

  // Outside every child and the button, nobody is the target.
  recorder.calls.clear();
  world.pointerAt({90, 90}, Msg::LeftPress);
  EXPECT_EQ(recorder.order(), "button ");

  // A key message has no target, over the button or not.
  recorder.calls.clear();
  recorder.on(world.root, Msg::Escape, "root", 1);
  world.pointerAt({25, 25}, Msg::Escape);
  EXPECT_EQ(recorder.order(), "root ");
}

TEST(WidgetDispatch, ASiblingOfferedAPointerMessageLaterSeesAForeignTarget) {
  WidgetWorld world;
  Leaf& under = world.add(world.root, {0, 60, 0, 60});
  Panel& over = world.addPanel(world.root, {0, 0});
  Leaf& inner = world.add(over, {20, 40, 20, 40});
  Recorder recorder;
  recorder.on(under, Msg::LeftPress, "under", 0);
  recorder.on(inner, Msg::LeftPress, "inner", 0);
  world.frame();
  world.pointerAt({30, 30}, Msg::LeftPress);
  EXPECT_EQ(recorder.order(), "inner* under ");
}

// A pointer move goes only into the subtrees under the pointer (and the one
// holding the text whose tooltip shows, which must hide it); a press still
// reaches every interested widget.
TEST(WidgetDispatch, APointerMoveSkipsTheSubtreesThePointerIsOutsideOf) {
  enum Tooltip { kNone, kOnRight, kOnLeft };
  struct Case {
    const char* name;
    Msg code;
    Tooltip tooltip;
    const char* expected;
  };
  const Case cases[] = {
      {"move over the left leaf", Msg::PointerMove, kNone, "left* "},
      {"move with the right text's tooltip shown", Msg::PointerMove, kOnRight, "right left* "},
      {"move with the tooltip on the text under the pointer", Msg::PointerMove, kOnLeft, "left* "},
      {"press over the left leaf", Msg::LeftPress, kNone, "right left* "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetWorld world;
    Panel& leftPanel = world.addPanel(world.root, {0, 0});
    Leaf& left = world.add(leftPanel, {10, 40, 10, 40});
    Leaf& right = world.add(world.root, {60, 90, 10, 40});
    Recorder recorder;
    recorder.on(left, c.code, "left", 0);
    recorder.on(right, c.code, "right", 0);
    world.frame();
    ASSERT_EQ(right.outerRect, (Rect{60, 90, 10, 40}));
    if (c.tooltip != kNone) world.view.tooltipTarget = c.tooltip == kOnRight ? &right : &left;
    world.pointerAt({20, 20}, c.code);
    EXPECT_EQ(recorder.order(), c.expected);
    world.view.tooltipTarget = nullptr;
  }
}

TEST(WidgetDispatch, AThrowingHandlerCountsAsNotHandledAndTheNextMessageGoesOn) {
  WidgetWorld world;
  Leaf& a = world.add(world.root, {0, 50, 0, 50});
  a.addMessageHandler(static_cast<int>(Msg::LeftPress),
                      {nullptr, [](void*, void**) -> int { throw std::runtime_error("broken"); }});
  Recorder recorder;
  recorder.on(a, Msg::LeftRelease, "release", 1);
  world.frame();
  EXPECT_EQ(world.pointerAt({10, 10}, Msg::LeftPress), 0);
  EXPECT_EQ(world.pointerAt({10, 10}, Msg::LeftRelease), 1);
  EXPECT_EQ(recorder.order(), "release* ");
}

TEST(WidgetDispatch, RegisteringAgainReplacesTheHandler) {
  WidgetWorld world;
  Leaf& a = world.add(world.root, {0, 50, 0, 50});
  Recorder recorder;
  recorder.on(a, Msg::Escape, "first", 1);
  recorder.on(a, Msg::Escape, "second", 1);
  EXPECT_EQ(a.handlers->entries.size(), 1u);
  world.frame();
  world.root.handleMessage(static_cast<int>(Msg::Escape));
  EXPECT_EQ(recorder.order(), "second ");
}

// The subtree masks carry exactly the codes that shown widgets below want.
TEST(WidgetDispatch, SubtreeMasksFollowVisibilityAndRemoval) {
  WidgetWorld world;
  Panel& panel = world.addPanel(world.root);
  Leaf& other = world.add(world.root, {60, 70, 60, 70});
  auto hiddenLeaf = std::make_unique<Leaf>(&world.context, Point{10, 10});
  Leaf& c = *hiddenLeaf;
  c.hidden = 1;
  panel.addChild(&c);
  Leaf& keeper = world.add(panel, {20, 30, 0, 10});  // keeps the panel shown
  Recorder recorder;
  recorder.on(c, Msg::LeftPress, "c", 1);
  recorder.on(c, Msg::Char, "c", 1);
  recorder.on(other, Msg::LeftPress, "other", 0);
  const uint64_t press = bit(Msg::LeftPress), typed = bit(Msg::Char);

  // Hidden: its codes reach no ancestor.
  EXPECT_EQ(panel.subtreeCodeMask, 0u);
  EXPECT_EQ(world.root.subtreeCodeMask, press);

  c.setVisible(true);
  EXPECT_EQ(panel.subtreeCodeMask, press | typed);
  EXPECT_EQ(world.root.subtreeCodeMask, press | typed);

  // Hidden again: the panel loses both; the root keeps the press that
  // another shown child still wants.
  c.setVisible(false);
  EXPECT_EQ(panel.subtreeCodeMask, 0u);
  EXPECT_EQ(world.root.subtreeCodeMask, press);

  c.setVisible(true);
  EXPECT_EQ(panel.removeChild(&c, true), 1);
  EXPECT_EQ(panel.subtreeCodeMask, 0u);
  EXPECT_EQ(world.root.subtreeCodeMask, press);
  EXPECT_EQ(panel.removeChild(&c, true), 0);
  EXPECT_EQ(c.parent, nullptr);

  // Added again while shown, with one more code: all its codes come along.
  recorder.on(c, Msg::PointerMove, "c", 0);
  panel.addChild(&c);
  const uint64_t move = bit(Msg::PointerMove);
  EXPECT_EQ(panel.subtreeCodeMask, press | typed | move);
  EXPECT_EQ(world.root.subtreeCodeMask, press | typed | move);
  (void)keeper;
}

}  // namespace
}  // namespace quillon::widget_test
