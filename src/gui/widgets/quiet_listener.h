#pragma once

#include <string>

#include "params/objects/param_listener.h"

namespace quillon {

// A parameter listener whose refreshes do nothing until a widget gives
// them a body: most widgets follow only a few of the parameter's changes.
class QuietListener : public ParamListener {
 public:
  Parameter* ownerParameter() override { return nullptr; }
  void refreshData() override {}
  void refreshCaption() override {}
  void refreshValue() override {}
  void refreshEditable(bool /*editable*/) override {}
  void refreshSearch(const std::u32string& /*text*/, bool /*hit*/) override {}
  void setHidden(bool /*hidden*/) override {}
  void refreshEnabled() override {}
};

}  // namespace quillon
