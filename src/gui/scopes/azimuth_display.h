#pragma once

#include <cstdint>

#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/widgets/param_binding.h"

namespace quillon {

class PAzimuth;
struct StereoAnalysis;

// The stereo stage's azimuth correction: the latest 512 measurements as
// dots and the applied correction as a curve, placed across by their value
// around a centre line and down by their place in the history, over
// vertical grid lines every 10 units.
class AzimuthDisplay : public DisplayWidget {
 public:
  static constexpr int32_t kEntries = 512;

  AzimuthDisplay(WidgetContext* context, Parameter* parameter);
  ~AzimuthDisplay() override;

  void draw(Canvas& canvas) override;
  void markStale() override;
  bool isActive() const override;

  // The grid columns of an image `width` wide for a grid range; count
  // returned (at most capacity).
  static int32_t gridColumns(int32_t width, float gridRange, int32_t* columns, int32_t capacity);

  PAzimuth* param;
  AntiAliasLayer coverage;
  DisplayImage image;

 private:
  void render(const StereoAnalysis* source);
  DisplayListener listener_;
  ParamBinding binding_;
};

}  // namespace quillon
