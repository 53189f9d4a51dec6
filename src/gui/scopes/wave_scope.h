#pragma once

#include <cstdint>

#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/scopes/scope_scratch.h"
#include "gui/scopes/wave_raster.h"
#include "params/displays/scopes.h"

namespace quillon {

struct DrawingContext;

// The drawing context a scope draws with: the canvas's, or (a canvas of a
// buffer without one) the set drawingTablesFor keeps, made on first use.
DrawingContext* scopeTablesFor(const Canvas& canvas);

// "Draw scopes at half height": the wide margins, read through the
// parameter's model.
bool scopesAtHalfHeight(const Parameter& parameter);

// Hands a scope's use of the shared scratch back however its draw ends.
struct ScratchUse {
  ScopeScratch& scratch;
  ~ScratchUse() { --scratch.useCount; }
};

// The window's live waveform of a PWave, view 0: one signal, optionally a
// second one that marks parts of it in orange. Scrolling windows rasterise
// only the new points and move the rest; short persistent windows redraw
// everything over a fading afterglow. The panel around it owns it.
class WaveScope : public DisplayWidget {
 public:
  WaveScope(WidgetContext* context, PWave* parameter);
  ~WaveScope() override;

  // Acquires the coverage maps when the scope comes on screen, gives them
  // back when it goes.
  void updateInheritedState() override;
  // A new size starts the picture over.
  void resize() override;
  void draw(Canvas& canvas) override;
  bool isActive() const override;
  // The panel sizes the scope: it fills whatever the panel gets.
  Point measureMinimum() override { return {}; }
  // The parameter's refresh: the points it added, then the redraw decision.
  void markStale() override;

  // Adds the points of the last refresh (a start over clears the picture).
  void accumulateNewPoints();
  // Invalidates when enough new points arrived for a column, or the
  // picture is to start over.
  void decideRedraw();
  void releaseMaps();

  PWave* param;
  WaveViewRecord record;
  ByteMap map1;
  int32_t map1Slot = -1;
  ByteMap map2;
  int32_t map2Slot = -1;
  int32_t pending = 0;
  uint8_t clearRequest = 0;
  DisplayImage image;

 private:
  bool acquireMaps();
  // Draws the new picture into the image; false leaves the old one.
  bool render(Canvas& canvas);
};

}  // namespace quillon
