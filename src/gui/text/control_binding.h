#pragma once

#include <cstdint>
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

}  // namespace quillon
