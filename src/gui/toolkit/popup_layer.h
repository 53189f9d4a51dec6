#pragma once

#include "gui/toolkit/composite_widget.h"

namespace quillon {

// The window-wide layer above the pages that popups live in. It paints
// nothing (the theme's popup-layer role), so the page shows through beside
// its popups, takes no pointer itself, so presses beside a popup reach the
// page, keeps each child where it was placed at the size the child asks
// for, and stays shown while every popup in it is closed.
class PopupLayer : public CompositeWidget {
 public:
  explicit PopupLayer(WidgetContext* context);

  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override;
  bool measureChildren() override;
  Point measureMinimum() override { return {}; }
  Point measurePreferred() override { return measured; }

  Point measured;
};

}  // namespace quillon
