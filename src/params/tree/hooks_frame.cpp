// Hooks of the registration frame and of the global page.
#include <cstdio>

#include "params/tree/tree_rows.h"

namespace quillon {

void treeHook_setWholeFileCount(TreeContext& ctx, TreeItem*) {
  // The count is whatever ctx.index holds when this hook runs, so it depends on when the hook is
  // called.
  ctx.sink.setWholeFileCount(ctx.index);
}

void treeHook_loadTranslation(TreeContext& ctx, TreeItem*) { ctx.sink.loadTranslation(); }

void treeHook_searchText(TreeContext& ctx, TreeItem* item) {
  item->initialText = ctx.services.searchText(item->loop[0]);
}

void treeHook_availableInParentWindow(TreeContext& ctx, TreeItem* item) {
  ctx.sink.applyPost(item->id, TREE_POST_avail, ctx.services.hasParentWindow() ? 1 : 0, 0, 0,
                     nullptr);
}

void treeHook_lastVisitedPage(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.lastVisitedPage();
  item->hasInitial = 1;
}

namespace {

// The five areas of the active-preset records, in the order of their ids.
int32_t presetArea(int32_t id) {
  // An area's plain id and its _H id share one number, so the name hook and the hash hook ask
  // about the same area.
  switch (id) {
    case ID_PRESETBREVIK_ACTIVE_REPAIR:
    case ID_PRESETBREVIK_ACTIVE_REPAIR_H:
      return 1;
    case ID_PRESETBREVIK_ACTIVE_PROCESSING:
    case ID_PRESETBREVIK_ACTIVE_PROCESSING_H:
      return 2;
    case ID_PRESETBREVIK_ACTIVE_TRANSMITTER:
    case ID_PRESETBREVIK_ACTIVE_TRANSMITTER_H:
      return 3;
    case ID_PRESETBREVIK_ACTIVE_VOXIL:
    case ID_PRESETBREVIK_ACTIVE_VOXIL_H:
      return 4;
    default:
      // Every id not listed above lands here, so a further area needs both its ids as cases or it
      // would show the name and hash of area 0.
      return 0;
  }
}

}  // namespace

void treeHook_activePresetName(TreeContext& ctx, TreeItem* item) {
  // Only the pointer is stored, so the text must outlive this call.
  item->initialText = ctx.services.activePresetName(presetArea(item->id));
}

void treeHook_activePresetHash(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.activePresetHash(presetArea(item->id));
  item->hasInitial = 1;
}

}  // namespace quillon
