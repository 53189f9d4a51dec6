#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "params/model/ids.h"

namespace quillon {

class PSubLevel;

// Check state of one page in one selection set and view.
struct PageCheck {
  bool counted = false;  // unchecked with `linked`: makes a checked sibling's parent mixed
  bool linked = false;   // follows the parent when it is checked or unchecked
  uint8_t groupFlag = 0;
  uint16_t state = 0;  // 0 unchecked, 1 mixed, 2 or 3 checked
};

// One page of the page-selection tree with its check records for two
// selection sets (0 what a load takes, 1 what a save stores) and 12 views.
struct PageNode {
  PSubLevel* page = nullptr;
  int32_t id = 0;
  PageNode* parent = nullptr;
  std::vector<PageNode*> children;
  PageNode* twin = nullptr;
  PageCheck checks[2][kViewCount];
};

// Checks or unchecks a node in a set for view 0, down through linked
// children and up through the parents' mixed states.
void setNodeChecked(PageNode* node, int32_t set, bool checked);
// The downward step for any view: sets the node and its linked subtree.
void setBranchChecked(PageNode* node, int32_t set, int32_t view, bool checked);
// Recomputes the parents of a changed node; stops where nothing changes.
void updateParents(PageNode* node, int32_t set, int32_t view);

// Initialises view `view` of set 0 below `node`: mode 0 from the page's edit
// right and the stored (page id, value) pairs of the view, mode 1 from its
// visibility, other modes with `state`.
void initViewChecks(PageNode* node, int32_t view,
                    const std::vector<std::pair<int32_t, int32_t>>& pairs, int32_t mode,
                    uint16_t state);

}  // namespace quillon
