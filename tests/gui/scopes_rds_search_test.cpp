#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/scopes/rds_widget.h"
#include "gui/scopes/settings_search_box.h"
#include "gui/toolkit/group_panel.h"
#include "gui/toolkit/gui_view.h"
#include "params/displays/analysers.h"
#include "params/model/instance_session.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "processing/display/display_sources.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

// What the encoder sends, as the window reads it.
struct FakeRds : RdsTexts {
  std::string ps, rt, clock;
  int32_t count = 0;
  std::string currentPs(bool* changed) override { return *changed = false, ps; }
  std::string currentRt(bool* changed) override { return *changed = false, rt; }
  std::string latestClockTime(bool* changed) override { return *changed = false, clock; }
  int32_t updateCount() override { return count; }
};

struct Pages : PageLinkHost {
  std::vector<std::string> opened;
  std::string_view shownAddress() const override { return "/"; }
  bool canShow(std::string_view) const override { return true; }
  bool openAddress(std::string_view address) override {
    opened.emplace_back(address);
    return true;
  }
};

struct RdsWorld : widgets_test::ModelWorld {
  PRds* rdsItem(int32_t mode = RdsWidget::kShowsPsAndRt) {
    auto* p =
        new PRds(model, 8, 8, 96100 + static_cast<int32_t>(model->count() % 50), &source, mode);
    model->addItem(p, model->count());
    return p;
  }
  void sent() {
    ++source.count;
    for (int i = 0; i < model->count(); ++i)
      if (model->at(i)->kind == TYPE_RDS) model->at(i)->touchView(0);
    refresh();
  }
  FakeRds source;
  Pages pages;
};

// The full form shows PS, RT and the clock time; an empty RT reads
// "[no text]" with the normal look, an empty PS a blank; line breaks become
// blanks and a text beyond the limit is cut.
TEST(RdsWidget, FullFormShowsTheThreeTexts) {
  RdsWorld w;
  PRds* p = w.rdsItem();
  auto& rds = w.place<RdsWidget>({0, 0}, p, false);
  EXPECT_EQ(rds.psText.text, U" ") << "nothing sent yet";

  w.source.ps = "QUILLON";
  w.source.rt = "";
  w.source.clock = "12:00\r\nUTC";
  w.sent();
  EXPECT_EQ(rds.psText.text, U"QUILLON");
  EXPECT_EQ(rds.rtText.text, U"[no text]");
  EXPECT_EQ(rds.rtText.stateMask & kStateGreyed, 0u);
  EXPECT_EQ(rds.clockText.text, U"12:00 UTC");

  w.source.ps = "";
  w.source.rt = std::string(9000, 'r');
  w.sent();
  EXPECT_EQ(rds.psText.text, U" ");
  EXPECT_EQ(rds.rtText.text.size(), RdsWidget::kTextLimit);
}

// A display mode other than PS and RT leaves the texts alone.
TEST(RdsWidget, OtherDisplayModeLeavesTheTexts) {
  RdsWorld w;
  PRds* p = w.rdsItem(1);
  auto& rds = w.place<RdsWidget>({0, 0}, p, false);
  w.source.ps = "QUILLON";
  w.sent();
  EXPECT_EQ(rds.psText.text, U" ");
  EXPECT_NE(rds.rtText.stateMask & kStateGreyed, 0u) << "no RadioText was ever shown";
}

// Disabled: the compact form hides its name, the full one greys all three.
TEST(RdsWidget, DisabledLooks) {
  RdsWorld w;
  PRds* p = w.rdsItem();
  auto& full = w.place<RdsWidget>({0, 0}, p, false);
  auto& compact = w.place<RdsWidget>({0, 200}, p, true);
  w.source.ps = "QUILLON";
  w.source.rt = "News";
  w.sent();
  p->setEnabled(false);
  w.refresh();
  EXPECT_EQ(compact.psText.suppressed, 1);
  for (TextWidget* t : {&full.psText, &full.rtText, &full.clockText})
    EXPECT_NE(t->stateMask & kStateGreyed, 0u);
  p->setEnabled(true);
  w.refresh();
  EXPECT_EQ(compact.psText.suppressed, 0);
  EXPECT_EQ(full.rtText.stateMask & kStateGreyed, 0u);
}

// The compact form is a link to the transmitter page: a press or Return
// with the hover opens it; the full form and Return without the hover do
// nothing.
TEST(RdsWidget, CompactFormOpensTheTransmitterPage) {
  RdsWorld w;
  PRds* p = w.rdsItem();
  auto& compact = w.place<RdsWidget>({10, 10}, p, true);
  auto& full = w.place<RdsWidget>({10, 200}, p, false);
  compact.linkHost = &w.pages;
  full.linkHost = &w.pages;
  const Point onCompact{compact.outerRect.x0 + 2, compact.outerRect.y0 + 2};
  w.pointerAt(onCompact, Msg::PointerMove);
  w.pointerAt(onCompact, Msg::LeftPress);
  ASSERT_EQ(w.pages.opened.size(), 1u);
  EXPECT_EQ(w.pages.opened[0], "/signal/fm_transmitter");

  w.view.hoverWidget = nullptr;
  EXPECT_EQ(compact.onActivate(), 0);
  w.view.hoverWidget = &compact;
  w.view.hoverActive = 1;
  EXPECT_EQ(compact.onActivate(), 1);
  EXPECT_EQ(w.pages.opened.size(), 2u);

  const Point onFull{full.outerRect.x0 + 2, full.outerRect.y0 + 2};
  w.pointerAt(onFull, Msg::LeftPress);
  EXPECT_EQ(w.pages.opened.size(), 2u) << "the full form is no link";
}

struct RdsSearchWorld : widgets_test::ModelWorld {
  TextParameter* search() {
    auto* p = dynamic_cast<TextParameter*>(param(NOSAVEPARAM_SETTINGS_SEARCH_0));
    EXPECT_NE(p, nullptr);
    return p;
  }
  int key(Msg code, char32_t typed = 0) {
    inputState().lastTypedChar = typed;
    return root.handleMessage(static_cast<int>(code));
  }
  void type(SettingsSearchBox& box, std::u32string_view text) {
    view.hoverWidget = &box.entry;
    view.hoverActive = 1;
    box.caretIntoEntry();
    for (char32_t c : text) key(Msg::Char, c);
  }
  std::string live(TextParameter* p) const { return p->live != nullptr ? p->live : ""; }
};

// Escape: nothing in an empty box; while typing it empties entry and search
// and ends the edit.
TEST(SettingsSearchBox, EscapeClearsTheSearch) {
  RdsSearchWorld w;
  TextParameter* p = w.search();
  auto& box = w.place<SettingsSearchBox>({0, 0}, p);
  EXPECT_EQ(box.onEscape(), 0) << "an empty box that is not edited";

  w.type(box, U"gain");
  EXPECT_EQ(box.entry.text, U"gain");
  EXPECT_EQ(w.key(Msg::Escape), 1);
  EXPECT_EQ(box.entry.text, U"");
  EXPECT_EQ(box.entry.editing, 0);
  EXPECT_EQ(w.live(p), "");

  // A committed search is cleared too, not only the open edit.
  w.type(box, U"gain");
  w.key(Msg::Return);
  ASSERT_EQ(w.live(p), "gain");
  EXPECT_EQ(box.onEscape(), 1);
  EXPECT_EQ(w.live(p), "");
  EXPECT_TRUE(w.instance.session->searchText(0).empty());
}

// Return commits the typed text to the item and the view's search before
// the focus moves on; with nothing to move to the caret stays in the entry.
TEST(SettingsSearchBox, ReturnCommitsTheSearch) {
  RdsSearchWorld w;
  TextParameter* p = w.search();
  auto& box = w.place<SettingsSearchBox>({0, 0}, p);
  w.type(box, U"Gain");
  EXPECT_EQ(w.key(Msg::Return), 1);
  EXPECT_EQ(w.live(p), "Gain");
  EXPECT_EQ(w.instance.session->searchText(0), U"gain") << "the search is lower-cased";
  EXPECT_EQ(w.view.hoverWidget, &box.entry);
  EXPECT_EQ(box.entry.editing, 1) << "no match to move to: typing goes on";
}

// F3 and the find key with an empty search put the caret into the entry,
// after the last character and with nothing selected.
TEST(SettingsSearchBox, FindKeysPutTheCaretIntoTheEntry) {
  RdsSearchWorld w;
  TextParameter* p = w.search();
  auto& box = w.place<SettingsSearchBox>({0, 0}, p);
  EXPECT_EQ(box.onFindNext(), 1);
  EXPECT_EQ(w.view.hoverWidget, &box.entry);
  EXPECT_EQ(box.entry.editing, 1);
  box.entry.cancelEdit();

  p->setFromLocalText("eq", true);
  w.refresh();
  EXPECT_EQ(box.onFindKey(), 1);
  EXPECT_EQ(box.entry.editing, 1);
  EXPECT_EQ(box.entry.caret, 2);
  EXPECT_EQ(box.entry.selection(), nullptr);
}

// A search item that may not be set shows the disabled look and the plain
// pointer; settable again, the hand.
TEST(SettingsSearchBox, NotSettableLooksDisabled) {
  RdsSearchWorld w;
  auto& box = w.place<SettingsSearchBox>({0, 0}, w.search());
  box.refreshEditable(false);
  EXPECT_NE(box.stateMask & kStateDisabled, 0u);
  EXPECT_NE(box.entry.stateMask & kStateDisabled, 0u);
  ASSERT_TRUE(box.handlers);
  EXPECT_EQ(box.handlers->cursor, 0);
  EXPECT_EQ(box.handlers->hoverEnabled, 0);
  box.refreshEditable(true);
  EXPECT_EQ(box.stateMask & kStateDisabled, 0u);
  EXPECT_EQ(box.handlers->cursor, 3);
}

}  // namespace
}  // namespace quillon
