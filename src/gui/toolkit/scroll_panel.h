#pragma once

#include <cstdint>

#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/page_stack.h"
#include "gui/toolkit/panel_shading.h"
#include "gui/toolkit/pointer_hider.h"

namespace quillon {

class Panel;

// A widget that only draws its style and frame: thumbs, corners.
class PlainWidget : public Widget {
 public:
  explicit PlainWidget(WidgetContext* context) : Widget(context) {}
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return {}; }
  Point measurePreferred() override { return {}; }
};

// One of a panel's two bars: a page stack whose page is its thumb, dragged
// through its PointerHider (whose position is the bar's: 0 shows the start
// of the content). A press on the track centres the thumb under the pointer.
class ScrollBar : public PageStack, public PointerHider {
 public:
  ScrollBar(WidgetContext* context, Panel& panel, uint8_t axis);

  void assignChildSizes() override;
  void positionChildren() override;
  void placeChildren() override;
  bool wantsMessage(int code) const override;

  // The pointer hider's side: the thumb is the handle.
  int32_t handleLength() const override { return thumb.size[PointerHider::axis]; }
  int pressOnTrack() override;
  void dragStep() override;

  // One wheel step from the window's delta on `deltaAxis`; true when a
  // step was taken (also at the end of the range).
  bool wheelStep(int deltaAxis);
  // The bar's length inside its frame.
  int32_t track() const;
  // Sets the position (clamped) and lays the thumb out again.
  void setPosition01(float value);
  void relayout();

  Panel& panel;
  float visibleProportion = 1.0f;
  float wheelDistance = 20.0f;  // pixels of content per notch
  PlainWidget thumb;
};

// One content widget in a viewport that scrolls: a bar per axis appears
// while the content is longer than the viewport. The panel keeps one scroll
// target (the widget scrollIntoView last asked for) and, at its next
// layout, moves the content by the least amount that shows it.
class Panel : public CompositeWidget {
 public:
  Panel(WidgetContext* context, Widget* content);
  ~Panel() override;

  void assignChildSizes() override;
  // Every layout looks at the content and the target again.
  void relayoutChildren() override { assignChildSizes(); }
  void positionChildren() override;
  bool measureChildren() override;
  bool anyChildShown() override;
  Point measureMinimum() override { return measuredMinimum; }
  Point measurePreferred() override { return measuredPreferred; }
  void scrollIntoView(Widget* target) override;
  void forgetScrollTarget(Widget* target) override;
  // The pointer gate: refused within 20 units of the last handled wheel
  // step for half a second after it, so widgets scrolled under a resting
  // pointer take no hover; a pointer that left or waited forgets the step.
  bool acceptsInput() const;
  bool yieldsHover() const override { return acceptsInput(); }

  // Moves the content to the bars' positions and sets the shadows.
  void applyScroll();
  // Scrolls by that many pixels of content along the axis (positive:
  // towards the end), within the range; false when the axis does not
  // scroll or is at that end already.
  bool scrollBy(int axis, int32_t pixels);
  // The keys no widget took scroll the content: Up and Down by a wheel
  // notch's distance, Page Up and Page Down by the viewport less a notch.
  void enableKeyScrolling();
  // Shadows of these widths (-1000 leaves one as it is) fade in at the edges
  // behind which content lies hidden.
  void setEdgeShadows(int32_t horizontal, int32_t vertical, uint32_t colour);

  Widget* content;
  uint8_t edgeShadows = 0;
  // Pixels kept clear at the content's right edge while no vertical bar
  // shows, so values aligned to the right do not touch the window's edge.
  int32_t rightMargin = 0;
  ShadeWidths shadowWidths;
  class Overlay : public PlainWidget {
   public:
    using PlainWidget::PlainWidget;
    void draw(Canvas& canvas) override;
    ShadeWidths widths;
    uint32_t shade = 0;
  } overlay;
  ScrollBar horizontal;
  ScrollBar vertical;
  PlainWidget corner;
  uint8_t needs[2] = {0, 0};
  Widget* scrollTarget = nullptr;
  int32_t targetMode = 0;
  float fractions[2] = {0.0f, 0.0f};
  Point measuredMinimum;
  Point measuredPreferred;

 private:
  static int onWheel(void* panel, void** slot);
  int scrollKey(int direction, bool page);
  ScrollBar& bar(int axis) { return axis ? vertical : horizontal; }
  bool scrollToTarget();
};

}  // namespace quillon
