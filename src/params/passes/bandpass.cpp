/*
 * Pushes the current filter frequencies to the two small bandpass displays. The update reads the
 * settings through the pass context, picks the transmitter low-pass, and asks the output condition
 * whether that frequency counts as a limit.
 */
#include "params/displays/status.h"
#include "params/model/model.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// The selection of the separately processed streaming output.
constexpr double kSeparateStreamingOutput = 6;

// Adds a half and truncates, which rounds frequencies from zero up: 14999.6 gives 15000.
int32_t roundedHz(double hz) { return static_cast<int32_t>(hz + 0.5); }

}  // namespace

// True when no transmitter output runs, or when one runs while the
// separately processed streaming path carries the programme.
bool fmAmOutputCondition(PassContext& ctx) {
  PassReads& r = ctx.reads;
  if (r.e(PARAM_FM_Enabled) == 0 && r.e(PARAM_AM_Enabled) == 0) return true;
  return r.v(PARAM_DSO_WinampOutput) == kSeparateStreamingOutput &&
         ctx.services.separatePathRunning();
}

void updateBandpassMiniInfo(PassContext& ctx) {
  PassReads& r = ctx.reads;
  int32_t highPass = roundedHz(r.v(PARAM_HighpassFilterFrequency));
  int32_t lowPass = roundedHz(r.v(PARAM_LowpassFilterFrequency));
  int32_t transmitter = lowPass;
  int32_t kind = 0;
  // AM is tested first, so it wins when both limits are enabled. With neither, the plain low-pass
  // stands in, kind stays 0 and no limit is shown.
  if (r.e(PARAM_AM_LowpassFilterFrequency_Enabled) != 0) {
    transmitter = roundedHz(r.v(PARAM_AM_LowpassFilterFrequency));
    kind = 1;
  } else if (r.e(PARAM_FM_LowpassFilterFrequency_Enabled) != 0) {
    transmitter = roundedHz(r.v(PARAM_FM_LowpassFilterFrequency));
    kind = 2;
  }
  bool limits = kind != 0 && !fmAmOutputCondition(ctx);
  for (int32_t id : {ID_BANDPASSMINI_HPF, ID_BANDPASSMINI_MiniInfo}) {
    auto* display = dynamic_cast<PBandpassMini*>(ctx.model.getParam(id));
    if (display == nullptr) continue;
    display->setFilters(highPass, lowPass, transmitter);
    display->setTransmitterLimit(limits ? 1 : 0, kind);
  }
}

}  // namespace quillon
