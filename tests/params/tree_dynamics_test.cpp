// The dynamics pages of the settings tree (AGC, compressor after the AGC,
// multiband compressor 1, old multiband compressor): counts per page in
// every edition, unique stored names, availability read at registration and
// a sample of rows.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "params/tree/choice_lists.h"
#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace {

// A recorder that answers chosen values for earlier items and keeps the
// availability each item was given.
class ValueRecorder : public TreeRecorder {
 public:
  ValueRecorder(const TreeFlags& flags, std::map<int32_t, double> values)
      : TreeRecorder(flags), values_(std::move(values)) {}
  double value(int32_t id) override {
    auto it = values_.find(id);
    return it == values_.end() ? 0 : it->second;
  }
  double enabled(int32_t) override { return 1; }
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    if (item.initialText != nullptr) initialText[item.id] = item.initialText;
  }
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override {
    TreeRecorder::applyPost(id, op, a, b, ref, text);
    if (op == TREE_POST_avail) avail[id] = a != 0;
  }
  std::map<int32_t, bool> avail;
  std::map<int32_t, std::string> initialText;

 private:
  std::map<int32_t, double> values_;
};

// The processing object's answers the hooks read.
class FakeServices : public TreeServices {
 public:
  double processingValue(int32_t id) override {
    if (id == ID_Agc_OutBar_S) return widebandLevel;
    if (id == PARAM_Singleband1A_attackResistance) return 3;  // the compressor's shape factors
    if (id == PARAM_Singleband1A_releaseResistance) return 5;
    return 0;
  }
  double widebandLevel = 0;
};

struct DynamicsRun {
  explicit DynamicsRun(const TreeFlags& flags, std::map<int32_t, double> values = {}, double wideband = 0)
      : recorder(flags, std::move(values)) {
    services.widebandLevel = wideband;
    TreeContext ctx{recorder, services};
    registerTree(ctx);
  }
  FakeServices services;
  ValueRecorder recorder;
};

// Where the pages registered so far end: the next builder's first page, or
// the end marker of the processing area.
int32_t endOfPages(const TreeRecorder& r) {
  int32_t to = r.indexOf(ID_SUBLEVEL_MULTIBAND5);
  if (to < 0) to = r.indexOf(ID_SUBLEVEL_BASSEFFECTS);
  if (to < 0) to = r.indexOf(ID_BEGIN_PROCESSING_END);
  return to;
}

struct Page {
  int32_t first;
  int32_t next;  // first item of the next page
  int32_t count;
};

const Page kPages[] = {
    {ID_SUBLEVEL_AGC, ID_SUBLEVEL_AGC2_BANDS_BEHAVIOR, 102},
    {ID_SUBLEVEL_AGC2_BANDS_BEHAVIOR, ID_SUBLEVEL_AGC2_BANDS, 84},
    {ID_SUBLEVEL_AGC2_BANDS, ID_SUBLEVEL_AGC_BEHAVIOR, 104},
    {ID_SUBLEVEL_AGC_BEHAVIOR, ID_SUBLEVEL_AGC_PRE, 14},
    {ID_SUBLEVEL_AGC_PRE, ID_SUBLEVEL_AGC_BANDS, 10},
    {ID_SUBLEVEL_AGC_BANDS, ID_SUBLEVEL_AGC_LINKS, 15},
    {ID_SUBLEVEL_AGC_LINKS, ID_SUBLEVEL_AGC_SIDECHAIN, 9},
    {ID_SUBLEVEL_AGC_SIDECHAIN, ID_SUBLEVEL_NEW_AGC_BASS, 34},
    {ID_SUBLEVEL_NEW_AGC_BASS, ID_SUBLEVEL_AGC_BASS, 17},
    {ID_SUBLEVEL_AGC_BASS, ID_SUBLEVEL_SINGLEBAND1, 11},
    {ID_SUBLEVEL_AGC, ID_SUBLEVEL_SINGLEBAND1, 400},  // the AGC pages together
    {ID_SUBLEVEL_SINGLEBAND1, ID_SUBLEVEL_SINGLEBAND1_SIDECHAIN, 100},
    {ID_SUBLEVEL_SINGLEBAND1_SIDECHAIN, ID_SUBLEVEL_MULTIBAND3, 4},
    {ID_SUBLEVEL_MULTIBAND3, ID_SUBLEVEL_MULTIBAND3_SPEEDS, 90},
};

TEST(TreeDynamics, PageCountsInEveryEdition) {
  for (const Edition& e : allEditions()) {
    DynamicsRun run(e.flags);
    for (const Page& p : kPages) {
      int32_t from = run.recorder.indexOf(p.first);
      int32_t to = run.recorder.indexOf(p.next);
      ASSERT_GE(from, 0) << paramIdName(p.first);
      if (to < 0) to = endOfPages(run.recorder);
      EXPECT_EQ(to - from, p.count) << e.name << " " << paramIdName(p.first);
    }
  }
}

TEST(TreeDynamics, SavedItemsHaveUniqueSectionAndEntry) {
  DynamicsRun run(TreeFlags{});
  std::set<std::pair<std::string, std::string>> seen;
  int32_t from = run.recorder.indexOf(ID_SUBLEVEL_AGC);
  int32_t to = endOfPages(run.recorder);
  ASSERT_GT(to, from);
  for (int32_t k = from; k < to; ++k) {
    const RecordedItem& item = run.recorder.items[static_cast<size_t>(k)];
    if (!item.saved) continue;
    EXPECT_TRUE(seen.insert({item.section, item.entry}).second)
        << paramIdName(item.id) << ": " << item.section << " / " << item.entry;
  }
}

// AGC type t, legacy band count M, band count N, the wideband flag W and
// the meters that are then available (-1: given no availability).
struct MeterCase {
  double t, m, n, w;
  int pre, band1, band2, band3, band4, wideband;
};

TEST(TreeDynamics, AgcMetersFollowTypeAndBandCount) {
  const MeterCase kCases[] = {
      {1, 3, 4, 1, 1, 1, 1, 0, 0, 1},  // legacy AGC: its own band count rules
      {1, 2, 4, 1, 1, 1, 0, 0, 0, 0},  // two legacy bands: no wideband meter
      {2, 3, 1, 0, 0, 0, 1, 0, 0, 0},  // one band: only the main band meter
      {2, 1, 4, 1, 0, 1, 1, 1, 1, 1},
      {3, 1, 2, 1, 0, 1, 1, 0, 0, 1},
  };
  for (const MeterCase& c : kCases) {
    DynamicsRun run(TreeFlags{},
                    {{PARAM_Agc_Type12, c.t}, {PARAM_Dualband_UseTwoBands, c.m}, {PARAM_AGC2_UseTwoBands, c.n}},
                    c.w);
    auto& avail = run.recorder.avail;
    std::string at = "t=" + std::to_string(c.t) + " M=" + std::to_string(c.m) + " N=" + std::to_string(c.n);
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_Pre), c.pre != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_1), c.band1 != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_2), c.band2 != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_3), c.band3 != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_4), c.band4 != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBar_S), c.wideband != 0) << at;
    EXPECT_EQ(avail.at(PARAM_AGC_Wideband_Display_Label), c.wideband != 0) << at;
    EXPECT_EQ(avail.count(ID_Agc_OutBar_Bass), 0u) << at;
  }
}

// Availability by AGC type: items of the current AGC only, of every AGC but
// the legacy one, and of the legacy one.
struct TypeCase {
  int32_t id;
  bool legacy, current, adaptive;
};

TEST(TreeDynamics, AgcItemsFollowType) {
  const TypeCase kCases[] = {
      {PARAM_AGC2_StartupLevel, false, true, false},
      {PARAM_AGC2_no_symmetry, false, true, false},
      {ID_OPEN_AGC2_SPEECH, false, true, true},
      {ID_OPEN_AGC_MORE_ADAPTIVE_DYNAMIC_CONTROL, false, false, true},
      {ID_OPEN_AGC2_DYNAMIC_SLOWER, true, true, false},
      {PARAM_Dualband_UseTwoBands, true, false, false},
      {PARAM_Dualband_RatioType, true, false, false},
      {PARAM_AGC2_covfefe, false, false, false},
  };
  const double kTypes[] = {1, 2, 3};
  for (double t : kTypes) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, t}});
    for (const TypeCase& c : kCases) {
      bool want = t == 1 ? c.legacy : t == 2 ? c.current : c.adaptive;
      EXPECT_EQ(run.recorder.avail.at(c.id), want) << paramIdName(c.id) << " t=" << t;
    }
  }
}

// The dynamic speed adjustment at its "off" end (1) makes its dependants
// unavailable; any value above it makes them available.
TEST(TreeDynamics, DynamicAdjustmentOffHidesDependants) {
  const int32_t kAdjust = PARAM_AGC2_dynamicattackrelease_dynamic_speed_change;
  const struct {
    double adjust;
    bool shown;
  } kCases[] = {{1, false}, {0.5, false}, {1.01, true}, {8, true}};
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, 2}, {kAdjust, c.adjust}});
    EXPECT_EQ(run.recorder.avail.at(PARAM_AGC2_dynamicattackrelease_dynamic_threshold_fast), c.shown) << c.adjust;
    EXPECT_EQ(run.recorder.avail.at(PARAM_AGC2_dynamicattackrelease_immediate_attack), c.shown) << c.adjust;
  }
}

// AGC 2 bands exist by band count: the bass band (0) from two bands on, the
// main band (1) always, the upper bands when the count exceeds their index.
struct BandCase {
  double t, n;
  int32_t id;
  bool shown;
};

TEST(TreeDynamics, AgcBandItemsFollowBandCount) {
  const BandCase kCases[] = {
      {2, 1, PARAM_AGC2_downspeed, true},
      {2, 1, PARAM_AGC2BASS_DualbandVol1, false},  // the main band's relative threshold needs two bands
      {2, 1, PARAM_AGC2BASS_downspeed, false},
      {2, 1, PARAM_AGC2_Freq_band0 + 1, false},
      {2, 1, ID_AGC2_GRAPH, false},
      {2, 2, PARAM_AGC2_steepness_right_band0, true},
      {2, 2, PARAM_AGC2_steepness_right_band0 + 1, false},
      {2, 3, PARAM_AGC2_downspeed2, true},
      {2, 3, PARAM_AGC2_downspeed2 + 1, false},
      {2, 4, PARAM_AGC2_monitor_band3, true},
      {2, 4, PARAM_AGC2_Freq_band3, true},
      {1, 4, PARAM_AGC2_downspeed, false},
      {3, 4, PARAM_AGC2_attackSpeedThreshold, false},  // the adaptive AGC has no speed limits
      {3, 4, PARAM_AGC2A_ADAPTIVE_gate_target_level_band0 + 3, true},
      {2, 4, PARAM_AGC2A_ADAPTIVE_gate_target_level_band0 + 3, false},
  };
  for (const BandCase& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, c.t}, {PARAM_AGC2_UseTwoBands, c.n}});
    EXPECT_EQ(run.recorder.avail.at(c.id), c.shown) << paramIdName(c.id) << " t=" << c.t << " N=" << c.n;
  }
}

// Edge bands have no slope outwards: no left slope for band 0, none to the
// right of band 3.
TEST(TreeDynamics, AgcEdgeBandsRegisterNoOuterSlope) {
  DynamicsRun run(TreeFlags{});
  EXPECT_EQ(run.recorder.indexOf(PARAM_AGC2_steepness_left_band0), -1);
  int32_t left = run.recorder.indexOf(PARAM_AGC2_steepness_left_band3);
  ASSERT_GE(left, 0);
  EXPECT_EQ(run.recorder.items[static_cast<size_t>(left) + 1].id, PARAM_AGC2_wavessquaredvalue_band3);
}

// A maximum speed shows in units of its band's time; a time of 0 is taken
// as the smallest divisor. A gate slowdown never starts below its freeze.
TEST(TreeDynamics, DerivedValuesReadTheirBand) {
  class ScaleRecorder : public ValueRecorder {
   public:
    using ValueRecorder::ValueRecorder;
    void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override {
      ValueRecorder::applyPost(id, op, a, b, ref, text);
      if (op == TREE_POST_scale) scale[id] = a;
      if (op == TREE_POST_set) set[id] = a;
    }
    std::map<int32_t, double> scale, set;
  };
  ScaleRecorder r(TreeFlags{}, {{PARAM_AGC2_downspeed2 + 1, 30},
                                {PARAM_AGC2_upspeed, 0},
                                {PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band0 + 2, 900},
                                {PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0 + 2, 100},
                                {PARAM_AGC2_Freq_band3, 7999.6}});
  FakeServices services;
  TreeContext ctx{r, services};
  registerTree(ctx);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_AGC2_attackSpeedThreshold2 + 1), 7500.0 / 30);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_AGC2_attackSpeedThreshold2), 7500.0 / 0.003);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_AGC2_releaseSpeedThreshold), 1260.0 / 0.0018);
  EXPECT_DOUBLE_EQ(r.set.at(PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0 + 2), 900);
  EXPECT_EQ(r.initialText.at(PARAM_AGC2_Label_band0 + 3), "8000 Hz");
  EXPECT_EQ(r.initialText.at(PARAM_AGC2_Label_band0), "0 Hz");
}

// The legacy AGC's band items: band 3 needs three bands, the first label
// names band 2 with band 1 when there is more than one band.
TEST(TreeDynamics, LegacyAgcBandsFollowBandCount) {
  const struct {
    double m;
    bool band3;
    const char* label;
    bool links;
  } kCases[] = {{1, false, "Band 1", false}, {2, false, "Band 1 + 2", true}, {3, true, "Band 1 + 2", true}};
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, 1}, {PARAM_Dualband_UseTwoBands, c.m}});
    auto& avail = run.recorder.avail;
    EXPECT_TRUE(avail.at(PARAM_DualbandAtt1)) << c.m;
    EXPECT_EQ(avail.at(PARAM_DualbandAtt2), c.band3) << c.m;
    EXPECT_EQ(avail.at(PARAM_DUALBAND_BANDLABEL3), c.band3) << c.m;
    EXPECT_EQ(avail.at(ID_OPEN_AGCMISC), c.links) << c.m;
    EXPECT_TRUE(avail.at(ID_OPEN_AGC_NEWSTYLE)) << c.m;
    EXPECT_EQ(run.recorder.initialText.at(PARAM_DUALBAND_BANDLABEL12), c.label) << c.m;
    EXPECT_EQ(run.recorder.initialText.at(PARAM_DUALBAND_BANDLABEL3), "Band 3") << c.m;
  }
}

// BS412 preparation needs the BS412 limiter, registered only by a later
// builder: during registration it reads as off.
TEST(TreeDynamics, Bs412PreparationWaitsForTheLimiter) {
  DynamicsRun legacy(TreeFlags{}, {{PARAM_Agc_Type12, 1}, {PARAM_bs412_on, 1}});
  EXPECT_TRUE(legacy.recorder.avail.at(PARAM_agc_bs412_prepare_on));
  DynamicsRun matrix(TreeFlags{}, {{PARAM_Agc_Type12, 1}, {PARAM_bs412_on, 1}, {PARAM_multibandAgc_matrix, 1}});
  EXPECT_FALSE(matrix.recorder.avail.at(PARAM_agc_bs412_prepare_on));
  TreeRecorder plain(TreeFlags{});
  TreeServices services;
  TreeContext ctx{plain, services};
  registerTree(ctx);
  EXPECT_EQ(plain.indexOf(PARAM_bs412_on) > plain.indexOf(PARAM_agc_bs412_prepare_on), true);
}

// The side chain's drawn curve is editable only while the parametric
// settings are off, and is refreshed once after its last setting.
TEST(TreeDynamics, SideChainCurveFollowsParametricChoice) {
  class CurveRecorder : public ValueRecorder {
   public:
    using ValueRecorder::ValueRecorder;
    void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override {
      ValueRecorder::applyPost(id, op, a, b, ref, text);
      if (id == PARAM_Dualband_peq && op == TREE_POST_edit) editable.push_back(a != 0);
      if (id == PARAM_Dualband_peq && op == TREE_POST_curve) ++refreshed;
    }
    std::vector<bool> editable;
    int refreshed = 0;
  };
  const struct {
    double use, on;
    bool editable, parametricShown;
  } kCases[] = {{1, 1, false, true}, {0, 1, true, false}, {1, 0, false, false}};
  for (const auto& c : kCases) {
    CurveRecorder r(TreeFlags{}, {{PARAM_AGC2_PEQ_on, c.use}, {PARAM_Dualband_peq_on, c.on}});
    TreeServices services;
    TreeContext ctx{r, services};
    registerTree(ctx);
    EXPECT_EQ(r.editable, std::vector<bool>{c.editable}) << c.use;
    EXPECT_EQ(r.refreshed, 1);
    EXPECT_EQ(r.avail.at(ID_AGC2_PEQ), c.parametricShown) << c.use << " " << c.on;
  }
}

// The compressor after the AGC: its style (1 digital, 2 analog) and
// detection type E decide which items are available.
struct CompressorCase {
  double t, style, detection;
  int32_t id;
  bool shown;
};

TEST(TreeDynamics, CompressorItemsFollowStyleAndDetection) {
  const CompressorCase kCases[] = {
      {2, 2, 0, ID_SUBLEVEL_SINGLEBAND1, false},
      {2, 2, 0, PARAM_Singleband1A_ratio_max, false},
      {1, 1, 0, PARAM_Singleband1_attack_gamma, true},
      {1, 1, 0, PARAM_Singleband1A_ratio_max, false},
      {1, 2, 0, PARAM_Singleband1A_ratio_max, true},
      {1, 2, 0, PARAM_Singleband1A_peak_mode, false},
      {1, 2, 7, PARAM_Singleband1A_peak_mode, false},
      {1, 2, 4, PARAM_Singleband1A_peak_mode, true},
      {1, 2, 5, PARAM_Singleband1A_covfefe, true},
      {1, 2, 5, PARAM_Singleband1A_rms_allow_fast_s_db_band0, true},
      {1, 2, 9, PARAM_Singleband1A_max_release_speedup, true},
      {1, 2, 5, PARAM_Singleband1A_max_release_speedup, false},
      {1, 1, 5, PARAM_Singleband1A_rms_allow_fast_s_db_band0, true},  // digital too
      {1, 1, 5, PARAM_Singleband1A_covfefe, false},
      {1, 2, 0, PARAM_Singleband1A_attackSpeedLetThrough, true},
      {1, 2, 0, PARAM_Singleband1_attack_compatibility_mode, false},
  };
  for (const CompressorCase& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, c.t},
                                  {PARAM_Singleband1_Type12, c.style},
                                  {PARAM_Singleband1_DetectionType, c.detection}});
    EXPECT_EQ(run.recorder.avail.at(c.id), c.shown)
        << paramIdName(c.id) << " t=" << c.t << " style=" << c.style << " E=" << c.detection;
  }
}

// Values at the "off" or "unlimited" end hide what depends on them.
TEST(TreeDynamics, CompressorEndsHideDependants) {
  const struct {
    int32_t id;
    double value;
    int32_t dependant;
    bool shown;
  } kCases[] = {
      {PARAM_Singleband1_clip, 2050000, PARAM_Singleband1A_limit_before_compress, false},
      {PARAM_Singleband1_clip, 2049000, PARAM_Singleband1A_limit_before_compress, true},
      {PARAM_Singleband1_clip, 3000000, ID_OPEN_SINGLEBAND1A_MORE_LIMITER, false},
      {PARAM_Singleband1A_releaseSpeedThreshold, 49, PARAM_Singleband1A_releaseSpeedLetThrough, false},
      {PARAM_Singleband1A_releaseSpeedThreshold, 10, PARAM_Singleband1A_release_oil_temperature_rise_speed, true},
      {PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change, 1,
       PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow, false},
      {PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change, 2,
       PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow, true},
  };
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, 1}, {PARAM_Singleband1_Type12, 2}, {c.id, c.value}});
    EXPECT_EQ(run.recorder.avail.at(c.dependant), c.shown) << paramIdName(c.dependant) << " at " << c.value;
  }
}

// Display factors of the compressor: release times scale with the inverse
// of "Hotter" (at most 100), shapes with the compressor's own factor while
// their auto fix is on; the detection list follows the style.
TEST(TreeDynamics, CompressorDisplayFactorsAndDetectionList) {
  class Recorder : public ValueRecorder {
   public:
    using ValueRecorder::ValueRecorder;
    void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override {
      ValueRecorder::applyPost(id, op, a, b, ref, text);
      if (op == TREE_POST_scale) scale[id] = a;
      if (op == TREE_POST_list) list[id] = ref;
    }
    std::map<int32_t, double> scale;
    std::map<int32_t, int32_t> list;
  };
  const struct {
    double hotter, style, attackFix;
    double release, brake, attackShape, releaseShape;
    int32_t detectionList;
  } kCases[] = {
      {2, 2, 1, 0.2, 0.5, 3, 1, TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0},
      {0.001, 1, 0, 40, 100, 1, 1, TREE_LIST_PARAM_Singleband1_DetectionType},
  };
  for (const auto& c : kCases) {
    Recorder r(TreeFlags{}, {{PARAM_Singleband1_TotalMultiplier, c.hotter},
                             {PARAM_Singleband1_Type12, c.style},
                             {PARAM_Singleband1A_attackResistance_AutoFix, c.attackFix}});
    FakeServices services;
    TreeContext ctx{r, services};
    registerTree(ctx);
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Singleband1_upspeed), c.release) << c.hotter;
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Singleband1_brake), c.brake) << c.hotter;
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Singleband1A_attackResistance), c.attackShape);
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Singleband1A_releaseResistance), c.releaseShape);
    EXPECT_EQ(r.list.at(PARAM_Singleband1_DetectionType), c.detectionList);
  }
}

// The relative speeds are redrawn in every view only when the adjustment or
// the times they scale changed; the change marks are taken once.
TEST(TreeDynamics, RelativeSpeedsRedrawOnChange) {
  class Recorder : public ValueRecorder {
   public:
    using ValueRecorder::ValueRecorder;
    bool takeViewChanged(int32_t id) override {
      ++taken[id];
      return id == changedId;
    }
    void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override {
      ValueRecorder::applyPost(id, op, a, b, ref, text);
      if (op == TREE_POST_mark) marked.insert(id);
    }
    int32_t changedId = -1;
    std::map<int32_t, int> taken;
    std::set<int32_t> marked;
  };
  const int32_t kFast = PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_fast;
  const int32_t kSlow = PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow;
  for (int32_t changed : {-1, static_cast<int32_t>(PARAM_Singleband1_upspeed)}) {
    Recorder r(TreeFlags{}, {});
    r.changedId = changed;
    FakeServices services;
    TreeContext ctx{r, services};
    registerTree(ctx);
    EXPECT_EQ(r.taken[PARAM_Singleband1_downspeed], 1);
    EXPECT_EQ(r.marked.count(kFast), changed < 0 ? 0u : 1u);
    EXPECT_EQ(r.marked.count(kSlow), changed < 0 ? 0u : 1u);
  }
}

// Multiband compressor 1: its type (1 old digital, 2 new analog, 3 dynamic
// adaptive) and band count decide the main page's availability.
TEST(TreeDynamics, MultibandMainPageFollowsTypeAndBands) {
  const struct {
    double type, bands;
    int32_t id;
    bool shown;
  } kCases[] = {
      {1, 9, ID_OPEN_Multiband4_SPEEDUP, false},
      {1, 9, PARAM_Multiband4_allow_SPEEDUP, false},
      {2, 9, PARAM_Multiband4_allow_SPEEDUP, true},
      {3, 9, PARAM_Multiband4_allow_SPEEDUP, false},
      {3, 9, ID_OPEN_Multiband4_SPEEDUP, true},
      {1, 9, PARAM_Multiband3_ReleaseHoldMultiplier, true},
      {3, 9, PARAM_Multiband3_ReleaseHoldMultiplier, false},
      {1, 9, PARAM_Multiband3_link_1_0, true},
      {1, 9, PARAM_Multiband4A_dBlink_Nm2_N, false},
      {3, 9, PARAM_Multiband3_link_method, false},
      {3, 9, PARAM_Multiband4A_dBlink_soft, true},
      {3, 9, PARAM_Multiband4_ADAPTIVE_allow_bands_to_move_independently, true},
      {2, 3, ID_Multiband3_OutBar_band0 + 2, true},
      {2, 3, PARAM_Multiband3_monitor_band0 + 2, true},
      {2, 3, ID_Multiband3_OutBar_band0 + 3, false},
      {2, 3, PARAM_Multiband3_monitor_band0 + 8, false},
      {2, 3, PARAM_Multiband3_Preemphasis_upto, false},  // pre-emphasis stored at "off"
  };
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Multiband34_Type12, c.type}, {PARAM_Multiband3_Bands, c.bands}});
    EXPECT_EQ(run.recorder.avail.at(c.id), c.shown) << paramIdName(c.id) << " type=" << c.type << " bands=" << c.bands;
  }
}

// The master speeds show in units of the quick adjustments: "Hotter" and
// the quick aggressiveness (at least 0.01 each), the density times the
// quick density. The gate slowdown never starts below the freeze.
TEST(TreeDynamics, MultibandMasterSpeedsFollowQuickAdjust) {
  class Recorder : public ValueRecorder {
   public:
    using ValueRecorder::ValueRecorder;
    void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override {
      ValueRecorder::applyPost(id, op, a, b, ref, text);
      if (op == TREE_POST_scale) scale[id] = a;
      if (op == TREE_POST_set) set[id] = a;
    }
    std::map<int32_t, double> scale, set;
  };
  Recorder r(TreeFlags{}, {{PARAM_QUICK_Aggressiveness, 0.005},
                           {PARAM_QUICK_Density, 1.5},
                           {PARAM_Multiband3_TotalMultiplier, 2},
                           {PARAM_Multiband4_gate_threshold_hard, 40},
                           {PARAM_Multiband4_gate, 10}});
  FakeServices services;
  TreeContext ctx{r, services};
  registerTree(ctx);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_AttackMultiplier), 100);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_ReleaseMultiplier), 50);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_ReleaseHoldMultiplier), 50);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_DensityDrive), 1.5);
  EXPECT_DOUBLE_EQ(r.set.at(PARAM_Multiband4_gate), 40);
}

// One row per class and per post operation, compared field by field.
struct SampleRow {
  int32_t id;
  uint8_t cls;
  const char* key;
  const char* entry;
  const char* name;
  const char* section;
  bool saved;
  std::vector<uint8_t> post;
};

TEST(TreeDynamics, SampleRowsAsWritten) {
  const SampleRow kRows[] = {
      {ID_SUBLEVEL_AGC, TREE_CLASS_PSubLevel, "", "", "AGC", "Pre Compressor", false, {}},
      {ID_WIDGET_METERS, TREE_CLASS_PHr, "", "", "", "Pre Compressor", false, {}},
      {PARAM_Agc_Type12, TREE_CLASS_PEnum, "AG12", "AGC Type", "AGC type", "Pre Compressor", true, {}},
      {PARAM_DualbandDiff, TREE_CLASS_PBool, "AgDiff", "Difference", "Difference", "Pre Compressor", false,
       {TREE_POST_save}},
      {PARAM_DualbandVol1, TREE_CLASS_PFloatDb, "AgTarget", "Maximum volume - Band 1", "Target level",
       "Pre Compressor", true, {TREE_POST_scale}},
      {PARAM_Agc2_matrix_ratio, TREE_CLASS_PFloatRev, "Ag2MRRat", "Matrix mode relative ratio", "Relative ratio",
       "Pre Compressor", true, {TREE_POST_availFollows}},
      {PARAM_AGC2_peak_mode_attack_speedup, TREE_CLASS_PFloat, "A2TFastA", "Speedup start of attack",
       "Start attack immediately", "Pre Compressor", true, {TREE_POST_avail, TREE_POST_low}},
      {PARAM_AGC2_gate, TREE_CLASS_PFloatDb, "Ag2Gat", "Gate level", "Gate slowdown", "Pre Compressor", true,
       {TREE_POST_avail, TREE_POST_low, TREE_POST_set}},
      {PARAM_AGC2_rms_size, TREE_CLASS_PInt, "A2RMSsiz", "RMS size (ms)", "RMS size", "Pre Compressor", true,
       {TREE_POST_avail}},
      {PARAM_Dualband_Ratio, TREE_CLASS_PFloatRev, "AgRat", "Ratio", "Ratio", "Pre Compressor", true,
       {TREE_POST_high}},
      {PARAM_AGC2_agc_band_link_legacy_mode, TREE_CLASS_PBool, "A2LLM", "Bank linking legacy mode",
       "Band linking legacy mode", "Pre Compressor", true, {TREE_POST_avail, TREE_POST_dep}},
      {ID_Agc_OutBar_Bass, TREE_CLASS_PDisplayTwo, "", "", "", "Pre Compressor", false,
       {TREE_POST_follow, TREE_POST_availFollows}},
      {PARAM_AGC_Wideband_Display_Label, TREE_CLASS_PDisplayText, "", "", "Wideband level", "Pre Compressor", false,
       {TREE_POST_avail}},
      {PARAM_AGC2_DualbandVol2 + 1, TREE_CLASS_PFloatDb, "AgBRTar4", "Relative threshold - Band 4", "Main relative",
       "Pre Compressor", true, {TREE_POST_avail}},
      {PARAM_AGC2_monitor_band3, TREE_CLASS_PBool, "AG2Mon4", "Monitor", "Monitor", "Pre Compressor", false,
       {TREE_POST_avail, TREE_POST_save}},
      {PARAM_Dualband_Window_band2 + 1, TREE_CLASS_PFloat, "AgWin4", "Window - band 5", "Window", "Pre Compressor",
       true, {TREE_POST_avail, TREE_POST_low}},
      {PARAM_AGC2_channel_linking_band2 + 1, TREE_CLASS_PFloat, "A2ChLi4", "Channel linking - band 4",
       "Channel linking", "Pre Compressor", true, {TREE_POST_avail, TREE_POST_high}},
      {PARAM_AGC2_steepness_left_band3, TREE_CLASS_PFloat, "AG2StL04", "Steepness left band 4", "Slope from 3",
       "Pre Compressor", true, {TREE_POST_avail}},
      {PARAM_AGC2_steepness_right_band0 + 2, TREE_CLASS_PFloat, "AG2StR03", "Steepness right band 3", "Slope to 4",
       "Pre Compressor", true, {TREE_POST_avail}},
      {PARAM_AGC2A_ADAPTIVE_square_window_band0 + 2, TREE_CLASS_PEnum, "A2WowSW3", "Adaptive - Square window band 3",
       "Window shape", "Pre Compressor", true, {TREE_POST_avail}},
      // Not saved: stored as "Hear" it would overwrite the AGC's own hear switch in every file.
      {PARAM_DualbandHear_PRE, TREE_CLASS_PBool, "PAHear", "Hear", "Hear", "Pre Compressor", false,
       {TREE_POST_avail, TREE_POST_save}},
      {PARAM_DualbandDec2, TREE_CLASS_PFloat, "AgDn_B03", "Decay speed - Band 3", "Band 3 downspeed",
       "Pre Compressor", true, {TREE_POST_avail}},
      {PARAM_Dualband_RemoveRemainingPeaksAbove2, TREE_CLASS_PFloat, "AgRmPA2",
       "Remove remaining peaks above (relative to maximum volume) - band 2", "Remove remaining peaks above",
       "Pre Compressor", true, {TREE_POST_avail}},
      {ID_OPEN_AGC_NEWSTYLE, TREE_CLASS_PHr, "", "", "Compatibility & behavior", "Pre Compressor", false,
       {TREE_POST_avail, TREE_POST_dep}},
      {PARAM_Dualband_peq, TREE_CLASS_PPeq, "AgPEQ", "PEQ", "PEQ", "Pre Compressor", true, {TREE_POST_follow}},
      {PARAM_AGC2_PEQ_on, TREE_CLASS_PEnum, "AgPOn", "Use parametric equalizer", "Parametric EQ", "Pre Compressor",
       true, {TREE_POST_edit}},
      {PARAM_AGC2_PEQ_Q_0 + 5, TREE_CLASS_PFloat, "AgPQ6", "Parametric equalizer Q 6", "Q", "Pre Compressor", true,
       {}},
      {PARAM_Dualband_SeparateBass_aggressive_sc_mode, TREE_CLASS_PBool, "AgSepBAg",
       "New style bass AGC - Ignore side chain", "Ignore side chain", "Pre Compressor", false,
       {TREE_POST_avail, TREE_POST_save}},
      {ID_SUBLEVEL_AGC_BASS, TREE_CLASS_PSubLevel, "", "", "Bass AGC (Deprecated)", "Pre Compressor Bass", false,
       {TREE_POST_avail, TREE_POST_dep}},
      {PARAM_PreCompBass_on, TREE_CLASS_PBool, "AbEnab", "Enabled", "Bass AGC (Deprecated)", "Pre Compressor Bass",
       true, {TREE_POST_avail, TREE_POST_dep}},
      {ID_Agc_OutBass, TREE_CLASS_PDisplayTwo, "", "", "", "Pre Compressor Bass", false, {TREE_POST_availFollows}},
      {PARAM_Singleband1_Type12, TREE_CLASS_PEnum, "PA12", "Compressor Type", "Compressor type",
       "Post Agc Compressor", true, {TREE_POST_dep}},
      {ID_Singleband1_OutBar2, TREE_CLASS_PDisplayTwo, "", "", "", "Post Agc Compressor", false,
       {TREE_POST_availFollows, TREE_POST_follow}},
      {PARAM_Singleband1_attack_compatibility_mode, TREE_CLASS_PBool, "PACAtCo", "Attack compatibility mode",
       "7.31 Attack compatibility", "Post Agc Compressor", false,
       {TREE_POST_avail, TREE_POST_translatable, TREE_POST_save}},
      {PARAM_Singleband1A_releaseResistance, TREE_CLASS_PFloat, "S1NSlowR", "Release Shape", "Release Shape",
       "Post Agc Compressor", true, {TREE_POST_avail, TREE_POST_scale}},
      {PARAM_Singleband1_continuous_release, TREE_CLASS_PFloat, "PACSpri", "Gass mode", "Continuous Release",
       "Post Agc Compressor", true, {TREE_POST_avail}},
      {PARAM_Singleband1A_rms_allow_fast_s_db_band0, TREE_CLASS_PFloat, "S3AS", "RMS^2 attack slowdown above",
       "Sudden attack slowdown threshold", "Post Agc Compressor", true, {TREE_POST_avail}},
      {PARAM_Singleband1_DetectionType, TREE_CLASS_PEnum, "PACDete", "Detection type", "Detection type",
       "Post Agc Compressor", true, {TREE_POST_avail, TREE_POST_list}},
      {PARAM_Singleband1_peq, TREE_CLASS_PPeq, "PACPEQ", "PEQ", "PEQ", "Post Agc Compressor", true,
       {TREE_POST_follow, TREE_POST_curve}},
      {ID_SUBLEVEL_MULTIBAND3, TREE_CLASS_PSubLevel, "", "", "Multiband Compressor 1", "Multiband Compressor 3",
       false, {}},
      {PARAM_Multiband3_Bands, TREE_CLASS_PEnum, "Mb3Bands", "Number of bands", "Bands", "Multiband Compressor 3", true,
       {TREE_POST_warn}},
      {PARAM_MULTIBAND3_HIDEMEDIAN, TREE_CLASS_PBool, "Mb3HiMed", "Hide median", "Show median display",
       "Multiband Compressor 3", false, {TREE_POST_loadAlways, TREE_POST_save}},
      {PARAM_Multiband4A_dBlink_slow, TREE_CLASS_PFloat, "Mb4LSLOW", "Band coupling dB - slow soft linking",
       "Response speed", "Multiband Compressor 3", true, {TREE_POST_availFollows, TREE_POST_high}},
      {ID_Multiband3_OutBar_band0 + 8, TREE_CLASS_PDisplayTwo, "", "", "", "Multiband Compressor 3", false,
       {TREE_POST_avail, TREE_POST_follow}},
      {PARAM_Multiband3_monitor_band0 + 8, TREE_CLASS_PBool, "MbMon09", "Monitor", "Monitor", "Multiband Compressor 3",
       false, {TREE_POST_avail, TREE_POST_save}},
      {ID_AGC2_GRAPH, TREE_CLASS_PMbBands, "", "", "", "Pre Compressor", false, {TREE_POST_avail, TREE_POST_follow}},
  };
  DynamicsRun run(TreeFlags{});
  for (const SampleRow& want : kRows) {
    int32_t at = run.recorder.indexOf(want.id);
    ASSERT_GE(at, 0) << paramIdName(want.id);
    const RecordedItem& got = run.recorder.items[static_cast<size_t>(at)];
    EXPECT_EQ(got.cls, want.cls) << paramIdName(want.id);
    EXPECT_EQ(got.key, want.key) << paramIdName(want.id);
    EXPECT_EQ(got.entry, want.entry) << paramIdName(want.id);
    EXPECT_EQ(got.name, want.name) << paramIdName(want.id);
    EXPECT_EQ(got.section, want.section) << paramIdName(want.id);
    EXPECT_EQ(got.saved, want.saved) << paramIdName(want.id);
    EXPECT_EQ(got.post, want.post) << paramIdName(want.id);
    EXPECT_EQ(got.maskA, 8u);
    EXPECT_EQ(got.maskB, 8u);
  }
}

}  // namespace
