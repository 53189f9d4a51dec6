#pragma once

#include <cstdint>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

// One parameter's caption as a line of text, kept up to date: the text
// follows the caption, the panel and its text grey with the parameter.
// Variant 0 (meter captions) and 1 (page titles) differ in font slot.
class CaptionPanel : public BoxLayout, public QuietListener {
 public:
  CaptionPanel(WidgetContext* context, Widget* owner, Parameter* parameter, uint8_t variant = 0);
  ~CaptionPanel() override;

  // Any item kind (0 to 44); null otherwise.
  Parameter* parameter() override;
  void refreshCaption() override;
  void refreshEnabled() override { refreshInactiveLook(); }

  void refreshInactiveLook();
  // The panel and its caption take the change; the focus look alone
  // repaints the caption only while it holds a selection.
  void setStateFlags(uint64_t mask, bool on) override;

  const uint8_t variant;
  Widget* owner;
  BoxLayout row;
  TextWidget caption;
  PlainWidget filler;

 private:
  Parameter* item_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
