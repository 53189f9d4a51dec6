/*
 * Shows one child of a composite at a time and hides the others, and builds a two-glyph switch on
 * top of that. Changes of the current page set current first, then refresh suppression and state,
 * then let switchPages show one page and hide the other.
 */
#include "gui/toolkit/page_stack.h"

#include <algorithm>

namespace quillon {

namespace {

void hidePage(Widget* page) {
  if (page->hidden) return;
  page->hidden = 1;
  page->updateVisibility();
}

}  // namespace

void PageStack::switchPages(Widget* shown, Widget* leaving) {
  // A page that was never shown yet is shown too (updateVisibility does
  // nothing for one already shown).
  auto showNew = [shown] {
    if (!shown) return;
    shown->hidden = 0;
    shown->updateVisibility();
  };
  // The leaving page closes its popups before it goes.
  auto hideOld = [leaving] {
    if (!leaving) return;
    leaving->handleMessage(static_cast<int>(Msg::Escape));
    hidePage(leaving);
  };
  if (showBeforeHide) {
    showNew();
    hideOld();
  } else {
    hideOld();
    showNew();
  }
}

// current changes before the refreshes because isSuppressed depends on it. A new layout is
// requested only when the current page alone sets the size.
int PageStack::setCurrentPage(Widget* page) {
  if (page == current || (!page && autoSelectFirst)) return 0;
  if (page && page->parent != this) return 0;
  Widget* old = current;
  current = page;
  refreshSuppressionUpwards();
  refreshState();
  switchPages(page, old);
  if (measureCurrentOnly) {
    sizeHintsStale = 1;
    requestLayout();
  }
  return 1;
}

// The base call comes first, since setCurrentPage refuses a page whose parent is not this stack.
void PageStack::addChild(Widget* child) {
  if (!child) return;
  CompositeWidget::addChild(child);
  if (std::find(pages.begin(), pages.end(), child) == pages.end()) pages.push_back(child);
  if (!current && autoSelectFirst)
    setCurrentPage(child);
  else if (child != current)
    hidePage(child);
}

// Removing the current page makes the first remaining child current if autoSelectFirst is set.
// switchPages still messages the removed page, so it must be alive until then.
int PageStack::removeChild(Widget* child, bool clearParent) {
  if (!child || child != current) {
    const int removed = CompositeWidget::removeChild(child, clearParent);
    if (removed) std::erase(pages, child);
    return removed;
  }
  current = nullptr;
  CompositeWidget::removeChild(child, clearParent);
  std::erase(pages, child);
  Widget* next = autoSelectFirst && !children.empty() ? children.front() : nullptr;
  if (!next) return 1;
  current = next;
  refreshSuppressionUpwards();
  refreshState();
  switchPages(next, child);
  return 1;
}

void PageStack::removeAllPages() {
  // A copy, because removeChild erases from pages during the loop.
  const std::vector<Widget*> all = pages;
  for (Widget* page : all)
    if (page != current) removeChild(page, true);
  if (current != nullptr) removeChild(current, true);
}

// Caches the current page's state for isSuppressed; no current page counts as not suppressed.
bool PageStack::suppressionChanged(bool previous) {
  currentSuppressed = current && current->isSuppressed();
  return isSuppressed() != previous;
}

void PageStack::setStateFlags(uint64_t mask, bool on) {
  for (Widget* child : children) child->setStateFlags(mask, on);
  Widget::setStateFlags(mask, on);
}

// Every page counts, hidden ones too, so that switching pages never changes
// the stack's size (unless only the current page is to count).
bool PageStack::measureChildren() {
  // The maximum is taken per axis: pages of 100 by 40 and 60 by 90 give 100 by 90.
  Point minimum, preferred;
  for (Widget* page : children) {
    if (measureCurrentOnly && page != current) continue;
    Point m, p;
    page->measureHints(m, p);
    for (int axis = 0; axis < 2; ++axis) {
      minimum[axis] = std::max(minimum[axis], m[axis]);
      preferred[axis] = std::max(preferred[axis], p[axis]);
    }
  }
  const bool changed = !(minimum == measuredMinimum) || !(preferred == measuredPreferred);
  measuredMinimum = minimum;
  measuredPreferred = preferred;
  return changed;
}

void PageStack::assignChildSizes() {
  for (Widget* page : children) page->constrainSize(contentSize);
}

GlyphPage::Painter GlyphPage::glyphPainter;

Point GlyphPage::measureGlyph() const {
  return glyphPainter.measure ? glyphPainter.measure(*this, glyphPainter.data) : Point{};
}

void GlyphPage::draw(Canvas& canvas) {
  if (glyphPainter.draw) glyphPainter.draw(*this, canvas, glyphPainter.data);
}

GlyphSwitch::GlyphSwitch(WidgetContext* context, int firstStyle, char32_t firstGlyph,
                         int secondStyle, char32_t secondGlyph)
    : PageStack(context),
      first(context, firstStyle, firstGlyph),
      second(context, secondStyle, secondGlyph) {
  // The second glyph is added first because autoSelectFirst makes the first added page current;
  // the other is then hidden.
  addPage(&second);
  addPage(&first);
}

GlyphSwitch::~GlyphSwitch() {
  // The pages are members: they go after this destructor, so they leave the
  // stack (and the view's hover and focus) now.
  current = nullptr;
  // The PageStack base is destroyed after these members, so the links between them are cut while
  // both sides still exist.
  for (Widget* page : {static_cast<Widget*>(&first), static_cast<Widget*>(&second)}) {
    page->releaseInteraction();
    forgetChild(page);
    page->parent = nullptr;
  }
}

}  // namespace quillon
