/*
 * Sends presses to a panel that counts its activations and dismissals, to check when
 * activateOnPress and dismissOnPress act. Both handlers are registered with the panel as receiver,
 * so a press on the close glyph ends in the panel's dismiss(). Each check reads the returned
 * number, the counters and the view's hover widget.
 */
#include "gui/toolkit/press_handlers.h"

#include "gui/toolkit/gui_view.h"
#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

class Warning : public PressablePanel {
 public:
  explicit Warning(WidgetContext* context) : PressablePanel(context) {}
  // Returns the new count, which is never 0 here, so a 0 from a press means that no action ran.
  int activate() override { return ++activations; }
  int dismiss() override { return ++dismissals; }
  int activations = 0;
  int dismissals = 0;
};

// A warning at (10, 10): a 30 x 10 text part and a 10 x 10 close glyph.
struct WarningWorld {
  WarningWorld()
      : warning(&world.context), text(&world.context, {30, 10}), close(&world.context, {10, 10}) {
    for (Leaf* part : {&text, &close}) {
      warning.addChild(part);
      part->updateVisibility();
    }
    warning.closeGlyph = &close;
    warning.addMessageHandler(static_cast<int>(Msg::LeftPress), {&warning, &activateOnPress});
    close.addMessageHandler(static_cast<int>(Msg::LeftPress), {&warning, &dismissOnPress});
    warning.setPosition({10, 10});
    world.root.addChild(&warning);
    warning.updateVisibility();
    world.frame();
  }
  // Members are destroyed in reverse order, the parts before the panel and the panel before the
  // world, so each is unhooked from its parent while both still exist.
  ~WarningWorld() {
    warning.removeChild(&text, true);
    warning.removeChild(&close, true);
    world.root.removeChild(&warning, true);
  }
  WidgetWorld world;
  Warning warning;
  Leaf text;
  Leaf close;
};

TEST(PressHandlers, APressActivatesTheWidgetItLandsOn) {
  WarningWorld w;
  // x = 15 falls on the text part, which has no press handler of its own: the panel takes the
  // press and the hover.
  EXPECT_EQ(w.world.pointerAt({15, 15}, Msg::LeftPress), 1);
  EXPECT_EQ(w.warning.activations, 1);
  EXPECT_EQ(w.world.view.hoverWidget, &w.warning);
  EXPECT_EQ(w.world.pointerAt({45, 15}, Msg::LeftPress), 1);  // the close glyph
  EXPECT_EQ(w.warning.dismissals, 1);
  EXPECT_EQ(w.warning.activations, 1);
  // Again on a widget that holds the hover already.
  EXPECT_EQ(w.world.pointerAt({45, 15}, Msg::LeftPress), 2);
  EXPECT_EQ(w.world.view.hoverWidget, &w.close);
}

TEST(PressHandlers, PressesTheWidgetDidNotTakeActivateNothing) {
  WarningWorld w;
  // Called for a press whose target is another widget.
  inputState().eventTarget = &w.world.root;
  EXPECT_EQ(activateOnPress(&w.warning, nullptr), 0);
  EXPECT_EQ(dismissOnPress(&w.warning, nullptr), 0);
  // The input state is not part of the world, so the target set above is cleared before the next
  // press.
  inputState().eventTarget = nullptr;
  // A hover holder that keeps the hover.
  Leaf& holder = w.world.add(w.world.root, {70, 80, 70, 80});
  holder.yields = false;
  w.world.view.hoverWidget = &holder;
  w.world.view.hoverActive = 1;
  EXPECT_EQ(w.world.pointerAt({15, 15}, Msg::LeftPress), 0);
  EXPECT_EQ(w.warning.activations, 0);
  EXPECT_EQ(w.world.view.hoverWidget, &holder);
  w.world.view.hoverWidget = nullptr;
}

}  // namespace
}  // namespace quillon::widget_test
