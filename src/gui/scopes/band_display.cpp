/*
 * Draws band response curves over a logarithmic grid from a cached image, with moving analyser
 * bars behind them when these are wanted. New data only marks the image stale; draw() rebuilds it
 * then, or when the analyser is switched on or off, because the image is transparent with bars
 * behind it and opaque without. The bars are never cached: refreshFrame() asks for a repaint each
 * frame and they go straight to the canvas before the image is laid over them. The functions in
 * band_picture hold the geometry and pixel arithmetic and keep no state. Pointer, hover and
 * activity changes meet in updateReadout(), which places and shows the frequency label.
 */
#include "gui/scopes/band_display.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "gui/draw/canvas.h"
#include "gui/fonts/font_set.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/log_frequency_axis.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/input_state.h"
#include "gui/toolkit/messages.h"
#include "params/displays/analysers.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/valued.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace band_picture {

namespace {

// The colour's own top byte is ignored and the division rounds down: a channel of 200 at alpha 128
// becomes 25600 / 255 = 100.
uint32_t premultipliedOf(uint32_t colour, uint32_t alpha) {
  uint32_t out = alpha << 24;
  for (int32_t shift : {16, 8, 0}) out |= (((colour >> shift) & 0xFFu) * alpha / 255u) << shift;
  return out;
}

// Source-over of a straight colour with its own alpha: pixel x (256 - a)
// / 256 plus the colour premultiplied by (a + 1) / 256.
void sourceOverGridPixel(uint32_t& pixel, uint32_t colour) {
  const uint32_t a = colourAlpha(colour);
  uint32_t out = 0;
  // For a colour channel of 100 with alpha 128 over a pixel channel of 255, the sum is (255 * 128
  // >> 8) + (100 * 129 >> 8) = 127 + 50 = 177.
  for (int32_t shift : {24, 16, 8, 0}) {
    const uint32_t src = shift == 24 ? a : (colour >> shift) & 0xFFu;
    const uint32_t c = (((pixel >> shift) & 0xFFu) * (256 - a) >> 8) + (src * (a + 1) >> 8);
    out |= std::min(c, 255u) << shift;
  }
  pixel = out;
}

// The straight-alpha composite of (colour, alpha) over (under, underAlpha),
// premultiplied.
uint32_t over(uint32_t colour, uint32_t alpha, uint32_t under, uint32_t underAlpha) {
  const float al = static_cast<float>(alpha);
  const float as = static_cast<float>(underAlpha) * (1.0f - al / 255.0f);
  const float a = al + as;
  // Two fully transparent inputs would otherwise divide by zero below.
  if (a <= 0.0f) return 0;
  uint32_t straight = 0;
  // Channels are averaged by their share of the alpha, then premultiplied again. Alpha 51 over
  // alpha 102 leaves 102 * 0.8 = 81.6 of the lower one, 132.6 in total; a channel of 255 over 0
  // gives 51 * 255 / 132.6 = 98 before premultiplying.
  for (int32_t shift : {16, 8, 0}) {
    const float c = (al * static_cast<float>((colour >> shift) & 0xFFu) +
                     as * static_cast<float>((under >> shift) & 0xFFu)) /
                    a;
    straight |= static_cast<uint32_t>(std::lround(c)) << shift;
  }
  return premultipliedOf(straight, static_cast<uint32_t>(std::lround(a)));
}

}  // namespace

// Inverse of frequencyAt(): 10 Hz is column 0 and 24 kHz is the full width. At width 1000, 1 kHz
// lands at 1000 * ln(100) / ln(2400) = 591.7. The frequency must be above 0, and the result is not
// clamped.
float columnOf(float hz, int32_t width) {
  return static_cast<float>(width) * (std::log(hz) - kLn10) * kInvLn2400;
}

// The factor is 20 / (48 * ln 10), so the height spans 48 dB with magnitude 1 in row 0. At height
// 480 a magnitude of 0.5 lands near row 60. Magnitudes above 1 give negative rows, so callers
// clamp, and they must pass a value above 0.
float rowOf(float magnitude, int32_t height) {
  return -static_cast<float>(height) * 0.18095602f * std::log(magnitude);
}

// Offset 0 gives 10 Hz, the middle about 490 Hz and the right edge 24 kHz. A plot without width
// answers with 24 kHz instead of dividing by zero.
float frequencyAt(int32_t offset, int32_t width) {
  const float o = width > 0 ? static_cast<float>(offset) / static_cast<float>(width) : 1.0f;
  return 10.0f * std::pow(2400.0f, o);
}

void paintGrid(uint32_t* image, int32_t width, int32_t height, uint32_t major, uint32_t medium,
               uint32_t minor) {
  static constexpr float kLines[] = {20,   30,   40,   50,   60,   70,   80,    90,   100,  200,
                                     300,  400,  500,  600,  700,  800,  900,   1000, 2000, 3000,
                                     4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000};
  // The list must stay in ascending order, because the loop ends at the first line that reaches
  // the right edge.
  for (float f : kLines) {
    const auto c = static_cast<int32_t>(columnOf(f, width) + 0.5f);
    // Lines in the first two columns are left out, as are those in the last column, which keeps
    // the picture's edges free.
    if (c < 2) continue;
    if (c >= width - 1) break;
    const uint32_t colour = (f == 100 || f == 1000 || f == 10000) ? major
                            : (f == 50 || f == 500 || f == 5000)  ? medium
                                                                  : minor;
    for (int32_t y = 0; y < height; ++y)
      sourceOverGridPixel(image[static_cast<int64_t>(y) * width + c], colour);
  }
  // Line i lies i dB below the top, in line with rowOf(). At height 480 the major line, i = 6, is
  // row 60, and the medium ones follow every 6 dB from 12.
  for (int32_t i = 1; i <= 47; ++i) {
    const auto r =
        static_cast<int32_t>(0.5f + static_cast<float>(i) * static_cast<float>(height) / 48.0f);
    if (r <= 1) continue;
    if (r >= height - 1) break;
    const uint32_t colour = i == 6 ? major : i % 6 == 0 ? medium : minor;
    uint32_t* row = image + static_cast<int64_t>(r) * width;
    for (int32_t x = 0; x < width; ++x) sourceOverGridPixel(row[x], colour);
  }
}

// The result has no alpha; the caller adds it. The monitors array needs an entry for each band up
// to nine, and band must not be negative because its remainder indexes the colour tables. With
// none monitored on a dark background, band 4 takes entry 1, 0xFF00FF.
uint32_t bandColour(int32_t band, const uint8_t* monitors, int32_t bandCount, bool light) {
  static constexpr uint32_t kCycle[2][3] = {{0x00FFFF, 0xFF00FF, 0xFFFF00},
                                            {0xFF0000, 0x00FF00, 0x0000FF}};
  static constexpr uint32_t kDimmed[2][3] = {{0x006060, 0x600060, 0x606000},
                                             {0xFF9F9F, 0x9FFF9F, 0x9F9FFF}};
  bool anyMonitored = false;
  for (int32_t b = 0; b < std::min(std::max(bandCount, 0), 9); ++b)
    anyMonitored |= monitors[b] != 0;
  const int32_t shade = light ? 1 : 0;
  if (band >= 0 && band < 9 && monitors[band] != 0) return light ? 0x000000 : 0xFFFFFF;
  return anyMonitored ? kDimmed[shade][band % 3] : kCycle[shade][band % 3];
}

// Works in place: each cell is read as a float and then overwritten with a premultiplied pixel, so
// a buffer can be resolved only once per filling. Walking down each column lets the shadow travel
// in local variables, as the coverage of the cell above is already gone.
void resolveWithShadow(float* coverage, int32_t width, int32_t height, uint32_t colour, float k,
                       uint32_t background) {
  auto* words = reinterpret_cast<uint32_t*>(coverage);
  for (int32_t x = 0; x < width; ++x) {
    uint32_t shadow = 0;  // premultiplied; 0 = none
    uint32_t shadowAlpha = 0;
    for (int32_t y = 0; y < height; ++y) {
      const int64_t at = static_cast<int64_t>(y) * width + x;
      const float c = coverage[at] * k;
      if (c != 0.0f) {
        const auto alpha = static_cast<uint32_t>(255.0f * std::min(std::max(c, 0.0f), 1.0f));
        // The curve pixel covers the shadow cast by the pixel above it, which shows through where
        // the curve's edge is only partly covered.
        words[at] = over(colour, alpha, background, shadowAlpha);
        // Full coverage with k = 1 gives alpha 255 here and a shadow alpha of 102 for the pixel
        // below.
        shadowAlpha = static_cast<uint32_t>(255.0f * std::min(std::max(0.4f * c, 0.0f), 1.0f));
        shadow = shadowAlpha != 0 ? premultipliedOf(background, shadowAlpha) : 0;
      } else if (shadow != 0) {
        words[at] = shadow;
        // Dropping the shadow after one use keeps it a single pixel deep.
        shadow = 0;
        shadowAlpha = 0;
      } else {
        words[at] = 0;
      }
    }
  }
}

// Divides the width that is left among the columns that are left, so rounding evens out and the
// last column ends at the plot's edge. It must be called for j = 0 to 32 in order with the same
// offset. For width 300 and gap 3 the steps are 9 until the last six, which are 10, so those
// columns are 7 wide instead of 6. A very narrow plot can give a width of 0 or less, which the bar
// drawing skips.
Column analyserColumn(int32_t j, int32_t width, int32_t gap, int32_t& offset) {
  const int32_t left = 33 - j;
  const int32_t step = std::max(0, (width + gap - offset) / left);
  const Column c{offset, step - gap};
  offset += step;
  return c;
}

uint32_t compositeOver(uint32_t colour, uint32_t alpha, uint32_t under) {
  uint32_t out = 0xFF000000u;
  for (int32_t shift : {16, 8, 0}) {
    // Adding 127 before the division rounds to the nearest value: 200 at alpha 153 over 100 gives
    // 40927 / 255 = 160.
    const uint32_t c =
        (alpha * ((colour >> shift) & 0xFFu) + (255 - alpha) * ((under >> shift) & 0xFFu) + 127) /
        255;
    out |= c << shift;
  }
  return out;
}

}  // namespace band_picture

namespace {

constexpr int32_t kCpuHeavyId = 2168;  // "Show GUI elements that are CPU heavy"
// The hover label takes the same font as the equaliser editor's readout.
constexpr int32_t kReadoutFontSlot = 3;
constexpr int32_t kColumnGap = 3;
// The band values' reference: 84 on the analyser's scale is the full height.
constexpr float kBandReference = 24.0f;
// A value of 42 therefore fills half the height, and anything above 84 is cut off at the top.
constexpr float kBandFullScale = 84.0f;
// What the graph says while the setting keeps its analyser away, at this
// margin from its top-left corner.
constexpr std::u32string_view kAnalyserNote = U"Analyser off: \"Hide CPU heavy monitoring\" is on";
constexpr int32_t kNoteMargin = 6;

}  // namespace

// The parameter must not be null, as it is read here at once. If the model has no such setting,
// cpuHeavy stays null, and the display then shows neither the analyser nor the note about it.
BandDisplay::BandDisplay(WidgetContext* context, PMbBands* parameter)
    : BoundDisplay(context, parameter), cursor(context, kReadoutFontSlot) {
  target.halfWidth = 0.5f;
  if (parameter->model != nullptr) cpuHeavy = parameter->model->getParam(kCpuHeavyId);
  // The readout floats above the pages in the window's overlay layer.
  cursor.enterOverlay(view());
  addImage(layer);
  addImage(image);
  addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &Widget::onPointerMotion});
  enableHover(0);
  // Comes last, so that the images and the pointer handler are in place before the parameter can
  // call back.
  bind();
}

void BandDisplay::markStale() {
  updateReadout();
  // The mark is set for an inactive display as well, so its first drawing after activation
  // rebuilds the picture.
  image.computed = 0;
  if (active != 0 && param->source != nullptr && param->source->bandCount > 0) invalidate();
}

void BandDisplay::refreshActiveState() {
  DisplayWidget::refreshActiveState();
  updateReadout();
}

void BandDisplay::updateHoverState() {
  const GuiView& v = view();
  const bool hover = v.hoverWidget == this && v.hoverActive;
  if (((stateMask & kStateHover) != 0) != hover) {
    setStateFlags(kStateHover, hover);
    if (attached) updateColors();
  }
  // Runs even when the hover flag did not change, because the pointer may have moved within the
  // display.
  updateReadout();
}

void BandDisplay::updateReadout() {
  const InputState& input = inputState();
  // The hover widget alone is not enough: the pointer must also be visible and lie inside the
  // outer rectangle, or the label would linger after the pointer has left.
  const bool on = view().hoverWidget == this && active != 0 && !input.pointerHidden &&
                  containsPoint(outerRect, input.pointer);
  // The label is moved before it is shown, so it does not appear at its previous place first.
  if (on)
    cursor.place(input.pointer.x, childrenOrigin.x, childrenOrigin.y, contentSize.x, contentSize.y);
  cursor.setShown(on);
}

// Both taps are needed, since drawAnalyser() dereferences them without a further check.
bool BandDisplay::analyserWanted() const {
  if (param->levelTap == nullptr || param->gainTap == nullptr) return false;
  return cpuHeavy != nullptr && cpuHeavy->valueAsFloat(5) != 0.0f;
}

bool BandDisplay::analyserNoted() const {
  return param->levelTap != nullptr && param->gainTap != nullptr && cpuHeavy != nullptr &&
         !analyserWanted();
}

void BandDisplay::drawNote(Canvas& canvas, Point at) {
  if (context->fonts == nullptr || context->theme == nullptr) return;
  note.cache = &context->fonts->cache(kReadoutFontSlot);
  note.colour = isBrightBackground(context->theme->palette(0)) ? 0xFF202020u : 0xFFE0E0E0u;
  // This local layout cursor hides the member of the same name, which is the frequency readout.
  LayoutCursor cursor;
  cursor.cache = note.cache;
  // The run is a member that is laid out again at each drawing; truncating it to the index the
  // cursor reached drops whatever lies beyond the new text.
  note.appendFitting(kAnalyserNote, cursor, image.width - 2 * kNoteMargin,
                     image.height - 2 * kNoteMargin, 0);
  note.truncate(static_cast<size_t>(cursor.index));
  note.draw(canvas, at.x + kNoteMargin, at.y + kNoteMargin);
}

void BandDisplay::refreshFrame() {
  // The pointer may have left for a place that takes no hover: the
  // readout follows it out.
  if (cursor.label != nullptr && cursor.label->hidden == 0) updateReadout();
  // The analyser columns move every frame.
  if (active != 0 && (analyserShown != 0 || analyserWanted())) invalidate();
}

void BandDisplay::draw(Canvas& canvas) {
  if (active == 0) return;
  const uint8_t wanted = analyserWanted() ? 1 : 0;
  // A change of the analyser state forces a rebuild even if the data is current, because
  // background and curve shading differ between the two forms.
  if (image.computed == 0 || wanted != analyserShown) {
    image.computed = 1;
    analyserShown = wanted;
    if (param->source != nullptr) rebuildPicture(*param->source);
  }
  const Point at = contentOrigin();
  if (analyserShown == 0) {
    image.blit(canvas, at.x, at.y);
    // The note goes on the canvas and not into the cached image, so it is added again at each
    // drawing.
    if (analyserNoted()) drawNote(canvas, at);
    return;
  }
  // The bars must come first: the image is mostly transparent in this form and is laid over them.
  drawAnalyser(canvas);
  if (image.pixels != nullptr)
    canvas.drawImage(image.pixels, image.width, image.height, at.x, at.y);
}

void BandDisplay::rebuildPicture(const BandSource& source) {
  const int32_t w = image.width, h = image.height;
  if (image.pixels == nullptr || w <= 0 || h <= 0) return;
  GuiTheme& theme = *context->theme;
  const uint32_t background = theme.palette(0);
  // Zero is a fully transparent pixel, which lets the bars show through between grid and curves.
  std::fill(image.pixels, image.pixels + static_cast<int64_t>(w) * h,
            analyserShown != 0 ? 0u : background | 0xFF000000u);
  // Written as a negation so that NaN is refused too; the picture then stays without a grid.
  if (!(source.sampleRate > 0.0f)) return;
  band_picture::paintGrid(image.pixels, w, h, theme.palette(2), theme.palette(3), theme.palette(4));
  const bool light = isBrightBackground(background);
  const int32_t bands = std::min(std::max(source.bandCount, 0), 9);
  const int32_t n = source.responseCount;
  // The floor keeps the division below finite when the reference level is 0 or negative.
  const float reference = std::max(source.referenceLevel, 1e-4f);
  // With a second set present, the first set is drawn at 40 % and the second on top at full
  // strength. Without it, the first set alone is drawn at full strength.
  const int32_t passes = source.secondSet > 0.0f ? 2 : 1;
  for (int32_t pass = 0; pass < passes; ++pass) {
    const float k = passes == 2 && pass == 0 ? 0.4f : 1.0f;
    for (int32_t b = 0; b < bands; ++b) {
      const float* response = source.responses[pass][b];
      // Each band gets a curve of its own on the shared layer, which must be resolved and blended
      // before the next band begins.
      AntiAliasCurve curve(layer, target, guiScale());
      if (!curve.ready()) continue;
      float px = 0.0f, py = 0.0f;
      for (int32_t i = 0; response != nullptr && i < n; ++i) {
        // Bin i stands for i * sampleRate / n: with 4096 bins at 192 kHz, bin 1 is 46.875 Hz. Bin
        // 0 is raised to 10 Hz, because the logarithm of 0 has no column.
        const float f =
            std::max(static_cast<float>(i) * source.sampleRate / static_cast<float>(n), 10.0f);
        float x = f < 24000.0f ? band_picture::columnOf(f, w) : static_cast<float>(w);
        x = std::min(std::max(x, 0.0f), static_cast<float>(w - 1));
        const float m = loadValue(response[i]) / reference;
        // The floor of -140 dB lies far below the 48 dB shown, so the row clamps to the bottom.
        // The comparison is arranged so that NaN takes the floor too.
        float y = band_picture::rowOf(m >= 1e-7f ? m : 1e-7f, h);
        y = std::min(std::max(y, 0.0f), static_cast<float>(h - 1));
        if (i > 0) curve.line(px, py, x, y);
        px = x;
        py = y;
      }
      const uint32_t colour =
          0xFF000000u | band_picture::bandColour(b, param->bandFlags, bands, light);
      // Over moving bars the curve needs the shadow to stand out; over the opaque background plain
      // coverage is enough.
      if (analyserShown != 0) {
        band_picture::resolveWithShadow(layer.coverage(), layer.width, layer.height, colour, k,
                                        background);
      } else {
        resolveLayer(layer.coverage(), static_cast<int64_t>(layer.width) * layer.height, colour, k);
      }
      Canvas::blendRows(image.pixels, w, 0, w, 0, h, layer.pixels, layer.width, layer.height);
      // Only the line's half-width is carried over to the next curve; the rest of the target is
      // reset.
      target = PlotTarget{target.halfWidth, nullptr, 0, 0};
    }
  }
}

void BandDisplay::drawAnalyser(Canvas& canvas) {
  const Point at = contentOrigin();
  const int32_t w = image.width, h = image.height;
  // The returned clip is the one in force before, and the last line puts it back, so this function
  // must not return early in between.
  const Rect before = canvas.intersectClip(Rect{at.x, at.x + w, at.y, at.y + h});
  // The calling thread's analyser: on the window's loop thread, the
  // window's own (the GUI's one analysis).
  DisplayAnalyser* analyser = workerAnalyser();
  if (!canvas.clip.empty() && analyser != nullptr) {
    float a[kAnalyserColumns] = {}, b[kAnalyserColumns] = {};
    const float delay = param->session != nullptr ? param->session->displayDelay[1] : 0.0f;
    // Both taps are read with the same delay and reference, so their bars can be compared column
    // by column.
    analyser->readBands(0, *param->levelTap, delay, kBandReference, a);
    analyser->readBands(0, *param->gainTap, delay, kBandReference, b);
    GuiTheme& theme = *context->theme;
    const uint32_t accent = theme.palette(8) | 0xFF000000u;
    const uint32_t dimmed = band_picture::compositeOver(accent, 0x99, theme.palette(0));
    auto bar = [&](int32_t left, int32_t width, float share, uint32_t colour) {
      // Bars grow from the bottom: a share of 0.5 at height 300 covers the lowest 150 rows.
      const auto rows = static_cast<int32_t>(std::lround(share * static_cast<float>(h)));
      if (rows <= 0 || width <= 0) return;
      canvas.fillRect(Rect{at.x + left, at.x + left + width, at.y + h - rows, at.y + h}, colour);
    };
    int32_t offset = 0;
    for (int32_t j = 0; j < kAnalyserColumns; ++j) {
      const band_picture::Column c = band_picture::analyserColumn(j, w, kColumnGap, offset);
      const float sa = std::min(std::max(a[j] / kBandFullScale, 0.0f), 1.0f);
      const float sb = std::min(std::max(b[j] / kBandFullScale, 0.0f), 1.0f);
      const auto narrow = static_cast<int32_t>(std::lround(0.2f * static_cast<float>(c.width)));
      // In both branches the left fifth of the column shows the first tap's level and the rest the
      // second's, with the first rising behind it where it is higher. For sa = 0.8 and sb = 0.5,
      // the dimmed bar reaches 0.8, the accent covers its lower part up to 0.5, and the narrow
      // strip restores the dimmed colour at the left. The bars are opaque, so the order of the
      // calls decides what remains visible.
      if (sa > 0.0f && sb < sa) {
        bar(c.left, c.width, sa, dimmed);
        if (sb > 0.0f) bar(c.left, c.width, sb, accent);
        bar(c.left, narrow, std::min(sa, sb), dimmed);
      } else {
        if (sb > 0.0f) bar(c.left, c.width, sb, accent);
        if (sa > 0.0f) bar(c.left, narrow, sa, dimmed);
      }
    }
  }
  canvas.clip = before;
}

}  // namespace quillon
