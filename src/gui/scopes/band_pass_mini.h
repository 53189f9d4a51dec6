#pragma once

#include <cstdint>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class PBandpassMini;

// The audio band the processing passes, on one line: the high-pass
// frequency, a band icon, the low-pass frequency and, while a transmitter
// limit applies that the low-pass setting does not follow, the
// transmitter's kind and limit.
class BandPassMini : public BoxLayout, public QuietListener {
 public:
  static constexpr char32_t kIcon = 0xF337;
  static constexpr char32_t kIconVariant = 0xF338;

  BandPassMini(WidgetContext* context, Parameter* parameter, bool variant);
  ~BandPassMini() override;

  Parameter* parameter() override;
  void refreshValue() override { updateCaption(); }
  void refreshEnabled() override { updateEnabled(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void setStateFlags(uint64_t mask, bool on) override;

  void updateCaption();
  void updateEnabled();

  TextWidget highPassText;
  TextWidget icon;
  TextWidget lowPassText;
  TextWidget caption;
  char highPassString[10] = {};
  char lowPassString[10] = {};
  char captionString[15] = {};

 private:
  PBandpassMini* item_;
  // Last: the listener leaves the parameter before the texts go.
  ParamBinding binding;
};

}  // namespace quillon
