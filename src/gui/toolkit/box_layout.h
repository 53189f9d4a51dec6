#pragma once

#include <cstdint>

#include "gui/toolkit/composite_widget.h"

namespace quillon {

// How a box shares its length among its shown children.
enum BoxDistribution : int32_t {
  kProportional = 0,  // from the preferred sizes, spare or missing room in proportion
  kFromStart = 1,     // minimum first, the first stretching child takes the rest
  kEqual = 2,         // stretching children alike, when the preferred content fits
  kFromEnd = 3,       // as kFromStart, visiting the children from the last
};

// The toolkit's row or column: shown children one after another along one
// axis with a fixed gap, sized by a distribution rule. The gaps are reserved
// (extraSize) before the children are sized; the other axis is never
// centred or aligned.
class BoxLayout : public CompositeWidget {
 public:
  BoxLayout(WidgetContext* context, uint8_t axis) : CompositeWidget(context), axis(axis) {}

  // The gap between two shown children: the frame record's gap along the
  // main axis, 0 without one.
  virtual int32_t spacing() const;
  // Only a change to or from kEqual measures again: no other rule changes
  // the preferred content.
  virtual void setDistribution(int32_t rule);

  Point extraSize() const override;
  void updateInnerRect(bool tellParent) override;
  void assignChildSizes() override;
  void positionChildren() override;
  bool measureChildren() override;
  bool anyChildShown() override;
  Point measureMinimum() override { return contentMin; }
  Point measurePreferred() override { return contentPreferred; }
  void onChildPainted(Widget* child, const Rect& rect) override;

  const uint8_t axis;  // 0: side by side (main axis = width), 1: stacked
  int32_t gapCount = 0;
  int32_t distribution = kFromEnd;
  int32_t sumPreferredMain = 0;
  Point contentMin;
  Point contentPreferred;

 private:
  void layoutProportional(int32_t available, int32_t across);
  void layoutEqual(int32_t available, int32_t across);
  void layoutFromOneEnd(int32_t available, int32_t across, bool fromEnd);
  void resizeChild(Widget& child, Point start, int32_t main, int32_t across);
};

// The composite whose shown children all lie over the whole content area,
// as far as their policies allow. With a current child it measures as that
// child alone and is suppressed with it.
class PlainContainer : public CompositeWidget {
 public:
  explicit PlainContainer(WidgetContext* context) : CompositeWidget(context) {}

  int removeChild(Widget* child, bool clearParent) override;
  bool isSuppressed() const override { return suppressed || currentSuppressed; }
  bool suppressionChanged(bool previous) override;
  void assignChildSizes() override;
  bool measureChildren() override;
  Point measureMinimum() override { return measuredMinimum; }
  Point measurePreferred() override { return measuredPreferred; }

  Widget* current = nullptr;
  uint8_t currentSuppressed = 0;
  Point measuredMinimum;
  Point measuredPreferred;
};

}  // namespace quillon
