/*
 * Lays out up to two children along one axis with a draggable divider between them. One child is
 * active: it gets its minimum length plus extra, and the other gets the rest. Layout runs from
 * dividerPosition, which limits extra and derives the 0..1 position, through the child sizes to
 * their offsets and the divider's rectangle. A drag converts the position back to extra and runs
 * the same steps, so sizes always have to be set before positions.
 */
#include "gui/toolkit/split_panel.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace quillon {

namespace {

// A child that stretches has no maximum of its own.
constexpr int32_t kNoMaximum = INT32_MAX / 4;

}  // namespace

// The flag doubles as an index into points: 0 is x and 1 is y, so 1 - vertical is the direction
// across.
SplitPanel::SplitPanel(WidgetContext* context, uint8_t vertical)
    : CompositeWidget(context), PointerHider(*this, vertical, false), vertical(vertical) {}

void SplitPanel::addChild(Widget* child) {
  // A third child is ignored without notice, since the code finds the other child as 1 - active.
  if (children.size() >= 2) return;
  CompositeWidget::addChild(child);
}

Widget* SplitPanel::activeChild() const {
  return active < 0 ? nullptr : children[static_cast<size_t>(active)];
}

Widget* SplitPanel::otherChild() const {
  // One divider means both children are shown, so active is 0 or 1 and the index is valid.
  return dividers == 1 ? children[static_cast<size_t>(1 - active)] : nullptr;
}

bool SplitPanel::anyChildShown() {
  int32_t shown = 0;
  for (const Widget* child : children)
    if (!child->effectivelyHidden) ++shown;
  const int32_t gaps = std::max(shown - 1, 0);
  const uint8_t any = shown > 0;
  if (gaps == dividers && any == anyShown) return false;
  dividers = gaps;
  anyShown = any;
  hasShownChild = any;
  contentAreaChanged(paintRect());
  if (shown == 0)
    active = -1;
  else if (children[0]->effectivelyHidden)
    active = 1;
  else if (children.size() == 1 || children[1]->effectivelyHidden)
    active = 0;
  else
    active = firstActive == 1 ? 0 : 1;
  return true;
}

int32_t SplitPanel::activeLength() const {
  const Widget* a = activeChild();
  return a ? a->size[vertical] : 0;
}

int32_t SplitPanel::activeMinimum() const {
  const Widget* a = activeChild();
  return a ? a->minSize[vertical] : 0;
}

int32_t SplitPanel::activeMaximum() const {
  const Widget* a = activeChild();
  if (!a) return 0;
  return a->sizePolicy[vertical] == 0 ? a->prefSize[vertical] : kNoMaximum;
}

int32_t SplitPanel::otherMinimum() const {
  const Widget* o = otherChild();
  return o ? o->minSize[vertical] : 0;
}

int32_t SplitPanel::dividerThickness() const {
  if (!frame) return 0;
  return vertical ? frame->spacingY : frame->spacingX;
}

int32_t SplitPanel::freeLength() const {
  const Insets f = frameInsets();
  const int32_t available = size[vertical] - (vertical ? f.top + f.bottom : f.left + f.right);
  // What remains once both minimums and the divider are served: 400 - (100 + 4 + 80) gives 216. It
  // turns negative when the panel is too small.
  return available - (activeMinimum() + dividerThickness() + otherMinimum());
}

int32_t SplitPanel::dividerPosition() {
  const int32_t range = activeChild() ? activeMaximum() - activeMinimum() : 0;
  const int32_t free = freeLength();
  int32_t e = std::min(range, free);
  // A divider resting at its limit stays there as the panel grows: if the free length goes from
  // 216 to 300, a stretching active child takes all 300. Otherwise extra is kept and merely
  // clamped.
  if (!atUpperLimit) {
    const int32_t limit = e;
    e = std::clamp(extra, 0, std::max(limit, 0));
    atUpperLimit = e == limit;
  }
  extra = e;
  // The position is measured from the first child's side whichever child is active. With 216 free
  // and an extra of 54 it is 0.25 if the first is active and 0.75 if the second is.
  const float x = free > 0 ? static_cast<float>(free - e) / static_cast<float>(free) : 0.0f;
  PointerHider::position = active == 1 ? x : 1.0f - x;
  return e;
}

void SplitPanel::sizeAcross(Widget& child, int32_t along) {
  const int across = 1 - vertical;
  Point requested;
  requested[vertical] = along;
  int32_t a = child.prefSize[across];
  // With 300 available, a preference of 200 is kept and one of 350 is cut to 300; policy 4 takes
  // the full 300 in either case.
  if (sizePolicy[across] == 4 || contentSize[across] < a) a = contentSize[across];
  requested[across] = a;
  child.constrainSize(requested);
}

void SplitPanel::assignChildSizes() {
  Widget* a = activeChild();
  if (!a) {
    handleRect = Rect{};
    return;
  }
  if (dividers == 0) {
    a->constrainSize(contentSize);
    handleRect = Rect{};
    return;
  }
  // Must run before the sizes are set, as it brings extra, the limit flag and the position up to
  // date.
  const int32_t e = dividerPosition();
  sizeAcross(*a, a->minSize[vertical] + e);
  Widget* o = otherChild();
  sizeAcross(*o, o->minSize[vertical] + trackLength() - e);
}

void SplitPanel::positionChildren() {
  int32_t at = 0;
  for (Widget* child : children) {
    // A hidden child takes neither length nor divider space.
    if (child->effectivelyHidden) continue;
    Point offset;
    offset[vertical] = at;
    child->setPosition(offset);
    at += child->size[vertical] + dividerThickness();
  }
  if (dividers > 0)
    updateDividerRect();
  else
    handleRect = Rect{};
}

void SplitPanel::updateDividerRect() {
  if (children.size() < 2) return;
  const Widget& first = *children[0];
  const int32_t start = (vertical ? childrenOrigin.y : childrenOrigin.x) + first.size[vertical];
  const int32_t end = start + dividerThickness();
  if (vertical)
    handleRect = Rect{childrenClip.x0, childrenClip.x1, start, end};
  else
    handleRect = Rect{start, end, childrenClip.y0, childrenClip.y1};
}

bool SplitPanel::measureChildren() {
  Point minimum, preferred;
  const int across = 1 - vertical;
  for (const Widget* child : children) {
    if (child->effectivelyHidden) continue;
    // Lengths add up along the axis, while across it the larger child decides: minimums of 100 and
    // 80 with a divider of 4 need 184.
    minimum[vertical] += child->minSize[vertical];
    preferred[vertical] += child->prefSize[vertical];
    minimum[across] = std::max(minimum[across], child->minSize[across]);
    preferred[across] = std::max(preferred[across], child->prefSize[across]);
  }
  if (dividers > 0) {
    minimum[vertical] += dividerThickness();
    preferred[vertical] += dividerThickness();
  }
  const bool changed = !(minimum == measuredMinimum) || !(preferred == measuredPreferred);
  measuredMinimum = minimum;
  measuredPreferred = preferred;
  return changed;
}

void SplitPanel::dragStep() {
  Widget* a = activeChild();
  if (!a || dividers == 0) return;
  const int32_t range = activeMaximum() - activeMinimum();
  const int32_t free = freeLength();
  // Moving forward lengthens the first child but shortens the second, so the sign depends on which
  // one is active.
  const int32_t d = active == 0 ? 1 : -1;
  const int32_t start = static_cast<int32_t>(
      std::lroundf(static_cast<float>(free) *
                   (active == 1 ? 1.0f - PointerHider::position : PointerHider::position)));
  const int32_t upper = std::min(range, free);
  // From a start of 54 with an upper limit of 216, a distance of 300 is cut to 216. The child
  // grows by 162 and 138 stays in the distance.
  const int32_t wanted = std::max(0, std::min(d * dragDistance + start, upper));
  const int32_t before = a->size[vertical];
  if (a->minSize[vertical] + wanted == before) return;
  extra = wanted;
  // Set together with extra before the layout: with the flag still on, dividerPosition would
  // ignore the new extra and jump back to the limit.
  atUpperLimit = wanted == upper;
  needsLayout = 1;
  assignChildSizes();
  positionChildren();
  // What the limits cut off stays in the distance: the divider moves back
  // only once the pointer returns past the limit.
  dragDistance -= d * (a->size[vertical] - before);
}

}  // namespace quillon
