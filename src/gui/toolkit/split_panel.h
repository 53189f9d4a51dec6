#pragma once

#include <cstdint>

#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/pointer_hider.h"

namespace quillon {

// At most two children side by side (or stacked) with a draggable divider.
// The active child's length is chosen by the divider; the other takes the
// rest. One shown child takes the whole area, with no divider.
class SplitPanel : public CompositeWidget, public PointerHider {
 public:
  SplitPanel(WidgetContext* context, uint8_t vertical);

  void addChild(Widget* child) override;  // a third child is ignored
  bool anyChildShown() override;          // counts the dividers, picks the active child
  void assignChildSizes() override;
  void positionChildren() override;
  bool measureChildren() override;
  Point measureMinimum() override { return measuredMinimum; }
  Point measurePreferred() override { return measuredPreferred; }

  // Computes and stores `extra` and the divider's share (`position`).
  int32_t dividerPosition();
  void updateDividerRect();
  int32_t activeLength() const;
  int32_t activeMinimum() const;
  int32_t activeMaximum() const;
  int32_t otherMinimum() const;
  int32_t dividerThickness() const;

  // The drag handle's view of the panel.
  void dragStep() override;
  int32_t handleLength() const override { return dividerThickness(); }
  int32_t startMargin() const override { return activeMinimum(); }
  int32_t endMargin() const override { return otherMinimum(); }

  Widget* activeChild() const;
  Widget* otherChild() const;

  uint8_t anyShown = 0;
  const uint8_t vertical;
  int32_t dividers = 0;
  int32_t firstActive = 1;
  uint8_t atUpperLimit = 1;
  int32_t extra = 0;
  int16_t active = -1;
  Point measuredMinimum;
  Point measuredPreferred;

 private:
  int32_t freeLength() const;
  void sizeAcross(Widget& child, int32_t along);
};

}  // namespace quillon
