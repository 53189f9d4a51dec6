/*
 * Shows a vertical line and a frequency label that follow the pointer over a logarithmic axis.
 * enterOverlay has to run first, because place does nothing until the label exists; place then
 * turns the pointer's x into a fraction and a frequency and moves both widgets, and setShown
 * switches their visibility.
 */
#include "gui/scopes/frequency_cursor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gui/scopes/log_frequency_axis.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/gui_view.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr float kLog10E = 0.43429446f;
constexpr int32_t kLabelChars = 32;

}  // namespace

// The sum is a natural logarithm, and kLog10E converts it to a power of ten. Halfway along the
// axis gives about 490 Hz.
float logAxisFrequency(float fraction) {
  return std::pow(10.0f, (fraction * kLn2400 + kLn10) * kLog10E);
}

FrequencyCursor::FrequencyCursor(WidgetContext* context, int32_t fontSlot)
    : context(context), fontSlot(fontSlot), line(context) {
  line.setSizePolicy({4, 4});
}

FrequencyCursor::~FrequencyCursor() {
  // The line is a member and the label is owned here, so both must leave the overlay before they
  // are destroyed, or it would keep dangling children.
  for (Widget* part : {static_cast<Widget*>(&line), static_cast<Widget*>(label.get())})
    if (part != nullptr && part->parent != nullptr) part->parent->removeChild(part, true);
}

void FrequencyCursor::enterOverlay(GuiView& view) {
  // The cast yields null for an absent layer or one that is no composite. An existing label makes
  // a second call do nothing.
  auto* overlay = dynamic_cast<CompositeWidget*>(view.overlayLayers[0]);
  if (overlay == nullptr || label != nullptr) return;
  label = std::make_unique<TextWidget>(context, fontSlot);
  label->setMinChars(kLabelChars);
  label->setMode(kTextPlain);
  for (Widget* part : {static_cast<Widget*>(label.get()), static_cast<Widget*>(&line)}) {
    part->setFloating(true);
    part->setVisible(false);
    overlay->addChild(part);
  }
}

void FrequencyCursor::placeAt(Widget& part, Point at) {
  // Callers pass window pixels, while setPosition gets an offset from the parent's children
  // origin.
  const Point origin = part.parent != nullptr ? part.parent->childrenOrigin : Point{};
  part.setPosition(at - origin);
}

void FrequencyCursor::place(int32_t pointerX, int32_t plotLeft, int32_t plotTop, int32_t plotWidth,
                            int32_t plotHeight) {
  if (label == nullptr) return;
  // The max keeps the upper bound from falling below the lower one, which std::clamp requires. The
  // right edge is included: with left 50 and width 200, a pointer at 300 becomes 250 and the
  // fraction 1.
  const int32_t at = std::clamp(pointerX, plotLeft, plotLeft + std::max(plotWidth, 0));
  if (at != x || plotWidth != width || plotHeight != height || plotLeft != left || plotTop != top) {
    x = at;
    width = plotWidth;
    height = plotHeight;
    left = plotLeft;
    top = plotTop;
    fraction =
        plotWidth > 0 ? static_cast<float>(at - plotLeft) / static_cast<float>(plotWidth) : 1.0f;
    frequency = logAxisFrequency(fraction);
  }
  line.extent = {1, plotHeight};
  line.requestRemeasure();
  placeAt(line, {at, plotTop});
  char now[sizeof text];
  std::snprintf(now, sizeof now, "%.0f Hz", static_cast<double>(frequency));
  // text starts empty, so the first placement sets the label; later ones do so only when the
  // rounded figure changes.
  if (std::strcmp(now, text) != 0) {
    std::memcpy(text, now, sizeof text);
    std::u32string wide;
    utf8ToUtf32(wide, text, std::strlen(text), true);
    label->setText(wide);
  }
  placeAt(*label, {at - label->size.x / 2, plotTop - label->size.y});
}

void FrequencyCursor::setShown(bool shown) {
  for (Widget* part : {static_cast<Widget*>(label.get()), static_cast<Widget*>(&line)}) {
    if (part == nullptr || part->parent == nullptr) continue;
    if (shown == (part->hidden != 0)) part->setVisible(shown);
  }
}

}  // namespace quillon
