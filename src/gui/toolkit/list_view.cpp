/*
 * Keeps a forest of list entries and turns pointer presses and keys into one chosen payload.
 * insertEntry links each entry into the list's column or into its parent's sub-column, and a
 * refresh then settles whether the entry is pruned and whether its row shows an arrow or a blank.
 * Whether an entry is expanded or a leaf is held nowhere else but in the current pages of its
 * row's arrow and expander, so code that shows or hides a sub-column also turns the arrow. Hover
 * and the selection's steps pick the selected entry from those that are shown; choose then toggles
 * a branch or hands the payload to entryChosen. Row widths and label lengths flow the other way,
 * from the entries to the list and its owner button.
 */
#include "gui/toolkit/list_view.h"

#include <algorithm>

#include "gui/text/icon_names.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/widget_helpers.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kRowFontSlot = 3;
constexpr int32_t kStyledRowFontSlot = 4;
// The theme records of the rows: two plain looks (by the marked flag) and
// the styled-row look, each with its text colours.
constexpr int kPlainRowStyle = 17;
constexpr int kMarkedRowStyle = 21;
constexpr int kStyledRowStyle = 22;
constexpr int kPlainTextStyle = 24;
constexpr int kMarkedTextStyle = 26;
constexpr int kStyledTextStyle = 29;
constexpr uint64_t kRowStateBit = kStateToggled;
constexpr uint64_t kMarkedBit = kStatePressed;

// Whether the pointer lies on a widget: inside its outer rectangle when it
// paints its own area, else on one of its shown children.
bool pointerOn(const Widget& w) {
  const Point p = inputState().pointer;
  if (w.style && w.drawsOwnArea() && !w.mouseTransparent) return containsPoint(w.outerRect, p);
  if (const auto* c = dynamic_cast<const CompositeWidget*>(&w)) {
    // Only direct children are tested, each by its whole outer rectangle, so a gap between them
    // counts as outside.
    for (const Widget* child : c->children)
      if (!child->effectivelyHidden && containsPoint(child->outerRect, p)) return true;
    return false;
  }
  return containsPoint(w.outerRect, p);
}

}  // namespace

// --- the row ---

ListItem::ListItem(WidgetContext* context, std::u32string_view text, bool marked, int16_t textStyle)
    : BoxLayout(context, 0),
      expander(context),
      arrow(context, fontSlotForStyle(textStyle, 0), kExpandedGlyph, fontSlotForStyle(textStyle, 0),
            kCollapsedGlyph),
      blank(context),
      label(context, textStyle != 0 ? kStyledRowFontSlot : kRowFontSlot) {
  indentFrame.pointX = indentFrame.pointY = -1000;
  expander.autoSelectFirst = 1;
  expander.showBeforeHide = 1;
  // The switch showed its first page while it was built, which showed it
  // too: hidden now, or every leaf would draw a folded arrow it cannot
  // unfold.
  arrow.hidden = 1;
  arrow.updateVisibility();
  arrow.setSizePolicy({2, 3});
  label.setText(text);
  label.setSizePolicy({4, 3});
  rowFrame.spacingX = 4;
  setFrame(&rowFrame);
  // A nonzero textStyle wins over marked, here and in the row style below, so a marked list with
  // styled rows shows the styled look.
  const int textLook = textStyle != 0 ? kStyledTextStyle
                       : marked       ? kMarkedTextStyle
                                      : kPlainTextStyle;
  for (Widget* w : {static_cast<Widget*>(&arrow.first), static_cast<Widget*>(&arrow.second),
                    static_cast<Widget*>(&label)}) {
    w->setStyle(themeStyle(context, textLook));
    w->mouseTransparent = 1;
  }
  setStyle(themeStyle(context, textStyle != 0 ? kStyledRowStyle
                               : marked       ? kMarkedRowStyle
                                              : kPlainRowStyle));
  // The blank and the arrow share one column, and leaf() tells a leaf from a branch by which of
  // them is current.
  expander.setFrame(&indentFrame);
  expander.addPage(&blank);
  expander.addPage(&arrow);
  addChild(&expander);
  addChild(&label);
  for (Widget* w : {static_cast<Widget*>(&blank), static_cast<Widget*>(&label),
                    static_cast<Widget*>(&expander)})
    w->updateVisibility();
  expanderWidth = arrow.first.measureGlyph().x;
}

// Both glyphs are set directly, so the one not showing already has the right state when the arrow
// turns. The qualified Widget:: calls set flags on that single widget and bypass its override; for
// the row itself this also keeps the method from calling itself without end.
void ListItem::setStateFlags(uint64_t mask, bool on) {
  for (Widget* child : children) child->setStateFlags(mask, on);
  arrow.first.setStateFlags(mask, on);
  arrow.second.setStateFlags(mask, on);
  arrow.Widget::setStateFlags(mask, on);
  Widget::setStateFlags(mask, on);
}

void ListItem::updateIndentation() {
  // Rows made before the window's fonts were loaded measured their arrow
  // as nothing: an indentation of 0 + depth x gap lies inside the arrow's
  // own width and shows no step. The arrow is measured again once it can be.
  if (expanderWidth <= 0) expanderWidth = arrow.first.measureGlyph().x;
  // With an arrow 12 wide and the row's gap of 4, depth 0 gives 12, depth 1 gives 28 and depth 2
  // gives 44.
  const int32_t w = expanderWidth + depth * (expanderWidth + gap());
  // requestLayout and childrenChanged both pass through here, so without this exit each of them
  // would mark the expander stale and lay it out again.
  if (indentFrame.minWidth == w && indentFrame.minHeight == expanderWidth) return;
  indentFrame.minWidth = w;
  indentFrame.minHeight = expanderWidth;
  expander.sizeHintsStale = 1;
  expander.updateLayout();
}

void ListItem::requestLayout() {
  updateIndentation();
  BoxLayout::requestLayout();
}

void ListItem::childrenChanged() {
  updateIndentation();
  BoxLayout::childrenChanged();
}

void ListItem::setFocusable(std::string_view query, bool match) {
  // The old ranges go (the current one stays); findText repaints the label.
  label.findText(U"", 0);
  // The query must not be empty: an empty needle is found at every position, and the loop below
  // would never advance. With no match or no query the row ends up without search highlights and
  // not focusable.
  const bool searching = match && !query.empty();
  if (searching) {
    std::u32string needle;  // the search text as passed, not case-folded
    utf8ToUtf32(needle, query.data(), query.size(), true);
    // Matching runs on a lowered copy, but the positions are used in the label's own text, so
    // lowering has to keep the character count. Searching "an" in "banana" finds 1 and then 3,
    // giving the ranges 1 to 3 and 3 to 5, end excluded.
    std::u32string lowered = label.text;
    lowerInPlace(lowered);
    // Each match starts where the previous one ended: matches never overlap
    // and stay separate ranges even where they touch.
    for (size_t at = lowered.find(needle); at != std::u32string::npos;
         at = lowered.find(needle, at + needle.size()))
      label.highlights.push_back(
          {static_cast<int32_t>(at), static_cast<int32_t>(at + needle.size())});
    label.invalidateRect(label.outerRect);
  }
  if (focusable == searching) return;
  focusable = searching;
  updateFocusability();
}

// The reserved room only grows: a smaller minimumChars than before changes neither minChars nor
// reservedChars.
void ListItem::setText(std::u32string_view text, int32_t minimumChars) {
  if (label.minChars < minimumChars) label.setMinChars(minimumChars);
  reservedChars = std::max(reservedChars, minimumChars);
  label.setText(text);
  if (!entry) return;
  // Only shown entries count towards the widest row, while the button's room is taken over all
  // owned entries, so a hidden entry skips the first update but not the second.
  if (entry->shown()) entry->list->updateRowWidths();
  entry->list->updateButtonWidth();
}

// --- the entry ---

PageTreeNode::PageTreeNode(ListView* list, std::u32string_view text, int32_t payload)
    : BoxLayout(list->context, 1),
      payload(payload),
      list(list),
      row(list->context, text, list->rowMarked != 0, list->rowTextStyle) {
  value = payload;
  row.entry = this;
  setSizePolicy({4, 0});
  addChild(&row);
  row.updateVisibility();
}

// subColumn is freed right after this body, so a sub-entry that kept it as parent would point to a
// dead widget.
PageTreeNode::~PageTreeNode() {
  // The sub-entries are the list's; they only leave this column.
  if (subColumn)
    for (Widget* child : subColumn->children) child->parent = nullptr;
}

// A selectable entry goes only when its row is suppressed and no sub-entry is visible; one that is
// not selectable lives by its visible sub-entries alone. As selectable starts false, a new entry
// without sub-entries stays pruned until setSelectable(true).
bool PageTreeNode::isPruned() const {
  if (suppressed) return true;
  return selectable ? rowSuppressed && !hasVisibleChild : !hasVisibleChild;
}

// isPruned reads what the last refresh recorded, so the two answers differ through selectable
// alone, and the ancestors are refreshed only when the result flips.
void PageTreeNode::setSelectable(bool on) {
  const bool before = isPruned();
  selectable = on;
  if (isPruned() != before) refreshSuppressionUpwards();
}

// The order matters: isPruned needs the two values recorded first, and wasLeaf must be read before
// the expander changes page because leaf() looks at that page. Sub-entries that are all suppressed
// make this a leaf even though subColumn exists.
bool PageTreeNode::refresh(bool expected) {
  rowSuppressed = row.isSuppressed();
  hasVisibleChild = false;
  if (subColumn)
    for (const Widget* child : subColumn->children)
      if (!child->isSuppressedVirtual()) hasVisibleChild = true;
  const bool wasLeaf = row.leaf();
  row.expander.setCurrentPage(subColumn && hasVisibleChild ? static_cast<Widget*>(&row.arrow)
                                                           : &row.blank);
  // A sub-entry keeps its expander column (blank on a leaf) as the room
  // its indentation takes: without it a leaf under a branch would stand
  // at the list's left edge, level with the branch.
  row.expander.setVisible(!row.leaf() || row.reserveExpander || row.depth > 0);
  row.updateIndentation();
  // Top-level rows reserve their expander column according to whether some shown row among them is
  // a branch, so a change of leaf state can shift the others too.
  if (row.leaf() != wasLeaf) list->updateExpanders();
  pruned = isPruned();
  return pruned != expected;
}

// A leaf counts as expanded, so asking it to expand does nothing.
bool PageTreeNode::isExpanded() const { return row.leaf() || row.expanded() == 1; }

void PageTreeNode::setCollapsed(bool collapse) {
  // Work remains only when the two are equal: expanded and told to collapse, or collapsed and told
  // to expand. This is also why setCollapsed(isExpanded()) acts as a toggle.
  if (isExpanded() != collapse) return;
  if (!collapse && list->oneBranchOpen) {
    const std::vector<PageTreeNode*>& siblings =
        parentEntry ? parentEntry->subEntries : list->topLevel;
    // The siblings are told to collapse, which skips this block in their own call, so the folding
    // does not spread further or come back to this entry.
    for (PageTreeNode* s : siblings)
      if (s != this && s->subColumn && !s->row.leaf()) s->setCollapsed(true);
  }
  showSubEntries(!collapse);
  if (parent) parent->scrollIntoView(this);
}

void PageTreeNode::showSubEntries(bool show) {
  const int32_t page = show ? 1 : 0;
  if (static_cast<int32_t>(row.arrow.pages.size()) > page)
    row.arrow.setCurrentPage(row.arrow.pages[static_cast<size_t>(page)]);
  if (subColumn) subColumn->setVisible(show);
}

// Forward opens a closed branch and back closes an open one. In the other cases the step is
// declined, and the selection moves instead: forward from an open branch to its first shown
// sub-entry, back from a closed one to its parent.
bool PageTreeNode::step(bool vertical, bool forward) {
  if (vertical || row.leaf()) return false;
  if (!subColumn) return false;
  const bool expanded = row.expanded() == 1;
  if ((forward && !expanded) || (!forward && expanded)) {
    setCollapsed(!forward);
    return true;
  }
  return false;
}

void PageTreeNode::setMarked(bool on) {
  setRowState(kMarkedBit, on);
  if (!on) return;
  // Closed ancestors are opened so that the marked entry can be seen. This does not go through
  // setCollapsed, so open siblings stay open even with oneBranchOpen, and removing the mark folds
  // nothing back.
  for (PageTreeNode* a = parentEntry; a; a = a->parentEntry) {
    if (!a->subColumn || a->row.leaf() || a->row.expanded() == 1) continue;
    if (a->row.arrow.pages.size() >= 2) a->row.arrow.setCurrentPage(a->row.arrow.pages[1]);
    if (a->parent) a->parent->scrollIntoView(a);
    a->subColumn->setVisible(true);
  }
}

// Reaches the row and the entry widget but not subColumn, so marking or disabling a branch leaves
// its sub-entries alone. setStateFlags goes through the entry's children instead and takes the
// sub-column along.
void PageTreeNode::setRowState(uint64_t mask, bool on) {
  for (Widget* child : row.children) child->setStateFlags(mask, on);
  row.arrow.first.setStateFlags(mask, on);
  row.arrow.second.setStateFlags(mask, on);
  row.Widget::setStateFlags(mask, on);
  Widget::setStateFlags(mask, on);
}

void PageTreeNode::setStateFlags(uint64_t mask, bool on) {
  for (Widget* child : children) child->setStateFlags(mask, on);
  row.arrow.first.setStateFlags(mask, on);
  row.arrow.second.setStateFlags(mask, on);
  row.arrow.Widget::setStateFlags(mask, on);
  row.Widget::setStateFlags(mask, on);
  Widget::setStateFlags(mask, on);
}

// Unlike setRowState this leaves the entry widget itself untouched, since its area also spans the
// sub-entries; only the row line gets the selected look.
void PageTreeNode::setSelectedLook(bool on) {
  for (Widget* child : row.children) child->setStateFlags(kStateSelected, on);
  row.arrow.first.setStateFlags(kStateSelected, on);
  row.arrow.second.setStateFlags(kStateSelected, on);
  row.arrow.Widget::setStateFlags(kStateSelected, on);
  row.Widget::setStateFlags(kStateSelected, on);
}

void PageTreeNode::setSelectedLook(bool on, bool scroll) {
  setSelectedLook(on);
  if (on && scroll && parent) parent->scrollIntoView(this);
}

void PageTreeNode::applyDisabledLook() {
  // A value widget without a valueActive function counts as active. The function is asked at the
  // time of the call and not watched, so a changed answer shows only after another call.
  const bool off = !list->enabled || (row.valueWidget && row.valueActive && !row.valueActive());
  setRowState(kStateDisabled, off);
}

void PageTreeNode::setFocusable(std::string_view query, bool match) {
  row.setFocusable(query, match);
}

// A re-measured row may now be the widest or no longer be it, so the list's width is brought up to
// date before the entry measures itself.
bool PageTreeNode::measureChildren() {
  list->updateRowWidths();
  return BoxLayout::measureChildren();
}

bool PageTreeNode::selectIfUnderPointer() {
  if (!pointerOn(row)) return false;
  list->select(this);
  return true;
}

void PageTreeNode::take() {
  // What gets committed is the list's selected entry, not this one. onPress selects the pressed
  // entry before choosing it, so the two agree there; a caller that chooses an entry directly has
  // to select it first.
  list->selection.selectionShown = 1;
  PageTreeNode* selected = list->selectedEntry();
  if (selected) selected->setSelectedLook(true);
  scrollIntoView(this);
  // A selectable entry of an enabled list commits and does not fold. Otherwise a branch without a
  // value widget toggles, which still works in a disabled list.
  if (selectable && list->enabled)
    list->commit(selected);
  else if (!row.leaf() && !row.valueWidget)
    setCollapsed(isExpanded());
}

void PageTreeNode::choose(bool byPointer) {
  if (!byPointer) {
    if (row.valueWidget)
      list->entryChosen(payload);
    else
      take();
    return;
  }
  // The arrow is tested before anything else, so a press on it only folds or unfolds, even on a
  // selectable entry.
  if (!row.leaf() && pointerOn(row.arrow)) {
    setCollapsed(isExpanded());
    return;
  }
  // On a leaf the whole row stands for its value widget. On a branch only the value widget itself
  // does, and a press elsewhere on the row goes on to take().
  if (row.valueWidget && (row.leaf() || pointerOn(*row.valueWidget))) {
    list->entryChosen(payload);
    return;
  }
  if (pointerOn(row)) take();
}

// Follows the last shown sub-entry downwards until it meets a leaf, a closed branch or one with
// nothing shown. If A is open with A1 and A2, and A2 is open with A2a, the result for A is A2a.
PageTreeNode* PageTreeNode::lastVisibleDescendant() {
  PageTreeNode* e = this;
  for (;;) {
    if (!e->subColumn || e->row.leaf() || e->row.expanded() != 1) return e;
    PageTreeNode* last = nullptr;
    for (PageTreeNode* s : e->subEntries)
      if (s->shown()) last = s;
    if (!last) return e;
    e = last;
  }
}

// Has two uses. With null or the entry itself it asks the parent what stands before this entry;
// with a sub-entry it looks among the sub-entries before that one. If B holds B1 and B2,
// B.previousIn(B2) gives B1 or B1's last visible descendant, and B.previousIn(B1) gives B.
PageTreeNode* PageTreeNode::previousIn(PageTreeNode* from) {
  if (!from || from == this) {
    if (!parentEntry) return this;
    PageTreeNode* r = parentEntry->previousIn(this);
    return r && r->shown() ? r : this;
  }
  if (!subColumn || row.leaf() || row.expanded() != 1) return this;
  const auto at = std::find(subEntries.begin(), subEntries.end(), from);
  for (auto it = at; it != subEntries.begin();) {
    --it;
    if ((*it)->shown()) return (*it)->lastVisibleDescendant();
  }
  return this;
}

// Tries the first shown sub-entry of an open branch, then climbs, looking at each level for a
// shown sibling after the branch it came from. When none is left it returns the root, never null,
// and nextVisible takes that as the sign to go on among the top-level entries.
PageTreeNode* PageTreeNode::nextIn(PageTreeNode* from) {
  if (!from || from == this) {
    if (subColumn && !row.leaf() && row.expanded() == 1)
      for (PageTreeNode* s : subEntries)
        if (s->shown()) return s;
  }
  PageTreeNode* left = this;
  for (PageTreeNode* p = parentEntry; p; left = p, p = p->parentEntry) {
    auto at = std::find(p->subEntries.begin(), p->subEntries.end(), left);
    if (at == p->subEntries.end()) continue;
    for (++at; at != p->subEntries.end(); ++at)
      if ((*at)->shown()) return *at;
  }
  return left;
}

void PageTreeNode::updateDepths() {
  for (PageTreeNode* s : subEntries) {
    const int32_t depth = row.depth + 1;
    const bool changed = s->row.depth != depth;
    // The depth is set before the refresh, because refresh keeps the expander column visible for
    // depths above 0. The recursion stops where the depth was already right.
    s->row.depth = depth;
    s->refresh(s->pruned);
    s->row.updateIndentation();
    if (changed) s->updateDepths();
  }
}

// --- the list ---

ListView::ListView(WidgetContext* context, ListOwner* owner, bool rowMarked, bool markCommitted)
    : PlainContainer(context),
      rowMarked(rowMarked),
      column(context, 1),
      owner(owner),
      ownerButton(owner ? &owner->ownerWidget() : nullptr),
      markCommitted(markCommitted),
      selection(*this, owner, markCommitted) {
  column.setFrame(&listFrame);
  column.setSizePolicy({4, 0});
  column.setDistribution(kFromStart);
  // The qualified call is needed because this class's own addChild does nothing.
  PlainContainer::addChild(&column);
  current = &column;
  column.updateVisibility();
  updateVisibility();
  refreshState();
  addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &Widget::onPointerMotion});
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &ListView::onPress});
  handlers->hoverEnabled = 1;
  addMessageHandler(
      static_cast<int>(Msg::CollapseAll),
      {this, [](void* list, void**) { return static_cast<ListView*>(list)->expandAll(false); }});
  addMessageHandler(
      static_cast<int>(Msg::ExpandAll),
      {this, [](void* list, void**) { return static_cast<ListView*>(list)->expandAll(true); }});
}

ListView::~ListView() {
  // Entries are widgets inside the column and inside each other; each one
  // leaves its parent as it goes.
  for (PageTreeNode* entry : owned) {
    // The set is ordered by address, so a parent may be deleted before or after its sub-entries,
    // and its list of them must not be relied on during the loop.
    entry->subEntries.clear();
    delete entry;
  }
  owned.clear();
  // The selection is a member and is destroyed only after this body, so its pointers to the
  // deleted entries are dropped first.
  selection.selected = nullptr;
  selection.items.clear();
  selection.treeItems.clear();
}

void ListView::addChild(Widget* /*child*/) {}

// Ownership is taken here and not in insertEntry: an entry inserted directly is neither deleted by
// the list nor counted by updateButtonWidth. The row reads rowTextStyle and rowMarked while it is
// built, so later changes to them reach only new entries.
PageTreeNode* ListView::createEntry(std::u32string_view text, int32_t value,
                                    PageTreeNode* parentEntry) {
  auto* entry = new PageTreeNode(this, text, value);
  owned.insert(entry);
  insertEntry(entry, parentEntry);
  return entry;
}

// The entry must not be in a list already, since it is appended to the vectors without a check for
// duplicates. A null entry is ignored.
void ListView::insertEntry(PageTreeNode* entry, PageTreeNode* parentEntry) {
  if (!entry) return;
  entry->applyDisabledLook();
  entry->setRowState(kRowStateBit, rowState != 0);
  allEntries.push_back(entry);
  selection.items.push_back(entry);
  if (parentEntry) {
    if (!parentEntry->subColumn) {
      parentEntry->subColumn = std::make_unique<BoxLayout>(context, 1);
      BoxLayout& sub = *parentEntry->subColumn;
      sub.setSizePolicy({4, 0});
      sub.setDistribution(kFromStart);
      // The sub-column starts hidden, so an entry that gets its first sub-entry is not unfolded by
      // it.
      sub.hidden = 1;
      parentEntry->addChild(&sub);
      sub.updateVisibility();
    }
    parentEntry->subColumn->addChild(entry);
    parentEntry->subEntries.push_back(entry);
    entry->parentEntry = parentEntry;
    const int32_t depth = parentEntry->row.depth + 1;
    const bool changed = entry->row.depth != depth;
    entry->row.depth = depth;
    entry->row.updateIndentation();
    // An entry may arrive with sub-entries of its own; under a parent of depth 1 it moves to depth
    // 2 and they move to 3.
    if (changed) entry->updateDepths();
  } else {
    column.addChild(entry);
    topLevel.push_back(entry);
    selection.treeItems.push_back(entry);
  }
  // The refresh comes after the linking because the ancestors judge their visible sub-entries
  // through subColumn.
  entry->refreshSuppressionUpwards();
  entry->updateVisibility();
  updateExpanders();
}

// One shown top-level branch makes all top-level rows keep the expander column, so their texts
// line up; when the last such branch becomes a leaf or hides, they all give it up. Hidden rows are
// updated too, so they fit once they show.
void ListView::updateExpanders() {
  bool any = false;
  for (PageTreeNode* e : topLevel)
    if (e->shown() && !e->row.leaf()) any = true;
  hasExpandable = any;
  for (PageTreeNode* e : topLevel) {
    e->row.reserveExpander = any;
    e->row.expander.setVisible(!e->row.leaf() || any);
  }
}

void ListView::setEnabled(bool on) {
  enabled = on;
  // Only the list widget takes the flag here. Each entry works out its own look, so a row whose
  // value widget is inactive stays disabled when the list is enabled again.
  Widget::setStateFlags(kStateDisabled, !on);
  for (PageTreeNode* e : allEntries) e->applyDisabledLook();
}

PageTreeNode* ListView::firstVisible() {
  for (PageTreeNode* e : topLevel)
    if (e->shown()) return e;
  return nullptr;
}

PageTreeNode* ListView::lastVisible() {
  for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it)
    if ((*it)->shown()) return (*it)->lastVisibleDescendant();
  return nullptr;
}

namespace {

PageTreeNode* rootOf(PageTreeNode* e) {
  while (e->parentEntry) e = e->parentEntry;
  return e;
}

}  // namespace

PageTreeNode* ListView::nextVisible(PageTreeNode* e) {
  if (!e) return nullptr;
  // Inside the tree the walk finds a sub-entry; else it stops at the root.
  PageTreeNode* r = e->nextIn(nullptr);
  if (r->parentEntry) return r;
  auto at = std::find(topLevel.begin(), topLevel.end(), r);
  if (at != topLevel.end())
    for (++at; at != topLevel.end(); ++at)
      if ((*at)->shown()) return *at;
  // The last visible entry is its own successor, so a step past the end stays in place instead of
  // wrapping round; previousVisible does the same at the top.
  return e;
}

PageTreeNode* ListView::previousVisible(PageTreeNode* e) {
  if (!e) return nullptr;
  if (e->parentEntry) {
    PageTreeNode* r = e->parentEntry->previousIn(e);
    if (r && r->shown()) return r;
  }
  auto at = std::find(topLevel.begin(), topLevel.end(), rootOf(e));
  while (at != topLevel.begin()) {
    --at;
    if ((*at)->shown()) return (*at)->lastVisibleDescendant();
  }
  return e;
}

// A sub-entry goes straight to its parent, skipping the siblings before it. A top-level entry has
// no parent and steps to the last visible line above it.
PageTreeNode* ListView::parentOrPrevious(PageTreeNode* e) {
  if (!e) return nullptr;
  if (e->parentEntry) return e->parentEntry;
  auto at = std::find(topLevel.begin(), topLevel.end(), e);
  while (at != topLevel.begin()) {
    --at;
    if ((*at)->shown()) {
      PageTreeNode* last = (*at)->lastVisibleDescendant();
      return last->shown() ? last : *at;
    }
  }
  return e;
}

void ListView::updateHoverState() {
  Widget::updateHoverState();
  const GuiView& v = view();
  if (v.hoverWidget == this && v.hoverActive) {
    // The list is hovered but the message is for another widget, so the selection stays as it is.
    // It also stays when the pointer lies between rows, and is cleared only once the hover leaves
    // the list.
    if (inputState().eventTarget != this) return;
    for (PageTreeNode* e : allEntries)
      if (e->shown() && pointerOn(e->row)) {
        select(e);
        return;
      }
    return;
  }
  selection.clear();
}

int ListView::onPress(void* data, void** /*slot*/) {
  auto* list = static_cast<ListView*>(data);
  if (!list->takeHoverIfTarget()) return 0;
  for (PageTreeNode* e : list->allEntries)
    if (e->shown() && e->selectIfUnderPointer()) {
      // The entry was selected by the test above, as take() needs. The loop ends right after
      // choosing, so it does not go on over entries that entryChosen may have changed.
      e->choose(true);
      return 1;
    }
  return 1;
}

// Leaving the list for the button's neighbours closes the button's popup.
void ListView::closeOwnerList() {
  // owner is not null here: both callers check ownerButton first, which is set only when there is
  // an owner.
  if (owner->isListOpen()) owner->closeList();
}

bool ListView::hoverFromChild(int direction, Widget* from) {
  if (!ownerButton) return PlainContainer::hoverFromChild(direction, from);
  closeOwnerList();
  // The search goes on among the button's neighbours, not inside it.
  return ownerButton->Widget::hoverFromChild(direction, ownerButton);
}

bool ListView::passFocusToParent(int direction, Widget* from) {
  if (!ownerButton) return PlainContainer::passFocusToParent(direction, from);
  closeOwnerList();
  return ownerButton->Widget::passFocusToParent(direction, ownerButton);
}

bool ListView::suppressionChanged(bool previous) {
  updateExpanders();
  const bool differs = PlainContainer::suppressionChanged(previous);
  // The button that opens the list shows or hides with it.
  if (differs && ownerButton)
    for (Widget* w = ownerButton; w; w = w->parent) {
      w->updateVisibility();
      w->updateFocusability();
    }
  return differs;
}

bool ListView::measureChildren() {
  Point minimum = column.minSize, preferred = column.prefSize;
  // The preferred width comes from the widest shown row, not from the column, but is never below
  // the minimum: a widest row of 180 with a minimum of 200 gives 200.
  preferred.x = std::max(widestRow, minimum.x);
  const bool changed = !(minimum == measuredMinimum) || !(preferred == measuredPreferred);
  measuredMinimum = minimum;
  measuredPreferred = preferred;
  return changed;
}

void ListView::updateRowWidths() {
  int32_t widest = 0;
  for (PageTreeNode* e : allEntries)
    if (e->shown()) widest = std::max(widest, e->row.prefSize.x);
  if (widest == widestRow) return;
  // Stored before the layout below, since measuring an entry calls this method again and has to
  // find the width unchanged to stop.
  widestRow = widest;
  sizeHintsStale = 1;
  needsLayout = 1;
  if (!(measureChildren() && updateLayout()) && parent) parent->childrenChanged();
  if (ownerButton) ownerButton->requestRemeasure();
}

// Counts characters, hidden entries included. Labels "On" and "Automatic" give 3 and 9, so the
// button gets 9 + 2 = 11. The number only grows: shorter texts later leave it at 11.
void ListView::updateButtonWidth() {
  int32_t n = 0;
  for (PageTreeNode* e : owned) {
    const TextWidget& label = e->row.label;
    int32_t room = std::max<int32_t>(static_cast<int32_t>(label.text.size()), 3);
    room = std::max({room, label.minChars, e->row.reservedChars});
    n = std::max(n, room);
  }
  n += 2;  // the ellipsis "..." less one
  if (buttonChars >= n) return;
  buttonChars = n;
  if (owner) owner->setMinimumChars(n);
}

int ListView::expandAll(bool expand) {
  // The message is answered with 0 when the pointer is not on this list, and with 1 otherwise,
  // even if no entry had to change.
  const bool concerned = style && drawsOwnArea() && !mouseTransparent
                             ? containsPoint(outerRect, inputState().pointer)
                             : containsPointer();
  if (!concerned) return 0;
  for (PageTreeNode* e : allEntries) {
    if (!e->subColumn || e->row.leaf()) continue;
    GlyphSwitch& arrow = e->row.arrow;
    if (!expand) {
      if (e->row.expanded() != 1) continue;
      if (!arrow.pages.empty()) arrow.setCurrentPage(arrow.pages[0]);
      e->subColumn->setVisible(false);
    } else {
      // The arrows and columns are switched directly and not through setCollapsed, so
      // oneBranchOpen does not apply and all branches can end up open together.
      if (e->row.expanded() == 1) continue;
      if (arrow.pages.size() >= 2) arrow.setCurrentPage(arrow.pages[1]);
      if (e->parent) e->parent->scrollIntoView(e);
      e->subColumn->setVisible(true);
    }
  }
  return 1;
}

void ListView::select(PageTreeNode* entry) {
  if (selectedEntry() == entry) return;
  selection.select(entry, false, false);
}

// --- the selection ---

ListSelection::ListSelection(ListView& list, ListOwner* owner, bool markCommitted)
    : ItemSelection(list.context, &list, owner, markCommitted), list(list) {}

SelectionItem* ListSelection::firstItem() { return list.firstVisible(); }

SelectionItem* ListSelection::lastItem() { return list.lastVisible(); }

SelectionItem* ListSelection::neighbour(bool vertical, bool forward, SelectionItem* from) {
  auto* entry = static_cast<PageTreeNode*>(from);
  // With nothing selected yet, a forward step enters the list at the top and a backward step at
  // the bottom, on either axis.
  if (!entry) return forward ? firstItem() : lastItem();
  if (forward) return list.nextVisible(entry);
  return vertical ? list.previousVisible(entry) : list.parentOrPrevious(entry);
}

void ListView::commit(PageTreeNode* entry) {
  if (entry) entryChosen(entry->payload);
}

}  // namespace quillon
