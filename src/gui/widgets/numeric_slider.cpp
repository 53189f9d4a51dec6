/*
 * Binds the toolkit's slider to one parameter, for the six parameter classes instantiated at the
 * end. Separate listener calls set two flags: unavailable, when the item is not shown as enabled,
 * and inactive, when it is not editable. The bar takes input only while both are clear, so each
 * call works out the result from both.
 */
#include "gui/widgets/numeric_slider.h"

#include "params/texts/utf.h"

namespace quillon {

namespace {

std::u32string wideCaptionOf(Parameter* p) {
  std::u32string text;
  if (p != nullptr) utf8ToUtf32String(text, paramCaption(*p).c_str());
  return text;
}

}  // namespace

// The branch is chosen at compile time from the class, then the kind is tested at run time. PFloat
// and PInt accept several kinds, the others one each; a class without a branch fails the
// static_assert.
template <class P>
bool NumericSlider<P>::acceptsKind(int32_t kind) {
  if constexpr (std::is_same_v<P, PFloat>) {
    return kind == TYPE_FLOAT || kind == TYPE_FLOATDB || kind == TYPE_FLOATINVDISP ||
           kind == TYPE_FLOATREV || kind == TYPE_TILT;
  } else if constexpr (std::is_same_v<P, PInt>) {
    return kind == TYPE_DEC || kind == TYPE_HEX || kind == TYPE_INT || kind == TYPE_LISTMANAGER;
  } else if constexpr (std::is_same_v<P, PFloatDb>) {
    return kind == TYPE_FLOATDB;
  } else if constexpr (std::is_same_v<P, PFloatInvDisp>) {
    return kind == TYPE_FLOATINVDISP;
  } else if constexpr (std::is_same_v<P, PFloatRev>) {
    return kind == TYPE_FLOATREV;
  } else {
    static_assert(std::is_same_v<P, PTilt>);
    return kind == TYPE_TILT;
  }
}

template <class P>
NumericSlider<P>::NumericSlider(WidgetContext* context, P* item, Parameter* owner)
    : Slider(context, wideCaptionOf(item), true, item, item),
      item_(item),
      owner_(owner),
      binding(*this, *this, item) {
  binding.attach();
}

template <class P>
NumericSlider<P>::~NumericSlider() {
  binding.detach();
}

template <class P>
Parameter* NumericSlider<P>::parameter() {
  return item_ != nullptr && acceptsKind(item_->kind) ? item_ : nullptr;
}

template <class P>
void NumericSlider<P>::refreshCaption() {
  if (!caption || item_ == nullptr) return;
  fitTextToParam(*caption, *item_);
}

template <class P>
void NumericSlider<P>::refreshEnabled() {
  if (item_ == nullptr) return;
  unavailable = !item_->shownEnabled();
  // Without an owner, the item's own state stands in for the owner's.
  ownerUnavailable = owner_ != nullptr ? !owner_->shownEnabled() : unavailable;
  applyAvailability(false);
  // A disabled setting is shown, and takes no click, drag, step or typed
  // value, as in the browser.
  bar.enabled = !unavailable && !inactive;
  if (!bar.enabled && textEntry.editing) textEntry.cancelEdit();
}

template <class P>
void NumericSlider<P>::refreshEditable(bool editable) {
  inactive = !editable;
  // Becoming editable is not enough to turn the bar on: an item that is still unavailable keeps it
  // off.
  bar.enabled = !unavailable && !inactive;
  setDisabledLook(!editable);
  if (bar.attached) bar.setStateFlags(kStateDisabled, !editable);
}

template <class P>
void NumericSlider<P>::refreshSearch(const std::u32string& text, bool hit) {
  if (caption) caption->findText(text, hit ? 1 : 0);
}

// The header declares these instantiations extern, so users of the template link to the ones made
// here. A further class needs a line in both places.
template class NumericSlider<PFloat>;
template class NumericSlider<PFloatDb>;
template class NumericSlider<PFloatInvDisp>;
template class NumericSlider<PFloatRev>;
template class NumericSlider<PInt>;
template class NumericSlider<PTilt>;

}  // namespace quillon
