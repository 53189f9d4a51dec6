#pragma once

#include <cstdint>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/page_stack.h"
#include "gui/widgets/param_binding.h"
#include "params/objects/param_listener.h"

namespace quillon {

class PBool;

// An on/off parameter as a check box (style 0) or a switch (style 1): a
// caption and a glyph stack whose page 0 shows the off glyph and page 1
// the on glyph. A click toggles the stored value; the look follows the
// parameter through its listener: ticked with the shown value, greyed with
// the enabled flags of the parameter and its owner, input with editability.
class BoolControl : public LabeledButton, public ParamListener {
 public:
  // Zero glyphs take the style's own pair.
  BoolControl(WidgetContext* context, Parameter* parameter, Parameter* owner = nullptr,
              char32_t onGlyph = 0, char32_t offGlyph = 0);
  ~BoolControl() override;

  // The bound item when it is an on/off item, else null.
  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  void refreshData() override {}
  void refreshCaption() override;
  void refreshValue() override;
  void refreshEditable(bool editable) override;
  void refreshSearch(const std::u32string& text, bool hit) override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override;

  // The toggle: the stored value flips (not the inverted display).
  int activate() override;

  // Whether the on glyph is shown.
  bool showsOn() const { return glyphs.current == &onGlyph; }

  static constexpr char32_t kCheckOn = 0xF14A;
  // The empty box is the outlined square of the regular icon face, at the
  // size of the solid ticked one: the solid square reads as ticked (black
  // on a light skin, white on a dark one).
  static constexpr char32_t kCheckOff = 0xF0C8;
  static constexpr int32_t kCheckOffSlot = 22;
  static constexpr char32_t kSwitch = 0xF011;

  uint8_t greyed = 0;
  uint8_t ownerGreyed = 0;
  uint8_t inputDisabled = 0;

 private:
  void showTick(int index);
  void applyLook(uint64_t mask, bool on);

  Parameter* item_;
  Parameter* owner_;
  PageStack glyphs;
  SimpleLabel offGlyph;
  SimpleLabel onGlyph;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
