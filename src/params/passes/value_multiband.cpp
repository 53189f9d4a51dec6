// Value-pass hooks of the compressors (both multiband compressors, the
// wideband compressor and their old forms): rules that look at other items
// than the one copied, at all bands at once, or at what the compressors
// publish in the settings record.
#include <cmath>
#include <cstdio>

#include "params/model/ids.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/model_sink.h"
#include "params/passes/pass_driver.h"
#include "params/tree/choice_lists.h"
#include "params/tree/multiband_layout.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

constexpr int32_t kOldBands = 10;

// One multiband compressor's items, by the id of band 0 of each family.
// Compressor 1 has the digital type 1 besides analog (2) and adaptive (3);
// compressor 2 has analog (2) and two adaptive types (3, 7).
struct Multiband {
  int32_t index;  // of ProcessingSettings::multiband
  int32_t type, bands, bandsPage, couplingPage;
  int32_t downspeed, upspeed;
  int32_t attackThreshold, attackAutoFix, attackResistance;
  int32_t releaseThreshold, releaseAutoFix, releaseResistance;
  int32_t dynamic, dynamicFast, dynamicSlow, adaptiveLimiter, legacyLimiter, channelMix;
  int32_t gateHard, gateOther;  // the hard threshold and the gate it bounds
  int32_t detection, suddenDrop, dropSpeedup;
  int32_t density, output, freq, label;
  int32_t couplingCell, couplingAuto, bandCountWarning;
  int32_t moreDeprecated, moreAttackOil, moreReleaseSpeedup, moreDetectionPeak;  // -1: none
};

constexpr Multiband kMultiband[2] = {
    {0,
     PARAM_Multiband34_Type12,
     PARAM_Multiband3_Bands,
     ID_SUBLEVEL_MULTIBAND3_BANDS,
     ID_MULTIBAND3_MAIN_BANDCOUPLING_DETAILS,
     PARAM_Multiband3_downspeed_band0,
     PARAM_Multiband3_upspeed_band0,
     PARAM_Multiband4_attackSpeedThreshold_band0,
     PARAM_Multiband4_attackResistance_AutoFix_band0,
     PARAM_Multiband4_attackResistance_band0,
     PARAM_Multiband4_releaseSpeedThreshold_band0,
     PARAM_Multiband4_releaseResistance_AutoFix_band0,
     PARAM_Multiband4_releaseResistance_band0,
     PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0,
     PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0,
     PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
     PARAM_Multiband4A_ADAPTIVE_limiter_band0,
     PARAM_Multiband4_legacy_limiter_band0,
     PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
     PARAM_Multiband4_gate_threshold_hard_band0,
     PARAM_Multiband3_gate_band0,
     PARAM_Multiband3_DetectionType_band0,
     PARAM_Multiband4_sudden_drop_protection_band0,
     PARAM_Multiband4_sdp_speedup_band0,
     PARAM_Multiband4_DensityDrive_band0,
     PARAM_Multiband3_amplification_out_band0,
     PARAM_Multiband3_Freq_band0,
     ID_Multiband3_Label_band0,
     PARAM_Multiband3_BandCouplingMatrix_1_1,
     PARAM_Multiband3_BandCouplingMatrix_Auto_1,
     PARAM_WARNING_MBBANDS,
     ID_OPEN_MULTIBAND4_MORE_DEPRECATED,
     ID_OPEN_MULTIBAND4_MORE_ATTACK_OIL,
     ID_OPEN_MULTIBAND4_MORE_RELEASE_SPEEDUP,
     ID_OPEN_MULTIBAND4_MORE_DETECTION_PEAK},
    {1,
     PARAM_Multiband55_Type12,
     PARAM_Multiband5_Bands,
     ID_SUBLEVEL_MULTIBAND5_BANDS,
     ID_MULTIBAND5_MAIN_BANDCOUPLING_DETAILS,
     PARAM_Multiband5_downspeed_band0,
     PARAM_Multiband5_upspeed_band0,
     PARAM_Multiband5_attackSpeedThreshold_band0,
     PARAM_Multiband5_attackResistance_AutoFix_band0,
     PARAM_Multiband5_attackResistance_band0,
     PARAM_Multiband5_releaseSpeedThreshold_band0,
     PARAM_Multiband5_releaseResistance_AutoFix_band0,
     PARAM_Multiband5_releaseResistance_band0,
     PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0,
     PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0,
     PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
     PARAM_Multiband5A_ADAPTIVE_limiter_band0,
     PARAM_Multiband5_legacy_limiter_band0,
     PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
     PARAM_Multiband5_gate_threshold_hard_band0,
     PARAM_Multiband5_gate_threshold_soft_band0,
     PARAM_Multiband5_DetectionType_band0,
     PARAM_Multiband5_sudden_drop_protection_band0,
     PARAM_Multiband5_sdp_speedup_band0,
     PARAM_Multiband5_DensityDrive_band0,
     PARAM_Multiband5_amplification_out_band0,
     PARAM_Multiband5_Freq_band0,
     ID_Multiband5_Label_band0,
     PARAM_Multiband5_BandCouplingMatrix_1_1,
     PARAM_Multiband5_BandCouplingMatrix_Auto_1,
     PARAM_WARNING_MB5BANDS,
     ID_OPEN_MULTIBAND5_MORE_DEPRECATED,
     ID_OPEN_MULTIBAND5_MORE_ATTACK_OIL,
     -1,
     ID_OPEN_MULTIBAND5_MORE_DETECTION_PEAK},
};

// The band of `id` in the family starting at `first`, or -1.
int32_t bandIn(int32_t id, int32_t first) {
  return id >= first && id < first + kMultibandBands ? id - first : -1;
}

// The compressor whose family (band 0 at the member `family`) holds `id`,
// with the band in `band`.
const Multiband& compressorOf(int32_t id, int32_t Multiband::*family, int32_t& band) {
  band = bandIn(id, kMultiband[1].*family);
  if (band >= 0) return kMultiband[1];
  band = bandIn(id, kMultiband[0].*family);
  return kMultiband[0];
}

const Multiband& compressorOfItem(int32_t id) {
  return id == kMultiband[1].bandsPage || id == kMultiband[1].couplingPage ||
                 id == kMultiband[1].bands
             ? kMultiband[1]
             : kMultiband[0];
}

// How a compressor's type decides: `newer` runs the analog and adaptive
// band pages, `analog` the analog rows, `adaptive` the adaptive ones.
struct TypeTests {
  bool newer, analog, adaptive;
};

TypeTests typeTests(const Multiband& m, double type) {
  bool adaptive = m.index == 0 ? type == 3 : type == 3 || type == 7;
  bool newer = m.index != 0 || type != 1;
  return {newer, newer && !adaptive, adaptive};
}

PFloat* floatItem(PassContext& ctx, int32_t id) {
  return dynamic_cast<PFloat*>(ctx.model.getParam(id));
}

void setDisplayScale(Parameter& p, float factor) {
  if (auto* f = dynamic_cast<PFloat*>(&p)) f->setDisplayScale(factor);
}

// What the band items say, gathered over the bands in use (b < N, and for
// compressor 1 a type other than digital): the items that depend on other
// bands take their availability from these once every band is copied.
struct BandFlags {
  bool attackLimited = false;   // some band's attack speed threshold is in range
  bool attackFixOff = false;    // some band's attack shape is not compensated
  bool releaseLimited = false;  // some band's release speed threshold is in range
  bool releaseFixOff = false;   // some band's release shape is not compensated
  bool dynamicSpeeds = false;   // some band adjusts its speeds
  bool adaptiveLimiter =
      false;  // some band runs the traditional limiter, which the adaptive one replaces
  bool matrixMix = false;      // some band's channel mix differs from a stored value
  bool gate = false;           // some band's gate is on
  bool limiter = false;        // some band's limiter is not the traditional one
  bool peak = false;           // some band detects peaks
  bool slowDetection = false;  // some band detects by real RMS (5 or 6)
  bool suddenDrops = false;    // some band protects against sudden drops
};

bool detectsPeaks(double d) { return d != 0 && d != 7 && d != 10; }

BandFlags gatherBandFlags(PassContext& ctx, const Multiband& m, double bands, bool newer) {
  PassReads& r = ctx.reads;
  BandFlags f;
  for (int32_t b = 0; newer && b < kMultibandBands && b < bands; ++b) {
    int32_t release = m.releaseThreshold + b;
    double detection = r.v(m.detection + b);
    f.attackLimited |= r.rng(m.attackThreshold + b);
    f.attackFixOff |= r.v(m.attackAutoFix + b) == 0;
    f.releaseLimited |= r.rng(release);
    f.releaseFixOff |= r.v(m.releaseAutoFix + b) == 0;
    f.dynamicSpeeds |= r.rng(m.dynamic + b);
    f.adaptiveLimiter |= r.v(m.legacyLimiter + b) == 3;
    Parameter* mix = ctx.model.getParam(m.channelMix + b);
    // Changed: the live value differs from the stored or the last loaded one.
    f.matrixMix |= mix != nullptr && mix->enabled && !mix->conditionBlocks();
    f.gate |= r.rng(m.gateHard + b) || r.rng(m.gateOther + b);
    f.limiter |= r.v(m.legacyLimiter + b) != 3;
    f.peak |= detectsPeaks(detection);
    f.slowDetection |= detection == 5 || detection == 6;
    f.suddenDrops |= r.v(m.suddenDrop + b) != 0 && r.act(release) && r.act(m.dynamic + b) &&
                     r.en(m.dynamicSlow + b) && r.v(m.dynamicSlow + b) > 0;
  }
  return f;
}

// The band families that wait for every band, with the rule each follows.
enum class Deferred : uint8_t {
  AttackLimited,
  AttackFix,
  ReleaseLimited,
  ReleaseFix,
  Peak,
  LimitSpeed,
  LimitBeforeCompress,
  AdaptiveLimiter,
  DynamicSpeeds,
  SlowDetection,
  DropThreshold,
  DropSpeedup,
  GateSpeed,
  MatrixMix,
};

struct DeferredFamily {
  int32_t firstBand[2];  // of compressor 1 and 2
  Deferred rule;
};

const DeferredFamily kDeferred[] = {
    {{PARAM_Multiband4_attackSpeedLetThrough_band0, PARAM_Multiband5_attackSpeedLetThrough_band0},
     Deferred::AttackLimited},
    {{PARAM_Multiband4_attack_oil_temperature_rise_speed_band0,
      PARAM_Multiband5_attack_oil_temperature_rise_speed_band0},
     Deferred::AttackLimited},
    {{PARAM_Multiband4_attackResistance_AutoFix_band0,
      PARAM_Multiband5_attackResistance_AutoFix_band0},
     Deferred::AttackFix},
    {{PARAM_Multiband4_releaseSpeedLetThrough_band0, PARAM_Multiband5_releaseSpeedLetThrough_band0},
     Deferred::ReleaseLimited},
    {{PARAM_Multiband4_release_oil_temperature_rise_speed_band0,
      PARAM_Multiband5_release_oil_temperature_rise_speed_band0},
     Deferred::ReleaseLimited},
    {{PARAM_Multiband4_releaseResistance_AutoFix_band0,
      PARAM_Multiband5_releaseResistance_AutoFix_band0},
     Deferred::ReleaseFix},
    {{PARAM_Multiband4_peak_mode_band0, PARAM_Multiband5_peak_mode_band0}, Deferred::Peak},
    {{PARAM_Multiband4_limit_speed_band0, PARAM_Multiband5_limit_speed_band0},
     Deferred::LimitSpeed},
    {{PARAM_Multiband3_limit_before_compress_band0, PARAM_Multiband5_limit_before_compress_band0},
     Deferred::LimitBeforeCompress},
    {{PARAM_Multiband4A_ADAPTIVE_limiter_attack_band0,
      PARAM_Multiband5A_ADAPTIVE_limiter_attack_band0},
     Deferred::AdaptiveLimiter},
    {{PARAM_Multiband4A_ADAPTIVE_limiter_release_band0,
      PARAM_Multiband5A_ADAPTIVE_limiter_release_band0},
     Deferred::AdaptiveLimiter},
    {{PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_fast_band0,
      PARAM_Multiband5_dynamicattackrelease_dynamic_threshold_fast_band0},
     Deferred::DynamicSpeeds},
    {{PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_slow_band0,
      PARAM_Multiband5_dynamicattackrelease_dynamic_threshold_slow_band0},
     Deferred::DynamicSpeeds},
    {{PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0,
      PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0},
     Deferred::DynamicSpeeds},
    {{PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
      PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0},
     Deferred::DynamicSpeeds},
    {{PARAM_Multiband4_dynamicattackrelease_immediate_attack_band0,
      PARAM_Multiband5_dynamicattackrelease_immediate_attack_band0},
     Deferred::DynamicSpeeds},
    {{PARAM_Multiband4_covfefe_band0, PARAM_Multiband5_covfefe_band0}, Deferred::SlowDetection},
    {{PARAM_Multiband4_rms_allow_fast_s_db_band0, PARAM_Multiband5_rms_allow_fast_s_db_band0},
     Deferred::SlowDetection},
    {{PARAM_Multiband4_sdp_threshold_band0, PARAM_Multiband5_sdp_threshold_band0},
     Deferred::DropThreshold},
    {{PARAM_Multiband4_sdp_threshold_end_band0, PARAM_Multiband5_sdp_threshold_end_band0},
     Deferred::DropThreshold},
    {{ID_Multiband4_OUT_SDP_band0, ID_Multiband5_OUT_SDP_band0}, Deferred::DropThreshold},
    {{PARAM_Multiband4_sdp_speedup_band0, PARAM_Multiband5_sdp_speedup_band0},
     Deferred::DropSpeedup},
    {{PARAM_Multiband4_max_gate_speed_band0, PARAM_Multiband5_max_gate_speed_band0},
     Deferred::GateSpeed},
    {{PARAM_Multiband4_gate_speed_band0, PARAM_Multiband5_gate_speed_band0}, Deferred::GateSpeed},
    {{PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
      PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0},
     Deferred::MatrixMix},
};

// `deprecated` shows the legacy switches whatever the bands say.
bool deferredHolds(Deferred rule, const BandFlags& f, TypeTests t, bool deprecated) {
  switch (rule) {
    case Deferred::AttackLimited:
      return f.attackLimited;
    case Deferred::AttackFix:
      return t.analog && (f.attackFixOff || deprecated);
    case Deferred::ReleaseLimited:
      return t.analog && f.releaseLimited;
    case Deferred::ReleaseFix:
      return t.analog && (f.releaseFixOff || deprecated);
    case Deferred::Peak:
      return t.analog && f.peak;
    case Deferred::LimitSpeed:
      return f.limiter;
    case Deferred::LimitBeforeCompress:
      return t.analog && f.limiter;
    case Deferred::AdaptiveLimiter:
      return f.adaptiveLimiter;
    case Deferred::DynamicSpeeds:
      return t.analog && f.dynamicSpeeds;
    case Deferred::SlowDetection:
      return t.analog && f.slowDetection;
    case Deferred::DropThreshold:
      return f.suddenDrops || t.adaptive;
    case Deferred::DropSpeedup:
      return f.suddenDrops;
    case Deferred::GateSpeed:
      return t.analog && f.gate;
    case Deferred::MatrixMix:
      return t.adaptive && (f.matrixMix || deprecated);
  }
  return false;
}

// Whether a dynamic speed adjustment or either time it is relative to
// changed since the last look; all three marks are taken.
bool takeSpeedChanges(PassContext& ctx, int32_t adjustment, int32_t attack, int32_t release) {
  PassReads& r = ctx.reads;
  bool changed = r.chg(adjustment);
  changed |= r.chg(attack);
  changed |= r.chg(release);
  return changed;
}

// The detection choices of the digital type carry labels that name the
// analog equivalent; values and keys are the same, so a choice keeps its meaning.
void setDetectionList(PassContext& ctx, Parameter& p, bool digital) {
  ModelTreeSink sink(ctx.model, ctx.reads.f);
  sink.applyPost(p.id, TREE_POST_list, 0, 0,
                 digital ? TREE_LIST_PARAM_Singleband1_DetectionType
                         : TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0,
                 nullptr);
}

// A shape resistance with its auto fix on is shown times the factor the
// compressor computed for it; else as it is.
void setResistanceFactor(PassContext& ctx, Parameter& p, int32_t autoFix, float factor) {
  setDisplayScale(p, ctx.reads.v(autoFix) != 0 ? factor : 1.0f);
}

// The old compressor's switch that ties its ten speeds of one kind together.
// A speed changed since the last look sets all ten to its value (the
// highest changed band wins), unless the switch itself just changed; the
// record takes the linked speeds at once.
void linkOldSpeeds(PassContext& ctx, int32_t link, int32_t first) {
  PassReads& r = ctx.reads;
  if (r.e(link) == 0) return;
  bool changed = false;
  float value = 0;
  for (int32_t n = 0; n < kOldBands; ++n) {
    if (!r.chg(first + n)) continue;
    changed = true;
    value = static_cast<float>(r.v(first + n));
  }
  if (!changed || r.chg(link)) return;
  for (int32_t n = 0; n < kOldBands; ++n) {
    PFloat* f = floatItem(ctx, first + n);
    if (f == nullptr) continue;
    f->setValue(value);
    f->takeViewChanged(kPassView);
    storeOwnField(ctx, *f);
  }
}

// Speeds loaded from the record are no changes to link: pass B linked and
// stored them already.
void takeOldSpeedChanges(PassContext& ctx, int32_t link, int32_t first) {
  for (int32_t n = 0; n < kOldBands; ++n) ctx.reads.chg(first + n);
  ctx.reads.chg(link);
}

void setLabel(Parameter& p, const char* text) {
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(text));
}

}  // namespace

// A band's density and output steps, as its compressor computed them.
// Compressor 2's band edges stay editable, as the state pass keeps them.
void valueHook_bandEdgeEditable(PassContext& ctx, Parameter& p) { mbFrequencyEditable(ctx, p, 0); }

void valueHook_bandDensityFactor(PassContext& ctx, Parameter& p) {
  int32_t band = 0;
  const Multiband& m = compressorOf(p.id, &Multiband::density, band);
  setDisplayScale(p, loadSetting(ctx.settings.multiband[m.index].densityFactor[band]));
}

void valueHook_bandOutputFactor(PassContext& ctx, Parameter& p) {
  int32_t band = 0;
  const Multiband& m = compressorOf(p.id, &Multiband::output, band);
  setDisplayScale(p, loadSetting(ctx.settings.multiband[m.index].outputFactor[band]));
}

void valueHook_attackResistanceFactor(PassContext& ctx, Parameter& p) {
  int32_t band = 0;
  const Multiband& m = compressorOf(p.id, &Multiband::attackResistance, band);
  setResistanceFactor(ctx, p, m.attackAutoFix + band,
                      loadSetting(ctx.settings.multiband[m.index].attackResistanceFactor[band]));
}

void valueHook_releaseResistanceFactor(PassContext& ctx, Parameter& p) {
  int32_t band = 0;
  const Multiband& m = compressorOf(p.id, &Multiband::releaseResistance, band);
  setResistanceFactor(ctx, p, m.releaseAutoFix + band,
                      loadSetting(ctx.settings.multiband[m.index].releaseResistanceFactor[band]));
}

void valueHook_wideResistanceFactor(PassContext& ctx, Parameter& p) {
  const ProcessingSettings& s = ctx.settings;
  if (p.id == PARAM_Singleband3_releaseResistance) {
    setResistanceFactor(ctx, p, PARAM_Singleband3_releaseResistance_AutoFix,
                        loadSetting(s.widebandReleaseResistanceFactor));
  } else {
    setResistanceFactor(ctx, p, PARAM_Singleband3_attackResistance_AutoFix,
                        loadSetting(s.widebandAttackResistanceFactor));
  }
}

// Taken before a band's relative fast speed.
void valueHook_takeSpeedChanges(PassContext& ctx, Parameter& p) {
  int32_t band = 0;
  const Multiband& m = compressorOf(p.id, &Multiband::dynamicFast, band);
  ctx.valueMemory.speedsChanged =
      takeSpeedChanges(ctx, m.dynamic + band, m.downspeed + band, m.upspeed + band);
}

// Taken before the wideband compressor's relative fast speed.
void valueHook_takeWideSpeedChanges(PassContext& ctx, Parameter&) {
  ctx.valueMemory.speedsChanged =
      takeSpeedChanges(ctx, PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change,
                       PARAM_Singleband2_downspeed, PARAM_Singleband2_upspeed);
}

// The relative speeds are shown against those three, so every view redraws them.
void valueHook_markSpeedChanges(PassContext& ctx, Parameter& p) {
  if (ctx.valueMemory.speedsChanged) p.markViewChanged(-1, 1);
}

// A band's gate never stays below its hard threshold; the record keeps
// what was copied until the next pass.
void valueHook_raiseBandGate(PassContext& ctx, Parameter& p) {
  PFloat* gate = floatItem(
      ctx, PARAM_Multiband3_gate_band0 + (p.id - PARAM_Multiband4_gate_threshold_hard_band0));
  auto* hard = dynamic_cast<PFloat*>(&p);
  if (gate == nullptr || hard == nullptr) return;
  if (gate->getValue(5) < hard->getValue(5)) gate->setValue(hard->getValue(5));
}

// The band families whose availability depends on all bands, and the
// group headers of the compressor's main page that follow them.
void valueHook_multibandDeferred(PassContext& ctx, Parameter& p) {
  PassReads& r = ctx.reads;
  const Multiband& m = compressorOfItem(p.id);
  double bands = r.v(m.bands);
  TypeTests t = typeTests(m, r.v(m.type));
  BandFlags f = gatherBandFlags(ctx, m, bands, t.newer);
  for (int32_t b = 0; b < kMultibandBands; ++b) {
    bool used = b < bands && t.newer;
    for (const DeferredFamily& d : kDeferred) {
      setAvailable(ctx.model, d.firstBand[m.index] + b,
                   used && deferredHolds(d.rule, f, t, r.dep()));
    }
  }
  setAvailable(ctx.model, m.moreDeprecated, t.analog && f.slowDetection);
  setAvailable(ctx.model, m.moreAttackOil, t.analog && f.releaseLimited);
  if (m.moreReleaseSpeedup >= 0)
    setAvailable(ctx.model, m.moreReleaseSpeedup, f.releaseLimited || t.newer);
  setAvailable(ctx.model, m.moreDetectionPeak, t.analog && f.peak);
}

// A band label shows the band's frequency.
void valueHook_multibandLabel(PassContext& ctx, Parameter& p) {
  int32_t band = 0;
  const Multiband& m = compressorOf(p.id, &Multiband::label, band);
  char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz", ctx.reads.v(m.freq + band));
  setLabel(p, text);
}

// Changing the band count asks for the warning that explains what it resets.
void valueHook_bandCountWarning(PassContext&, Parameter& p) {
  if (auto* bands = dynamic_cast<PEnum*>(&p))
    bands->setWarningId(compressorOfItem(p.id).bandCountWarning);
}

// Once per matrix the compressor computed: the rows in automatic mode take
// it (their cells' own fields) as value and as reference, before the rows
// are copied.
void valueHook_couplingFromProcessing(PassContext& ctx, Parameter& p) {
  const Multiband& m = compressorOfItem(p.id);
  if (!takeCouplingReset(ctx.settings, m.index + 1)) return;
  for (int32_t row = 0; row < kMultibandBands; ++row) {
    if (ctx.reads.e(m.couplingAuto + row) == 0) continue;
    for (int32_t column = 0; column < kMultibandBands; ++column) {
      PFloat* cell = floatItem(ctx, m.couplingCell + row * kCouplingRowStride + column);
      if (cell == nullptr) continue;
      loadOwnField(ctx, *cell);
      cell->setDefaultValue(cell->getValue(5));
    }
  }
}

// A band's release factor while a sudden drop is protected, from the
// fields just copied: 1 + (change - 1) x (slow release x speed-up), fused.
void valueHook_suddenDropRelease(PassContext& ctx, Parameter& p) {
  int32_t band = 0;
  const Multiband& m = compressorOf(p.id, &Multiband::dropSpeedup, band);
  PassReads& r = ctx.reads;
  float change = static_cast<float>(r.field(m.dynamic + band));
  float slow = static_cast<float>(r.field(m.dynamicSlow + band));
  float speedup = static_cast<float>(r.field(m.dropSpeedup + band));
  storeSetting(ctx.settings.multiband[m.index].suddenDropRelease[band],
               std::fma(change - 1.0f, slow * speedup, 1.0f));
}

// In parallel mode compressor 2 cannot be heard alone. Pass A judges the
// mode by the value it loads, pass B by the live one and stores the switch
// as it leaves it, so the record never asks for it.
void valueHook_parallelHearOff(PassContext& ctx, Parameter& p) {
  auto* hear = dynamic_cast<PBool*>(&p);
  PassReads& r = ctx.reads;
  int32_t parallel = PARAM_Multiband5A_parallel_with_mb1;
  bool on = ctx.pass == Pass::A ? r.en(parallel) && r.field(parallel) != 0 : r.e(parallel) != 0;
  if (hear == nullptr || !on) return;
  hear->setValue(0);
  if (ctx.pass == Pass::B) storeOwnField(ctx, *hear);
}

void valueHook_detectionList(PassContext& ctx, Parameter& p) {
  setDetectionList(ctx, p, ctx.reads.v(PARAM_Multiband34_Type12) == 1);
}

void valueHook_wideDetectionList(PassContext& ctx, Parameter& p) {
  setDetectionList(ctx, p, ctx.reads.v(PARAM_Singleband2_Type12) == 1);
}

void valueHook_oldMultibandLabel(PassContext&, Parameter& p) {
  char text[8];
  std::snprintf(text, sizeof text, "%d",
                static_cast<int>(p.id - ID_MultibandLegacy_Label_band1 + 1));
  setLabel(p, text);
}

// Pass A: a negative clip level (never stored) shows as 20; else the field.
void valueHook_oldMultibandClipFromField(PassContext& ctx, Parameter& p) {
  auto* clip = dynamic_cast<PFloat*>(&p);
  if (clip != nullptr && clip->getValue(5) < 0)
    clip->setValue(20.0f);
  else
    loadOwnField(ctx, p);
}

// Pass B: a negative clip level leaves the stored one in place.
void valueHook_oldMultibandClipToField(PassContext& ctx, Parameter& p) {
  auto* clip = dynamic_cast<PFloat*>(&p);
  if (clip != nullptr && clip->getValue(5) >= 0) storeOwnField(ctx, p);
}

void valueHook_oldMultibandSpeedLinking(PassContext& ctx, Parameter&) {
  linkOldSpeeds(ctx, PARAM_MultibandLinkAttackSpeeds, PARAM_MultibandAtt1);
  linkOldSpeeds(ctx, PARAM_MultibandLinkDecaySpeeds, PARAM_MultibandDec1);
}

void valueHook_oldMultibandSpeedsLoaded(PassContext& ctx, Parameter&) {
  takeOldSpeedChanges(ctx, PARAM_MultibandLinkAttackSpeeds, PARAM_MultibandAtt1);
  takeOldSpeedChanges(ctx, PARAM_MultibandLinkDecaySpeeds, PARAM_MultibandDec1);
}

}  // namespace quillon
