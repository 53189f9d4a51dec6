/*
 * Runs a scrolling page of controls whose sub-menus open in a pop-over, and moves focus and hover
 * between a row, the sub-page it opens and the page around it. A row names itself as the
 * sub-page's opener and then opens it, which makes the page current in the overlay's stack;
 * closing reverses that and gives focus and hover back through the opener. The stack's current
 * page decides what counts as open, and one close button per overlay travels between the overlay
 * and the open page's header. Parts are detached by hand before they are destroyed, because
 * parents and children refer to each other by plain pointers.
 */
#include "gui/toolkit/menu_panel.h"

#include <algorithm>
#include <vector>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/widget_helpers.h"

namespace quillon {

namespace {

// Whether from came out of the part (it is the part, lies inside it, or is
// an ancestor of it below the panel).
bool cameFrom(const Widget* from, const Widget* part) {
  // A null from belongs to no part, so takeFocus() treats it as focus arriving from outside.
  if (!from || !part) return false;
  return Widget::isInside(from, part) || Widget::isInside(part, from);
}

}  // namespace

// --- MenuColumn ---

int32_t MenuColumn::focusablesBefore(const Widget* widget) const {
  // The column can't count alone: the header's focusable widgets come before its entries, and the
  // header sits in the frame.
  return menu.focusPositionOf(widget);
}

// --- MenuPanel ---

MenuPanel::MenuPanel(WidgetContext* context, CompositeWidget* container, uint8_t variant)
    : PlainContainer(context),
      variant(variant),
      container(container),
      column(context, *this),
      scroller(context, &column),
      frame(context, 1),
      overlayHost(context) {
  overlayHost.setSizePolicy({4, 4});
  frame.setSizePolicy({4, 0});
  frame.addChild(&scroller);
  overlayHost.addChild(&frame);
  overlayHost.current = &frame;
  overlayHost.refreshSuppressionUpwards();
  addChild(&overlayHost);
  addMessageHandler(static_cast<int>(Msg::CollapseAll), {this, &MenuPanel::onCollapseAll});
  addMessageHandler(static_cast<int>(Msg::ExpandAll), {this, &MenuPanel::onExpandAll});
  // Virtual calls made during this constructor reach MenuPanel's versions, even when a SubPage is
  // being built.
  refreshSuppressionUpwards();
  updateVisibility();
}

MenuPanel::~MenuPanel() {
  // The owned widgets go first, while the column and frame they were placed in still exist.
  ownedWidgets.clear();
  if (overlay) {
    overlay->releaseInteraction();
    // A sub-page's overlay hangs in its host instead of overlayHost, so the actual parent is
    // asked.
    if (overlay->parent) overlay->parent->forgetChild(overlay.get());
    overlay->parent = nullptr;
    overlay.reset();
  }
  // The set may still point at stack panels destroyed with ownedWidgets, so it is emptied without
  // calling through it.
  groups.clear();
  // The header is not owned: it is only detached, so that it keeps no pointer to a dead frame.
  if (headerSlot && headerSlot->parent == &frame) {
    headerSlot->releaseInteraction();
    frame.forgetChild(headerSlot);
    headerSlot->parent = nullptr;
  }
  // The embedded parts leave their boxes (and the view) while the panel
  // still is one.
  for (Widget* w : {static_cast<Widget*>(&column), static_cast<Widget*>(&scroller),
                    static_cast<Widget*>(&frame), static_cast<Widget*>(&overlayHost)}) {
    w->releaseInteraction();
    if (w->parent) w->parent->forgetChild(w);
    w->parent = nullptr;
  }
  // The members are destroyed after this body, so no pointer from one part to another is left for
  // their destructors to follow.
  scroller.content = nullptr;
  overlayHost.current = nullptr;
  current = nullptr;
}

// unavailable means the header shows nothing, availabilityControlled that the column shows
// nothing; the page is suppressed only when both are 1 or it is suppressed itself. One shown
// header entry over an empty column gives 0 and 1, so the page stays. Without a header,
// unavailable stays 1 and the column alone decides.
void MenuPanel::updateEmptyFlags() {
  unavailable = 1;
  if (headerSlot)
    for (const Widget* entry : headerSlot->children)
      if (!entry->isSuppressedVirtual()) unavailable = 0;
  availabilityControlled = 1;
  for (const Widget* entry : column.children)
    if (entry != headerSlot && !entry->isSuppressedVirtual()) {
      availabilityControlled = 0;
      break;
    }
}

// previous must be read before the call, since the flags behind isSuppressed() are recomputed
// here.
bool MenuPanel::suppressionChanged(bool previous) {
  updateEmptyFlags();
  return previous != isSuppressed();
}

// Recounts from the header and the column's entries; a suppressed page counts 0. The parent is
// told only when a value changed, which ends the upward walk early.
void MenuPanel::updateFocusability() {
  const int32_t oldTotal = focusableTotal;
  const uint8_t oldHas = hasFocusable;
  focusableTotal = 0;
  hasFocusable = 0;
  if (!isSuppressed()) {
    if (headerSlot) {
      focusableTotal += headerSlot->focusableCount();
      hasFocusable |= headerSlot->canTakeFocus() || headerSlot->hasFocusableInside();
    }
    for (const Widget* entry : column.children) {
      if (entry == headerSlot) continue;
      focusableTotal += entry->focusableCount();
      hasFocusable |= entry->hasFocusableInside();
    }
  }
  releaseFocusIfLost();
  if (parent && (focusableTotal != oldTotal || hasFocusable != oldHas))
    parent->updateFocusability();
}

// Gives the place where the entry holding child starts, not child's place inside it. With
// focusIndex() 10, a header of 2 and entries of 3 and 4, a widget in the second entry yields 10 +
// 2 + 3 = 15, and one found in no entry yields 19.
int32_t MenuPanel::focusPositionOf(const Widget* child) const {
  int32_t position = focusIndex();
  if (isSuppressed()) return position;
  // The header and what holds the column start at the page's own place.
  if (child && (isInside(&column, child) || (headerSlot && cameFrom(child, headerSlot))))
    return position;
  if (headerSlot) position += headerSlot->focusableCount();
  for (const Widget* entry : column.children) {
    if (entry == headerSlot) continue;
    if (isInside(child, entry)) break;
    position += entry->focusableCount();
  }
  return position;
}

MenuPanel* MenuPanel::openSubPage() const { return overlay ? overlay->openPage() : nullptr; }

// A non-zero direction goes forward, header then column; 0 goes backward, column then header. An
// open sub-page is asked first, unless the focus is just leaving it. False means the page has
// nothing further in that direction.
bool MenuPanel::takeFocus(int direction, Widget* from) {
  if (MenuPanel* sub = openSubPage(); sub && !cameFrom(from, sub))
    return sub->takeFocus(direction, from);
  // Coming out of the whole page: nothing more here.
  if (from && isInside(&column, from) && (!headerSlot || isInside(headerSlot, from))) return false;
  const bool fromHeader = headerSlot && cameFrom(from, headerSlot);
  const bool fromColumn = !fromHeader && cameFrom(from, &column);
  const bool columnOffers =
      !column.isSuppressed() && (column.isFocusable() || column.hasFocusableInside());
  if (direction) {
    if (fromColumn) return false;
    if (headerSlot && !fromHeader && headerSlot->takeFocus(1, nullptr)) return true;
    return columnOffers && column.takeFocus(1, nullptr);
  }
  if (fromHeader) return false;
  if (!fromColumn && columnOffers && column.takeFocus(0, nullptr)) return true;
  return headerSlot && headerSlot->takeFocus(0, nullptr);
}

// Null just takes the old header out. The caller keeps ownership and the page holds a plain
// pointer.
void MenuPanel::setHeaderSlot(CompositeWidget* header) {
  if (header == headerSlot) return;
  if (headerSlot && headerSlot->parent == &frame) frame.removeChild(headerSlot, true);
  headerSlot = header;
  if (!header) return;
  // Above the scrolling content.
  frame.addChild(header);
  // The new child is last, so [scroller, header] becomes [header, scroller]. The order changes
  // without the frame's own methods, hence the stale marks set by hand below.
  std::rotate(frame.children.begin(), frame.children.end() - 1, frame.children.end());
  frame.sizeHintsStale = 1;
  frame.needsLayout = 1;
  frame.childrenChanged();
  refreshSuppressionUpwards();
}

void MenuPanel::setStateFlags(uint64_t mask, bool on) {
  Widget::setStateFlags(mask, on);
  column.setStateFlags(mask, on);
}

void MenuPanel::setHorizontal(uint8_t level) {
  horizontal = level;
  // Read back through the virtual call, as a derived page may stack differently from level. A
  // value of 1 gives the frame {4, 4} and the groups rule 2; 0 gives {4, 0} and rule 3.
  const int32_t v = stackingValue();
  if (frame.setSizePolicy({4, 4 * v})) frame.needsLayout = 1;
  for (MenuGroup* group : groups) group->setStackingRule(3 - v);
}

OverlayPanel* MenuPanel::createOverlay() {
  overlay = std::make_unique<OverlayPanel>(context);
  overlayHost.addChild(overlay.get());
  return overlay.get();
}

// Built on first request. The virtual createOverlay() lets a sub-page choose another parent for
// it.
OverlayPanel* MenuPanel::overlayPanel() {
  if (!overlay) createOverlay();
  return overlay.get();
}

StackPanel* MenuPanel::addStackPanel() {
  auto owned = std::make_unique<StackPanel>(context);
  StackPanel* stack = owned.get();
  // Must match the rule setHorizontal() hands out, so a stack added later lines up with the
  // earlier ones.
  stack->setDistribution(3 - stackingValue());
  groups.insert(stack);
  // ownedWidgets holds the stack's only ownership; groups, the column and the caller get plain
  // pointers.
  ownedWidgets.push_back(std::move(owned));
  column.addChild(stack);
  return stack;
}

void MenuPanel::expandGroups(bool expanded) {
  // A copy: a group may re-lay the panel out.
  const std::vector<MenuGroup*> all(groups.begin(), groups.end());
  for (MenuGroup* group : all) group->setGroupExpanded(expanded);
  const bool atTop = scroller.horizontal.PointerHider::position == 0.0f &&
                     scroller.vertical.PointerHider::position == 0.0f;
  // A page already at the top still goes on when a scroll target is pending, so that the target is
  // dropped too.
  if (atTop && !scroller.scrollTarget) return;
  scroller.horizontal.setPosition01(0.0f);
  scroller.vertical.setPosition01(0.0f);
  scroller.scrollTarget = nullptr;
  scroller.targetMode = 0;
  scroller.applyScroll();
  scroller.needsLayout = 1;
  scroller.childrenChanged();
}

bool MenuPanel::pointerOver() const {
  // With any non-zero inset the border counts as part of the page, so the outer rectangle is
  // tested.
  if (frame.frame && (frame.frame->insetLeft || frame.frame->insetRight || frame.frame->insetTop ||
                      frame.frame->insetBottom))
    return containsPoint(outerRect, inputState().pointer);
  return containsPointer();
}

int MenuPanel::onCollapseAll(void* data, void** /*slot*/) {
  auto* p = static_cast<MenuPanel*>(data);
  // Returning 0 leaves the message to other handlers, so with several panels shown the one under
  // the pointer folds.
  if (!p->pointerOver()) return 0;
  p->expandGroups(false);
  return 1;
}

int MenuPanel::onExpandAll(void* data, void** /*slot*/) {
  auto* p = static_cast<MenuPanel*>(data);
  if (!p->pointerOver()) return 0;
  p->expandGroups(true);
  return 1;
}

// --- OverlayPanel ---

OverlayPanel::OverlayPanel(WidgetContext* context)
    : PlainContainer(context), closeButton(context, 19, char32_t{0xF00D}), stack(context) {
  // No page may be open at the start, because a non-null stack.current is read as an open
  // sub-page.
  stack.autoSelectFirst = 0;
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &OverlayPanel::onPress});
  for (Msg code : {Msg::Return, Msg::Compose, Msg::Push})
    addMessageHandler(static_cast<int>(code), {this, &OverlayPanel::onCloseKey});
  stack.setSizePolicy({3, 3});
  addChild(&stack);
  current = &stack;
  refreshSuppressionUpwards();
  closeButton.setSizePolicy({2, 3});
  closeButton.addMessageHandler(static_cast<int>(Msg::PointerMove),
                                {&closeButton, &Widget::onPointerMotion});
  // onCloseKey() acts only while this button holds the hover, so it has to be able to take it.
  closeButton.enableHover(2);
  closeButton.hidden = 1;
  closeButton.updateVisibility();
  placeCloseButton(this);
}

OverlayPanel::~OverlayPanel() {
  for (Widget* w : {static_cast<Widget*>(&closeButton), static_cast<Widget*>(&stack)}) {
    w->releaseInteraction();
    // The button may sit in a page's header at this point, so its actual parent lets it go.
    if (w->parent) w->parent->forgetChild(w);
    w->parent = nullptr;
  }
  stack.current = nullptr;
  current = nullptr;
}

// Keeps the button the last child of its place: in the right parent but not last, it is removed
// and appended again. A null target means the overlay itself.
void OverlayPanel::placeCloseButton(CompositeWidget* target) {
  if (!target) target = this;
  CompositeWidget* from = closeButton.parent;
  if (target == this) {
    closeButton.setSizePolicy({2, 1});
    if (from == this && children.back() == &closeButton) return;
    if (from) from->removeChild(&closeButton, true);
    CompositeWidget::addChild(&closeButton);
    return;
  }
  closeButton.setSizePolicy({2, 3});
  if (from == target && !target->children.empty() && target->children.back() == &closeButton)
    return;
  if (from) from->removeChild(&closeButton, true);
  target->addChild(&closeButton);
}

// The cast relies on the stack holding only menu panels, as SubPage's constructor adds them.
MenuPanel* OverlayPanel::openPage() const { return static_cast<MenuPanel*>(stack.current); }

int OverlayPanel::closeOpenPage() {
  // The cast also yields null when no page is open, so both cases return 0.
  auto* page = dynamic_cast<SubPage*>(stack.current);
  return page ? page->close() : 0;
}

// Closes the open page on a press on the close button or outside the page. A press inside the page
// returns 0 and is left to its widgets.
int OverlayPanel::onPress(void* data, void** /*slot*/) {
  auto* o = static_cast<OverlayPanel*>(data);
  if (!o->takeHoverIfTarget() || !holdsActiveHover(*o)) return 0;
  MenuPanel* page = o->openPage();
  if (!page) return 0;
  const Widget& b = o->closeButton;
  const bool framed = b.frame && (b.frame->insetLeft || b.frame->insetRight || b.frame->insetTop ||
                                  b.frame->insetBottom);
  const Point at = inputState().pointer;
  if (!b.effectivelyHidden && !b.mouseTransparent &&
      containsPoint(framed ? b.outerRect : b.innerRect, at)) {
    o->closeOpenPage();
    return 1;
  }
  // The page's own sub-page is on show, so this overlay leaves the press alone and doesn't close
  // the outer level.
  if (page->openSubPage()) return 0;
  if (page->isUnderPointer()) return 0;
  o->closeOpenPage();
  return 1;
}

int OverlayPanel::onCloseKey(void* data, void** /*slot*/) {
  auto* o = static_cast<OverlayPanel*>(data);
  // Without the hover on the close button the key stays unhandled and can serve other widgets.
  if (!o->openPage() || !holdsActiveHover(o->closeButton)) return 0;
  return o->closeOpenPage();
}

// --- SubPage ---

SubPage::SubPage(WidgetContext* context, CompositeWidget* page, OverlayPanel& host)
    : MenuPanel(context, page, 1), host(host) {
  navigator = &host;
  addMessageHandler(static_cast<int>(Msg::Escape), {this, &SubPage::onEscape});
  // Joining the stack does not open the page; open() does.
  host.stack.addPage(this);
}

SubPage::~SubPage() {
  // releaseFromContext() may have taken the page out already, and then there is nothing to undo in
  // the host.
  if (parent == &host.stack) {
    // The close button is fetched back first, or it would leave the overlay along with this page's
    // header.
    if (host.closeButton.parent && isInside(host.closeButton.parent, this))
      host.placeCloseButton(&host);
    host.stack.removeChild(this, true);
  }
}

int SubPage::onEscape(void* data, void** /*slot*/) { return static_cast<SubPage*>(data)->close(); }

OverlayPanel* SubPage::createOverlay() {
  overlay = std::make_unique<OverlayPanel>(context);
  // The nested overlay becomes a child of the host, beside the stack, so releaseFromContext() has
  // to remove it from there.
  host.addChild(overlay.get());
  return overlay.get();
}

int SubPage::open() {
  PageStack& stack = host.stack;
  // A suppressed page is refused, and a page already open is not set up again.
  if (stack.current != this && !isSuppressed() && stack.setCurrentPage(this)) {
    host.placeCloseButton(headerSlot ? headerSlot : &host);
    // A stacking value of 1 gives {3, 4}, 0 gives {3, 3}; close() returns to {3, 3}.
    if (stack.setSizePolicy({3, stackingValue() + 3})) host.needsLayout = 1;
  }
  // Follows the stack and not this page: if opening failed while another page is open, the button
  // stays.
  host.closeButton.setVisible(stack.current != nullptr);
  if (stack.current != this) return 0;
  // Hover resting on the opener moves into the column, so that stepping continues inside the page.
  if (opener && holdsActiveHover(*opener)) {
    opener->clearHover();
    if (column.isHoverTarget()) column.takeHover();
    column.moveHoverInChildren(1, nullptr);
    return view().hoverActive;
  }
  return 1;
}

int SubPage::close() {
  // The stack tells a page it hides with Escape, which closes again.
  if (closing) return 0;
  closing = 1;
  // Both states are read before the page is hidden, since hiding it can take them away.
  const bool showedFocus = showsFocus();
  const bool wasHovered = isHovered();
  CompositeWidget* o = opener;
  PageStack& stack = host.stack;
  int result = 0;
  // When another page is current the stack stays as it is and the result is 0, but the opener is
  // still served and cleared below.
  if (stack.current == this && stack.setCurrentPage(nullptr)) {
    result = 1;
    host.closeButton.setVisible(false);
    if (stack.setSizePolicy({3, 3})) host.needsLayout = 1;
  }
  closing = 0;
  if (o) {
    if (showedFocus && !o->isSuppressed()) o->setFocusWidget();
    if (wasHovered && !o->offscreen) o->takeHover();
  }
  // A later close() then has nobody to give focus to, and navigationParent() returns null until
  // the next opening.
  opener = nullptr;
  return result;
}

void SubPage::releaseFromContext() {
  // Closing comes first, while the opener is still known and can take focus and hover back.
  close();
  MenuPanel::releaseFromContext();
  if (overlay && overlay->parent == &host) host.removeChild(overlay.get(), true);
  if (host.closeButton.parent && headerSlot && isInside(host.closeButton.parent, headerSlot))
    host.placeCloseButton(&host);
  if (parent == &host.stack) host.stack.removeChild(this, true);
}

bool SubPage::passFocusToParent(int direction, Widget* from) {
  // Copied because close() clears opener, while the steps below still need it.
  CompositeWidget* o = opener;
  if (o) close();
  // Only a page still shown passes the focus into its own children.
  if (direction && !from && !effectivelyHidden && moveFocusInChildren(1, nullptr)) return true;
  if (!o) return false;
  // Passing this lets the row see that the focus comes out of its sub-page; if the row declines,
  // its own parents are tried.
  if (o->takeFocus(direction, this)) return true;
  return o->passFocusToParent(direction, this);
}

void SubPage::updateFocusability() {
  MenuPanel::updateFocusability();
  // The opener's focusCandidate mirrors whether the page offers focus. A changed count alone also
  // matters, as a row adds the page's count to its own.
  if (CompositeWidget* o = opener) {
    if (hasFocusable != o->focusCandidate) {
      o->focusCandidate = hasFocusable;
      o->updateFocusability();
    } else if (focusableTotal != lastFocusableCount) {
      o->updateFocusability();
    }
  }
  // Kept apart from focusableTotal, which the base call has already overwritten by the time of the
  // comparison.
  lastFocusableCount = focusableTotal;
}

bool SubPage::suppressionChanged(bool previous) {
  updateEmptyFlags();
  const bool now = isSuppressed();
  if (now == previous) return false;
  // The opener and its ancestors may appear or vanish with the page. This must precede close(),
  // which clears opener.
  for (Widget* w = opener; w; w = w->parent) {
    if (w->suppressionChanged(w->isSuppressed())) w->updateVisibility();
    w->updateFocusability();
  }
  if (now) close();
  return true;
}

// --- PageEntryRow ---

void PageEntryRow::openSubPage() {
  if (!subPage) return;
  // Set on each opening, because close() clears it, and before open(), which reads it to move the
  // hover.
  subPage->opener = this;
  subPage->open();
}

void PageEntryRow::dropFocus() {
  GuiView& v = view();
  // Focus shown on another widget is none of this row's business.
  if (v.focusWidget != this) return;
  v.focusShown = 0;
  updateFocusState();
  v.setFocusShown(false);
}

// The row is a stop before its sub-page. Entering forward stores 1, so a second forward step
// enters the page. Leaving the page backward stores 0 ^ 1 = 1: forward re-enters, backward moves
// on. Leaving it forward stores 0, so forward moves on and backward re-enters.
bool PageEntryRow::takeFocus(int direction, Widget* from) {
  const int remembered = lastHandOver;
  lastHandOver = -1;
  if (subPage && direction == remembered) {
    openSubPage();
    dropFocus();
    return subPage->takeFocus(direction, nullptr);
  }
  // With nothing focusable in the sub-page the row acts as a plain stop and lastHandOver stays -1.
  if (!focusCandidate) return canTakeFocus() && setFocusWidget();
  lastHandOver = direction ^ (from == subPage ? 1 : 0);
  setFocusWidget();
  return true;
}

bool PageEntryRow::passFocusToParent(int direction, Widget* from) {
  if (subPage && direction == lastHandOver) {
    // Cleared before entering; otherwise focus leaving the page in the same direction would match
    // in takeFocus() and be sent straight back in.
    lastHandOver = -1;
    openSubPage();
    dropFocus();
    return subPage->takeFocus(direction, nullptr);
  }
  return BoxLayout::passFocusToParent(direction, from);
}

void PageEntryRow::updateFocusability() {
  focusableTotal = 0;
  hasFocusable = 0;
  if (!isSuppressed()) {
    // A focusable row with a sub-page of 5 counts 6, since the focus passes through both.
    focusableTotal =
        (isFocusable() && canTakeFocus() ? 1 : 0) + (subPage ? subPage->focusableCount() : 0);
    bool inside = canTakeFocus();
    for (const Widget* child : children) inside = inside || child->canTakeFocus();
    hasFocusable = inside;
  }
  const GuiView& v = view();
  if (v.focusWidget == this && v.focusShown && !canTakeFocus()) dropFocus();
  if (parent) parent->updateFocusability();
}

void PageEntryRow::releaseFromContext() {
  // The sub-page goes first, since its close() may hand focus and hover back to this row.
  if (subPage) subPage->releaseFromContext();
  BoxLayout::releaseFromContext();
}

}  // namespace quillon
