#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_widget.h"

namespace quillon {

class Parameter;

// The name of one or more parameters: a caption in front of a control, a
// list group's header. It shows the first bound parameter that the local
// view has, greys with that one's enabled flag, hides when the view has
// none of them, and marks the settings search's hits. A label bound to no
// parameter keeps whatever text it was given and stays shown.
class BoundLabel : public TextWidget {
 public:
  BoundLabel(WidgetContext* context, int32_t fontSlot, bool deepSuppressed = false);
  ~BoundLabel() override;

  // Adds a parameter (null: the label is bound to none and always shown).
  void bind(Parameter* parameter);

  // The first bound parameter the local view has; null when none.
  Parameter* shownParameter() const;
  void refreshCaption();
  void refreshEnabledLook();
  // Shows or hides the label by its parameters; a label that comes back
  // first takes the current name and look.
  void updateShown();
  void applySearch(const std::u32string& text, bool on);

  uint8_t deepSuppressed;
  uint8_t unbound = 0;
  uint8_t hiddenByParams = 1;
  uint8_t searchHit = 0;

 private:
  class Link;
  std::vector<std::unique_ptr<Link>> links_;
};

// Binds the label to the parameter (or, with null, to none).
void bindTextToParam(BoundLabel& label, Parameter* parameter);

}  // namespace quillon
