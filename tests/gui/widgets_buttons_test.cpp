/*
 * Checks the buttons that run a parameter's action, with a counter behind the action so a test can
 * tell how often it ran and for which view. A click travels from the widget to the PButton's
 * ButtonAction and on to Presses::run, provided the button is enabled and the view has the right
 * to press it. State changes reach the widget through the world's refresh, while runButtonAction
 * is called directly and decides from the parameter and the view.
 */
#include <gtest/gtest.h>

#include <thread>

#include "gui/widgets/param_buttons.h"
#include "params/objects/switches.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct Presses {
  int count = 0;
  // Starts at a value no test presses with, so a run for view 0 differs from no run.
  int32_t lastView = -5;
  // Static because the action holds a plain function pointer; self brings back the counter object.
  static int run(void* self, int32_t view) {
    auto* p = static_cast<Presses*>(self);
    ++p->count;
    p->lastView = view;
    return 1;
  }
};

struct ButtonWorld : widgets_test::ModelWorld {
  PButton* button(int32_t kind = TYPE_BUTTON, const char* name = "Reset Levels") {
    // One action serves all buttons of a world, so presses on a button and on its owner land in
    // the same counter.
    action = ButtonAction{&presses, &Presses::run};
    auto* b = new PButton(model, 8, 8, nextId++, kind, &action, name);
    b->finishConstruction();
    model->addItem(b, model->count());
    return b;
  }
  Presses presses;
  ButtonAction action{};
  int32_t nextId = 900000;
};

TEST(ParamPushButton, AClickRunsTheActionOnceForTheLocalView) {
  ButtonWorld w;
  PButton* b = w.button();
  auto& button = w.place<ParamPushButton>({10, 10}, b);
  auto* caption = static_cast<TextWidget*>(button.label);
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text, U"Reset Levels");
  EXPECT_EQ(button.handlers->cursor, 2);
  w.click(button);
  EXPECT_EQ(w.presses.count, 1);
  EXPECT_EQ(w.presses.lastView, 0);
  EXPECT_TRUE(button.stateMask & kStateHover);
}

TEST(ParamPushButton, SwitchedOffOrUnsettableButtonsRefuseThePress) {
  enum Block { kOff, kNotEditable, kOwnerOff };
  struct Case {
    Block block;
    bool greyed;
    bool ownerGreyed;
    int presses;
    int32_t cursor;
  };
  // A button switched off is greyed and refuses; one the view may not press refuses without
  // greying. An owner that is off leaves the button working, so that row still expects 1 press and
  // cursor 2.
  for (const Case& c : {Case{kOff, true, false, 0, 4}, Case{kNotEditable, false, false, 0, 4},
                        Case{kOwnerOff, false, true, 1, 2}}) {
    ButtonWorld w;
    PButton* b = w.button();
    PButton* owner = w.button();
    auto& button = w.place<ParamPushButton>({10, 10}, b, owner);
    if (c.block == kOff) b->setEnabled(false);
    if (c.block == kNotEditable) {
      // The local view loses its right to press it.
      b->editRight.put(0, 0);
      // The right was written directly, so the change is marked for the refresh to pick up.
      b->markEditableChanged(0);
    }
    if (c.block == kOwnerOff) owner->setEnabled(false);
    w.refresh();
    EXPECT_EQ(button.greyed != 0, c.greyed) << c.block;
    EXPECT_EQ(button.ownerGreyed != 0, c.ownerGreyed) << c.block;
    EXPECT_EQ((button.stateMask & kStateGreyed) != 0, c.greyed) << c.block;
    EXPECT_EQ(button.handlers->cursor, c.cursor) << c.block;
    w.click(button);
    EXPECT_EQ(w.presses.count, c.presses) << c.block;
    if (c.presses == 0) {
      EXPECT_FALSE(button.stateMask & kStateHover) << "no hover look";
    }
  }
}

TEST(ParamPushButton, AModalButtonNeverLosesItsInput) {
  ButtonWorld w;
  PButton* modal = w.button(TYPE_SELFBUTTON);
  auto& button = w.place<ParamPushButton>({10, 10}, modal);
  // For a TYPE_SELFBUTTON this request to drop input has no effect.
  button.refreshEditable(false);
  EXPECT_FALSE(button.inputDisabled);
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.handlers->cursor, 2);
}

TEST(RunButtonAction, OnlyAnEnabledButtonTheViewMayPressRuns) {
  ButtonWorld w;
  PButton* b = w.button();
  EXPECT_TRUE(runButtonAction(b, 0));
  EXPECT_EQ(w.presses.count, 1);
  // No mark or refresh follows, so the next call has to read the right at press time.
  b->editRight.put(0, 0);
  EXPECT_FALSE(runButtonAction(b, 0)) << "view 0 has no right to press it";
  EXPECT_EQ(w.presses.count, 1);
  EXPECT_FALSE(runButtonAction(w.param(0), 0)) << "not an action parameter";
  EXPECT_FALSE(runButtonAction(nullptr, 0));
}

TEST(ParamButton, LinkButtonShowsGlyphAndCaptionAndPresses) {
  ButtonWorld w;
  PButton* b = w.button(TYPE_BUTTON, "Manual");
  ParamButton::Look look;
  look.glyph = 0xF059;
  auto& button = w.place<ParamButton>({10, 10}, b, nullptr, look);
  ASSERT_NE(button.glyph(), nullptr);
  EXPECT_EQ(button.glyph()->glyphCode, 0xF059u);
  EXPECT_EQ(static_cast<TextWidget*>(button.label)->text, U"Manual");
  w.click(button);
  EXPECT_EQ(w.presses.count, 1);

  // A caption refresh with the same text lays nothing out again.
  auto* caption = static_cast<TextWidget*>(button.label);
  caption->run.entries.clear();
  button.refreshCaption();
  EXPECT_TRUE(caption->run.entries.empty());
}

TEST(ParamButton, ItsListenerLeavesBeforeItGoes) {
  ButtonWorld w;
  PButton* b = w.button();
  const int32_t before = b->shownWidgetCount;
  {
    // Scoped so that the destructor alone must take the listener off and bring the shown count
    // back.
    ParamButton button(&w.context, b, nullptr, ParamButton::Look{});
    w.root.addChild(&button);
    button.updateVisibility();
    w.frame();
    EXPECT_EQ(b->shownWidgetCount, before + 1);
  }
  EXPECT_EQ(b->shownWidgetCount, before);
  b->setEnabled(false);
  w.refresh();
}

}  // namespace
}  // namespace quillon
