/*
 * Checks how layout, broadcasts, page availability, search focus and the Escape message travel
 * through a widget tree. The trees are wired by hand from local objects, and what addChild puts in
 * is taken out with removeChild before those objects go. The link tests share a fixture in which a
 * button leads to a menu page with one entry: they change the entry and read the effect off the
 * button. Small subclasses record the calls that reach them.
 */
#include "gui/toolkit/root_widget.h"

#include <memory>
#include <vector>

#include "text_fixture.h"

namespace quillon::widget_test {
namespace {

using text_test::TextWorld;

// A leaf that counts the whole-tree calls it gets.
class CountingLeaf : public Leaf {
 public:
  using Leaf::Leaf;
  void layoutChildren() override {
    ++layouts;
    Leaf::layoutChildren();
  }
  // Stores the pointer itself, so a test can compare it with the address it sent.
  void broadcastWithArgument(void* argument) override { arguments.push_back(argument); }
  int layouts = 0;
  std::vector<void*> arguments;
};

TEST(RootWidget, LayoutAndBroadcastReachTheWholeAttachedTree) {
  TextWorld world;
  RootWidget root(&world.context);
  RootWidget inner(&world.context);
  CountingLeaf top(&world.context, {10, 10});
  CountingLeaf deep(&world.context, {10, 10});
  inner.addChild(&deep);
  root.addChild(&inner);
  root.addChild(&top);
  int argument = 0;
  root.layoutChildren();
  root.broadcastWithArgument(&argument);
  // The root is not attached yet, so neither call comes down to the leaves, directly below it or
  // one level deeper.
  EXPECT_EQ(top.layouts + deep.layouts, 0);
  EXPECT_TRUE(deep.arguments.empty());

  root.setAttached(true);
  root.layoutChildren();
  root.broadcastWithArgument(&argument);
  EXPECT_EQ(top.layouts, 1);
  EXPECT_EQ(deep.layouts, 1);
  // A single pointer shows that the broadcast passed through inner once, and that the one sent
  // before attaching was not kept for later.
  EXPECT_EQ(deep.arguments, (std::vector<void*>{&argument}));
  root.removeChild(&top, true);
  inner.removeChild(&deep, true);
  root.removeChild(&inner, true);
}

// A page with one entry under its own caption panel; the button before it
// leads to it.
struct LinkWorld {
  LinkWorld()
      : page(&world.context, &world.root, 0),
        entry(&world.context, {20, 10}),
        button(&world.context, &page, false, 0),
        caption(&world.context, {30, 10}),
        first(&world.context, {10, 10}) {
    first.focusable = 1;
    world.root.addChild(&first);
    first.updateVisibility();
    page.column.addChild(&entry);
    entry.updateVisibility();
    button.addChild(&caption);
    button.label = &caption;
    caption.updateVisibility();
    button.focusable = 1;
    world.root.addChild(&button);
    button.updateVisibility();
  }
  ~LinkWorld() {
    // Members are destroyed in reverse order, so first and caption would go while the root and the
    // button still list them.
    world.root.removeChild(&button, true);
    world.root.removeChild(&first, true);
    button.removeChild(&caption, true);
    page.column.removeChild(&entry, true);
  }
  TextWorld world;
  MenuPanel page;
  Leaf entry;
  PageLinkButton button;
  Leaf caption;
  Leaf first;  // a focus stop before the button
};

TEST(PageLinkButton, HiddenWhileItsPageIsUnavailable) {
  LinkWorld w;
  EXPECT_FALSE(w.button.effectivelyHidden);
  w.entry.setSuppressed(true);
  ASSERT_TRUE(w.page.isSuppressed());
  // The button hangs under the root and not under the page, so it is asked directly to take up the
  // page's new state.
  w.button.refreshSuppressionUpwards();
  EXPECT_TRUE(w.button.pageUnavailable);
  EXPECT_TRUE(w.button.isSuppressed());
  EXPECT_TRUE(w.button.effectivelyHidden);
  // A hidden button has no place in the focus order, although first is still a stop.
  EXPECT_EQ(w.button.focusIndex(), 0);
  w.entry.setSuppressed(false);
  w.button.refreshSuppressionUpwards();
  EXPECT_FALSE(w.button.effectivelyHidden);
}

TEST(PageLinkButton, SearchMatchesInsideThePageRaiseItsFocusIndex) {
  LinkWorld w;
  // The stop before it and the button itself make 1 + 1 = 2; the match set below adds the page's
  // count of 1 and gives 3.
  EXPECT_EQ(w.button.focusIndex(), 2);
  w.entry.setFocusable("gain", true);
  EXPECT_EQ(w.page.focusableCount(), 1);
  EXPECT_EQ(w.button.focusIndex(), 3);
  w.button.dontCountPage = 1;
  EXPECT_EQ(w.button.focusIndex(), 2);
  w.button.focusable = 0;
  EXPECT_EQ(w.button.focusIndex(), 1);
}

class ClosingPanel : public CaptionedPanel {
 public:
  using CaptionedPanel::CaptionedPanel;
  void closePanel() override { ++closes; }
  int closes = 0;
};

TEST(CaptionedPanel, EscapeReachesItsCloseStep) {
  TextWorld world;
  ClosingPanel panel(&world.context, &world.root, nullptr);
  Leaf entry(&world.context, {20, 10});
  panel.column.addChild(&entry);
  entry.updateVisibility();
  world.root.addChild(&panel);
  panel.updateVisibility();
  // Sent to the root, so the way down to the panel is covered too. The override merely counts,
  // which leaves the panel in the tree for the removal below.
  EXPECT_EQ(world.root.handleMessage(static_cast<int>(Msg::Escape)), 1);
  EXPECT_EQ(panel.closes, 1);
  EXPECT_EQ(panel.navigationParent(), nullptr);
  world.root.removeChild(&panel, true);
  panel.column.removeChild(&entry, true);
}

}  // namespace
}  // namespace quillon::widget_test
