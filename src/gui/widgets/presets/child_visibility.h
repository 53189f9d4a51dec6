#pragma once

#include "gui/toolkit/composite_widget.h"

namespace quillon {

// Showing, adding and removing the preset pages' parts.

// Shows or hides a part unless it already is so.
inline void showIf(Widget& w, bool shown) {
  if ((w.hidden == 0) != shown) w.setVisible(shown);
}

// Adds a child and lets it take the visibility of its new parent.
inline void addShown(CompositeWidget& parent, Widget& child) {
  parent.addChild(&child);
  child.updateVisibility();
}

// Removes a child from the parent it is in (nothing when elsewhere).
inline void removeFrom(CompositeWidget& parent, Widget& child) {
  if (child.parent == &parent) parent.removeChild(&child, true);
}

}  // namespace quillon
