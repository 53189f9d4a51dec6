/*
 * Puts up to three child widgets in one button row and keeps its greying and visibility in step
 * with a parameter. The binding is attached once the parts are in place and detached before they
 * leave. In between, refreshEnabled() runs refreshEnabledLook(), which acts on changes and reports
 * a cursor code.
 */
#include "gui/widgets/two_part_row.h"

#include "params/objects/parameter.h"

namespace quillon {

TwoPartRow::TwoPartRow(WidgetContext* context, Parameter* parameter, Parameter* second,
                       std::unique_ptr<Widget> firstPart, std::unique_ptr<Widget> otherPart,
                       Widget* thirdPart, bool ownsThirdPart, bool showDisabled)
    : Button(context, 0),
      first(std::move(firstPart)),
      other(std::move(otherPart)),
      third(thirdPart),
      ownsThird(ownsThirdPart),
      showWhenDisabled(showDisabled),
      item_(parameter),
      second_(second),
      binding(*this, *this, parameter) {
  for (Widget* part : {first.get(), other.get(), third}) {
    if (part == nullptr) continue;
    addChild(part);
    part->updateVisibility();
  }
  binding.attach();
}

TwoPartRow::~TwoPartRow() {
  binding.detach();
  // The parts leave the row while still alive: the unique_ptrs free first and other only after
  // this body.
  for (Widget* part : {third, other.get(), first.get()})
    if (part != nullptr && part->parent == this) removeChild(part, true);
  if (ownsThird) delete third;
  third = nullptr;
}

int32_t TwoPartRow::refreshEnabledLook() {
  if (item_ != nullptr) {
    const bool off = !item_->shownEnabled();
    // Without a second parameter its flag mirrors the first, so greying sets both to 1 and the
    // next unchanged call skips the block.
    const bool secondOff = second_ != nullptr ? !second_->shownEnabled() : off;
    if (off != (disabledState != 0) || secondOff != (secondDisabled != 0)) {
      disabledState = off;
      secondDisabled = secondOff;
      setStateFlags(kStateGreyed, off);
      setVisible(!off || showWhenDisabled);
    }
  }
  const int32_t code = isEnabled() ? 2 : 4;
  if (handlers) handlers->cursor = code;
  return code;
}

bool TwoPartRow::isFocusable() const {
  if (isSuppressed()) return false;
  return focusable != 0 || hasFocusableInside();
}

}  // namespace quillon
