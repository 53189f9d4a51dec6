/*
 * Shows a parameter's warning text in one row and, for one parameter id, turns presses and keys
 * into two actions: opening an address or dismissing the notice. Each message handler gets a
 * pointer to a stored pair, and clickHandler uses it to filter the press and call the matching
 * hook. Text and greying arrive through the binding's refresh calls.
 */
#include "gui/widgets/warning_mini.h"

#include <algorithm>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/widget_helpers.h"
#include "gui/widgets/web_address.h"
#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kNoticeSlot = 4;
constexpr int32_t kWarningIconSlot = 15;
// A notice text needs some width; short ones get this many characters.
constexpr int32_t kInlineChars = 15;

// Guards the downcast: any other kind comes back as null, just as null does, so callers need to
// test only the result.
PWarningBase* asNotice(Parameter* p) {
  return p != nullptr && (p->kind == TYPE_WARNING || p->kind == TYPE_WARNINGMINI)
             ? static_cast<PWarningBase*>(p)
             : nullptr;
}

// The pointer press and the activation keys of a clickable part.
template <int (WarningMini::*Hook)(), bool kPress>
int clickHandler(void* data, void** /*slot*/) {
  auto* pair = static_cast<std::pair<WarningMini*, Widget*>*>(data);
  WarningMini& notice = *pair->first;
  // A press on the close icon is the icon's alone: the notice it lies in
  // hears the same press as the dispatch returns.
  if (kPress && pair->second == &notice && notice.closeIcon.parent == &notice &&
      notice.closeIcon.isUnderPointer())
    return 0;
  // A press goes on only if its part takes the hover; keys skip this and rely on the hook's own
  // holdsActiveHover test.
  if (kPress && !pair->second->takeHoverIfTarget()) return 0;
  return (pair->first->*Hook)();
}

// The notice's warning text: the message, or its title when it has none.
const std::string& noticeText(PWarningBase& w) { return w.message.empty() ? w.title : w.message; }

}  // namespace

WarningMiniPanel::WarningMiniPanel(WidgetContext* context)
    : BoxLayout(context, 0),
      text(context, kNoticeSlot),
      closeIcon(context, kWarningIconSlot, 0xF00D) {}

// The parts are members and die after this body, so they leave the tree here. The icon is added
// only for the new-version notice, hence the parent tests.
WarningMiniPanel::~WarningMiniPanel() {
  if (closeIcon.parent == this) removeChild(&closeIcon, true);
  if (text.parent == this) removeChild(&text, true);
}

// clickable is initialised from newVersion, so newVersion has to stay declared before it.
WarningMini::WarningMini(WidgetContext* context, Parameter* parameter, Parameter* owner)
    : WarningMiniPanel(context),
      newVersion(parameter != nullptr && parameter->id == kNewVersionId),
      clickable(newVersion),
      item_(parameter),
      owner_(owner),
      binding(*this, *this, parameter) {
  setSizePolicy({3, 0});
  addChild(&text);
  text.updateVisibility();
  if (newVersion) {
    closeIcon.setSizePolicy({0, 3});
    closeIcon.enableHover(2);
    addChild(&closeIcon);
    closeIcon.updateVisibility();
  }
  if (clickable) enableHover(2);
  // The handlers reach the notice through the pair each part keeps.
  closeTarget_ = {this, &closeIcon};
  // Both pairs are members because the handlers keep their addresses; the second pointer tells
  // clickHandler which part was hit.
  noticeTarget_ = {this, this};
  if (newVersion) {
    closeIcon.addMessageHandler(static_cast<int>(Msg::LeftPress),
                                {&closeTarget_, &clickHandler<&WarningMini::onCloseClicked, true>});
    for (Msg code : {Msg::Compose, Msg::Return, Msg::Push})
      closeIcon.addMessageHandler(
          static_cast<int>(code),
          {&closeTarget_, &clickHandler<&WarningMini::onCloseClicked, false>});
  }
  if (clickable) {
    addMessageHandler(static_cast<int>(Msg::LeftPress),
                      {&noticeTarget_, &clickHandler<&WarningMini::onClicked, true>});
    for (Msg code : {Msg::Compose, Msg::Return, Msg::Push})
      addMessageHandler(static_cast<int>(code),
                        {&noticeTarget_, &clickHandler<&WarningMini::onClicked, false>});
  }
  // Sets the minimum width from the text at construction: 6 bytes give the floor of 15, 40 bytes
  // give 40. refreshText() leaves this minimum alone.
  if (PWarningBase* w = asNotice(parameter))
    text.setMinChars(std::max<int32_t>(kInlineChars, static_cast<int32_t>(noticeText(*w).size())));
  binding.attach();
}

// Runs before the base destructor, so the binding is detached before the text and icon are
// removed.
WarningMini::~WarningMini() { binding.detach(); }

Parameter* WarningMini::parameter() { return asNotice(item_); }

int WarningMini::onClicked() {
  if (!holdsActiveHover(*this) || !clickable || asNotice(item_) == nullptr) return 0;
  if (!newVersion) return 0;
  openWebAddress(address.c_str());
  return 1;
}

int WarningMini::onCloseClicked() {
  if (!holdsActiveHover(closeIcon) || asNotice(item_) == nullptr || !newVersion) return 0;
  Parameter* show = item_->model != nullptr ? item_->model->getParam(kShowNewVersionId) : nullptr;
  // Turns the notices' switch off if the model has it as a bool; the notice is hidden in view 0
  // either way.
  if (show != nullptr && show->kind == TYPE_BOOL) static_cast<PBool*>(show)->setWithWarning(0, 0);
  item_->setVisibleInView(0, false);
  return 1;
}

void WarningMini::refreshState() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  if (((stateMask & kStateGreyed) != 0) != grey) setStateFlags(kStateGreyed, grey);
}

void WarningMini::refreshText() {
  PWarningBase* w = asNotice(item_);
  if (w == nullptr) return;
  std::u32string wide;
  utf8ToUtf32String(wide, noticeText(*w).c_str());
  // Equal text ends here, sparing a remeasure when a refresh changes nothing.
  if (wide == text.text) return;
  text.setText(wide);
  text.requestRemeasure();
}

}  // namespace quillon
