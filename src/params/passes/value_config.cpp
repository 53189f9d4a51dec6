// Value-pass hooks of the configuration area: product information, the
// language, the NEON switch and the CPU page.
#include <cstdio>

#include "params/enum_param.h"
#include "params/model.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/switches.h"
#include "params/passes/value_services.h"
#include "params/text_params.h"
#include "params/tree/param_ids.h"
#include "runtime/version.h"

namespace {

void setDisplayText(Parameter& p, const char* text) {
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(text));
}

int32_t liveValue(PassContext& ctx, int32_t id) { return static_cast<int32_t>(ctx.reads.v(id)); }

bool takeChange(Model& model, int32_t id) {
  Parameter* p = model.getParam(id);
  return p != nullptr && p->takeViewChanged(kPassView);
}

}  // namespace

int32_t selectedOptionIndex(PEnum& e) {
  if (e.optionList == nullptr) return -1;
  for (int32_t i = 0; i < e.optionList->count(); ++i) {
    if (e.optionList->item(i).value == e.getValue(5)) return i;
  }
  return -1;
}

ValueServices& valueServices(PassContext& ctx) {
  static ValueServices neutral;
  return ctx.valueServices != nullptr ? *ctx.valueServices : neutral;
}

void valueHook_productName(PassContext&, Parameter& p) { setDisplayText(p, kProductName); }

void valueHook_productVersion(PassContext&, Parameter& p) { setDisplayText(p, kVersion); }

void valueHook_uptime(PassContext& ctx, Parameter& p) { setDisplayText(p, valueServices(ctx).uptimeText()); }

// A changed language loads its translation; any language but the first
// shows the warning that translations may be incomplete.
void valueHook_language(PassContext& ctx, Parameter& p) {
  auto* e = dynamic_cast<PEnum*>(&p);
  if (e == nullptr || !p.takeViewChanged(kPassView)) return;
  int32_t index = selectedOptionIndex(*e);
  if (index < 0) return;
  valueServices(ctx).requestTranslation(e->optionText(e->optionList, index));
  if (index == 0) return;
  if (Parameter* warning = ctx.model.getParam(PARAM_WARNING_TRANSLA)) warning->setVisibleInView(-1, true);
}

void valueHook_neonFromProcess(PassContext& ctx, Parameter& p) {
  if (auto* b = dynamic_cast<PBool*>(&p)) b->setValue(valueServices(ctx).neonEnabled() ? 1 : 0);
}

void valueHook_neonToProcess(PassContext& ctx, Parameter& p) {
  valueServices(ctx).setNeonEnabled(ctx.reads.v(p.id) != 0);
}

void valueHook_cpuPreset(PassContext& ctx, Parameter& p) {
  if (p.takeViewChanged(kPassView)) valueServices(ctx).applyCpuPreset();
}

// Closes the CPU preference group (after the core counts, or after
// `PARAM_CPU_MULTIPLE` where the main instance registers it): a core count
// of 1 leaves nothing to optimise for, so the matching preference falls
// back to none; any change of the group re-applies the preference.
void valueHook_cpuPreference(PassContext& ctx, Parameter& p) {
  Model& m = ctx.model;
  if (p.id == PARAM_CPU_OPT_LATENCY && m.getParam(PARAM_CPU_MULTIPLE) != nullptr) return;
  bool preference = takeChange(m, PARAM_CPU_PREFERENCES);
  bool throughput = takeChange(m, PARAM_CPU_OPT_THRGHPT);
  bool latency = takeChange(m, PARAM_CPU_OPT_LATENCY);
  int32_t v = liveValue(ctx, PARAM_CPU_PREFERENCES);
  bool reset = false;
  if ((preference || latency) && liveValue(ctx, PARAM_CPU_OPT_LATENCY) == 1 && v == 2) reset = true;
  else if ((preference || throughput) && liveValue(ctx, PARAM_CPU_OPT_THRGHPT) == 1 && v == 1) reset = true;
  bool changed = preference || throughput || latency || takeChange(m, PARAM_CPU_MULTIPLE);
  if (reset) {
    if (auto* e = dynamic_cast<PEnum*>(m.getParam(PARAM_CPU_PREFERENCES))) e->setValue(0);
    changed = takeChange(m, PARAM_CPU_PREFERENCES) || changed;
  }
  if (changed) valueServices(ctx).applyCpuPreference(true);
}
