#pragma once

#include <cstdint>

#include "gui/scopes/bound_display.h"
#include "gui/scopes/mpx_picture.h"
#include "params/displays/scopes.h"

namespace quillon {

struct DrawingContext;
struct ScopeScratch;

// The composite signal's spectrum: a filled, anti-aliased curve from 0 Hz
// up to the span the FM features need, 45 dB high, with an afterglow and
// eight level lines. Redrawn whenever the parameter brings a new window.
class MpxDisplay final : public BoundDisplay<PMpx> {
 public:
  MpxDisplay(WidgetContext* context, PMpx* parameter);
  ~MpxDisplay() override;

  void updateInheritedState() override;
  void draw(Canvas& canvas) override;
  void resize() override;
  void markStale() override { markImageStale(image); }

  DisplayImage image;
  // Fill (afterglow) and coverage bytes: (width + 5) x (height + 1) each,
  // held while the image is.
  uint8_t* fillMap = nullptr;
  int32_t fillSlot = -1;
  uint8_t* coverageMap = nullptr;
  int32_t coverageSlot = -1;

 private:
  void rebuild(DisplayImage& target) override;
  // Takes or gives back the maps so that they follow the image.
  void followImage();
  void releaseMaps();

  int32_t mapWidth_ = 0;
  int32_t mapHeight_ = 0;
  DrawingContext* tables_ = nullptr;
  ScopeScratch* scratch_ = nullptr;
  mpx_picture::Palettes palettes_{};
};

}  // namespace quillon
