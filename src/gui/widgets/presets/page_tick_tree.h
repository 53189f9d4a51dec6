#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "params/lists/page_tree.h"

namespace quillon {

// The page tree of the preset dialog: one row per page node in pre-order
// with its depth, ticked and unticked through the page tree's own steps
// (down through linked children, up through the parents) for view 0.
class PageTickTree {
 public:
  struct Row {
    PageNode* node;
    int32_t depth;
  };

  // `set` is the selection the ticks edit: what a load takes or what a
  // save stores.
  PageTickTree(const std::vector<PageNode*>& roots, int32_t set);

  const std::vector<Row>& rows() const { return rows_; }
  // 0 unticked, 1 mixed, 2 or 3 ticked.
  int32_t state(const PageNode* node) const;
  // A mixed or unticked node becomes ticked, a ticked one unticked.
  void toggle(PageNode* node);
  void setAll(bool ticked);
  PageNode* find(int32_t pageId) const;
  int32_t set() const { return set_; }

  // Fills the selection for what the dialog shows: the include selection
  // from the pages shown in view 0, the load selection from a preset's
  // contains records (page id, 1 / 0 / -1 undecided). Then only the roots
  // of the browser's category stay ticked (0: all but the global, I/O and
  // microphone roots; 5: every root).
  void showEntry(const std::vector<std::pair<int32_t, int32_t>>& pages, int32_t category);
  // Whether a root keeps its ticks for a category.
  static bool rootInCategory(int32_t rootId, int32_t category);

 private:
  void add(PageNode* node, int32_t depth);

  int32_t set_;
  std::vector<PageNode*> roots_;
  std::vector<Row> rows_;
};

}  // namespace quillon
