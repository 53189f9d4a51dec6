// Hooks of the state passes for the signal, menu, system and RDS sections:
// the values handed to the processing side and the RDS encoder, and the
// texts the rule table cannot express.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "params/displays/meters.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/pass_driver.h"
#include "params/tree/held_slots.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/value_services.h"

namespace quillon {

// The RDS2 logo the encoder sends, as the value pass hands it over, on
// every model update: its type while the RDS2 encoder is on, else 255
// (none), and the logo file.
void rds2Status(PassContext& ctx, Parameter& p, int32_t) {
  auto type = static_cast<int32_t>(
      ctx.reads.e(PARAM_FM_Rds2Encoder) != 0 ? ctx.reads.v(PARAM_FM_Rds2LogoType) : 255);
  auto* file = dynamic_cast<TextParameter*>(&p);
  valueServices(ctx).setRds2Status(type, file != nullptr ? file->live : "");
}

// A group header of the menu bar's meter strip belongs to no category: no
// view lists it on its own.
void inNoCategory(PassContext&, Parameter& p, int32_t) {
  if (p.visibilityMask != 0) p.setCategoryMask(0);
}

// The top bar's level meters: input and output alert pairs, the input's
// display mode and the output's ballistics, which follow the processing
// instance's block length.
void menuMeterSetup(PassContext& ctx, Parameter& p, int32_t) {
  auto* meter = dynamic_cast<PDisplayTwo*>(&p);
  if (meter == nullptr) return;
  switch (p.id) {
    case OUTPUT_LEVEL_INPUT:
      meter->setChannels(1, 16);
      meter->setMode(28);
      break;
    case OUTPUT_LEVEL_HARDLIMIT:
      meter->setChannels(2, 16);
      break;
    case OUTPUT_LEVEL_HARDLIMIT2:
      meter->setFast(ctx.services.state(PassState::FastMeter, 0) != 0);
      break;
    default:
      break;
  }
}

// The chain positions of the blocks that can move, stored into their
// fields of the settings record so the processing side follows a moved
// block before the next value pass.
void menuChainPositions(PassContext& ctx, Parameter&, int32_t) {
  for (int32_t id : {PARAM_NCME_BASS_after_mb1, PARAM_korb_before_mb, PARAM_bassboost_before_mb,
                     PARAM_BassClipper_Location, PARAM_BassVelbran_place, PARAM_HE_place}) {
    if (Parameter* p = ctx.model.getParam(id)) storeOwnField(ctx, *p);
  }
}

// At the signal section's first page: the coders' switches as the section
// found them, for its rules.
void signalStart(PassContext& ctx, Parameter&, int32_t) {
  ctx.reads.held[kHeldStereoAtStart] = ctx.reads.e(PARAM_FM_StereoEncoder);
  ctx.reads.held[kHeldRdsAtStart] = ctx.reads.e(PARAM_FM_RdsEncoder);
}

// At the mask clipper pages: the composite clipper's switch as they found it.
void compositeStart(PassContext& ctx, Parameter&, int32_t) {
  ctx.reads.held[kHeldCompositeAtMask] = ctx.reads.e(PARAM_composite_clipper_on);
}

namespace {

// Takes the passes' change mark of each item (all of them, whatever the
// first ones say); true when any had changed.
template <size_t N>
bool takeAny(Model& m, const int32_t (&ids)[N]) {
  bool any = false;
  for (int32_t id : ids) {
    Parameter* p = m.getParam(id);
    if (p != nullptr && p->takeViewChanged(kPassView)) any = true;
  }
  return any;
}

// The accounts page holds edits that are not applied yet (one account
// outside the YRK mode, ten in it).
bool accountsPending(PassContext& ctx) {
  return unsavedAccountChanges(ctx.reads, ctx.reads.f.yrk ? 10 : 1);
}

}  // namespace

// Outside the YRK mode the only account is "Admin"; editing a view's user
// name clears both of its log-in error marks.
void loginUserName(PassContext& ctx, Parameter& p, int32_t view) {
  auto* t = dynamic_cast<TextParameter*>(&p);
  if (t != nullptr && !ctx.reads.f.yrk && std::strcmp(t->live, "Admin") != 0) {
    t->setValue(const_cast<char*>("Admin"));
  }
  if (!p.takeViewChanged(kPassView)) return;
  ctx.services.setState(PassState::UserNameError, view, 0);
  ctx.services.setState(PassState::PasswordError, view, 0);
}

// Editing a view's password clears its wrong-password mark.
void loginPassword(PassContext& ctx, Parameter& p, int32_t view) {
  if (p.takeViewChanged(kPassView)) ctx.services.setState(PassState::PasswordError, view, 0);
}

void accountsPendingOffer(PassContext& ctx, Parameter& p, int32_t) {
  p.setAvailable(accountsPending(ctx));
}

void accountsPendingShown(PassContext& ctx, Parameter& p, int32_t) {
  p.setEnabled(accountsPending(ctx) || ctx.reads.e(PARAM_PASSWORD_PROTECTIONON_ANY) != 0 ||
               ctx.reads.e(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY) != 0);
}

void accountsPendingButton(PassContext& ctx, Parameter& p, int32_t) {
  p.setEnabled(accountsPending(ctx));
}

// The CPU page's follow-ups are those of the value pass; whichever pass
// sees a change first acts on it.
void cpuPresetChange(PassContext& ctx, Parameter& p, int32_t) { valueHook_cpuPreset(ctx, p); }

void cpuPreferenceChange(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_cpuPreference(ctx, p);
}

// A hand-made core layout makes the preference custom (3).
void cpuCoreLayout(PassContext& ctx, Parameter&, int32_t) {
  const int32_t ids[] = {PARAM_CPU_AFFINITY_INPUT_E,
                         PARAM_CPU_AFFINITY_INPUT,
                         PARAM_CPU_AFFINITY_COLLECT_E,
                         PARAM_CPU_AFFINITY_COLLECT,
                         PARAM_CPU_AFFINITY_COLLECT_LQLL_E,
                         PARAM_CPU_AFFINITY_COLLECT_LQLL,
                         PARAM_CPU_AFFINITY_GUI_E,
                         PARAM_CPU_AFFINITY_GUI,
                         PARAM_CPU_AFFINITY_SERVER_E,
                         PARAM_CPU_AFFINITY_SERVER,
                         PARAM_cpu_nof_threads,
                         PARAM_ALLOW_MULTICORE_new};
  bool any = takeAny(ctx.model, ids);
  for (int32_t t = 0; t < 7; ++t) {
    const int32_t thread[] = {
        PARAM_CPU_AFFINITY_NORM_1_E_NEW_0 + t, PARAM_CPU_AFFINITY_NORM_1_NEW_0 + t,
        PARAM_CPU_AFFINITY_NORM_2_E_NEW_0 + t, PARAM_CPU_AFFINITY_NORM_2_NEW_0 + t};
    if (takeAny(ctx.model, thread)) any = true;
  }
  if (!any) return;
  if (auto* e = dynamic_cast<PEnum*>(ctx.model.getParam(PARAM_CPU_PREFERENCES))) e->setValue(3);
}

// Whether each RDS remote input has a client.
void rdsConnected(PassContext& ctx, Parameter& p, int32_t) {
  int32_t input = p.id == NOSAVEPARAM_UECP_CONNECTED ? 0 : p.id - NOSAVEPARAM_UECP_CONNECTED_1 + 1;
  if (auto* b = dynamic_cast<PBool*>(&p))
    b->setValue(ctx.services.state(PassState::RdsConnected, input) != 0 ? 1 : 0);
}

// A changed slow-labelling code (or its switch) goes to the encoder: the
// code while its switch is on, else -1.
void rdsSlowLabelling(PassContext& ctx, Parameter& p, int32_t) {
  const struct {
    int32_t on, code, variant;
  } codes[] = {{PARAM_FM_RDS_ECC_ON, PARAM_FM_RDS_ECC, 0},
               {PARAM_FM_RDS_LAN_ON, PARAM_FM_RDS_LAN, 3},
               {PARAM_FM_RDS_EWS_ON, PARAM_FM_RDS_EWS, 7}};
  for (const auto& c : codes) {
    const int32_t pair[] = {c.on, c.code};
    if (c.code != p.id || !takeAny(ctx.model, pair)) continue;
    double code = ctx.reads.v(c.on) != 0 ? ctx.reads.v(c.code) : -1;
    ctx.services.setState(PassState::RdsSlowLabelling, c.variant, code);
  }
}

// The programme item number: day x 2048 + hour x 64 + minute, -1 while off.
void rdsProgrammeItem(PassContext& ctx, Parameter&, int32_t) {
  const int32_t ids[] = {PARAM_FM_RDS_PIN_ON, PARAM_FM_RDS_PIN_DAY, PARAM_FM_RDS_PIN_HOUR,
                         PARAM_FM_RDS_PIN_MINUTE};
  if (!takeAny(ctx.model, ids)) return;
  PassReads& r = ctx.reads;
  double pin = r.v(PARAM_FM_RDS_PIN_ON) != 0
                   ? r.v(PARAM_FM_RDS_PIN_DAY) * 2048 + r.v(PARAM_FM_RDS_PIN_HOUR) * 64 +
                         r.v(PARAM_FM_RDS_PIN_MINUTE)
                   : -1;
  ctx.services.setState(PassState::RdsPin, 0, pin);
}

// Method A's list offers the entries used and one free entry after them,
// labelled for the region.
void rdsAltFrequency(PassContext& ctx, Parameter& p, int32_t position) {
  int32_t last = -1;
  for (int32_t k = 0; k < 25; ++k) {
    if (ctx.reads.v(PARAM_FM_RDS_AltFreq1 + k) >= 0) last = k;
  }
  p.setAvailable(ctx.services.state(PassState::RdsAfMethod, 0) == 0 && position <= last + 1);
  rdsAltFreqList(ctx, p);
}

// The read-outs, labels, grids and counters of the value pass, kept current
// on every model update.
void rdsOnAirShown(PassContext& ctx, Parameter& p, int32_t) { valueHook_rdsOnAir(ctx, p); }
void rdsPtyLabels(PassContext& ctx, Parameter& p, int32_t) { valueHook_rdsPtyList(ctx, p); }
void rdsAfBFromEncoder(PassContext& ctx, Parameter&, int32_t) { rdsAfBGrids(ctx, true); }
void rdsEonEvents(PassContext& ctx, Parameter&, int32_t service) {
  rdsCountEonChange(ctx, service);
}
void rdsGroupCounterShown(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_rdsGroupCounter(ctx, p);
}

}  // namespace quillon
