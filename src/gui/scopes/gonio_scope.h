#pragma once

#include <cstdint>

#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/widgets/param_binding.h"
#include "params/displays/scopes.h"

namespace quillon {

// The stereo XY display of a PGonio: the recent samples of its two taps
// as a cloud of anti-aliased dots over a picture that fades from frame to
// frame, under a fixed scale.
class GonioScope : public DisplayWidget {
 public:
  GonioScope(WidgetContext* context, PGonio* parameter);
  ~GonioScope() override;

  void draw(Canvas& canvas) override;
  bool isActive() const override;
  // New samples: a picture taken after a new block starts from the plain
  // background, then it fades.
  void markStale() override;

  PGonio* param;
  uint8_t clearPending = 0;
  float dotHalfSize = 0.5f;
  AntiAliasLayer coverage;
  DisplayImage image;

 private:
  int32_t sampleCount() const { return param->readers[0].points; }
  void render(Canvas& canvas);

  DisplayListener listener_;
  ParamBinding binding_;
};

}  // namespace quillon
