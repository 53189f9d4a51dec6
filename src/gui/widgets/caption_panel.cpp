/*
 * Lays out one caption in a row with a filler after it and keeps its text and grey look in step
 * with the parameter. Listener calls lead to fitTextToParam for the text and to setStateFlags for
 * the look. The parts are plain members, so the destructor takes them out of their parents before
 * they go.
 */
#include "gui/widgets/caption_panel.h"

#include "params/objects/parameter.h"

namespace quillon {

namespace {

constexpr int32_t kLastKind = TYPE_WAVE;

}  // namespace

CaptionPanel::CaptionPanel(WidgetContext* context, Widget* owner, Parameter* parameter,
                           uint8_t variant)
    : BoxLayout(context, 1),
      variant(variant),
      owner(owner),
      row(context, 0),
      caption(context, variant == 0 ? 5 : 6),
      filler(context),
      item_(parameter),
      binding(*this, *this, parameter) {
  caption.setMode(kTextCutOff);
  caption.setSizePolicy({3, 3});
  filler.setSizePolicy({1, 4});
  row.setSizePolicy({3, 4});
  row.addChild(&caption);
  row.addChild(&filler);
  addChild(&row);
  for (Widget* w :
       {static_cast<Widget*>(&caption), static_cast<Widget*>(&filler), static_cast<Widget*>(&row)})
    w->updateVisibility();
  if (parameter != nullptr) fitTextToParam(caption, *parameter);
  binding.attach();
}

CaptionPanel::~CaptionPanel() {
  binding.detach();
  row.removeChild(&filler, true);
  row.removeChild(&caption, true);
  removeChild(&row, true);
}

Parameter* CaptionPanel::parameter() {
  return item_ != nullptr && item_->kind >= 0 && item_->kind <= kLastKind ? item_ : nullptr;
}

void CaptionPanel::refreshCaption() {
  if (item_ != nullptr) fitTextToParam(caption, *item_);
}

void CaptionPanel::refreshInactiveLook() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  if (((stateMask & kStateGreyed) != 0) != grey) setStateFlags(kStateGreyed, grey);
}

void CaptionPanel::setStateFlags(uint64_t mask, bool on) {
  // For a mask of several bits, setting is skipped only when all of them are set already, and
  // clearing only when none is.
  if ((stateMask & mask) != (on ? mask : 0)) BoxLayout::setStateFlags(mask, on);
  // The caption is compared by its own flags, since they may differ from the panel's.
  if ((caption.stateMask & mask) == (on ? mask : 0)) return;
  caption.setStateFlags(mask, on);
  if (mask == kStateFocus && on && caption.currentHighlight >= 0)
    caption.invalidateRect(caption.outerRect);
}

}  // namespace quillon
