/*
 * Ties two widgets to a parameter: a sub-page that greys with it, and a button that opens a
 * sub-page. A click reaches the button through a static function, and onClick asks the target's
 * host which page is open before it opens the target. Both can be built with the listener
 * unattached; attachListener must then be called before parameter changes arrive.
 */
#include "gui/widgets/caption_link.h"

#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/gui_view.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

ParamBoundPanel::ParamBoundPanel(WidgetContext* context, CompositeWidget* page, OverlayPanel& host,
                                 Parameter* parameter, bool attachNow)
    : SubPage(context, page, host), item_(parameter), binding(*this, *this, parameter) {
  if (attachNow) binding.attach();
}

ParamBoundPanel::~ParamBoundPanel() { binding.detach(); }

void ParamBoundPanel::refreshEnabled() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  if (((stateMask & kStateGreyed) != 0) != grey) setStateFlags(kStateGreyed, grey);
}

CaptionLink::CaptionLink(WidgetContext* context, SubPage* target, Parameter* parameter,
                         Parameter* owner, bool attachNow)
    : LabeledButton(context, ClickAction{nullptr, &CaptionLink::clicked}, 0),
      target(target),
      item_(parameter),
      owner_(owner),
      binding(*this, *this, parameter) {
  // The initialiser leaves the argument null, and clicked casts it back to a CaptionLink, so it
  // must be set before a click can arrive.
  action.argument = this;
  setLabel(3, button_looks::labelSlot(0));
  // Called directly, so the caption is filled in even when the listener is attached later.
  refreshCaption();
  updateVisibility();
  refreshState();
  if (attachNow) binding.attach();
}

CaptionLink::~CaptionLink() { binding.detach(); }

Parameter* CaptionLink::parameter() {
  return item_ != nullptr && item_->kind >= 0 && item_->kind <= TYPE_WAVE ? item_ : nullptr;
}

void CaptionLink::clicked(void* link, int32_t /*value*/) {
  static_cast<CaptionLink*>(link)->onClick();
}

void CaptionLink::refreshCaption() {
  auto* text = static_cast<TextWidget*>(label);
  if (text == nullptr || parameter() == nullptr) return;
  const std::string name = paramCaption(*item_);
  std::u32string caption;
  utf8ToUtf32String(caption, name.c_str());
  // Room is kept for the dots too: a name of 5 characters asks for 8. The count is taken after
  // decoding, so a multi-byte character counts once.
  const auto chars = static_cast<int32_t>(caption.size()) + 3;
  caption += U"...";
  if (text->minChars != chars && text->setMinChars(chars)) text->requestRemeasure();
  text->setText(caption);
  text->updateTooltip();
}

void CaptionLink::refreshSearch(const std::u32string& text, bool hit) {
  if (auto* caption = static_cast<TextWidget*>(label)) caption->findText(text, hit ? 1 : 0);
}

void CaptionLink::onClick() {
  if (target == nullptr) return;
  if (target->host.openPage() != target) target->open();
  if (holdsActiveHover()) clearHover();
}

}  // namespace quillon
