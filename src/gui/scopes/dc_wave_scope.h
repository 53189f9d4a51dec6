#pragma once

#include <cstdint>

#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/scopes/wave_raster.h"
#include "gui/widgets/param_binding.h"
#include "params/displays/scopes.h"

namespace quillon {

// The declipper's scope of a PDcWave: a short window around the largest
// recent output peak, the samples the declipper marks in orange and, for
// the veil scopes, the two veil curves. Rebuilt only when new data came.
class DcWaveScope : public DisplayWidget {
 public:
  DcWaveScope(WidgetContext* context, PDcWave* parameter);
  ~DcWaveScope() override;

  void updateInheritedState() override;
  void resize() override;
  void draw(Canvas& canvas) override;
  bool isActive() const override;
  void markStale() override;

  bool veilMode() const { return param->mode != 0; }
  void releaseMaps();

  PDcWave* param;
  ByteMap trace;
  int32_t traceSlot = -1;
  ByteMap marker;
  int32_t markerSlot = -1;
  ByteMap veil;
  int32_t veilSlot = -1;
  DisplayImage image;

 private:
  int32_t sampleCount() const { return param->readers[0].points; }
  void acquireMaps();
  void render(Canvas& canvas);

  DisplayListener listener_;
  ParamBinding binding_;
};

}  // namespace quillon
