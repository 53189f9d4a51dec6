/*
 * Draws one anti-aliased curve: the constructor clears the layer's floats, each line adds coverage
 * to them, and finish turns the same memory into coloured pixels and blends them over the image.
 * The caller's target is shared by reference; a null buffer in it marks a curve with nothing to
 * draw.
 */
#include "gui/scopes/anti_alias.h"

#include <cstring>

#include "gui/draw/canvas.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/display_image.h"

namespace quillon {

void plotAntiAliasedLine(PlotTarget& target, float x0, float y0, float x1, float y1) {
  CoverageBuffer buffer{target.buffer, target.width, target.height};
  addLineCoverage(buffer, x0, y0, x1, y1, target.halfWidth);
}

// Treats the layer as a single row of count values, so count has to fit in 32 bits.
void resolveLayer(float* coverage, int64_t count, uint32_t colour, float k) {
  // Both conversions are one: the layer's is the coverage resolve at gain k.
  CoverageBuffer buffer{coverage, static_cast<int32_t>(count), count > 0 ? 1 : 0};
  resolveCoverage(buffer, colour, k);
}

AntiAliasCurve::AntiAliasCurve(AntiAliasLayer& layer, PlotTarget& target, float guiScale)
    : layer_(layer), target_(target) {
  target_.halfWidth = guiScale * 0.5f;
  target_.width = layer.width;
  target_.height = layer.height;
  if (layer.pixels != nullptr && layer.width > 0 && layer.height > 0) {
    target_.buffer = layer.coverage();
    std::memset(target_.buffer, 0,
                static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height) * 4u);
  } else {
    target_.buffer = nullptr;
    postMissingBufferMessage();
  }
}

void AntiAliasCurve::finish(DisplayImage& image, uint32_t colour, bool dimmed) {
  // Read before the reset below nulls the pointer; a second finish therefore returns early.
  const bool plotted = target_.buffer != nullptr;
  target_ = PlotTarget{};
  if (!plotted) return;
  resolveLayer(layer_.coverage(), static_cast<int64_t>(layer_.width) * layer_.height, colour,
               dimmed ? 0.5f : 1.0f);
  // An image of another size is left unchanged, although the layer is already converted.
  if (image.pixels == nullptr || image.width != layer_.width || image.height != layer_.height)
    return;
  Canvas::blendRows(image.pixels, image.width, 0, image.width, 0, image.height, layer_.pixels,
                    layer_.width, layer_.height);
}

}  // namespace quillon
