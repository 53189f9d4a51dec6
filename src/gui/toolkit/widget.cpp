#include "gui/toolkit/widget.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "gui/shell/back_buffer.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/gui_view.h"

namespace quillon {

bool WidgetContext::onLoopThread(const char* what) const {
  if (std::this_thread::get_id() == loopThread) return true;
  // Called from a wrong thread by definition: the flag is atomic.
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    std::fprintf(stderr, "Widgets: %s refused outside the GUI message loop thread\n", what);
  }
  return false;
}

Widget::Widget(WidgetContext* context) : context(context) {}

Widget::~Widget() {
  // Destruction runs no virtual operation: only plain pointers are cleared.
  GuiView* v = context->view;
  if (v) {
    if (v->hoverWidget == this) {
      v->hoverWidget = nullptr;
      v->hoverActive = 0;
    }
    if (v->focusWidget == this) {
      v->focusWidget = nullptr;
      v->focusShown = 0;
    }
    if (v->contextMenu == this) v->contextMenu = nullptr;
    if (v->contextMenuOwner == this) {
      // The menu's actions point into this widget: it closes with it.
      v->contextMenuOwner = nullptr;
      if (v->contextMenu && !v->contextMenu->hidden) v->contextMenu->hide();
    }
    if (v->root == this) v->root = nullptr;
  }
  InputState& input = inputState();
  if (input.eventTarget == this) input.eventTarget = nullptr;
  if (floating && context->theme) context->theme->removeFloating(this);
  // A panel must not keep this widget as the target it scrolls to.
  if (parent) parent->forgetScrollTarget(this);
  if (parent) parent->forgetChild(this);
}

// --- hover, focus and the context menu ---

void Widget::releaseFromContext() {
  GuiView& v = view();
  if (v.contextMenuOwner != this) return;
  if (v.contextMenu) v.contextMenu->hide();
  v.contextMenuOwner = nullptr;
  for (Widget* separator : v.contextMenuSeparators)
    if (separator && !separator->hidden) separator->hide();
}

void Widget::updateHoverState() {
  const GuiView& v = view();
  setStateFlags(kStateHover, v.hoverWidget == this && v.hoverActive);
}

bool Widget::updateHover(int /*direction*/) { return isHoverTarget() && takeHover(); }

bool Widget::hoverFromChild(int direction, Widget* /*from*/) {
  CompositeWidget* p = parent;
  if (!p) return false;
  if (p->moveHoverInChildren(direction, this)) return true;
  if (direction == 0 && p->isHoverTarget() && p->takeHover()) return true;
  return p->hoverFromChild(direction, this);
}

bool Widget::takeFocus(int /*direction*/, Widget* /*from*/) {
  return canTakeFocus() && setFocusWidget();
}

bool Widget::passFocusToParent(int direction, Widget* /*from*/) {
  CompositeWidget* n = navigationParent();
  if (!n) return false;
  if (n->takeFocus(direction, this)) return true;
  return n->passFocusToParent(direction, this);
}

void Widget::updateFocusState() {
  const GuiView& v = view();
  setStateFlags(kStateFocus, v.focusWidget == this && v.focusShown);
}

// A disabled control is passed over as a hidden one is: the keyboard never
// rests on a widget that cannot act.
bool Widget::canTakeFocus() const {
  if (isSuppressed() || (stateMask & kStateDisabled)) return false;
  return focusable || focusCandidate;
}

bool Widget::hasFocusableInside() const { return canTakeFocus(); }

int32_t Widget::focusableCount() const { return isFocusable() ? 1 : 0; }

bool Widget::containsPointer() const {
  return !mouseTransparent && containsPoint(innerRect, inputState().pointer);
}

bool Widget::isHovered() const {
  const GuiView& v = view();
  return v.hoverWidget == this && v.hoverActive;
}

bool Widget::yieldsHover() const { return true; }

void Widget::scrollIntoView(Widget* target) {
  if (parent) parent->scrollIntoView(target);
}

void Widget::scrollIntoViewFromChild() {
  if (parent) parent->scrollIntoView(this);
}

void Widget::forgetScrollTarget(Widget* target) {
  if (parent) parent->forgetScrollTarget(target);
}

void Widget::forgetScrollTargetFromChild() {
  if (parent) parent->forgetScrollTarget(this);
}

bool Widget::isSuppressed() const { return suppressed != 0; }

void Widget::setFocusable(std::string_view query, bool match) {
  const uint8_t now = !query.empty() && match;
  if (now == focusable) return;
  focusable = now;
  updateFocusability();
}

void Widget::updateFocusability() {
  releaseFocusIfLost();
  if (parent) parent->updateFocusability();
}

void Widget::releaseFocusIfLost() {
  GuiView* v = context->view;
  if (!v || v->focusWidget != this || !v->focusShown || canTakeFocus()) return;
  v->focusWidget = nullptr;
  v->focusShown = 0;
  updateFocusState();
  v->setFocusShown(false);
}

bool Widget::showsFocus() const {
  const GuiView& v = view();
  return v.focusWidget == this && v.focusShown;
}

int32_t Widget::focusIndex() const {
  if (isSuppressed()) return 0;
  const CompositeWidget* n = navigationParent();
  return (isFocusable() ? 1 : 0) + (n ? n->focusablesBefore(this) : 0);
}

namespace {

// The hover moves to w unless a holder that does not yield keeps it; the
// default cursor comes back when the hover ends inactive. True when w holds
// the hover.
bool acquireHover(Widget& w) {
  GuiView& v = w.view();
  if (v.hoverWidget == &w) {
    v.hoverActive = 1;
    w.updateHoverState();
  } else {
    Widget* holder = v.hoverWidget;
    if (holder && v.hoverActive && !holder->yieldsHover()) return false;
    v.hoverWidget = &w;
    v.hoverActive = 0;
    if (holder) holder->updateHoverState();
    v.hoverActive = 1;
    w.updateHoverState();
  }
  InputState& input = inputState();
  if (!v.hoverActive && input.cursorIndex != 0) input.setCursor(0);
  return v.hoverWidget == &w;
}

}  // namespace

bool Widget::takeHoverIfTarget() { return inputState().eventTarget == this && acquireHover(*this); }

bool Widget::takeHover() {
  if (!acquireHover(*this)) return false;
  scrollIntoViewFromChild();
  return true;
}

void Widget::clearHover() {
  GuiView& v = view();
  if (v.hoverWidget != this) return;
  v.hoverWidget = nullptr;
  v.hoverActive = 0;
  updateHoverState();
  if (v.hoverWidget) {
    v.hoverActive = 1;
    v.hoverWidget->updateHoverState();
  }
  InputState& input = inputState();
  if (!v.hoverActive && input.cursorIndex != 0) input.setCursor(0);
}

bool Widget::setFocusWidget() {
  GuiView& v = view();
  if (v.focusWidget != this) {
    Widget* previous = v.focusWidget;
    v.focusWidget = this;
    v.focusShown = 0;
    if (previous) previous->updateFocusState();
  }
  v.setFocusShown(v.focusWidget != nullptr);
  if (v.focusWidget != this) return false;
  scrollIntoViewFromChild();
  return true;
}

void Widget::releaseInteraction() {
  GuiView* v = context->view;
  if (v) {
    if (isInside(v->hoverWidget, this)) {
      Widget* h = v->hoverWidget;
      v->hoverWidget = nullptr;
      v->hoverActive = 0;
      h->updateHoverState();
      InputState& input = inputState();
      if (input.cursorIndex != 0) input.setCursor(0);
    }
    if (isInside(v->focusWidget, this)) {
      Widget* f = v->focusWidget;
      v->focusWidget = nullptr;
      v->focusShown = 0;
      f->updateFocusState();
      v->setFocusShown(false);
    }
    if (isInside(v->contextMenuOwner, this)) v->contextMenuOwner->releaseFromContext();
  }
  InputState& input = inputState();
  if (isInside(input.eventTarget, this)) input.eventTarget = nullptr;
}

bool Widget::isInside(const Widget* widget, const Widget* ancestor, const Widget* limit) {
  for (const Widget* w = widget; w && w != limit; w = w->parent)
    if (w == ancestor) return true;
  return false;
}

void Widget::enableHover(int32_t cursor) {
  if (!handlers) handlers = std::make_unique<MessageHandlerTable>();
  handlers->hoverEnabled = 1;
  handlers->cursor = cursor;
}

int Widget::onPointerMotion(void* data, void** /*slot*/) {
  Widget* w = static_cast<Widget*>(data);
  if (!w->takeHoverIfTarget()) return 0;
  InputState& input = inputState();
  if (w->handlers && w->handlers->cursor != input.cursorIndex) input.setCursor(w->handlers->cursor);
  return 1;
}

// --- messages ---

void Widget::addMessageHandler(int code, MessageHandler handler) {
  if (!handlers) handlers = std::make_unique<MessageHandlerTable>();
  if (!handlers->add(code, handler)) return;  // replaced, or a code out of range
  if (!effectivelyHidden && code < kMessageCodeCount) CompositeWidget::addCodeUpwards(parent, code);
}

bool Widget::wantsCode(int code) const {
  return (handlers && handlers->handles(code)) || wantsMessage(code);
}

int Widget::handleMessage(int code) {
  if (!context->onLoopThread("a message")) return 0;
  const bool own = handlers && handlers->handles(code);
  const bool want = wantsMessage(code);
  if (!own && !want) return 0;
  if (want) {
    if (const int r = dispatchToChildren(code)) return r;
  }
  InputState& input = inputState();
  if (!mouseTransparent && isPointerMessage(code) && !effectivelyHidden && !input.eventTarget &&
      isUnderPointer())
    input.eventTarget = this;
  if (!own) return 0;
  return invokeWidgetHandler(*handlers->find(code));
}

bool Widget::isUnderPointer() const {
  if (drawsOwnArea() && !mouseTransparent) return containsPoint(outerRect, inputState().pointer);
  return containsPointer();
}

int Widget::dispatchToChildren(int /*code*/) { return 0; }

bool Widget::wantsMessage(int /*code*/) const { return false; }

// --- visibility and state ---

void Widget::setStateFlags(uint64_t mask, bool on) {
  if ((stateMask & mask) == (on ? mask : 0)) return;
  stateMask = on ? stateMask | mask : stateMask & ~mask;
  if (attached) updateColors();
}

void Widget::setVisible(bool visible) {
  if (hidden == !visible) return;
  hidden = !visible;
  updateVisibility();
}

void Widget::hide() {
  if (hidden) return;
  hidden = 1;
  updateVisibility();
}

bool Widget::isSuppressedVirtual() const { return isSuppressed(); }

bool Widget::shouldBeHidden() const { return hidden || isSuppressed() || allChildrenHidden(); }

bool Widget::suppressionChanged(bool previous) { return isSuppressed() != previous; }

namespace {

// Stores a changed effectively-hidden flag and carries the change: size
// hints, the ancestors' code masks, the parent's refresh and the on-screen
// state.
void applyEffectivelyHidden(Widget& w, bool now) {
  w.effectivelyHidden = now;
  w.updateSizeHints();
  if (CompositeWidget* p = w.parent) {
    for (int code = 0; code < kMessageCodeCount; ++code) {
      if (!w.wantsCode(code)) continue;
      if (now)
        CompositeWidget::removeCodeUpwards(p, code);
      else
        CompositeWidget::addCodeUpwards(p, code);
    }
    p->refreshState();
  }
  if (w.attached) w.updateInheritedState();
}

}  // namespace

bool Widget::updateVisibility() {
  const bool now = shouldBeHidden();
  if (now == static_cast<bool>(effectivelyHidden)) return false;
  applyEffectivelyHidden(*this, now);
  return true;
}

bool Widget::setSuppressed(bool suppress) {
  const bool old = isSuppressed();
  suppressed = suppress;
  if (!suppressionChanged(old)) return false;
  updateVisibility();
  updateFocusability();
  for (CompositeWidget* a = parent; a; a = a->parent) {
    if (a->suppressionChanged(a->isSuppressed())) a->updateVisibility();
    a->updateFocusability();
  }
  return true;
}

void Widget::refreshSuppressionUpwards() {
  for (Widget* a = this; a; a = a->parent) {
    if (a->suppressionChanged(a->isSuppressed())) a->updateVisibility();
    a->updateFocusability();
  }
}

void Widget::setParent(CompositeWidget* newParent) {
  if (newParent == parent) return;
  parent = newParent;
  const bool changed = setAttached(newParent ? newParent->attached : false);
  if (!changed && attached && !effectivelyHidden && offscreen &&
      (!newParent || !newParent->offscreen))
    updateInheritedState();
}

bool Widget::setAttached(bool attach) {
  if (static_cast<bool>(attached) == attach) return false;
  if (attach) remeasure();
  attached = attach;
  updateInheritedState();
  return true;
}

void Widget::updateInheritedState() {
  const uint8_t now = (!effectivelyHidden && attached) ? (parent ? parent->offscreen : 0) : 1;
  if (now == offscreen) return;
  offscreen = now;
  if (!now) {
    updateColors();
    needsLayout = 1;
    layoutFrame();
    inheritedStateChanged();
    if (onScreenCounter) ++*onScreenCounter;
  } else {
    if (context->view && context->view->hoverWidget == this) clearHover();
    layoutFrame();
    inheritedStateChanged();
    if (onScreenCounter) --*onScreenCounter;
  }
  if (context->view) context->view->onChildShownChanged(this);
}

void Widget::inheritedStateChanged() { invalidateRect(innerRect); }

CompositeWidget* Widget::navigationParent() const { return parent; }

void Widget::refreshState() {
  sizeHintsStale = 1;
  needsLayout = 1;
  const bool shownChanged = anyChildShown();
  const bool measured = measureChildren();
  if (!shownChanged && !measured) {
    if (parent) parent->childrenChanged();
    return;
  }
  if (shownChanged) {
    const bool now = shouldBeHidden();
    if (now != static_cast<bool>(effectivelyHidden)) {
      applyEffectivelyHidden(*this, now);
      return;
    }
  }
  if (!updateSizeHints()) {
    if (parent) parent->childrenChanged();
    return;
  }
  if (CompositeWidget* p = parent) {
    p->sizeHintsStale = 1;
    p->needsLayout = 1;
    if (p->measureChildren() && p->updateLayout()) return;
    if (p->parent) p->parent->childrenChanged();
  }
}

void Widget::remeasure() {
  requestLayout();
  refreshState();
}

void Widget::requestRemeasure() {
  sizeHintsStale = 1;
  needsLayout = 1;
  if (measureChildren() && updateLayout()) return;
  if (parent) parent->childrenChanged();
}

// --- geometry ---

Point Widget::minimumWithFrame() {
  const Point m = measureMinimum();
  const Point e = extraSize();
  const int32_t h = frame ? frame->horizontal() : 0, v = frame ? frame->vertical() : 0;
  return {m.x + h + e.x, m.y + v + e.y};
}

Point Widget::extraSize() const { return {}; }

bool Widget::setSizePolicy(Point policy) {
  if (policy == sizePolicy) return false;
  bool result = false, remeasureParent = false;
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t before = sizePolicy[axis], after = policy[axis];
    if (before == after) continue;
    if (before == 4 || after == 4) result = true;
    if (before == 0 || after == 0) remeasureParent = true;
  }
  sizePolicy = policy;
  needsLayout = 1;
  if (CompositeWidget* p = parent; p && !effectivelyHidden) {
    if (remeasureParent) {
      p->sizeHintsStale = 1;
      p->needsLayout = 1;
      const bool changed = p->measureChildren();
      if ((!changed || !p->updateLayout()) && p->parent) p->parent->childrenChanged();
    } else {
      p->childrenChanged();
    }
  }
  return result;
}

void Widget::setCompactMode(bool /*compact*/) {}

void Widget::requestLayout() {
  needsLayout = 1;
  if (offscreen) {
    updateLayout();
    return;
  }
  contentAreaChanged(paintRect());
  updateLayout();
}

void Widget::layoutChildren() { requestLayout(); }

bool Widget::updateLayout() {
  const bool changed = updateSizeHints();
  CompositeWidget* p = parent;
  if (!p) return false;
  if (!changed || effectivelyHidden) {
    p->childrenChanged();
    return true;
  }
  p->sizeHintsStale = 1;
  p->needsLayout = 1;
  if (p->measureChildren() && p->updateLayout()) return true;
  if (p->parent) p->parent->childrenChanged();
  return changed;
}

void Widget::childrenChanged() {
  if (offscreen) return;
  needsLayout = 1;
  if (parent) parent->childrenChanged();
}

void Widget::broadcastWithArgument(void* /*argument*/) {}

void Widget::setFrame(const FrameRecord* record) {
  if (record == frame) return;
  frame = record;
  if (attached) requestLayout();
}

void Widget::setStyle(const Style* newStyle) {
  if (newStyle == style) return;
  style = newStyle;
  if (attached) updateColors();
}

Insets Widget::frameInsets() const {
  if (!frame) return {};
  return {frame->left(), frame->right(), frame->top(), frame->bottom()};
}

void Widget::measureHints(Point& minimum, Point& preferred) {
  Point m = minimumSize();
  Point p = preferredSize();
  if (frame) {
    p.x += frame->horizontal();
    p.y += frame->vertical();
    m = {std::max(frame->minWidth, m.x + frame->horizontal()),
         std::max(frame->minHeight, m.y + frame->vertical())};
  }
  for (int axis = 0; axis < 2; ++axis)
    if (fixedSize[axis] != kNotFixed) p[axis] = fixedSize[axis];
  if (assignedWidth != kNotFixed) p.x = assignedWidth;
  minimum = m;
  preferred = {std::max(p.x, m.x), std::max(p.y, m.y)};
}

bool Widget::updateSizeHints() {
  Point m, p;
  if (!effectivelyHidden) measureHints(m, p);
  const bool changed = !(m == minSize) || !(p == prefSize);
  minSize = m;
  prefSize = p;
  return changed;
}

Point Widget::minimumSize() { return measureMinimum() + extraSize(); }

Point Widget::preferredSize() { return measurePreferredVirtual() + extraSize(); }

Point Widget::measurePreferredVirtual() { return measurePreferred(); }

void Widget::adjustRequestedSize(Point& /*requested*/) {}

Point Widget::constrainSize(Point requested) {
  adjustRequestedSize(requested);
  Point s{std::max(requested.x, minSize.x), std::max(requested.y, minSize.y)};
  for (int axis = 0; axis < 2; ++axis)
    if (sizePolicy[axis] == 0) s[axis] = std::min(s[axis], prefSize[axis]);
  const bool changed = !(s == size);
  size = s;
  if (!updateContentSize() && changed) layoutFrame();
  needsLayout = 0;
  refreshContents();
  return size;
}

bool Widget::updateContentSize() {
  const Point e = extraSize();
  const Point preferred = measurePreferred();
  Point c{size.x - (frame ? frame->horizontal() : 0) - e.x,
          size.y - (frame ? frame->vertical() : 0) - e.y};
  for (int axis = 0; axis < 2; ++axis)
    if (sizePolicy[axis] != 4 && c[axis] > preferred[axis]) c[axis] = preferred[axis];
  if (c == contentSize) return false;
  contentSize = c;
  sizeHintsStale = 1;
  if (!layoutFrame()) contentAreaChanged(paintRect());
  return true;
}

void Widget::refreshContents() {
  if (sizeHintsStale) {
    sizeHintsStale = 0;
    assignChildSizes();
  } else {
    relayoutChildren();
  }
  positionChildren();
  placeContent();
}

void Widget::placeContent() {
  const Insets f = frameInsets();
  const Point e = extraSize();
  Point offset = childrenOffset;
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t sides = axis ? f.top + f.bottom : f.left + f.right;
    const int32_t free = size[axis] - sides - (e[axis] + contentSize[axis]);
    if (free < 0 || offset[axis] < 0) continue;
    const int32_t policy = sizePolicy[axis];
    offset[axis] = policy == 2   ? free
                   : policy == 3 ? static_cast<int32_t>(std::lroundf(static_cast<float>(free) / 2))
                                 : 0;
  }
  if (offset == childrenOffset) return;
  childrenOffset = offset;
  contentAreaChanged(paintRect());
}

namespace {

// A floating widget running over its parent's right or bottom edge is moved
// back inside, never past the left or top edge.
void updateClampOffset(Widget& w) {
  const Point room = w.parent ? w.parent->size : Point{};
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t p = w.relativePosition[axis];
    w.clampOffset[axis] = std::clamp(w.size[axis] - (room[axis] - p), 0, std::max(p, 0));
  }
}

}  // namespace

void Widget::setPosition(Point point) {
  if (point == relativePosition) return;
  relativePosition = point;
  if (floating) updateClampOffset(*this);
  layoutFrame();
}

void Widget::repositionFloating() {
  if (!floating) return;
  updateClampOffset(*this);
  layoutFrame();
}

void Widget::setFloating(bool on) {
  if (static_cast<bool>(floating) == on) return;
  floating = on;
  if (!context->theme) return;
  if (on)
    context->theme->addFloating(this);
  else
    context->theme->removeFloating(this);
}

bool Widget::layoutFrame() {
  const Rect oldOuter = outerRect;
  const Rect oldPaint = paintRect();
  const Point oldPosition = position;
  if (offscreen) {
    outerRect = Rect{};
    if (oldOuter.empty()) return false;
  } else {
    position = parent ? parent->childrenOrigin + relativePosition : Point{};
    if (floating) position = position - clampOffset;
    outerRect = Rect{position.x, position.x + size.x, position.y, position.y + size.y};
    if (outerRect.empty())
      outerRect = Rect{};
    else if (parent)
      outerRect = intersect(outerRect, parent->childrenClip);
  }
  const bool moved = !(position == oldPosition);
  if (!moved && (outerRect == oldOuter || (outerRect.empty() && oldOuter.empty()))) return false;
  const bool contentChanged = contentAreaChanged(oldPaint);
  if (contentChanged && outerRect == innerRect) {
    invalidateRect(oldPaint);
  } else {
    clearDirty();
    invalidateRect(paintRect());
    invalidateRect(oldPaint);
  }
  if (moved) positionChanged();
  return true;
}

bool Widget::contentAreaChanged(const Rect& previousPaintRect) {
  bool moved = false;
  if (offscreen) {
    if (childrenClip.empty()) return false;
    childrenClip = Rect{};
  } else {
    const Insets f = frameInsets();
    const Point e = extraSize();
    const Point origin{position.x + f.left + childrenOffset.x,
                       position.y + f.top + childrenOffset.y};
    moved = !(origin == childrenOrigin);
    childrenOrigin = origin;
    const Rect content{origin.x, origin.x + contentSize.x + e.x, origin.y,
                       origin.y + contentSize.y + e.y};
    const Rect insideFrame{position.x + f.left, position.x + size.x - f.right, position.y + f.top,
                           position.y + size.y - f.bottom};
    const Rect clip = intersect(intersect(content, insideFrame), outerRect);
    if (!moved && clip == childrenClip) return false;
    childrenClip = clip;
  }
  const Rect remembered = innerRect;
  placeChildren();
  updateInnerRect(false);
  if (parent && (!(paintRect() == previousPaintRect) || moved)) parent->updateInnerRect(true);
  if (!(innerRect == remembered)) invalidateRect(remembered);
  if (moved) visibleAreaChanged();
  invalidateRect(innerRect);
  return true;
}

void Widget::updateInnerRect(bool tellParent) {
  if (innerRect == childrenClip) return;
  innerRect = childrenClip;
  if (tellParent && parent) parent->updateInnerRect(true);
}

void Widget::positionChanged() {}

void Widget::visibleAreaChanged() {}

bool Widget::hookFalse() { return false; }

void Widget::relayoutChildren() {}

void Widget::positionChildren() {}

void Widget::placeChildren() {}

// --- colours and painting ---

bool Widget::drawsOwnArea() const {
  return !style || style->backgroundOpacity != 0 ||
         (style->frameOpacity != 0 && frame && frame->hasBorder());
}

bool Widget::hasVisibleContent() const {
  return drawsOwnArea() || (!innerRect.empty() && !allChildrenHidden());
}

bool Widget::isOpaque() const {
  // A widget without a style paints its parent's colour: over a clear
  // parent that is no colour at all, and what it covers shows through.
  // Its repaint then has to start where an opaque colour is painted, or
  // a changed text is drawn over the old one.
  if (!style) return parent == nullptr || (colour >> 24) == 255;
  return style->backgroundOpacity == 255 &&
         (style->frameOpacity == 255 || !frame || !frame->hasBorder());
}

Rect Widget::selfRepaintRect() const { return Rect{}; }

bool Widget::isFocusable() const { return focusable != 0; }

uint32_t Widget::computeColor(const StyleColors& colours, uint32_t base, uint8_t opacity) const {
  const uint32_t c = colours.colorFor(colours.base, stateMask);
  const uint32_t a = c >> 24;
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t byte = (c >> shift) & 0xFF;
    if (shift < 24) byte = (byte * (a + 1)) >> 8;
    byte += (((base >> shift) & 0xFF) * (256 - a)) >> 8;
    if (shift < 24) byte = (byte * (opacity + 1u)) >> 8;
    result |= (shift < 24 ? byte : opacity) << shift;
  }
  return result;
}

bool Widget::updateColors() {
  const uint32_t base = parent ? parent->colour : 0xFF000000u;
  const uint32_t newColour = !style ? base
                             : style->backgroundOpacity == 0
                                 ? 0
                                 : computeColor(style->background, base, style->backgroundOpacity);
  const bool colourChanged = newColour != colour;
  if (colourChanged) {
    colour = newColour;
    updateChildColors();
    updateInnerRect(true);
  }
  const uint32_t newFrame = !style ? base
                            : style->frameOpacity == 0
                                ? 0
                                : computeColor(style->frame, colour, style->frameOpacity);
  const bool frameChanged = newFrame != frameColour;
  frameColour = newFrame;
  if (colourChanged || (frameChanged && frame && frame->hasBorder())) invalidateRect(paintRect());
  return colourChanged || frameChanged;
}

void Widget::updateColorsDeep() { updateColors(); }

void Widget::updateChildColors() {}

void Widget::clearDirty() {
  dirty = 0;
  dirtyRect = Rect{};
}

void Widget::invalidateRect(const Rect& rect) {
  if (rect.empty()) return;
  Widget* w = this;
  for (;;) {
    const Rect clip = w->isOpaque() ? w->outerRect : w->selfRepaintRect();
    w->dirtyRect = boundingBox(w->dirtyRect, intersect(rect, clip));
    w->dirty = !w->dirtyRect.empty();
    if (!w->parent || containsRect(clip, rect)) break;
    w->parent->descendantDirty = 1;
    w = w->parent;
  }
  for (CompositeWidget* p = w->parent; p; p = p->parent) p->descendantDirty = 1;
}

int Widget::invalidateLocal(const Rect& rect) {
  const Rect part = intersect(rect, paintRect());
  if (part.empty()) return 0;
  if (dirty && containsRect(dirtyRect, part)) return 1;
  dirtyRect = boundingBox(dirtyRect, part);
  dirty = 1;
  return 0;
}

int Widget::invalidateChildren(const Rect& /*rect*/) { return 0; }

void Widget::draw(Canvas& /*canvas*/) {}

void Widget::drawFrame(Canvas& canvas) {
  if (!frame || !frame->hasBorder() || (style && style->frameOpacity == 0)) return;
  const int32_t x0 = position.x, x1 = position.x + size.x;
  const int32_t y0 = position.y, y1 = position.y + size.y;
  const int32_t top = std::min(y0 + frame->borderTop, y1);
  const int32_t bottom = std::max(y1 - frame->borderBottom, top);
  canvas.fillRect(Rect{x0, x1, y0, top}, frameColour);
  canvas.fillRect(Rect{x0, x1, bottom, y1}, frameColour);
  canvas.fillRect(Rect{x0, std::min(x0 + frame->borderLeft, x1), top, bottom}, frameColour);
  canvas.fillRect(Rect{std::max(x1 - frame->borderRight, x0), x1, top, bottom}, frameColour);
}

void Widget::drawChildren(Canvas& /*canvas*/, const Rect& /*clip*/, bool /*invalidateAll*/,
                          bool /*paintAll*/) {}

void Widget::paint(Canvas& canvas, const Rect& rect, bool full) {
  const Rect saved = canvas.intersectClip(rect);
  if (!canvas.clip.empty()) {
    if (colour >> 24) canvas.fillRect(outerRect, colour);
    drawFrame(canvas);
    draw(canvas);
  }
  canvas.clip = saved;
  drawChildren(canvas, rect, !full, full);
}

void Widget::repaint(Canvas& canvas) {
  if (dirty) {
    const Rect painted = dirtyRect;
    paint(canvas, painted, false);
    if (parent) parent->onChildPainted(this, painted);
  } else {
    drawChildren(canvas, Rect{}, false, false);
  }
  clearDirty();
}

void Widget::collectDirty(BackBuffer& buffer) {
  if (dirty) buffer.markDirty(dirtyRect);
  collectDirtyChildren(buffer);
}

void Widget::collectDirtyChildren(BackBuffer& /*buffer*/) {}

void drawWidgetTree(Widget& root, BackBuffer& buffer) {
  if (!root.context->onLoopThread("a frame")) return;
  const Point bufferSize{buffer.width(), buffer.height()};
  if (root.needsLayout || !(root.size == bufferSize)) root.constrainSize(bufferSize);
  root.collectDirty(buffer);
  Canvas canvas = buffer.canvas();
  root.repaint(canvas);
}

}  // namespace quillon
