#pragma once

#include <cstdint>

namespace quillon {

// A rectangle of pixels with exclusive ends; empty when x0 >= x1 or y0 >= y1.
struct Rect {
  int32_t x0 = 0;
  int32_t x1 = 0;
  int32_t y0 = 0;
  int32_t y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace quillon
