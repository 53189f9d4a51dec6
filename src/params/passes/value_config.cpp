// Value-pass hooks of the configuration area: product information, the
// language, the NEON switch, the GUI's own values, the CPU page and the
// preset scheduler.
#include <cstdio>

#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/value_services.h"
#include "runtime/version.h"

namespace quillon {

namespace {

void setDisplayText(Parameter& p, const char* text) {
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(text));
}

int32_t liveValue(PassContext& ctx, int32_t id) { return static_cast<int32_t>(ctx.reads.v(id)); }

// Sets a numeric item (or a switch), widened as its kind takes it.
void setFloatOrInt(Parameter& p, double v) {
  if (auto* f = dynamic_cast<PFloat*>(&p))
    f->setValue(static_cast<float>(v));
  else if (auto* i = dynamic_cast<PInt*>(&p))
    i->setValue(static_cast<int64_t>(v));
  else if (auto* b = dynamic_cast<PBool*>(&p))
    b->setValue(v != 0.0 ? 1 : 0);
}

// The web sizes, the frame rate and the main window's geometry reach their
// owner without a change report; the skin and the native sizes report
// changes, so the window redraws.
bool guiChangeReported(int32_t id) {
  switch (id) {
    case PARAM_MainWindowPos_X:
    case PARAM_MainWindowPos_Y:
    case PARAM_MainWindowPos_WIDTH:
    case PARAM_MainWindowPos_HEIGHT:
    case PARAM_MainWindowPos_MAXIMIZED:
    case PARAM_FONT_PT_TINY_WEB:
    case PARAM_FONT_PT_MEDIUM_WEB:
    case PARAM_FONT_PT_NORMAL_WEB:
    case PARAM_FONT_PT_HEADER_WEB:
    case PARAM_FONT_PT_TOPBAR_WEB:
    case PARAM_BlockSpacing_WEB:
    case PARAM_BlocksPerLine_WEB:
    case PARAM_Framerate:
      return false;
    default:
      return true;
  }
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

void valueHook_uptime(PassContext& ctx, Parameter& p) {
  setDisplayText(p, valueServices(ctx).uptimeText());
}

// A changed language loads its translation; any language but the first
// shows the warning that translations may be incomplete. Both passes ask:
// a settings file's language arrives through pass A, a choice in a view
// through pass B, and the change mark is taken once.
void valueHook_language(PassContext& ctx, Parameter& p) {
  auto* e = dynamic_cast<PEnum*>(&p);
  if (e == nullptr || !p.takeViewChanged(kPassView)) return;
  int32_t index = selectedOptionIndex(*e);
  if (index < 0) return;
  valueServices(ctx).requestTranslation(e->optionText(e->optionList, index));
  if (index == 0) return;
  if (Parameter* warning = ctx.model.getParam(PARAM_WARNING_TRANSLA))
    warning->setVisibleInView(-1, true);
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
  if ((preference || latency) && liveValue(ctx, PARAM_CPU_OPT_LATENCY) == 1 && v == 2)
    reset = true;
  else if ((preference || throughput) && liveValue(ctx, PARAM_CPU_OPT_THRGHPT) == 1 && v == 1)
    reset = true;
  bool multiple = takeChange(m, PARAM_CPU_MULTIPLE);
  bool resetChanged = false;
  if (reset) {
    if (auto* e = dynamic_cast<PEnum*>(m.getParam(PARAM_CPU_PREFERENCES))) e->setValue(0);
    resetChanged = takeChange(m, PARAM_CPU_PREFERENCES);
  }
  // Storing: a changed latency count or preference (as it stands after a
  // reset) re-applies in full, a changed throughput count as a change of
  // its own. Loading re-applies in full after any change.
  bool strong = reset ? latency || resetChanged : preference || latency;
  bool argument = strong || throughput;
  if (ctx.pass == Pass::A) argument = argument || preference || resetChanged || multiple;
  if (argument || multiple) valueServices(ctx).applyCpuPreference(argument);
}

// Skin colours, block intensity, text sizes, spacing, the frame rate and
// the main window's geometry live in the GUI's records: pass A takes them
// from there, pass B hands them back.
void valueHook_guiValue(PassContext& ctx, Parameter& p) {
  ValueServices& s = valueServices(ctx);
  if (ctx.pass == Pass::A) {
    double v = 0;
    if (s.guiValue(p.id, v)) setFloatOrInt(p, v);
    return;
  }
  bool changed = guiChangeReported(p.id) && p.takeViewChanged(kPassView);
  s.setGuiValue(p.id, ctx.reads.v(p.id), changed);
}

// The schedule's active markers use its switch as it stood before this
// pass set it.
void valueHook_timeScheduleBefore(PassContext& ctx, Parameter&) {
  ctx.valueMemory.timeScheduleWasOn = ctx.reads.e(PARAM_PollQlsTimeSchedule) != 0;
}

// Closes schedule row i (on its active marker): a row whose time, file or
// test arrived different from what is stored is reported to the list (so
// it stays in use) and marks the schedule modified; a test switched on
// switches every other row's test off; the marker is rewritten, 0 then
// whether the scheduler runs this row.
void valueHook_scheduleRow(PassContext& ctx, Parameter& p) {
  Model& m = ctx.model;
  int32_t row = p.id - NOSAVEPARAM_PollQlsTimeSchedule_Active_0;
  bool modified = false;
  bool testChanged = false;
  for (int32_t first :
       {NOSAVEPARAM_PollQlsTimeScheduleTime_0, NOSAVEPARAM_PollQlsTimeScheduleFile_0,
        NOSAVEPARAM_PollQlsTimeSchedule_Test_0}) {
    Parameter* q = m.getParam(first + row);
    bool changed = q != nullptr && q->takeViewChanged(kPassView);
    if (changed && !q->lastSetBy(0)) modified = true;
    if (first == NOSAVEPARAM_PollQlsTimeSchedule_Test_0) testChanged = changed;
  }
  auto* list = dynamic_cast<PInt*>(m.getParam(PARAM_LISTMANAGER_TIMESCHEDULE));
  if (testChanged && ctx.reads.v(NOSAVEPARAM_PollQlsTimeSchedule_Test_0 + row) != 0 &&
      list != nullptr) {
    for (int32_t j = 0; j < list->configWord(); ++j)
      setSwitch(m, NOSAVEPARAM_PollQlsTimeSchedule_Test_0 + j, j == row);
  }
  bool running =
      ctx.valueMemory.timeScheduleWasOn && valueServices(ctx).activeScheduleEntry() == row;
  setSwitch(m, p.id, false);
  setSwitch(m, p.id, running);
  if (!modified) return;
  if (list != nullptr) list->countEvent(row);
  m.scheduleModified = true;
}

// A changed schedule is compiled again before the record goes to the
// processing side; the mark is cleared first.
void valueHook_scheduleCompile(PassContext& ctx, Parameter&) {
  if (!ctx.model.scheduleModified) return;
  ctx.model.scheduleModified = false;
  valueServices(ctx).parsePresetSchedule();
}

}  // namespace quillon
