#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "params/presets/presets_record.h"

namespace quillon {

class PresetBrowser;

// Typed preset texts as they may be stored: cut between UTF-8 characters
// to `capacity` bytes, NUL never kept. A single-line field (Name, Author)
// drops line breaks and other control characters, a Description keeps
// line feeds (CR LF and lone CR become one line feed) and drops the rest.
std::string cleanPresetText(const std::string& typed, size_t capacity, bool multiLine);
constexpr size_t kPresetFieldBytes = 64;
constexpr size_t kPresetDescriptionBytes = 384;

// One preset of the store as the browser lists it. The row is keyed by
// the entry's stored path, so an entry that leaves the store keeps its row
// (hidden) and shows again when the same file comes back.
struct PresetListRow {
  std::string stored;
  int32_t index = -1;  // in the store's shown list, -1 while absent
  bool builtIn = false;
  int64_t created = 0;
  std::string name, author, description, dateText;
  std::u32string nameKey, authorKey, descriptionKey;
  int32_t activation = -1;
  bool matchesSearch = true;
  // Where the search text occurs in the shown texts: [start, end) in code
  // points, every occurrence (overlapping ones too), in text order.
  std::vector<std::pair<int32_t, int32_t>> nameHits, authorHits, descriptionHits;
  bool hidden = false;
  bool active = false;
  // The last judgement of whether it holds the category's settings.
  bool holdsCategory = true;
  // The pages the preset holds, as (page id, 1 or 0).
  std::vector<std::pair<int32_t, int32_t>> pages;
};

// The list of presets: rows built from the store, filtered, searched and
// ordered, with "No results" when none is left.
class PresetBrowser {
 public:
  enum Sort : int32_t { kByCreation = 0, kByLastLoaded = 1, kAlphabetical = 2 };
  enum Filter : int32_t { kShowAll = 0, kShowBuiltIn = 1, kShowUserSaved = 2 };

  explicit PresetBrowser(PresetStoreAccess& store, bool compact = false);

  // Creates rows for entries not seen before and refreshes every row's
  // texts and position from the store (the store's mutex held meanwhile).
  void rebuildRows();
  // Orders the list by the sort choice and recomputes every row's
  // visibility.
  void sortRows();
  // The search: a row matches when the whole text (case ignored) occurs
  // in its Name, Author or Description; each occurrence is recorded.
  void setSearchText(const std::string& text);
  void setSearchText(const std::u32string& text);
  const std::u32string& searchText() const { return searchText_; }
  // The sort choice; the store hears whether the list is the recently
  // loaded one.
  void setSort(int32_t sort);
  // Tells the store which entry the browser shows (empty: the current
  // settings' entry) and how it lists them.
  void tellSelection(const char* stored);
  void setFilter(int32_t filter);
  // The category whose presets are listed (0: all) and the page that marks
  // a preset as holding that category's settings (-1: the category is not
  // available, nothing listed).
  void setCategory(int32_t category, int32_t pageId);
  // The active presets' 24-bit ids for the mark (-1: none).
  void setActiveId(int32_t id) { setActiveIds({id}); }
  void setActiveIds(std::vector<int32_t> ids);

  const std::vector<PresetListRow*>& list() const { return list_; }
  std::vector<const PresetListRow*> shownRows() const;
  const PresetListRow* row(const std::string& stored) const;
  bool showsNoResults() const { return noResults_; }
  bool compact() const { return compact_; }
  // The children a row shows: the Name alone in the compact form.
  int32_t rowTextCount() const { return compact_ ? 1 : 4; }
  PresetStoreAccess& store() { return store_; }
  int32_t category() const { return category_; }
  int32_t sort() const { return sort_; }
  int32_t filter() const { return filter_; }

  // Set when an imported preset is shown and not loaded yet: closing the
  // dialog without a load then runs `notLoaded` (the warning).
  bool importPending = false;
  std::function<void()> notLoaded;

  // Run after every rebuild: the open dialog follows its row.
  std::function<void()> rowsRebuilt;

  // Set while a load from the dialog may read view 0's load selection on
  // another thread: the category judgement, which rewrites that selection
  // for a moment, keeps each row's last one meanwhile.
  bool loadSelectionInUse = false;

 private:
  void updateTexts(PresetListRow& row, const PresetEntryInfo& info);
  void refresh(PresetListRow& row) const;
  void search(PresetListRow& row) const;
  // Whether the preset holds the category page's settings: not when its
  // contains records say no for the page, nor when, applied to view 0's
  // load selection as a load would take them, they leave the page
  // unticked.
  bool holdsCategory(const PresetListRow& row) const;

  PresetStoreAccess& store_;
  bool compact_;
  std::map<std::string, std::unique_ptr<PresetListRow>> rows_;
  std::vector<PresetListRow*> list_;
  std::u32string searchText_;
  int32_t sort_ = kByCreation;
  int32_t filter_ = kShowAll;
  int32_t category_ = 0;
  int32_t categoryPage_ = -1;
  std::vector<int32_t> activeIds_;
  bool noResults_ = false;
};

}  // namespace quillon
