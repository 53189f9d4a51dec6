/*
 * Lays a question out as a column of title row, text and answer buttons, and carries a click on to
 * the answer. A button hands its pair of panel and answer to onAnswer, which calls press; close
 * picks an answer by its code and goes through press as well. When pressIfFree refuses, press
 * keeps the answer and queues a value change, and refreshValue tries it again.
 */
#include "gui/widgets/presets/question_panel.h"

#include <algorithm>

#include "params/messages/warnings.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kQuestionTitleSlot = 5;
constexpr int32_t kQuestionTextSlot = 3;
constexpr int32_t kQuestionIconSlot = 18;
constexpr int16_t kAnswerKind = 0;
constexpr int32_t kAnswerChars = 192;
// The answer no button carries.
constexpr int32_t kNoAnswer = -9999;

void onAnswer(void* argument, int32_t /*value*/) {
  auto* target = static_cast<std::pair<QuestionPanel*, WarningButton*>*>(argument);
  if (target->second != nullptr) target->first->press(target->second);
}

int onClose(void* panel, void** /*slot*/) { return static_cast<QuestionPanel*>(panel)->close(); }

std::u32string wideMultiLine(const std::string& text) {
  std::u32string out;
  assignUtf8(out, text.c_str(), false);
  return out;
}

}  // namespace

QuestionPanel::QuestionPanel(WidgetContext* context, Parameter* question)
    : BoxLayout(context, 1),
      header(context, 0),
      title(context, kQuestionTitleSlot),
      closeIcon(context, kQuestionIconSlot, kCloseGlyph),
      text(context, kQuestionTextSlot),
      item_(question),
      binding(*this, *this, question) {
  PQuestion* q = this->question();
  if (q != nullptr) {
    title.setText(wideMultiLine(q->title));
    text.setText(wideMultiLine(q->message));
    // Room for one and a half times the text, a short one still readable.
    int32_t chars = static_cast<int32_t>((3 * q->message.size() + 1) / 2);
    // The count comes from UTF-8 bytes, not characters, so accented text gets more room. A 100
    // byte message gives (300 + 1) / 2 = 150, a 10 byte one gives 15 and is raised to 23.
    text.setMinChars(std::max(kMinTextChars, chars));
  }
  header.addChild(&title);
  closeIcon.enableHover(2);
  for (Msg code : {Msg::LeftPress, Msg::Compose, Msg::Return, Msg::Push})
    closeIcon.addMessageHandler(static_cast<int>(code), {this, &onClose});
  header.addChild(&closeIcon);
  addChild(&header);
  addChild(&text);
  if (q != nullptr) {
    // Each button keeps a pointer into targets_, so the vector must not reallocate while it fills;
    // the reservation keeps those addresses valid.
    targets_.reserve(q->buttons.size());
    for (const auto& answer : q->buttons) {
      targets_.push_back({this, answer.get()});
      auto button = std::make_unique<LabeledButton>(
          context, ClickAction{&targets_.back(), &onAnswer}, kAnswerKind);
      if (TextWidget* label = button->setLabel(0, kQuestionTextSlot))
        label->setMinChars(kAnswerChars);
      button->setSizePolicy({3, 3});
      addChild(button.get());
      answerButtons.push_back(std::move(button));
    }
  }
  updateAnswers();
  setSuppressed(true);
  binding.attach();
}

QuestionPanel::~QuestionPanel() {
  // The listener goes first, so no refresh reaches a panel that is being taken apart. The children
  // are members that die with the panel, so they leave their parent before that.
  binding.detach();
  for (auto& button : answerButtons)
    if (button->parent == this) removeChild(button.get(), true);
  if (text.parent == this) removeChild(&text, true);
  if (header.parent == this) removeChild(&header, true);
  if (closeIcon.parent == &header) header.removeChild(&closeIcon, true);
  if (title.parent == &header) header.removeChild(&title, true);
}

PQuestion* QuestionPanel::question() {
  return item_ != nullptr && item_->kind == TYPE_QUESTION ? static_cast<PQuestion*>(item_)
                                                          : nullptr;
}

Parameter* QuestionPanel::parameter() { return question(); }

void QuestionPanel::updateAnswers() {
  PQuestion* q = question();
  if (q == nullptr) return;
  for (size_t i = 0; i < answerButtons.size() && i < q->buttons.size(); ++i) {
    auto* label = static_cast<TextWidget*>(answerButtons[i]->label);
    if (label == nullptr) continue;
    std::u32string caption = wideMultiLine(q->buttons[i]->label);
    if (caption == label->text) continue;
    label->setText(caption);
    label->requestRemeasure();
  }
}

int QuestionPanel::close() {
  PQuestion* q = question();
  if (q == nullptr) return 1;
  if (q->defaultCode == 0) {
    // Dismissed without an answer.
    q->setVisibleInView(0, false);
    return 1;
  }
  if (q->defaultCode == kNoAnswer) return 1;
  // The first answer with the default code is pressed; if none carries it, nothing is pressed.
  for (const auto& answer : q->buttons)
    if (answer->code == q->defaultCode) {
      press(answer.get());
      break;
    }
  return 1;
}

void QuestionPanel::press(WarningButton* answer) {
  // Cleared before the try, so a press that goes through leaves nothing to repeat, and a newer
  // press replaces an older waiting one.
  waitingAnswer_ = nullptr;
  if (answer == nullptr || answer->pressIfFree(0)) return;
  // A load or a save holds the pass lock: the answer waits for a frame
  // that finds it free (the question stays up until then).
  waitingAnswer_ = answer;
  item_->valueChanged.put(kLocalView, 1);
  item_->queueChange();
}

void QuestionPanel::refreshValue() {
  // The pointer is passed by value, so press may clear the member and, if refused again, store it
  // for another round.
  if (waitingAnswer_ != nullptr) press(waitingAnswer_);
  updateAnswers();
}

}  // namespace quillon
