/*
 * Builds a light from four icon labels in a page stack and, unless compact, a caption beside it. A
 * change of value or enabled flag ends in refreshStatus, which works out one page number from the
 * two and turns the stack to it. State flags take another path: setStateFlags spreads them over
 * the stack, the labels and the caption, with a rule of its own for greying. The binding is
 * attached once the parts exist and detached before they are taken apart.
 */
#include "gui/widgets/bool_control_large.h"

#include "gui/toolkit/button_looks.h"
#include "gui/widgets/bool_item.h"
#include "gui/widgets/param_buttons.h"
#include "params/objects/parameter.h"

namespace quillon {

BoolControlLarge::BoolControlLarge(WidgetContext* context, Parameter* parameter, Parameter* owner,
                                   bool compact, int32_t textStyle, char32_t onCode,
                                   char32_t offCode)
    : BoxLayout(context, 0),
      compact(compact),
      glyphs(context),
      item_(parameter),
      owner_(owner),
      binding(*this, *this, parameter) {
  const char32_t on = onCode ? onCode : kStatusOn;
  const char32_t off = offCode ? offCode : kStatusOff;
  const int32_t slot = button_looks::iconSlot(0);
  for (size_t i = 0; i < pages.size(); ++i) {
    // Odd pages get the on glyph and even ones the off glyph, the order that the index sum in
    // refreshStatus relies on.
    pages[i] = std::make_unique<SimpleLabel>(context, slot, (i % 2) ? on : off);
    glyphs.addPage(pages[i].get());
    pages[i]->updateVisibility();
  }
  glyphs.setCurrentPage(pages[0].get());
  addChild(&glyphs);
  glyphs.updateVisibility();
  if (compact) {
    setSizePolicy({3, 4});
  } else {
    caption = std::make_unique<TextWidget>(context, fontSlotForTextStyle(textStyle));
    if (textStyle != 1 && !isHeaderTextStyle(textStyle)) caption->setMode(kTextPlain);
    caption->setSizePolicy({4, 3});
    addChild(caption.get());
    caption->updateVisibility();
  }
  binding.attach();
}

BoolControlLarge::~BoolControlLarge() {
  binding.detach();
  if (caption) removeChild(caption.get(), true);
  caption.reset();
  removeChild(&glyphs, true);
  // The labels are destroyed before the stack, being declared after it, so the stack must let go
  // of them here.
  glyphs.removeAllPages();
}

Parameter* BoolControlLarge::parameter() { return bool_item::asBool(item_); }

int32_t BoolControlLarge::shownPage() const {
  for (size_t i = 0; i < pages.size(); ++i)
    if (glyphs.current == pages[i].get()) return static_cast<int32_t>(i);
  return -1;
}

void BoolControlLarge::refreshCaption() {
  if (!caption || item_ == nullptr) return;
  fitTextToParam(*caption, *item_);
}

void BoolControlLarge::applyToParts(uint64_t mask, bool on, bool toCaption) {
  BoxLayout::setStateFlags(mask, on);
  glyphs.setStateFlags(mask, on);
  // Pages out of sight take the flag too, so a later page turn has no state to copy.
  for (auto& page : pages) page->setStateFlags(mask, on);
  if (toCaption && caption) caption->setStateFlags(mask, on);
}

void BoolControlLarge::setStateFlags(uint64_t mask, bool on) {
  if (mask == kStateGreyed) {
    // The caption greys with the owner when there is one.
    applyToParts(mask, on, false);
    Parameter* source = owner_ != nullptr ? owner_ : item_;
    // The caption ignores the value passed in and asks its source again: with the item disabled
    // but its owner enabled, the light greys and the caption does not.
    if (caption && source != nullptr) caption->setStateFlags(mask, !source->shownEnabled());
    return;
  }
  applyToParts(mask, on, true);
}

void BoolControlLarge::refreshStatus() {
  if (bool_item::asBool(item_) == nullptr) return;
  const bool value = bool_item::shown(item_);
  applyToParts(kStateToggled, value, true);
  // The value adds 1 and the enabled flag adds 2: an item that is on gives page 1 while disabled
  // and page 3 while enabled.
  const int32_t index = (value ? 1 : 0) + (item_->shownEnabled() ? 2 : 0);
  Widget* page = pages[static_cast<size_t>(index)].get();
  if (glyphs.current != page) glyphs.setCurrentPage(page);
}

void BoolControlLarge::refreshEnabled() {
  if (item_ == nullptr) return;
  setStateFlags(kStateGreyed, !item_->shownEnabled());
  refreshStatus();
}

void BoolControlLarge::refreshSearch(const std::u32string& text, bool hit) {
  if (!caption) return;
  caption->findText(text, hit ? 1 : 0);
  const bool want = !text.empty() && hit;
  if ((focusable != 0) != want) {
    focusable = want;
    if (parent) parent->updateFocusability();
  }
}

void BoolControlLarge::setCaptionHidden(bool hide) {
  if (!caption) return;
  if (!captionToggled) {
    captionToggled = 1;
    sizeHintsStale = 1;
    needsLayout = 1;
    const bool measured = measureChildren();
    const bool laidOut = updateLayout();
    if ((!measured || !laidOut) && parent) parent->childrenChanged();
  }
  caption->setVisible(!hide);
  for (auto& page : pages) {
    if (hide) {
      page->fitAxis(0);
    } else {
      clearIconFit(*page);
    }
  }
}

}  // namespace quillon
