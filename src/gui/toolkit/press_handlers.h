#pragma once

#include "gui/toolkit/box_layout.h"

namespace quillon {

// A box that a press activates as a whole, with a close glyph that
// dismisses it (the base of a compact notice that a press opens or
// closes). Both do nothing here.
class PressablePanel : public BoxLayout {
 public:
  explicit PressablePanel(WidgetContext* context, uint8_t axis = 0) : BoxLayout(context, axis) {}
  virtual int activate() { return 0; }
  virtual int dismiss() { return 0; }

  Widget* closeGlyph = nullptr;
};

// Press handlers (code 2): the pressed widget takes the hover, then the
// activation runs. A press another widget took, or a hover its holder keeps,
// activates nothing.
// Bound to the panel: the panel is pressed and activated.
int activateOnPress(void* panel, void** slot);
// Bound to the panel: its close glyph is pressed, the panel dismissed.
int dismissOnPress(void* panel, void** slot);

}  // namespace quillon
