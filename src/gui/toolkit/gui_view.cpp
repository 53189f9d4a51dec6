/*
 * Keeps one window's focus look and counters in step with its focus widget and moves the focus on
 * Tab. setFocusShown updates the look first and then hands the position to setCounterPosition,
 * which a derived view may replace.
 */
#include "gui/toolkit/gui_view.h"

#include "gui/toolkit/focus_counter.h"

namespace quillon {

GuiView::~GuiView() {
  // Another view may have taken the context over by now; its pointer must stay.
  if (context && context->view == this) context->view = nullptr;
}

void GuiView::setFocusShown(bool shown) {
  if (focusWidget) {
    focusShown = shown;
    focusWidget->updateFocusState();
  } else {
    focusShown = 0;
  }
  setCounterPosition(focusWidget ? focusWidget->focusIndex() : 0);
}

void GuiView::setCounterPosition(int32_t position) {
  for (FocusCounter* counter : focusCounters)
    if (counter != nullptr) counter->show(position);
}

bool GuiView::focusNextOnTab() {
  const bool forward = !inputState().shiftHeld();
  if (focusWidget && !focusShown) {
    setFocusShown(true);
    return true;
  }
  if (focusWidget && focusWidget->passFocusToParent(forward, nullptr)) return true;
  // Nobody after (or before) the focus took it: start again from the other
  // end.
  if (moveFocus(forward, nullptr)) return true;
  return root && root->takeFocus(forward, nullptr);
}

CompositeWidget* viewPopupLayer(const WidgetContext* context) {
  return context != nullptr && context->view != nullptr ? context->view->popupLayer : nullptr;
}

}  // namespace quillon
