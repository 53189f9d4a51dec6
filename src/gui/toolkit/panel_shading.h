#pragma once

#include <cstdint>

#include "gui/draw/canvas.h"

namespace quillon {

// Widths of the shaded bands along a panel's sides, in pixels; 0 = none.
struct ShadeWidths {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// Shades the edges of `box` (inside the canvas's clip): each band is the
// shading colour, fully laid on at the box's outer edge and fading linearly
// towards the inside; the colour's alpha scales the whole effect. In a corner
// the stronger of the two bands wins. Pixels inside all bands are untouched.
void shadePanelEdges(Canvas& canvas, const Rect& box, uint32_t shadeColor,
                     const ShadeWidths& widths);

}  // namespace quillon
