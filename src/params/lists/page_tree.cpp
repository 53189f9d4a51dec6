#include "params/lists/page_tree.h"

#include <cstdio>

#include "params/lists/pages.h"

namespace quillon {

namespace {

uint16_t checkedState(const PageCheck& check, bool checked) {
  return checked ? static_cast<uint16_t>(2 + check.groupFlag) : 0;
}

// The state a parent takes from its children in a set and view.
uint16_t stateFromChildren(const PageNode* node, int32_t set, int32_t view) {
  bool anyChecked = false;
  bool anyOpen = false;
  for (const PageNode* child : node->children) {
    const PageCheck& c = child->checks[set][view];
    if (c.state == 1) return 1;
    if (c.state >= 2) anyChecked = true;
    if (c.state == 0 && c.counted && c.linked) anyOpen = true;
  }
  if (anyChecked && anyOpen) return 1;
  if (!anyChecked) return 0;
  return static_cast<uint16_t>(2 + node->checks[set][view].groupFlag);
}

}  // namespace

void setBranchChecked(PageNode* node, int32_t set, int32_t view, bool checked) {
  PageCheck& check = node->checks[set][view];
  uint16_t wanted = checkedState(check, checked);
  if (check.state == wanted) return;
  check.state = wanted;
  for (PageNode* child : node->children) {
    if (child->checks[set][view].linked) setBranchChecked(child, set, view, checked);
  }
}

void updateParents(PageNode* node, int32_t set, int32_t view) {
  for (PageNode* p = node->parent; p != nullptr; node = p, p = p->parent) {
    uint16_t wanted = node->checks[set][view].state == 1 ? 1 : stateFromChildren(p, set, view);
    if (p->checks[set][view].state == wanted) return;
    p->checks[set][view].state = wanted;
  }
}

void setNodeChecked(PageNode* node, int32_t set, bool checked) {
  if (node->checks[set][0].state == checkedState(node->checks[set][0], checked)) return;
  setBranchChecked(node, set, 0, checked);
  updateParents(node, set, 0);
}

void initViewChecks(PageNode* node, int32_t view,
                    const std::vector<std::pair<int32_t, int32_t>>& pairs, int32_t mode,
                    uint16_t state) {
  PageCheck& check = node->checks[0][view];
  PSubLevel* page = node->page;
  if (mode == 0 && page != nullptr) {
    bool editable = page->editableInView(view);
    uint16_t chosen = editable ? state : 0;
    if (editable) {
      int32_t value = -1;
      bool found = false;
      for (const auto& pair : pairs) {
        if (pair.first == node->id) {
          value = pair.second;
          found = true;
          break;
        }
      }
      if (!found) std::fprintf(stderr, "Couldn't find sublevel %s\n", paramIdName(node->id));
      if (value == 1) {
        chosen = checkedState(check, true);
      } else if (value == 0) {
        chosen = 0;
      } else if (node->parent != nullptr && page->hasGroupName && state != 0) {
        chosen = 3;
      }
    }
    check.state = chosen;
  } else if (mode == 1 && page != nullptr) {
    check.state = checkedState(check, page->visible.test(view));
  } else {
    check.state = state;
  }
  for (PageNode* child : node->children) initViewChecks(child, view, pairs, mode, state);
  if (!node->children.empty()) check.state = stateFromChildren(node, 0, view);
  if (node->twin != nullptr) node->twin->checks[0][view].state = check.state;
}

}  // namespace quillon
