#pragma once

#include <cstdint>
#include <vector>

#include "gui/scopes/bound_display.h"
#include "params/displays/analysers.h"

namespace quillon {

struct SpectrumSource;

// The picture side of the scrolling spectrogram, apart from the widget: a
// float history of height x 512 (row y, history column t; the newest
// column last) and the picture's scroll state. Each frame renders only the
// columns that new spectra added.
class SpectrogramRenderer {
 public:
  static constexpr int32_t kColumns = 512;

  // Colour of a history value at scale s: the fourth root of v x s over
  // 1024 steps, black through blue and purple to white.
  static uint32_t colour(float v, float scale);
  // One image row's value of a history row of `values` + 1 bins (bins
  // 0 .. values, the highest at the top), covering [y, y + 1) x values /
  // height of it.
  static float rowValue(const float* row, int32_t values, int32_t y, int32_t height);

  // Zeroes the history for a new height (the next frame re-reads all rows).
  void setHeight(int32_t height);
  // The frame's update from `source` channel `channel` (-1: the picture
  // stays as it is): `seen` is the count the parameter's refresh saw,
  // `fullRedraw` forces every column (and is cleared).
  void render(const SpectrumSource& source, int32_t channel, int32_t seen, DisplayImage& image);

  float scaleInUse = -1.0f;
  float fractionalScroll = 0.0f;
  int32_t lastDrawnCount = 0;
  int32_t lastDrawnHeight = -1;
  std::vector<float> history;  // height x 512
  int32_t historyHeight = 0;

 private:
  void renderColumn(DisplayImage& image, int32_t x, float step);
};

// The spectrogram of a spectral stage's input or output (kind 36): time
// to the right, frequency upwards, level as colour.
class SpectrumDisplay final : public BoundDisplay<PSpectrum> {
 public:
  SpectrumDisplay(WidgetContext* context, PSpectrum* parameter);

  void draw(Canvas& canvas) override;
  void resize() override;
  void markStale() override { markImageStale(image); }

  DisplayImage image;
  SpectrogramRenderer renderer;

 private:
  void rebuild(DisplayImage& target) override;
};

}  // namespace quillon
