#include <gtest/gtest.h>

#include <string>

#include "gui/scopes/message_list_button.h"
#include "gui/scopes/notice_widgets.h"
#include "gui/toolkit/gui_view.h"
#include "params/messages/message_list.h"
#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct ScopeNoticeWorld : widgets_test::ModelWorld {
  template <class P, class... Args>
  P* addItem(Args&&... args) {
    auto* p = new P(model, 8, 8, std::forward<Args>(args)...);
    model->addItem(p, model->count());
    return p;
  }
  PWarning* warning(int32_t id, bool offersAnswers) {
    auto* w = addItem<PWarning>(id, nullptr, "Overload", "Input clipped", offersAnswers);
    w->setVisibleInView(0, true);
    return w;
  }
  PCorvaneKoekError* messages() {
    auto* p = static_cast<PCorvaneKoekError*>(param(kErrorListId));
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(p->kind, TYPE_CORVANEKOEKERROR);
    return p;
  }
  void post(const char* text, int32_t code = 0) {
    postErrorMessage(*messages(), messages()->list, text, code, 1);
  }
};

// Line breaks of every convention start a line; the text gets the room of
// the string's whole capacity before it is set.
TEST(NoticeText, LineBreaksAndRoom) {
  ScopeNoticeWorld w;
  auto& text = w.place<TextWidget>({0, 0}, 3);
  struct Case {
    const char* source;
    std::u32string shown;
  };
  for (const Case& c :
       {Case{"first\nsecond", U"first\nsecond"}, Case{"first\r\nsecond", U"first\nsecond"},
        Case{"first\rsecond", U"first\nsecond"}, Case{"a\r\n\r\nb", U"a\n\nb"}}) {
    showNoticeText(text, "");
    EXPECT_TRUE(showNoticeText(text, c.source)) << c.source;
    EXPECT_EQ(text.text, c.shown) << c.source;
  }
  EXPECT_FALSE(showNoticeText(text, "a\r\n\r\nb")) << "the same text again changes nothing";

  std::string grown(300, 'x');
  grown.reserve(512);
  EXPECT_TRUE(showNoticeText(text, grown));
  EXPECT_GE(text.text.capacity(), grown.capacity());
}

// The question's texts follow its title and message when the item reports
// them; a message set twice is laid out once.
TEST(QuestionWidget, TextsFollowTheItem) {
  ScopeNoticeWorld w;
  auto* q = w.addItem<PQuestion>(96001, nullptr, "Save?", "The preset changed.");
  auto& widget = w.place<QuestionWidget>({0, 0}, q);
  EXPECT_EQ(widget.title.text, U"Save?");
  EXPECT_EQ(widget.text.text, U"The preset changed.");

  const std::string longTitle = "Save the preset \"Morning drive\" before loading another one?";
  q->setTitle(longTitle.c_str());
  q->setMessage("Line one\r\nLine two");
  w.refresh();
  EXPECT_EQ(widget.title.text, std::u32string(longTitle.begin(), longTitle.end()));
  EXPECT_GE(widget.title.text.capacity(), q->title.capacity());
  EXPECT_EQ(widget.text.text, U"Line one\nLine two");
  EXPECT_FALSE(widget.refreshMessage()) << "an unchanged message is not laid out again";
}

// Close hides the warning in the local view; with the check button set it
// also becomes the remembered answer, as the browser's check box does.
TEST(WarningNotice, CloseAndTheCheckButton) {
  ScopeNoticeWorld w;
  PWarning* plain = w.warning(96010, false);
  auto& notice = w.place<WarningNotice>({0, 0}, plain);
  EXPECT_EQ(notice.title.text, U"Overload");
  EXPECT_EQ(notice.message.text, U"Input clipped");
  EXPECT_EQ(notice.checkButton, nullptr) << "no check button where the warning offers none";
  EXPECT_EQ(static_cast<TextWidget*>(notice.actionButton.label)->text, U"Close");
  EXPECT_EQ(notice.onClick(), 1);
  EXPECT_FALSE(plain->visible.test(0));
  EXPECT_EQ(plain->selectedAnswer, nullptr);

  PWarning* asking = w.warning(96011, true);
  auto& withCheck = w.place<WarningNotice>({0, 200}, asking);
  ASSERT_NE(withCheck.checkButton, nullptr);
  EXPECT_EQ(static_cast<TextWidget*>(withCheck.checkButton->label)->text,
            U"Don't show this warning again");
  withCheck.toggleCheck();
  EXPECT_EQ(withCheck.onClick(), 1);
  EXPECT_FALSE(asking->visible.test(0));
  EXPECT_EQ(asking->selectedAnswer, &asking->closeButton);
}

// A long message gets its whole room before it is shown, so the first
// showing needs no second layout.
TEST(WarningNotice, LongMessageReservesItsRoom) {
  ScopeNoticeWorld w;
  PWarning* p = w.warning(96012, false);
  const std::string text(700, 'm');
  p->setMessage(text.c_str());
  auto& notice = w.place<WarningNotice>({0, 0}, p);
  EXPECT_EQ(notice.message.text.size(), 700u);
  EXPECT_GE(notice.message.text.capacity(), p->message.capacity());
  EXPECT_FALSE(notice.refreshMessage());
}

// The count text follows the shown rows: none, one, many.
TEST(MessageListButton, CountTextsAndRows) {
  ScopeNoticeWorld w;
  PCorvaneKoekError* list = w.messages();
  auto& button = w.place<CorvaneKoekErrorButton>({0, 0}, list);
  ASSERT_TRUE(button.valueText);
  EXPECT_EQ(button.valueText->text, U"No messages");
  EXPECT_EQ(button.shownCount, 0);
  EXPECT_EQ(button.emptyText.suppressed, 0);

  w.post("Sound card lost");
  w.refresh();
  EXPECT_EQ(button.valueText->text, U"1 message");
  EXPECT_EQ(button.rows[0]->text.text, U"Sound card lost");
  EXPECT_EQ(button.rows[0]->count.text, U"") << "a single occurrence shows no count";
  EXPECT_EQ(button.emptyText.suppressed, 1);

  w.post("Sound card lost");
  for (const char* text : {"Stream stalled", "Clock drift", "Disk full", "RDS encoder idle"})
    w.post(text);
  w.refresh();
  EXPECT_EQ(button.valueText->text, U"5 messages");
  EXPECT_EQ(button.rows[0]->count.text, U"(2)");
  EXPECT_EQ(button.rows[5]->suppressed, 1);
  EXPECT_EQ(static_cast<TextWidget*>(button.clearButton.label)->text, U"Clear all messages");
}

// Dismissal: only with the hover active; a free entry is handled without a
// change; the overflow notice goes with any dismissed message; clearing an
// empty list reports nothing and marks nothing.
TEST(MessageListButton, DismissAndClear) {
  ScopeNoticeWorld w;
  PCorvaneKoekError* list = w.messages();
  auto& button = w.place<CorvaneKoekErrorButton>({0, 0}, list);
  for (int i = 0; i < ErrorList::kSlots; ++i) w.post(("message " + std::to_string(i)).c_str());
  w.refresh();
  ASSERT_NE(list->list.slots[63].count, 0) << "the overflow notice is shown";

  CorvaneKoekErrorRow& row = *button.rows[4];
  w.view.hoverWidget = &row.closePart;
  w.view.hoverActive = 0;
  EXPECT_EQ(row.dismiss(), 0) << "no dismissal without an active hover";
  EXPECT_NE(list->list.slots[4].count, 0);

  w.view.hoverActive = 1;
  EXPECT_EQ(row.onActivate(), 1);
  EXPECT_EQ(list->list.slots[4].count, 0);
  EXPECT_EQ(list->list.slots[63].count, 0) << "the overflow notice goes once there is room";
  EXPECT_EQ(row.dismiss(), 1) << "a free entry: handled, nothing changes";

  w.view.hoverWidget = nullptr;
  EXPECT_EQ(button.rows[5]->onActivate(), 0) << "Return on a close part without the hover";
  EXPECT_NE(list->list.slots[5].count, 0);

  EXPECT_EQ(button.clearAllMessages(), 1);
  w.refresh();
  EXPECT_EQ(button.valueText->text, U"No messages");
  list->valueChanged.take(0);
  EXPECT_EQ(button.clearAllMessages(), 0);
  EXPECT_FALSE(list->valueChanged.test(0)) << "clearing an empty list marks nothing";
}

// A translated count text is filled in by its "%d" only: any other
// conversion stays text, never reading a missing argument.
TEST(MessageListButton, CountFormatTakesOnlyTheNumber) {
  struct Case {
    const char* format;
    int32_t n;
    const char* shown;
  };
  for (const Case& c :
       {Case{"%d messages", 5, "5 messages"}, Case{"Meldungen: %d", 12, "Meldungen: 12"},
        Case{"%s %n %d%%", 3, "%s %n 3%"}, Case{"", 2, ""}}) {
    EXPECT_EQ(formatMessageCount(c.format, c.n), c.shown) << c.format;
  }
}

// The popup is as wide as its widest part, at most twice the frame's size
// unit; the face is at least as wide as the popup content.
TEST(MessageListButton, PopupWidth) {
  ScopeNoticeWorld w;
  auto& button = w.place<CorvaneKoekErrorButton>({0, 0}, w.messages());
  w.post(std::string(120, 'W').c_str());
  w.refresh();
  const int32_t natural = button.popupWidth();
  EXPECT_GT(natural, 200);
  button.sizeUnit = 100;
  EXPECT_EQ(button.popupWidth(), 200);
  button.sizeUnit = 0;
  button.updateLayout();
  EXPECT_GE(button.innerWidth, natural);
  EXPECT_GE(button.minimumPopupWidth, natural);
}

}  // namespace
}  // namespace quillon
