#include <gtest/gtest.h>

#include <set>

#include "gui/scopes/notice_widgets.h"
#include "gui/shell/page_controller.h"
#include "gui/toolkit/keyboard_navigation.h"
#include "params/messages/warnings.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"
#include "shell_world.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

// The notice the window made for the warning over its pages, or null.
WarningNotice* layerNotice(ShellWorld& w, const Parameter* warning) {
  for (Widget* child : w.controller->popups.children)
    if (auto* notice = dynamic_cast<WarningNotice*>(child);
        notice != nullptr && notice->parameter() == warning)
      return notice;
  return nullptr;
}

bool inside(const Widget* w, const Widget* ancestor) {
  for (; w != nullptr; w = w->parent)
    if (w == ancestor) return true;
  return false;
}

bool within(const Rect& inner, const Rect& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

// Every widget the hover reaches with the keys, once round the window.
std::set<Widget*> keyWalk(ShellWorld& w) {
  std::set<Widget*> reached;
  for (int step = 0; step < 4000; ++step) {
    moveHover(*w.controller, 1);
    Widget* at = w.controller->hoverWidget;
    if (at != nullptr && !reached.insert(at).second) break;
  }
  return reached;
}

void frame(ShellWorld& w) {
  w.controller->refreshParameters();
  w.frame();
}

void press(LabeledButton& button) { button.action.function(button.action.argument, 0); }

// A closable warning with a linked choice raised in the window's view: its
// notice stands over the page, whole (the Close button inside it, the
// text wrapped to half the window), its buttons in reach of the keys. Close
// hides it and it comes back when raised again; ticked, Close makes the
// linked choice "Don't warn me again" and a later raise shows nothing, the
// notice then out of the keys' reach, and the settings file is due for a
// save. Set in the settings instead, the choice keeps it from ever showing.
TEST(LayerWarning, ShownClosedRaisedAgainAndKeptAwayByItsCheck) {
  for (const bool tickedInSettings : {false, true}) {
    SCOPED_TRACE(tickedInSettings ? "ticked in the settings" : "ticked in the window");
    ShellWorld w(1424, 872);
    w.buildAll();
    frame(w);
    auto* warning = dynamic_cast<PWarning*>(w.model().getParam(PARAM_WARNING_PRESET_NOT_LOADED));
    auto* choice = dynamic_cast<PEnum*>(w.model().getParam(PARAM_preset_not_loaded_dontshow));
    ASSERT_NE(warning, nullptr);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(layerNotice(w, warning), nullptr) << "no notice before the warning shows";

    if (tickedInSettings) {
      choice->setValue(4);
      w.model().copyValuesToProcessing();
      warning->setVisibleInView(0, true);
      frame(w);
      WarningNotice* notice = layerNotice(w, warning);
      EXPECT_TRUE(notice == nullptr || notice->effectivelyHidden);
      EXPECT_FALSE(warning->isActiveInView(0));
      continue;
    }

    warning->setVisibleInView(0, true);
    frame(w);
    WarningNotice* notice = layerNotice(w, warning);
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->effectivelyHidden);
    ASSERT_NE(notice->checkButton, nullptr) << "a warning with a linked choice offers the check";
    const Rect box = notice->outerRect;
    EXPECT_TRUE(within(box, w.controller->windowRoot.outerRect));
    EXPECT_LE(box.x1 - box.x0, 1424 / 2);
    EXPECT_TRUE(within(notice->actionButton.outerRect, box)) << "Close cut off";
    EXPECT_TRUE(within(notice->message.outerRect, box));
    EXPECT_GT(notice->message.outerRect.y1 - notice->message.outerRect.y0,
              2 * notice->title.run.cache->lineSpan)
        << "the message is wrapped over several lines";
    ASSERT_NE(notice->checkButton->icon, nullptr);
    ASSERT_NE(notice->checkButton->label, nullptr);
    EXPECT_LE(notice->checkButton->icon->outerRect.x1, notice->checkButton->label->outerRect.x0)
        << "the check's box stands before its words";
    std::set<Widget*> walk = keyWalk(w);
    EXPECT_TRUE(walk.count(&notice->actionButton) > 0) << "Close in reach of the keys";

    w.session().autoSavePending = false;
    press(notice->actionButton);
    frame(w);
    EXPECT_TRUE(notice->effectivelyHidden);
    EXPECT_EQ(choice->live, 0) << "a plain Close remembers nothing";
    EXPECT_FALSE(w.session().autoSavePending.load()) << "nothing to save";

    warning->setVisibleInView(0, true);
    frame(w);
    ASSERT_EQ(layerNotice(w, warning), notice);
    EXPECT_FALSE(notice->effectivelyHidden) << "raised again, it comes back";

    press(*notice->checkButton);
    EXPECT_EQ(notice->checked, 1);
    w.session().autoSavePending = false;
    press(notice->actionButton);
    EXPECT_TRUE(w.session().autoSavePending.load()) << "the tick is due for the settings file";
    frame(w);
    w.model().copyValuesToProcessing();
    EXPECT_TRUE(notice->effectivelyHidden);
    EXPECT_EQ(choice->live, 4) << "the check keeps \"Don't warn me again\"";

    warning->setVisibleInView(0, true);
    frame(w);
    EXPECT_TRUE(notice->effectivelyHidden) << "ticked, a raise shows nothing";
    EXPECT_FALSE(warning->isActiveInView(0));
    for (Widget* reached : keyWalk(w))
      EXPECT_FALSE(inside(reached, notice)) << "a hidden notice takes no keys";
  }
}

}  // namespace
}  // namespace quillon
