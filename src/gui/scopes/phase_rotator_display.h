#pragma once

#include <cstdint>

#include "gui/scopes/anti_alias.h"
#include "gui/scopes/bound_display.h"
#include "params/displays/analysers.h"

namespace quillon {

// Where bin k of a phase table of `bins` bins lies on a width x height
// picture: the phase step from the bin below (wrapped into -1 .. 1 half
// turns) across, zero in the middle and ±1/11 at the edges; the bin
// upwards, bin 0 at the bottom.
struct PhaseCurvePoint {
  float x;
  float y;
};
PhaseCurvePoint phaseCurvePoint(const float* phase, int32_t k, int32_t bins, int32_t width,
                                int32_t height);

// The phase rotator's curve (kind 29): how much the phase turns from one
// frequency bin to the next, up to 10 kHz.
class PhaseRotatorDisplay final : public BoundDisplay<PCurveDisplay> {
 public:
  PhaseRotatorDisplay(WidgetContext* context, PCurveDisplay* parameter);

  void draw(Canvas& canvas) override;
  void markStale() override;

  AntiAliasLayer layer;
  PlotTarget target;
  DisplayImage image;

 private:
  void rebuild(DisplayImage& picture) override;
};

}  // namespace quillon
