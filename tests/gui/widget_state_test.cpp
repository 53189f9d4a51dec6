#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

TEST(WidgetState, AFreshWidgetStartsHiddenOffscreenAndNeedingLayout) {
  WidgetWorld world;
  Leaf fresh(&world.context);
  EXPECT_EQ(fresh.sizePolicy, (Point{4, 4}));
  EXPECT_TRUE(fresh.needsLayout);
  EXPECT_TRUE(fresh.effectivelyHidden);
  EXPECT_TRUE(fresh.offscreen);
  EXPECT_EQ(fresh.fixedSize, (Point{-1000, -1000}));
  EXPECT_EQ(fresh.handlers, nullptr);
  // Without a style it counts as opaque and painting its own area.
  EXPECT_TRUE(fresh.isOpaque());
  EXPECT_TRUE(fresh.drawsOwnArea());
}

// A widget is on screen only when it is shown, attached and every
// ancestor is on screen.
TEST(WidgetState, VisibilityFollowsHiddenAndSuppressedAncestors) {
  WidgetWorld world;
  Panel& outer = world.addPanel(world.root);
  Panel& inner = world.addPanel(outer);
  Leaf& leaf = world.add(inner, {0, 10, 0, 10});
  Leaf& sibling = world.add(outer, {20, 30, 0, 10});
  int onScreen = 0;
  leaf.onScreenCounter = &onScreen;
  world.frame();
  ASSERT_FALSE(leaf.offscreen);
  onScreen = 1;

  struct Step {
    const char* name;
    void (*apply)(Panel& outer, Panel& inner, Leaf& leaf);
    bool leafOffscreen, innerHidden;
  };
  const Step steps[] = {
      {"inner hidden", [](Panel&, Panel& i, Leaf&) { i.setVisible(false); }, true, true},
      {"inner shown", [](Panel&, Panel& i, Leaf&) { i.setVisible(true); }, false, false},
      {"outer suppressed", [](Panel& o, Panel&, Leaf&) { o.setSuppressed(true); }, true, false},
      {"outer back", [](Panel& o, Panel&, Leaf&) { o.setSuppressed(false); }, false, false},
      // The inner panel's only child hidden: the panel hides itself.
      {"leaf hidden", [](Panel&, Panel&, Leaf& l) { l.hide(); }, true, true},
      {"leaf shown", [](Panel&, Panel&, Leaf& l) { l.setVisible(true); }, false, false},
      {"leaf suppressed", [](Panel&, Panel&, Leaf& l) { l.setSuppressed(true); }, true, true},
  };
  for (const Step& step : steps) {
    step.apply(outer, inner, leaf);
    EXPECT_EQ(static_cast<bool>(leaf.offscreen), step.leafOffscreen) << step.name;
    EXPECT_EQ(static_cast<bool>(inner.effectivelyHidden), step.innerHidden) << step.name;
    EXPECT_EQ(leaf.outerRect.empty(), step.leafOffscreen) << step.name;
    EXPECT_EQ(onScreen, step.leafOffscreen ? 0 : 1) << step.name;
  }
  // The sibling goes offscreen with the suppressed outer panel only.
  outer.setSuppressed(true);
  EXPECT_TRUE(sibling.offscreen);
  EXPECT_TRUE(outer.effectivelyHidden);
}

TEST(WidgetState, SetStateFlagsRecoloursOnlyOnAChange) {
  WidgetWorld world;
  Style style;
  style.background.base = 0xFF0000FFu;
  style.background.set(kStateHover, {0xFFFF0000u, 0});
  Leaf& a = world.add(world.root, {0, 10, 0, 10});
  a.setStyle(&style);
  world.frame();
  EXPECT_EQ(a.colour, 0xFF0000FFu);
  a.setStateFlags(kStateHover, true);
  EXPECT_EQ(a.colour, 0xFFFF0000u);
  a.colour = 1;  // a recolouring would overwrite it
  a.setStateFlags(kStateHover, true);
  EXPECT_EQ(a.colour, 1u);
}

TEST(WidgetState, PointerHoverMovesToTheTargetUnlessTheHolderKeepsIt) {
  WidgetWorld world;
  Leaf& a = world.add(world.root, {0, 40, 0, 40});
  Leaf& b = world.add(world.root, {50, 90, 0, 40});
  int cursors = 0;
  inputState().defineCursor = [](int32_t, void* data) { ++*static_cast<int*>(data); };
  inputState().cursorData = &cursors;
  for (Leaf* w : {&a, &b}) {
    w->enableHover(2);
    w->addMessageHandler(0, {w, &Widget::onPointerMotion});
  }
  world.frame();

  EXPECT_EQ(world.pointerAt({10, 10}, Msg::PointerMove), 1);
  EXPECT_EQ(world.view.hoverWidget, &a);
  EXPECT_TRUE(a.stateMask & kStateHover);
  EXPECT_EQ(inputState().cursorIndex, 2);

  EXPECT_EQ(world.pointerAt({60, 10}, Msg::PointerMove), 1);
  EXPECT_EQ(world.view.hoverWidget, &b);
  EXPECT_FALSE(a.stateMask & kStateHover);
  EXPECT_TRUE(b.isHovered());

  // A holder that does not yield keeps the hover.
  b.yields = false;
  EXPECT_EQ(world.pointerAt({10, 10}, Msg::PointerMove), 0);
  EXPECT_EQ(world.view.hoverWidget, &b);
  EXPECT_TRUE(b.stateMask & kStateHover);

  // Hidden while holding the hover: it loses hover look and cursor.
  b.hide();
  EXPECT_EQ(world.view.hoverWidget, nullptr);
  EXPECT_FALSE(b.stateMask & kStateHover);
  EXPECT_EQ(inputState().cursorIndex, 0);
  EXPECT_EQ(cursors, 2);
}

// Keyboard hover traversal: forward in pre-order, backward in its exact
// reverse, over hidden subtrees.
TEST(WidgetState, HoverTraversalVisitsChildrenInTreeOrder) {
  WidgetWorld world;
  Leaf& a = world.add(world.root, {0, 10, 0, 10});
  Panel& group = world.addPanel(world.root, {20, 0});
  Leaf& b = world.add(group, {0, 10, 0, 10});
  Leaf& gone = world.add(group, {20, 30, 0, 10});
  Leaf& c = world.add(group, {40, 50, 0, 10});
  Panel& box = world.addPanel(world.root, {60, 0});
  world.add(box, {0, 10, 0, 10});  // not hoverable: the box takes the hover itself
  Leaf& d = world.add(world.root, {0, 10, 50, 60});
  for (Widget* w : std::initializer_list<Widget*>{&a, &group, &b, &gone, &c, &box, &d})
    w->enableHover();
  gone.hide();
  world.frame();

  auto walk = [&](int direction, Widget* start) {
    std::vector<Widget*> visited;
    start->takeHover();
    for (int i = 0; i < 6 && world.view.hoverWidget->hoverFromChild(direction, nullptr); ++i)
      visited.push_back(world.view.hoverWidget);
    return visited;
  };
  EXPECT_EQ(walk(1, &a), (std::vector<Widget*>{&group, &b, &c, &box, &d}));
  EXPECT_EQ(walk(0, &d), (std::vector<Widget*>{&box, &c, &b, &group, &a}));
}

TEST(WidgetState, FocusIndexCountsFocusablesBeforeInTreeOrder) {
  WidgetWorld world;
  std::vector<Leaf*> leaves;
  Panel& first = world.addPanel(world.root);
  for (int i = 0; i < 4; ++i) leaves.push_back(&world.add(first, {i * 10, i * 10 + 5, 0, 5}));
  Panel& second = world.addPanel(world.root, {0, 20});
  for (int i = 0; i < 8; ++i) leaves.push_back(&world.add(second, {i * 10, i * 10 + 5, 0, 5}));
  for (Leaf* leaf : leaves) leaf->setFocusable("gain", true);
  EXPECT_EQ(world.root.focusableCount(), 12);
  EXPECT_EQ(leaves[2]->focusIndex(), 3);
  EXPECT_EQ(leaves[9]->focusIndex(), 10);
  // A suppressed widget has no index; a suppressed composite no focusables.
  leaves[9]->setSuppressed(true);
  EXPECT_EQ(leaves[9]->focusIndex(), 0);
  second.setSuppressed(true);
  EXPECT_EQ(second.focusableCount(), 0);
  EXPECT_EQ(world.root.focusableCount(), 4);
}

}  // namespace
}  // namespace quillon::widget_test

namespace quillon::widget_test {
namespace {

// The Tab step over a row of focusable leaves, some hidden, disabled or
// suppressed: those are passed over in both directions, the focus wraps at
// the ends, and the counters hear each position.
TEST(WidgetFocus, TabAndShiftTabPassOverHiddenDisabledAndSuppressedWidgets) {
  struct CountingView : GuiView {
    using GuiView::GuiView;
    void setCounterPosition(int32_t position) override { positions.push_back(position); }
    std::vector<int32_t> positions;
  };
  WidgetWorld world;
  CountingView view(&world.context);
  world.context.view = &view;
  view.root = &world.root;
  Panel& group = world.addPanel(world.root);
  Leaf& a = world.add(world.root, {0, 5, 50, 55});
  Leaf& hidden = world.add(group, {0, 5, 0, 5});
  Leaf& b = world.add(group, {10, 15, 0, 5});
  Leaf& disabled = world.add(group, {20, 25, 0, 5});
  Leaf& suppressed = world.add(world.root, {30, 35, 50, 55});
  Leaf& c = world.add(world.root, {40, 45, 50, 55});
  Leaf* all[] = {&a, &hidden, &b, &disabled, &suppressed, &c};
  for (Leaf* w : all) w->setFocusable("gain", true);
  hidden.hide();
  disabled.setStateFlags(kStateDisabled, true);
  suppressed.setSuppressed(true);
  world.frame();

  auto tab = [&](bool shift) {
    inputState().modifierDown[InputState::ShiftLeft] = shift;
    EXPECT_TRUE(view.focusNextOnTab());
    return view.focusWidget;
  };
  // The root's children in order: group (hidden, b, disabled), a,
  // suppressed, c.
  EXPECT_EQ(tab(false), &b);
  EXPECT_EQ(tab(false), &a);
  EXPECT_EQ(tab(false), &c);
  EXPECT_EQ(tab(false), &b);  // wraps to the start
  EXPECT_EQ(tab(true), &c);   // and back to the end
  EXPECT_EQ(tab(true), &a);
  EXPECT_EQ(tab(true), &b);
  EXPECT_TRUE(b.stateMask & kStateFocus);
  EXPECT_FALSE(a.stateMask & kStateFocus);

  // With the focus look gone, the first Tab only shows it again.
  view.setFocusShown(false);
  EXPECT_FALSE(b.stateMask & kStateFocus);
  EXPECT_EQ(tab(false), &b);
  EXPECT_TRUE(b.stateMask & kStateFocus);
  // b is the first focusable widget; a disabled or hidden one still counts
  // among the search matches.
  EXPECT_EQ(view.positions.back(), 2);

  // Another widget's match changing, or a refresh of the focus widget that
  // can still take the focus, leaves the focus where it is.
  a.setFocusable("", false);
  b.focusCandidate = 1;
  b.updateFocusability();
  b.focusCandidate = 0;
  EXPECT_EQ(view.focusWidget, &b);
  EXPECT_TRUE(b.stateMask & kStateFocus);

  // The focus widget stops matching: it loses the focus.
  b.setFocusable("", false);
  EXPECT_EQ(view.focusWidget, nullptr);
  EXPECT_FALSE(b.stateMask & kStateFocus);
  EXPECT_EQ(view.positions.back(), 0);
}

}  // namespace
}  // namespace quillon::widget_test
