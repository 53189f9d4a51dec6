#pragma once

#include <cstdint>

#include "gui/scopes/anti_alias.h"
#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/widgets/param_binding.h"

namespace quillon {

class PCurveDisplay;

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
class PhaseRotatorDisplay final : public DisplayWidget {
 public:
  PhaseRotatorDisplay(WidgetContext* context, PCurveDisplay* parameter);
  ~PhaseRotatorDisplay() override;

  void draw(Canvas& canvas) override;
  void markStale() override;
  bool isActive() const override;

  PCurveDisplay* param;
  AntiAliasLayer layer;
  PlotTarget target;
  DisplayImage image;

 private:
  void rebuild(DisplayImage& picture) override;

  DisplayListener listener_;
  ParamBinding binding_;
};

}  // namespace quillon
