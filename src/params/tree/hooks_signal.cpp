// Hooks of the signal pages.
#include <cstdio>

#include "params/tree/choice_lists.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

const char* optionLabel(TreeList list, int32_t value) {
  const ChoiceListDef& l = kChoiceListDefs[list];
  for (int32_t i = 0; i < l.count; ++i) {
    if (l.options[i].value == value) return l.options[i].label;
  }
  return "";
}

}  // namespace

// The mini display shows the current pre-emphasis by its label.
void treeHook_preemphasisLabel(TreeContext& ctx, TreeItem* item) {
  static thread_local char text[64];
  int32_t value = static_cast<int32_t>(ctx.sink.value(PARAM_FM_PreemphasisTime));
  std::snprintf(text, sizeof text, "Pre-emphasis: %s",
                optionLabel(TREE_LIST_PARAM_FM_PreemphasisTime, value));
  item->initialText = text;
}

// The encoder sends the chosen logo while RDS2 is on, else none.
void treeHook_rds2LogoToEncoder(TreeContext& ctx, TreeItem*) {
  bool rds2 = ctx.sink.value(PARAM_FM_Rds2Encoder) != 0;
  int32_t type = rds2 ? static_cast<int32_t>(ctx.sink.value(PARAM_FM_Rds2LogoType)) : 255;
  ctx.services.setRds2Status(type, ctx.sink.text(PARAM_FM_Rds2LogoFile));
}

void treeHook_rds2StatusText(TreeContext& ctx, TreeItem* item) {
  item->initialText = ctx.services.rds2StatusText();
}

void treeHook_rdsCodecLink(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.rdsCodecLink();
  item->hasInitial = 1;
}

// Composite clipping needs a high-rate FM output.
void treeHook_highRateOutputNotice(TreeContext& ctx, TreeItem* item) {
  bool missing = !ctx.services.highRateOutput() && ctx.sink.value(PARAM_FM_Enabled) != 0;
  ctx.sink.applyPost(item->id, TREE_POST_avail, missing ? 1 : 0, 0, 0, nullptr);
}

}  // namespace quillon
