// State-pass hooks of the compressor and stereo pages: the rules that gather
// over all bands of a multiband compressor, read what the compressors
// publish, or act on items other than their own.
#include <atomic>
#include <cstdint>

#include "params/displays/peq_param.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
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

// One multiband compressor's items, by the id of band 0 of each family.
struct MultibandStateItems {
  int32_t number;  // as the processing side counts them: 1 or 2
  int32_t bandsPage, couplingPage;
  int32_t bands, type;
  int32_t attackThreshold, attackAutoFix, releaseThreshold, releaseAutoFix;
  int32_t detection, limiter, dynamic, dynamicSlow, suddenDrop;
  int32_t gateHard, gateOther, channelMix;
  int32_t couplingCell, couplingAuto;
  int32_t moreDeprecated, moreAttackOil, moreDetectionPeak;
};

constexpr MultibandStateItems kMultiband1{
    1,
    ID_SUBLEVEL_MULTIBAND3_BANDS,
    ID_MULTIBAND3_MAIN_BANDCOUPLING_DETAILS,
    PARAM_Multiband3_Bands,
    PARAM_Multiband34_Type12,
    PARAM_Multiband4_attackSpeedThreshold_band0,
    PARAM_Multiband4_attackResistance_AutoFix_band0,
    PARAM_Multiband4_releaseSpeedThreshold_band0,
    PARAM_Multiband4_releaseResistance_AutoFix_band0,
    PARAM_Multiband3_DetectionType_band0,
    PARAM_Multiband4_legacy_limiter_band0,
    PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0,
    PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
    PARAM_Multiband4_sudden_drop_protection_band0,
    PARAM_Multiband4_gate_threshold_hard_band0,
    PARAM_Multiband3_gate_band0,
    PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
    PARAM_Multiband3_BandCouplingMatrix_1_1,
    PARAM_Multiband3_BandCouplingMatrix_Auto_1,
    ID_OPEN_MULTIBAND4_MORE_DEPRECATED,
    ID_OPEN_MULTIBAND4_MORE_ATTACK_OIL,
    ID_OPEN_MULTIBAND4_MORE_DETECTION_PEAK};

constexpr MultibandStateItems kMultiband2{
    2,
    ID_SUBLEVEL_MULTIBAND5_BANDS,
    ID_MULTIBAND5_MAIN_BANDCOUPLING_DETAILS,
    PARAM_Multiband5_Bands,
    PARAM_Multiband55_Type12,
    PARAM_Multiband5_attackSpeedThreshold_band0,
    PARAM_Multiband5_attackResistance_AutoFix_band0,
    PARAM_Multiband5_releaseSpeedThreshold_band0,
    PARAM_Multiband5_releaseResistance_AutoFix_band0,
    PARAM_Multiband5_DetectionType_band0,
    PARAM_Multiband5_legacy_limiter_band0,
    PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0,
    PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
    PARAM_Multiband5_sudden_drop_protection_band0,
    PARAM_Multiband5_gate_threshold_hard_band0,
    PARAM_Multiband5_gate_threshold_soft_band0,
    PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
    PARAM_Multiband5_BandCouplingMatrix_1_1,
    PARAM_Multiband5_BandCouplingMatrix_Auto_1,
    ID_OPEN_MULTIBAND5_MORE_DEPRECATED,
    ID_OPEN_MULTIBAND5_MORE_ATTACK_OIL,
    ID_OPEN_MULTIBAND5_MORE_DETECTION_PEAK};

const MultibandStateItems& multibandOf(int32_t id) {
  bool first = id == kMultiband1.bandsPage || id == kMultiband1.couplingPage ||
               (id >= kMultiband1.couplingAuto && id < kMultiband1.couplingAuto + kMultibandBands);
  return first ? kMultiband1 : kMultiband2;
}

// The compressor's type as the rules read it. Compressor 1 has a digital
// type 1 that runs none of the newer band rows; compressor 2 has the
// adaptive types 3 and 7, and only 7 mixes the channels of a band.
struct StateTypeTests {
  bool newer;     // the analog and adaptive rows are in use
  bool adaptive;  // an adaptive type
  bool mixing;    // the type that mixes channels per band
};

// The enable pass lets compressor 2's channel mix follow both adaptive types.
StateTypeTests stateTypeTests(const MultibandStateItems& m, double type, bool enablePass) {
  if (m.number == 1) return {type != 1, type == 3, type == 3};
  bool adaptive = type == 3 || type == 7;
  return {true, adaptive, enablePass ? adaptive : type == 7};
}

bool rmsDetection(double d) { return d == 5 || d == 6; }
bool peakDetection(double d) { return d != 0 && d != 7 && d != 10; }

// What the bands in use hold, gathered once all band pages are walked.
struct StateBandFlags {
  bool attackLimited, attackManual, releaseLimited, releaseManual, peak;
  bool limiter, adaptiveLimiter, dynamic, rms, suddenDrop, gate, mixChanged;
};

// A band's sudden-drop protection can act: it is on, with a limited release
// speed, an active dynamic adjustment and a positive slowdown. The enable
// pass reads the switch's value alone.
bool suddenDropActs(PassReads& r, const MultibandStateItems& m, int32_t b, bool enablePass) {
  bool on = enablePass ? r.v(m.suddenDrop + b) == 1 : r.e(m.suddenDrop + b) != 0;
  return on && r.act(m.releaseThreshold + b) && r.act(m.dynamic + b) && r.en(m.dynamicSlow + b) &&
         r.v(m.dynamicSlow + b) > 0;
}

StateBandFlags gatherBands(PassContext& ctx, const MultibandStateItems& m, const StateTypeTests& t,
                           int32_t bands, bool enablePass) {
  PassReads& r = ctx.reads;
  StateBandFlags f{};
  for (int32_t b = 0; b < kMultibandBands && b < bands; ++b) {
    // The channel mix counts for every band in use, whatever the type.
    Parameter* mix = ctx.model.getParam(m.channelMix + b);
    f.mixChanged |= mix != nullptr && mix->enabled && !mix->conditionBlocks();
    if (!t.newer) continue;
    double detection = r.v(m.detection + b);
    f.attackLimited |= r.rng(m.attackThreshold + b);
    f.attackManual |= r.v(m.attackAutoFix + b) == 0;
    f.releaseLimited |= r.rng(m.releaseThreshold + b);
    f.releaseManual |= r.v(m.releaseAutoFix + b) == 0;
    f.peak |= peakDetection(detection);
    f.limiter |= r.v(m.limiter + b) != 3;
    f.adaptiveLimiter |= r.v(m.limiter + b) == 3;
    // Compressor 1's adaptive type has no dynamic adjustment of its own.
    f.dynamic |= (m.number == 2 || !t.adaptive) && r.rng(m.dynamic + b);
    f.rms |= rmsDetection(detection);
    f.suddenDrop |= suddenDropActs(r, m, b, enablePass);
    f.gate |= r.rng(m.gateHard + b) || r.rng(m.gateOther + b);
  }
  return f;
}

enum class Needs {
  AttackLimited,
  AttackShape,
  ReleaseLimited,
  ReleaseShape,
  Peak,
  Limiter,
  LimiterBefore,
  AdaptiveLimiter,
  Dynamic,
  Rms,
  SuddenDropOrAdaptive,
  SuddenDrop,
  Gate,
  Mix
};

bool needHolds(Needs n, const StateBandFlags& f, const StateTypeTests& t, bool deprecated) {
  bool classic = !t.adaptive;
  switch (n) {
    case Needs::AttackLimited:
      return f.attackLimited;
    case Needs::AttackShape:
      return classic && (f.attackManual || deprecated);
    case Needs::ReleaseLimited:
      return classic && f.releaseLimited;
    case Needs::ReleaseShape:
      return classic && (f.releaseManual || deprecated);
    case Needs::Peak:
      return classic && f.peak;
    case Needs::Limiter:
      return f.limiter;
    case Needs::LimiterBefore:
      return classic && f.limiter;
    case Needs::AdaptiveLimiter:
      return f.adaptiveLimiter;
    case Needs::Dynamic:
      return classic && f.dynamic;
    case Needs::Rms:
      return classic && f.rms;
    case Needs::SuddenDropOrAdaptive:
      return f.suddenDrop || t.adaptive;
    case Needs::SuddenDrop:
      return f.suddenDrop;
    case Needs::Gate:
      return classic && f.gate;
    case Needs::Mix:
      return t.mixing && (f.mixChanged || deprecated);
  }
  return false;
}

struct ClosingFamily {
  int32_t band0[2];  // compressor 1, compressor 2
  Needs needs;
};

// In the order the families get their availability, band by band.
constexpr ClosingFamily kClosing[] = {
    {{PARAM_Multiband4_attackSpeedLetThrough_band0, PARAM_Multiband5_attackSpeedLetThrough_band0},
     Needs::AttackLimited},
    {{PARAM_Multiband4_attack_oil_temperature_rise_speed_band0,
      PARAM_Multiband5_attack_oil_temperature_rise_speed_band0},
     Needs::AttackLimited},
    {{PARAM_Multiband4_attackResistance_AutoFix_band0,
      PARAM_Multiband5_attackResistance_AutoFix_band0},
     Needs::AttackShape},
    {{PARAM_Multiband4_releaseSpeedLetThrough_band0, PARAM_Multiband5_releaseSpeedLetThrough_band0},
     Needs::ReleaseLimited},
    {{PARAM_Multiband4_release_oil_temperature_rise_speed_band0,
      PARAM_Multiband5_release_oil_temperature_rise_speed_band0},
     Needs::ReleaseLimited},
    {{PARAM_Multiband4_releaseResistance_AutoFix_band0,
      PARAM_Multiband5_releaseResistance_AutoFix_band0},
     Needs::ReleaseShape},
    {{PARAM_Multiband4_peak_mode_band0, PARAM_Multiband5_peak_mode_band0}, Needs::Peak},
    {{PARAM_Multiband4_limit_speed_band0, PARAM_Multiband5_limit_speed_band0}, Needs::Limiter},
    {{PARAM_Multiband3_limit_before_compress_band0, PARAM_Multiband5_limit_before_compress_band0},
     Needs::LimiterBefore},
    {{PARAM_Multiband4A_ADAPTIVE_limiter_attack_band0,
      PARAM_Multiband5A_ADAPTIVE_limiter_attack_band0},
     Needs::AdaptiveLimiter},
    {{PARAM_Multiband4A_ADAPTIVE_limiter_release_band0,
      PARAM_Multiband5A_ADAPTIVE_limiter_release_band0},
     Needs::AdaptiveLimiter},
    {{PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_fast_band0,
      PARAM_Multiband5_dynamicattackrelease_dynamic_threshold_fast_band0},
     Needs::Dynamic},
    {{PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_slow_band0,
      PARAM_Multiband5_dynamicattackrelease_dynamic_threshold_slow_band0},
     Needs::Dynamic},
    {{PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0,
      PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0},
     Needs::Dynamic},
    {{PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
      PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0},
     Needs::Dynamic},
    {{PARAM_Multiband4_dynamicattackrelease_immediate_attack_band0,
      PARAM_Multiband5_dynamicattackrelease_immediate_attack_band0},
     Needs::Dynamic},
    {{PARAM_Multiband4_covfefe_band0, PARAM_Multiband5_covfefe_band0}, Needs::Rms},
    {{PARAM_Multiband4_rms_allow_fast_s_db_band0, PARAM_Multiband5_rms_allow_fast_s_db_band0},
     Needs::Rms},
    {{PARAM_Multiband4_sdp_threshold_band0, PARAM_Multiband5_sdp_threshold_band0},
     Needs::SuddenDropOrAdaptive},
    {{PARAM_Multiband4_sdp_threshold_end_band0, PARAM_Multiband5_sdp_threshold_end_band0},
     Needs::SuddenDropOrAdaptive},
    {{ID_Multiband4_OUT_SDP_band0, ID_Multiband5_OUT_SDP_band0}, Needs::SuddenDropOrAdaptive},
    {{PARAM_Multiband4_sdp_speedup_band0, PARAM_Multiband5_sdp_speedup_band0}, Needs::SuddenDrop},
    {{PARAM_Multiband4_max_gate_speed_band0, PARAM_Multiband5_max_gate_speed_band0}, Needs::Gate},
    {{PARAM_Multiband4_gate_speed_band0, PARAM_Multiband5_gate_speed_band0}, Needs::Gate},
    {{PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
      PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0},
     Needs::Mix},
};

// The families and group headers whose availability depends on every band
// in use.
void closeBands(PassContext& ctx, const MultibandStateItems& m, bool enablePass) {
  double type = ctx.reads.v(m.type);
  StateTypeTests t = stateTypeTests(m, type, enablePass);
  auto bands = static_cast<int32_t>(ctx.reads.v(m.bands));
  StateBandFlags f = gatherBands(ctx, m, t, bands, enablePass);
  bool deprecated = ctx.reads.dep();
  for (int32_t b = 0; b < kMultibandBands; ++b) {
    bool used = b < bands && t.newer;
    for (const ClosingFamily& c : kClosing) {
      setAvailable(ctx.model, c.band0[m.number - 1] + b,
                   used && needHolds(c.needs, f, t, deprecated));
    }
  }
  setAvailable(ctx.model, m.moreDeprecated, !t.adaptive && f.rms);
  setAvailable(ctx.model, m.moreAttackOil, !t.adaptive && f.releaseLimited);
  setAvailable(ctx.model, m.moreDetectionPeak, !t.adaptive && f.peak);
  if (m.number == 1) setAvailable(ctx.model, ID_OPEN_MULTIBAND4_MORE_RELEASE_SPEEDUP, t.newer);
}

// A compressor's display factors that follow its stages, by family.
struct FactorFamily {
  int32_t band0;
  int32_t compressor;  // 0 the wideband compressor
  int32_t kind;        // TreeFactorKind
  int32_t autoFix;     // band 0 of the switch that selects the factor, or -1
};

constexpr FactorFamily kFactors[] = {
    {PARAM_Multiband3_amplification_out_band0, 1, TREE_FACTOR_output, -1},
    {PARAM_Multiband4_DensityDrive_band0, 1, TREE_FACTOR_density, -1},
    {PARAM_Multiband4_attackResistance_band0, 1, TREE_FACTOR_attackCompensation,
     PARAM_Multiband4_attackResistance_AutoFix_band0},
    {PARAM_Multiband4_releaseResistance_band0, 1, TREE_FACTOR_releaseCompensation,
     PARAM_Multiband4_releaseResistance_AutoFix_band0},
    {PARAM_Multiband5_amplification_out_band0, 2, TREE_FACTOR_output, -1},
    {PARAM_Multiband5_DensityDrive_band0, 2, TREE_FACTOR_density, -1},
    {PARAM_Multiband5_attackResistance_band0, 2, TREE_FACTOR_attackCompensation,
     PARAM_Multiband5_attackResistance_AutoFix_band0},
    {PARAM_Multiband5_releaseResistance_band0, 2, TREE_FACTOR_releaseCompensation,
     PARAM_Multiband5_releaseResistance_AutoFix_band0},
    {PARAM_Singleband3_attackResistance, 0, TREE_FACTOR_attackCompensation,
     PARAM_Singleband3_attackResistance_AutoFix},
    {PARAM_Singleband3_releaseResistance, 0, TREE_FACTOR_releaseCompensation,
     PARAM_Singleband3_releaseResistance_AutoFix},
};

// What a compressor computed for a band's display, as it published it in
// the settings record (the wideband compressor only its two resistances).
float publishedFactor(PassContext& ctx, int32_t compressor, int32_t band, int32_t kind) {
  const ProcessingSettings& s = ctx.settings;
  if (compressor == 0) {
    bool attack = kind == TREE_FACTOR_attackCompensation;
    return loadSetting(attack ? s.widebandAttackResistanceFactor
                              : s.widebandReleaseResistanceFactor);
  }
  const ProcessingSettings::MultibandExchange& x = s.multiband[compressor - 1];
  switch (kind) {
    case TREE_FACTOR_attackCompensation:
      return loadSetting(x.attackResistanceFactor[band]);
    case TREE_FACTOR_releaseCompensation:
      return loadSetting(x.releaseResistanceFactor[band]);
    case TREE_FACTOR_density:
      return loadSetting(x.densityFactor[band]);
    default:
      return loadSetting(x.outputFactor[band]);
  }
}

// The three settings whose change changes what a band's two relative speed
// limits show, by the fast limit's band 0.
struct SpeedItems {
  int32_t fastLimit, adjustment, attack, release;
};

constexpr SpeedItems kSpeeds[] = {
    {PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0,
     PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0,
     PARAM_Multiband3_downspeed_band0, PARAM_Multiband3_upspeed_band0},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0,
     PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0,
     PARAM_Multiband5_downspeed_band0, PARAM_Multiband5_upspeed_band0},
    {PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_fast,
     PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change, PARAM_Singleband2_downspeed,
     PARAM_Singleband2_upspeed},
};

// The legacy compressor's ten bands and their speed links.
constexpr int32_t kLegacyBands = 10;

void linkSpeeds(PassReads& r, Model& model, int32_t link, int32_t band1) {
  if (r.e(link) == 0) return;
  bool any = false;
  double value = 0;
  for (int32_t n = 0; n < kLegacyBands; ++n) {
    if (!r.chg(band1 + n)) continue;
    any = true;
    value = r.v(band1 + n);
  }
  // A switch just turned on links from the next change on.
  if (!any || r.chg(link)) return;
  for (int32_t n = 0; n < kLegacyBands; ++n) {
    if (auto* f = dynamic_cast<PFloat*>(model.getParam(band1 + n)))
      f->setValue(static_cast<float>(value));
  }
}

}  // namespace

void mbClosingAvailability(PassContext& ctx, Parameter& p, int32_t) {
  closeBands(ctx, multibandOf(p.id), false);
}

void mbClosingAvailabilityD(PassContext& ctx, Parameter& p, int32_t) {
  closeBands(ctx, multibandOf(p.id), true);
}

// Shared by the state pass and the value passes: whichever runs first
// after the compressor published a matrix takes the request.
// The compressor sets the byte from its own thread: reading and clearing it
// in one step loses no request set in between.
bool takeCouplingReset(ProcessingSettings& settings, int32_t compressor) {
  uint8_t& request = settings.multiband[compressor - 1].couplingReset;
  return std::atomic_ref<uint8_t>(request).exchange(0, std::memory_order_relaxed) != 0;
}

// A coupling matrix newly computed by the processing side (into the
// cells' own fields of the record) reaches the cells of the rows in
// automatic mode once.
void mbCouplingFromProcessing(PassContext& ctx, Parameter& p, int32_t) {
  const MultibandStateItems& m = multibandOf(p.id);
  if (!takeCouplingReset(ctx.settings, m.number)) return;
  for (int32_t row = 0; row < kMultibandBands; ++row) {
    if (ctx.reads.e(m.couplingAuto + row) == 0) continue;
    for (int32_t column = 0; column < kMultibandBands; ++column) {
      const int32_t id = m.couplingCell + row * kCouplingRowStride + column;
      auto* cell = dynamic_cast<PFloat*>(ctx.model.getParam(id));
      if (cell != nullptr) cell->setValue(static_cast<float>(ctx.reads.field(id)));
    }
  }
}

// While a row is automatic and the processing side holds a valid matrix,
// the row's cells show it.
void mbCouplingLive(PassContext& ctx, Parameter& p, int32_t row) {
  const MultibandStateItems& m = multibandOf(p.id);
  if (!p.enabled || ctx.reads.v(p.id) == 0 || !ctx.services.couplingValid(m.number)) return;
  for (int32_t column = 0; column < kMultibandBands; ++column) {
    auto* cell = dynamic_cast<PFloat*>(
        ctx.model.getParam(m.couplingCell + row * kCouplingRowStride + column));
    if (cell != nullptr)
      cell->setValue(static_cast<float>(ctx.services.couplingValue(m.number, row, column)));
  }
}

// A progressive ratio switched away from its loaded setting marks the band
// as using the updated progressive ratio.
void mbProgressiveRatioMarker(PassContext& ctx, Parameter& p, int32_t i) {
  auto* ratio = dynamic_cast<PBool*>(&p);
  if (ratio == nullptr || ratio->getValue(5) == ratio->getValue(2)) return;
  int32_t marker = p.id == PARAM_Multiband3_ratio_progressive_band0 + i
                       ? PARAM_Multiband3_ratio_progressive_UPDATED_band0
                       : PARAM_Multiband5_ratio_progressive_UPDATED_band0;
  if (auto* updated = dynamic_cast<PBool*>(ctx.model.getParam(marker + i))) updated->setValue(1);
}

void mbBandCountWarning(PassContext&, Parameter& p, int32_t) {
  auto* bands = dynamic_cast<PEnum*>(&p);
  if (bands != nullptr)
    bands->setWarningId(p.id == PARAM_Multiband3_Bands ? PARAM_WARNING_MBBANDS
                                                       : PARAM_WARNING_MB5BANDS);
}

void mbBandDisplayFactor(PassContext& ctx, Parameter& p, int32_t i) {
  auto* f = dynamic_cast<PFloat*>(&p);
  if (f == nullptr) return;
  for (const FactorFamily& c : kFactors) {
    if (c.band0 + i != p.id) continue;
    bool automatic = c.autoFix < 0 || ctx.reads.v(c.autoFix + i) != 0;
    f->setDisplayScale(automatic ? publishedFactor(ctx, c.compressor, i, c.kind) : 1.0f);
    return;
  }
}

void mbTakeSpeedChanges(PassContext& ctx, Parameter& p, int32_t i) {
  for (const SpeedItems& s : kSpeeds) {
    if (s.fastLimit + i != p.id) continue;
    // All three marks are taken, whatever the first ones say.
    bool changed = ctx.reads.chg(s.adjustment + i);
    changed = ctx.reads.chg(s.attack + i) || changed;
    changed = ctx.reads.chg(s.release + i) || changed;
    ctx.valueMemory.bandSpeedChanged = changed;
    return;
  }
}

void mbMarkSpeedChanges(PassContext& ctx, Parameter& p, int32_t) {
  if (ctx.valueMemory.bandSpeedChanged) p.markViewChanged(-1, 1);
}

// The adaptive type shows the stop threshold scaled, over a shorter range.
void mbThresholdStopMaximum(PassContext& ctx, Parameter& p, int32_t) {
  if (auto* f = dynamic_cast<PFloat*>(&p))
    f->setMaximum(ctx.reads.v(PARAM_Multiband34_Type12) == 3 ? 131072.0f : 524288.0f);
}

// The same derivation as the value passes, from the band's fields.
void mbSuddenDropRelease(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_suddenDropRelease(ctx, p);
}

// The digital type names the detection types after what they do there;
// values and keys stay the same, so a stored choice keeps its meaning.
void mbDetectionList(PassContext& ctx, Parameter& p, int32_t) {
  bool wideband = p.id == PARAM_Singleband2_DetectionType;
  bool digital = ctx.reads.v(wideband ? PARAM_Singleband2_Type12 : PARAM_Multiband34_Type12) == 1;
  int32_t list = digital ? TREE_LIST_PARAM_Singleband1_DetectionType
                         : TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0;
  ModelTreeSink(ctx.model, TreeFlags{}).applyPost(p.id, TREE_POST_list, 0, 0, list, nullptr);
}

void mbLinkLegacySpeeds(PassContext& ctx, Parameter&, int32_t) {
  linkSpeeds(ctx.reads, ctx.model, PARAM_MultibandLinkAttackSpeeds, PARAM_MultibandAtt1);
  linkSpeeds(ctx.reads, ctx.model, PARAM_MultibandLinkDecaySpeeds, PARAM_MultibandDec1);
}

// Running in parallel with compressor 1, compressor 2 cannot be heard alone.
void mbParallelHearOff(PassContext& ctx, Parameter& p, int32_t) {
  auto* hear = dynamic_cast<PBool*>(&p);
  if (hear != nullptr && ctx.reads.e(PARAM_Multiband5A_parallel_with_mb1) != 0) hear->setValue(0);
}

void mbFrequencyEditable(PassContext&, Parameter& p, int32_t) { p.setRemoteEditable(true); }

void widebandCurveRefresh(PassContext&, Parameter& p, int32_t) {
  if (auto* curve = dynamic_cast<PPeq*>(&p)) curve->updateResponse(PPeq::kRefreshKeep, false);
}

// The wall roughness is set in metres of the room but shown in millimetres
// scaled to the distance the room calculation works at.
void reverbWallScale(PassContext& ctx, Parameter& p, int32_t) {
  double distance = ctx.services.reverbWorkingDistance();
  auto* f = dynamic_cast<PFloat*>(&p);
  if (f != nullptr && distance > 0) f->setDisplayScale(static_cast<float>(100.0 * distance));
}

}  // namespace quillon
