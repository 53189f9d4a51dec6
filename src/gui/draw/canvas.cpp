#include "gui/draw/canvas.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace quillon {

namespace {

// Integer lanes of 128 and 64 bits: SSE2 on x86-64, NEON (or plain words)
// on ARM; the arithmetic is exact integer work, so every target gives the
// same bits as blendPixel.
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint32_t U32x2 __attribute__((vector_size(8)));
typedef uint16_t U16x4 __attribute__((vector_size(8)));

template <class V>
V loadLanes(const uint32_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
void storeLanes(uint32_t* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// blendPixel per 32-bit lane. A channel times k is at most 255 x 256, so the
// two-channels-per-word products fit 16-bit lanes: the low halves of the
// products are the scalar rule's masked terms. The source is added in 32-bit
// lanes, so a source that is not premultiplied carries across channels just
// as the scalar rule does.
template <class V32, class V16>
V32 blendLanes(V32 s, V32 d) {
  const V32 k = 256u - (s >> 24);
  const V16 k2 = (V16)(k | (k << 16));
  const V16 low = (V16)(d & 0x00FF00FFu);
  const V16 high = (V16)((d >> 8) & 0x00FF00FFu);
  return s + (V32)((V16)((low * k2) >> 8)) + (V32)((V16)((high * k2) & 0xFF00u));
}

}  // namespace

void fillRowOpaque(uint32_t* row, int32_t count, uint32_t colour) {
  const U32x4 c4 = {colour, colour, colour, colour};
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) storeLanes(row + i, c4);
  for (; i < count; ++i) row[i] = colour;
}

void blendRowConstant(uint32_t* row, int32_t count, uint32_t colour) {
  const U32x4 s4 = {colour, colour, colour, colour};
  int32_t i = 0;
  for (; i + 4 <= count; i += 4)
    storeLanes(row + i, blendLanes<U32x4, U16x8>(s4, loadLanes<U32x4>(row + i)));
  if (i + 2 <= count) {
    const U32x2 s2 = {colour, colour};
    storeLanes(row + i, blendLanes<U32x2, U16x4>(s2, loadLanes<U32x2>(row + i)));
    i += 2;
  }
  if (i < count) row[i] = blendPixel(colour, row[i]);
}

void blendRow(uint32_t* row, const uint32_t* source, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4)
    storeLanes(row + i,
               blendLanes<U32x4, U16x8>(loadLanes<U32x4>(source + i), loadLanes<U32x4>(row + i)));
  if (i + 2 <= count) {
    storeLanes(row + i,
               blendLanes<U32x2, U16x4>(loadLanes<U32x2>(source + i), loadLanes<U32x2>(row + i)));
    i += 2;
  }
  if (i < count) row[i] = blendPixel(source[i], row[i]);
}

Rect Canvas::intersectClip(const Rect& rect) {
  const Rect before = clip;
  if (rect == clip || clip.empty()) return before;
  if (rect.empty() || rect.y0 >= clip.y1 || clip.y0 >= rect.y1 || clip.x0 >= rect.x1 ||
      rect.x0 >= clip.x1) {
    clip = Rect{};
    return before;
  }
  clip = Rect{std::max(clip.x0, rect.x0), std::min(clip.x1, rect.x1), std::max(clip.y0, rect.y0),
              std::min(clip.y1, rect.y1)};
  return before;
}

void Canvas::fillRect(const Rect& rect, uint32_t colour) {
  const Rect before = intersectClip(rect);
  const int32_t count = clip.x1 - clip.x0;
  if (count > 0) {
    for (int32_t y = clip.y0; y < clip.y1; ++y) {
      uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride + clip.x0;
      if ((colour >> 24) == 255u)
        fillRowOpaque(row, count, colour);
      else
        blendRowConstant(row, count, colour);
    }
  }
  clip = before;
}

void Canvas::drawImage(const uint32_t* image, int32_t width, int32_t height, int32_t x, int32_t y) {
  if (width <= 0 || height <= 0) return;
  // An image placed near the int32 limits ends at the limit, not past it.
  auto end = [](int32_t start, int32_t length) {
    return static_cast<int32_t>(std::min<int64_t>(int64_t{start} + length, INT32_MAX));
  };
  const Rect before = intersectClip(Rect{x, end(x, width), y, end(y, height)});
  const int32_t count = clip.x1 - clip.x0;
  if (count > 0) {
    for (int32_t py = clip.y0; py < clip.y1; ++py) {
      const uint32_t* source = image + (int64_t{py} - y) * width + (int64_t{clip.x0} - x);
      blendRow(pixels + static_cast<std::ptrdiff_t>(py) * stride + clip.x0, source, count);
    }
  }
  clip = before;
}

void Canvas::blendRows(uint32_t* destination, int32_t destinationStride, int32_t x0, int32_t x1,
                       int32_t y0, int32_t y1, const uint32_t* layer, int32_t layerWidth,
                       int32_t layerHeight) {
  // Negative starts would address pixels before both buffers.
  const int32_t xa = std::max(x0, 0);
  const int32_t xb = std::min(x1, layerWidth);
  const int32_t ya = std::max(y0, 0);
  const int32_t yb = std::min(y1, layerHeight);
  if (xa >= xb) return;
  for (int32_t y = ya; y < yb; ++y)
    blendRow(destination + static_cast<std::ptrdiff_t>(y) * destinationStride + xa,
             layer + static_cast<std::ptrdiff_t>(y) * layerWidth + xa, xb - xa);
}

}  // namespace quillon
