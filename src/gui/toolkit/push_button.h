#pragma once

#include <cstdint>

#include "gui/toolkit/button.h"

namespace quillon {

class SimpleLabel;
class TextWidget;

// What a push button (and a popup button) is built from.
struct ButtonRecord {
  CompositeWidget* layer = nullptr;  // popup buttons: the layer their popup lives in
  int16_t kind = 0;                  // button kind 0 to 4; popup buttons: the style kind
  uint8_t iconAxis = 0;              // the icon's fitting axis: 0 x, 1 y
  int16_t style = 0;                 // drop-downs: 2 the wide list look, else compact
};

// The clickable button of action parameters and of the builders' add and
// delete buttons: an icon glyph and a caption side by side in an inner box,
// styled by the button kind. The click is the labelled button's.
class PushButton : public LabeledButton {
 public:
  // iconSlot kIconSlotByKind takes the kind's icon slot; iconCode 0: no icon.
  PushButton(WidgetContext* context, ButtonAction action, const ButtonRecord& record,
             bool labelFromKind, int32_t iconSlot, char32_t iconCode);
  ~PushButton() override;

  void setStateFlags(uint64_t mask, bool on) override;

  SimpleLabel* glyph() const;
  TextWidget* caption() const;

  BoxLayout content;
};

}  // namespace quillon
