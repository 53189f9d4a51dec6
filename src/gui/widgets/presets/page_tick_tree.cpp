#include "gui/widgets/presets/page_tick_tree.h"

namespace quillon {

PageTickTree::PageTickTree(const std::vector<PageNode*>& roots, int32_t set)
    : set_(set), roots_(roots) {
  for (PageNode* root : roots_) add(root, 0);
}

void PageTickTree::add(PageNode* node, int32_t depth) {
  if (node == nullptr) return;
  rows_.push_back({node, depth});
  for (PageNode* child : node->children) add(child, depth + 1);
}

int32_t PageTickTree::state(const PageNode* node) const {
  return node == nullptr ? 0 : node->checks[set_][0].state;
}

void PageTickTree::toggle(PageNode* node) {
  if (node == nullptr) return;
  setNodeChecked(node, set_, state(node) < 2);
}

void PageTickTree::setAll(bool ticked) {
  for (PageNode* root : roots_) setNodeChecked(root, set_, ticked);
}

PageNode* PageTickTree::find(int32_t pageId) const {
  for (const Row& row : rows_)
    if (row.node->id == pageId) return row.node;
  return nullptr;
}

}  // namespace quillon
