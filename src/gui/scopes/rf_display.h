#pragma once

#include <cstdint>

#include "gui/scopes/anti_alias.h"
#include "gui/scopes/bound_display.h"
#include "params/displays/analysers.h"

namespace quillon {

// The pieces of the RF spectrum picture: ±170 kHz around the carrier over
// the width, 50 dB over the height.
namespace rf_picture {

struct Colours {
  uint32_t mask;
  uint32_t curve;
};
// The shaded mask and the curves, from the background's lightness.
Colours colours(uint32_t background);
// Rows of column i that lie above the RF mask (shaded), of an image
// width x height.
int32_t maskRows(int32_t i, int32_t width, int32_t height);
// Background, mask and the 10 x 10 grid over a width x height image.
void paintBackground(uint32_t* image, int32_t width, int32_t height, uint32_t background,
                     uint32_t mask, uint32_t grid);
// Position of bin offset j (bin - 128) and of a linear value v.
float binX(int32_t j, int32_t width);
float valueY(float v, int32_t height);

}  // namespace rf_picture

// The RF spectrum display (kind 35): the running maximum since the last
// reset dimmed, the values new since the last picture bright, over the
// mask and grid. A right press resets the running maximum.
class RfDisplay final : public BoundDisplay<PRf> {
 public:
  RfDisplay(WidgetContext* context, PRf* parameter);

  void draw(Canvas& canvas) override;
  void markStale() override;
  // The right press: resets when the press is the widget's own.
  int onRightPress();

  AntiAliasLayer layer;
  PlotTarget target;
  DisplayImage image;

 private:
  void rebuild(DisplayImage& picture) override;
  // One curve of 254 segments; `consume` zeroes each value once read.
  void plotCurve(float* values, bool consume, uint32_t colour, bool dimmed);
};

}  // namespace quillon
