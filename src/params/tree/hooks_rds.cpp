// Hooks of the RDS pages: values the live encoder holds, and what the
// builder hands back to it.

#include "params/tree/choice_lists.h"
#include "params/tree/rds_text.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

// North-American listeners get RBDS programme types and 10-kHz AM labels.
bool northAmerican(TreeReader& r) { return r.value(PARAM_FM_PreemphasisTime) == 1; }

bool isTextItem(const TreeItem* item) {
  return item->row->cls == TREE_CLASS_PString || item->row->cls == TREE_CLASS_PDisplayText;
}

}  // namespace

void treeHook_rdsStored(TreeContext& ctx, TreeItem* item) {
  if (isTextItem(item)) {
    item->initialText = ctx.services.rdsStoredText(item->id);
    return;
  }
  item->initial = ctx.services.rdsStoredValue(item->id);
  // The encoder keeps "pad with spaces"; the setting shows its negation.
  if (item->id == PARAM_FM_RDS_0X0D) item->initial = item->initial != 0 ? 0 : 1;
  item->hasInitial = 1;
}

void treeHook_rdsCurrent(TreeContext& ctx, TreeItem* item) {
  if (isTextItem(item)) {
    item->initialText = ctx.services.rdsCurrentText(item->id);
    if (item->initialText == nullptr) item->initialText = "";
    return;
  }
  item->initial = ctx.services.rdsCurrentValue(item->id);
  item->hasInitial = 1;
}

void treeHook_northAmericanPty(TreeContext& ctx, TreeItem* item) {
  if (northAmerican(ctx.sink))
    ctx.sink.applyPost(item->id, TREE_POST_list, 0, 0, TREE_LIST_PTY_RBDS, nullptr);
}

void treeHook_northAmericanAfCodes(TreeContext& ctx, TreeItem* item) {
  TreeList list =
      northAmerican(ctx.sink) ? TREE_LIST_AF_CODES_10KHZ : TREE_LIST_PARAM_FM_RDS_AltFreq1;
  ctx.sink.applyPost(item->id, TREE_POST_list, 0, 0, list, nullptr);
}

void treeHook_sendingTrafficAnnouncement(TreeContext& ctx, TreeItem* item) {
  bool sending = ctx.services.rdsSendingTrafficAnnouncement();
  ctx.sink.applyPost(item->id, TREE_POST_avail, sending ? 1 : 0, 0, 0, nullptr);
}

// The encoder sends the stored ECC, language code and EWS from the start.
void treeHook_slowLabellingCode(TreeContext& ctx, TreeItem* item) {
  int32_t variant = 0;
  int32_t on = PARAM_FM_RDS_ECC_ON;
  if (item->id == PARAM_FM_RDS_LAN) {
    variant = 3;
    on = PARAM_FM_RDS_LAN_ON;
  } else if (item->id == PARAM_FM_RDS_EWS) {
    variant = 7;
    on = PARAM_FM_RDS_EWS_ON;
  }
  int32_t code = ctx.sink.value(on) != 0 ? static_cast<int32_t>(ctx.sink.value(item->id)) : -1;
  ctx.services.setSlowLabellingCode(variant, code);
}

void treeHook_afBToEncoder(TreeContext& ctx, TreeItem* item) {
  int32_t list = item->id >= PARAM_RDS_AFB_LOCAL_875 ? 1 : 0;
  ctx.services.setAfBSelected(list, item->loop[0], ctx.sink.value(item->id) != 0);
}

void treeHook_uecpSetting(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.uecpSetting(item->id);
  item->hasInitial = 1;
}

void treeHook_uecpConnected(TreeContext& ctx, TreeItem* item) {
  int32_t input = item->id == NOSAVEPARAM_UECP_CONNECTED ? 0 : item->loop[0];
  item->initial = ctx.services.uecpConnected(input) ? 1 : 0;
  item->hasInitial = 1;
}

void treeHook_uecpPackets(TreeContext& ctx, TreeItem* item) {
  int32_t input = item->id == NOSAVEPARAM_UECP_COUNT ? 0 : item->loop[0];
  item->initial = ctx.services.uecpPackets(input);
  item->hasInitial = 1;
}

// "count (share %)" of one group type and version among all 32 counters.
void treeHook_rdsGroupCount(TreeContext& ctx, TreeItem* item) {
  static thread_local char text[32];
  int64_t sum = 0;
  for (int32_t version = 0; version < 2; ++version) {
    for (int32_t type = 0; type < 16; ++type) sum += ctx.services.rdsGroupCount(type, version);
  }
  int32_t version = item->id >= NOSAVEPARAM_RDS_COUNT_0B ? 1 : 0;
  formatRdsGroupShare(ctx.services.rdsGroupCount(item->loop[0], version), sum, text, sizeof text);
  item->initialText = text;
}

}  // namespace quillon
