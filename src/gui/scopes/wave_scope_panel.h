#pragma once

#include <cstdint>

#include "gui/scopes/wave_scope.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class WaveScopePanel;

// The panel's side of its PWave: new data and zoom changes, the shown
// state, the hiding by the parameter's state.
class WavePanelListener : public QuietListener {
 public:
  explicit WavePanelListener(WaveScopePanel& panel) : panel_(panel) {}
  Parameter* parameter() override;
  void refreshValue() override;
  void refreshEnabled() override;
  void setHidden(bool hidden) override;

 private:
  WaveScopePanel& panel_;
};

// The widget of a waveform scope parameter: the scope with a caption over
// it that says why the trace is not live (the span at its limit, the
// display off). The wheel, the arrow keys and, once selected, the step
// messages zoom the parameter's time span, which every view follows.
class WaveScopePanel : public PlainContainer {
 public:
  static constexpr int32_t kCaptionChars = 23;

  WaveScopePanel(WidgetContext* context, PWave* parameter);
  ~WaveScopePanel() override;

  void updateHoverState() override;
  // A press that has hardly moved keeps the pointer for half a second, so
  // a tap that starts a zoom gesture does not hand the hover on.
  bool yieldsHover() const override;
  void requestLayout() override;
  void setStateFlags(uint64_t mask, bool on) override;

  void onValueChanged();
  void refreshShownState();
  // Multiplies the time span (kept within 0.0025 .. 10 s by the parameter).
  void zoomBy(float factor);
  bool hovered() const;

  PWave* param;
  TextWidget caption;
  WaveScope scope;
  uint8_t selected = 0;
  mutable Point pressPoint{-1000, -1000};
  mutable int64_t pressNanos = 0;

 private:
  int handleCode(int code);
  template <int kCode>
  static int onMessage(void* panel, void** /*slot*/) {
    return static_cast<WaveScopePanel*>(panel)->handleCode(kCode);
  }
  // Takes the hover when the pointer message is the panel's.
  void takePointer();
  void setSelected(bool on);

  WavePanelListener listener_{*this};
  ParamBinding binding_;
};

}  // namespace quillon
