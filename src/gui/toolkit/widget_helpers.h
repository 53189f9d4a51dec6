#pragma once

#include <cstdint>

#include "gui/toolkit/gui_view.h"

namespace quillon {

// Small helpers several widgets' units share (each was once a copy in
// every unit that used it).

// The widget holds the view's hover and the hover shows (not only kept).
inline bool holdsActiveHover(const Widget& w) {
  const GuiView& v = w.view();
  return v.hoverWidget == &w && v.hoverActive;
}

// Sets or clears the state bits of `mask` on a part unless they already are.
inline void setLook(Widget& part, uint64_t mask, bool on) {
  if (((part.stateMask & mask) == mask) == on) return;
  part.setStateFlags(mask, on);
}

// The theme's style record `number`; null without a theme.
inline const Style* themeStyle(WidgetContext* context, int number) {
  return context->theme ? &context->theme->style(number) : nullptr;
}

// Either Control key is held.
inline bool controlHeld() {
  const InputState& input = inputState();
  return input.modifierDown[InputState::ControlLeft] ||
         input.modifierDown[InputState::ControlRight];
}

}  // namespace quillon
