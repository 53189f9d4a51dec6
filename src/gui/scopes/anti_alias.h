#pragma once

#include <cstdint>

namespace quillon {

class AntiAliasLayer;
class DisplayImage;

// What the curve plotter draws into: the layer's floats and size, and the
// line's half-width (half the GUI scale). Zeroed once the layer is blended.
struct PlotTarget {
  float halfWidth = 0.0f;
  float* buffer = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

// Adds the anti-aliased coverage of the segment to the target (the coverage
// model of addLineCoverage with the target's half-width); overlaps add up.
// Nothing without a buffer.
void plotAntiAliasedLine(PlotTarget& target, float x0, float y0, float x1, float y1);

// One anti-aliased curve over a display's main image:
//   AntiAliasCurve curve(layer, target, scale);   // fills and clears the layer
//   curve.line(...) ...                           // plots segments
//   curve.finish(image, colour, dimmed);          // resolves and blends
// A missing layer (no block, or 0 x 0) posts the missing-buffer message once
// per curve; its lines then add nothing and finish leaves the image alone.
class AntiAliasCurve {
 public:
  AntiAliasCurve(AntiAliasLayer& layer, PlotTarget& target, float guiScale);
  void line(float x0, float y0, float x1, float y1) {
    plotAntiAliasedLine(target_, x0, y0, x1, y1);
  }
  bool ready() const { return target_.buffer != nullptr; }
  // Converts the layer (gain 0.5 dimmed, else 1) to the colour, zeroes the
  // target and blends the layer over `image` over its full size.
  void finish(DisplayImage& image, uint32_t colour, bool dimmed);

 private:
  AntiAliasLayer& layer_;
  PlotTarget& target_;
};

// The layer conversion: each non-zero coverage c becomes the premultiplied
// word of (r, g, b) at alpha trunc(clamp(c * k, 0, 1) * 255).
void resolveLayer(float* coverage, int64_t count, uint32_t colour, float k);

}  // namespace quillon
