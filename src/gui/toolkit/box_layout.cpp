/*
 * Shares a row's or column's length among its shown children, and stacks the children of a plain
 * container over one another. measureChildren gathers the size hints into contentMin,
 * contentPreferred and sumPreferredMain; assignChildSizes reads those fields to pick and run a
 * sharing rule, and positionChildren lays the resulting sizes end to end. Measuring therefore has
 * to come before sizing, and sizing before positioning. One body of code serves both directions:
 * points are indexed with axis along the box and with 1 - axis across it.
 */
#include "gui/toolkit/box_layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillon {

namespace {

// Layout shares are computed in single precision and rounded to the nearest
// pixel, halves away from zero, so every machine places the same pixels.
int32_t nearest(float x) { return static_cast<int32_t>(std::lroundf(x)); }

// A policy of 0 marks a length as fixed; every other value counts as stretching here.
bool stretches(const Widget& w, int axis) { return w.sizePolicy[axis] != 0; }

}  // namespace

int32_t BoxLayout::spacing() const {
  if (!frame) return 0;
  return axis ? frame->spacingY : frame->spacingX;
}

Point BoxLayout::extraSize() const {
  Point gaps;
  // Three shown children with a spacing of 4 reserve 8 pixels. gapCount is kept by anyChildShown,
  // so it must be current before this runs.
  gaps[axis] = spacing() * gapCount;
  return gaps;
}

bool BoxLayout::measureChildren() {
  const int m = axis, c = 1 - axis;
  int32_t sum = 0, fixedSum = 0, widest = 0, stretching = 0;
  Point minimum, preferred;
  for (const Widget* child : children) {
    if (child->effectivelyHidden) continue;
    const int32_t p = child->prefSize[m];
    sum += p;
    minimum[m] += child->minSize[m];
    minimum[c] = std::max(minimum[c], child->minSize[c]);
    preferred[c] = std::max(preferred[c], child->prefSize[c]);
    widest = std::max(widest, p);
    if (stretches(*child, m))
      ++stretching;
    else
      fixedSum += p;
  }
  // Under kEqual each stretching child is counted at the widest preferred length, and widest also
  // looks at fixed children. Fixed 20 with stretching 30 and 50 gives 20 + 50 * 2 = 120, while the
  // plain sum is 100.
  preferred[m] = distribution == kEqual ? fixedSum + widest * stretching : sum;
  // The sum is compared on its own because kEqual can hide its change: stretching children going
  // from 30 and 50 to 40 and 50 still prefer 100, but layoutProportional works from the sum.
  const bool changed =
      sum != sumPreferredMain || !(minimum == contentMin) || !(preferred == contentPreferred);
  sumPreferredMain = sum;
  contentMin = minimum;
  contentPreferred = preferred;
  return changed;
}

bool BoxLayout::anyChildShown() {
  int32_t shown = 0;
  for (const Widget* child : children)
    if (!child->effectivelyHidden) ++shown;
  const int32_t gaps = std::max(0, shown - 1);
  const uint8_t any = shown > 0;
  // Both values are needed: going from no shown child to one leaves the gaps at 0 and changes only
  // the flag.
  if (gaps == gapCount && any == hasShownChild) return false;
  gapCount = gaps;
  hasShownChild = any;
  contentAreaChanged(paintRect());
  return true;
}

void BoxLayout::updateInnerRect(bool tellParent) {
  // A box that paints its own background between the gaps covers its whole
  // content area; any other box is as large as its children together.
  if (gapCount != 0 && (!style || style->backgroundOpacity != 0)) {
    Widget::updateInnerRect(tellParent);
    return;
  }
  CompositeWidget::updateInnerRect(tellParent);
}

void BoxLayout::onChildPainted(Widget* child, const Rect& rect) {
  (void)child;
  // The base's walk over later siblings is left out, since positionChildren puts the children one
  // after another. An area already inside this box's dirty rectangle stops here; anything else
  // goes up whole.
  if (dirty && !rect.empty() && containsRect(dirtyRect, rect)) return;
  if (parent) parent->onChildPainted(this, rect);
}

void BoxLayout::setDistribution(int32_t rule) {
  if (rule == distribution) return;
  // Has to be worked out before distribution is overwritten, as it needs the old rule too. The new
  // rule must in turn be stored before measureChildren, which reads it.
  const bool measures = rule == kEqual || distribution == kEqual;
  distribution = rule;
  if (measures) {
    sizeHintsStale = 1;
    needsLayout = 1;
    if ((!measureChildren() || !updateLayout()) && parent) parent->childrenChanged();
  }
  sizeHintsStale = 1;
  childrenChanged();
}

void BoxLayout::resizeChild(Widget& child, Point start, int32_t main, int32_t across) {
  const int c = 1 - axis;
  Point requested;
  requested[axis] = main;
  // Across the box a child gets the full width if it stretches or would not fit, otherwise its
  // starting width: with 50 available, a fixed 30 stays 30 and a fixed 80 becomes 50.
  requested[c] = stretches(child, c) || start[c] > across ? across : start[c];
  child.constrainSize(requested);
}

void BoxLayout::assignChildSizes() {
  if (allChildrenHidden()) return;
  const int32_t available = contentSize[axis], across = contentSize[1 - axis];
  switch (distribution) {
    case kProportional:
      layoutProportional(available, across);
      break;
    case kEqual:
      // Equal shares are used only when the measured content fits; a preferred 120 in 110 pixels
      // is shrunk in proportion instead.
      if (contentPreferred[axis] > available)
        layoutProportional(available, across);
      else
        layoutEqual(available, across);
      break;
    case kFromStart:
      layoutFromOneEnd(available, across, false);
      break;
    case kFromEnd:
      layoutFromOneEnd(available, across, true);
      break;
    default:
      break;  // an unknown rule leaves every child as it is
  }
}

void BoxLayout::layoutProportional(int32_t available, int32_t across) {
  const int m = axis;
  int32_t k = 0, r = 0, minimumSum = 0;
  for (const Widget* child : children) {
    if (child->effectivelyHidden) continue;
    minimumSum += child->minSize[m];
    if (stretches(*child, m)) {
      ++k;
      r += child->prefSize[m];
    }
  }
  // s, n and a hold the preferred sum, minimum sum and room for the children still to be shared
  // out. Taking each result off them lets the next child absorb the rounding of the one before.
  int32_t s = sumPreferredMain, n = minimumSum, a = available;
  for (Widget* child : children) {
    if (child->effectivelyHidden) continue;
    const int32_t e = a - s, p = child->prefSize[m], lo = child->minSize[m];
    const bool stretching = stretches(*child, m);
    int32_t main = p;
    if (!stretching && e >= 0) {
      // A fixed child keeps its preferred length while there is room.
    } else {
      // Spare room is shared by preferred length: with 100 pixels, a fixed 20 and stretching 30
      // and 10, e is 40, so the 30 grows to 60 and the 10 to 20. Missing room is shared by the
      // distance to the minimum: preferred 40 and 30 with minimums of 20 in 50 pixels become 27
      // and 23.
      if (e >= 0 && r != 0)
        main = p + nearest(static_cast<float>(p) / static_cast<float>(r) * static_cast<float>(e));
      else if (s != n)
        main = p + nearest(static_cast<float>(p - lo) / static_cast<float>(s - n) *
                           static_cast<float>(e));
      else if (k != 0)
        main = p + nearest(static_cast<float>(e) / static_cast<float>(k));
      a -= main;
      s -= p;
      n -= lo;
      if (stretching) {
        --k;
        r -= p;
      }
    }
    resizeChild(*child, child->prefSize, main, across);
  }
}

void BoxLayout::layoutEqual(int32_t available, int32_t across) {
  const int m = axis;
  int32_t k = 0, f = 0;
  Widget* last = nullptr;
  for (Widget* child : children) {
    if (child->effectivelyHidden) continue;
    last = child;
    if (stretches(*child, m))
      ++k;
    else
      f += child->prefSize[m];
  }
  int32_t w = available - f, served = 0;
  for (Widget* child : children) {
    if (child->effectivelyHidden) continue;
    int32_t main;
    if (!stretches(*child, m)) {
      main = child->prefSize[m];
      f -= main;
    } else if (served == k - 1) {
      // The last stretching child takes the remainder undivided, so rounding loses no pixel. Three
      // of them in 100 pixels get 33, 34 and 33.
      main = w;
      w = 0;
      ++served;
    } else {
      main = nearest(static_cast<float>(w) / static_cast<float>(k - served));
      w -= main;
      ++served;
    }
    // Whatever the integer steps left over goes to the last shown child.
    if (child == last && k != 0) main += w + f;
    resizeChild(*child, child->size, main, across);
  }
}

void BoxLayout::layoutFromOneEnd(int32_t available, int32_t across, bool fromEnd) {
  const int m = axis;
  std::vector<Widget*> order;
  order.reserve(children.size());
  for (Widget* child : children)
    if (!child->effectivelyHidden) order.push_back(child);
  // Only the order of serving is reversed. positionChildren still walks children, so the places on
  // screen keep their order.
  if (fromEnd) std::reverse(order.begin(), order.end());
  int32_t minimumSum = 0;
  for (const Widget* child : order) minimumSum += child->minSize[m];
  // e is the room left above the minimums, g how much the children not yet visited could still
  // grow to their preferred lengths.
  int32_t e = available - minimumSum;
  int32_t s = sumPreferredMain, n = minimumSum, g = s - n;
  Widget* first = nullptr;
  int32_t firstLength = 0;
  for (Widget* child : order) {
    const int32_t p = child->prefSize[m], lo = child->minSize[m];
    int32_t main = lo;
    if (!first) {
      if (!stretches(*child, m)) {
        if (g > 0) {
          main = lo + std::min(e, p - lo);
          e -= main - lo;
        }
      } else {
        // Besides its preferred length this child may claim the box's whole surplus, but no more
        // than e allows. In 100 pixels, take a fixed child (minimum 10, preferred 30), then
        // stretching ones (20, 40) and (10, 20): they get 30, 50 and 20.
        main = std::min(p + std::max(0, available - sumPreferredMain), lo + e);
        e -= main - lo;
        first = child;
        firstLength = main;
      }
    } else if (g > 0) {
      main = stretches(*child, m) ? lo + nearest(static_cast<float>(e) *
                                                 static_cast<float>(p - lo) / static_cast<float>(g))
                                  : lo + std::min(e, p - lo);
      e -= main - lo;
    }
    s -= p;
    n -= lo;
    g = s - n;
    resizeChild(*child, child->minSize, main, across);
  }
  // The first stretching child met takes whatever room is left.
  if (first) resizeChild(*first, first->minSize, firstLength + e, across);
}

void BoxLayout::positionChildren() {
  int32_t at = 0;
  const int32_t gap = spacing();
  for (Widget* child : children) {
    if (child->effectivelyHidden) continue;
    Point offset;
    offset[axis] = at;
    // Sizes 30 and 20 with a gap of 4 start at 0 and 34.
    at += gap + child->size[axis];
    child->setPosition(offset);
  }
}

void PlainContainer::assignChildSizes() {
  for (Widget* child : children)
    if (!child->effectivelyHidden) child->constrainSize(contentSize);
}

int PlainContainer::removeChild(Widget* child, bool clearParent) {
  // Cleared before the base call, because that call runs suppressionChanged, which reads current.
  if (child && child == current) current = nullptr;
  return CompositeWidget::removeChild(child, clearParent);
}

bool PlainContainer::suppressionChanged(bool previous) {
  // The caller passes the state from before this refresh, so the answer is whether the combined
  // state moved.
  currentSuppressed = current && current->isSuppressed();
  return isSuppressed() != previous;
}

bool PlainContainer::measureChildren() {
  Point minimum, preferred;
  if (current) {
    minimum = current->minSize;
    preferred = current->prefSize;
  } else {
    // Popups are placed over the others and never widen the container.
    for (const Widget* child : children) {
      if (child->effectivelyHidden || child->floating) continue;
      for (int axis = 0; axis < 2; ++axis) {
        minimum[axis] = std::max(minimum[axis], child->minSize[axis]);
        preferred[axis] = std::max(preferred[axis], child->prefSize[axis]);
      }
    }
  }
  const bool changed = !(minimum == measuredMinimum) || !(preferred == measuredPreferred);
  measuredMinimum = minimum;
  measuredPreferred = preferred;
  return changed;
}

}  // namespace quillon
