// Value-pass hooks of the system pages and the top bar: the CPU page's
// manual thread placement, the transmitter wave displays, the compressor
// meter scales, the new-version switch and the rest of the top bar.
#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/value_services.h"

namespace quillon {

namespace {

constexpr int32_t kThreads = 7;
constexpr int32_t kManualPreference = 3;

bool active(Model& m, int32_t id) {
  Parameter* p = m.getParam(id);
  return p != nullptr && p->isActiveInView(-1);
}

}  // namespace

// Any change of a thread's cores or masks, of the affinities before them
// or of the thread count makes the thread placement manual. The frame rate
// between them is no placement and does not count.
void valueHook_manualThreadPlacement(PassContext& ctx, Parameter&) {
  Model& m = ctx.model;
  bool changed = false;
  for (int32_t id : {PARAM_CPU_AFFINITY_INPUT_E, PARAM_CPU_AFFINITY_INPUT,
                     PARAM_CPU_AFFINITY_COLLECT_E, PARAM_CPU_AFFINITY_COLLECT,
                     PARAM_CPU_AFFINITY_COLLECT_LQLL_E, PARAM_CPU_AFFINITY_COLLECT_LQLL,
                     PARAM_CPU_AFFINITY_GUI_E, PARAM_CPU_AFFINITY_GUI, PARAM_CPU_AFFINITY_SERVER_E,
                     PARAM_CPU_AFFINITY_SERVER, PARAM_cpu_nof_threads, PARAM_ALLOW_MULTICORE_new}) {
    changed = takeChange(m, id) || changed;
  }
  for (int32_t i = 0; i < kThreads; ++i) {
    for (int32_t first : {PARAM_CPU_AFFINITY_NORM_1_E_NEW_0, PARAM_CPU_AFFINITY_NORM_1_NEW_0,
                          PARAM_CPU_AFFINITY_NORM_2_E_NEW_0, PARAM_CPU_AFFINITY_NORM_2_NEW_0}) {
      changed = takeChange(m, first + i) || changed;
    }
  }
  if (!changed) return;
  // The preference was stored earlier in this pass; it is stored again so
  // the record never lags behind the switch.
  if (auto* preference = dynamic_cast<PEnum*>(m.getParam(PARAM_CPU_PREFERENCES)))
    preference->setValue(kManualPreference);
  if (ctx.pass == Pass::B) storeSetting(ctx.settings.PARAM_CPU_PREFERENCES, kManualPreference);
}

// The top bar shows the wave of the output that carries the programme:
// a transmitter output's, else the normal one (also beside a transmitter
// while the separately processed path runs).
void valueHook_transmitterWaves(PassContext& ctx, Parameter& p) {
  ValueServices& s = valueServices(ctx);
  bool fm = s.fmOutputActive();
  bool am = s.amOutputActive();
  bool offered = fm;
  switch (p.id) {
    case OUTPUT_NORMAL_WAVE:
      offered = !fm && !am;
      break;
    case OUTPUT_NORMAL_WAVE_ALWAYS:
      offered = (!fm && !am) || ctx.services.separatePathRunning();
      break;
    case OUTPUT_AM_WAVE:
    case OUTPUT_AM_WAVE_ALWAYS:
    case OUTPUT_AM_GONIO_ALWAYS:
      offered = am;
      break;
    default:
      break;
  }
  p.setAvailable(offered);
}

// A compressor's meter scale is shown while one of its output bars is.
void valueHook_meterScaleFollowsBars(PassContext& ctx, Parameter& p) {
  Model& m = ctx.model;
  bool shown = false;
  switch (p.id) {
    case PARAM_AGCCOMP_Display_DBS:
      shown = active(m, ID_Singleband1_OutBar) || active(m, ID_Singleband1_OutBar2);
      break;
    case PARAM_SBOLD_Display_DBS:
      shown = active(m, ID_Singleband_OutBar2);
      break;
    default:
      shown = active(m, ID_Singleband2_OutBar) || active(m, ID_Singleband_OutBar3);
      break;
  }
  p.setAvailable(shown);
}

void valueHook_newVersionNotice(PassContext& ctx, Parameter& p) {
  if (auto* b = dynamic_cast<PBool*>(&p))
    b->setValue(valueServices(ctx).newVersionNotice() ? 1 : 0);
}

// The state pass's set-up of the top bar, which pass A repeats so a loaded
// configuration shows correctly before the next state pass.
void valueHook_topMeters(PassContext& ctx, Parameter& p) { menuMeterSetup(ctx, p, 0); }
void valueHook_noCategory(PassContext& ctx, Parameter& p) { inNoCategory(ctx, p, 0); }
void valueHook_chainPositions(PassContext& ctx, Parameter& p) { menuChainPositions(ctx, p, 0); }

void valueHook_presetButtonText(PassContext& ctx, Parameter& p) {
  const char* name = valueServices(ctx).currentPresetName();
  auto* button = dynamic_cast<TextParameter*>(&p);
  if (name != nullptr && button != nullptr) button->setValue(const_cast<char*>(name));
}

// A notice's remembered answer and the choice that keeps it agree.
void valueHook_noticeFollowsChoice(PassContext&, Parameter& p) {
  if (auto* notice = dynamic_cast<PWarningBase*>(&p)) notice->syncAnswer();
}

}  // namespace quillon
