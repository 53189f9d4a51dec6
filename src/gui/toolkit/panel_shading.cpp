#include "gui/toolkit/panel_shading.h"

#include <algorithm>

#include "gui/toolkit/geometry.h"

namespace quillon {

namespace {

// The fade of one axis at position p: 1 at the outer edge, falling by
// 1/width a pixel; 0 inside. Single precision, as the GUI computes
// everywhere, so both machines shade alike.
float bandFactor(int32_t p, int32_t inner0, int32_t inner1, int32_t before, int32_t after) {
  if (before > 0 && p < inner0) return static_cast<float>(inner0 - p) / static_cast<float>(before);
  if (after > 0 && p >= inner1) return static_cast<float>(p - inner1) / static_cast<float>(after);
  return 0.0f;
}

// The shading colour laid over `old` with weight a (0..255).
uint32_t shadeOver(uint32_t colour, uint32_t a, uint32_t old) {
  uint32_t source = a << 24;
  for (int shift = 0; shift < 24; shift += 8)
    source |= ((((colour >> shift) & 0xFFu) * (a + 1)) >> 8) << shift;
  return blendPixel(source, old);
}

}  // namespace

void shadePanelEdges(Canvas& canvas, const Rect& box, uint32_t shadeColor, const ShadeWidths& w) {
  const uint32_t alpha = shadeColor >> 24;
  if (alpha == 0 || (w.left == 0 && w.right == 0 && w.top == 0 && w.bottom == 0)) return;
  const Rect area = intersect(box, canvas.clip);
  if (area.empty()) return;
  const int32_t xi0 = box.x0 + w.left, xi1 = box.x1 - w.right;
  const int32_t yi0 = box.y0 + w.top, yi1 = box.y1 - w.bottom;
  const float scale = static_cast<float>(alpha) / 255.0f;
  for (int32_t py = area.y0; py < area.y1; ++py) {
    const float row = bandFactor(py, yi0, yi1, w.top, w.bottom);
    const bool insideRows = py >= yi0 && py < yi1;
    uint32_t* pixels = canvas.pixels + static_cast<std::ptrdiff_t>(py) * canvas.stride;
    for (int32_t px = area.x0; px < area.x1; ++px) {
      if (insideRows && px >= xi0 && px < xi1) {
        px = xi1 - 1;  // the untouched middle of the row
        continue;
      }
      const float factor = std::max(std::max(bandFactor(px, xi0, xi1, w.left, w.right), row), 0.0f);
      const float coverage = std::min(1.0f, scale * factor);
      const auto a = static_cast<uint32_t>(255.0f * coverage);
      pixels[px] = shadeOver(shadeColor, a, pixels[px]);
    }
  }
}

}  // namespace quillon
