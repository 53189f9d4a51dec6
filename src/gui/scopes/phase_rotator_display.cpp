/*
 * Paints the phase steps between neighbouring bins as one joined curve. A free function maps a bin
 * to a point, and the rebuild walks the bins upwards, linking each point to the previous one.
 * Marking the display stale clears the computed flag of the image that drawing goes through.
 */
#include "gui/scopes/phase_rotator_display.h"

#include <algorithm>

#include "params/displays/analysers.h"

namespace quillon {

namespace {

// The tables hold at most the rotator's largest half frame.
constexpr int32_t kMaxBins = 2048;

}  // namespace

// The bin count must be at least 1, as the height is divided by it.
PhaseCurvePoint phaseCurvePoint(const float* phase, int32_t k, int32_t bins, int32_t width,
                                int32_t height) {
  float d = 0.0f;
  if (k >= 1) {
    d = phase[k] - phase[k - 1];
    // A step across the ±1 seam is wrapped by 2: 0.98 to -0.98 gives -1.96, then 0.04, which at
    // width 220 lands at 110 + 48.4 = 158.4.
    if (d > 1.0f) {
      d -= 2.0f;
    } else if (d < -1.0f) {
      d += 2.0f;
    }
  }
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  float x = w / 2.0f + 5.5f * w * d;
  float y = h - static_cast<float>(k) * h / static_cast<float>(bins);
  // NaN (a table being rewritten) lands in the middle.
  if (!(x == x)) x = w / 2.0f;
  // The NaN test must come first, since this clamp would let a NaN through.
  x = std::min(std::max(x, 0.0f), w - 1.0f);
  y = std::min(std::max(y, 0.0f), h - 1.0f);
  return {x, y};
}

PhaseRotatorDisplay::PhaseRotatorDisplay(WidgetContext* context, PCurveDisplay* parameter)
    : BoundDisplay(context, parameter) {
  target.halfWidth = 0.5f;
  addImage(layer);
  addImage(image);
  bind();
}

void PhaseRotatorDisplay::markStale() {
  image.computed = 0;
  invalidate();
}

void PhaseRotatorDisplay::draw(Canvas& canvas) { drawCached(canvas, image); }

void PhaseRotatorDisplay::rebuild(DisplayImage& picture) {
  const int32_t w = picture.width, h = picture.height;
  if (picture.pixels == nullptr || w <= 0 || h <= 0) return;
  std::fill(picture.pixels, picture.pixels + static_cast<int64_t>(w) * h,
            context->theme->palette(0) | 0xFF000000u);
  const CurveSource* source = param->source;
  AntiAliasCurve curve(layer, target, guiScale());
  // A missing table or a negative count gives 0 bins and no line; 3000 is cut to 2048.
  const int32_t bins =
      source != nullptr && source->table != nullptr && source->tableCount != nullptr
          ? std::min(std::max(*source->tableCount, 0), kMaxBins)
          : 0;
  if (bins >= 1) {
    PhaseCurvePoint previous = phaseCurvePoint(source->table, 0, bins, w, h);
    previous.x = static_cast<float>(w) / 2.0f;
    for (int32_t k = 0; k < bins; ++k) {
      const PhaseCurvePoint p = phaseCurvePoint(source->table, k, bins, w, h);
      curve.line(previous.x, previous.y, p.x, p.y);
      previous = p;
    }
  }
  curve.finish(picture, context->theme->palette(8), false);
}

}  // namespace quillon
