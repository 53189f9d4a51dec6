#pragma once

#include <cstdint>

#include "gui/draw/canvas.h"
#include "gui/toolkit/widget.h"
#include "params/displays/meters.h"

namespace quillon {

class CompactMeter;
class GuiTheme;
class Parameter;
class PResampleStatus;

// Named entries of the theme's palette the meters paint with.
namespace meter_palette {
constexpr int kDisplayBackground = 0;
constexpr int kNeutralFill = 1;
constexpr int kContrastMark = 7;
constexpr int kLightAccent = 8;
constexpr int kMainAccent = 9;
constexpr int kGateMark = 10;
constexpr int kAlertRed = 11;
constexpr int kMeterLow = 14;
constexpr int kMeterMid = 15;
constexpr int kMeterHigh = 16;
}  // namespace meter_palette

// floor(x + 0.5): the rounding of every meter geometry.
int32_t nearestInt(double x);
// A straight ARGB colour as the canvas takes it: each channel c becomes
// (c * (alpha + 1)) >> 8.
uint32_t premultiplied(uint32_t straight);
// Source-over of two straight colours, rounded to the nearest.
uint32_t compositeStraight(uint32_t over, uint32_t under);
uint32_t withAlphaByte(uint32_t colour, uint32_t alpha);

// A value that is not a number or lies at 4e11 or beyond becomes 0 and its
// source is reported once: the parameters' own guard, so the window and the
// browser report the same sources.
void guardNaN(int32_t id, float* value, const char* name);

// The scale of a meter or bare-scale parameter; null for other kinds.
const MeterScale* meterScaleOf(Parameter* parameter);

// The two colours of a meter by its colour type.
void meterColours(const GuiTheme& theme, int32_t colourType, uint32_t* colour,
                  uint32_t* excessColour, bool translucent);

// Measures fractions along one axis of a rectangle set before every use.
struct BarPainter {
  uint8_t axis = 0;  // 0 x, 1 y
  const MeterScale* scale = nullptr;
  int32_t extentX = 0, extentY = 0, x = 0, y = 0;

  int32_t length() const { return axis == 0 ? extentX : extentY; }
  int32_t thickness() const { return axis == 0 ? extentY : extentX; }
  void setRect(int32_t width, int32_t height, int32_t px, int32_t py) {
    extentX = width;
    extentY = height;
    x = px;
    y = py;
  }
  // Fills nearest(L * hi) pixels, from nearest(L * lo) forwards, or ending
  // there when fromAnchor is clear.
  void fillSpan(Canvas& canvas, uint32_t colour, bool fromAnchor, double lo, double hi) const;
  void drawTicks(Canvas& canvas) const;
};

// The pixels [offset, offset + length) along the painter's axis over its
// whole thickness, in a straight colour; only the canvas clip limits it.
void fillSpanPixels(const BarPainter& painter, Canvas& canvas, int32_t offset, int32_t length,
                    uint32_t colour);

// The fixed scales of the resampler's two bars: rate (-2 % .. +2 %) and
// buffer filling (0 .. 100 %).
const MeterScale& resampleRateScale();
const MeterScale& resampleFillScale();

// The resampler's rate is boosted while c < (a - 1) b sqrt(min(2 (a - 1), 1)).
bool resamplerTurbo(const PResampleStatus& status);
// The figures of the resampler status the bars show.
float resamplerFill(const PResampleStatus& status);
float resamplerRatio(const PResampleStatus& status);

// One level bar: the main, excess, limit, gate and median values of a
// meter, or a resampler's rate or buffer filling, painted at each frame
// from the parameter's view-0 values.
class MeterBar : public Widget {
 public:
  static constexpr int16_t kMeterReadout = 2;
  static constexpr int16_t kRateReadout = 0;
  static constexpr int16_t kFillReadout = 1;

  MeterBar(WidgetContext* context, Parameter* parameter);
  ~MeterBar() override;

  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  // A bar is as thick as its style asks and stretches along its axis.
  Point measureMinimum() override { return measurePreferred(); }
  Point measurePreferred() override { return Point{thickness, thickness}; }
  // Along the axis the bar stretches; across it keeps its thickness.
  void setThickness(int32_t pixels);
  bool isOpaque() const override { return true; }

  void draw(Canvas& canvas) override;
  // Paints one bar into extent (w, h) at (x, y); values are fractions.
  void paintBar(Canvas& canvas, int32_t width, int32_t height, int32_t x, int32_t y, float meter,
                float excess, float limit, float gate, float median, bool translucent,
                uint32_t barColour, uint32_t excessColour);
  bool isActive() const;
  // Re-reads the activity and repaints.
  void refreshActive();
  void markStale();
  void onStyleChanged(int32_t markerSize);

  Parameter* parameter = nullptr;
  CompactMeter* owner = nullptr;
  int16_t readoutKind = kMeterReadout;
  uint8_t vertical = 0;
  uint8_t combined = 1;
  uint8_t inverted = 0;
  uint8_t reversed = 0;
  uint8_t centreColours = 0;
  uint8_t noScale = 0;
  int32_t markerHalfWidth = 1;
  int32_t thickness = 10;
  uint8_t active = 0;
  BarPainter painter;
  BarPainter sidePainter;

 private:
  void drawDisplayOne(Canvas& canvas, PDisplayOne& p, const Rect& r);
  void drawDisplayTwo(Canvas& canvas, PDisplayTwo& p, const Rect& r);
  void drawResample(Canvas& canvas, const PResampleStatus& p, const Rect& r);
  uint32_t background() const;
};

// The bar of the compact meters, by its other name.
using LevelBar = MeterBar;

}  // namespace quillon
