#pragma once

#include <cstdint>

#include "gui/toolkit/widget.h"

namespace quillon {

// The drag handle of slider and scroll bars: the part a widget embeds to be
// dragged along one axis with the left button. It registers the press, drag,
// release and pointer-move handlers on the widget, keeps the press point and
// the distance dragged, shows the double-arrow cursor over the handle and the
// pointer again when the release ends a drag that hid it. What a drag step
// moves is the concrete class's.
class PointerHider {
 public:
  PointerHider(Widget& widget, uint8_t axis, bool jumpOnPress);
  virtual ~PointerHider() = default;
  PointerHider(const PointerHider&) = delete;
  PointerHider& operator=(const PointerHider&) = delete;

  // The concrete class's drag step, after the distance has grown.
  virtual void dragStep() {}
  virtual int32_t handleLength() const { return 0; }
  virtual int32_t startMargin() const { return 0; }
  virtual int32_t endMargin() const { return 0; }
  virtual void beginDrag();
  // A press beside the handle when jumpOnPress is set: the fraction of the
  // track under the pointer and the distance from the handle's position.
  virtual int pressOnTrack();

  int onPointerMove();
  int onPress();
  int onDrag();
  int onRelease();

  // The widget's length along the axis less its frame, the handle and the
  // track's end margins.
  int32_t trackLength() const;

  Widget& widget;
  uint8_t axis;
  uint8_t jumpOnPress;
  uint8_t enabled = 1;
  int32_t dragDistance = 0;
  float fraction = 0.0f;
  Point pressPoint{-1000, -1000};
  Rect handleRect;
  float position = 0.0f;

 private:
  // Takes the hover for a press on the widget (see takeHoverIfTarget).
  bool takePointer();
  bool pressActive() const { return pressPoint.x != -1000 || pressPoint.y != -1000; }
};

}  // namespace quillon
