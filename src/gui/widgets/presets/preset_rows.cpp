/*
 * Keeps the list of presets a browser shows, merging what the store reports with search, sort
 * order, category and filter. rebuildRows reads the store into rows that live in a map keyed by
 * stored path, while a separate list of plain pointers to them carries the display order. The
 * setters for search, sort, filter and category end in sortRows, which orders that list, reruns
 * the search on each row and then decides whether it is hidden. Judging a row by category borrows
 * the load ticks of the store's page tree and puts them back afterwards.
 */
#include "gui/widgets/presets/preset_rows.h"

#include <algorithm>
#include <utility>

#include "params/lists/page_tree.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_store.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte, so
// malformed input still moves on).
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The key holds one element per code point, so hit positions found in it count code points and not
// bytes of the UTF-8 text.
std::u32string lowerKey(const std::string& text) {
  std::u32string key;
  utf8ToUtf32(key, text.c_str(), text.size(), false);
  lowerInPlace(key);
  return key;
}

// Every occurrence of needle in key, each search starting one code point
// after the previous occurrence's start, so overlapping ones count.
void findAll(const std::u32string& key, const std::u32string& needle,
             std::vector<std::pair<int32_t, int32_t>>& hits) {
  // Hits are half-open ranges: needle "aa" in key "aaa" gives (0, 2) and (1, 3). An empty needle
  // leaves no hits, and search treats that case as a match.
  hits.clear();
  if (needle.empty()) return;
  for (size_t at = key.find(needle); at != std::u32string::npos; at = key.find(needle, at + 1))
    hits.emplace_back(static_cast<int32_t>(at), static_cast<int32_t>(at + needle.size()));
}

// Walks parent first, then children in order. restoreLoadStates must take the same walk over an
// unchanged tree, as the states carry no page ids.
void saveLoadStates(const PageNode* node, std::vector<uint16_t>& states) {
  states.push_back(node->checks[kLoadSelection][0].state);
  for (const PageNode* child : node->children) saveLoadStates(child, states);
}

// The position is passed by reference so that it runs on through sub-pages and from one root to
// the next.
void restoreLoadStates(PageNode* node, const std::vector<uint16_t>& states, size_t& at) {
  node->checks[kLoadSelection][0].state = states[at++];
  for (PageNode* child : node->children) restoreLoadStates(child, states, at);
}

const PageNode* findNode(const PageNode* node, int32_t id) {
  if (node->id == id) return node;
  for (const PageNode* child : node->children)
    if (const PageNode* found = findNode(child, id)) return found;
  return nullptr;
}

bool startsBefore(const std::u32string& a, const std::u32string& b) {
  // Code points as unsigned numbers; a prefix goes first.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char32_t x, char32_t y) { return static_cast<uint32_t>(x) < static_cast<uint32_t>(y); });
}

}  // namespace

// Capacity counts bytes, and the text ends at the first character that doesn't fit whole: "abé" is
// 4 bytes, so a capacity of 3 yields "ab". Control characters other than tab and line breaks are
// dropped. "a\tb\r\nc" becomes "a b c" in a one-line field; a multi-line one keeps the break as a
// single '\n'.
std::string cleanPresetText(const std::string& typed, size_t capacity, bool multiLine) {
  std::string out;
  out.reserve(std::min(typed.size(), capacity));
  for (size_t i = 0; i < typed.size();) {
    unsigned char c = static_cast<unsigned char>(typed[i]);
    if (c < 0x20 || c == 0x7F) {
      bool lineBreak = c == '\n' || c == '\r';
      // Steps over the '\r' of a CRLF pair, so the pair counts as one break.
      if (c == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') ++i;
      ++i;
      if (lineBreak && multiLine) {
        if (out.size() + 1 > capacity) break;
        out += '\n';
      } else if (lineBreak || c == '\t') {
        // A line break or tab in a one-line field reads as a blank.
        if (out.size() + 1 > capacity) break;
        out += ' ';
      }
      continue;
    }
    // A sequence cut short by the end of the text is clamped to the bytes that are left.
    size_t n = std::min(sequenceLength(c), typed.size() - i);
    if (out.size() + n > capacity) break;
    out.append(typed, i, n);
    i += n;
  }
  return out;
}

PresetBrowser::PresetBrowser(PresetStoreAccess& store, bool compact)
    : store_(store), compact_(compact) {}

// The search keys are made from the row's own texts, the description's after cleaning, so they
// must be rebuilt whenever those texts change. The date stays empty for built-in presets and for a
// creation time of 0.
void PresetBrowser::updateTexts(PresetListRow& row, const PresetEntryInfo& info) {
  row.builtIn = info.builtIn;
  row.created = info.created;
  row.name = info.name;
  row.author = info.author;
  row.description = cleanPresetText(info.description, kPresetDescriptionBytes, true);
  row.nameKey = lowerKey(row.name);
  row.authorKey = lowerKey(row.author);
  row.descriptionKey = lowerKey(row.description);
  row.dateText.clear();
  if (!info.builtIn && info.created != 0) {
    PresetEntry dated;
    dated.setDate(info.created);
    row.dateText = dated.dateTimeText.empty() ? dated.dateText : dated.dateTimeText;
  }
  row.activation = info.lastLoaded;
}

void PresetBrowser::rebuildRows() {
  std::unique_lock<std::mutex> lock;
  if (store_.mutex != nullptr) lock = std::unique_lock<std::mutex>(*store_.mutex);
  // Rows are never erased: one the store no longer lists keeps index -1, which hides it, and
  // pointers to it stay valid. It gets an index again if its path comes back.
  for (auto& [stored, row] : rows_) row->index = -1;
  int32_t count = store_.count ? store_.count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    PresetEntryInfo info = store_.entry(i);
    std::string stored = info.stored ? info.stored : "";
    auto& slot = rows_[stored];
    if (!slot) {
      slot = std::make_unique<PresetListRow>();
      slot->stored = stored;
      list_.push_back(slot.get());
    }
    slot->index = i;
    slot->pages = store_.pages ? store_.pages(i) : std::vector<std::pair<int32_t, int32_t>>{};
    updateTexts(*slot, info);
  }
  // The store's mutex is released before rowsRebuilt runs, so that callback can lock it again
  // without deadlocking.
  lock = {};
  sortRows();
  if (rowsRebuilt) rowsRebuilt();
}

void PresetBrowser::search(PresetListRow& row) const {
  findAll(row.nameKey, searchText_, row.nameHits);
  findAll(row.authorKey, searchText_, row.authorHits);
  findAll(row.descriptionKey, searchText_, row.descriptionHits);
  row.matchesSearch = searchText_.empty() || !row.nameHits.empty() || !row.authorHits.empty() ||
                      !row.descriptionHits.empty();
}

bool PresetBrowser::holdsCategory(const PresetListRow& row) const {
  // A preset that says it holds none of the category page's settings is
  // not listed under it, whatever its sub-pages leave undecided.
  for (const auto& [page, holds] : row.pages)
    if (page == categoryPage_ && holds == 0) return false;
  std::vector<PageNode*>* tree = store_.tree;
  // Without a page tree there is nothing to judge by, so the row counts as holding the category.
  if (tree == nullptr || tree->empty()) return true;
  // The contains records applied to view 0's load selection, as a load
  // would take them. Those ticks are what a load from the dialog uses:
  // judging a row must not change them under the user's hand.
  std::vector<uint16_t> states;
  for (const PageNode* root : *tree) saveLoadStates(root, states);
  for (PageNode* root : *tree) initViewChecks(root, 0, row.pages, 0, 2);
  const PageNode* node = nullptr;
  for (const PageNode* root : *tree)
    if (node == nullptr) node = findNode(root, categoryPage_);
  const bool holds = node != nullptr && node->checks[kLoadSelection][0].state != 0;
  size_t at = 0;
  for (PageNode* root : *tree) restoreLoadStates(root, states, at);
  return holds;
}

void PresetBrowser::refresh(PresetListRow& row) const {
  bool hidden = row.index < 0;
  // While the load selection is in use the tree is left alone and the row keeps its previous
  // answer.
  if (!hidden && category_ != 0 && categoryPage_ >= 0 && !loadSelectionInUse)
    row.holdsCategory = holdsCategory(row);
  // Category 0 means no category restriction; any other category with a negative page hides every
  // row.
  if (!hidden && category_ != 0) hidden = categoryPage_ < 0 || !row.holdsCategory;
  if (!row.matchesSearch) hidden = true;
  // A negative activation has no place in the last-loaded order, so such rows show only under the
  // other sorts.
  if (sort_ == kByLastLoaded && row.activation < 0) hidden = true;
  if (filter_ == kShowBuiltIn && !row.builtIn) hidden = true;
  if (filter_ == kShowUserSaved && row.builtIn) hidden = true;
  row.hidden = hidden;
  row.active = false;
  if (!row.stored.empty() && !activeIds_.empty()) {
    const int32_t id = presetId(presetShownName(row.builtIn, row.stored.c_str()));
    for (int32_t active : activeIds_)
      if (active >= 0 && active == id) row.active = true;
  }
}

void PresetBrowser::sortRows() {
  auto storeOrder = [](const PresetListRow* a, const PresetListRow* b) {
    // Absent entries after the listed ones.
    uint32_t ia = static_cast<uint32_t>(a->index), ib = static_cast<uint32_t>(b->index);
    // Cast to unsigned, index -1 becomes 4294967295 and sorts behind every real index.
    return ia < ib;
  };
  if (sort_ == kByLastLoaded) {
    std::sort(list_.begin(), list_.end(), [](const PresetListRow* a, const PresetListRow* b) {
      return a->activation > b->activation;
    });
  } else if (sort_ == kAlphabetical) {
    std::sort(list_.begin(), list_.end(), [](const PresetListRow* a, const PresetListRow* b) {
      return startsBefore(a->nameKey, b->nameKey);
    });
  } else {
    std::sort(list_.begin(), list_.end(), storeOrder);
  }
  noResults_ = true;
  // search must come before refresh, which reads the matchesSearch it sets.
  for (PresetListRow* row : list_) {
    search(*row);
    refresh(*row);
    if (!row->hidden) noResults_ = false;
  }
}

void PresetBrowser::setSearchText(const std::string& text) {
  searchText_ = lowerKey(text);
  sortRows();
}

// Lowered like the row keys, since findAll compares code points exactly.
void PresetBrowser::setSearchText(const std::u32string& text) {
  searchText_ = text;
  lowerInPlace(searchText_);
  sortRows();
}

void PresetBrowser::setSort(int32_t sort) {
  sort_ = sort;
  if (store_.listMode) store_.listMode(sort_ == kByLastLoaded);
  sortRows();
}

void PresetBrowser::tellSelection(const char* stored) {
  if (store_.select) store_.select(stored);
  if (store_.listMode) store_.listMode(sort_ == kByLastLoaded);
}

void PresetBrowser::setFilter(int32_t filter) {
  filter_ = filter;
  sortRows();
}

void PresetBrowser::setCategory(int32_t category, int32_t pageId) {
  category_ = category;
  categoryPage_ = pageId;
  sortRows();
}

void PresetBrowser::setActiveIds(std::vector<int32_t> ids) {
  if (ids == activeIds_) return;
  activeIds_ = std::move(ids);
  // Active ids affect neither order nor search hits, so the rows are refreshed without sorting
  // again.
  for (PresetListRow* row : list_) refresh(*row);
}

std::vector<const PresetListRow*> PresetBrowser::shownRows() const {
  std::vector<const PresetListRow*> shown;
  for (const PresetListRow* row : list_)
    if (!row->hidden) shown.push_back(row);
  return shown;
}

// Finds hidden rows and rows gone from the store too; null only for a path that was never listed.
const PresetListRow* PresetBrowser::row(const std::string& stored) const {
  auto it = rows_.find(stored);
  return it == rows_.end() ? nullptr : it->second.get();
}

}  // namespace quillon
