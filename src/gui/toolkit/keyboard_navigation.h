#pragma once

namespace quillon {

class GuiView;
class Widget;

// Moving the hover highlight without a pointer, on the view's root widget:
// Tab (Shift+Tab backwards) and the knob steps 43 / 44 move it from widget
// to widget, wrapping at the ends; the first Tab after a pointer action
// only lights the widget that holds the hover again. The paste shortcut
// asks the clipboard's owner for its text (taken only when there is one).
void installKeyboardNavigation(GuiView& view, Widget& root);

// One hover step forward (direction 1) or backward (0); true when a
// widget holds the hover afterwards or the hover was re-lit.
bool moveHover(GuiView& view, int direction);

}  // namespace quillon
