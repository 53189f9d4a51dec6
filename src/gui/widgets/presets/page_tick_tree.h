#pragma once

#include <cstdint>
#include <vector>

#include "params/page_tree.h"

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

 private:
  void add(PageNode* node, int32_t depth);

  int32_t set_;
  std::vector<PageNode*> roots_;
  std::vector<Row> rows_;
};

}  // namespace quillon
