/*
 * Presses a notice widget in a model world and checks the outcome: the new-version notice hands
 * its address to the web opener, its close icon turns a setting off and hides it, and a notice
 * with another id ignores presses. A test prepares the item with notice(), places a widget on it,
 * then clicks through pointer messages. Addresses end up in the list behind opened(), which all
 * tests share and a new RecordedOpens empties. The last test checks the address filter without a
 * widget.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/widgets/warning_mini.h"
#include "gui/widgets/web_address.h"
#include "params/messages/warnings.h"
#include "params/objects/switches.h"
#include "widgets_model_world.h"
#include "widgets_web_opener.h"

namespace quillon {
namespace {

constexpr int32_t kHearNotice = 24616;

using widgets_test::opened;

struct WarningMiniWorld : widgets_test::ModelWorld {
  PWarningBase* notice(int32_t id, const char* text) {
    auto* w = static_cast<PWarningBase*>(param(id));
    EXPECT_NE(w, nullptr);
    EXPECT_EQ(w->kind, TYPE_WARNINGMINI);
    w->setMessage(text);
    w->markValueChangedAll();
    // A notice shows only once it is made visible in the view.
    w->setVisibleInView(0, true);
    return w;
  }
  void pressAt(Widget& w) {
    // One pixel in from the top-left corner still lies inside the widget, whatever its size.
    const Point at{w.outerRect.x0 + 1, w.outerRect.y0 + 1};
    pointerAt(at, Msg::PointerMove);
    pointerAt(at, Msg::LeftPress);
    pointerAt(at, Msg::LeftRelease);
  }
  // Lives as long as the world, so a press in a test is recorded instead of starting a browser.
  widgets_test::RecordedOpens opens;
};

TEST(WarningMini, TheNewVersionNoticeOpensTheDownloadPage) {
  WarningMiniWorld w;
  PWarningBase* p = w.notice(WarningMini::kNewVersionId, "Version 4.2 is available");
  auto& notice = w.place<WarningMini>({10, 10}, p);
  EXPECT_TRUE(notice.clickable);
  EXPECT_EQ(notice.text.text, U"Version 4.2 is available");
  EXPECT_EQ(notice.closeIcon.parent, &notice) << "the close icon is the new-version notice's";
  w.pressAt(notice.text);
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(opened()[0], notice.address);
  EXPECT_TRUE(isWebAddress(opened()[0].c_str()));
}

TEST(WarningMini, TheCloseIconSwitchesTheNoticesOffAndHidesThisOne) {
  WarningMiniWorld w;
  PWarningBase* p = w.notice(WarningMini::kNewVersionId, "Version 4.2 is available");
  auto* show = static_cast<PBool*>(w.param(WarningMini::kShowNewVersionId));
  ASSERT_NE(show, nullptr);
  // Switched on before the press; otherwise the 0 expected below could have been there all along.
  show->setWithWarning(0, 1);
  auto& notice = w.place<WarningMini>({10, 10}, p);
  w.pressAt(notice.closeIcon);
  EXPECT_EQ(show->live, 0) << "the setting is off";
  EXPECT_FALSE(p->visible.test(0)) << "hidden in the local window";
  EXPECT_TRUE(opened().empty()) << "the press on the icon opens nothing";
}

TEST(WarningMini, AnotherNoticeShowsItsTextAndIgnoresClicks) {
  WarningMiniWorld w;
  PWarningBase* p = w.notice(kHearNotice, "Monitoring is off");
  auto& notice = w.place<WarningMini>({10, 10}, p);
  EXPECT_FALSE(notice.clickable);
  EXPECT_EQ(notice.closeIcon.parent, nullptr);
  EXPECT_EQ(notice.text.text, U"Monitoring is off");
  // The length of "Monitoring is off": 10 + 1 + 2 + 1 + 3 = 17.
  EXPECT_EQ(notice.text.minChars, 17);
  w.pressAt(notice);
  EXPECT_EQ(notice.onClicked(), 0);
  EXPECT_EQ(notice.onCloseClicked(), 0);
  EXPECT_TRUE(opened().empty());

  // A new text shows at the next refresh; the same one again lays nothing out.
  p->setMessage("Monitoring is on");
  p->markValueChangedAll();
  w.refresh();
  EXPECT_EQ(notice.text.text, U"Monitoring is on");
  // Emptied by hand so that a new layout would show: refreshText() with an unchanged text must
  // leave the run empty.
  notice.text.run.entries.clear();
  notice.refreshText();
  EXPECT_TRUE(notice.text.run.entries.empty());
}

TEST(WebAddress, OnlyHttpAndHttpsAddressesReachTheOpener) {
  struct Case {
    const char* url;
    bool ok;
  };
  for (const Case& c :
       {Case{"https://corvane.example/download", true}, Case{"HTTP://host/x?a=1", true},
        Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
        Case{"-https://x", false}, Case{"https://", false}, Case{"https:///path", false},
        Case{"https://host/a b", false}, Case{"https://host/\n", false}, Case{"", false}}) {
    // A fresh recorder for each case empties the list, so the count below is 1 or 0 for this
    // address alone.
    widgets_test::RecordedOpens opens;
    testing::internal::CaptureStderr();
    EXPECT_EQ(openWebAddress(c.url), c.ok) << c.url;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened().size(), c.ok ? 1u : 0u) << c.url;
    EXPECT_EQ(err.empty(), c.ok) << "a refusal says so: " << c.url;
  }
  EXPECT_FALSE(openWebAddress(nullptr));
}

}  // namespace
}  // namespace quillon
