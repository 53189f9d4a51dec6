#pragma once

#include <algorithm>
#include <cstdint>

#include "gui/draw/rect.h"

namespace quillon {

// A point or a size in window pixels, x (width) first; indexed by axis
// (0 = x, 1 = y).
struct Point {
  int32_t x = 0;
  int32_t y = 0;

  int32_t& operator[](int axis) { return axis ? y : x; }
  int32_t operator[](int axis) const { return axis ? y : x; }
  friend bool operator==(const Point&, const Point&) = default;
  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
};

// The four frame sides of a widget: border plus inset.
struct Insets {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
  friend bool operator==(const Insets&, const Insets&) = default;
};

// The overlap of two rectangles; all zero when they do not overlap.
inline Rect intersect(const Rect& a, const Rect& b) {
  const Rect r{std::max(a.x0, b.x0), std::min(a.x1, b.x1), std::max(a.y0, b.y0),
               std::min(a.y1, b.y1)};
  return r.empty() ? Rect{} : r;
}

// The smallest rectangle holding both; an empty one counts as nothing.
inline Rect boundingBox(const Rect& a, const Rect& b) {
  if (a.empty()) return b.empty() ? Rect{} : b;
  if (b.empty()) return a;
  return Rect{std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0),
              std::max(a.y1, b.y1)};
}

// Whether inner (not empty) lies wholly inside outer.
inline bool containsRect(const Rect& outer, const Rect& inner) {
  return !inner.empty() && inner.x0 >= outer.x0 && inner.x1 <= outer.x1 && inner.y0 >= outer.y0 &&
         inner.y1 <= outer.y1;
}

inline bool containsPoint(const Rect& r, Point p) {
  return r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1;
}

}  // namespace quillon
