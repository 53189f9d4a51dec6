#pragma once

#include <cstdint>

#include "gui/draw/rect.h"

namespace quillon {

struct DrawingContext;

// Premultiplied source over destination, the one pixel blend of the GUI:
// every channel (alpha too) becomes s + d * (256 - alpha(s)) >> 8, two
// channels at a time in 32-bit words. A source of 0 leaves d as it is.
inline uint32_t blendPixel(uint32_t s, uint32_t d) {
  const uint32_t k = 256u - (s >> 24);
  return s + ((((d & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu) +
         ((((d >> 8) & 0x00FF00FFu) * k) & 0xFF00FF00u);
}

// The painting side of a back buffer: 32-bit premultiplied ARGB pixels, row
// after row, and the clip every operation stays inside. The clip must lie
// inside the pixels; the operations only ever narrow it.
struct Canvas {
  uint32_t* pixels = nullptr;
  int32_t stride = 0;
  Rect clip;
  DrawingContext* ctx = nullptr;

  // Narrows the clip to its overlap with rect (all zero when they do not
  // overlap; an empty clip stays as it is) and returns the clip before.
  Rect intersectClip(const Rect& rect);

  // Fills rect inside the clip: an opaque colour is stored, any other
  // colour blended over the pixels.
  void fillRect(const Rect& rect, uint32_t colour);

  // Blends a width x height image (rows back to back) with its top-left
  // pixel at (x, y), inside the clip.
  void drawImage(const uint32_t* image, int32_t width, int32_t height, int32_t x, int32_t y);

  // Blends a layer over a buffer of the same coordinates: columns
  // [x0, min(x1, layerWidth)) of rows [y0, min(y1, layerHeight)).
  static void blendRows(uint32_t* destination, int32_t destinationStride, int32_t x0, int32_t x1,
                        int32_t y0, int32_t y1, const uint32_t* layer, int32_t layerWidth,
                        int32_t layerHeight);
};

// The row loops behind the canvas, four pixels per vector step, then two,
// then one; each pixel gets exactly blendPixel's bits.
void fillRowOpaque(uint32_t* row, int32_t count, uint32_t colour);
void blendRowConstant(uint32_t* row, int32_t count, uint32_t colour);
void blendRow(uint32_t* row, const uint32_t* source, int32_t count);

}  // namespace quillon
