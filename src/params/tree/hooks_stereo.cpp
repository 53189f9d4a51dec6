// Hooks of the second multiband compressor, the wideband compressor and the
// stereo pages: rules that gather over bands or look at several items.
#include <cstdio>

#include "params/tree/choice_lists.h"
#include "params/tree/multiband_layout.h"
#include "params/tree/parametric_eq.h"
#include "params/tree/sink_availability.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

// A gate level is in range above its "off" end as the item compares it: the
// float it holds against the float of the end.
constexpr float kGateOff = 0.3f;

bool gateActs(TreeSink& sink, int32_t id) { return static_cast<float>(sink.value(id)) > kGateOff; }

// ---- Dynamic speed adjustment: a change of the adjustment, the attack
// time or the release time changes what the two relative speed limits
// show, so both are marked changed in every view when they follow.

struct SpeedChangeItems {
  int32_t adjustment;
  int32_t attack;
  int32_t release;
};

constexpr SpeedChangeItems kMultiband2Speeds{
    PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0,
    PARAM_Multiband5_downspeed_band0, PARAM_Multiband5_upspeed_band0};
constexpr SpeedChangeItems kWidebandSpeeds{
    PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change, PARAM_Singleband2_downspeed,
    PARAM_Singleband2_upspeed};

// Whether the last band looked at had a speed change; a model is built on
// one thread, and the limits follow right after the look.
thread_local bool speedChanged = false;

void noteSpeedChanges(TreeSink& sink, const SpeedChangeItems& items, int32_t band) {
  // All three marks are taken, in this order, whatever the first ones say.
  bool changed = sink.takeViewChanged(items.adjustment + band);
  changed |= sink.takeViewChanged(items.attack + band);
  changed |= sink.takeViewChanged(items.release + band);
  speedChanged = changed;
}

void markSpeedChanges(TreeSink& sink, int32_t id) {
  if (speedChanged) sink.applyPost(id, TREE_POST_mark, -1, 1, 0, nullptr);
}

// ---- Multiband 2: availability that waits for the flags of all band pages.

// What the band pages of multiband 2 hold, read once all are registered.
struct Multiband2Flags {
  bool adaptive;        // compressor type 3 or 7
  int32_t bands;        // bands in use
  bool deprecated;      // deprecated settings shown
  bool attackLimited;   // a band's maximum attack speed is below "unlimited"
  bool attackManual;    // a band's attack shape is not compensated
  bool releaseManual;   // a band's release shape is not compensated
  bool releaseLimited;  // a band's maximum release speed is below "unlimited"
  bool dynamic;         // a band's dynamic adjustment is above "off"
  bool gated;           // a band's input gate freezes or slows
  bool rmsDetection;    // a band detects with one of the RMS types
  bool suddenDrop;      // a band has sudden drop protection that can act
};

bool limited(TreeSink& sink, int32_t id) { return sink.value(id) < 49; }

// Sudden drop protection acts on a band only with a limited release speed,
// an active dynamic adjustment and a positive maximum slowdown.
bool multiband2SuddenDropActs(TreeSink& sink, int32_t i) {
  bool release = sink.enabled(PARAM_Multiband5_releaseSpeedThreshold_band0 + i) != 0 &&
                 limited(sink, PARAM_Multiband5_releaseSpeedThreshold_band0 + i);
  bool adjustment =
      sink.enabled(PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0 + i) != 0 &&
      sink.value(PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0 + i) > 1;
  bool slowdown =
      sink.enabled(PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + i) !=
          0 &&
      sink.value(PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + i) > 0;
  return release && adjustment && slowdown &&
         sink.value(PARAM_Multiband5_sudden_drop_protection_band0 + i) != 0;
}

bool rmsType(double detection) { return detection != 0 && detection != 7 && detection != 10; }

Multiband2Flags readMultiband2(TreeSink& sink) {
  Multiband2Flags f{};
  double type = sink.value(PARAM_Multiband55_Type12);
  f.adaptive = type == 3 || type == 7;
  f.bands = static_cast<int32_t>(sink.value(PARAM_Multiband5_Bands));
  // The instance's copy of the deprecated-settings switch, as the item shows it.
  f.deprecated = sink.value(PARAM_Force_show_deprecated_settings) != 0;
  for (int32_t i = 0; i < kMultibandBands && i < f.bands; ++i) {
    f.attackLimited |= limited(sink, PARAM_Multiband5_attackSpeedThreshold_band0 + i);
    f.attackManual |= sink.value(PARAM_Multiband5_attackResistance_AutoFix_band0 + i) == 0;
    f.releaseManual |= sink.value(PARAM_Multiband5_releaseResistance_AutoFix_band0 + i) == 0;
    f.releaseLimited |= limited(sink, PARAM_Multiband5_releaseSpeedThreshold_band0 + i);
    f.dynamic |=
        sink.value(PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0 + i) > 1;
    f.gated |= gateActs(sink, PARAM_Multiband5_gate_threshold_hard_band0 + i) ||
               gateActs(sink, PARAM_Multiband5_gate_threshold_soft_band0 + i);
    f.rmsDetection |= rmsType(sink.value(PARAM_Multiband5_DetectionType_band0 + i));
    f.suddenDrop |= multiband2SuddenDropActs(sink, i);
  }
  return f;
}

// The rules of the deferred pass; each is and-ed with "band in use".
enum class Rule {
  AttackLimited,
  AttackShape,
  ReleaseLimited,
  ReleaseShape,
  Peak,
  Never,
  Band,
  Dynamic,
  SuddenDropOrAdaptive,
  SuddenDrop,
  Gate,
  Mix
};

bool multiband2RuleHolds(Rule rule, const Multiband2Flags& f) {
  switch (rule) {
    case Rule::AttackLimited:
      return f.attackLimited;
    case Rule::AttackShape:
      return !f.adaptive && (f.attackManual || f.deprecated);
    case Rule::ReleaseLimited:
      return !f.adaptive && f.releaseLimited;
    case Rule::ReleaseShape:
      return !f.adaptive && (f.releaseManual || f.deprecated);
    case Rule::Peak:
      return !f.adaptive && f.rmsDetection;
    case Rule::Never:
      return false;
    case Rule::Band:
      return f.bands > 0;
    case Rule::Dynamic:
      return !f.adaptive && f.dynamic;
    case Rule::SuddenDropOrAdaptive:
      return f.suddenDrop || f.adaptive;
    case Rule::SuddenDrop:
      return f.suddenDrop;
    case Rule::Gate:
      return !f.adaptive && f.gated;
    // The matrix mix would also follow a value that differs from its stored
    // one, but a freshly registered item always holds its stored value.
    case Rule::Mix:
      return f.adaptive && f.deprecated;
  }
  return false;
}

struct Multiband2DeferredFamily {
  int32_t first;  // band 0's id
  Rule rule;
};

// In the order the pass sets them, band by band.
constexpr Multiband2DeferredFamily kMultiband2Deferred[] = {
    {PARAM_Multiband5_attackSpeedLetThrough_band0, Rule::AttackLimited},
    {PARAM_Multiband5_attack_oil_temperature_rise_speed_band0, Rule::AttackLimited},
    {PARAM_Multiband5_attackResistance_AutoFix_band0, Rule::AttackShape},
    {PARAM_Multiband5_releaseSpeedLetThrough_band0, Rule::ReleaseLimited},
    {PARAM_Multiband5_release_oil_temperature_rise_speed_band0, Rule::ReleaseLimited},
    {PARAM_Multiband5_releaseResistance_AutoFix_band0, Rule::ReleaseShape},
    {PARAM_Multiband5_peak_mode_band0, Rule::Peak},
    {PARAM_Multiband5_limit_speed_band0, Rule::Never},
    {PARAM_Multiband5_limit_before_compress_band0, Rule::Never},
    {PARAM_Multiband5A_ADAPTIVE_limiter_attack_band0, Rule::Band},
    {PARAM_Multiband5A_ADAPTIVE_limiter_release_band0, Rule::Band},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_threshold_fast_band0, Rule::Dynamic},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_threshold_slow_band0, Rule::Dynamic},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0, Rule::Dynamic},
    {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0, Rule::Dynamic},
    {PARAM_Multiband5_dynamicattackrelease_immediate_attack_band0, Rule::Dynamic},
    {PARAM_Multiband5_covfefe_band0, Rule::Never},
    {PARAM_Multiband5_rms_allow_fast_s_db_band0, Rule::Never},
    {PARAM_Multiband5_sdp_threshold_band0, Rule::SuddenDropOrAdaptive},
    {PARAM_Multiband5_sdp_threshold_end_band0, Rule::SuddenDropOrAdaptive},
    {PARAM_Multiband5_sdp_speedup_band0, Rule::SuddenDrop},
    {ID_Multiband5_OUT_SDP_band0, Rule::SuddenDropOrAdaptive},
    {PARAM_Multiband5_max_gate_speed_band0, Rule::Gate},
    {PARAM_Multiband5_gate_speed_band0, Rule::Gate},
    {PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0, Rule::Mix},
};

// ---- Texts shown beside settings.

// A text handed to the model as an initial text; the model copies it at once.
thread_local char shownText[64];

const char* roomText(TreeSink& sink) {
  double plate = sink.value(PARAM_StereoReverb_plate);
  double x = sink.value(PARAM_StereoReverb_size_room_x);
  double y = sink.value(PARAM_StereoReverb_size_room_y);
  if (plate == 0) {
    std::snprintf(shownText, sizeof shownText, "Room, %.1f x %.1f x %.1f meters", x, y,
                  sink.value(PARAM_StereoReverb_size_room_z));
  } else if (plate == 1) {
    std::snprintf(shownText, sizeof shownText, "Plate, %.1f x %.1f meters", x, y);
  } else {
    std::snprintf(shownText, sizeof shownText, "Error");
  }
  return shownText;
}

}  // namespace

void treeHook_mb5TakeSpeedChanges(TreeContext& ctx, TreeItem* item) {
  noteSpeedChanges(ctx.sink, kMultiband2Speeds, item->loop[0]);
}

void treeHook_mb5MarkSpeedChanges(TreeContext& ctx, TreeItem* item) {
  markSpeedChanges(ctx.sink, item->id);
}

void treeHook_singlebandTakeSpeedChanges(TreeContext& ctx, TreeItem*) {
  noteSpeedChanges(ctx.sink, kWidebandSpeeds, 0);
}

void treeHook_singlebandMarkSpeedChanges(TreeContext& ctx, TreeItem* item) {
  markSpeedChanges(ctx.sink, item->id);
}

// The wideband gate's speed matters only while its freeze or its slowdown acts.
void treeHook_mb5GateSpeedAvailable(TreeContext& ctx, TreeItem* item) {
  TreeSink& sink = ctx.sink;
  setAvailable(sink, item->id,
               gateActs(sink, PARAM_Multiband5_gate_threshold_hard) ||
                   gateActs(sink, PARAM_Multiband5_gate));
}

void treeHook_mb5DeferredAvailability(TreeContext& ctx, TreeItem*) {
  TreeSink& sink = ctx.sink;
  Multiband2Flags f = readMultiband2(sink);
  for (int32_t i = 0; i < kMultibandBands; ++i) {
    bool used = i < f.bands;
    for (const Multiband2DeferredFamily& d : kMultiband2Deferred)
      setAvailable(sink, d.first + i, used && multiband2RuleHolds(d.rule, f));
  }
  setAvailable(sink, ID_OPEN_MULTIBAND5_MORE_DEPRECATED, false);
  setAvailable(sink, ID_OPEN_MULTIBAND5_MORE_ATTACK_OIL, !f.adaptive && f.releaseLimited);
  setAvailable(sink, ID_OPEN_MULTIBAND5_MORE_DETECTION_PEAK, !f.adaptive && f.rmsDetection);
}

// The label beside a band's centre frequency.
void treeHook_mb5BandLabel(TreeContext& ctx, TreeItem* item) {
  std::snprintf(shownText, sizeof shownText, "%.0f Hz",
                ctx.sink.value(PARAM_Multiband5_Freq_band0 + item->loop[0]));
  item->initialText = shownText;
}

// The Digital style names the detection types after what they do there;
// values and keys stay the same, so a stored choice keeps its meaning.
void treeHook_singlebandDetectionList(TreeContext& ctx, TreeItem* item) {
  bool digital = ctx.sink.value(PARAM_Singleband2_Type12) == 1;
  int32_t list = digital ? TREE_LIST_PARAM_Singleband1_DetectionType
                         : TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0;
  ctx.sink.applyPost(item->id, TREE_POST_list, 0, 0, list, nullptr);
}

void treeHook_stereoReverbRoomText(TreeContext& ctx, TreeItem* item) {
  item->initialText = roomText(ctx.sink);
}

void treeHook_reverbEqualizerEditable(TreeContext& ctx, TreeItem*) {
  parametricEqEditable(ctx.sink, kReverbEq);
}

void treeHook_reverbEqualizerCurve(TreeContext& ctx, TreeItem*) {
  parametricEqRefresh(ctx.sink, kReverbEq);
}

// The wall roughness is set in metres of the room but shown in millimetres
// scaled to the distance the room calculation works at.
void treeHook_reverbWallRoughness(TreeContext& ctx, TreeItem* item) {
  double distance = ctx.services.reverbWorkingDistance();
  if (distance > 0) ctx.sink.applyPost(item->id, TREE_POST_scale, 100.0 * distance, 0, 0, nullptr);
}

}  // namespace quillon
