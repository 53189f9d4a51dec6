/*
 * Keeps a scrolling picture of a ring-buffer history and paints only the part that is new. The
 * display hands the count of new entries to the graph, which saves them up until they fill at
 * least one pixel column. render() then plans the columns, shifts the old picture left and draws
 * bars or traces in the strip freed at the right, carrying the unused remainder to the next time.
 * A full redraw replaces this with a fresh background and the whole span. Mouse and key messages
 * change the span shown through zoom().
 */
#include "gui/scopes/bs412_display.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fm/bs412/bs412_history.h"
#include "gui/draw/canvas.h"
#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/meter_bar.h"
#include "gui/scopes/scope_palette.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/input_state.h"
#include "gui/toolkit/messages.h"
#include "params/displays/bs412.h"
#include "params/model/model.h"
#include "params/objects/valued.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

constexpr int kBs412CaptionSlot = 3;

struct TraceColours {
  uint32_t extra1, extra2, range, lineA, lineB;
};

TraceColours traceColours(bool bright) {
  if (bright) return {0xFF404000u, 0xFF602000u, 0xFF7F0000u, 0xFFFF0000u, 0xFF000000u};
  return {0xFFFFFF00u, 0xFFDCC88Cu, 0xFF7F3020u, 0xFFFF6040u, 0xFFFFFFFFu};
}

// The remainder of a negative number is negative in C++, so the ring is added once more: index -7
// in a ring of 100 becomes 93. The ring length must be above 0.
int32_t wrapIndex(int64_t i, int32_t ring) {
  return static_cast<int32_t>(((i % ring) + ring) % ring);
}

// The height itself is allowed, so a stroke can run down to the bottom edge of the last row.
float clampTraceRow(double y, int32_t height) {
  return static_cast<float>(std::min(std::max(y, 0.0), static_cast<double>(height)));
}

// 0 dB at a ninth of a half, one dB every ninth of the height.
double rowOfLevel(double v, int32_t height) {
  // The factor 8.685889 is 20 / ln 10. At height 180, level 1 is row 10 and level 0.5, about -6
  // dB, is row 130.4. The level must be above 0, which the traces check first.
  const double h = static_cast<double>(height);
  return h / 18.0 - (h / 9.0) * 8.685889 * std::log(v);
}

float scaleOf(const WidgetContext& context) {
  return context.fonts != nullptr ? context.fonts->sizeScale : 1.0f;
}

}  // namespace

// Turns the number of waiting entries into whole pixel columns and the ring entries that cover
// them. With 1000 entries over 400 pixels, an entry is 0.4 pixels wide. Four waiting entries then
// give one column, three entries to draw, and 4 - 1 / 0.4 = 1.5 entries left waiting.
Bs412Columns planBs412Columns(double pending, int32_t entries, int32_t width, bool fullRedraw,
                              int32_t writeIndex, int32_t ringLength) {
  Bs412Columns c;
  if (entries <= 0 || width <= 0 || ringLength <= 0) return c;
  const double h = static_cast<double>(width) / static_cast<double>(entries);
  c.pixelsPerEntry = h;
  if (fullRedraw) pending = entries;
  const double whole = std::floor(pending);
  c.fraction = pending - whole;
  // The small addition lets a product that rounding left just short of a whole column still count
  // as that column.
  const double cw = std::floor(whole * h + 1.0 / 255.0);
  c.count = static_cast<int32_t>(c.fraction * h + cw);
  // If no column is complete, the waiting entries are handed back untouched and go on adding up.
  c.pendingAfter = pending;
  if (c.count == 0) return c;
  // More entries may be waiting than the span shows; the shift in render() relies on the count not
  // exceeding the width.
  c.count = std::min(c.count, width);
  // Rounded up, so an entry only partly inside the new columns is drawn as well.
  c.drawn = static_cast<int32_t>(std::ceil(cw / h) + std::ceil(c.fraction));
  c.start = wrapIndex(static_cast<int64_t>(writeIndex) - c.drawn, ringLength);
  if (fullRedraw) {
    c.pendingAfter = 0;
  } else {
    const double left = whole - cw / h;
    // A remainder worth less than 1/255 of a pixel is treated as rounding error and dropped, so it
    // cannot build up.
    c.pendingAfter = left < 1.0 / (255.0 * h) ? 0.0 : left;
  }
  return c;
}

// Draws horizontal lines at offset and at multiples of spacing from it, starting at firstColumn so
// that columns drawn earlier are not touched. A spacing of 0 leaves only the line at offset.
void drawBs412Grid(uint32_t* pixels, int32_t width, int32_t height, int32_t offset, int32_t spacing,
                   bool bright, bool marked, int32_t firstColumn) {
  for (int32_t y = 0; y < height; ++y) {
    const int32_t k = y - offset;
    int32_t level = -1;
    if (k == 0)
      level = 85;
    else if (spacing != 0 && k % spacing == 0)
      level = 32;
    // With the marker, the first line below the top one is strengthened to 64 and the second to
    // 85, the strength of the top line.
    if (marked && k != 0) {
      if (k == spacing) level = 64;
      if (k == 2 * spacing) level = 85;
    }
    if (level < 0) continue;
    const auto l = static_cast<uint32_t>(level);
    uint32_t* row = pixels + static_cast<int64_t>(y) * width;
    for (int32_t x = std::max(firstColumn, 0); x < width; ++x) {
      uint32_t out = 0xFF000000u;
      for (int shift : {16, 8, 0}) {
        const uint32_t c = (row[x] >> shift) & 0xFFu;
        // The line limits a channel instead of blending: on a dark background level 85 lifts 0 to
        // 85 but leaves 200 alone, and on a bright one it lowers 255 to 170. Traces stronger than
        // the line thus keep their colour.
        out |= (bright ? std::min(c, 255u - l) : std::max(c, l)) << shift;
      }
      row[x] = out;
    }
  }
}

// ------------------------------------------------------------ graph

Bs412HistoryGraph::Bs412HistoryGraph(WidgetContext* context, PBs412* parameter)
    : DisplayWidget(context), param(parameter) {
  addImage(image);
  addImage(coverage);
}

Bs412HistoryGraph::~Bs412HistoryGraph() {
  releaseDisplaySlot(coverage);
  releaseDisplaySlot(image);
}

// A bypass makes the graph inactive even while its parameter is active.
bool Bs412HistoryGraph::isActive() const {
  return param != nullptr && activeFor(param) && !param->bypassShown();
}

int32_t Bs412HistoryGraph::entriesShown() const {
  if (param == nullptr) return 0;
  // Four entries per unit of the value, rounded to the nearest: a value of 60 shows 240 entries.
  return static_cast<int32_t>(4.0f * param->getValue(5) + 0.5f);
}

// The base class goes first, because dataChanged() works with the image's new size and picks up
// its request for a full redraw.
void Bs412HistoryGraph::resize() {
  DisplayWidget::resize();
  dataChanged();
}

// A negative count stands for a history that cannot be continued and asks for a full redraw. The
// picture is not marked stale here; that takes a call of dataChanged() afterwards.
void Bs412HistoryGraph::addPending(int32_t entries) {
  if (entries >= 0) {
    pending += entries;
  } else {
    fullRedraw = 1;
    image.fullRedraw = 0;
  }
}

void Bs412HistoryGraph::dataChanged() {
  if (image.fullRedraw != 0) {
    fullRedraw = 1;
    image.fullRedraw = 0;
  }
  const int32_t e = entriesShown();
  if (e <= 0 || image.width <= 0 || image.height <= 0) {
    // With nothing to draw the picture counts as current, so no repaint is asked for.
    image.computed = 1;
    return;
  }
  // New entries make the picture stale only once they fill a column: 2 entries at 400 pixels for
  // 1000 are 0.8 pixels and wait, while 3 are 1.2 and are drawn. A picture already stale stays so.
  if (fullRedraw != 0)
    image.computed = 0;
  else if (image.computed != 0)
    image.computed = static_cast<double>(image.width) / e * pending < 1.0 ? 1 : 0;
  if (image.computed == 0 && active != 0) invalidate();
}

void Bs412HistoryGraph::draw(Canvas& canvas) {
  if (active == 0) return;
  if (image.computed == 0 && image.pixels != nullptr) render();
  image.computed = 1;
  const Point at = contentOrigin();
  image.blit(canvas, at.x, at.y);
}

void Bs412HistoryGraph::render() {
  const int32_t e = entriesShown();
  if (e <= 0) return;
  const int32_t w = image.width;
  const int32_t h = image.height;
  const bool full = fullRedraw != 0;
  if (full) {
    const uint32_t bg = premultiplied(context->theme->palette(kScopeBackground));
    std::fill(image.pixels, image.pixels + static_cast<int64_t>(w) * h, bg);
  }
  const Bs412History* history = param->source();
  // Both loads use acquire order, so the reads of the series further down cannot move ahead of
  // them.
  if (history == nullptr || history->valid.load(std::memory_order_acquire) == 0) {
    fullRedraw = 0;
    return;
  }
  // At least 1, since the ring length is used as a divisor.
  const int32_t ring = std::max(history->entries, 1);
  const int32_t write = wrapIndex(history->writePos.load(std::memory_order_acquire), ring);
  const Bs412Columns c = planBs412Columns(pending, e, w, full, write, ring);
  // Returns before the shift and before pending is changed, so the entries wait for the next call.
  if (c.count == 0) return;
  pending = c.pendingAfter;
  int32_t first = 0;
  if (!full) {
    // Shift the picture left by the new columns; they start transparent.
    for (int32_t y = 0; y < h; ++y) {
      uint32_t* row = image.row(y);
      // Source and destination overlap, which memmove allows and memcpy does not.
      std::memmove(row, row + c.count, static_cast<size_t>(w - c.count) * sizeof(uint32_t));
      std::fill(row + (w - c.count), row + w, 0u);
    }
    first = w - c.count;
  }
  // Either way, only the columns from first onwards are painted; after a full redraw that is the
  // whole width.
  if (param->barMode)
    drawBar(*history, c, first);
  else
    drawTraces(*history, c, first);
  fullRedraw = 0;
}

// Clears the shared coverage for one trace and must be paired with endTrace(). On false there is
// no buffer, and the caller must not draw.
bool Bs412HistoryGraph::beginTrace() {
  if (coverage.pixels == nullptr || coverage.width <= 0 || coverage.height <= 0) {
    postMissingBufferMessage();
    return false;
  }
  std::fill(coverage.coverage(),
            coverage.coverage() + static_cast<int64_t>(coverage.width) * coverage.height, 0.0f);
  return true;
}

void Bs412HistoryGraph::endTrace(uint32_t colour, float gain, int32_t firstColumn) {
  CoverageBuffer buffer{coverage.coverage(), coverage.width, coverage.height};
  // Resolves the coverage in place, so the next trace has to start with beginTrace() again.
  // Blending begins at firstColumn, which keeps strokes that spill to the left off the finished
  // picture.
  resolveCoverage(buffer, colour, gain);
  Canvas::blendRows(image.pixels, image.width, firstColumn, image.width, 0, image.height,
                    coverage.pixels, coverage.width, coverage.height);
}

void Bs412HistoryGraph::drawBar(const Bs412History& hist, const Bs412Columns& c,
                                int32_t firstColumn) {
  const int32_t height = image.height;
  // Value 1 lies at z and value 0 eight steps of m lower. At height 160 that is z = 10 and m = 20,
  // so 0.5 reaches row 90, and 0 would be row 170 and is clamped to 160.
  const int32_t z = height / 16;
  const int32_t m = height / 8;
  const auto hpe = static_cast<float>(c.pixelsPerEntry);
  const float* bar = hist.series[kBs412Bar];
  const int32_t ring = std::max(hist.entries, 1);
  if (bar != nullptr && beginTrace()) {
    CoverageBuffer buffer{coverage.coverage(), coverage.width, coverage.height};
    for (int32_t i = 0; i < c.drawn; ++i) {
      const float v = bar[wrapIndex(static_cast<int64_t>(c.start) + i, ring)];
      // The middle of entry i, moved left by the part of an entry that is not complete yet.
      const float x = static_cast<float>(firstColumn + (i + 0.5) * c.pixelsPerEntry -
                                         c.fraction * c.pixelsPerEntry);
      const float y = clampTraceRow(z + 8.0 * m * (1.0 - static_cast<double>(v)), height);
      // Each bar is a vertical stroke down to the bottom edge, as wide as its entry.
      addLineCoverageRowMajor(buffer, x, y, x, static_cast<float>(height), hpe / 2.0f);
    }
    endTrace(context->theme->palette(kScopeTrace), hpe, firstColumn);
  }
  const bool bright = isBrightBackground(context->theme->palette(kScopeBackground));
  drawBs412Grid(image.pixels, image.width, height, z, m, bright, false, firstColumn);
}

void Bs412HistoryGraph::drawTraces(const Bs412History& hist, const Bs412Columns& c,
                                   int32_t firstColumn) {
  const int32_t height = image.height;
  const double hpe = c.pixelsPerEntry;
  const float s = scaleOf(*context);
  const int32_t ring = std::max(hist.entries, 1);
  const bool bright = isBrightBackground(context->theme->palette(kScopeBackground));
  const TraceColours colours = traceColours(bright);
  auto entry = [&](int32_t i) { return wrapIndex(static_cast<int64_t>(c.start) + i, ring); };
  auto barX = [&](int32_t i) {
    return static_cast<float>(firstColumn + (i + 0.5) * hpe - c.fraction * hpe);
  };
  auto row = [&](double v) { return clampTraceRow(rowOfLevel(v, height), height); };
  CoverageBuffer buffer{coverage.coverage(), coverage.width, coverage.height};

  // A vertical stroke per entry between a range's low and high values.
  auto rangeTrace = [&](int lowSeries, int highSeries, bool skipMissing, bool wholeRows,
                        float width, float gain, uint32_t colour) {
    const float* low = hist.series[lowSeries];
    const float* high = hist.series[highSeries];
    if (low == nullptr || high == nullptr || !beginTrace()) return;
    // Taken after beginTrace() has confirmed that the layer has memory.
    buffer.data = coverage.coverage();
    for (int32_t i = 0; i < c.drawn; ++i) {
      const int32_t k = entry(i);
      // For the two extra ranges a low value of 2 or more means the entry has none.
      if (skipMissing && low[k] >= 2.0f) continue;
      // Capped at 1, so that no stroke rises above the 0 dB line.
      const double lo = std::min(static_cast<double>(low[k]), 1.0);
      const double hi = std::min(static_cast<double>(high[k]), 1.0);
      // The logarithm needs a value above 0; the negated tests also drop NaN.
      if (!(lo > 0.0) || !(hi > 0.0)) continue;
      // The higher level has the smaller row, so the stroke runs downwards from y0 to y1.
      float y0 = row(hi);
      float y1 = row(lo);
      if (wholeRows) {
        y0 = static_cast<float>(static_cast<int32_t>(y0));
        y1 = static_cast<float>(static_cast<int32_t>(y1));
      }
      const float x = barX(i);
      addLineCoverageRowMajor(buffer, x, y0, x, y1, width);
    }
    endTrace(colour, gain, firstColumn);
  };
  // A polyline through the entries' values that are above 0, bridging the
  // others; one point more than strokes, ending at the entry being filled.
  auto lineTrace = [&](int series, double lift, uint32_t colour) {
    const float* v = hist.series[series];
    if (v == nullptr || !beginTrace()) return;
    buffer.data = coverage.coverage();
    bool havePrevious = false;
    float px = 0, py = 0;
    for (int32_t j = 0; j <= c.drawn; ++j) {
      const double value = v[entry(j)];
      if (!(value > 0.0)) continue;
      // Points sit at the entries' left edges, not at their middles as the strokes do, so the line
      // begins right at the edge of the older picture.
      const auto x = static_cast<float>(firstColumn + j * hpe);
      const float y = row(value + lift);
      if (havePrevious) {
        if (std::fabs(y - py) > std::fabs(x - px))
          addLineCoverageRowMajor(buffer, px, py, x, y, s / 2.0f);
        else
          addLineCoverage(buffer, px, py, x, y, s / 2.0f);
      }
      px = x;
      py = y;
      havePrevious = true;
    }
    endTrace(colour, 1.0f, firstColumn);
  };

  Parameter* extra =
      param->model != nullptr ? param->model->getParam(PARAM_SHOW_DEESSER_DEBASSER) : nullptr;
  // A model without this setting is treated as if it were switched off.
  if (extra != nullptr && extra->valueAsFloat(5) != 0.0f) {
    const auto hf = static_cast<float>(hpe);
    rangeTrace(kBs412Extra1Low, kBs412Extra1High, true, false, hf / 2.0f, hf, colours.extra1);
    rangeTrace(kBs412Extra2Low, kBs412Extra2High, true, false, hf / 2.0f, hf, colours.extra2);
  }
  // The width does not fall below the font scale nor the gain below 1, so the range stays visible
  // when entries are narrower than a pixel: at 0.4 pixels and scale 1 the half-width is 0.5 and
  // the gain 1.
  rangeTrace(kBs412RangeLow, kBs412RangeHigh, false, true,
             std::max(static_cast<float>(hpe), s) / 2.0f, std::max(static_cast<float>(hpe), 1.0f),
             colours.range);
  // Drawn after the ranges and before the lines, so both lines stay on top. Offset and spacing
  // follow rowOfLevel(): at height 180 they are 10 and 20, one line per dB.
  drawBs412Grid(image.pixels, image.width, height, static_cast<int32_t>(height / 18.0),
                static_cast<int32_t>(height / 9.0), bright, hist.marker != 0, firstColumn);
  lineTrace(kBs412LineA, 0.0, colours.lineA);
  lineTrace(kBs412LineB, 1e-9, colours.lineB);
}

// ------------------------------------------------------------ display

Bs412Display::Bs412Display(WidgetContext* context, Parameter* parameter)
    : BoxLayout(context, 1),
      caption(context, kBs412CaptionSlot),
      graph(context, dynamic_cast<PBs412*>(parameter)),
      item_(dynamic_cast<PBs412*>(parameter)),
      binding(*this, *this, parameter) {
  setDistribution(kFromEnd);
  caption.setMode(kTextWrapped);
  caption.setSizePolicy({4, 0});
  graph.setSizePolicy({4, 4});
  addChild(&graph);
  addChild(&caption);
  graph.updateVisibility();
  caption.updateVisibility();
  addHandler<Msg::Wheel>();
  addHandler<Msg::StepUp>();
  addHandler<Msg::StepDown>();
  addHandler<Msg::Left>();
  addHandler<Msg::Right>();
  addHandler<Msg::Up>();
  addHandler<Msg::Down>();
  addHandler<Msg::LeftPress>();
  // Attached last, when children and handlers are complete; the destructor detaches it before any
  // of them goes.
  binding.attach();
}

Bs412Display::~Bs412Display() { binding.detach(); }

Parameter* Bs412Display::parameter() { return item_; }

void Bs412Display::refreshCaption() {
  if (item_ == nullptr) return;
  std::u32string text;
  utf8ToUtf32String(text, item_->formatValue(0, item_->getValue(5)));
  caption.setText(text);
  // The new entries must be added before dataChanged(), which decides from the total whether a
  // column is full.
  graph.addPending(item_->takeLocalPending());
  graph.dataChanged();
}

void Bs412Display::updateState() {
  if (item_ == nullptr) return;
  const bool active = graph.isActive();
  // The graph has no binding of its own, so its active flag is set here.
  graph.active = active ? 1 : 0;
  const bool grey = !active;
  for (Widget* w :
       {static_cast<Widget*>(&graph), static_cast<Widget*>(&caption), static_cast<Widget*>(this)}) {
    // Colours are updated only for a widget whose grey state really changes.
    if (((w->stateMask & kStateGreyed) != 0) != grey) {
      w->setStateFlags(kStateGreyed, grey);
      if (w->attached != 0) w->updateColors();
    }
  }
  graph.invalidate();
  // The caption stays while the bypass hides the graph: it says so.
  const bool captionShown = active || item_->bypassShown();
  if ((caption.hidden == 0) != captionShown) {
    caption.hidden = captionShown ? 0 : 1;
    caption.updateVisibility();
  }
}

// A factor above 1 lengthens the span and one below 1 shortens it, within fixed limits. The value
// goes to the master parameter, not to the graph.
void Bs412Display::zoom(float factor) {
  if (item_ == nullptr) return;
  LinkedSpan* end = item_->master();
  const float now = end->getValue(5);
  end->setValue(std::min(std::max(now * factor, kShortest), kLongest));
}

// Returns 1 for a message it has used and 0 for one it leaves to others.
int Bs412Display::onMessage(Bs412Display& d, int code) {
  const GuiView& v = d.view();
  const bool holdsHover = v.hoverWidget == &d && v.hoverActive != 0;
  switch (static_cast<Msg>(code)) {
    case Msg::LeftPress:
      if (!d.takeHoverIfTarget()) return 0;
      // A click arms the step messages, and the next one disarms them again.
      d.zoomArmed ^= 1;
      return 1;
    case Msg::Wheel: {
      if (!d.takeHoverIfTarget()) return 0;
      float& step = inputState().scrollStep[1];
      // The exponential makes equal steps in opposite directions cancel out: one step up
      // multiplies by 0.905, one step down by 1.105.
      d.zoom(std::exp(0.1f * -step));
      // The reference points into the shared input state, so zeroing it marks the scroll as used
      // up.
      step = 0.0f;
      return 1;
    }
    case Msg::StepUp:
    case Msg::StepDown:
      // Steps count only while armed and with the pointer on this display; the direction keys
      // below need neither.
      if (d.zoomArmed == 0 || !holdsHover) return 0;
      d.zoom(static_cast<Msg>(code) == Msg::StepUp ? 0.5f : 2.0f);
      return 1;
    case Msg::Right:
    case Msg::Down:
      d.zoom(0.5f);
      return 1;
    case Msg::Left:
    case Msg::Up:
      d.zoom(2.0f);
      return 1;
    default:
      return 0;
  }
}

}  // namespace quillon
