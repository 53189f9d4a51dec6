#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/draw/gui_theme.h"
#include "gui/text/text_widget.h"

namespace quillon {

class CompositeWidget;
class Parameter;

// A plain widget: the box a floating readout draws behind its text.
class ReadoutBox : public Widget {
 public:
  explicit ReadoutBox(WidgetContext* context) : Widget(context) {}
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return size; }
  Point measurePreferred() override { return size; }
};

// A readout drawn above the page in the window's overlay layer: its own
// text (set by the host) with a background box beside it in that layer.
class FloatingText : public TextWidget {
 public:
  FloatingText(WidgetContext* context, int32_t fontSlot);
  ~FloatingText() override;

  // Keeps the frame's size unit (1 without a frame), marks the readout for
  // layout and lets the box follow, then the text's own layout request.
  void requestLayout() override;
  // Shows or hides the text and its box together.
  void setVisible(bool shown) override;
  virtual void refreshColors() {}
  virtual void refreshReadout() {}

  // The Escape key's handler the host installs: hides the readout.
  static int onHideKey(void* readout, void** slot);

  Parameter* hostParameter = nullptr;
  int32_t sizeUnit = 1;
  uint8_t relayout = 0;
  ReadoutBox box;
};

// A label of a floating readout: a text and a marker dot, each in a style
// of its own, kept inside the window in the overlay layer.
struct OverlayLabel {
  explicit OverlayLabel(WidgetContext* context);
  ~OverlayLabel();
  OverlayLabel(const OverlayLabel&) = delete;
  OverlayLabel& operator=(const OverlayLabel&) = delete;

  // Takes the buffer's text (UTF-8); re-wraps only when it changed.
  void takeText();
  void setShown(bool shown);

  Style textStyle;
  Style markerStyle;
  char text[32] = {};
  TextWidget label;
  SimpleLabel marker;
};

// Builds a label and adds its text and marker to `layer` (the window's
// overlay layer).
std::unique_ptr<OverlayLabel> makeOverlayLabel(WidgetContext* context, CompositeWidget* layer);

// One label per band of the multiband display (the host fills them).
class BandLabelReadout : public FloatingText {
 public:
  BandLabelReadout(WidgetContext* context, int32_t fontSlot) : FloatingText(context, fontSlot) {}
  void setVisible(bool shown) override;

  std::vector<std::unique_ptr<OverlayLabel>> labels;
};

// What the equaliser editor hands its readout about its curve.
struct CurveReadoutSource {
  const float* setCurve = nullptr;  // pointCount values
  int32_t pointCount = 0;
  float range = 1.0f;  // the value range R
  bool fullRange = false;
  bool milliseconds = false;         // else dB
  const float* effective = nullptr;  // 2,048 values from 0 Hz to fs / 2
  float sampleRate = 48000.0f;
};

// The equaliser editor's readout at the pointer: the set and the effective
// value of the curve at the pointer's frequency, each a label with a marker
// on its curve; labels that would overlap are pushed apart.
class CurveReadout : public FloatingText {
 public:
  CurveReadout(WidgetContext* context, int32_t fontSlot, CompositeWidget* layer);

  void setVisible(bool shown) override;
  void refreshColors() override;
  void refreshReadout() override;

  // The effective value at position p of the frequency axis (10 Hz to
  // 24 kHz, logarithmic), read between the table's bins.
  static float effectiveAt(const CurveReadoutSource& source, float p);
  // The plot row of a value, limited to the plot.
  int32_t rowOf(float value) const;

  CurveReadoutSource source;
  int32_t graphHeight = 0;
  int32_t graphTop = 0;
  int32_t anchorX = 0;
  float position = 0.0f;
  std::unique_ptr<OverlayLabel> setLabel;
  std::unique_ptr<OverlayLabel> effectiveLabel;
};

// The tops of two label texts of heights h1 and h2 after their overlap is
// shared out: each moves by half the overlap, so they end up touching.
void separateLabels(int32_t& top1, int32_t h1, int32_t& top2, int32_t h2);

}  // namespace quillon
