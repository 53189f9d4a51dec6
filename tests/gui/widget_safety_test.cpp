#include <thread>

#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

// A widget that leaves the tree while the view or the dispatch points at
// it (or into its subtree) leaves them pointing at nothing.
TEST(WidgetSafety, RemovingAWidgetClearsHoverFocusAndEventTargetFirst) {
  enum Role { Hover, Focus, EventTarget };
  for (Role role : {Hover, Focus, EventTarget}) {
    for (bool destroy : {false, true}) {
      WidgetWorld world;
      Panel& group = world.addPanel(world.root);
      auto owned = std::make_unique<Leaf>(&world.context, Point{10, 10});
      Leaf& leaf = *owned;
      group.addChild(&leaf);
      leaf.updateVisibility();
      world.add(group, {20, 30, 0, 10});  // keeps the group shown
      leaf.enableHover();
      leaf.setFocusable("x", true);
      world.frame();
      switch (role) {
        case Hover:
          ASSERT_TRUE(leaf.takeHover());
          break;
        case Focus:
          ASSERT_TRUE(leaf.setFocusWidget());
          break;
        case EventTarget:
          inputState().eventTarget = &leaf;
          break;
      }
      if (destroy) {
        owned.reset();
        EXPECT_EQ(group.children.size(), 1u);
      } else {
        // Removing the group takes the leaf with it.
        world.root.removeChild(&group, true);
        EXPECT_FALSE(leaf.stateMask & (kStateHover | kStateFocus));
      }
      EXPECT_EQ(world.view.hoverWidget, nullptr) << role << destroy;
      EXPECT_FALSE(world.view.hoverActive);
      EXPECT_EQ(world.view.focusWidget, nullptr) << role << destroy;
      EXPECT_EQ(inputState().eventTarget, nullptr) << role << destroy;
      // The next message finds a consistent tree.
      world.pointerAt({5, 5}, Msg::PointerMove);
      world.frame();
    }
  }
}

// A handler that takes widgets out of the tree while a pointer message is
// on its way: the dispatch goes on over what is left.
TEST(WidgetSafety, AHandlerMayRemoveWidgetsDuringTheDispatch) {
  WidgetWorld world;
  std::vector<Leaf*> leaves;
  for (int i = 0; i < 4; ++i) leaves.push_back(&world.add(world.root, {0, 50, 0, 50}));
  struct Remover {
    Panel* root;
    std::vector<Leaf*>* leaves;
  } remover{&world.root, &leaves};
  leaves[3]->addMessageHandler(static_cast<int>(Msg::LeftPress),
                               {&remover, [](void* data, void**) {
                                  auto& r = *static_cast<Remover*>(data);
                                  for (Leaf* leaf : *r.leaves) r.root->removeChild(leaf, true);
                                  return 0;
                                }});
  Recorder recorder;
  recorder.on(*leaves[0], Msg::LeftPress, "first", 1);
  world.frame();
  EXPECT_EQ(world.pointerAt({10, 10}, Msg::LeftPress), 0);
  EXPECT_TRUE(world.root.children.empty());
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(world.root.subtreeCodeMask, 0u);
}

TEST(WidgetSafety, DestroyingAContainerFirstLeavesItsChildrenWithoutParent) {
  WidgetWorld world;
  auto panel = std::make_unique<Panel>(&world.context);
  Leaf leaf(&world.context, {5, 5});
  panel->addChild(&leaf);
  panel.reset();
  EXPECT_EQ(leaf.parent, nullptr);
}

TEST(WidgetSafety, OnlyTheLoopThreadRunsMessagesAndFrames) {
  WidgetWorld world;
  Leaf& leaf = world.add(world.root, {0, 50, 0, 50});
  Recorder recorder;
  recorder.on(leaf, Msg::Return, "leaf", 1);
  world.frame();
  world.buffer.resetDirty();
  leaf.invalidateRect({0, 10, 0, 10});
  int result = -1;
  std::thread other([&] {
    result = world.root.handleMessage(static_cast<int>(Msg::Return));
    drawWidgetTree(world.root, world.buffer);
  });
  other.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(world.buffer.dirtyRowEnd(), 0);
  EXPECT_EQ(world.root.handleMessage(static_cast<int>(Msg::Return)), 1);
}

}  // namespace
}  // namespace quillon::widget_test
