#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

// A one-line notice row with two click hooks, which do nothing here.
class WarningMiniPanel : public BoxLayout {
 public:
  explicit WarningMiniPanel(WidgetContext* context);
  ~WarningMiniPanel() override;

  virtual int onClicked() { return 0; }
  virtual int onCloseClicked() { return 0; }

  TextWidget text;
  SimpleLabel closeIcon;
};

// A compact notice (kind 43): one line with the notice's text. The
// new-version notice is clickable, opening the download page in the
// desktop's browser, and carries a close icon that switches these notices
// off for good and hides this one in the local window.
class WarningMini : public WarningMiniPanel, public QuietListener {
 public:
  WarningMini(WidgetContext* context, Parameter* parameter, Parameter* owner = nullptr);
  ~WarningMini() override;

  // The bound item when it is a notice (kinds 42 and 43), else null.
  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  void refreshValue() override { refreshText(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override { refreshState(); }

  int onClicked() override;
  int onCloseClicked() override;
  void refreshState();
  void refreshText();

  static constexpr int32_t kNewVersionId = 20418;
  static constexpr int32_t kShowNewVersionId = 8582;
  static constexpr char32_t kCloseGlyph = 0xF00D;

  uint8_t newVersion;
  uint8_t clickable;
  // Where a click on the new-version notice leads.
  std::string address = "https://corvane.example/download";

 private:
  Parameter* item_;
  Parameter* owner_;
  // What the click handlers of the close icon and of the notice reach.
  std::pair<WarningMini*, Widget*> closeTarget_;
  std::pair<WarningMini*, Widget*> noticeTarget_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
