#pragma once

#include <cstdint>

#include "gui/scopes/anti_alias.h"
#include "gui/scopes/bound_display.h"
#include "gui/scopes/frequency_cursor.h"
#include "gui/text/glyph_run.h"
#include "params/displays/analysers.h"

namespace quillon {

class DisplayAnalyser;
struct BandSource;

// The pieces of the multiband band picture: 10 Hz .. 24 kHz on a
// logarithmic axis across, 48 dB down.
namespace band_picture {

float columnOf(float hz, int32_t width);
float rowOf(float magnitude, int32_t height);
// Frequency under column offset `offset` of a plot `width` wide.
float frequencyAt(int32_t offset, int32_t width);
// The frequency lines (20 Hz .. 20 kHz) and the 1 dB level lines, each in
// the major, medium or minor grid colour, blended with its own alpha.
void paintGrid(uint32_t* image, int32_t width, int32_t height, uint32_t major, uint32_t medium,
               uint32_t minor);
// Band i's colour (0xRRGGBB): white (black) for a monitored band, the
// three-colour cycle when none is monitored, dimmed ones for the others.
uint32_t bandColour(int32_t band, const uint8_t* monitors, int32_t bandCount, bool light);
// The layer's coverage times k as the colour, each curve pixel with a one
// pixel shadow below it in the background colour at 40 % of its
// coverage, so that a curve stays readable over the analyser columns.
void resolveWithShadow(float* coverage, int32_t width, int32_t height, uint32_t colour, float k,
                       uint32_t background);
// Left edge and width of analyser column j of 33 over `width` pixels
// with `gap` between columns; `offset` runs along (start with 0).
struct Column {
  int32_t left;
  int32_t width;
};
Column analyserColumn(int32_t j, int32_t width, int32_t gap, int32_t& offset);
// Straight ARGB `over` with alpha over an opaque colour, opaque.
uint32_t compositeOver(uint32_t over, uint32_t alpha, uint32_t under);

}  // namespace band_picture

// The multiband stage's band display (kind 26): each band's response
// over frequency, over a fixed grid; for the two main stages, with the
// CPU-heavy elements shown, a 33-column analyser of the stage's two taps
// behind the curves.
class BandDisplay final : public BoundDisplay<PMbBands> {
 public:
  static constexpr int32_t kAnalyserColumns = 33;

  BandDisplay(WidgetContext* context, PMbBands* parameter);

  void draw(Canvas& canvas) override;
  // New band data: the picture is rebuilt at its next drawing, and a
  // repaint is asked for only when the stage has bands to show (a stage
  // without any changes nothing on screen).
  void markStale() override;
  void refreshFrame() override;
  void refreshActiveState() override;
  void updateHoverState() override;
  // The frequency under the pointer while it is over the active display.
  void updateReadout();

  // Whether the analyser goes behind the curves now.
  bool analyserWanted() const;
  // Whether the graph says why it has no analyser: it has both taps, but
  // the CPU-heavy elements are hidden (as on a first start), so a still
  // graph is not taken for a stage that hears nothing.
  bool analyserNoted() const;

  Parameter* cpuHeavy = nullptr;
  uint8_t analyserShown = 1;
  AntiAliasLayer layer;
  PlotTarget target;
  DisplayImage image;
  FrequencyCursor cursor;
  GlyphRun note;

 private:
  void drawNote(Canvas& canvas, Point at);
  void rebuildPicture(const BandSource& source);
  void drawAnalyser(Canvas& canvas);
};

}  // namespace quillon
