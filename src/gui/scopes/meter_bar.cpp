/*
 * Paints level bars: a single meter, several channels as strips or as their mean, or a resampler's
 * rate or filling. MeterBar::draw picks the routine by the parameter's kind; the meter routines
 * fetch fractions and colours and hand them to paintBar, which layers spans, ticks and marker.
 * Spans go through a BarPainter, whose rectangle has to be set before each use, and end in
 * fillSpanPixels, which takes straight colours and premultiplies them. Colour mixes are kept in a
 * small per-thread cache.
 */
#include "gui/scopes/meter_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/draw/gui_theme.h"
#include "gui/widgets/param_binding.h"
#include "params/displays/status.h"
#include "params/objects/parameter.h"

namespace quillon {

namespace {

constexpr uint32_t kMajorTick = 0xCC666666u;
constexpr uint32_t kMinorTick = 0x4C808080u;
// Already premultiplied: the line between two channel strips.
constexpr uint32_t kSeparator = 0xCC515151u;
constexpr uint32_t kTranslucentAlpha = 0x99;

// The remainder in [0, m) for m > 0, whatever the sign of a.
int64_t floorMod(int64_t a, int64_t m) {
  // C++ gives % the sign of a: -7 % 5 is -2, which the next line lifts to 3. Scales may start
  // below zero.
  const int64_t q = a % m;
  return q < 0 ? q + m : q;
}

}  // namespace

// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2.
int32_t nearestInt(double x) { return static_cast<int32_t>(std::floor(x + 0.5)); }

uint32_t withAlphaByte(uint32_t colour, uint32_t alpha) {
  return (colour & 0x00FFFFFFu) | (alpha & 0xFFu) << 24;
}

// The a + 1 makes the ends exact: at alpha 255 a channel is multiplied by 256 and shifted back
// unchanged, at alpha 0 it becomes 0. At alpha 153 white gives (255 * 154) >> 8 = 153, so no
// channel exceeds its alpha.
uint32_t premultiplied(uint32_t c) {
  const uint32_t a = c >> 24;
  auto channel = [a, c](int shift) { return (((c >> shift) & 0xFFu) * (a + 1)) >> 8; };
  return a << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
}

namespace {

// The lower colour counts with its own alpha times what the upper lets through. 0x99FFFFFF on
// opaque black has a = 153 and underWeight = 102, so alpha is 255 and each channel 153 * 255 / 255
// = 153: 0xFF999999.
uint32_t compositeStraightUncached(uint32_t over, uint32_t under) {
  const double a = static_cast<double>(over >> 24);
  const double b = static_cast<double>(under >> 24);
  const double underWeight = b * (1.0 - a / 255.0);
  const double alpha = a + underWeight;
  const int32_t outAlpha = nearestInt(alpha);
  // Stops before the division by alpha, which is zero when both colours are fully transparent.
  if (outAlpha == 0) return 0;
  uint32_t out = static_cast<uint32_t>(outAlpha) << 24;
  for (int shift : {16, 8, 0}) {
    const double x = static_cast<double>((over >> shift) & 0xFFu);
    const double y = static_cast<double>((under >> shift) & 0xFFu);
    const int32_t v = std::clamp(nearestInt((a * x + underWeight * y) / alpha), 0, 255);
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

}  // namespace

uint32_t compositeStraight(uint32_t over, uint32_t under) {
  // A frame of meters asks for the same few mixes of its colours over and
  // over (each bar's excess and stripe): the last answers are kept.
  struct Mix {
    uint32_t over, under, result;
  };
  // Per thread, so no lock is needed. Slots are filled in turn, and a fifth distinct mix displaces
  // the oldest.
  thread_local Mix recent[4] = {};
  thread_local uint32_t next = 0;
  thread_local bool filled[4] = {};
  for (uint32_t k = 0; k < 4; ++k)
    if (filled[k] && recent[k].over == over && recent[k].under == under) return recent[k].result;
  const uint32_t result = compositeStraightUncached(over, under);
  recent[next] = Mix{over, under, result};
  filled[next] = true;
  next = (next + 1) % 4;
  return result;
}

// The result points into the parameter itself, so it lives no longer than the parameter does.
const MeterScale* meterScaleOf(Parameter* p) {
  if (p == nullptr) return nullptr;
  switch (p->kind) {
    case TYPE_DISPLAYONE:
      return &static_cast<PDisplayOne*>(p)->scale;
    case TYPE_DISPLAYTWO:
      return &static_cast<PDisplayTwo*>(p)->scale;
    case TYPE_DISPLAYDBS:
      return &static_cast<PDisplayDbs*>(p)->scale;
    default:
      return nullptr;
  }
}

void guardNaN(int32_t id, float* value, const char* name) {
  Parameter::guardMeterValue(id, value, name);
}

// Both colours start as the display background, so a type without a colour here, such as 34 or -1,
// yields a bar that does not stand out. drawDisplayOne therefore colours 34 by itself.
void meterColours(const GuiTheme& theme, int32_t colourType, uint32_t* colour,
                  uint32_t* excessColour, bool translucent) {
  const uint32_t bg = theme.palette(meter_palette::kDisplayBackground);
  uint32_t c = bg;
  uint32_t e = bg;
  auto both = [&](uint32_t v) { c = e = v; };
  switch (colourType) {
    case 0:
      both(theme.palette(meter_palette::kNeutralFill));
      break;
    case 1:
    case 16:
      both(0xFFFF0000u);
      break;
    case 2:
      both(0xFF00FF00u);
      break;
    case 3:
    case 4:
    case 25:
      both(0xFF00D2FFu);
      break;
    case 22:
    case 28:
      both(0xFFFFFF00u);
      break;
    case 23:
    case 35:
      both(0xFFFF6400u);
      break;
    case 24:
      c = 0xFF00D2FFu;
      e = 0xFF00FF00u;
      break;
    case 27:
      // A main span in the background colour blanks the excess beneath it, so just the part beyond
      // the meter shows.
      c = bg;
      e = theme.palette(meter_palette::kMainAccent);
      break;
    case 31:
      c = 0xFFFFFFFFu;
      e = compositeStraight(0x99FFFFFFu, bg);
      break;
    case 32:
      both(0xFFFF6060u);
      break;
    case -1:
    case 34:
      std::fputs("This value isn't supposed to be interpreted as a color\n", stderr);
      break;
    default:
      if (colourType >= 5 && colourType <= 33) {
        c = theme.palette(meter_palette::kLightAccent);
        e = theme.palette(meter_palette::kMainAccent);
      }
      break;
  }
  if (colourType == 4 || colourType == 20) translucent = true;
  // Type 31 already holds its own mix. For the others the main colour at 60 percent over the
  // background replaces e: opaque red on black gives 0xFF990000.
  if (translucent && colourType != 31)
    e = compositeStraight(withAlphaByte(c, kTranslucentAlpha), bg);
  *colour = c;
  *excessColour = e;
}

// ------------------------------------------------------------ painter

void fillSpanPixels(const BarPainter& painter, Canvas& canvas, int32_t offset, int32_t length,
                    uint32_t colour) {
  // Callers pass differences of rounded positions, so zero and negative lengths are ordinary and
  // draw nothing.
  if (length <= 0) return;
  Rect r;
  if (painter.axis == 0) {
    r = Rect{painter.x + offset, painter.x + offset + length, painter.y,
             painter.y + painter.extentY};
  } else {
    r = Rect{painter.x, painter.x + painter.extentX, painter.y + offset,
             painter.y + offset + length};
  }
  const uint32_t c = premultiplied(colour);
  // Ticks and markers are a pixel or two wide across a bar: blended pixel by
  // pixel here, with the canvas's own blend, rather than row call by row call.
  if (r.x1 - r.x0 <= 2 && (c >> 24) != 255u) {
    const Rect inside{std::max(r.x0, canvas.clip.x0), std::min(r.x1, canvas.clip.x1),
                      std::max(r.y0, canvas.clip.y0), std::min(r.y1, canvas.clip.y1)};
    for (int32_t y = inside.y0; y < inside.y1; ++y) {
      uint32_t* row = canvas.pixels + static_cast<std::ptrdiff_t>(y) * canvas.stride;
      for (int32_t x = inside.x0; x < inside.x1; ++x) row[x] = blendPixel(c, row[x]);
    }
    return;
  }
  canvas.fillRect(r, c);
}

// hi is a length, not an end. With a length of 200, lo 0.5 and hi 0.25 give s = 100 and e = 50:
// pixels 100 to 149 when fromAnchor is set, 50 to 99 when it is clear.
void BarPainter::fillSpan(Canvas& canvas, uint32_t colour, bool fromAnchor, double lo,
                          double hi) const {
  const double l = static_cast<double>(length());
  const int32_t s = nearestInt(l * lo);
  const int32_t e = nearestInt(l * hi);
  fillSpanPixels(*this, canvas, fromAnchor ? s : s - e, e, colour);
}

void BarPainter::drawTicks(Canvas& canvas) const {
  if (scale == nullptr) return;
  const int32_t r = std::abs(scale->range);
  if (r <= 1) return;
  const int32_t l = length();
  const float spacing = static_cast<float>(l) / static_cast<float>(r);
  // Boundary i carries the value base + sign * i; only multiples of the
  // minor step get a tick, so the loop steps from one to the next and keeps
  // the value's remainder by the major step as it goes (a division per
  // boundary cost more than the blending).
  const int64_t minor = std::abs(int64_t{scale->scaleExtra});
  const int64_t major = std::abs(int64_t{scale->scaleStep});
  if (minor == 0) return;
  // Values rise to the right but fall from top to bottom, so a vertical bar counts down from its
  // largest value.
  const int64_t sign = axis == 0 ? 1 : -1;
  const int64_t base = axis == 0 ? int64_t{scale->scaleStart} + std::min(scale->range, 0)
                                 : int64_t{scale->scaleStart} + std::max(scale->range, 0);
  // Finds the first boundary whose value is a multiple of minor. With scaleStart -7, range 60 and
  // minor 5, a horizontal bar has base -7, b = 3 and first = 2, the value -5; a vertical one has
  // base 53, b = 3 and first = 3, the value 50.
  const int64_t b = floorMod(base, minor);
  int64_t first = axis == 0 ? floorMod(minor - b, minor) : b;
  // Boundary 0 is the bar's own edge and gets no tick.
  if (first == 0) first = minor;
  // Both remainders lie in [0, major), so one conditional subtraction per step is enough to stay
  // there.
  int64_t majorRest = major != 0 ? floorMod(base + sign * first, major) : 1;
  const int64_t majorStep = major != 0 ? floorMod(sign * minor, major) : 0;
  // A horizontal bar's ticks are columns: found once, then blended row by
  // row (the same pixels in the same order as one fill per tick).
  constexpr int32_t kMaxTicks = 512;
  int32_t columns[kMaxTicks];
  uint32_t colours[kMaxTicks];
  int32_t n = 0;
  // There are at most r - 1 ticks, so this test also keeps n within the fixed arrays; other bars
  // take one fill per tick.
  const bool rowWise = axis == 0 && l >= 1 && r - 1 <= kMaxTicks;
  for (int64_t i = first; i < r; i += minor) {
    const int32_t at =
        std::min(static_cast<int32_t>(std::floor(static_cast<float>(i) * spacing)), l - 1);
    const uint32_t colour = major != 0 && majorRest == 0 ? kMajorTick : kMinorTick;
    if (major != 0) {
      majorRest += majorStep;
      if (majorRest >= major) majorRest -= major;
    }
    if (rowWise) {
      columns[n] = x + at;
      colours[n++] = premultiplied(colour);
    } else {
      fillSpanPixels(*this, canvas, at, l < 1 ? 0 : 1, colour);
    }
  }
  if (!rowWise) return;
  // The columns rise from left to right: the clip keeps a run of them. Read
  // into locals, as the rows' stores could otherwise alias the clip.
  const Rect clip = canvas.clip;
  int32_t k0 = 0;
  while (k0 < n && columns[k0] < clip.x0) ++k0;
  int32_t k1 = n;
  while (k1 > k0 && columns[k1 - 1] >= clip.x1) --k1;
  const int32_t y0 = std::max(y, clip.y0);
  const int32_t y1 = std::min(y + extentY, clip.y1);
  uint32_t* const pixels = canvas.pixels;
  const std::ptrdiff_t stride = canvas.stride;
  // A bar's rows are mostly alike: a tick over the same pixel as on the row
  // before gets the same result without blending again.
  uint32_t under[kMaxTicks];
  uint32_t over[kMaxTicks];
  for (int32_t py = y0; py < y1; ++py) {
    uint32_t* row = pixels + static_cast<std::ptrdiff_t>(py) * stride;
    if (py == y0) {
      // Ticks sharing a column are blended in order, the later one reading what the earlier wrote;
      // the rows below repeat that order, so the kept pairs still match.
      for (int32_t k = k0; k < k1; ++k) {
        under[k] = row[columns[k]];
        over[k] = blendPixel(colours[k], under[k]);
        row[columns[k]] = over[k];
      }
      continue;
    }
    for (int32_t k = k0; k < k1; ++k) {
      uint32_t& px = row[columns[k]];
      if (px != under[k]) {
        under[k] = px;
        over[k] = blendPixel(colours[k], px);
      }
      px = over[k];
    }
  }
}

// ------------------------------------------------------------ resampler

const MeterScale& resampleRateScale() {
  static const MeterScale scale(2, 4, -2, 1, 1);
  return scale;
}

const MeterScale& resampleFillScale() {
  static const MeterScale scale(2, 100, 0, 25, 5);
  return scale;
}

// The status record's loop gain, its scale and the least correction decide
// the boost; the fill measure and the correction factor are what the bars
// show.
bool resamplerTurbo(const PResampleStatus& s) {
  // With values[0] = 1.125, w is 0.125, the root sqrt(0.25) = 0.5 and the limit 0.0625 *
  // values[1]; from w = 0.5 on the root stays 1. A negative w makes the root NaN and the
  // comparison false: no boost.
  const float w = s.values[0] - 1.0f;
  return s.values[2] < w * s.values[1] * std::sqrt(std::min(2.0f * w, 1.0f));
}

float resamplerFill(const PResampleStatus& s) { return s.values[7]; }
float resamplerRatio(const PResampleStatus& s) { return s.values[4]; }

// ------------------------------------------------------------ bar

MeterBar::MeterBar(WidgetContext* context, Parameter* parameter)
    : Widget(context), parameter(parameter) {
  // Counted while shown, so the producers know somebody looks.
  ParamBinding::linkShownCount(*this, parameter);
}

MeterBar::~MeterBar() { ParamBinding::linkShownCount(*this, nullptr); }

uint32_t MeterBar::background() const {
  return context->theme->palette(meter_palette::kDisplayBackground);
}

bool MeterBar::isActive() const {
  if (parameter == nullptr || !parameter->shownEnabled()) return false;
  if (parameter->kind == TYPE_RESAMPLE)
    return static_cast<const PResampleStatus*>(parameter)->resampleMode != 0;
  return true;
}

// draw and markStale go by the stored flag, not by isActive(), so a change in the parameter's
// state shows only once this has run. The flag starts at 0.
void MeterBar::refreshActive() {
  active = isActive() ? 1 : 0;
  const bool grey = active == 0;
  if (((stateMask & kStateGreyed) != 0) != grey) setStateFlags(kStateGreyed, grey);
  invalidateRect(outerRect);
}

void MeterBar::markStale() {
  if (active != 0) invalidateRect(outerRect);
}

// The size policy is chosen from vertical, which therefore has to be set before this call.
void MeterBar::setThickness(int32_t pixels) {
  thickness = std::max(pixels, 1);
  setSizePolicy(vertical != 0 ? Point{0, 4} : Point{4, 0});
  requestRemeasure();
}

void MeterBar::onStyleChanged(int32_t markerSize) {
  markerHalfWidth = markerSize;
  markStale();
  requestLayout();
}

void MeterBar::draw(Canvas& canvas) {
  if (active == 0 || parameter == nullptr) return;
  const Insets f = frameInsets();
  const Rect r{position.x + f.left, position.x + size.x - f.right, position.y + f.top,
               position.y + size.y - f.bottom};
  if (r.empty()) return;
  // Strips and markers never reach past the bar.
  const Rect outer = canvas.intersectClip(r);
  // A meter's bars paint their own background around the spans that cover
  // it: most of a frame's time is pixels written, and these were written
  // twice.
  switch (parameter->kind) {
    case TYPE_DISPLAYONE:
      // Tells paintBar to lay the background itself. The flag holds for all strips of the meter
      // and is cleared after the switch.
      backgroundPending_ = true;
      drawDisplayOne(canvas, static_cast<PDisplayOne&>(*parameter), r);
      break;
    case TYPE_DISPLAYTWO:
      backgroundPending_ = true;
      drawDisplayTwo(canvas, static_cast<PDisplayTwo&>(*parameter), r);
      break;
    case TYPE_RESAMPLE:
      canvas.fillRect(r, premultiplied(background()));
      drawResample(canvas, static_cast<const PResampleStatus&>(*parameter), r);
      break;
    default:
      canvas.fillRect(r, premultiplied(background()));
      break;
  }
  backgroundPending_ = false;
  canvas.clip = outer;
}

void MeterBar::drawDisplayOne(Canvas& canvas, PDisplayOne& p, const Rect& r) {
  const MeterValues v = p.levelValues(0);
  const GuiTheme& theme = *context->theme;
  uint32_t c = 0;
  uint32_t e = 0;
  // The level picks the colour: 0.5 is still low, 0.65 and 0.8 are mid, anything above is high.
  if (p.lastColour == 34) {
    const int zone = v.main <= 0.5f   ? meter_palette::kMeterLow
                     : v.main <= 0.8f ? meter_palette::kMeterMid
                                      : meter_palette::kMeterHigh;
    c = theme.palette(zone);
    e = compositeStraight(withAlphaByte(c, 127), c);
  } else {
    meterColours(theme, p.lastColour, &c, &e, p.styleFlag != 0);
  }
  paintBar(canvas, r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0, v.main, v.second, v.limit, v.gate,
           v.median, p.styleFlag != 0, c, e);
}

void MeterBar::drawDisplayTwo(Canvas& canvas, PDisplayTwo& p, const Rect& r) {
  // The lower bound keeps the means from dividing by zero, the upper one keeps the loops within
  // the two arrays.
  const int32_t n = std::clamp(p.channelCount(0), 1, PDisplayTwo::kChannels);
  MeterValues values[PDisplayTwo::kChannels];
  int16_t types[PDisplayTwo::kChannels] = {};
  for (int32_t ch = 0; ch < n; ++ch) values[ch] = p.channelValues(0, ch, &types[ch]);
  const bool translucent = p.styleFlag != 0;
  const GuiTheme& theme = *context->theme;
  uint32_t c = 0;
  uint32_t e = 0;
  if (combined != 0) {
    MeterValues mean{0, 0, 0, 0, 0, 0};
    for (int32_t ch = 0; ch < n; ++ch) {
      mean.main += values[ch].main;
      mean.second += values[ch].second;
      mean.limit += values[ch].limit;
      mean.gate += values[ch].gate;
      mean.median += values[ch].median;
    }
    const auto count = static_cast<float>(n);
    float meter = mean.main / count;
    float excess = mean.second / count;
    if (centreColours != 0) {
      // Only the value farther from the centre is kept, the other goes to 0.5. Meter 0.7 and
      // excess 0.4 become 0.7 and 0.5; 0.45 and 0.9 become 0.5 and 0.9. A tie keeps the meter.
      if (std::fabs(excess - 0.5f) > std::fabs(meter - 0.5f))
        meter = 0.5f;
      else
        excess = 0.5f;
    }
    meterColours(theme, types[0], &c, &e, translucent);
    paintBar(canvas, r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0, meter, excess, mean.limit / count,
             mean.gate / count, mean.median / count, translucent, c, e);
    return;
  }
  const int32_t t = vertical != 0 ? r.x1 - r.x0 : r.y1 - r.y0;
  // Rounded down, yet with the gaps added the strips can pass the edge: 20 pixels and 2 channels
  // give strips at 0 to 9 and 11 to 20, and the clip set in draw cuts pixel 20.
  const int32_t strip = t / n;
  const int32_t gap = std::min(t, 1);
  const uint32_t bg = premultiplied(background());
  // The part across the bar from `from` on, for what no strip covers.
  auto across = [&](int32_t from, int32_t to) {
    return vertical != 0 ? Rect{r.x0 + from, r.x0 + to, r.y0, r.y1}
                         : Rect{r.x0, r.x1, r.y0 + from, r.y0 + to};
  };
  int32_t at = 0;
  for (int32_t ch = 0; ch < n; ++ch) {
    meterColours(theme, types[ch], &c, &e, translucent);
    const MeterValues& v = values[ch];
    if (vertical != 0) {
      paintBar(canvas, strip, r.y1 - r.y0, r.x0 + at, r.y0, v.main, v.second, v.limit, v.gate,
               v.median, translucent, c, e);
    } else {
      paintBar(canvas, r.x1 - r.x0, strip, r.x0, r.y0 + at, v.main, v.second, v.limit, v.gate,
               v.median, translucent, c, e);
    }
    if (ch + 1 < n) {
      const Rect line = across(at + strip, at + strip + gap);
      // The separator is translucent and no strip owns these pixels, so the background has to go
      // first.
      canvas.fillRect(line, bg);
      canvas.fillRect(line, kSeparator);
    }
    at += strip + gap;
  }
  // Rows past the last strip, when the strips do not fill the bar.
  const int32_t end = at - gap;
  if (end < t) canvas.fillRect(across(end, t), bg);
}

void MeterBar::drawResample(Canvas& canvas, const PResampleStatus& p, const Rect& r) {
  const GuiTheme& theme = *context->theme;
  painter.setRect(r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0);
  if (readoutKind == kRateReadout) {
    if (resamplerTurbo(p)) {
      canvas.fillRect(r, premultiplied(theme.palette(meter_palette::kAlertRed)));
      return;
    }
    const float ratio = resamplerRatio(p);
    // The deviation is capped at 0.02, and 25 times that is half the bar. A ratio of 1.01 covers a
    // quarter of the length to the right of the centre, 0.99 a quarter to its left.
    const float d = std::max(std::min(std::fabs(ratio - 1.0f), 0.02f), 0.0f);
    const uint32_t colour =
        theme.palette(d >= 0.02f ? meter_palette::kMainAccent : meter_palette::kLightAccent);
    painter.fillSpan(canvas, colour, ratio >= 1.0f, 0.5, static_cast<double>(d) * 25.0);
  } else {
    // A filling of 1.0 ends at the middle of the bar, 2.0 at its end.
    painter.fillSpan(canvas, theme.palette(meter_palette::kLightAccent), true, 0.0,
                     static_cast<double>(resamplerFill(p)) * 0.5);
  }
  painter.drawTicks(canvas);
}

// The order of the steps is the layering: background, excess, meter, stripe, limit, gate, ticks,
// median marker, later ones on top. Fractions of 0 or below leave their part out.
void MeterBar::paintBar(Canvas& canvas, int32_t width, int32_t height, int32_t x, int32_t y,
                        float meter, float excess, float limit, float gate, float median,
                        bool translucent, uint32_t barColour, uint32_t excessColour) {
  const GuiTheme& theme = *context->theme;
  painter.setRect(width, height, x, y);
  const int32_t l = painter.length();
  const int32_t t = painter.thickness();
  const bool fromAnchor = reversed == 0;
  // The bar grows from the left or top; reversed moves the anchor to the right or bottom, and
  // spans then end there.
  const double anchorLo = reversed != 0 ? 1.0 : 0.0;
  auto fromTheAnchor = [&](const BarPainter& p, uint32_t colour, float value) {
    p.fillSpan(canvas, colour, fromAnchor, anchorLo, static_cast<double>(value));
  };

  const bool drawExcess = excess > 0.0f && excess > meter;
  const bool drawMeter = meter > 0.0f;
  uint32_t excessFill = excessColour;
  // The side of the centre the meter is on decides, not the caller's colour; a meter that
  // drawDisplayTwo set to 0.5 counts as the upper side.
  if (centreColours != 0)
    excessFill =
        theme.palette(meter < 0.4999f ? meter_palette::kLightAccent : meter_palette::kMainAccent);
  // The spans as fillSpan places them: both share the anchor's end.
  const double lf = static_cast<double>(l);
  // These have to round as fillSpan does, or background and spans would leave gaps or overlap.
  const int32_t anchorAt = nearestInt(lf * anchorLo);
  const int32_t excessLength = nearestInt(lf * static_cast<double>(excess));
  const int32_t meterLength = nearestInt(lf * static_cast<double>(meter));
  auto startOf = [&](int32_t length) { return fromAnchor ? anchorAt : anchorAt - length; };
  auto opaque = [](uint32_t colour) { return (colour >> 24) == 255u; };
  const bool meterCovers = drawMeter && opaque(barColour);
  if (backgroundPending_) {
    // Only where no opaque span will land.
    int32_t covered = 0;
    if (drawExcess && opaque(excessFill)) covered = excessLength;
    if (meterCovers) covered = std::max(covered, meterLength);
    // With l = 200, meter 0.5, excess 0.75 and opaque colours, covered is 150: the background
    // takes 150 to 199, the excess 100 to 149 and the meter 0 to 99. Reversed, from is 50 and they
    // take 0 to 49, 50 to 99 and 100 to 199.
    const int32_t from = startOf(covered);
    const uint32_t bg = theme.palette(meter_palette::kDisplayBackground);
    fillSpanPixels(painter, canvas, 0, std::min(from, l), bg);
    fillSpanPixels(painter, canvas, from + covered, l - (from + covered), bg);
  }
  if (drawExcess) {
    // An opaque meter hides its share of the excess, so that share is not painted; a translucent
    // one lets the excess show through, which is then painted in full.
    if (meterCovers && excessLength > meterLength) {
      // What the meter leaves of the excess, beyond its end.
      const int32_t beyond = fromAnchor ? anchorAt + meterLength : anchorAt - excessLength;
      fillSpanPixels(painter, canvas, beyond, excessLength - meterLength, excessFill);
    } else if (!meterCovers) {
      fromTheAnchor(painter, excessFill, excess);
    }
  }
  if (drawMeter) fromTheAnchor(painter, barColour, meter);
  if (excess > 0.0f && translucent) {
    // A thin stripe along the starting side where both bars overlap.
    BarPainter stripe = painter;
    // A thickness of 10 gives 2, while 2 gives nearestInt(0.4) = 0 and no stripe.
    const int32_t thin = nearestInt(0.2 * static_cast<double>(t));
    if (painter.axis == 0)
      stripe.extentY = thin;
    else
      stripe.extentX = thin;
    fromTheAnchor(stripe,
                  compositeStraight(withAlphaByte(barColour, kTranslucentAlpha),
                                    theme.palette(meter_palette::kDisplayBackground)),
                  std::min(meter, excess));
  }
  if (limit > 0.0f) {
    // Gain reduction hangs from the right end, or from the top.
    const bool horizontal = painter.axis == 0;
    painter.fillSpan(canvas, theme.palette(meter_palette::kContrastMark), !horizontal,
                     horizontal ? 1.0 : 0.0, static_cast<double>(limit));
  }
  if (gate > 0.0f) {
    // The gate is a block at the end away from the anchor, filled across the bar. With l = 200 it
    // spans 180 to 199, or 0 to 19 when reversed. It has its own painter, as ticks and median
    // still need the bar's rectangle.
    const int32_t block = nearestInt(0.1 * static_cast<double>(l));
    const int32_t along = reversed != 0 ? 0 : l - block;
    sidePainter.axis = painter.axis == 0 ? 1 : 0;
    if (painter.axis == 0)
      sidePainter.setRect(block, height, x + along, y);
    else
      sidePainter.setRect(width, block, x, y + along);
    sidePainter.fillSpan(canvas, theme.palette(meter_palette::kGateMark), true, 0.0,
                         static_cast<double>(gate));
  }
  if (noScale == 0) painter.drawTicks(canvas);
  if (median > 0.0f) {
    const double p = reversed != 0 ? 1.0 - static_cast<double>(median) : median;
    const double h = static_cast<double>(markerHalfWidth);
    // Keeps the whole marker on the bar: with l = 200 and h = 1, a median of 1.0 asks for 199 and
    // starts at 198.
    const int32_t start = nearestInt(
        std::min(std::max(p * static_cast<double>(l) - h, 0.0), static_cast<double>(l) - 2.0 * h));
    fillSpanPixels(painter, canvas, start, 2 * markerHalfWidth,
                   theme.palette(meter_palette::kContrastMark));
  }
}

}  // namespace quillon
