#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gui/text/control_binding.h"
#include "gui/text/text_entry.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class NumericKeypad;
class PInt;

// A decimal or hexadecimal number parameter as a text entry, with the
// parameter's caption in front unless the cell is compact. The entry edits
// the text; the parameter parses it (setFromLocalText) and gives its text
// form back. A refused text changes nothing and says why in the entry's
// tooltip. With a keypad, a press that opens an edit points the keypad at
// the entry and shows it until the edit ends.
class NumberEntry : public BoxLayout, public QuietListener {
 public:
  NumberEntry(WidgetContext* context, PInt* item, Parameter* owner = nullptr,
              bool withCaption = true);
  ~NumberEntry() override;

  // The bound item when it is a number entry's kind (9 or 21), else null.
  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  void refreshCaption() override;
  void refreshValue() override { refreshFormat(); }
  void refreshEditable(bool editable) override { setEditable(editable); }
  void refreshSearch(const std::u32string& text, bool hit) override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override { refreshActive(); }

  void refreshFormat();
  void refreshActive();
  void setEditable(bool editable);
  // The entry and the caption take the change; the greyed look of the
  // caption follows the owner when there is one.
  void setStateFlags(uint64_t mask, bool on) override;

  void setKeypad(NumericKeypad* keypad);

  std::unique_ptr<TextWidget> caption;
  ControlEntryBinding entryBinding;
  TextEntry entry;
  NumericKeypad* keypad = nullptr;  // not owned

 private:
  // The entry's handlers, wrapped so that an edit they open shows the keypad.
  struct Wrapped {
    NumberEntry* self = nullptr;
    MessageHandler original;
  };
  static constexpr int kWrappedCodes = 3;
  static int afterEntryMessage(void* data, void** slot);
  Wrapped wrapped_[kWrappedCodes];
  bool ownerGreyed() const;

  PInt* item_;
  Parameter* owner_;
  // The setting's own edit flag; the entry takes typing while it is set
  // and the item is enabled.
  uint8_t editableSetting = 1;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
