#include "gui/scopes/anti_alias.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/draw/canvas.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/display_image.h"

namespace quillon {

void plotAntiAliasedLine(PlotTarget& target, float x0, float y0, float x1, float y1) {
  CoverageBuffer buffer{target.buffer, target.width, target.height};
  addLineCoverage(buffer, x0, y0, x1, y1, target.halfWidth);
}

void resolveLayer(float* coverage, int64_t count, uint32_t colour, float k) {
  // Both conversions are one: the layer's is the coverage resolve at gain k.
  CoverageBuffer buffer{coverage, static_cast<int32_t>(count), count > 0 ? 1 : 0};
  resolveCoverage(buffer, colour, k);
}

AntiAliasCurve::AntiAliasCurve(AntiAliasLayer& layer, PlotTarget& target, float guiScale)
    : layer_(layer), target_(target), inkTop_(INFINITY), inkBottom_(-INFINITY) {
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

void AntiAliasCurve::line(float x0, float y0, float x1, float y1) {
  if (target_.buffer == nullptr) return;
  // A flat segment's band reaches at most the half-width above and below
  // its ends, a steep one's no further than its ends along y.
  inkTop_ = std::min(inkTop_, std::min(y0, y1) - target_.halfWidth);
  inkBottom_ = std::max(inkBottom_, std::max(y0, y1) + target_.halfWidth);
  plotAntiAliasedLine(target_, x0, y0, x1, y1);
}

void AntiAliasCurve::finish(DisplayImage& image, uint32_t colour, bool dimmed) {
  const bool plotted = target_.buffer != nullptr;
  target_ = PlotTarget{};
  // No segment, or every one above or below the picture: nothing to blend.
  if (!plotted || !(inkTop_ < static_cast<float>(layer_.height)) || !(inkBottom_ >= 0.0f)) return;
  // Rows [floor(top), floor(bottom)] within the picture.
  const int32_t top = static_cast<int32_t>(std::max(inkTop_, 0.0f));
  const int32_t bottom =
      std::min(static_cast<int32_t>(std::min(inkBottom_, static_cast<float>(layer_.height))) + 1,
               layer_.height);
  resolveLayer(layer_.coverage() + static_cast<int64_t>(top) * layer_.width,
               static_cast<int64_t>(bottom - top) * layer_.width, colour, dimmed ? 0.5f : 1.0f);
  if (image.pixels == nullptr || image.width != layer_.width || image.height != layer_.height)
    return;
  Canvas::blendRows(image.pixels, image.width, 0, image.width, top, bottom, layer_.pixels,
                    layer_.width, layer_.height);
}

}  // namespace quillon
