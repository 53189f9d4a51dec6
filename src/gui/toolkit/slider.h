#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/text/control_binding.h"
#include "gui/text/text_entry.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/page_stack.h"
#include "gui/toolkit/pointer_hider.h"

namespace quillon {

class ControlInterface;
class Slider;
class ValueFormatter;

// Nanoseconds of CLOCK_MONOTONIC_RAW, the clock of a bar's hover start.
int64_t monotonicRawNanos();

// The value bar of a slider: filled up to the parameter's position, dragged
// and pressed through its pointer hider, stepped by keys, the wheel and a
// rotary knob. Every change goes through the parameter's value interface.
class SliderBar : public Widget, public PointerHider {
 public:
  SliderBar(WidgetContext* context, Slider* slider);

  // Widget
  void updateHoverState() override;
  bool yieldsHover() const override;  // the scroll latch
  bool contentAreaChanged(const Rect& previousPaintRect) override;
  bool updateColors() override;
  void draw(Canvas& canvas) override;
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  void positionChildren() override;  // fill and handle after a layout
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return {0, kBarHeight}; }
  Point measurePreferred() override { return {kBarWidth, kBarHeight}; }

  // PointerHider
  void dragStep() override;
  void beginDrag() override;
  int pressOnTrack() override;

  // The handle: the filled part, extended along the axis by the frame's
  // size value at both ends, clipped to the bar.
  virtual void updateHandleRect();

  // Follows the live value; keeps a running drag anchored to it.
  void syncPosition();
  void wheelStep(int axis);
  // A key or button step with the step's sign held in the fraction.
  void stepWithSign(int32_t steps, int32_t mode);
  // The bar's length along its axis less its frame.
  int32_t barTrackLength() const;
  Rect trackRect() const;
  bool hovered() const;
  bool pressRecorded() const { return pressPoint.x != -1000 || pressPoint.y != -1000; }
  void updateLook();
  // Takes code 7 back after context actions were registered: a right press
  // during a drag hides the pointer, any other opens the menu.
  void claimRightPress();

  static constexpr int32_t kBarWidth = 120;
  static constexpr int32_t kBarHeight = 16;

  // The bar's position 0..1 (the widget's place is Widget::position).
  using PointerHider::position;

  Slider* slider;
  int32_t fillLength = 0;
  int64_t hoverStart = 0;
  uint8_t wheelArmed = 0;
  uint8_t active = 0;
  FrameRecord barFrame;

 private:
  int handleCode(int code);
  template <int Code>
  static int onMessage(void* bar, void** /*slot*/) {
    return static_cast<SliderBar*>(bar)->handleCode(Code);
  }
};

// The caret under the bar at the last loaded value; a press on it brings
// that value back.
class SliderMarker : public TextWidget {
 public:
  SliderMarker(WidgetContext* context, Slider* slider);
  bool updateColors() override;
  void update();

  Slider* slider;
};

// The control of a numeric parameter: an optional caption and the value
// text drawn over the value bar, two step buttons, and a text entry page
// in which the value is typed. The parameter's value interface does every
// conversion; the per-kind listeners call refreshValue, applyAvailability
// and setDisabledLook.
class Slider : public PageStack {
 public:
  Slider(WidgetContext* context, std::u32string_view captionText, bool hasCaption,
         ValueFormatter* valueInterface, ControlInterface* referenceInterface);
  ~Slider() override;

  void updateFocusState() override;
  // The settings search: the caption's matches marked, the slider focusable
  // while a search runs.
  void setFocusable(std::string_view query, bool match) override;
  void requestLayout() override;
  bool measureChildren() override;
  void setStateFlags(uint64_t mask, bool on) override;
  void assignChildSizes() override;

  // What a value change shows: the value text, the bar's position and the
  // marker.
  void refreshValue();
  void applyAvailability(bool showStepButtons);
  void setDisabledLook(bool disabled);
  // Opens the text entry page; scroll brings the entry into view first.
  bool editAsText(bool scroll);
  void stepDown();
  void stepUp();
  bool restoreLoaded();
  bool restoreFactory();

  // The slider whose entry is open (one at a time).
  static Slider* edited;

  ValueFormatter* valueInterface;
  ControlInterface* referenceInterface;
  uint8_t unavailable = 0;
  uint8_t ownerUnavailable = 0;
  SliderBar bar;
  std::unique_ptr<SliderMarker> marker;
  PlainContainer trackHolder;
  PlainContainer valueArea;
  SimpleLabel minusGlyph;
  SimpleLabel plusGlyph;
  LabeledButton minusButton;
  LabeledButton plusButton;
  BoxLayout row;
  std::function<std::string()> factoryLabel, loadedLabel;
  std::function<bool()> factoryShown, loadedShown;
  std::function<bool()> factoryDiffers, loadedDiffers;
  std::unique_ptr<TextWidget> caption;
  TextWidget valueText;
  BoxLayout valueHolder;
  NumericEntryBinding entryBinding;
  TextEntry textEntry;
  FrameRecord sliderFrame;

 private:
  void applyPageSizing();
};

}  // namespace quillon
