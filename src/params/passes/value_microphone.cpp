// Value-pass hooks of the microphone processor and the repair area: the
// virtual console, the dehummers' status and training, the noise gate
// levels, the compressors' display factors and gate speeds, the input
// phase status, the post amplifier's limit and the quick sliders.
#include <cmath>
#include <cstdio>

#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/pass_driver.h"
#include "params/tree/dehummer_status.h"
#include "params/tree/multiband_layout.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/value_services.h"

namespace quillon {

namespace {

constexpr int32_t kGateBands = 7;

void setSwitchItem(Parameter* p, bool on) {
  if (auto* b = dynamic_cast<PBool*>(p)) b->setValue(on ? 1 : 0);
}

// The ids one dehummer's rules read.
struct DehummerIds {
  const DehummerTraining* training;
  int32_t on, continuous;
};

const DehummerIds kDehummers[] = {
    {&kDehummerTraining, PARAM_pnr_on, PARAM_pnr_continuous_learning},
    {&kMicDehummerTraining, PARAM_pnr_on_MIC, PARAM_pnr_continuous_learning_MIC},
};

const DehummerIds& dehummerOf(int32_t id) {
  bool mic = id == NOSAVEPARAM_dehummer_status_MIC || id == PARAM_analysis_collect_data_add_MIC;
  return kDehummers[mic ? 1 : 0];
}

// The two training switches act as one: each is offered by turns (start
// while there is nothing to filter with, add once there is) and a change of
// either sets the training byte, which both then show. Pass A first shows
// the byte on both.
void couple(PassContext& ctx, Parameter& add, bool fromProcess) {
  const DehummerTraining& d = *dehummerOf(add.id).training;
  Dehummers& dehummers = valueServices(ctx).dehummers();
  TreeSink& sink = ctx.reads.treeSink();
  bool ready = dehummerReady(dehummers.state(d.microphone));
  Parameter* switches[2] = {ctx.model.getParam(d.train), &add};
  for (int32_t k = 0; k < 2; ++k) {
    if (switches[k] == nullptr) continue;
    switches[k]->setSaveMode(false);
    switches[k]->setAvailable(k == 0 ? !ready : ready);
  }
  if (fromProcess) showDehummerTraining(sink, dehummers, d);
  if (!syncDehummerTraining(sink, dehummers, d) || d.microphone) return;
  // The main dehummer's switches keep fields of their own: both hold the
  // byte, so the record matches what they show.
  const uint8_t training = dehummers.state(false).training ? 1 : 0;
  storeSetting(ctx.settings.PARAM_analysis_collect_data, training);
  storeSetting(ctx.settings.PARAM_analysis_collect_data_add, training);
}

// The display factor the microphone compressors keep for an item, or null
// when the item shows none of theirs.
const float* micFactorOf(const ProcessingSettings& settings, int32_t id) {
  const ProcessingSettings::MicrophoneFactors& m = settings.microphone;
  const struct {
    int32_t first;
    const float* factors;
    int32_t count;
  } families[] = {
      {PARAM_MULTIBAND3_MIC_attackResistance_band0, m.attackResistanceFactor, kMicBands},
      {PARAM_MULTIBAND3_MIC_releaseResistance_band0, m.releaseResistanceFactor, kMicBands},
      {PARAM_MULTIBAND3_MIC_DensityDrive_band0, m.densityFactor, kMicBands},
      {PARAM_MULTIBAND3_MIC_amplification_out_band0, m.outputFactor, kMicBands},
      {PARAM_Singleband3_attackResistance_MIC, &m.widebandAttackResistanceFactor, 1},
      {PARAM_Singleband3_releaseResistance_MIC, &m.widebandReleaseResistanceFactor, 1},
  };
  for (const auto& f : families) {
    int32_t k = id - f.first;
    if (k >= 0 && k < f.count) return f.factors + k;
  }
  return nullptr;
}

}  // namespace

// A virtual microphone runs while its switch is on and it is usable.
void valueHook_virtualMicrophoneActive(PassContext& ctx, Parameter& p) {
  PassReads& r = ctx.reads;
  int32_t v = p.id - PARAM_MIC_Virtual_0_on;
  double count = r.e(PARAM_VOXIL_DownmixStereo) != 0 ? 1 : r.v(ID_INPUT2CHANNELS_LISTMANAGER);
  const bool active = v + 1 <= count && r.v(p.id) != 0;
  storeSetting(ctx.settings.microphoneActive[v], uint8_t{active});
  valueServices(ctx).setVirtualMicrophoneActive(v, active);
}

void valueHook_dehummerStatus(PassContext& ctx, Parameter& p) {
  const DehummerIds& d = dehummerOf(p.id);
  DehummerState state = valueServices(ctx).dehummers().state(d.training->microphone);
  bool continuous = ctx.reads.v(d.continuous) != 0;
  setText(p, dehummerStatusText(ctx.reads.e(d.on) != 0, state, continuous));
}

void valueHook_dehummerTrainingFromProcess(PassContext& ctx, Parameter& p) { couple(ctx, p, true); }

void valueHook_dehummerTraining(PassContext& ctx, Parameter& p) { couple(ctx, p, false); }

// The gate level of a band, from the stored total removal and band weight,
// never below 0.1.
void valueHook_noiseGateLevel(PassContext& ctx, Parameter& p) {
  bool mic = p.id >= PARAM_NoiseGate_Band1_MIC && p.id < PARAM_NoiseGate_Band1_MIC + kGateBands;
  int32_t band = p.id - (mic ? PARAM_NoiseGate_Band1_MIC : PARAM_NoiseGate_Band1);
  float total = static_cast<float>(ctx.reads.field(mic ? PARAM_NoiseLevel_MIC : PARAM_NoiseLevel));
  float weight = static_cast<float>(ctx.reads.field(p.id));
  float* levels = mic ? ctx.settings.micNoiseGateLevel : ctx.settings.noiseGateLevel;
  storeSetting(levels[band], std::fmax(total * 40.96f * weight, 0.1f));
}

void valueHook_micDisplayFactor(PassContext& ctx, Parameter& p) {
  auto* f = dynamic_cast<PFloat*>(&p);
  const float* factor = micFactorOf(ctx.settings, p.id);
  if (f != nullptr && factor != nullptr) f->setDisplayScale(loadSetting(*factor));
}

// The state pass shows the same factors on every model update.
void micBandDisplayFactor(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_micDisplayFactor(ctx, p);
}

// A band's gate speed is offered while the band is in use and some band
// in use has a gate threshold within its range.
void valueHook_micGateSpeeds(PassContext& ctx, Parameter&) {
  PassReads& r = ctx.reads;
  double bands = r.v(PARAM_MULTIBAND3_MIC_Bands);
  bool gate = false;
  for (int32_t k = 0; k < kMicBands && k < bands; ++k) {
    gate = gate || r.rng(PARAM_MULTIBAND3_MIC_gate_threshold_hard_band0 + k) ||
           r.rng(PARAM_MULTIBAND3_MIC_gate_threshold_soft_band0 + k);
  }
  for (int32_t k = 0; k < kMicBands; ++k)
    setAvailable(ctx.model, PARAM_MULTIBAND3_MIC_gate_speed_band0 + k, gate && k < bands);
}

void valueHook_micBandLabel(PassContext& ctx, Parameter& p) {
  char text[32];
  int32_t band = p.id - ID_MULTIBAND3_MIC_Label_band0;
  std::snprintf(text, sizeof text, "%.0f Hz", ctx.reads.v(PARAM_MULTIBAND3_MIC_Freq_band0 + band));
  setText(p, text);
}

// The phase fix's shift: 0 in phase, 1 inverted, between: a rotation.
void valueHook_phaseStatus(PassContext& ctx, Parameter& p) {
  char text[128];
  double shift = valueServices(ctx).phaseInversionShift();
  if (ctx.reads.e(PARAM_StereoImage_PhaseFix_Enabled) == 0) {
    std::snprintf(text, sizeof text, "Off.");
  } else if (shift < 0.001) {
    std::snprintf(text, sizeof text, "Input phase ok.");
  } else if (shift >= 0.999) {
    std::snprintf(text, sizeof text, "INPUT IS IN ANTI-PHASE, INVERTING.");
  } else {
    std::snprintf(text, sizeof text, "SHIFTING INPUT PHASE BY %d DEGREES.",
                  static_cast<int>(0.5 + shift * 180.0));
  }
  setText(p, text);
}

// Above 0 dB the limit cannot hold, so it switches off; with the limit on
// the slider stops at 0 dB.
void valueHook_postAmpLimit(PassContext& ctx, Parameter& p) {
  if (ctx.reads.v(PARAM_PostAmp) > 1.0) setSwitchItem(&p, false);
  if (auto* amp = dynamic_cast<PFloat*>(ctx.model.getParam(PARAM_PostAmp))) {
    amp->setMaximum(ctx.reads.v(PARAM_PostAmpLimit) != 0 ? 1.0f : 10.0f);
  }
}

// With both multiband compressors on, each takes half the effect (the
// square root of every quick value).
void valueHook_quickAdjust(PassContext& ctx, Parameter&) {
  PassReads& r = ctx.reads;
  const int32_t ids[10] = {PARAM_QUICK_Aggressiveness,   PARAM_QUICK_Density,
                           PARAM_QUICK_Bass_Density,     PARAM_QUICK_Bass_BandMix,
                           PARAM_QUICK_Mids_Density,     PARAM_QUICK_Mids_BandMix,
                           PARAM_QUICK_Presence_Density, PARAM_QUICK_Presence_BandMix,
                           PARAM_QUICK_Highs_Density,    PARAM_QUICK_Highs_BandMix};
  float values[10];
  for (int32_t k = 0; k < 10; ++k) values[k] = static_cast<float>(r.v(ids[k]));
  values[0] = 1.0f / std::fmax(values[0], 0.01f);
  if (r.e(PARAM_multiband3_on) != 0 && r.e(PARAM_multiband5_on) != 0) {
    for (float& v : values) v = std::sqrt(v);
  }
  valueServices(ctx).setQuickAdjust(values, static_cast<float>(r.v(PARAM_QUICK_KORB)),
                                    static_cast<float>(r.v(PARAM_QUICK_BB)));
}

void valueHook_postAmpLimitOff(PassContext& ctx, Parameter&) {
  if (ctx.reads.v(PARAM_PostAmp) > 1.0)
    setSwitchItem(ctx.model.getParam(PARAM_PostAmpLimit), false);
}

void valueHook_itu1770Mirror(PassContext& ctx, Parameter& p) {
  const auto fmOutput = loadSetting(ctx.settings.OUTPUT_FM_RF_On);
  storeSetting(ctx.settings.PARAM_itu1770_Display, fmOutput);
  setSwitchItem(&p, fmOutput != 0);
}

// A changed azimuth limit redraws the azimuth display in every view.
void valueHook_azimuthRedraw(PassContext& ctx, Parameter& p) {
  Parameter* limit = ctx.model.getParam(PARAM_StereoLimitAzimuth);
  if (limit != nullptr && limit->takeViewChanged(kPassView)) p.markViewChanged(-1, 1);
}

}  // namespace quillon
