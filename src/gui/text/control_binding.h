#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gui/text/text_entry.h"

namespace quillon {

class ControlInterface;

// A text entry bound to a parameter shown as text: the edit starts from its
// local value text (empty for a password), a commit sets it from the text,
// and the context menu's resets bring back its default or loaded value.
class ControlEntryBinding : public EntryBinding {
 public:
  ControlEntryBinding(ControlInterface& control, int32_t maxChars)
      : control_(control), maxChars_(maxChars) {}

  std::string editText() override;
  bool commit(const char* utf8) override;
  bool masked() const override;
  int32_t maxChars() const override { return maxChars_; }
  int32_t widthChars() const override;
  bool canRestore() const override { return true; }
  bool storedAvailable(int32_t variant) override;
  bool differsFromStored(int32_t variant) override;
  // A password's stored value is never shown.
  std::string storedText(int32_t variant) override;
  bool restoreStored(int32_t variant) override;

 private:
  ControlInterface& control_;
  int32_t maxChars_;
};

// A numeric parameter's typed value: a number (with or without the unit
// its value text shows), or one of its special texts, inside the range its
// ends show; anything else is refused with the reason, before the
// parameter's own parser (which would clamp a number out of range and read
// words as 0) sees it. While `accepting` says no (the setting is disabled)
// nothing is taken.
class NumericEntryBinding : public ControlEntryBinding {
 public:
  NumericEntryBinding(ControlInterface& control, int32_t maxChars,
                      std::function<bool()> accepting = {})
      : ControlEntryBinding(control, maxChars),
        control_(control),
        accepting_(std::move(accepting)) {}

  bool commit(const char* utf8) override;
  std::string refusalReason() const override { return reason_; }

 private:
  ControlInterface& control_;
  std::function<bool()> accepting_;
  std::string reason_;
};

}  // namespace quillon
