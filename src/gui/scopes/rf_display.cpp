/*
 * Paints the RF spectrum into an image that draw hands to the cached drawing. markStale looks for
 * fresh peaks and marks the image for recomputing when it finds one. rebuild then lays down
 * background, mask and grid, and plots the running maximum followed by the fresh peaks. Plotting
 * the fresh peaks zeroes them, so the next markStale sees just what has arrived since.
 */
#include "gui/scopes/rf_display.h"

#include <algorithm>
#include <cmath>

#include "gui/scopes/coverage.h"
#include "gui/toolkit/input_state.h"
#include "params/displays/analysers.h"

namespace quillon {

namespace rf_picture {

namespace {

// The channels are not masked, so each must be 0 to 255; the callers here clamp before passing
// them.
uint32_t rgb(int32_t r, int32_t g, int32_t b) {
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}

// Source-over of the grid colour with its own alpha, on every channel.
uint32_t blendGrid(uint32_t pixel, uint32_t premultiplied, uint32_t alpha) {
  uint32_t out = 0;
  for (int32_t shift : {24, 16, 8, 0}) {
    // The grid colour is already multiplied by its alpha, so just the pixel is scaled. With alpha
    // 128, a pixel channel of 200 and a grid channel of 100 give 100 + 50 = 150. The limit below
    // keeps a sum from carrying into the next channel.
    const uint32_t c = ((pixel >> shift) & 0xFFu) * (256 - alpha) >> 8;
    out |= std::min<uint32_t>(c + ((premultiplied >> shift) & 0xFFu), 255u) << shift;
  }
  return out;
}

}  // namespace

// On the dark branch a background of 32, 32, 32 gives the mask 160, 64, 64; on the bright branch
// 255, 255, 255 gives the mask 127, 31, 31 and the curve 31, 0, 31.
Colours colours(uint32_t background) {
  const auto r = static_cast<int32_t>(colourRed(background));
  const auto g = static_cast<int32_t>(colourGreen(background));
  const auto b = static_cast<int32_t>(colourBlue(background));
  if (!isBrightBackground(background)) {
    return {rgb(std::min(r + 128, 255), std::min(g + 32, 255), std::min(b + 32, 255)), 0xFF00FF00u};
  }
  const int32_t dim = std::max(g - 224, 0);
  return {rgb(std::max(r - 128, 0), std::max(g - 224, 0), std::max(b - 224, 0)), rgb(dim, 0, dim)};
}

int32_t maskRows(int32_t i, int32_t width, int32_t height) {
  const float f = std::fabs(static_cast<float>(i) * (340.0f / static_cast<float>(width)) - 170.0f);
  const float depth = PRf::maskDb(f);
  if (depth <= 0.0f) return 0;
  // The factor 0.02 spreads 50 dB over the height: a depth of 20 dB at a height of 200 gives 80
  // rows. Deeper values are limited to the full column.
  const auto n = static_cast<int32_t>(depth * static_cast<float>(height) * 0.02f + 0.5f);
  return std::min(n, height);
}

void paintBackground(uint32_t* image, int32_t width, int32_t height, uint32_t background,
                     uint32_t mask, uint32_t grid) {
  std::fill(image, image + static_cast<int64_t>(width) * height, background | 0xFF000000u);
  for (int32_t i = 0; i < width; ++i) {
    const int32_t rows = maskRows(i, width, height);
    for (int32_t y = 0; y < rows; ++y) image[static_cast<int64_t>(y) * width + i] = mask;
  }
  const uint32_t a = colourAlpha(grid);
  uint32_t premultiplied = a << 24;
  for (int32_t shift : {16, 8, 0})
    premultiplied |= (((grid >> shift) & 0xFFu) * (a + 1) >> 8) << shift;
  for (int32_t k = 0; k <= 10; ++k) {
    const int32_t x = k * width / 10;
    // The last line falls on x = width, outside the image. At a width of 500 the lines stand at 0,
    // 50 and so on up to 450.
    if (x >= width) continue;
    for (int32_t y = 0; y < height; ++y) {
      uint32_t& p = image[static_cast<int64_t>(y) * width + x];
      p = blendGrid(p, premultiplied, a);
    }
  }
  for (int32_t k = 0; k <= 10; ++k) {
    // One line per 5 dB, matching the 50 dB of the mask and the curves. Where a row crosses a
    // vertical line the grid is blended twice.
    const int32_t y = 5 * k * height / 50;
    if (y >= height) continue;
    uint32_t* row = image + static_cast<int64_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) row[x] = blendGrid(row[x], premultiplied, a);
  }
}

// 272 bins span the width, which makes 1.25 kHz per bin, with offset 0 in the middle. plotCurve
// uses offsets -127 to 127, so at a width of 272 the curve runs from x = 9 to 263.
float binX(int32_t j, int32_t width) {
  const float x = (0.5f + static_cast<float>(j) / 272.0f) * static_cast<float>(width);
  return std::min(std::max(x, 0.0f), static_cast<float>(width - 1));
}

float valueY(float v, int32_t height) {
  const float floor = static_cast<float>(height - 1);
  // NaN reads as the floor; 0.02 x height per dB below 1.0.
  if (!(v >= 0.0001f)) v = 0.0001f;
  // The factor is 0.02 * 20 / ln 10. A value of 0.1 is 20 dB down and lands at 0.4 of the height;
  // values above 1.0 are held at row 0.
  const float y = -0.17371778f * static_cast<float>(height) * std::log(v);
  return std::min(std::max(y, 0.0f), floor);
}

}  // namespace rf_picture

namespace {

int rightPress(void* data, void** /*slot*/) {
  return static_cast<RfDisplay*>(data)->onRightPress();
}

}  // namespace

RfDisplay::RfDisplay(WidgetContext* context, PRf* parameter) : BoundDisplay(context, parameter) {
  target.halfWidth = 0.5f;
  addImage(layer);
  addImage(image);
  addMessageHandler(static_cast<int>(Msg::RightPress), {this, &rightPress});
  bind();
}

void RfDisplay::markStale() {
  const float* fresh = param->peakHold[0].get();
  bool any = false;
  // Bin 0 is left out because plotCurve neither draws nor clears it; a value there would keep the
  // picture stale for good.
  for (int32_t i = 1; i < 256 && !any; ++i) any = fresh[i] != 0.0f;
  if (any) {
    image.computed = 0;
    image.fullRedraw = 0;
    if (active != 0) invalidate();
  } else if (image.fullRedraw == 0) {
    // Nothing new: the picture drawn last stays.
    image.computed = 1;
  }
}

int RfDisplay::onRightPress() {
  if (!takeHoverIfTarget()) return 0;
  param->resetPeaks();
  return 1;
}

void RfDisplay::draw(Canvas& canvas) { drawCached(canvas, image); }

void RfDisplay::plotCurve(float* values, bool consume, uint32_t colour, bool dimmed) {
  const int32_t w = image.width, h = image.height;
  AntiAliasCurve curve(layer, target, guiScale());
  float prevY = rf_picture::valueY(values[1], h);
  // Cleared after prevY has taken its row, so the first segment still starts at the value read.
  if (consume) values[1] = 0.0f;
  for (int32_t b = 1; b < 255; ++b) {
    const float y = rf_picture::valueY(values[b + 1], h);
    if (consume) values[b + 1] = 0.0f;
    // Segments that lie on the floor are not drawn.
    if (std::min(prevY, y) < static_cast<float>(h - 1)) {
      curve.line(rf_picture::binX(b - 128, w), prevY, rf_picture::binX(b - 127, w), y);
    }
    // Updated for skipped segments too, so a curve leaving the floor starts from the neighbouring
    // bin.
    prevY = y;
  }
  curve.finish(image, colour, dimmed);
}

void RfDisplay::rebuild(DisplayImage& picture) {
  const int32_t w = picture.width, h = picture.height;
  if (picture.pixels == nullptr || w <= 0 || h <= 0) return;
  const uint32_t background = context->theme->palette(0);
  const rf_picture::Colours c = rf_picture::colours(background);
  rf_picture::paintBackground(picture.pixels, w, h, background, c.mask, context->theme->palette(2));
  // Leaves before the consuming pass, so without a source the fresh peaks are kept.
  if (param->source == nullptr) return;
  // plotCurve draws into the member image, so picture must be that same image. The dimmed maximum
  // goes first and the fresh curve over it.
  plotCurve(param->source->peak, false, c.curve, true);
  plotCurve(param->peakHold[0].get(), true, c.curve, false);
}

}  // namespace quillon
