#pragma once

#include <cstdint>

namespace quillon {

// A frame as widgets read it from the theme's frame records: the border is
// drawn at the widget's edge, the inset lies between border and content.
struct FrameRecord {
  int32_t minWidth = 0;
  int32_t minHeight = 0;
  int32_t insetLeft = 0;
  int32_t insetRight = 0;
  int32_t insetTop = 0;
  int32_t insetBottom = 0;
  int32_t borderLeft = 0;
  int32_t borderRight = 0;
  int32_t borderTop = 0;
  int32_t borderBottom = 0;
  int32_t pointX = -1000;  // the two further values; -1000 = unset
  int32_t pointY = -1000;
  int32_t spacingX = 0;
  int32_t spacingY = 0;

  bool hasBorder() const {
    return borderLeft != 0 || borderRight != 0 || borderTop != 0 || borderBottom != 0;
  }
  int32_t left() const { return borderLeft + insetLeft; }
  int32_t right() const { return borderRight + insetRight; }
  int32_t top() const { return borderTop + insetTop; }
  int32_t bottom() const { return borderBottom + insetBottom; }
  int32_t horizontal() const { return left() + right(); }
  int32_t vertical() const { return top() + bottom(); }
};

}  // namespace quillon
