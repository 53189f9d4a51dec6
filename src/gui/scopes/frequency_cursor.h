#pragma once

#include <cstdint>
#include <memory>

#include "gui/text/text_widget.h"

namespace quillon {

class GuiView;

// The frequency at `fraction` of a logarithmic axis from 10 Hz (0) to
// 24 kHz (1): 10 x 2400^fraction.
float logAxisFrequency(float fraction);

// A vertical line of the cursor's size: a plain widget with no children.
class CursorLine : public Widget {
 public:
  explicit CursorLine(WidgetContext* context) : Widget(context) {}
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return extent; }
  Point measurePreferred() override { return extent; }
  Point extent{1, 0};
};

// The hover readout of a display over that axis: a line through the plot
// at the pointer and the frequency under it ("%.0f Hz") just above the
// plot, both floating in the window's overlay layer, hidden until shown.
// Without an overlay layer there is no readout (and no label is made).
struct FrequencyCursor {
  FrequencyCursor(WidgetContext* context, int32_t fontSlot);
  ~FrequencyCursor();
  FrequencyCursor(const FrequencyCursor&) = delete;
  FrequencyCursor& operator=(const FrequencyCursor&) = delete;

  // Makes the label and puts it and the line in the view's overlay layer,
  // hidden.
  void enterOverlay(GuiView& view);
  // The line at the pointer's x clamped to the plot (window pixels: left,
  // top, width, height), the label centred above it; the frequency is
  // recomputed only when the geometry or the x moved.
  void place(int32_t pointerX, int32_t left, int32_t top, int32_t width, int32_t height);
  void setShown(bool shown);

  WidgetContext* context;
  int32_t fontSlot;
  std::unique_ptr<TextWidget> label;
  char text[32] = {};
  CursorLine line;
  int32_t x = -1, width = -1, height = -1, left = -1, top = -1;
  float fraction = 0.0f;
  float frequency = 0.0f;

 private:
  static void placeAt(Widget& part, Point at);
};

}  // namespace quillon
