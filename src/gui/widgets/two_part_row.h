#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gui/toolkit/button.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

// A row bound to a parameter and an optional second one, made of two parts
// it owns and an optional third part it owns only when told so. The row
// greys with its parameter; the second parameter's state is recorded for
// the builders' rows. A row that does not show while disabled hides then.
class TwoPartRow : public Button, public QuietListener {
 public:
  TwoPartRow(WidgetContext* context, Parameter* parameter, Parameter* second,
             std::unique_ptr<Widget> first, std::unique_ptr<Widget> other, Widget* third = nullptr,
             bool ownsThird = false, bool showWhenDisabled = true);
  ~TwoPartRow() override;

  Parameter* parameter() override { return item_; }
  Parameter* ownerParameter() override { return second_; }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override { refreshEnabledLook(); }

  // 2 when the row takes input now, else 4; also the handler table's state.
  int32_t refreshEnabledLook();
  bool isSuppressed() const override { return suppressed || suppressedByBuilder; }
  bool isFocusable() const override;
  int activate() override { return 0; }

  std::unique_ptr<Widget> first;
  std::unique_ptr<Widget> other;
  Widget* third;
  uint8_t ownsThird;
  uint8_t disabledState = 0;
  uint8_t secondDisabled = 0;
  uint8_t showWhenDisabled;
  uint8_t suppressedByBuilder = 0;

 private:
  Parameter* item_;
  Parameter* second_;
  // Last: the listener leaves the parameters before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
