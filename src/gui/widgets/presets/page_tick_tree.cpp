/*
 * Flattens the page tree into rows for display while the ticks themselves stay in the page nodes,
 * under the selection index given at construction. Ticking goes through setNodeChecked, and the
 * state is read back from the nodes, so the rows need no update after a toggle. The nodes are not
 * owned and must outlive this object.
 */
#include "gui/widgets/presets/page_tick_tree.h"

#include "params/presets/presets.h"
#include "params/settings_files/page_selection.h"
#include "params/tree/param_ids.h"

namespace quillon {

PageTickTree::PageTickTree(const std::vector<PageNode*>& roots, int32_t set)
    : set_(set), roots_(roots) {
  for (PageNode* root : roots_) add(root, 0);
}

void PageTickTree::add(PageNode* node, int32_t depth) {
  if (node == nullptr) return;
  // The node goes in before its children: a root with children A and B gives depths 0, 1, 1.
  rows_.push_back({node, depth});
  for (PageNode* child : node->children) add(child, depth + 1);
}

int32_t PageTickTree::state(const PageNode* node) const {
  return node == nullptr ? 0 : node->checks[set_][0].state;
}

void PageTickTree::toggle(PageNode* node) {
  if (node == nullptr) return;
  // States 0 and 1 tick the node, 2 and 3 untick it.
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

bool PageTickTree::rootInCategory(int32_t rootId, int32_t category) {
  // A root from the offset range is judged like its plain counterpart: kOtherSettingsOffset +
  // ID_SUBLEVEL_TOP1 also belongs to category 2.
  const int32_t base = rootId >= kOtherSettingsOffset ? rootId - kOtherSettingsOffset : rootId;
  switch (category) {
    case 1:
      return base == ID_SUBLEVEL_VOXIL;
    case 2:
      return base == ID_SUBLEVEL_TOP1;
    case 3:
      return base == ID_SUBLEVEL_TOP2;
    case 4:
      return base == ID_SUBLEVEL_SIGNAL;
    case 5:
      return true;
    default:
      // The station's own setup and the microphone chain stay as they are
      // unless asked for by name.
      return base != ID_SUBLEVEL_GLOBAL && base != ID_SUBLEVEL_IO && base != ID_SUBLEVEL_VOXIL;
  }
}

void PageTickTree::showEntry(const std::vector<std::pair<int32_t, int32_t>>& pages,
                             int32_t category) {
  if (roots_.empty()) return;
  if (set_ == kIncludeSelection) {
    initSaveSelection(roots_, 0);
  } else {
    for (PageNode* root : roots_) initViewChecks(root, 0, pages, 0, 2);
  }
  // Roots outside the category are unticked after the fill, which would otherwise tick them again.
  for (PageNode* root : roots_)
    if (root != nullptr && !rootInCategory(root->id, category)) setNodeChecked(root, set_, false);
}

}  // namespace quillon
