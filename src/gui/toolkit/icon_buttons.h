#pragma once

#include <cstdint>
#include <memory>

#include "gui/toolkit/button.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/page_stack.h"

namespace quillon {

class SimpleLabel;
class TextWidget;

// Drops an icon's fitted size along its fitted axis (the icon then keeps
// its natural size); re-lays it out when the request changed.
void clearIconFit(SimpleLabel& icon);

// The compact switch of a widget with an icon and a caption: compact shows
// the icon alone, fitted along its axis. The first call lays the widget out
// once before it changes it. Style 2 changes between the wide frame and
// the icon-only frame. Nothing without an icon or a caption.
void setCompactCaption(Widget& widget, TextWidget* caption, SimpleLabel* icon, int16_t style,
                       uint8_t& compactReady, bool compact);

// A labelled button with a glyph icon and, when asked for, a caption beside
// it. In compact mode only the icon shows, and the button is as small as
// the icon.
class GlyphButton : public LabeledButton {
 public:
  struct Options {
    int16_t kind = 0;
    uint8_t axis = 0;
    char32_t glyph = 0;  // 0: no icon
    int32_t iconSlot = button_looks::kIconSlotByKind;
    bool withLabel = false;
    int32_t labelSlot = 3;
    int16_t style = 0;  // 2: the wide frame, icon-only when compact
  };
  GlyphButton(WidgetContext* context, ButtonAction action, const Options& options);

  void setCompactMode(bool compact) override;
  Point measureMinimum() override;

  SimpleLabel* glyph() const;
  int16_t style;
  uint8_t compactReady = 0;
};

// A button whose icon has two looks (a glyph switch) and, unless it shows
// glyphs only, a caption. Acts on the press.
class IconTextButton : public Button {
 public:
  struct Options {
    uint8_t axis = 0;
    int32_t firstSlot = 15;
    char32_t firstGlyph = 0;
    int32_t secondSlot = 15;
    char32_t secondGlyph = 0;
    bool glyphsOnly = false;
    int32_t labelSlot = 3;
    bool frameFollows = false;  // the frame changes with the compact mode
  };
  IconTextButton(WidgetContext* context, ButtonAction action, const Options& options);
  ~IconTextButton() override;

  int activate() override;
  void setStateFlags(uint64_t mask, bool on) override;
  void setCompactMode(bool compact) override;
  Point measureMinimum() override;

  ButtonAction action;
  GlyphSwitch glyphs;
  std::unique_ptr<TextWidget> caption;
  uint8_t frameFollows;
  uint8_t iconOnly = 0;
  uint8_t compactReady = 0;
};

}  // namespace quillon
