/*
 * Renders a stereo measurement history into a cached image and blits that image on each draw. A
 * stale mark clears image.computed, and the next draw then rebuilds the whole picture from the
 * parameter's source: background, centre line, grid, dots, then the curve. Dots and curve take
 * turns in one shared coverage buffer, which has to be cleared, filled with strokes, resolved to a
 * colour and blended before the other may use it. The binding is attached after the images are
 * registered and detached before they are released.
 */
#include "gui/scopes/azimuth_display.h"

#include <algorithm>
#include <cmath>

#include "gui/draw/canvas.h"
#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/meter_bar.h"
#include "gui/scopes/scope_palette.h"
#include "params/displays/status.h"
#include "processing/display/display_sources.h"

namespace quillon {

namespace {

// A scaled correction at or below this marks an entry without one.
constexpr float kMissing = -10000.0f;
// Bounds the array render() keeps on its stack; gridColumns() stops while a pair of columns still
// fits.
constexpr int32_t kMaxGridColumns = 8192;

// Blends over what the column already holds, so the background has to be filled first. A column
// outside the image is ignored.
void blendColumn(DisplayImage& image, int32_t x, uint32_t straight) {
  if (x < 0 || x >= image.width) return;
  const uint32_t c = premultiplied(straight);
  for (int32_t y = 0; y < image.height; ++y) {
    uint32_t& p = image.row(y)[x];
    p = blendPixel(c, p);
  }
}

// Any other kind of parameter gives null, which leaves the display inactive.
PAzimuth* asAzimuth(Parameter* p) {
  return p != nullptr && p->kind == TYPE_AZIMUTH ? dynamic_cast<PAzimuth*>(p) : nullptr;
}

}  // namespace

AzimuthDisplay::AzimuthDisplay(WidgetContext* context, Parameter* parameter)
    : DisplayWidget(context),
      param(asAzimuth(parameter)),
      listener_(*this, param),
      binding_(*this, listener_, param) {
  addImage(image);
  addImage(coverage);
  binding_.attach();
}

AzimuthDisplay::~AzimuthDisplay() {
  binding_.detach();
  releaseDisplaySlot(image);
  releaseDisplaySlot(coverage);
}

bool AzimuthDisplay::isActive() const { return param != nullptr && activeFor(param); }

void AzimuthDisplay::markStale() {
  image.computed = 0;
  if (attached != 0) invalidate();
}

// Places lines at multiples of 10 on both sides of the centre, leaving out a multiple equal to the
// range. With width 400 and range 48, a step of 10 is 41.67 pixels, so the first pair falls in
// columns 158 and 242, and k runs to 4 for eight columns in all.
int32_t AzimuthDisplay::gridColumns(int32_t width, float gridRange, int32_t* columns,
                                    int32_t capacity) {
  const float cx = static_cast<float>(width) * 0.5f;
  const auto n = static_cast<int32_t>(gridRange);
  int32_t count = 0;
  if (n <= 10) return 0;
  for (int32_t k = 1; 10 * k < n && count + 2 <= capacity; ++k) {
    const float step = static_cast<float>(10 * k) * cx / static_cast<float>(n);
    for (float x : {cx - step + 0.5f, cx + step + 0.5f}) {
      const auto column = static_cast<int32_t>(x);
      if (column >= 0 && column < width) columns[count++] = column;
    }
  }
  return count;
}

void AzimuthDisplay::draw(Canvas& canvas) {
  if (active == 0) return;
  // The image is marked computed even if it had no pixels to render into, so nothing is tried
  // again until the next stale mark.
  if (image.computed == 0 && image.pixels != nullptr) render(param->source);
  image.computed = 1;
  const Point at = contentOrigin();
  image.blit(canvas, at.x, at.y);
}

void AzimuthDisplay::render(const StereoAnalysis* source) {
  const GuiTheme& theme = *context->theme;
  const int32_t w = image.width;
  const int32_t h = image.height;
  const float cx = static_cast<float>(w) * 0.5f;
  std::fill(image.pixels, image.pixels + static_cast<int64_t>(w) * h,
            premultiplied(theme.palette(kScopeBackground)));
  blendColumn(image, static_cast<int32_t>(cx), theme.palette(kScopeCentreLine));
  // Without a source the picture stays at background and centre line.
  if (source == nullptr) return;
  int32_t columns[kMaxGridColumns];
  const int32_t n = gridColumns(w, source->rate, columns, kMaxGridColumns);
  for (int32_t i = 0; i < n; ++i) blendColumn(image, columns[i], theme.palette(kScopeGrid));

  const float lineWidth = (context->fonts != nullptr ? context->fonts->sizeScale : 1.0f) * 0.5f;
  if (coverage.pixels == nullptr || coverage.width <= 0 || coverage.height <= 0) {
    postMissingBufferMessage();
    return;
  }
  // The strokes are summed as floats in the layer's own memory, and resolving turns the same
  // memory into pixels. That is why each trace begins with clear().
  CoverageBuffer buffer{coverage.coverage(), coverage.width, coverage.height};
  auto clear = [&] {
    std::fill(buffer.data, buffer.data + static_cast<int64_t>(buffer.width) * buffer.height, 0.0f);
  };
  auto blendTrace = [&](int paletteIndex) {
    resolveCoverage(buffer, theme.palette(paletteIndex), 1.0f);
    Canvas::blendRows(image.pixels, w, 0, w, 0, h, coverage.pixels, coverage.width,
                      coverage.height);
  };
  // The peak maps to the image's edge; the floor prevents a division by zero in silence. In an
  // image 400 wide, half the peak lands at 200 + 200 * 0.5 = column 300.
  const float scale = 1.0f / std::max(source->peak, 1e-12f);
  auto column = [&](float scaled) {
    return std::min(std::max(cx + cx * scaled, 0.0f), static_cast<float>(w - 1));
  };
  auto rowOf = [&](int32_t i) {
    return std::min(std::max(static_cast<float>(i) * static_cast<float>(h) / kEntries, 0.0f),
                    static_cast<float>(h));
  };

  // Entry i is half i % 2 of point i / 2: both halves of a point share it.
  clear();
  for (int32_t i = 0; i < kEntries; ++i) {
    const StereoPoint& p = source->points[i / 2];
    // The two halves of a point carry separate valid flags, so one may give a dot while the other
    // is left out.
    if ((i % 2 == 0 ? p.firstValid : p.secondValid) == 0) continue;
    const float x = column(p.first[i % 2] * scale);
    const float y = rowOf(i);
    addLineCoverage(buffer, x - lineWidth, y, x + lineWidth, y, lineWidth);
  }
  // Blended before the curve is drawn, so the curve lies on top of the dots.
  blendTrace(kScopeSecondTrace);

  clear();
  // Starting at the centre keeps the curve on the centre line until the first entry that has a
  // correction.
  float px = cx;
  float py = 0;
  for (int32_t i = 0; i < kEntries; ++i) {
    const float scaled = source->points[i / 2].second[i % 2] * scale;
    // A missing correction keeps the curve where it was.
    const float x = scaled <= kMissing ? px : column(scaled);
    const float y = rowOf(i);
    // The first entry only sets the starting point of the polyline.
    if (i > 0) {
      // Segments that are steeper than 45 degrees go to the row-major variant, the flatter ones to
      // the plain one.
      if (std::fabs(y - py) > std::fabs(x - px))
        addLineCoverageRowMajor(buffer, px, py, x, y, lineWidth);
      else
        addLineCoverage(buffer, px, py, x, y, lineWidth);
    }
    px = x;
    py = y;
  }
  blendTrace(kScopeTrace);
}

}  // namespace quillon
