/*
 * Shows a boolean parameter as a button with two stacked glyph pages, one for off and one for on,
 * and flips the parameter when activated. Changes of the parameter arrive through the binding at
 * the refresh methods, which update tick, caption and look. A click only writes the value and
 * leaves the tick to refreshValue.
 */
#include "gui/widgets/bool_control.h"

#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/cursor_shapes.h"
#include "gui/widgets/bool_item.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

// Style 1 uses the same glyph for both states, so there only the toggled look tells on from off.
char32_t styleGlyph(Parameter* p, bool on) {
  if (bool_item::asBool(p) != nullptr && bool_item::style(p) == 1) return BoolControl::kSwitch;
  return on ? BoolControl::kCheckOn : BoolControl::kCheckOff;
}

}  // namespace

// A nonzero glyph code wins over the parameter's style. Only an off glyph that ends up as
// kCheckOff gets its own icon slot.
BoolControl::BoolControl(WidgetContext* context, Parameter* parameter, Parameter* owner,
                         char32_t onCode, char32_t offCode)
    : LabeledButton(context, {}, 0),
      item_(parameter),
      owner_(owner),
      glyphs(context),
      offGlyph(context,
               (offCode ? offCode : styleGlyph(parameter, false)) == kCheckOff
                   ? kCheckOffSlot
                   : button_looks::iconSlot(0),
               offCode ? offCode : styleGlyph(parameter, false)),
      onGlyph(context, button_looks::iconSlot(0), onCode ? onCode : styleGlyph(parameter, true)),
      binding(*this, *this, parameter) {
  glyphs.addPage(&offGlyph);
  glyphs.addPage(&onGlyph);
  offGlyph.updateVisibility();
  onGlyph.updateVisibility();
  glyphs.setCurrentPage(&offGlyph);
  addChild(&glyphs);
  glyphs.updateVisibility();
  setLabel(0, button_looks::labelSlot(0));
  setEnabled(true);
  binding.attach();
}

BoolControl::~BoolControl() {
  // The listener goes first; the glyphs then leave the button's children.
  binding.detach();
  removeChild(&glyphs, true);
  glyphs.removeAllPages();
}

// Null for an item that is not boolean; refreshValue and activate then do nothing.
Parameter* BoolControl::parameter() { return bool_item::asBool(item_); }

void BoolControl::refreshCaption() {
  auto* text = static_cast<TextWidget*>(label);
  if (text == nullptr || item_ == nullptr) return;
  std::u32string caption;
  utf8ToUtf32String(caption, paramCaption(*item_).c_str());
  text->setText(caption);
}

void BoolControl::refreshValue() {
  if (bool_item::asBool(item_) == nullptr) return;
  showTick(bool_item::shown(item_) ? 1 : 0);
}

void BoolControl::showTick(int index) {
  Widget* page = index ? static_cast<Widget*>(&onGlyph) : static_cast<Widget*>(&offGlyph);
  if (glyphs.current != page) glyphs.setCurrentPage(page);
  storeToggled(index != 0, index != 0);
  applyLook(kStateToggled, index != 0);
}

void BoolControl::applyLook(uint64_t mask, bool on) {
  // The button passes its state to the caption; the glyph stack and both
  // pages take it too, the hidden page included, so a page switch shows
  // the current look at once.
  setStateFlags(mask, on);
  glyphs.setStateFlags(mask, on);
  offGlyph.setStateFlags(mask, on);
  onGlyph.setStateFlags(mask, on);
}

// With the item on but its owner off, the control looks greyed yet still takes clicks, because the
// last line passes on the current input setting unchanged. Without an owner the item's own state
// counts for both.
void BoolControl::refreshEnabled() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  const bool ownerGrey = owner_ != nullptr ? !owner_->shownEnabled() : grey;
  if (grey == (greyed != 0) && ownerGrey == (ownerGreyed != 0)) return;
  greyed = grey;
  ownerGreyed = ownerGrey;
  applyLook(kStateGreyed, grey || ownerGrey);
  refreshEditable(!inputDisabled);
}

void BoolControl::refreshEditable(bool editable) {
  inputDisabled = !editable;
  applyEnabled(editable, kHandCursor, kArrowCursor);
  applyLook(kStateDisabled, !editable);
}

void BoolControl::refreshSearch(const std::u32string& text, bool hit) {
  if (auto* caption = static_cast<TextWidget*>(label)) caption->findText(text, hit ? 1 : 0);
}

// Returns 0 without a write unless the item is boolean, input is on and the hover is active here.
// It flips the stored value, not the shown one.
int BoolControl::activate() {
  if (bool_item::asBool(item_) == nullptr || inputDisabled || !holdsActiveHover()) return 0;
  bool_item::set(item_, !bool_item::stored(item_));
  return 1;
}

}  // namespace quillon
