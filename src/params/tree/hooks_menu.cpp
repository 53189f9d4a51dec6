// Hooks of the menu page and its notices.
#include "params/tree/tree_rows.h"

namespace quillon {

// Closing is confirmed on the main instance only: there its remembered
// answer is offered.
void treeHook_closeChoiceOffered(TreeContext& ctx, TreeItem*) {
  ctx.sink.applyPost(PARAM_close_dontshow, TREE_POST_avail, 1, 0, 0, nullptr);
}

// The switch shows the session's flag; the session keeps it, not the file.
void treeHook_newVersionNotice(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.newVersionNotice() ? 1 : 0;
  item->hasInitial = 1;
}

void treeHook_currentPresetName(TreeContext& ctx, TreeItem* item) {
  item->initialText = ctx.services.currentPresetName();
}

// The top bar's scopes show the output in use: the FM or the AM output when
// one runs, else the normal output; the second normal scope stays while
// the chain's limiter feeds it.
void treeHook_scopeOutputs(TreeContext& ctx, TreeItem* item) {
  bool fm = ctx.services.fmOutputActive();
  bool am = ctx.services.amOutputActive();
  bool normal = !fm && !am;
  const struct {
    int32_t id;
    bool shown;
  } scopes[] = {{OUTPUT_NORMAL_WAVE, normal},
                {OUTPUT_NORMAL_WAVE_ALWAYS, normal || ctx.services.normalPathChainFlag()},
                {OUTPUT_FM_WAVE, fm},
                {OUTPUT_FM_WAVE_ALWAYS, fm},
                {OUTPUT_AM_WAVE, am},
                {OUTPUT_AM_WAVE_ALWAYS, am},
                {OUTPUT_AM_GONIO_ALWAYS, am}};
  for (const auto& s : scopes) {
    if (s.id == item->id)
      ctx.sink.applyPost(item->id, TREE_POST_avail, s.shown ? 1 : 0, 0, 0, nullptr);
  }
}

// The processing side and the meter bar start from the same block order.
void treeHook_copyPlacements(TreeContext& ctx, TreeItem*) {
  const int32_t placements[] = {PARAM_NCME_BASS_after_mb1, PARAM_korb_before_mb,
                                PARAM_bassboost_before_mb, PARAM_BassClipper_Location,
                                PARAM_BassVelbran_place,   PARAM_HE_place};
  for (int32_t id : placements) ctx.services.copyToSettings(id, ctx.sink.value(id));
}

}  // namespace quillon
