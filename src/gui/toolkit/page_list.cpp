#include "gui/toolkit/page_list.h"

#include <algorithm>
#include <string>

#include "params/texts/utf.h"

namespace quillon {

PageList::PageList(WidgetContext* context, PageNavigator* pageNavigator, NavigationItem* owner)
    : ListView(context, owner, false, true), ownerItem(owner), navigator(pageNavigator) {
  if (navigator) navigator->addPageList(this);
  // A drop-down's list takes the keys while it is open, as a choice list
  // does: Up and Down move through the rows, Right and Left unfold and
  // fold a page's sub-pages, Return opens the page.
  if (owner) {
    selection.keysWhileShown = 1;
    oneBranchOpen = 1;
  }
}

PageList::~PageList() {
  if (!navigator) return;  // its pages are gone already
  navigator->removePageList(this);
  for (NavigatorPage* page : pages)
    if (page) page->removeObserver(this);
}

void PageList::navigatorGone() {
  navigator = nullptr;
  for (size_t i = 0; i < pages.size(); ++i) {
    pages[i] = nullptr;
    rows[i]->setSelectable(false);
  }
}

void PageList::startFromCurrentPage() {
  PageTreeNode* current = markedRow >= 0 ? rows[static_cast<size_t>(markedRow)] : nullptr;
  auto leadsToCurrent = [current](const PageTreeNode* branch) {
    for (const PageTreeNode* e = current; e; e = e->parentEntry)
      if (e->parentEntry == branch) return true;
    return false;
  };
  for (PageTreeNode* row : rows) {
    if (!row->subColumn || row->row.leaf()) continue;
    // The top rows hold the item's own sub-pages, which always show.
    const bool unfolded = row->parentEntry == nullptr || leadsToCurrent(row);
    if (row->isExpanded() != unfolded) row->showSubEntries(unfolded);
  }
  selection.clear();
  selection.select(current, false, false);
  PageTreeNode* shown = current ? current : firstVisible();
  if (shown && shown->parent) shown->parent->scrollIntoView(shown);
}

PageTreeNode* PageList::addPage(NavigatorPage& page, NavigatorPage* parentPage) {
  const auto index = static_cast<int32_t>(pages.size());
  PageTreeNode* parentRow = parentPage ? rowOf(*parentPage) : nullptr;
  pages.push_back(&page);
  PageTreeNode* row = createEntry(page.titleText(), index, parentRow);
  rows.push_back(row);
  page.addObserver(this);
  // The sub-pages show under their page from the start: the list is a
  // short drop-down of pages, not a tree to explore. (The row has its
  // arrow once the new row, told its page's state, can be chosen.)
  if (parentRow) parentRow->setCollapsed(false);
  return row;
}

int32_t PageList::indexOf(const NavigatorPage& page) const {
  const auto found = std::find(pages.begin(), pages.end(), &page);
  return found == pages.end() ? -1 : static_cast<int32_t>(found - pages.begin());
}

PageTreeNode* PageList::rowOf(const NavigatorPage& page) const {
  const int32_t index = indexOf(page);
  return index < 0 ? nullptr : rows[static_cast<size_t>(index)];
}

bool PageList::rowSuppressed(int32_t row) const {
  if (row < 0 || row >= static_cast<int32_t>(rows.size())) return true;
  const PageTreeNode& entry = *rows[static_cast<size_t>(row)];
  const NavigatorPage* page = pages[static_cast<size_t>(row)];
  return !entry.selectable || entry.isSuppressed() || page == nullptr || !page->isAvailable();
}

void PageList::availabilityChanged(NavigatorPage& page) {
  PageTreeNode* row = rowOf(page);
  if (row == nullptr) return;
  const bool available = page.isAvailable();
  if (ownerItem) {
    // A drop-down keeps every page's row in its place, greyed while the
    // page has nothing to show: the same row opens the same page whatever
    // the preset shows (the navigator refuses an unavailable page).
    row->setSelectable(true);
    row->setRowState(kStateDisabled, !available);
  } else {
    row->setSelectable(available);
  }
  // The item shows while it has a page to offer.
  if (ownerItem) ownerItem->refreshSuppressionUpwards();
}

void PageList::markRow(int32_t index) {
  if (markedRow == index) return;
  if (markedRow >= 0) rows[static_cast<size_t>(markedRow)]->setMarked(false);
  markedRow = index;
  if (index >= 0) rows[static_cast<size_t>(index)]->setMarked(true);
}

void PageList::shownChanged(NavigatorPage& page, bool shown) {
  const int32_t index = indexOf(page);
  if (index < 0) return;
  if (shown) {
    markRow(index);
    if (ownerItem && !ownerItem->current) {
      ownerItem->current = 1;
      ownerItem->updateMarkedLook();
    }
    return;
  }
  if (markedRow != index) return;
  markRow(-1);
  if (ownerItem && ownerItem->current) {
    ownerItem->current = 0;
    ownerItem->updateMarkedLook();
  }
}

void PageList::titleChanged(NavigatorPage& page) {
  PageTreeNode* row = rowOf(page);
  if (row != nullptr) row->row.setText(page.titleText(), 0);
}

void PageList::searchChanged(NavigatorPage& page, std::u32string_view text, int32_t flags) {
  PageTreeNode* row = rowOf(page);
  if (row == nullptr) return;
  // Room for every character at its longest UTF-8 form.
  std::string query(text.size() * 4 + 1, '\0');
  utf32ToUtf8(query.data(), query.size(), std::u32string(text));
  query.resize(std::char_traits<char>::length(query.c_str()));
  row->setFocusable(query, (flags & 1) != 0);
  row->row.updateFocusability();
}

void PageList::setFocusable(NavigatorPage& page, bool focusable) {
  PageTreeNode* row = rowOf(page);
  if (row == nullptr || row->row.focusCandidate == (focusable ? 1 : 0)) return;
  row->row.focusCandidate = focusable ? 1 : 0;
  row->row.updateFocusability();
}

bool PageList::commitSelection(int32_t index) {
  const bool changed = !committed || index != committedRow;
  committedRow = index;
  committed = 1;
  const bool valid = index >= 0 && index < static_cast<int32_t>(pages.size()) &&
                     pages[static_cast<size_t>(index)] != nullptr;
  if (ownerItem && ownerItem->open) ownerItem->resetSelection();
  // The row is marked as the current page once its page is: the navigator
  // refuses a greyed (unavailable) row's page, and a mark left on that row
  // would be the row the next drop-down starts from while another page is
  // shown (and no page leaving would ever clear it).
  const bool opened =
      valid && navigator != nullptr && navigator->openPage(pages[static_cast<size_t>(index)], true);
  if (checkSelection && opened) markRow(index);
  return changed;
}

}  // namespace quillon
