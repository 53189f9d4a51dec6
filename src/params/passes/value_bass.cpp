// Value-pass hooks of the bass and highs effects pages: the Bass EQ's band
// labels, the Deepcore equaliser's curve, the shared highs hear byte, and
// the rules the state pass applies the same way.
#include <cstdio>

#include "params/displays/peq_param.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"

namespace quillon {

// Hooks of the state pass that passes A and B run unchanged.
void valueHook_latchLoudnessOn(PassContext& ctx, Parameter& p) { latchLoudnessSwitch(ctx, p, 0); }
void valueHook_tarvineBassPage(PassContext& ctx, Parameter& p) {
  tarvineBassPageAvailability(ctx, p, 0);
}
void valueHook_wenaGateLevels(PassContext& ctx, Parameter& p) { highsGateLevels(ctx, p, 0); }

// "120 Hz": the band's centre frequency in whole hertz.
void valueHook_bassBandLabel(PassContext& ctx, Parameter& p) {
  auto* label = dynamic_cast<TextParameter*>(&p);
  if (label == nullptr) return;
  char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz",
                ctx.reads.v(PARAM_NCME_BASS_Freq_band0 + (p.id - PARAM_NCME_BASS_Label_band0)));
  label->setValue(text);
}

// The Deepcore curve is drawn by hand unless its parametric band is in use.
void valueHook_korbPeqEditable(PassContext& ctx, Parameter& p) {
  bool parametric = ctx.reads.en(p.id) && ctx.reads.v(p.id) == 1;
  if (Parameter* curve = ctx.model.getParam(PARAM_korb_equalizer_peq))
    curve->setRemoteEditable(!parametric);
}

// After the band's rows: a change of the band's switch, frequency or Q
// since the last look forces the curve's recomputation (all three marks
// are taken), with the value pass's refresh.
void valueHook_korbPeqRefresh(PassContext& ctx, Parameter&) {
  PassReads& r = ctx.reads;
  bool changed = r.chg(PARAM_KORB_EQ_PEQ_on);
  changed |= r.chg(PARAM_KORB_EQ_PEQ_Frequency_0);
  changed |= r.chg(PARAM_KORB_EQ_PEQ_Q_0);
  if (auto* curve = dynamic_cast<PPeq*>(ctx.model.getParam(PARAM_korb_equalizer_peq))) {
    curve->updateResponse(valuePassCurveRefresh(ctx), changed);
  }
}

// The highs exciter's hear switch has no byte of its own: it shares the
// highs effect's, which pass B has just filled from the highs effect's
// switch. The exciter's switch takes the byte over when it changed since the
// passes last looked, so the switch turned last decides, on or off, and
// pass A gives the byte to both (taking the mark of its own write).
void valueHook_sharedHighsHear(PassContext& ctx, Parameter& p) {
  auto* hear = dynamic_cast<PBool*>(&p);
  if (hear == nullptr) return;
  uint8_t& shared = ctx.settings.PARAM_wena_hear;
  if (ctx.pass == Pass::B) {
    if (ctx.reads.chg(p.id))
      storeSetting(shared, static_cast<uint8_t>(hear->getValue(5) != 0 ? 1 : 0));
    return;
  }
  hear->setValue(loadSetting(shared) != 0 ? 1 : 0);
  ctx.reads.chg(p.id);
}

}  // namespace quillon
