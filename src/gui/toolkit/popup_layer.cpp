#include "gui/toolkit/popup_layer.h"

#include <algorithm>

#include "gui/draw/gui_theme.h"

namespace quillon {

PopupLayer::PopupLayer(WidgetContext* context) : CompositeWidget(context) {
  // Without a style a widget fills its area with its parent's colour: over
  // the whole window that would hide the pages.
  if (context->theme) setStyle(&context->theme->style(theme_roles::kPopupLayer));
  mouseTransparent = 1;
}

void PopupLayer::assignChildSizes() {
  for (Widget* child : children)
    if (!child->effectivelyHidden) child->constrainSize(child->prefSize);
}

bool PopupLayer::measureChildren() {
  Point extent;
  for (const Widget* child : children) {
    extent.x = std::max(extent.x, child->relativePosition.x + child->prefSize.x);
    extent.y = std::max(extent.y, child->relativePosition.y + child->prefSize.y);
  }
  const bool changed = !(extent == measured);
  measured = extent;
  return changed;
}

}  // namespace quillon
