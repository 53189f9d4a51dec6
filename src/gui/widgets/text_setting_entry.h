#pragma once

#include <memory>
#include <string>

#include "gui/text/control_binding.h"
#include "gui/text/text_entry.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class NumericKeypad;
class TextParameter;

// The entry's tie to a text item. Committing the text the item already
// stores (an edit closed unchanged, or retyped the same) changes nothing
// and is no refusal, although the item's setter reports it as "nothing
// set".
class TextItemBinding : public ControlEntryBinding {
 public:
  TextItemBinding(TextParameter& item, int32_t maxChars);
  bool commit(const char* utf8) override;

 private:
  TextParameter& item_;
};

// A text setting (or an editable display text) as a text entry, with the
// parameter's caption in front unless the cell is compact. The entry edits
// the text; the parameter takes it through its own parser
// (setFromLocalText), which also cuts it to the item's capacity between
// whole UTF-8 characters. A refused text changes nothing and says why in
// the entry's tooltip.
class TextSettingEntry : public BoxLayout, public QuietListener {
 public:
  TextSettingEntry(WidgetContext* context, TextParameter* item, Parameter* owner = nullptr,
                   bool withCaption = true);
  ~TextSettingEntry() override;

  // The bound item when it is a text entry's kind (37 or 12), else null.
  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  void refreshCaption() override;
  void refreshValue() override { refreshText(); }
  void refreshEditable(bool editable) override { setEditable(editable); }
  void refreshSearch(const std::u32string& text, bool hit) override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override { refreshActive(); }

  void refreshText();
  void refreshActive();
  void setEditable(bool editable);
  void setStateFlags(uint64_t mask, bool on) override;

  // The on-screen keypad the entry types through (not owned).
  void setKeypad(NumericKeypad* keypad);

  std::unique_ptr<TextWidget> caption;
  TextItemBinding entryBinding;
  TextEntry entry;

 private:
  bool ownerGreyed() const;

  TextParameter* item_;
  Parameter* owner_;
  // The setting's own edit flag; the entry takes typing while it is set
  // and the item is enabled.
  uint8_t editableSetting = 1;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
