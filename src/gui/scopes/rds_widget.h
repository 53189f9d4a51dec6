#pragma once

// What the RDS encoder sends right now: the programme service name in the
// LCD face and, in the full form, the RadioText and the latest clock-time
// text below it. The compact form (the top bar's) is the name alone and
// opens the FM transmitter page when pressed.

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class PageLinkHost;
class PageNavigator;
class PRds;

class RdsWidget : public BoxLayout, public QuietListener {
 public:
  RdsWidget(WidgetContext* context, Parameter* parameter, bool compact);
  ~RdsWidget() override;

  // The bound item when it is of kind 33, else null.
  Parameter* parameter() override;
  void refreshValue() override { refreshTexts(); }
  void refreshEnabled() override { refreshEnabledState(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  void requestLayout() override;
  void setStateFlags(uint64_t mask, bool on) override;

  // The three texts from what the encoder sends (display mode 2 only).
  void refreshTexts();
  // The inactive looks (and the compact name's visibility) from the
  // item's enabled flag.
  void refreshEnabledState();
  // The compact form's press and activation keys.
  int onPress();
  int onActivate();

  static constexpr std::string_view kTransmitterPage = "/signal/fm_transmitter";
  static constexpr int32_t kShowsPsAndRt = 2;
  // Encoder texts are cut here.
  static constexpr size_t kTextLimit = 8192;

  uint8_t compact;
  TextWidget psText;
  BoxLayout psRow;
  TextWidget rtText;
  TextWidget clockText;
  BoxLayout detailPanel;
  uint8_t rtPending = 1;
  // The size unit of the full form's frame look (0: none): the detail
  // panel's width.
  int32_t sizeUnit = 0;
  // Where the compact form opens the transmitter page when it lies on no
  // page (the top bar): the window's navigator.
  PageLinkHost* linkHost = nullptr;
  // Or the window's navigator itself (the side bar's form).
  PageNavigator* navigator = nullptr;

 private:
  PRds* rds();
  bool openTransmitterPage();
  Parameter* item_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
