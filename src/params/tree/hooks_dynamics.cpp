// Hooks of the dynamics pages: rules that read more than earlier settings.
#include <cmath>
#include <cstdio>

#include "params/tree/choice_lists.h"
#include "params/tree/multiband_layout.h"
#include "params/tree/parametric_eq.h"
#include "params/tree/sink_availability.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

// The wideband level meter and its label are shown only while the AGC
// stage reports a wideband level; with the legacy AGC it also needs more
// than two bands.
bool agcWidebandShown(TreeContext& ctx) {
  TreeSink& sink = ctx.sink;
  bool wideband = ctx.services.processingValue(ID_Agc_OutBar_S) != 0;
  if (sink.value(PARAM_Agc_Type12) == 1)
    return wideband && sink.value(PARAM_Dualband_UseTwoBands) > 2;
  return wideband;
}

// A band label starts as the band's centre frequency.
void frequencyLabel(TreeContext& ctx, TreeItem* item, int32_t frequencyId) {
  static thread_local char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz", ctx.sink.value(frequencyId));
  item->initialText = text;
}

// A dynamic speed adjustment and the attack and release times its relative
// speedup and slowdown are shown in.
struct DynamicSpeeds {
  int32_t adjustment;
  int32_t attack;
  int32_t release;
};

// Whether the last dynamic speeds looked at changed; taken once, used by the
// relative speedup and slowdown registered after them.
thread_local bool dynamicSpeedsChanged = false;

void takeDynamicChanges(TreeSink& sink, const DynamicSpeeds& s) {
  bool changed = sink.takeViewChanged(s.adjustment);
  changed |= sink.takeViewChanged(s.attack);
  changed |= sink.takeViewChanged(s.release);
  dynamicSpeedsChanged = changed;
}

// With its auto fix on, a shape shows its value times the factor the
// compressor computed for it; else as it is.
void shapeScale(TreeContext& ctx, TreeItem* item, int32_t autoFix) {
  double factor = ctx.sink.value(autoFix) != 0 ? ctx.services.processingValue(item->id) : 1;
  ctx.sink.applyPost(item->id, TREE_POST_scale, factor, 0, 0, nullptr);
}

// A special end is stored nudged a millionth of its size into the range,
// except the ends 0 and 1; a value is in range strictly inside its ends.
double nudged(double end, double direction) {
  return end == 0 || end == 1 ? end : end * (1 + direction * 1e-6);
}
bool aboveLowEnd(double value, double end) { return value > nudged(end, 1); }
bool belowHighEnd(double value, double end) { return value < nudged(end, -1); }

// What the band items of multiband compressor 1 registered so far say,
// gathered over all bands; the items that depend on other bands get their
// availability from these once every band is registered.
struct MultibandFlags {
  bool exceedAttack = false;     // a live band's maximum attack speed is limited
  bool attackFixOff = false;     // a live band's attack shape is not compensated
  bool exceedRelease = false;    // a live band's maximum release speed is limited
  bool releaseFixOff = false;    // a live band's release shape is not compensated
  bool dynamicSpeeds = false;    // an analog band adjusts its speeds
  bool adaptiveLimiter = false;  // some band is live
  bool matrixMix = false;        // a live band's channel mix is shown
  bool gate = false;             // a live band's input gate is on
  bool limitSpeed = false;       // a live band's limiter is not the traditional one
  bool peak = false;             // some band is live
  bool suddenDrops = false;      // a live band protects against sudden drops
};

MultibandFlags multibandFlags(TreeSink& s, double type, double bands) {
  MultibandFlags f;
  for (int32_t i = 0; i < kMultibandBands; ++i) {
    bool used = i < bands;
    bool live = used && type != 1;
    f.exceedAttack |=
        live && belowHighEnd(s.value(PARAM_Multiband4_attackSpeedThreshold_band0 + i), 49);
    f.attackFixOff |= live && s.value(PARAM_Multiband4_attackResistance_AutoFix_band0 + i) == 0;
    f.exceedRelease |=
        live && belowHighEnd(s.value(PARAM_Multiband4_releaseSpeedThreshold_band0 + i), 49);
    f.releaseFixOff |= live && s.value(PARAM_Multiband4_releaseResistance_AutoFix_band0 + i) == 0;
    int32_t adjustment = PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0 + i;
    f.dynamicSpeeds |= used && type == 2 && aboveLowEnd(s.value(adjustment), 1);
    f.adaptiveLimiter |= live;
    f.matrixMix |=
        live && s.enabled(PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0 + i) != 0;
    f.gate |= live && (aboveLowEnd(s.value(PARAM_Multiband4_gate_threshold_hard_band0 + i), 0.3) ||
                       aboveLowEnd(s.value(PARAM_Multiband3_gate_band0 + i), 0.3));
    f.limitSpeed |= live && s.value(PARAM_Multiband4_legacy_limiter_band0 + i) != 3;
    f.peak |= live;
    int32_t release = PARAM_Multiband4_releaseSpeedThreshold_band0 + i;
    int32_t slowdown =
        PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + i;
    bool releaseLimited = s.enabled(release) != 0 && belowHighEnd(s.value(release), 49);
    bool slowsDown = s.enabled(adjustment) != 0 && aboveLowEnd(s.value(adjustment), 1) &&
                     s.enabled(slowdown) != 0 && s.value(slowdown) > 0;
    f.suddenDrops |= live && releaseLimited && slowsDown &&
                     s.value(PARAM_Multiband4_sudden_drop_protection_band0 + i) != 0;
  }
  return f;
}

// The rules of the band items that wait for every band, in the order they
// are applied to each band.
enum class BandRule : uint8_t {
  ExceedAttack,
  AttackFix,
  ExceedRelease,
  ReleaseFix,
  Peak,
  LimitSpeed,
  LimitBeforeCompress,
  AdaptiveLimiter,
  DynamicSpeeds,
  Never,
  DropThreshold,
  DropSpeedup,
  GateSpeed,
  MatrixMix,
};

struct DeferredItem {
  int32_t firstBand;
  BandRule rule;
};

const DeferredItem kDeferredItems[] = {
    {PARAM_Multiband4_attackSpeedLetThrough_band0, BandRule::ExceedAttack},
    {PARAM_Multiband4_attack_oil_temperature_rise_speed_band0, BandRule::ExceedAttack},
    {PARAM_Multiband4_attackResistance_AutoFix_band0, BandRule::AttackFix},
    {PARAM_Multiband4_releaseSpeedLetThrough_band0, BandRule::ExceedRelease},
    {PARAM_Multiband4_release_oil_temperature_rise_speed_band0, BandRule::ExceedRelease},
    {PARAM_Multiband4_releaseResistance_AutoFix_band0, BandRule::ReleaseFix},
    {PARAM_Multiband4_peak_mode_band0, BandRule::Peak},
    {PARAM_Multiband4_limit_speed_band0, BandRule::LimitSpeed},
    {PARAM_Multiband3_limit_before_compress_band0, BandRule::LimitBeforeCompress},
    {PARAM_Multiband4A_ADAPTIVE_limiter_attack_band0, BandRule::AdaptiveLimiter},
    {PARAM_Multiband4A_ADAPTIVE_limiter_release_band0, BandRule::AdaptiveLimiter},
    {PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_fast_band0, BandRule::DynamicSpeeds},
    {PARAM_Multiband4_dynamicattackrelease_dynamic_threshold_slow_band0, BandRule::DynamicSpeeds},
    {PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0,
     BandRule::DynamicSpeeds},
    {PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
     BandRule::DynamicSpeeds},
    {PARAM_Multiband4_dynamicattackrelease_immediate_attack_band0, BandRule::DynamicSpeeds},
    {PARAM_Multiband4_covfefe_band0, BandRule::Never},
    {PARAM_Multiband4_rms_allow_fast_s_db_band0, BandRule::Never},
    {PARAM_Multiband4_sdp_threshold_band0, BandRule::DropThreshold},
    {PARAM_Multiband4_sdp_threshold_end_band0, BandRule::DropThreshold},
    {PARAM_Multiband4_sdp_speedup_band0, BandRule::DropSpeedup},
    {ID_Multiband4_OUT_SDP_band0, BandRule::DropThreshold},
    {PARAM_Multiband4_max_gate_speed_band0, BandRule::GateSpeed},
    {PARAM_Multiband4_gate_speed_band0, BandRule::GateSpeed},
    {PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0, BandRule::MatrixMix},
};

// Types: 1 old digital, 2 new analog, 3 dynamic adaptive. `deprecated`
// shows the legacy switches whatever the other bands say.
bool bandRuleHolds(BandRule rule, const MultibandFlags& f, double type, bool deprecated) {
  bool analog = type == 2;
  switch (rule) {
    case BandRule::ExceedAttack:
      return f.exceedAttack;
    case BandRule::AttackFix:
      return analog && (f.attackFixOff || deprecated);
    case BandRule::ExceedRelease:
      return analog && f.exceedRelease;
    case BandRule::ReleaseFix:
      return analog && (f.releaseFixOff || deprecated);
    case BandRule::Peak:
      return analog && f.peak;
    case BandRule::LimitSpeed:
      return f.limitSpeed;
    case BandRule::LimitBeforeCompress:
      return analog && f.limitSpeed;
    case BandRule::AdaptiveLimiter:
      return f.adaptiveLimiter;
    case BandRule::DynamicSpeeds:
      return analog && f.dynamicSpeeds;
    case BandRule::Never:
      return false;
    case BandRule::DropThreshold:
      return f.suddenDrops || type == 3;
    case BandRule::DropSpeedup:
      return f.suddenDrops;
    case BandRule::GateSpeed:
      return analog && f.gate;
    case BandRule::MatrixMix:
      return type == 3 && (f.matrixMix || deprecated);
  }
  return false;
}

// The old multiband compressor's switch that ties its ten speeds of one
// kind together, and the first of those speeds.
struct LinkedSpeeds {
  int32_t link;
  int32_t first;
};

constexpr int32_t kOldMultibandBands = 10;

// A speed changed since the last look sets all linked speeds to its value
// (the last changed one wins), unless the link switch itself changed.
void linkOldMultibandSpeeds(TreeSink& sink, const LinkedSpeeds& s) {
  if (sink.enabled(s.link) == 0 || sink.value(s.link) == 0) return;
  bool changed = false;
  double value = 0;
  for (int32_t k = 0; k < kOldMultibandBands; ++k) {
    if (sink.takeViewChanged(s.first + k)) {
      changed = true;
      value = sink.value(s.first + k);
    }
  }
  if (!changed || sink.takeViewChanged(s.link)) return;
  for (int32_t k = 0; k < kOldMultibandBands; ++k)
    sink.applyPost(s.first + k, TREE_POST_set, value, 0, 0, nullptr);
}

}  // namespace

void treeHook_agcWidebandMeter(TreeContext& ctx, TreeItem* item) {
  ctx.sink.applyPost(item->id, TREE_POST_avail, agcWidebandShown(ctx) ? 1 : 0, 0, 0, nullptr);
}

// The fourth AGC band's frequency comes from a later series of ids.
void treeHook_agc2BandLabel(TreeContext& ctx, TreeItem* item) {
  int32_t band = item->loop[0];
  frequencyLabel(ctx, item, band <= 2 ? PARAM_AGC2_Freq_band0 + band : PARAM_AGC2_Freq_band3);
}

// The legacy AGC's first band label covers band 2 too while it has more
// than one band (band 2 shares band 1's settings).
void treeHook_agcLegacyBandLabel(TreeContext& ctx, TreeItem* item) {
  if (item->id == PARAM_DUALBAND_BANDLABEL3) {
    item->initialText = "Band 3";
  } else {
    item->initialText = ctx.sink.value(PARAM_Dualband_UseTwoBands) > 1 ? "Band 1 + 2" : "Band 1";
  }
}

void treeHook_agcSideChainEditable(TreeContext& ctx, TreeItem*) {
  parametricEqEditable(ctx.sink, kAgcSideChainEq);
}
void treeHook_agcSideChainCurve(TreeContext& ctx, TreeItem*) {
  parametricEqRefresh(ctx.sink, kAgcSideChainEq);
}

void treeHook_compressorShapeScale(TreeContext& ctx, TreeItem* item) {
  bool attack = item->id == PARAM_Singleband1A_attackResistance;
  shapeScale(ctx, item,
             attack ? PARAM_Singleband1A_attackResistance_AutoFix
                    : PARAM_Singleband1A_releaseResistance_AutoFix);
}

namespace {

// The band items of multiband compressor 1 that show in a factor the stage
// computes per band: family, the stage that holds the factor, which one,
// and the switch that must be on for it (-1: always).
struct MultibandFactor {
  int32_t family;
  int32_t block;
  int32_t kind;
  int32_t autoFix;
};

const MultibandFactor kMultibandFactors[] = {
    {PARAM_Multiband3_amplification_out_band0, TREE_FACTOR_BLOCK_Multiband3, TREE_FACTOR_output,
     -1},
    {PARAM_Multiband4_DensityDrive_band0, TREE_FACTOR_BLOCK_Multiband4, TREE_FACTOR_density, -1},
    {PARAM_Multiband4_attackResistance_band0, TREE_FACTOR_BLOCK_Multiband4,
     TREE_FACTOR_attackCompensation, PARAM_Multiband4_attackResistance_AutoFix_band0},
    {PARAM_Multiband4_releaseResistance_band0, TREE_FACTOR_BLOCK_Multiband4,
     TREE_FACTOR_releaseCompensation, PARAM_Multiband4_releaseResistance_AutoFix_band0},
};

}  // namespace

// A band's mix level and density show in units that the multiband stage
// keeps per band; a shape shows compensated while its auto fix is on.
void treeHook_multibandDisplayFactor(TreeContext& ctx, TreeItem* item) {
  int32_t band = item->loop[0];
  for (const MultibandFactor& f : kMultibandFactors) {
    if (item->id != f.family + band) continue;
    bool on = f.autoFix < 0 || ctx.sink.value(f.autoFix + band) != 0;
    double factor = on ? ctx.services.displayFactor(f.block, band, f.kind) : 1;
    ctx.sink.applyPost(item->id, TREE_POST_scale, factor, 0, 0, nullptr);
  }
}

void treeHook_compressorTakeDynamicChanges(TreeContext& ctx, TreeItem*) {
  takeDynamicChanges(ctx.sink, {PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change,
                                PARAM_Singleband1_downspeed, PARAM_Singleband1_upspeed});
}

void treeHook_multibandTakeDynamicChanges(TreeContext& ctx, TreeItem* item) {
  int32_t band = item->loop[0];
  takeDynamicChanges(
      ctx.sink, {PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0 + band,
                 PARAM_Multiband3_downspeed_band0 + band, PARAM_Multiband3_upspeed_band0 + band});
}

// A relative speed shows in units of the times it scales: redraw it in
// every view when one of them changed.
// Once the main band's times exist, the AGC's relative speedup and slowdown
// show in the attack and release times they lead to.
void treeHook_agcSpeedLinks(TreeContext& ctx, TreeItem*) {
  constexpr double kTimes = static_cast<double>(int64_t{PARAM_AGC2_downspeed} +
                                                kTreeLinkIdStep * int64_t{PARAM_AGC2_upspeed});
  const struct {
    int32_t id;
    int32_t divide;
  } links[] = {{PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_fast, 1},
               {PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_slow, 0}};
  for (const auto& l : links) {
    ctx.sink.applyPost(l.id, TREE_POST_link, kTimes,
                       PARAM_AGC2_dynamicattackrelease_dynamic_speed_change, l.divide, "0.25,0.4");
  }
}

void treeHook_relativeSpeedMarkChanged(TreeContext& ctx, TreeItem* item) {
  if (dynamicSpeedsChanged) ctx.sink.applyPost(item->id, TREE_POST_mark, -1, 1, 0, nullptr);
}

// The analog style keeps the detection list it was built with; the digital
// style shows the same values with labels that describe it.
void treeHook_compressorDetectionList(TreeContext& ctx, TreeItem* item) {
  bool analog = ctx.sink.value(PARAM_Singleband1_Type12) == 2;
  int32_t list = analog ? TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0
                        : TREE_LIST_PARAM_Singleband1_DetectionType;
  ctx.sink.applyPost(item->id, TREE_POST_list, 0, 0, list, nullptr);
}

// A band's input gate slowdown never starts below its freeze level.
void treeHook_multibandInputGateFollowsFreeze(TreeContext& ctx, TreeItem* item) {
  int32_t band = item->loop[0];
  int32_t slowdown = PARAM_Multiband3_gate_band0 + band;
  double level = std::fmax(ctx.sink.value(slowdown), ctx.sink.value(item->id));
  ctx.sink.applyPost(slowdown, TREE_POST_set, level, 0, 0, nullptr);
}

// Once every band of multiband compressor 1 is registered: the band items
// whose availability depends on what other bands are set to, then four
// group headers of further settings.
void treeHook_multibandDeferredAvailability(TreeContext& ctx, TreeItem*) {
  TreeSink& sink = ctx.sink;
  double type = sink.value(PARAM_Multiband34_Type12);
  double bands = sink.value(PARAM_Multiband3_Bands);
  bool deprecated = sink.value(PARAM_Force_show_deprecated_settings) != 0;
  MultibandFlags f = multibandFlags(sink, type, bands);
  for (int32_t i = 0; i < kMultibandBands; ++i) {
    bool live = i < bands && type != 1;
    for (const DeferredItem& d : kDeferredItems) {
      setAvailable(sink, d.firstBand + i, live && bandRuleHolds(d.rule, f, type, deprecated));
    }
  }
  setAvailable(sink, ID_OPEN_MULTIBAND4_MORE_DEPRECATED, false);
  setAvailable(sink, ID_OPEN_MULTIBAND4_MORE_ATTACK_OIL, type != 3 && f.exceedRelease);
  setAvailable(sink, ID_OPEN_MULTIBAND4_MORE_RELEASE_SPEEDUP, f.exceedRelease || type != 1);
  setAvailable(sink, ID_OPEN_MULTIBAND4_MORE_DETECTION_PEAK, type != 3 && f.peak);
}

void treeHook_multibandBandLabel(TreeContext& ctx, TreeItem* item) {
  frequencyLabel(ctx, item, PARAM_Multiband3_Freq_band0 + item->loop[0]);
}

// The old digital type shows its detection types with the labels of the
// digital style; the same values and keys, so a stored choice keeps its
// meaning.
void treeHook_multibandDetectionList(TreeContext& ctx, TreeItem* item) {
  bool oldDigital = ctx.sink.value(PARAM_Multiband34_Type12) == 1;
  int32_t list = oldDigital ? TREE_LIST_PARAM_Singleband1_DetectionType
                            : TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0;
  ctx.sink.applyPost(item->id, TREE_POST_list, 0, 0, list, nullptr);
}

// A value the processing object holds outside the settings record.
void treeHook_processingInitial(TreeContext& ctx, TreeItem* item) {
  item->initial = ctx.services.processingValue(item->id);
  item->hasInitial = 1;
}

void treeHook_oldMultibandBandLabel(TreeContext& ctx, TreeItem* item) {
  (void)ctx;
  static thread_local char text[16];
  std::snprintf(text, sizeof text, "%d", item->loop[0]);
  item->initialText = text;
}

void treeHook_oldMultibandSpeedLinking(TreeContext& ctx, TreeItem*) {
  linkOldMultibandSpeeds(ctx.sink, {PARAM_MultibandLinkAttackSpeeds, PARAM_MultibandAtt1});
  linkOldMultibandSpeeds(ctx.sink, {PARAM_MultibandLinkDecaySpeeds, PARAM_MultibandDec1});
}

namespace {

// The items of a multiband compressor's bands that its drop speed factor is
// made of.
struct DropSpeedItems {
  int32_t compressor;
  int32_t relativeSpeedup;
  int32_t adjustment;
  int32_t slowdown;
  int32_t couplingHeader;
};

const DropSpeedItems kDropSpeedItems[] = {
    {1, PARAM_Multiband4_sdp_speedup_band0,
     PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0,
     PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
     ID_MULTIBAND3_MAIN_BANDCOUPLING_DETAILS},
    {2, PARAM_Multiband5_sdp_speedup_band0,
     PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0,
     PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
     ID_MULTIBAND5_MAIN_BANDCOUPLING_DETAILS},
};

}  // namespace

// A sudden drop speeds the release up by the band's dynamic adjustment,
// scaled by its slowdown and the relative speedup: 1 + (A - 1) x W x P.
void treeHook_dropSpeedFactor(TreeContext& ctx, TreeItem* item) {
  int32_t band = item->loop[0];
  for (const DropSpeedItems& d : kDropSpeedItems) {
    if (item->id != d.relativeSpeedup + band) continue;
    double adjustment = ctx.sink.value(d.adjustment + band);
    double slowdown = ctx.sink.value(d.slowdown + band);
    double speedup = ctx.sink.value(item->id);
    ctx.services.setDropSpeedFactor(d.compressor, band,
                                    1 + (adjustment - 1) * (slowdown * speedup));
  }
}

// A refresh of the coupling matrix asked for before registration is moot:
// the matrix items start from the record.
void treeHook_clearCouplingRefresh(TreeContext& ctx, TreeItem* item) {
  for (const DropSpeedItems& d : kDropSpeedItems) {
    if (item->id == d.couplingHeader) ctx.services.clearCouplingRefresh(d.compressor);
  }
}

}  // namespace quillon
