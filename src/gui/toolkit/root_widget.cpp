/*
 * Holds the layout and broadcast entry of a widget tree, a button linked to a page, and a panel
 * that closes on Escape. A layout request works on the widget itself first, then its parent, then
 * its children.
 */
#include "gui/toolkit/root_widget.h"

namespace quillon {

// --- RootWidget ---

void RootWidget::layoutChildren() {
  if (!attached) return;
  if (!offscreen) {
    needsLayout = 1;
    contentAreaChanged(paintRect());
  }
  const bool changed = updateSizeHints();
  if (CompositeWidget* p = parent) {
    if (changed && !effectivelyHidden) {
      p->sizeHintsStale = 1;
      p->needsLayout = 1;
      // updateLayout runs only if measureChildren returned true; a false from either passes the
      // change on to the grandparent.
      if (!p->measureChildren() || !p->updateLayout()) {
        if (p->parent) p->parent->childrenChanged();
      }
    } else {
      p->childrenChanged();
    }
  }
  for (Widget* child : children) child->layoutChildren();
}

void RootWidget::broadcastWithArgument(void* argument) {
  if (!attached) return;
  for (Widget* child : children) child->broadcastWithArgument(argument);
}

// --- PageLinkButton ---

PageLinkButton::PageLinkButton(WidgetContext* context, Widget* linkedPage, bool ownsPage,
                               int16_t kind)
    : LabeledButton(context, {this, &PageLinkButton::onAction}, kind),
      linkedPage(linkedPage),
      ownsPage(ownsPage) {}

PageLinkButton::~PageLinkButton() {
  // A page that is not owned is left alone, since it must outlive the button elsewhere.
  if (ownsPage) delete linkedPage;
  linkedPage = nullptr;
}

bool PageLinkButton::suppressionChanged(bool previous) {
  // Without a linked page this is false. The field is refreshed before the new suppression is
  // compared with the previous one.
  pageUnavailable = linkedPage && linkedPage->isSuppressedVirtual();
  return isSuppressed() != previous;
}

int32_t PageLinkButton::focusIndex() const {
  if (isSuppressed()) return 0;
  const CompositeWidget* n = navigationParent();
  // With the button focusable, 3 focusables before it and 4 in the page, the index is 8, or 4 when
  // dontCountPage is set.
  int32_t index = (isFocusable() ? 1 : 0) + (n ? n->focusablesBefore(this) : 0);
  if (!dontCountPage && linkedPage) index += linkedPage->focusableCount();
  return index;
}

void PageLinkButton::onAction(void* button, int32_t /*value*/) {
  static_cast<PageLinkButton*>(button)->openPage();
}

// --- CaptionedPanel ---

CaptionedPanel::CaptionedPanel(WidgetContext* context, CompositeWidget* container, Widget* opener)
    : MenuPanel(context, container, 0), opener(opener) {
  addMessageHandler(static_cast<int>(Msg::Escape), {this, &CaptionedPanel::onEscape});
}

void CaptionedPanel::requestLayout() {
  // Offscreen, nothing is marked for layout here, yet updateLayout still runs.
  if (!offscreen) {
    needsLayout = 1;
    contentAreaChanged(paintRect());
  }
  updateLayout();
}

int CaptionedPanel::onEscape(void* panel, void** /*slot*/) {
  static_cast<CaptionedPanel*>(panel)->closePanel();
  return 1;
}

}  // namespace quillon
