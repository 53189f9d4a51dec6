// Value-pass hooks of the compressors (multiband compressor 1, the wideband
// compressor and their old forms): rules that look at other items than the
// one copied, or at all bands at once.
#include <cstdio>

#include "params/enum_param.h"
#include "params/float_params.h"
#include "params/ids.h"
#include "params/model.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/passes/value_services.h"
#include "params/tree/choice_lists.h"
#include "params/tree/model_sink.h"
#include "params/text_params.h"
#include "params/tree/param_ids.h"
#include "params/tree/tree_rows.h"

namespace {

constexpr int32_t kBands = 9;
constexpr int32_t kOldBands = 10;

PFloat* floatItem(PassContext& ctx, int32_t id) { return dynamic_cast<PFloat*>(ctx.model.getParam(id)); }

void setAvailable(PassContext& ctx, int32_t id, bool on) {
  if (Parameter* p = ctx.model.getParam(id)) p->setAvailable(on);
}

void setDisplayScale(Parameter& p, float factor) {
  if (auto* f = dynamic_cast<PFloat*>(&p)) f->setDisplayScale(factor);
}

// What the band items say, gathered over the bands in use (b < N, type
// analog or adaptive): the items that depend on other bands take their
// availability from these once every band is copied.
struct BandFlags {
  bool attackLimited = false;   // some band's attack speed threshold is in range
  bool attackFixOff = false;    // some band's attack shape is not compensated
  bool releaseLimited = false;  // some band's release speed threshold is in range
  bool releaseFixOff = false;   // some band's release shape is not compensated
  bool dynamicSpeeds = false;   // some analog band adjusts its speeds
  bool adaptiveLimiter = false; // some band runs the adaptive limiter
  bool matrixMix = false;       // some band's channel mix differs from its stored value
  bool gate = false;            // some band's gate is on
  bool limiter = false;         // some band's limiter is not the traditional one
  bool peak = false;            // some band detects peaks
  bool slowDetection = false;   // some band detects by real RMS (5 or 6)
  bool suddenDrops = false;     // some band protects against sudden drops
};

bool detectsPeaks(double d) { return d != 0 && d != 7 && d != 10; }

BandFlags gatherBandFlags(PassContext& ctx, double type, double bands) {
  PassReads& r = ctx.reads;
  BandFlags f;
  for (int32_t b = 0; b < kBands && b < bands; ++b) {
    if (type == 1) break;
    int32_t adjustment = PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0 + b;
    int32_t release = PARAM_Multiband4_releaseSpeedThreshold_band0 + b;
    int32_t slowdown = PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + b;
    double detection = r.v(PARAM_Multiband3_DetectionType_band0 + b);
    f.attackLimited |= r.rng(PARAM_Multiband4_attackSpeedThreshold_band0 + b);
    f.attackFixOff |= r.v(PARAM_Multiband4_attackResistance_AutoFix_band0 + b) == 0;
    f.releaseLimited |= r.rng(release);
    f.releaseFixOff |= r.v(PARAM_Multiband4_releaseResistance_AutoFix_band0 + b) == 0;
    f.dynamicSpeeds |= type != 3 && r.rng(adjustment);
    f.adaptiveLimiter |= r.v(PARAM_Multiband4A_ADAPTIVE_limiter_band0 + b) != 0;
    Parameter* mix = ctx.model.getParam(PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0 + b);
    f.matrixMix |= mix != nullptr && mix->enabled && !mix->matchesVariant(0);
    f.gate |= r.rng(PARAM_Multiband4_gate_threshold_hard_band0 + b) || r.rng(PARAM_Multiband3_gate_band0 + b);
    f.limiter |= r.v(PARAM_Multiband4_legacy_limiter_band0 + b) != 3;
    f.peak |= detectsPeaks(detection);
    f.slowDetection |= detection == 5 || detection == 6;
    f.suddenDrops |= r.v(PARAM_Multiband4_sudden_drop_protection_band0 + b) != 0 && r.act(release) &&
                     r.act(adjustment) && r.en(slowdown) && r.v(slowdown) > 0;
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
  int32_t firstBand;
  Deferred rule;
};

const DeferredFamily kDeferred[] = {
    {PARAM_Multiband4_attackSpeedLetThrough_band0, Deferred::AttackLimited},
    {PARAM_Multiband4_attack_oil_temperature_rise_speed_band0, Deferred::AttackLimited},
    {PARAM_Multiband4_attackResistance_AutoFix_band0, Deferred::AttackFix},
    {PARAM_Multiband4_releaseSpeedLetThrough_band0, Deferred::ReleaseLimited},
    {PARAM_Multiband4_release_oil_temperature_rise_speed_band0, Deferred::ReleaseLimited},
    {PARAM_Multiband4_releaseResistance_AutoFix_band0, Deferred::ReleaseFix},
    {PARAM_Multiband4_peak_mode_band0, Deferred::Peak},
    {PARAM_Multiband4_limit_speed_band0, Deferred::LimitSpeed},
    {PARAM_Multiband3_limit_before_compress_band0, Deferred::LimitBeforeCompress},
    {PARAM_Multiband4A_ADAPTIVE_limiter_attack_band0, Deferred::AdaptiveLimiter},
    {PARAM_Multiband4A_ADAPTIVE_limiter_release_band0, Deferred::AdaptiveLimiter},
    {PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_fast_band0, Deferred::DynamicSpeeds},
    {PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_slow_band0, Deferred::DynamicSpeeds},
    {PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0, Deferred::DynamicSpeeds},
    {PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0, Deferred::DynamicSpeeds},
    {PARAM_Multiband4_dynamicattackrelease_immediate_attack_band0, Deferred::DynamicSpeeds},
    {PARAM_Multiband4_covfefe_band0, Deferred::SlowDetection},
    {PARAM_Multiband4_rms_allow_fast_s_db_band0, Deferred::SlowDetection},
    {PARAM_Multiband4_sdp_threshold_band0, Deferred::DropThreshold},
    {PARAM_Multiband4_sdp_threshold_end_band0, Deferred::DropThreshold},
    {ID_Multiband4_OUT_SDP_band0, Deferred::DropThreshold},
    {PARAM_Multiband4_sdp_speedup_band0, Deferred::DropSpeedup},
    {PARAM_Multiband4_max_gate_speed_band0, Deferred::GateSpeed},
    {PARAM_Multiband4_gate_speed_band0, Deferred::GateSpeed},
    {PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0, Deferred::MatrixMix},
};

// Type 1 digital, 2 analog, 3 adaptive; `deprecated` shows the legacy
// switches whatever the bands say.
bool deferredHolds(Deferred rule, const BandFlags& f, double type, bool deprecated) {
  bool notAdaptive = type != 3;
  switch (rule) {
    case Deferred::AttackLimited: return f.attackLimited;
    case Deferred::AttackFix: return notAdaptive && (f.attackFixOff || deprecated);
    case Deferred::ReleaseLimited: return notAdaptive && f.releaseLimited;
    case Deferred::ReleaseFix: return notAdaptive && (f.releaseFixOff || deprecated);
    case Deferred::Peak: return notAdaptive && f.peak;
    case Deferred::LimitSpeed: return f.limiter;
    case Deferred::LimitBeforeCompress: return notAdaptive && f.limiter;
    case Deferred::AdaptiveLimiter: return f.adaptiveLimiter;
    case Deferred::DynamicSpeeds: return notAdaptive && f.dynamicSpeeds;
    case Deferred::SlowDetection: return notAdaptive && f.slowDetection;
    case Deferred::DropThreshold: return f.suddenDrops || type == 3;
    case Deferred::DropSpeedup: return f.suddenDrops;
    case Deferred::GateSpeed: return notAdaptive && f.gate;
    case Deferred::MatrixMix: return type == 3 && (f.matrixMix || deprecated);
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
                 digital ? TREE_LIST_PARAM_Singleband1_DetectionType : TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0,
                 nullptr);
}

// A shape resistance with its auto fix on is shown times the factor the
// compressor computed for it; else as it is.
void setResistanceFactor(PassContext& ctx, Parameter& p, int32_t autoFix) {
  setDisplayScale(p, ctx.reads.v(autoFix) != 0 ? valueServices(ctx).processingFactor(p.id) : 1.0f);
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

// A display step the processing computes for the item (band density and
// output steps); 1 while it has none.
void valueHook_processingFactor(PassContext& ctx, Parameter& p) {
  setDisplayScale(p, valueServices(ctx).processingFactor(p.id));
}

void valueHook_resistanceFactor(PassContext& ctx, Parameter& p) {
  bool release = p.id >= PARAM_Multiband4_releaseResistance_band0 && p.id < PARAM_Multiband4_releaseResistance_band0 + kBands;
  setResistanceFactor(ctx, p, release ? PARAM_Multiband4_releaseResistance_AutoFix_band0 + (p.id - PARAM_Multiband4_releaseResistance_band0)
                                      : PARAM_Multiband4_attackResistance_AutoFix_band0 + (p.id - PARAM_Multiband4_attackResistance_band0));
}

void valueHook_wideResistanceFactor(PassContext& ctx, Parameter& p) {
  setResistanceFactor(ctx, p, p.id == PARAM_Singleband3_releaseResistance ? PARAM_Singleband3_releaseResistance_AutoFix
                                                                          : PARAM_Singleband3_attackResistance_AutoFix);
}

// Taken before a band's relative fast speed.
void valueHook_takeSpeedChanges(PassContext& ctx, Parameter& p) {
  int32_t band = p.id - PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0;
  ctx.valueMemory.speedsChanged =
      takeSpeedChanges(ctx, PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0 + band,
                       PARAM_Multiband3_downspeed_band0 + band, PARAM_Multiband3_upspeed_band0 + band);
}

// Taken before the wideband compressor's relative fast speed.
void valueHook_takeWideSpeedChanges(PassContext& ctx, Parameter&) {
  ctx.valueMemory.speedsChanged = takeSpeedChanges(ctx, PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change,
                                                   PARAM_Singleband2_downspeed, PARAM_Singleband2_upspeed);
}

// The relative speeds are shown against those three, so every view redraws them.
void valueHook_markSpeedChanges(PassContext& ctx, Parameter& p) {
  if (ctx.valueMemory.speedsChanged) p.markViewChanged(-1, 1);
}

// A band's gate never stays below its hard threshold; the record keeps
// what was copied until the next pass.
void valueHook_raiseBandGate(PassContext& ctx, Parameter& p) {
  PFloat* gate = floatItem(ctx, PARAM_Multiband3_gate_band0 + (p.id - PARAM_Multiband4_gate_threshold_hard_band0));
  auto* hard = dynamic_cast<PFloat*>(&p);
  if (gate == nullptr || hard == nullptr) return;
  if (gate->getValue(5) < hard->getValue(5)) gate->setValue(hard->getValue(5));
}

// The band families whose availability depends on all bands, and four
// group headers of the speeds page.
void valueHook_multibandDeferred(PassContext& ctx, Parameter&) {
  PassReads& r = ctx.reads;
  double type = r.v(PARAM_Multiband34_Type12);
  double bands = r.v(PARAM_Multiband3_Bands);
  BandFlags f = gatherBandFlags(ctx, type, bands);
  for (int32_t b = 0; b < kBands; ++b) {
    bool used = b < bands && type != 1;
    for (const DeferredFamily& d : kDeferred) {
      setAvailable(ctx, d.firstBand + b, used && deferredHolds(d.rule, f, type, r.dep()));
    }
  }
  setAvailable(ctx, ID_OPEN_MULTIBAND4_MORE_DEPRECATED, type != 3 && f.slowDetection);
  setAvailable(ctx, ID_OPEN_MULTIBAND4_MORE_ATTACK_OIL, type != 3 && f.releaseLimited);
  setAvailable(ctx, ID_OPEN_MULTIBAND4_MORE_RELEASE_SPEEDUP, f.releaseLimited || type != 1);
  setAvailable(ctx, ID_OPEN_MULTIBAND4_MORE_DETECTION_PEAK, type != 3 && f.peak);
}

// A band label shows the band's frequency.
void valueHook_multibandLabel(PassContext& ctx, Parameter& p) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz", ctx.reads.v(PARAM_Multiband3_Freq_band0 + (p.id - ID_Multiband3_Label_band0)));
  setLabel(p, text);
}

void valueHook_detectionList(PassContext& ctx, Parameter& p) {
  setDetectionList(ctx, p, ctx.reads.v(PARAM_Multiband34_Type12) == 1);
}

void valueHook_wideDetectionList(PassContext& ctx, Parameter& p) {
  setDetectionList(ctx, p, ctx.reads.v(PARAM_Singleband2_Type12) == 1);
}

void valueHook_oldMultibandLabel(PassContext&, Parameter& p) {
  char text[8];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(p.id - ID_MultibandLegacy_Label_band1 + 1));
  setLabel(p, text);
}

// Pass A: a negative clip level (never stored) shows as 20; else the field.
void valueHook_oldMultibandClipFromField(PassContext& ctx, Parameter& p) {
  auto* clip = dynamic_cast<PFloat*>(&p);
  if (clip != nullptr && clip->getValue(5) < 0) clip->setValue(20.0f);
  else loadOwnField(ctx, p);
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
