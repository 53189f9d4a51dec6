#include "gui/toolkit/press_handlers.h"

#include "gui/toolkit/gui_view.h"

namespace quillon {

namespace {

// The hand-over of both handlers: true when `pressed` took this press and
// holds the hover after it.
bool takesThePress(Widget& pressed) {
  if (!pressed.takeHoverIfTarget()) return false;
  return pressed.view().hoverWidget == &pressed;
}

}  // namespace

int activateOnPress(void* data, void** /*slot*/) {
  auto* panel = static_cast<PressablePanel*>(data);
  return takesThePress(*panel) ? panel->activate() : 0;
}

int dismissOnPress(void* data, void** /*slot*/) {
  auto* panel = static_cast<PressablePanel*>(data);
  if (!panel->closeGlyph) return 0;
  return takesThePress(*panel->closeGlyph) ? panel->dismiss() : 0;
}

}  // namespace quillon
