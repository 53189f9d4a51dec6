/*
 * Carries messages, hover, focus, layout and painting between a widget and its children. The order
 * of children is shared by all of this: painting runs first to last, so later children lie on top,
 * and messages are offered last to first. Two summaries spare whole subtrees: subtreeCodeMask
 * tells which message codes are wanted below, and the focusable counts tell where focus can go.
 * addChild and removeChild refresh both up through the ancestors, so a change to children that
 * bypasses them leaves the summaries stale.
 */
#include "gui/toolkit/composite_widget.h"

#include <algorithm>

#include "gui/shell/back_buffer.h"
#include "gui/toolkit/gui_view.h"

namespace quillon {

CompositeWidget::~CompositeWidget() {
  // Children outlive their container only when their owner deletes them
  // later; they must not reach back into it.
  for (Widget* child : children)
    if (child->parent == this) child->parent = nullptr;
}

// Only drops the entries; unlike removeChild it releases no interaction and updates no mask or
// count.
void CompositeWidget::forgetChild(Widget* child) { std::erase(children, child); }

int CompositeWidget::childIndexHolding(const Widget* widget) const {
  // Climbs from the widget until it meets a direct child of this one: for a text inside the panel
  // at index 1 the answer is 1. The result is -1 for null, for this widget itself, for a widget
  // outside the subtree, and for one that still names this parent but has left the list.
  for (const Widget* w = widget; w; w = w->parent) {
    if (w->parent != this) continue;
    for (size_t i = 0; i < children.size(); ++i)
      if (children[i] == w) return static_cast<int>(i);
    return -1;
  }
  return -1;
}

// --- code masks ---

void CompositeWidget::addCodeUpwards(CompositeWidget* start, int code) {
  const uint64_t bit = messageBit(code);
  for (CompositeWidget* a = start; a; a = a->parent) {
    // A bit set here is already set in the ancestors above, so the climb can end.
    if (a->subtreeCodeMask & bit) break;
    a->subtreeCodeMask |= bit;
  }
}

void CompositeWidget::removeCodeUpwards(CompositeWidget* start, int code) {
  const uint64_t bit = messageBit(code);
  for (CompositeWidget* a = start; a; a = a->parent) {
    // A missing bit does not end this climb; the ancestors above are still checked.
    if (!(a->subtreeCodeMask & bit)) continue;
    // One shown child that still wants the code keeps the bit here, and with it the bits of the
    // ancestors above.
    for (const Widget* child : a->children)
      if (!child->effectivelyHidden && child->wantsCode(code)) return;
    a->subtreeCodeMask &= ~bit;
  }
}

bool CompositeWidget::wantsMessage(int code) const {
  // The mask has 64 bits, so a code outside 0 to 63 is answered with false before a bit is formed.
  return code >= 0 && code < 64 && (subtreeCodeMask & messageBit(code));
}

// --- children ---

void CompositeWidget::addChild(Widget* child) {
  if (!child) return;
  children.push_back(child);
  child->setParent(this);
  // A new child can change the suppression and the focus counts of any ancestor, so the whole
  // chain is checked. isSuppressed is evaluated before the call and so supplies the old state.
  for (CompositeWidget* a = this; a; a = a->parent) {
    if (a->suppressionChanged(a->isSuppressed())) a->updateVisibility();
    a->updateFocusability();
  }
  // A hidden child adds no codes, matching removeCodeUpwards, which skips hidden children.
  if (child->effectivelyHidden) return;
  refreshState();
  for (int code = 0; code < kMessageCodeCount; ++code)
    if (child->wantsCode(code)) addCodeUpwards(this, code);
}

int CompositeWidget::removeChild(Widget* child, bool clearParent) {
  const auto found = std::find(children.begin(), children.end(), child);
  if (!child || found == children.end()) return 0;
  // Done while the child is still in the list and linked to its parent.
  child->releaseInteraction();
  children.erase(found);
  // A caller that adds the child to a new parent next passes false, since addChild sets the parent
  // anyway.
  if (clearParent) child->setParent(nullptr);
  forgetScrollTarget(child);
  for (CompositeWidget* a = this; a; a = a->parent) {
    if (a->suppressionChanged(a->isSuppressed())) a->updateVisibility();
    a->updateFocusability();
  }
  if (!child->effectivelyHidden) {
    refreshState();
    // Runs after the erase, so the search in removeCodeUpwards no longer finds this child and only
    // its siblings can keep a bit alive.
    for (int code = 0; code < kMessageCodeCount; ++code)
      if (child->wantsCode(code)) removeCodeUpwards(this, code);
  }
  return 1;
}

// --- messages ---

namespace {

// Whether a pointer move can matter to the subtree of child: a widget lies
// inside its parent's clip, so no widget of a subtree the pointer is outside
// of is under it, none becomes the event target, and their move handlers,
// which act only for the target, do nothing. The one exception is the text
// whose tooltip shows: it hides the tooltip when the pointer has left it.
bool moveConcerns(const Widget& child, const Widget* tooltipText, Point pointer) {
  if (containsPoint(child.outerRect, pointer)) return true;
  return tooltipText && Widget::isInside(tooltipText, &child);
}

}  // namespace

int CompositeWidget::dispatchToChildren(int code) {
  // The two kinds of message travel differently. A pointer message visits the remaining children
  // even after one has answered, and the answers are combined; any other message stops at the
  // first non-zero answer.
  const bool pointer = isPointerMessage(code);
  const bool move = code == static_cast<int>(Msg::PointerMove);
  InputState& input = inputState();
  // The tooltip's text, when it lies below this widget.
  const Widget* tooltipText = move && context->view ? context->view->tooltipTarget : nullptr;
  if (tooltipText && !isInside(tooltipText, this)) tooltipText = nullptr;
  int result = 0;
  // Topmost first: a later child lies above an earlier one.
  for (size_t i = children.size(); i-- > 0;) {
    // A handler may take children away: the index is checked again.
    if (i >= children.size()) continue;
    Widget* child = children[i];
    if (child->effectivelyHidden) continue;
    if (move && !moveConcerns(*child, tooltipText, input.pointer)) continue;
    const bool own = child->handlers && child->handlers->handles(code);
    const bool want = child->wantsMessage(code);
    if (!own && !want) continue;
    if (want) {
      // The subtree goes before the child's own handler. A non-zero answer from below skips that
      // handler, and the event target moves up to this widget.
      if (const int r = child->dispatchToChildren(code)) {
        if (!pointer) return r;
        result |= r;
        input.eventTarget = this;
        continue;
      }
    }
    if (pointer && !child->mouseTransparent && !input.eventTarget && child->isUnderPointer())
      input.eventTarget = child;
    // Looked up after the subtree ran: its handlers may have added entries.
    if (MessageHandlerEntry* entry = own ? child->handlers->find(code) : nullptr) {
      const int r = invokeWidgetHandler(*entry);
      if (!pointer && r) return r;
      result |= r;
    }
    // Lifts the target one level once the child's handler has run, so each level finds its own
    // child as the target. For a text in a panel, the text's handler sees the text, then the
    // panel's handler sees the panel. After an answer the target is no longer empty, so no later
    // sibling can claim it.
    if (pointer && (result || input.eventTarget == child)) input.eventTarget = this;
  }
  if (result) return result;
  // With no child claiming the pointer, the widget itself becomes the target.
  if (pointer && !mouseTransparent && !effectivelyHidden && !input.eventTarget && isUnderPointer())
    input.eventTarget = this;
  return 0;
}

bool CompositeWidget::containsPointer() const {
  // A child under the pointer has it inside its outer rectangle, which
  // holds every widget below it.
  const Point pointer = inputState().pointer;
  for (const Widget* child : children)
    if (containsPoint(child->outerRect, pointer) && child->isUnderPointer()) return true;
  return false;
}

// --- hover ---

namespace {

// Tries the children of a composite in a direction's order (forward first to
// last, backward last to first), after the child that is or holds from (all
// of them without from), until one attempt succeeds.
template <class Attempt>
bool tryChildrenAfter(const CompositeWidget& composite, int direction, Widget* from,
                      Attempt&& attempt) {
  const std::vector<Widget*>& children = composite.children;
  const int n = static_cast<int>(children.size());
  // With no starting widget, or one not held here, skip is -1 and the whole list is tried.
  const int skip = from ? composite.childIndexHolding(from) : -1;
  if (direction) {
    // With four children and skip 1, forward tries 2 and 3, and backward tries only 0.
    for (int i = skip + 1; i < n; ++i)
      if (attempt(children[i])) return true;
  } else {
    for (int i = (skip >= 0 ? skip : n) - 1; i >= 0; --i)
      if (attempt(children[i])) return true;
  }
  return false;
}

}  // namespace

bool CompositeWidget::moveHoverInChildren(int direction, Widget* from) {
  return tryChildrenAfter(*this, direction, from, [direction](Widget* child) {
    return !child->effectivelyHidden && child->updateHover(direction);
  });
}

bool CompositeWidget::updateHover(int direction) {
  // Forward visits the widget before its children, backward after them, so one order is the exact
  // reverse of the other: a box holding a and b gives box, a, b, or b, a, box.
  if (direction) {
    if (isHoverTarget() && takeHover()) return true;
    return moveHoverInChildren(direction, nullptr);
  }
  if (moveHoverInChildren(direction, nullptr)) return true;
  return isHoverTarget() && takeHover();
}

bool CompositeWidget::hoverFromChild(int direction, Widget* from) {
  // Going forward from the widget itself, its children come next; only when none accepts does the
  // base continue the search.
  if (direction && !from && moveHoverInChildren(direction, nullptr)) return true;
  return Widget::hoverFromChild(direction, from);
}

bool CompositeWidget::isHovered() const {
  const GuiView& v = view();
  if (!v.hoverWidget) return false;
  if (v.hoverWidget == this) return v.hoverActive;
  for (const Widget* child : children)
    if (child->isHovered()) return true;
  return false;
}

// --- focus ---

bool CompositeWidget::moveFocusInChildren(int direction, Widget* from) {
  return tryChildrenAfter(*this, direction, from, [direction](Widget* child) {
    // The count of focusables lets subtrees that cannot take focus be skipped without entering
    // them.
    return !child->effectivelyHidden && child->hasFocusableInside() &&
           child->takeFocus(direction, nullptr);
  });
}

bool CompositeWidget::takeFocus(int direction, Widget* from) {
  // Tried only without a starting child, because going forward from a child means this widget has
  // already had its turn.
  if (direction && !from && canTakeFocus() && setFocusWidget()) return true;
  if (moveFocusInChildren(direction, from)) return true;
  // Going backward, the widget comes after its children, also when the search started from one of
  // them.
  return !direction && canTakeFocus() && setFocusWidget();
}

bool CompositeWidget::passFocusToParent(int direction, Widget* from) {
  if (direction && !from && moveFocusInChildren(direction, nullptr)) return true;
  return Widget::passFocusToParent(direction, from);
}

void CompositeWidget::updateFocusability() {
  const int32_t oldTotal = focusableTotal;
  const uint8_t oldHas = hasFocusable;
  focusableTotal = 0;
  hasFocusable = 0;
  // A suppressed widget reports nothing, neither itself nor its children.
  if (!isSuppressed()) {
    focusableTotal = isFocusable() ? 1 : 0;
    hasFocusable = canTakeFocus();
    for (const Widget* child : children) {
      focusableTotal += child->focusableCount();
      hasFocusable |= child->hasFocusableInside();
    }
  }
  // Comes after the recount, so the check works with the new counts.
  releaseFocusIfLost();
  // The counts above this one hold this one's: they follow a change.
  if (parent && (focusableTotal != oldTotal || hasFocusable != oldHas))
    parent->updateFocusability();
}

bool CompositeWidget::showsFocus() const {
  const GuiView& v = view();
  if (!v.focusWidget || !hasFocusable) return false;
  if (v.focusWidget == this) return v.focusShown;
  for (const Widget* child : children)
    if (child->showsFocus()) return true;
  return false;
}

int32_t CompositeWidget::focusablesBefore(const Widget* widget) const {
  int32_t before = focusIndex();
  if (isSuppressed()) return before;
  // Null counts the children in full, and so does a widget not held here. With counts 2, 1 and 3,
  // a widget in the third child has 3 focusables before it among the children.
  const int index = widget ? childIndexHolding(widget) : static_cast<int>(children.size());
  const int end = index < 0 ? static_cast<int>(children.size()) : index;
  for (int i = 0; i < end; ++i) before += children[i]->focusableCount();
  return before;
}

// --- tree state ---

void CompositeWidget::releaseFromContext() {
  Widget::releaseFromContext();
  for (Widget* child : children) child->releaseFromContext();
}

bool CompositeWidget::setAttached(bool attach) {
  if (static_cast<bool>(attached) == attach) return false;
  // The children are attached first, so remeasure finds them in their new state; the inherited
  // state is updated last, once attached is stored.
  for (Widget* child : children) child->setAttached(attach);
  if (attach) remeasure();
  attached = attach;
  updateInheritedState();
  return true;
}

void CompositeWidget::inheritedStateChanged() {
  for (Widget* child : children) child->updateInheritedState();
}

bool CompositeWidget::allChildrenHidden() const {
  for (const Widget* child : children)
    if (!child->effectivelyHidden) return false;
  // Also the answer for a widget without children.
  return true;
}

bool CompositeWidget::anyChildShown() {
  const uint8_t shown = !allChildrenHidden();
  // The result says whether the shown state changed, not whether a child is shown.
  if (shown == hasShownChild) return false;
  hasShownChild = shown;
  contentAreaChanged(paintRect());
  return true;
}

void CompositeWidget::broadcastWithArgument(void* argument) {
  for (Widget* child : children) child->broadcastWithArgument(argument);
}

// --- layout and geometry ---

void CompositeWidget::layoutChildren() {
  requestLayout();
  for (Widget* child : children) child->layoutChildren();
}

void CompositeWidget::relayoutChildren() {
  for (Widget* child : children)
    if (child->needsLayout && !child->effectivelyHidden) child->constrainSize(child->size);
}

void CompositeWidget::placeChildren() {
  for (Widget* child : children) child->layoutFrame();
}

void CompositeWidget::updateInnerRect(bool tellParent) {
  Rect box;
  if (!offscreen)
    for (const Widget* child : children) box = boundingBox(box, child->paintRect());
  // Children may reach past the clip, but the part outside it does not count. Offscreen, the box
  // stays empty.
  box = intersect(box, childrenClip);
  // An unchanged box ends the climb, so the ancestors are told only of real changes.
  if (box == innerRect) return;
  innerRect = box;
  if (tellParent && parent) parent->updateInnerRect(true);
}

// --- colours and painting ---

void CompositeWidget::updateChildColors() {
  for (Widget* child : children) child->updateColors();
}

void CompositeWidget::updateColorsDeep() {
  updateColors();
  for (Widget* child : children) child->updateColorsDeep();
}

void CompositeWidget::clearDirty() {
  Widget::clearDirty();
  descendantDirty = 0;
}

int CompositeWidget::invalidateChildren(const Rect& rect) {
  // The first child with a non-zero answer ends the search.
  for (Widget* child : children)
    if (const int r = child->invalidateLocal(rect)) return r;
  return 0;
}

void CompositeWidget::onChildPainted(Widget* child, const Rect& rect) {
  if (dirty) {
    // This widget will repaint that area anyway, so what lies above it needs no marking now.
    if (rect.empty() || containsRect(dirtyRect, rect)) return;
    // Copied because the recursive calls below could change dirtyRect while the parts are still in
    // use.
    const Rect d = dirtyRect;
    if (!intersect(rect, d).empty()) {
      // Only the parts outside this widget's own dirty area are left: the
      // band above, left and right on the shared rows, the band below.
      const int32_t top = std::max(rect.y0, d.y0), bottom = std::min(rect.y1, d.y1);
      // With a dirty area of 10 to 20 both ways and a rectangle of x 0 to 30, y 0 to 15, the parts
      // are x 0 to 30 on rows 0 to 10, then x 0 to 10 and 20 to 30 on rows 10 to 15. The lower
      // band is empty and skipped.
      const Rect parts[4] = {{rect.x0, rect.x1, rect.y0, d.y0},
                             {rect.x0, d.x0, top, bottom},
                             {d.x1, rect.x1, top, bottom},
                             {rect.x0, rect.x1, d.y1, rect.y1}};
      for (const Rect& part : parts)
        if (!part.empty()) onChildPainted(child, part);
      return;
    }
  }
  // Only children after the painted one can cover it. A child not in the list skips this step, and
  // the area still goes to the parent.
  const auto at = std::find(children.begin(), children.end(), child);
  if (at != children.end())
    for (auto above = at + 1; above != children.end(); ++above)
      if ((*above)->invalidateLocal(rect)) break;
  if (parent) parent->onChildPainted(this, rect);
}

void CompositeWidget::drawChildren(Canvas& canvas, const Rect& clip, bool invalidateAll,
                                   bool paintAll) {
  // Without either flag only dirty descendants are repainted, so a subtree with none is left at
  // once.
  if (!hasShownChild || (!descendantDirty && !invalidateAll && !paintAll)) return;
  const Rect saved = canvas.intersectClip(innerRect);
  if (!canvas.clip.empty()) {
    const Rect area = intersect(clip, canvas.clip);
    for (Widget* child : children) {
      if (child->effectivelyHidden) continue;
      if (paintAll || invalidateAll) {
        const Rect part = intersect(child->paintRect(), area);
        // paintAll paints directly and ignores dirty marks; invalidateAll instead widens each
        // child's dirty area and leaves the work to repaint.
        if (paintAll) {
          if (!part.empty()) child->paint(canvas, part, true);
          continue;
        }
        if (!part.empty()) {
          child->dirtyRect = boundingBox(child->dirtyRect, part);
          child->dirty = 1;
        }
      }
      child->repaint(canvas);
    }
  }
  // Restored even when the clip was empty, so the caller's next drawing is not cut to innerRect.
  canvas.clip = saved;
}

void CompositeWidget::collectDirtyChildren(BackBuffer& buffer) {
  // Ends the walk early in subtrees without dirty widgets.
  if (!descendantDirty) return;
  for (Widget* child : children) child->collectDirty(buffer);
}

void moveToParent(Widget& widget, CompositeWidget* parent, const std::vector<Widget*>* order) {
  if (!parent) return;
  if (widget.parent == parent) {
    std::vector<Widget*>& kids = parent->children;
    const auto at = std::find(kids.begin(), kids.end(), &widget);
    // The last child is already on top, so nothing moves and no layout or focus work is caused.
    if (at == kids.end() || at + 1 == kids.end()) return;
    // If the siblings after the widget match those after it in order, its place is right. Children
    // a, b, c with the order a, b, c leave a alone; with the order a, c, b the widget a goes to
    // the end.
    if (order) {
      const auto from = std::find(order->begin(), order->end(), &widget);
      if (from != order->end()) {
        auto k = at + 1;
        auto o = from + 1;
        while (k != kids.end() && o != order->end() && *k == *o) ++k, ++o;
        if (k == kids.end()) return;
      }
    }
    // The parent link may stay, since addChild sets it again.
    parent->removeChild(&widget, false);
    parent->addChild(&widget);
    return;
  }
  if (widget.parent) widget.parent->removeChild(&widget, false);
  parent->addChild(&widget);
}

}  // namespace quillon
