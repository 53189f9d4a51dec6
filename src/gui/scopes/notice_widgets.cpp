/*
 * Keeps the shown title and message of a question or warning in step with the item's UTF-8 strings
 * and turns clicks into answers. Binding callbacks reach refreshTitle and refreshMessage, which go
 * through showNoticeText and touch the layout only when the decoded text differs or needs room. A
 * click presses the item's default button or hides the warning in view 0; if the press is refused,
 * waitingAnswer_ keeps it and the next refreshValue clicks again. WarningNotice creates its
 * buttons before it attaches the binding it inherits.
 */
#include "gui/scopes/notice_widgets.h"

#include <algorithm>

#include "params/messages/warnings.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kNoticeTitleSlot = 5;
constexpr int32_t kNoticeMessageSlot = 3;
constexpr int16_t kActionKind = 0;

void onActionClick(void* notice, int32_t /*value*/) {
  // Virtual, so a WarningNotice stores its check box state before the base handles the press.
  static_cast<WarningNoticeBase*>(notice)->onClick();
}

void onCheckClick(void* notice, int32_t /*value*/) {
  static_cast<WarningNotice*>(notice)->toggleCheck();
}

}  // namespace

bool showNoticeText(TextWidget& text, const std::string& source) {
  // A grown string gets its room before the text is set, so the new text
  // is laid out once.
  if (text.text.capacity() < source.capacity()) {
    text.text.reserve(source.capacity());
    text.reserveText();
    text.wrapLines();
  }
  std::u32string wide;
  // UTF-8 takes at least one byte per code point, so the byte count bounds the decoded length.
  wide.reserve(source.size());
  assignUtf8(wide, source.c_str(), false);
  if (wide == text.text) return false;
  text.setText(wide);
  text.requestRemeasure();
  return true;
}

// ------------------------------------------------------------ question

QuestionWidget::QuestionWidget(WidgetContext* context, Parameter* question)
    : QuestionPanel(context, question) {
  // The panel bound itself before this class was complete: the texts of
  // that first push are taken now.
  refreshTitle();
  refreshMessage();
}

void QuestionWidget::refreshValue() {
  refreshMessage();
  QuestionPanel::refreshValue();
}

bool QuestionWidget::refreshTitle() {
  auto* q = static_cast<PWarningBase*>(parameter());
  return q != nullptr && showNoticeText(title, q->title);
}

bool QuestionWidget::refreshMessage() {
  auto* q = static_cast<PWarningBase*>(parameter());
  return q != nullptr && showNoticeText(text, q->message);
}

// ------------------------------------------------------------ warning notices

WarningNoticeBase::WarningNoticeBase(WidgetContext* context, Parameter* warning, bool attachNow)
    : BoxLayout(context, 1),
      title(context, kNoticeTitleSlot),
      message(context, kNoticeMessageSlot),
      item_(warning),
      binding(*this, *this, warning) {
  message.setWrapped();
  addChild(&title);
  title.updateVisibility();
  addChild(&message);
  message.updateVisibility();
  // Virtual calls made while a base constructor runs stop at the base, so a derived notice passes
  // false and attaches itself.
  if (attachNow) binding.attach();
}

WarningNoticeBase::~WarningNoticeBase() {
  // Detaching first keeps a refresh from reaching parts that are already leaving.
  binding.detach();
  if (message.parent == this) removeChild(&message, true);
  if (title.parent == this) removeChild(&title, true);
}

PWarningBase* WarningNoticeBase::warning() {
  return item_ != nullptr && (item_->kind == TYPE_WARNING || item_->kind == TYPE_WARNINGMINI)
             ? static_cast<PWarningBase*>(item_)
             : nullptr;
}

Parameter* WarningNoticeBase::parameter() { return warning(); }

void WarningNoticeBase::refreshEnabled() {
  if (item_ == nullptr) return;
  applyStateBits(*this, kStateGreyed, !item_->shownEnabled());
}

bool WarningNoticeBase::refreshTitle() {
  PWarningBase* w = warning();
  return w != nullptr && showNoticeText(title, w->title);
}

bool WarningNoticeBase::refreshMessage() {
  PWarningBase* w = warning();
  return w != nullptr && showNoticeText(message, w->message);
}

void WarningNoticeBase::refreshValue() {
  // This runs the derived override too, so the check box state is copied again on the retry.
  if (waitingAnswer_ != nullptr) onClick();
  refreshMessage();
}

int WarningNoticeBase::onClick() {
  PWarningBase* w = warning();
  // Cleared before the attempt: a refused press sets it again below, and any other outcome leaves
  // no old answer to repeat.
  waitingAnswer_ = nullptr;
  if (w == nullptr) return 1;
  // Code 0 names no button: the warning is then only hidden in view 0.
  if (w->defaultCode != 0) {
    WarningButton* button = w->findButton(w->defaultCode);
    if (button != nullptr && !button->pressIfFree(0)) {
      // A load or a save holds the pass lock: the answer waits for a frame
      // that finds it free.
      waitingAnswer_ = button;
      // Marking and queueing the item brings another refreshValue, where the kept answer is tried
      // again.
      w->valueChanged.put(kLocalView, 1);
      w->queueChange();
      return 1;
    }
  } else {
    w->setVisibleInView(0, false);
  }
  // A state change the press left for view 0 reaches the window's widgets
  // through the change list.
  if (w->takeViewStateChanged(0)) w->markValueChangedAll();
  return 1;
}

WarningNotice::WarningNotice(WidgetContext* context, Parameter* warning)
    : WarningNoticeBase(context, warning, false),
      actionButton(context, ClickAction{this, &onActionClick}, kActionKind) {
  PWarning* w = pwarning();
  // Without a pop-up warning behind the notice, the button keeps this word.
  std::u32string close = U"Close";
  if (w != nullptr) assignUtf8(close, w->closeButton.label, true);
  if (TextWidget* label = actionButton.setLabel(0, kNoticeMessageSlot)) label->setText(close);
  if (w != nullptr && w->offersAnswers) {
    checkButton =
        std::make_unique<LabeledButton>(context, ClickAction{this, &onCheckClick}, kActionKind);
    // Only the label widget is made here; refreshTitle fills in its text.
    checkButton->setLabel(0, kNoticeMessageSlot);
    addChild(checkButton.get());
    checkButton->updateVisibility();
  }
  addChild(&actionButton);
  actionButton.updateVisibility();
  // Last, because refreshTitle uses checkButton as soon as refreshes arrive.
  binding.attach();
}

WarningNotice::~WarningNotice() {
  // The base destructor detaches too, but by then this class's buttons are gone.
  binding.detach();
  if (actionButton.parent == this) removeChild(&actionButton, true);
  if (checkButton && checkButton->parent == this) removeChild(checkButton.get(), true);
  checkButton.reset();
}

PWarning* WarningNotice::pwarning() {
  return item_ != nullptr && item_->kind == TYPE_WARNING ? static_cast<PWarning*>(item_) : nullptr;
}

bool WarningNotice::refreshTitle() {
  const bool changed = WarningNoticeBase::refreshTitle();
  PWarning* w = pwarning();
  if (w == nullptr || !checkButton) return changed;
  assignUtf8(checkLabel, w->dontShowLabel, true);
  if (auto* label = static_cast<TextWidget*>(checkButton->label);
      label != nullptr && label->text != checkLabel) {
    label->setText(checkLabel);
    label->requestRemeasure();
  }
  // Reports the title alone; a new check label does not count as a change.
  return changed;
}

void WarningNotice::toggleCheck() {
  checked = checked != 0 ? 0 : 1;
  if (checkButton) checkButton->setToggled(checked != 0, false);
}

int WarningNotice::onClick() {
  // The browser's Close sends the check box with the press: a checked box
  // makes the Close the remembered answer.
  if (PWarning* w = pwarning()) w->closeButton.selects = checked != 0;
  // The flag has to be set before this call, which may press the button at once.
  return WarningNoticeBase::onClick();
}

}  // namespace quillon
