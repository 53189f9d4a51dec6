/*
 * Turns left-button messages on a widget into a running drag distance along one axis. A press on
 * the handle starts a drag through beginDrag; a press beside it goes to pressOnTrack when
 * jumpOnPress is set. Each accepted drag message then adds its movement to dragDistance and calls
 * dragStep, and the release clears the state. pressPoint ties the handlers together: while it
 * holds (-1000, -1000), drag and release messages are ignored.
 */
#include "gui/toolkit/pointer_hider.h"

#include <cmath>

#include "gui/toolkit/cursor_shapes.h"
#include "gui/toolkit/gui_view.h"

namespace quillon {

namespace {

// Adapts a member function to the plain handler signature. The void pointer must come from a
// PointerHider pointer, as `this` does in the constructor, because the cast back is unchecked.
template <int (PointerHider::*Step)()>
int handle(void* hider, void** /*slot*/) {
  return (static_cast<PointerHider*>(hider)->*Step)();
}

int32_t along(const Point& p, int axis) { return axis ? p.y : p.x; }

}  // namespace

PointerHider::PointerHider(Widget& widget, uint8_t axis, bool jumpOnPress)
    : widget(widget), axis(axis), jumpOnPress(jumpOnPress) {
  widget.addMessageHandler(static_cast<int>(Msg::LeftDrag), {this, &handle<&PointerHider::onDrag>});
  widget.addMessageHandler(static_cast<int>(Msg::LeftPress),
                           {this, &handle<&PointerHider::onPress>});
  widget.addMessageHandler(static_cast<int>(Msg::LeftRelease),
                           {this, &handle<&PointerHider::onRelease>});
  widget.addMessageHandler(static_cast<int>(Msg::PointerMove),
                           {this, &handle<&PointerHider::onPointerMove>});
  if (widget.handlers) widget.handlers->cursor = 6 - axis;  // 6 horizontal, 5 vertical arrows
}

int32_t PointerHider::trackLength() const {
  const Insets f = widget.frameInsets();
  const int32_t sides = axis ? f.top + f.bottom : f.left + f.right;
  return widget.size[axis] - sides - handleLength() - startMargin() - endMargin();
}

int PointerHider::onPointerMove() {
  InputState& input = inputState();
  int32_t wanted;
  if (containsPoint(handleRect, input.pointer))
    wanted = widget.handlers ? widget.handlers->cursor : 0;
  else if (jumpOnPress)
    wanted = kHandCursor;
  else
    return 0;
  // The cursor changes only if the widget really took the hover, so a widget lying above keeps its
  // own.
  const bool took = widget.takeHoverIfTarget();
  if (took && wanted != input.cursorIndex) input.setCursor(wanted);
  return took;
}

void PointerHider::beginDrag() {
  dragDistance = 0;
  fraction = 0.0f;
  pressPoint = inputState().currentPoint();
  inputState().pointerHeld = true;
}

int PointerHider::pressOnTrack() {
  InputState& input = inputState();
  const Insets f = widget.frameInsets();
  const Rect inner{widget.position.x + f.left, widget.position.x + widget.size.x - f.right,
                   widget.position.y + f.top, widget.position.y + widget.size.y - f.bottom};
  if (!containsPoint(inner, input.pointer)) return 0;
  const int32_t innerStart = axis ? inner.y0 : inner.x0, innerEnd = axis ? inner.y1 : inner.x1;
  const int32_t handle = handleLength();
  const float start = static_cast<float>(innerStart) + static_cast<float>(handle) / 2.0f;
  const float end = static_cast<float>(innerEnd - handle);
  // Equal ends would divide by zero, so the fraction is then 1.
  fraction = end == start
                 ? 1.0f
                 : (static_cast<float>(along(input.pointer, axis)) - start) / (end - start);
  // The distance from the handle's position to the pressed spot: with a track of 180, position 0.2
  // and fraction 0.5 it is 54 pixels. The next onDrag adds its movement to this.
  dragDistance =
      static_cast<int32_t>(std::lroundf(static_cast<float>(trackLength()) * (fraction - position)));
  pressPoint = input.currentPoint();
  input.pointerHeld = true;
  return 1;
}

bool PointerHider::takePointer() {
  if (widget.takeHoverIfTarget()) return true;
  // A container the widget lies in may have claimed the event for a child
  // of its that lies above the widget and let it pass (a slider's marker):
  // the pointer on the widget is what counts.
  InputState& input = inputState();
  Widget* target = input.eventTarget;
  if (target == nullptr || !Widget::isInside(&widget, target) ||
      !containsPoint(widget.outerRect, input.pointer))
    return false;
  // The second attempt needs the widget itself as the event's target.
  input.eventTarget = &widget;
  return widget.takeHoverIfTarget();
}

int PointerHider::onPress() {
  if (!enabled) return 0;
  if (!takePointer()) return 0;
  InputState& input = inputState();
  if (containsPoint(handleRect, input.pointer)) {
    beginDrag();
  } else {
    if (!jumpOnPress) return 0;
    pressOnTrack();
  }
  const int32_t cursor = widget.handlers ? widget.handlers->cursor : 0;
  if (cursor != input.cursorIndex) input.setCursor(cursor);
  return 1;
}

int PointerHider::onDrag() {
  if (!pressActive()) return 0;
  const GuiView& v = widget.view();
  // pressPoint stays put while the hover is elsewhere, so the next accepted drag includes the
  // movement made meanwhile.
  if (!enabled || v.hoverWidget != &widget || !v.hoverActive) return 0;
  InputState& input = inputState();
  // Where the pointer is now: the window's press position stays where the
  // button went down for the whole drag.
  const Point now = input.pointer;
  // Adds only the movement since the last step: a press at 100 followed by pointers at 104 and 110
  // adds 4, then 6.
  dragDistance += along(now, axis) - along(pressPoint, axis);
  dragStep();
  pressPoint = now;
  input.pointerHeld = true;
  return 1;
}

int PointerHider::onRelease() {
  // Neither enabled nor the hover is checked here, so a drag still ends if the widget lost either
  // one midway.
  if (!pressActive()) return 0;
  fraction = 0.0f;
  dragDistance = 0;
  pressPoint = {-1000, -1000};
  InputState& input = inputState();
  input.revealPointer();
  input.pointerHeld = false;
  return 1;
}

}  // namespace quillon
