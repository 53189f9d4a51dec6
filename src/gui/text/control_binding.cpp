#include "gui/text/control_binding.h"

#include "params/control.h"
#include "params/parameter.h"

namespace quillon {

std::string ControlEntryBinding::editText() {
  const char* text = control_.localValueText();
  return text ? text : "";
}

bool ControlEntryBinding::commit(const char* utf8) {
  if (control_.setFromLocalText(utf8, false)) return true;
  // The parser also answers false when nothing changes: the value's own
  // text typed again, or an edit closed unchanged, is no refusal.
  return !masked() && editText() == utf8;
}

bool ControlEntryBinding::masked() const { return control_.is_password != 0; }

int32_t ControlEntryBinding::widthChars() const {
  return control_.textWidth > 0 ? control_.textWidth : 0;
}

bool ControlEntryBinding::storedAvailable(int32_t variant) {
  return variant == 1 ? control_.showsDefaultMark() : control_.showsLoadedMark();
}

bool ControlEntryBinding::differsFromStored(int32_t variant) {
  return variant == 1 ? control_.differsFromDefault() : control_.differsFromLoaded();
}

std::string ControlEntryBinding::storedText(int32_t variant) {
  if (masked() || !control_.owner) return {};
  const char* text = control_.owner->variantText(0, variant);
  return text ? text : "";
}

bool ControlEntryBinding::restoreStored(int32_t variant) {
  return variant == 1 ? control_.resetToDefault() : control_.resetToLoaded();
}

}  // namespace quillon
