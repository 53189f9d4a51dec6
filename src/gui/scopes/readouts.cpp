/*
 * Shows floating readouts above a plot, each a text with a box, some with overlay labels of a text
 * and a marker dot. For the curve readout, refreshReadout turns the pointer's position into a set
 * and an effective value, prints both into the labels' buffers, and takeText decodes them for the
 * widgets. Marker rows then come from rowOf, and separateLabels moves the texts apart before they
 * are placed. Label sizes are read after takeText, so the placing uses the new text's state.
 * Showing and hiding runs through setVisible, which the derived readouts extend to their labels.
 */
#include "gui/scopes/readouts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/scopes/display_widget.h"
#include "gui/toolkit/composite_widget.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

// The label font and the minimum room of a label's text.
constexpr int32_t kLabelFontSlot = 3;
constexpr int32_t kLabelMinChars = 32;
constexpr int32_t kMarkerFontSlot = 6;
constexpr char32_t kBullet = 0x2022;
constexpr uint32_t kSetColour = 0xFF408030u;
constexpr uint32_t kEffectiveColour = 0xFF00FFFFu;

void showReadoutPart(Widget& part, bool shown) {
  // Returns when the part is already in the wanted state, so updateVisibility runs on a real
  // change and not at each call.
  if (part.hidden == !shown) return;
  part.hidden = !shown;
  part.updateVisibility();
}

void setLabelColour(OverlayLabel& label, uint32_t colour) {
  for (Style* s : {&label.textStyle, &label.markerStyle}) {
    s->background.base = colour;
    s->text.base = colour;
  }
  // The toolkit's recolouring takes the style's colour for the widget's
  // state at the style's opacity and invalidates only on a change.
  label.label.updateColors();
  label.marker.updateColors();
}

}  // namespace

FloatingText::FloatingText(WidgetContext* context, int32_t fontSlot)
    : TextWidget(context, fontSlot), box(context) {}

FloatingText::~FloatingText() = default;

void FloatingText::requestLayout() {
  sizeUnit = DisplayWidget::frameSizeUnit(frame);
  relayout = 1;
  if (box.updateSizeHints() && box.parent != nullptr) box.requestRemeasure();
  TextWidget::requestLayout();
}

void FloatingText::setVisible(bool shown) {
  showReadoutPart(*this, shown);
  showReadoutPart(box, shown);
}

// The pointer must have been passed as a FloatingText, because the cast from void* checks nothing.
// setVisible is virtual, so a derived readout hides its labels here too.
int FloatingText::onHideKey(void* readout, void** /*slot*/) {
  static_cast<FloatingText*>(readout)->setVisible(false);
  return 1;
}

OverlayLabel::OverlayLabel(WidgetContext* context)
    : label(context, kLabelFontSlot), marker(context, kMarkerFontSlot, kBullet) {
  label.setMinChars(kLabelMinChars);
  label.setMode(kTextUnbounded);
  // The styles are declared ahead of the widgets in the struct, so they are destroyed after the
  // widgets that were given their addresses. Keep that order.
  label.setStyle(&textStyle);
  marker.setStyle(&markerStyle);
  textStyle.backgroundOpacity = 51;
  markerStyle.backgroundOpacity = 0;
  label.setFloating(true);
  marker.setFloating(true);
}

// Runs before the member widgets are destroyed, so the layer lets go of them while they still
// exist. A label built without a layer has no parent and is skipped.
OverlayLabel::~OverlayLabel() {
  // The layer holds the parts by pointer only.
  for (Widget* part : {static_cast<Widget*>(&marker), static_cast<Widget*>(&label)})
    if (part->parent != nullptr) part->parent->removeChild(part, true);
}

void OverlayLabel::takeText() {
  // The decoder gets a bare pointer without a length, so the last byte is forced to zero. At most
  // 31 bytes of text are taken.
  text[sizeof text - 1] = 0;
  std::u32string decoded;
  utf8ToUtf32String(decoded, text);
  label.setText(decoded);  // re-wraps only when the characters changed
}

void OverlayLabel::setShown(bool shown) {
  showReadoutPart(label, shown);
  showReadoutPart(marker, shown);
}

std::unique_ptr<OverlayLabel> makeOverlayLabel(WidgetContext* context, CompositeWidget* layer) {
  auto made = std::make_unique<OverlayLabel>(context);
  // Without a layer the label is still built and returned, just not linked into a widget tree, so
  // callers get a non-null label either way.
  if (layer != nullptr) {
    layer->addChild(&made->label);
    layer->addChild(&made->marker);
  }
  return made;
}

void BandLabelReadout::setVisible(bool shown) {
  FloatingText::setVisible(shown);
  for (const std::unique_ptr<OverlayLabel>& l : labels) l->setShown(shown);
}

CurveReadout::CurveReadout(WidgetContext* context, int32_t fontSlot, CompositeWidget* layer)
    : FloatingText(context, fontSlot),
      setLabel(makeOverlayLabel(context, layer)),
      effectiveLabel(makeOverlayLabel(context, layer)) {}

void CurveReadout::setVisible(bool shown) {
  FloatingText::setVisible(shown);
  setLabel->setShown(shown);
  effectiveLabel->setShown(shown);
}

void CurveReadout::refreshColors() {
  setLabelColour(*setLabel, kSetColour);
  setLabelColour(*effectiveLabel, kEffectiveColour);
}

// Maps p to a frequency by f = 10 * 2400^p and interpolates linearly between two bins. With p =
// 0.5 at 48 kHz, f is about 489.9 Hz and a bin is about 11.72 Hz wide, so k = 41 and the result
// lies about 0.78 of the way from table[41] to table[42].
float CurveReadout::effectiveAt(const CurveReadoutSource& source, float p) {
  constexpr int32_t kLast = 2047;
  const float* table = source.effective;
  if (table == nullptr) return 0.0f;
  const float logSpan = std::log(2400.0f);
  if (p >= 1.0f) return table[kLast];
  // The comparisons are negated so that a NaN position or sample rate also ends here, before the
  // division by the bin width.
  if (!(p * logSpan > 0.0f) || !(source.sampleRate > 0.0f)) return table[0];
  const float f = std::exp(p * logSpan + std::log(10.0f));
  const float bw = source.sampleRate * 0.5f / static_cast<float>(kLast);
  // Below 48 kHz the axis reaches past the table's last bin: the last pair
  // is read on instead of beyond the table.
  const int32_t k = std::min(static_cast<int32_t>(std::floor(f / bw)), kLast - 1);
  // Bin 0 is treated as standing at 10 Hz, the start of the axis. At 48 kHz the first pair
  // therefore runs from 10 Hz to about 11.7 Hz.
  const float fk = std::max(static_cast<float>(k) * bw, 10.0f);
  const float fk1 = std::max(static_cast<float>(k + 1) * bw, 10.0f);
  return table[k] + (f - fk) * (table[k + 1] - table[k]) / (fk1 - fk);
}

// The range's top is row 0. With a height of 200 and a range of 12, the value 6 gives row 50 when
// the plot is two-sided and row 100 with fullRange; -12 on the two-sided plot gives 200, limited
// to 199.
int32_t CurveReadout::rowOf(float value) const {
  const float h = static_cast<float>(graphHeight);
  float r = h * (1.0f - value / source.range);
  if (!source.fullRange) r /= 2.0f;
  if (!(r > 0.0f)) r = 0.0f;  // and a torn NaN
  return std::min(static_cast<int32_t>(r), std::max(graphHeight - 1, 0));
}

void separateLabels(int32_t& top1, int32_t h1, int32_t& top2, int32_t h2) {
  const int32_t bottom1 = top1 + h1;
  const int32_t bottom2 = top2 + h2;
  // Label 1 counts as the upper one when its bottom is not below label 2's, which also settles
  // equal positions. Tops 100 and 110 with heights of 20 overlap by 10 and become 95 and 115.
  if (top2 < bottom1 && bottom1 <= bottom2) {
    const int32_t o = h1 + h2 - (bottom2 - top1);
    top1 -= o / 2;
    top2 += o / 2;
  } else if (bottom2 <= bottom1 && bottom2 > top1) {
    const int32_t o = h1 + h2 - (bottom1 - top2);
    top2 -= o / 2;
    top1 += o / 2;
  }
}

void CurveReadout::refreshReadout() {
  const CurveReadoutSource& c = source;
  float s = 0.0f;
  if (c.setCurve != nullptr && c.pointCount > 0) {
    // At the axis's end the index is the point count: the last point stands there.
    const long index = std::lroundf(static_cast<float>(c.pointCount) * position);
    s = c.setCurve[std::clamp<long>(index, 0, c.pointCount - 1)];
  }
  const float e = effectiveAt(c, position);
  std::snprintf(setLabel->text, sizeof setLabel->text,
                c.milliseconds ? "Set value: %+.01f ms" : "Set value: %+.02f dB", double{s});
  std::snprintf(effectiveLabel->text, sizeof effectiveLabel->text,
                c.milliseconds ? "Effective value: %+.01f ms" : "Effective value: %+.02f dB",
                double{e});
  setLabel->takeText();
  effectiveLabel->takeText();

  // The markers stay on the rows of their values; the overlap is resolved by moving the texts
  // alone.
  const int32_t rs = graphTop + rowOf(s);
  const int32_t re = graphTop + rowOf(e);
  auto placeMarker = [&](OverlayLabel& l, int32_t y) {
    l.marker.setPosition(
        Point{anchorX - static_cast<int32_t>(l.marker.size.x / 2), y - l.marker.size.y / 2});
  };
  placeMarker(*setLabel, rs);
  placeMarker(*effectiveLabel, re);
  const int32_t h1 = setLabel->label.size.y;
  const int32_t h2 = effectiveLabel->label.size.y;
  // Starts each text about two thirds of its height above its row, dividing first: a height of 16
  // gives 10 rows.
  int32_t top1 = rs - 2 * (h1 / 3);
  int32_t top2 = re - 2 * (h2 / 3);
  separateLabels(top1, h1, top2, h2);
  setLabel->label.setPosition(Point{anchorX + setLabel->marker.size.x / 2, top1});
  effectiveLabel->label.setPosition(Point{anchorX + effectiveLabel->marker.size.x / 2, top2});
}

}  // namespace quillon
