#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "params/lists/page_tree.h"
#include "settings/settings_text.h"

namespace quillon {

class Model;
class PSubLevel;
struct PresetEntry;

// Node ids above this mark the "other settings" node of a page: the page's
// own items apart from its named sub-pages (id = page id + the offset).
constexpr int32_t kOtherSettingsOffset = 100715;

// Selection sets of the page nodes: what a load takes, what a save keeps.
enum : int32_t { kLoadSelection = 0, kIncludeSelection = 1 };

// The instance's pages as a tree with, per view, a load and an include
// selection. Built once from the registration order; the preset browser's
// packing (PPresets) works on the same nodes.
class PageSelectionTree {
 public:
  explicit PageSelectionTree(Model& model);
  ~PageSelectionTree();

  // True when the page is left out of the selection (`mode` 0 load, 1
  // include, other modes: any page found). `otherAware` answers a page that
  // has an other-settings node by that node. A page not in the tree is
  // never left out.
  bool isTicked(int32_t view, int32_t pageId, int32_t mode, bool otherAware) const;
  bool findEntry(int32_t view, int32_t pageId, int32_t mode) const;
  // Writes the page's contains keys into `info` and answers whether the
  // writer leaves its items out.
  bool writeContainsKeys(int32_t view, PSubLevel* page, SettingsMap::Section& info) const;
  // Reads the contains keys of every page into the entry's page list.
  void readAllContainsKeys(PresetEntry& entry, const SettingsMap& map) const;
  int32_t readContainsKeys(PresetEntry& entry, const SettingsMap& map, const PageNode* node) const;

  // The page-selection widget's records, one call per root. Packing: four
  // bits per node in pre-order (bit 0 set when the node cannot be chosen,
  // bit 1 shown, bits 2-3 the tick state), four nodes to a 16-bit word
  // from the low bits up; `wordIndex` and `nibble` carry on between calls
  // and a word's first nibble overwrites it. packFlags packs the include
  // selection, packLoadFlags the load selection of `view`.
  void packFlags(int32_t view, const PageNode* node, uint16_t* words, int32_t wordCount,
                 int32_t& wordIndex, int32_t& nibble) const;
  void packLoadFlags(int32_t view, const PageNode* node, uint16_t* words, int32_t wordCount,
                     int32_t& wordIndex, int32_t& nibble) const;
  // Tick requests: one bit per node in pre-order, 32 to a word from bit 0.
  // A set bit ticks the node and its shown sub-pages and recomputes the
  // parents; a clear bit changes nothing. `selection` 1 is the include, 0
  // the load selection.
  void unpackFlags(int32_t view, int32_t selection, PageNode* node, const uint32_t* words,
                   int32_t wordCount, int32_t& wordIndex, int32_t& bit);

  std::vector<PageNode*> roots;

 private:
  Model& model_;
  std::vector<std::unique_ptr<PageNode>> nodes_;
  std::vector<bool> ownSettings_;  // by node, in creation order

  const PageNode* find(int32_t id, bool otherAware, const PageNode** root) const;
  void packSelection(int32_t set, int32_t view, const PageNode* node, uint16_t* words,
                     int32_t wordCount, int32_t& wordIndex, int32_t& nibble) const;
  PageNode* otherOf(const PageNode* node) const;
  int32_t indexOf(const PageNode* node) const;
};

// Whether a settings text holds a page's settings: 1, 0, or -1 undecided
// (the fallback when a page's contains key is missing).
int32_t settingsContainPage(const SettingsMap& map, Model& model, const PageNode& node);

}  // namespace quillon
