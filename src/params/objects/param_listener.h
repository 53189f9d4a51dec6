#pragma once

#include <string>

namespace quillon {

class Parameter;

// A widget binding of the GUI: it shows one parameter and, optionally, reads
// the active state of an owner parameter. The GUI implements the refreshes;
// the parameter decides which listeners are refreshed when.
class ParamListener {
 public:
  virtual ~ParamListener() = default;
  virtual Parameter* parameter() = 0;
  virtual Parameter* ownerParameter() = 0;  // null when there is none
  virtual void refreshData() = 0;
  virtual void refreshCaption() = 0;
  virtual void refreshValue() = 0;
  virtual void refreshEditable(bool editable) = 0;
  virtual void refreshSearch(const std::u32string& text, bool hit) = 0;
  // Shows or hides the widget; re-lays it out when its visibility changed.
  virtual void setHidden(bool hidden) = 0;
  virtual void refreshEnabled() = 0;
};

}  // namespace quillon
