#include "gui/toolkit/scroll_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "gui/toolkit/gui_view.h"

namespace quillon {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

int32_t roundToPixel(float v) { return static_cast<int32_t>(std::lroundf(v)); }

// A bar an operator can see and grab: 12 pixels across, the thumb at least
// 24 long, light grey on the darker track (lighter under the pointer and
// while dragged).
constexpr int32_t kBarThickness = 12;
constexpr int32_t kThumbLeast = 24;

FrameRecord barFrame(uint8_t axis) {
  FrameRecord r;
  // No insets: the track is the viewport's length, so a wheel notch moves
  // the content by exactly the wheel step.
  (axis ? r.minWidth : r.minHeight) = kBarThickness;
  return r;
}
const FrameRecord kBarFrames[2] = {barFrame(0), barFrame(1)};
FrameRecord thumbFrame(uint8_t axis) {
  FrameRecord r;
  (axis ? r.minHeight : r.minWidth) = kThumbLeast;
  return r;
}
const FrameRecord kThumbFrames[2] = {thumbFrame(0), thumbFrame(1)};

Style makeTrackStyle() {
  Style s;
  s.frameOpacity = 0;
  s.background.base = 0xFF2E3238u;
  return s;
}
Style makeThumbStyle() {
  Style s;
  s.frameOpacity = 0;
  s.background.base = 0xFF8C939Cu;
  s.background.set(kStateHover, {0xFFB4BAC2u, 0});
  s.background.set(kStatePressed, {0xFFD0D4DAu, 0});
  return s;
}
const Style kTrackStyle = makeTrackStyle();
const Style kThumbStyle = makeThumbStyle();

}  // namespace

// --- ScrollBar ---

ScrollBar::ScrollBar(WidgetContext* context, Panel& panel, uint8_t axis)
    : PageStack(context), PointerHider(*this, axis, true), panel(panel), thumb(context) {
  setFrame(&kBarFrames[axis]);
  setStyle(&kTrackStyle);
  thumb.setFrame(&kThumbFrames[axis]);
  thumb.setStyle(&kThumbStyle);
  addPage(&thumb);
  addMessageHandler(static_cast<int>(Msg::Wheel), {this, [](void* data, void**) -> int {
                                                     auto* bar = static_cast<ScrollBar*>(data);
                                                     if (!bar->takeHoverIfTarget()) return 0;
                                                     // Either delta steps the bar, whatever its
                                                     // axis.
                                                     const bool x = bar->wheelStep(0);
                                                     const bool y = bar->wheelStep(1);
                                                     return x || y;
                                                   }});
}

bool ScrollBar::wantsMessage(int code) const { return PageStack::wantsMessage(code); }

int32_t ScrollBar::track() const {
  const Insets f = frameInsets();
  return size[PointerHider::axis] - (PointerHider::axis ? f.top + f.bottom : f.left + f.right);
}

void ScrollBar::assignChildSizes() {
  const int a = PointerHider::axis;
  int32_t length = roundToPixel(static_cast<float>(track()) * visibleProportion);
  length = std::max(length, thumb.minSize[a]);
  if (thumb.sizePolicy[a] == 0) length = std::min(length, thumb.prefSize[a]);
  Point requested;
  requested[a] = length;
  requested[1 - a] = contentSize[1 - a];
  thumb.constrainSize(requested);
}

void ScrollBar::positionChildren() {
  const int a = PointerHider::axis;
  Point offset;
  offset[a] = static_cast<int32_t>(
      std::floor(static_cast<float>(track() - thumb.size[a]) * PointerHider::position));
  thumb.setPosition(offset);
}

void ScrollBar::placeChildren() {
  PageStack::placeChildren();
  handleRect = thumb.outerRect;  // grabbing the thumb never moves it
}

void ScrollBar::relayout() {
  needsLayout = 1;
  assignChildSizes();
  positionChildren();
}

void ScrollBar::setPosition01(float value) {
  PointerHider::position = clamp01(value);
  relayout();
}

int ScrollBar::pressOnTrack() {
  InputState& input = inputState();
  const Insets f = frameInsets();
  const Rect inner{Widget::position.x + f.left, Widget::position.x + size.x - f.right,
                   Widget::position.y + f.top, Widget::position.y + size.y - f.bottom};
  if (!containsPoint(inner, input.pointer)) return 0;
  const int a = PointerHider::axis;
  const int32_t thumbLength = thumb.size[a];
  const int32_t span = track() - thumbLength;
  const float start = static_cast<float>(a ? inner.y0 : inner.x0);
  const float at = static_cast<float>(a ? input.pointer.y : input.pointer.x);
  const float m =
      span == 0 ? 1.0f
                : (at - start - static_cast<float>(thumbLength) / 2.0f) / static_cast<float>(span);
  const float old = PointerHider::position;
  dragDistance = roundToPixel(static_cast<float>(span) * (m - old));
  pressPoint = input.currentPoint();
  input.pointerHeld = true;
  setPosition01(m);
  panel.scrollTarget = nullptr;
  panel.applyScroll();
  dragDistance = 0;
  fraction = 0.0f;
  return 1;
}

void ScrollBar::dragStep() {
  const int32_t span = track() - thumb.size[PointerHider::axis];
  const float f = span == 0 ? 1.0f : static_cast<float>(dragDistance) / static_cast<float>(span);
  const float old = PointerHider::position;
  setPosition01(old + f);
  panel.scrollTarget = nullptr;
  panel.applyScroll();
  // What the clamp cut off stays pending: the pointer comes back over the
  // overshoot before the thumb moves again.
  fraction = old + f - PointerHider::position;
  dragDistance = roundToPixel(static_cast<float>(span) * fraction);
}

bool ScrollBar::wheelStep(int deltaAxis) {
  InputState& input = inputState();
  float delta = input.scrollStep[deltaAxis];
  if (delta == 0.0f) return false;
  input.scrollStep[deltaAxis] = 0.0f;
  if (PointerHider::axis == 1 && deltaAxis == 0) delta = -delta;
  float s = fraction - delta;
  const float at = PointerHider::position;
  // At an end of the range notches do not build up.
  if ((s < 0.0f && at == 0.0f) || (s >= 0.0f && at == 1.0f) || (s == 0.0f && at == 0.0f)) {
    dragDistance = 0;
    fraction = 0.0f;
    s = 0.0f;
  }
  const int32_t span = track() - thumb.size[PointerHider::axis];
  if (span > 0)
    setPosition01(at + s * wheelDistance * visibleProportion / static_cast<float>(span));
  panel.scrollTarget = nullptr;
  panel.applyScroll();
  fraction = 0.0f;
  return true;
}

// --- Panel ---

Panel::Panel(WidgetContext* context, Widget* content)
    : CompositeWidget(context),
      content(content),
      overlay(context),
      horizontal(context, *this, 0),
      vertical(context, *this, 1),
      corner(context) {
  if (content) addChild(content);
  // The overlay, the bars and the corner start hidden; the layout shows them.
  for (Widget* w : {static_cast<Widget*>(&overlay), static_cast<Widget*>(&horizontal),
                    static_cast<Widget*>(&vertical), static_cast<Widget*>(&corner)}) {
    w->hidden = 1;
    w->updateVisibility();
    addChild(w);
  }
  effectivelyHidden = content ? content->effectivelyHidden : 1;
  addMessageHandler(static_cast<int>(Msg::Wheel), {this, &Panel::onWheel});
}

Panel::~Panel() {
  // The parts are members: they leave the panel (and the view) now.
  for (Widget* w : {static_cast<Widget*>(&overlay), static_cast<Widget*>(&horizontal),
                    static_cast<Widget*>(&vertical), static_cast<Widget*>(&corner)}) {
    w->releaseInteraction();
    forgetChild(w);
    w->parent = nullptr;
  }
}

bool Panel::measureChildren() {
  Point minimum, preferred;
  if (content && !content->effectivelyHidden) {
    minimum = content->minSize;
    preferred = content->prefSize;
  }
  // The frame record's two further words cap the minimum: a page may be
  // shown smaller than its content, which then scrolls.
  if (frame) {
    if (frame->pointX >= 0) minimum.x = std::min(minimum.x, frame->pointX);
    if (frame->pointY >= 0) minimum.y = std::min(minimum.y, frame->pointY);
  }
  preferred = {std::max(preferred.x, minimum.x), std::max(preferred.y, minimum.y)};
  const bool changed = !(minimum == measuredMinimum) || !(preferred == measuredPreferred);
  measuredMinimum = minimum;
  measuredPreferred = preferred;
  return changed;
}

bool Panel::anyChildShown() {
  const uint8_t shown = content && !content->effectivelyHidden;
  if (shown == hasShownChild) return false;
  hasShownChild = shown;
  contentAreaChanged(paintRect());
  return true;
}

void Panel::assignChildSizes() {
  const Point viewport = contentSize;
  Point extent;
  const bool shown = content && !content->effectivelyHidden;
  if (edgeShadows && !overlay.hidden) overlay.constrainSize(viewport);
  if (shown) {
    // The content's width keeps the right margin clear, without a vertical
    // bar and beside one; the bar takes its width from the content rather
    // than covering the values at the content's right edge. Each width only
    // where the content can be that narrow.
    const int32_t least = content->minSize.x;
    // The bar's thickness from its hints as shown: a hidden bar keeps none.
    Point barMinimum, barPreferred;
    vertical.measureHints(barMinimum, barPreferred);
    const int32_t thickness = barMinimum.x;
    const int32_t bare = rightMargin > 0 && viewport.x - rightMargin >= least
                             ? viewport.x - rightMargin
                             : viewport.x;
    // The widest of these the content can be that narrow: the margin
    // first, then the bar alone.
    auto narrowest = [&](std::initializer_list<int32_t> cuts) {
      for (int32_t cut : cuts)
        if (viewport.x - cut >= least) return viewport.x - cut;
      return viewport.x;
    };
    const int32_t barred =
        thickness > 0 ? narrowest({thickness + rightMargin, thickness}) : viewport.x;
    // Every size given to the content moves and repaints what it holds, so
    // it is sized once, at the width the last layout chose, and again only
    // when that width no longer holds (a vertical bar came or went); a
    // layout that changes nothing repaints nothing.
    const bool hadBar = needs[1] != 0;
    extent = content->constrainSize({hadBar ? barred : bare, viewport.y});
    needs[1] = viewport.y < extent.y;
    if (static_cast<bool>(needs[1]) != hadBar && barred != bare) {
      extent = content->constrainSize({needs[1] ? barred : bare, viewport.y});
      // Content whose height does not fall as it widens keeps the second
      // width, with a bar wherever it is still too tall.
      needs[1] = viewport.y < extent.y;
    }
    needs[0] = viewport.x < extent.x;
  } else {
    needs[0] = needs[1] = 0;
  }
  // Both bars shown or hidden first: each one's length leaves room for the
  // other's thickness.
  for (int a = 0; a < 2; ++a) bar(a).setVisible(needs[a]);
  for (int a = 0; a < 2; ++a) {
    ScrollBar& b = bar(a);
    if (!needs[a]) {
      b.visibleProportion = 1.0f;
      continue;
    }
    Point request;
    request[a] = viewport[a] - (needs[1 - a] ? bar(1 - a).minSize[a] : 0);
    b.constrainSize(request);
    const float proportion =
        extent[a] == 0 ? 1.0f : static_cast<float>(viewport[a]) / static_cast<float>(extent[a]);
    if (proportion != b.visibleProportion) {
      b.visibleProportion = proportion;
      b.relayout();
    }
  }
  const bool both = needs[0] && needs[1];
  corner.setVisible(both);
  if (both)
    corner.constrainSize({std::max(corner.minSize.x, vertical.size.x),
                          std::max(corner.minSize.y, horizontal.size.y)});
  if (scrollTarget && scrollToTarget()) return;
  applyScroll();
}

bool Panel::scrollToTarget() {
  Widget* target = scrollTarget;
  scrollTarget = nullptr;
  targetMode = 0;
  if (!content || !isInside(target, content)) {
    std::fprintf(stderr, "Had to reset scroll target because it was no longer valid\n");
    return false;
  }
  Point at = target->position - content->position;
  Point extent = target->size;
  if (edgeShadows) {
    at.x -= shadowWidths.left;
    extent.x += shadowWidths.left + shadowWidths.right;
    at.y -= shadowWidths.top;
    extent.y += shadowWidths.top + shadowWidths.bottom;
  }
  for (int a = 0; a < 2; ++a) {
    if (!needs[a]) continue;
    ScrollBar& b = bar(a);
    const float v = static_cast<float>(contentSize[a]);
    const float d = v - static_cast<float>(content->size[a]);
    const float c = d * b.PointerHider::position;
    const float t = c - static_cast<float>(at[a]);
    const float e = c + v - static_cast<float>(at[a] + extent[a]);
    // Unchanged when fully shown, else the least move; the start edge wins
    // for a target longer than the viewport.
    const float n = std::max(t, std::min(c, std::max(e, t)));
    b.setPosition01(n / d);
  }
  applyScroll();
  return true;
}

void Panel::applyScroll() {
  if (!content) return;
  const Point viewport = contentSize;
  const Point extent = content->effectivelyHidden ? Point{} : content->size;
  Point offset;
  for (int a = 0; a < 2; ++a) {
    ScrollBar& b = bar(a);
    if (b.effectivelyHidden) {
      fractions[a] = 0.0f;
      continue;
    }
    fractions[a] = b.PointerHider::position;
    offset[a] = roundToPixel(static_cast<float>(viewport[a] - extent[a]) * fractions[a]);
  }
  content->setPosition(offset);
  if (!edgeShadows) return;
  const Point hidden = viewport - extent;  // negative when content is longer
  overlay.widths = {
      std::min(shadowWidths.left, -offset.x), std::min(shadowWidths.right, offset.x - hidden.x),
      std::min(shadowWidths.top, -offset.y), std::min(shadowWidths.bottom, offset.y - hidden.y)};
  overlay.invalidateRect(overlay.outerRect);
}

void Panel::setEdgeShadows(int32_t horizontalWidth, int32_t verticalWidth, uint32_t colour) {
  const ShadeWidths before = shadowWidths;
  if (horizontalWidth != -1000) shadowWidths.left = shadowWidths.right = horizontalWidth;
  if (verticalWidth != -1000) shadowWidths.top = shadowWidths.bottom = verticalWidth;
  overlay.shade = colour;
  edgeShadows = 1;
  overlay.setVisible(true);
  if (before.left != shadowWidths.left || before.top != shadowWidths.top) applyScroll();
}

void Panel::positionChildren() {
  const Point cornerAt{contentSize.x - std::max(horizontal.minSize.x, vertical.minSize.x),
                       contentSize.y - std::max(horizontal.minSize.y, vertical.minSize.y)};
  horizontal.setPosition({0, cornerAt.y});
  vertical.setPosition({cornerAt.x, 0});
  corner.setPosition(cornerAt);
}

void Panel::scrollIntoView(Widget* target) {
  if (scrollTarget != target) {
    scrollTarget = target;
    targetMode = 1;
    needsLayout = 1;
    sizeHintsStale = 1;
    if (parent) parent->childrenChanged();
  }
  Widget::scrollIntoView(target);
}

void Panel::forgetScrollTarget(Widget* target) {
  // A removed subtree takes its target with it.
  if (scrollTarget && isInside(scrollTarget, target)) {
    scrollTarget = nullptr;
    targetMode = 0;
  }
  Widget::forgetScrollTarget(target);
}

int Panel::onWheel(void* data, void** /*slot*/) {
  auto* panel = static_cast<Panel*>(data);
  auto usable = [panel](int a) { return panel->needs[a] && !panel->bar(a).outerRect.empty(); };
  // A panel with nothing to scroll leaves the hover alone: held here it
  // would not yield while the scroll latch runs, and the page panel around
  // it would refuse every notch after the first.
  if (!usable(0) && !usable(1)) return 0;
  if (!panel->takeHoverIfTarget()) return 0;
  bool stepped = false;
  if (usable(0)) {
    stepped = panel->horizontal.wheelStep(0);
    if (usable(1)) stepped = panel->vertical.wheelStep(1) || stepped;
  } else if (usable(1)) {
    stepped = panel->vertical.wheelStep(1);
  }
  // A plain wheel scrolls a page that only scrolls sideways.
  if (!stepped && usable(0)) stepped = panel->horizontal.wheelStep(1);
  if (!stepped) return 0;
  // The panel keeps the hover it took, active: while the scroll latch runs
  // it does not yield, so a slider or row the scroll brings under a resting
  // pointer cannot take the next notch, and the wheel goes on scrolling.
  GuiView& v = panel->view();
  if (v.hoverWidget && v.hoverWidget != panel && isInside(v.hoverWidget, panel)) {
    v.hoverActive = 0;
    v.hoverWidget->updateHoverState();
  }
  if (inputState().cursorIndex != 0) inputState().setCursor(0);
  return 1;
}

bool Panel::scrollBy(int axis, int32_t pixels) {
  if (!content || !needs[axis] || pixels == 0) return false;
  ScrollBar& b = bar(axis);
  const float d = static_cast<float>(contentSize[axis] - content->size[axis]);
  if (d >= 0.0f) return false;
  const float at = b.PointerHider::position;
  const float next = clamp01(at - static_cast<float>(pixels) / d);
  if (next == at) return false;
  b.setPosition01(next);
  scrollTarget = nullptr;
  applyScroll();
  return true;
}

void Panel::enableKeyScrolling() {
  addMessageHandler(
      static_cast<int>(Msg::Up),
      {this, [](void* p, void**) -> int { return static_cast<Panel*>(p)->scrollKey(-1, false); }});
  addMessageHandler(
      static_cast<int>(Msg::Down),
      {this, [](void* p, void**) -> int { return static_cast<Panel*>(p)->scrollKey(1, false); }});
  addMessageHandler(
      static_cast<int>(Msg::PageUp),
      {this, [](void* p, void**) -> int { return static_cast<Panel*>(p)->scrollKey(-1, true); }});
  addMessageHandler(
      static_cast<int>(Msg::PageDown),
      {this, [](void* p, void**) -> int { return static_cast<Panel*>(p)->scrollKey(1, true); }});
}

int Panel::scrollKey(int direction, bool page) {
  const auto notch = static_cast<int32_t>(vertical.wheelDistance);
  const int32_t step = page ? std::max(notch, contentSize.y - 2 * notch) : notch;
  return scrollBy(1, direction * step) ? 1 : 0;
}

void Panel::Overlay::draw(Canvas& canvas) { shadePanelEdges(canvas, outerRect, shade, widths); }

bool Panel::acceptsInput() const { return inputState().pointerClearOfScroll(); }

}  // namespace quillon
