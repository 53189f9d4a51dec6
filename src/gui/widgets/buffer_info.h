#pragma once

#include <cstdint>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class PAsioBufferInfo;

// The sound card's buffer read-out: two caption and value rows, the block
// size and the latency of the processing path (or the block's duration
// when the card reports no processing latency). Read-only; the texts follow
// the parameter through its listener.
class BufferInfoWidget : public BoxLayout, public QuietListener {
 public:
  BufferInfoWidget(WidgetContext* context, Parameter* parameter, Parameter* owner = nullptr);
  ~BufferInfoWidget() override;

  // The bound item when it is a buffer read-out, else null.
  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  // The captions are fixed texts, not the parameter's name.
  void refreshValue() override { refreshValues(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override { refreshEnabledLook(); }

  void refreshValues();
  void refreshEnabledLook();
  // The widget and its four texts take the change.
  void setStateFlags(uint64_t mask, bool on) override;

  static constexpr const char* kBlockCaption = "Soundcard block size";
  static constexpr const char* kLatencyCaption = "Latency";
  static constexpr const char* kDurationCaption = "Block duration";

  BoxLayout blockRow;
  TextWidget blockCaption;
  TextWidget blockValue;
  BoxLayout latencyRow;
  TextWidget latencyCaption;
  TextWidget latencyValue;
  // Whether the latency caption was chosen by a first reading.
  uint8_t captionChosen = 0;

 private:
  PAsioBufferInfo* item_;
  Parameter* owner_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
