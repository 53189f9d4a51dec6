#pragma once

#include <cstdint>
#include <string>

#include "gui/toolkit/button.h"
#include "gui/toolkit/menu_panel.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

// A sub-page bound to a parameter: its shown state counts on the
// parameter (only while it is shown), its look greys with it.
class ParamBoundPanel : public SubPage, public QuietListener {
 public:
  ParamBoundPanel(WidgetContext* context, CompositeWidget* page, OverlayPanel& host,
                  Parameter* parameter, bool attachNow = true);
  ~ParamBoundPanel() override;

  Parameter* parameter() override { return item_; }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override;

  // For a panel built with attachNow clear.
  void attachListener() { binding.attach(); }

 private:
  Parameter* item_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

// A group's name followed by "..." as a link: a click opens the sub-page
// that holds the group's widgets. The caption follows the parameter.
class CaptionLink : public LabeledButton, public QuietListener {
 public:
  CaptionLink(WidgetContext* context, SubPage* target, Parameter* parameter,
              Parameter* owner = nullptr, bool attachNow = true);
  ~CaptionLink() override;

  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  void refreshCaption() override;
  void refreshSearch(const std::u32string& text, bool hit) override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  // Opens the target unless it is open already; the hover leaves the link.
  void onClick();
  void attachListener() { binding.attach(); }

  SubPage* target;
  uint8_t flagA = 1;
  uint8_t flagB = 1;
  int32_t selectionIndex = -1;

 private:
  static void clicked(void* link, int32_t value);

  Parameter* item_;
  Parameter* owner_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
