/*
 * Runs tree builders against a recording double and checks the items they register and the
 * settings they apply afterwards. Settings keeps the outcome of a run in maps keyed by item id,
 * while Processing answers the builder's questions about current processing values. MicPages and
 * MenuPages do the whole run in their constructors: starting values go in first, then
 * registerBuilder is called, and the tests afterwards read the finished record. Tests that depend
 * on configuration therefore build a fresh fixture for each row of a case table. Item ids of bands
 * and strips are consecutive, so a zero-based offset from the first id selects one.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

// Keeps the values items were built with and what the builder set on them
// afterwards, so availability, raised values and display multipliers can be
// checked. Values preset before registration stand for the items of
// earlier builders.
class Settings : public TreeRecorder {
 public:
  using TreeRecorder::TreeRecorder;
  // The base class records the item first, then its start value and words are copied into the
  // maps. A value preset under the same id is overwritten here, with 0 if the item brings no
  // initial value, so presets only last for ids that the builder under test does not register.
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    values[item.id] = item.hasInitial ? item.initial : 0;
    texts[item.id] = item.initialText != nullptr ? item.initialText : "";
    // Words are flattened to text whichever form they came in: a word without text is stored as
    // its number in decimal, cut to a whole number. That is why tests compare linked ids with
    // std::to_string and read a cap back with std::stoi.
    for (uint8_t k = 0; k < item.row->wordCount; ++k) {
      const TreeWord& w = item.row->words[k];
      words[item.id][w.word] =
          w.text != nullptr ? w.text : std::to_string(static_cast<int64_t>(w.number));
    }
  }
  // A later post for the same id replaces an earlier one, so the maps show the final state and not
  // the sequence. A post may also name an id that has no item in this run, in which case its entry
  // appears here without a matching recorded item.
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                 const char* text) override {
    TreeRecorder::applyPost(id, op, a, b, ref, text);
    if (op == TREE_POST_avail) avail[id] = a != 0;
    if (op == TREE_POST_set) values[id] = a;
    if (op == TREE_POST_scale) scale[id] = a;
    if (op == TREE_POST_cond) condition[id] = {a != 0, b != 0};
    if (op == TREE_POST_scope) scope[id] = static_cast<int32_t>(a);
  }
  // Looks before indexing because operator[] would insert a missing id with 0, and enabled() would
  // then report that id as present merely because its value had been asked for.
  double value(int32_t id) override { return values.count(id) ? values[id] : 0; }
  double enabled(int32_t id) override { return values.count(id) ? 1 : 0; }
  // Without an availability post an item counts as offered. This is also the answer for an id that
  // was never registered, so a true result alone does not prove that the item exists; use
  // indexOf() for that.
  bool offered(int32_t id) const { return avail.count(id) ? avail.at(id) : true; }

  // Fed from three sources in order of time: values preset by a fixture, the initial value from
  // addItem(), and a later TREE_POST_set. The last write is what tests and value() see.
  std::map<int32_t, double> values;
  std::map<int32_t, std::string> texts;
  std::map<int32_t, bool> avail;
  std::map<int32_t, double> scale;
  std::map<int32_t, std::pair<bool, bool>> condition;
  std::map<int32_t, int32_t> scope;
  std::map<int32_t, std::map<uint8_t, std::string>> words;  // value words of an item's row
};

// The processing settings the microphone pages start from.
struct Processing : TreeServices {
  // A setting that the test did not supply reads as 0, so a case table needs to list only the
  // values that matter to it.
  double processingValue(int32_t id) override { return values.count(id) ? values[id] : 0; }
  std::map<int32_t, double> values;
};

// The two maps reach the builder by different routes: start is answered by Processing, earlier by
// Settings. A value placed in the wrong one is simply not found there and reads as 0.
struct MicPages {
  explicit MicPages(const TreeFlags& flags, const std::map<int32_t, double>& start = {},
                    const std::map<int32_t, double>& earlier = {})
      : settings(flags) {
    // Both maps must be filled before registerBuilder() runs, since the builder decides
    // availability, raised values and multipliers during that call. Changing them afterwards would
    // leave the record as it is.
    processing.values = start;
    settings.values = earlier;
    TreeContext ctx{settings, processing};
    registerBuilder(ctx, TREE_BUILDER_microphone);
    // The context is local to the constructor, so its final index and section are copied out for
    // the tests.
    count = ctx.index;
    section = ctx.section;
  }
  // indexOf() gives -1 for an id that is not registered. Passed to at(), this becomes a huge index
  // and throws, so a missing item ends the test with an exception instead of comparing unrelated
  // data.
  const RecordedItem& item(int32_t id) const { return settings.items.at(settings.indexOf(id)); }
  // Distance in registration order, counting the item at from but not the one at to. Given the
  // headings of two neighbouring pages it is the size of the first page, heading included.
  int32_t between(int32_t from, int32_t to) const {
    return settings.indexOf(to) - settings.indexOf(from);
  }
  Processing processing;
  Settings settings;
  int32_t count = 0;
  int32_t section = 0;
};

// The pages exist in the standard edition only: the overview (25), dehummer
// (34), de-reverb (5), noise gate (31), AGC (36), the multiband main page
// (85) and its sub-pages (attack 29, release 38, gate 29, levels 47, limit
// 38, detection 30, behavior 56, bands 51) and the wideband compressor (62).
TEST(TreeMicrophonePages, ItemCountsForEveryEdition) {
  for (const Edition& e : allEditions()) {
    MicPages pages(e.flags);
    // The page sizes listed above add up to this total: 25 + 34 + 5 + 31 + 36 = 131 up to the AGC,
    // 403 more for the multiband pages and 62 for the wideband compressor make 596.
    EXPECT_EQ(pages.count, e.flags.standard ? 596 : 0) << e.name;
    std::set<std::pair<std::string, std::string>> seen;
    for (const RecordedItem& item : pages.settings.items) {
      // Among saved items the pair of section and entry has to be unique, as two items sharing it
      // could not be told apart by that pair. Items that are not saved may repeat one, so they are
      // left out.
      if (item.saved) {
        EXPECT_TRUE(seen.insert({item.section, item.entry}).second) << paramIdName(item.id);
      }
    }
  }
  MicPages pages{TreeFlags{}};
  // Sums such as 2 + 27 split a page into its few leading or trailing items and its per-band part:
  // 27 is three items for nine bands, 36 is four and 45 is five. Pages without a row here, such as
  // the de-reverb, are covered only through the total count.
  const struct {
    int32_t from, to, items;
  } spans[] = {{ID_SUBLEVEL_VOXIL, ID_SUBLEVEL_PNR_MIC, 25},
               {ID_SUBLEVEL_PNR_MIC, ID_SUBLEVEL_DEREVERB_MIC, 34},
               {ID_SUBLEVEL_NOISE_MIC, ID_SUBLEVEL_AGC_MIC, 31},
               {ID_SUBLEVEL_MULTIBAND3_MIC, ID_SUBLEVEL_MULTIBAND3_MIC_ATTACK, 85},
               {ID_SUBLEVEL_MULTIBAND3_MIC_ATTACK, ID_SUBLEVEL_MULTIBAND3_MIC_RELEASE, 2 + 27},
               {ID_SUBLEVEL_MULTIBAND3_MIC_RELEASE, ID_SUBLEVEL_MULTIBAND3_MIC_GATE, 2 + 36},
               {ID_SUBLEVEL_MULTIBAND3_MIC_GATE, ID_SUBLEVEL_MULTIBAND3_MIC_LEVELS, 2 + 27},
               {ID_SUBLEVEL_MULTIBAND3_MIC_LEVELS, ID_SUBLEVEL_MULTIBAND3_MIC_LIMIT, 2 + 45},
               {ID_SUBLEVEL_MULTIBAND3_MIC_BANDS, ID_SUBLEVEL_SINGLEBAND2_MIC, 6 + 43 + 2}};
  for (const auto& s : spans)
    EXPECT_EQ(pages.between(s.from, s.to), s.items) << paramIdName(s.from);
  // The spans above measure distances only, so the last item and the final section pin where the
  // sequence ends.
  EXPECT_EQ(pages.settings.items.back().id, ID_OPEN_SINGLE2_SIDECHAIN_MIC);
  EXPECT_EQ(std::string(treeSectionText(pages.section)), "Microphone - Singleband Compressor");
}

// Compares the recorded texts character by character, including how band numbers are padded. One
// key family writes band 9 with a blank, as in "bMMAT 9", another with a zero, as in "bMbMFr09";
// changing the padding changes the key. An offset of + 8 on a band0 id means band 9.
TEST(TreeMicrophonePages, SampleRows) {
  MicPages pages{TreeFlags{}};
  const struct {
    int32_t id;
    const char* section;
    const char* key;
    const char* entry;
    const char* name;
  } rows[] = {
      {PARAM_MIC_Virtual_0_on, "Microphone", "MicEna01", "Mic 1 enabled", "ON"},
      {PARAM_MIC_Virtual_0_balance + 1, "Microphone", "MicBal02", "Mic 2 balance", "Balance"},
      {PARAM_MIC_Virtual_0_balance, "Microphone", "MicBal01", "Balance", "Balance"},
      {PARAM_MIC_Virtual_0_level + 1, "Microphone", "MicLvl02", "Mic 2 level", "Gain"},
      {PARAM_MIC_NAME_0 + 1, "Microphone", "", "", "2"},
      {PARAM_pnr_diff_MIC, "Microphone - Dehummer", "bPnDiff", "Differenec", "Difference"},
      {PARAM_NoiseGate_Band1_MIC + 6, "Microphone - Noise gate", "bNoisLv7",
       "Relative noise gate level - Band 7", "Relative band 7 noise removal"},
      {PARAM_AGC2_downspeed_MIC, "Microphone - AGC", "bSi2Dwn", "Attack (time to drop 86%% in ms)",
       "Attack time"},
      {PARAM_MULTIBAND3_MIC_downspeed_band0 + 2, "Microphone - Multiband compressor", "bSi2Dw03",
       "Attack (time to drop 86% in ms) band 3", "Attack time"},
      {PARAM_MULTIBAND3_MIC_attackSpeedThreshold_band0 + 8, "Microphone - Multiband compressor",
       "bMMAT 9", "Max Attack Speed band 9", "Max attack speed"},
      {PARAM_MULTIBAND3_MIC_monitor_band0, "Microphone - Multiband compressor", "bMbMon 1",
       "Monitor", "Monitor"},
      {PARAM_MULTIBAND3_MIC_Freq_band0 + 8, "Microphone - Multiband compressor", "bMbMFr09",
       "Center frequency band 9", "Frequency"},
      {PARAM_MULTIBAND3_MIC_steepness_left_band0 + 4, "Microphone - Multiband compressor",
       "bMbMSt 5", "Steepness left band 5", "Slope from 4"},
      {PARAM_MULTIBAND3_MIC_steepness_right_band0 + 4, "Microphone - Multiband compressor",
       "bMbMS 5", "Steepness right band 5", "Slope to 6"},
      {PARAM_Singleband2_downspeed_MIC, "Microphone - Singleband Compressor", "bSiDwn",
       "Attack (time to drop 86%% in ms)", "Attack time"},
  };
  for (const auto& r : rows) {
    const RecordedItem& item = pages.item(r.id);
    EXPECT_EQ(item.section, r.section) << paramIdName(r.id);
    EXPECT_EQ(item.key, r.key) << paramIdName(r.id);
    EXPECT_EQ(item.entry, r.entry) << paramIdName(r.id);
    EXPECT_EQ(item.name, r.name) << paramIdName(r.id);
  }
  // Band 1 has no left slope, band 9 no right slope; noise gate bands 1..7.
  const TreeRecorder& s = pages.settings;
  EXPECT_EQ(s.indexOf(PARAM_MULTIBAND3_MIC_steepness_left_band0), -1);
  EXPECT_EQ(s.indexOf(PARAM_MULTIBAND3_MIC_steepness_right_band0 + 8), -1);
  // Pins the number itself, because the neighbouring checks use offsets from this id and would
  // still hold if the whole run of ids moved.
  EXPECT_EQ(PARAM_NoiseGate_Band1_MIC, 5388);
  // Band 7 is six bands after band 1, and 18 places over six steps means three items for each
  // band, registered band by band.
  EXPECT_EQ(s.indexOf(PARAM_NoiseGate_Band1_MIC + 6), s.indexOf(PARAM_NoiseGate_Band1_MIC) + 18);
  // The output bars, in contrast, end directly before the group that follows them, with band 7 as
  // the last.
  EXPECT_EQ(s.indexOf(PARAM_NoiseGate_OutBar_Band1_MIC + 6),
            s.indexOf(ID_OPEN_NOISEGATE_OUT3_MIC) - 1);
  EXPECT_FALSE(pages.item(NOSAVEPARAM_dehummer_status_MIC).saved);
  EXPECT_FALSE(pages.item(PARAM_analysis_collect_data_MIC).saved);
  EXPECT_FALSE(pages.item(PARAM_MULTIBAND3_MIC_HIDEMEDIAN).saved);
  EXPECT_TRUE(pages.item(PARAM_pnr_new_valid_data_available_MIC).saved);
}

// Strip n is offered while n is within the microphone count: 1 with downmix,
// else the second input's channels; balance needs two input channels; the
// top-bar scale needs a microphone switched on.
TEST(TreeMicrophonePages, StripsFollowTheMicrophoneCount) {
  // In the third row downmix is off and the second input has two channels, so both strips are
  // offered, but the single input channel withdraws both balances. In the fourth row the input has
  // two channels, yet balance 2 is withdrawn because the count of 1 leaves out strip 2. A balance
  // thus needs its own strip as well as two channels.
  const struct {
    double downmix, channels2, channels, on1, on2;
    bool strip1, strip2, balance1, balance2, topScale;
  } cases[] = {{1, 2, 2, 0, 0, true, false, true, false, false},
               {0, 2, 2, 1, 0, true, true, true, true, true},
               {0, 2, 1, 0, 1, true, true, false, false, true},
               {0, 1, 2, 0, 0, true, false, true, false, false},
               {0, 0, 2, 0, 0, false, false, false, false, false}};
  for (const auto& c : cases) {
    // The channel counts go into the second map because the builder reads them as values of items
    // registered earlier, while downmix and the switches are processing settings.
    MicPages pages(
        TreeFlags{},
        {{PARAM_VOXIL_DownmixStereo, c.downmix},
         {PARAM_MIC_Virtual_0_on, c.on1},
         {PARAM_MIC_Virtual_0_on + 1, c.on2}},
        {{ID_INPUT2CHANNELS_LISTMANAGER, c.channels2}, {ID_INPUTCHANNELS_LISTMANAGER, c.channels}});
    const Settings& s = pages.settings;
    EXPECT_EQ(s.offered(PARAM_MIC_Virtual_0_on), c.strip1) << c.downmix << " " << c.channels2;
    EXPECT_EQ(s.offered(PARAM_MIC_Virtual_0_level + 1), c.strip2)
        << c.downmix << " " << c.channels2;
    EXPECT_EQ(s.offered(PARAM_MIC_NAME_0 + 1), c.strip2);
    EXPECT_EQ(s.offered(PARAM_MIC_Virtual_0_balance), c.balance1) << c.channels;
    EXPECT_EQ(s.offered(PARAM_MIC_Virtual_0_balance + 1), c.balance2) << c.channels;
    EXPECT_EQ(s.offered(PARAM_MIC_DBS_TOP), c.topScale);
    EXPECT_TRUE(s.offered(PARAM_MIC_DBS));
  }
}

// Per-band items are registered for nine bands and offered for the bands in
// use; the right slope of the last band in use, the flat tops without "Flat
// band tops" and the graph of a single band are withdrawn.
TEST(TreeMicrophonePages, BandsInUse) {
  const struct { double bands, flatTops; } cases[] = {{3, 0}, {5, 1}, {1, 1}, {9, 0}};
  for (const auto& c : cases) {
    MicPages pages(TreeFlags{}, {{PARAM_MULTIBAND3_MIC_Bands, c.bands},
                                 {PARAM_MULTIBAND3_MIC_wavessquared, c.flatTops}});
    const Settings& s = pages.settings;
    for (int32_t k = 0; k < 9; ++k) {
      // k counts from 0, so with 3 bands the used ones are k = 0, 1 and 2.
      bool used = k < c.bands;
      EXPECT_EQ(s.offered(ID_MULTIBAND3_MIC_OutBar_band0 + k), used)
          << c.bands << " band " << k + 1;
      EXPECT_EQ(s.offered(PARAM_MULTIBAND3_MIC_threshold_band0 + k), used)
          << c.bands << " band " << k + 1;
      EXPECT_EQ(s.offered(PARAM_MULTIBAND3_MIC_ratio_band0_max + k), used)
          << c.bands << " band " << k + 1;
      EXPECT_EQ(s.offered(PARAM_MULTIBAND3_MIC_wavessquaredvalue_band0 + k),
                used && c.flatTops != 0);
      // Band 9 has no right slope, so k = 8 is skipped: offered() would speak for an id that these
      // pages do not register as a slope. A right slope leads to the next band, hence the bound of
      // one less; with 3 bands only bands 1 and 2 keep theirs, and with 1 band none does.
      if (k < 8) {
        EXPECT_EQ(s.offered(PARAM_MULTIBAND3_MIC_steepness_right_band0 + k), k < c.bands - 1);
      }
      // Band 1 has no left slope to ask about. From band 2 on, the left slope follows the band
      // itself, without the reduction by one that applies to the right.
      if (k > 0) {
        EXPECT_EQ(s.offered(PARAM_MULTIBAND3_MIC_steepness_left_band0 + k), used);
      }
    }
    EXPECT_EQ(s.offered(ID_MULTIBAND3_MIC_GRAPH), c.bands > 1);
    EXPECT_EQ(s.offered(PARAM_MULTIBAND3_MIC_flat_frequency_response_new), c.flatTops == 0);
  }
}

// A gate speed is offered while some band in use has an active gate; the
// wideband and single-band gate speeds follow their own gates.
TEST(TreeMicrophonePages, GateSpeedsFollowTheActiveGates) {
  // Thresholds of 0 and 0.3 count as inactive here, while 50 and 100 count as active, and either
  // the hard or the soft one is enough. The last row sets a gate on band 7 with only 4 bands in
  // use, so it must not bring the speeds back.
  const struct {
    double bands, hard2, soft2, soft7;
    bool offered;
  } cases[] = {
      {4, 0.3, 0.3, 0, false}, {4, 0.3, 100, 0, true}, {4, 50, 0, 0, true}, {4, 0, 0, 100, false}};
  for (const auto& c : cases) {
    MicPages pages(TreeFlags{}, {{PARAM_MULTIBAND3_MIC_Bands, c.bands},
                                 {PARAM_MULTIBAND3_MIC_gate_threshold_hard_band0 + 1, c.hard2},
                                 {PARAM_MULTIBAND3_MIC_gate_threshold_soft_band0 + 1, c.soft2},
                                 {PARAM_MULTIBAND3_MIC_gate_threshold_soft_band0 + 6, c.soft7}});
    for (int32_t k = 0; k < 9; ++k) {
      // One active gate serves the other bands too: in the second row only band 2 has one, yet the
      // speeds of bands 1 to 4 are offered and those of bands 5 to 9 are not.
      EXPECT_EQ(pages.settings.offered(PARAM_MULTIBAND3_MIC_gate_speed_band0 + k),
                c.offered && k < c.bands)
          << c.hard2 << " " << c.soft2 << " band " << k + 1;
    }
  }
  const struct {
    double hard, soft;
    bool offered;
  } wide[] = {{0.3, 0.3, false}, {0, 0, false}, {1000, 0, true}, {0, 1000, true}};
  // The same pair of thresholds is given to the multiband page's overall gate and to the
  // single-band gate, so one run checks both. The single-band pair is made of a Singleband3 id for
  // the hard threshold and a Singleband2 id for the soft one.
  for (const auto& w : wide) {
    MicPages pages(TreeFlags{}, {{PARAM_MULTIBAND3_MIC_gate_threshold_hard, w.hard},
                                 {PARAM_MULTIBAND3_MIC_gate, w.soft},
                                 {PARAM_Singleband3_gate_threshold_hard_MIC, w.hard},
                                 {PARAM_Singleband2_gate_MIC, w.soft}});
    EXPECT_EQ(pages.settings.offered(PARAM_MULTIBAND3_MIC_gate_speed), w.offered)
        << w.hard << " " << w.soft;
    EXPECT_EQ(pages.settings.offered(PARAM_Singleband3_gate_speed_MIC), w.offered)
        << w.hard << " " << w.soft;
  }
}

// Time controls show in units set by their masters, and a speed limit in
// units of its time.
TEST(TreeMicrophonePages, DisplayMultipliers) {
  // The release rows fit 0.4 divided by total times release: 0.4 / 0.1 = 4 and 0.4 / 2 = 0.2. With
  // a release multiplier of 0 that division is impossible, and 0.001 is expected instead. The
  // attack rows run the other way, a quarter of the master: 2 gives 0.5 and 0.1 gives 0.025. A
  // speed limit shrinks as its time grows, 300 for a time of 10, and has a fixed finite value
  // where the time is 0.
  const struct {
    std::map<int32_t, double> start;
    int32_t id;
    double multiplier;
  } cases[] = {
      {{{PARAM_MULTIBAND3_MIC_TotalMultiplier, 0.1}, {PARAM_MULTIBAND3_MIC_ReleaseMultiplier, 1}},
       PARAM_MULTIBAND3_MIC_upspeed_band0,
       4},
      {{{PARAM_MULTIBAND3_MIC_TotalMultiplier, 2}, {PARAM_MULTIBAND3_MIC_ReleaseMultiplier, 1}},
       PARAM_MULTIBAND3_MIC_upspeed_band0 + 8,
       0.2},
      {{{PARAM_MULTIBAND3_MIC_TotalMultiplier, 2}, {PARAM_MULTIBAND3_MIC_ReleaseMultiplier, 0}},
       PARAM_MULTIBAND3_MIC_upspeed_band0,
       0.001},
      {{{PARAM_MULTIBAND3_MIC_AttackMultiplier, 2}}, PARAM_MULTIBAND3_MIC_downspeed_band0, 0.5},
      {{{PARAM_MULTIBAND3_MIC_AttackMultiplier, 0.1}}, PARAM_MULTIBAND3_MIC_downspeed_band0, 0.025},
      {{{PARAM_MULTIBAND3_MIC_downspeed_band0 + 3, 10}},
       PARAM_MULTIBAND3_MIC_attackSpeedThreshold_band0 + 3,
       300},
      {{{PARAM_MULTIBAND3_MIC_upspeed_band0 + 3, 0}},
       PARAM_MULTIBAND3_MIC_releaseSpeedThreshold_band0 + 3,
       700000},
      {{{PARAM_AGC2_downspeed_MIC, 0}}, PARAM_AGC2_attackSpeedThreshold_MIC, 2500000},
      {{{PARAM_Singleband2_TotalMultiplier_MIC, 2}}, PARAM_Singleband2_upspeed_MIC, 0.2},
      {{{PARAM_Singleband2_TotalMultiplier_MIC, 0.1}}, PARAM_Singleband2_upspeed_MIC, 4},
      {{{PARAM_NoiseLevel_MIC, 0.5}}, PARAM_NoiseGate_Band1_MIC + 3, 0.5},
  };
  for (const auto& c : cases) {
    MicPages pages(TreeFlags{}, c.start);
    // The tolerance is relative because the multipliers run from 0.001 to 2500000; a single
    // absolute margin would be too loose at one end or too strict at the other. at() throws if the
    // builder posted no multiplier for the item.
    EXPECT_NEAR(pages.settings.scale.at(c.id), c.multiplier, c.multiplier * 1e-9)
        << paramIdName(c.id);
  }
}

TEST(TreeMicrophonePages, StartValuesAndConditions) {
  // One run carries several independent situations, each on its own ids: lower limits above and
  // below the value they bind, an old setting that must be ignored, a frequency with a fraction
  // and a limiter at its top.
  MicPages pages(TreeFlags{}, {{PARAM_AGC2_sudden_jump_minimum_detection_threshold_MIC, 12},
                               {PARAM_AGC2_sudden_jump_full_detection_threshold_MIC, 6},
                               {PARAM_MULTIBAND3_MIC_gate_threshold_hard_band0 + 2, 900},
                               {PARAM_MULTIBAND3_MIC_gate_threshold_soft_band0 + 2, 100},
                               {PARAM_Singleband2_gate_MIC, 2000},
                               {PARAM_Singleband3_gate_threshold_hard_MIC, 1000},
                               {PARAM_MULTIBAND3_MIC_flat_frequency_response, 0.7},
                               {PARAM_MULTIBAND3_MIC_Freq_band0 + 4, 1234.4},
                               {PARAM_Singleband2_clip_MIC, 2050000}});
  const Settings& s = pages.settings;
  // Raised to at least the value they must not fall below.
  EXPECT_EQ(s.values.at(PARAM_AGC2_sudden_jump_full_detection_threshold_MIC), 12);
  // The soft threshold of band 3 starts at 100 under a hard one of 900 and is lifted to 900. The
  // single-band gate below starts at 2000, already over its floor of 1000, and must stay
  // unchanged.
  EXPECT_EQ(s.values.at(PARAM_MULTIBAND3_MIC_gate_threshold_soft_band0 + 2), 900);
  EXPECT_EQ(s.values.at(PARAM_Singleband2_gate_MIC), 2000);
  // The old flat response starts at 0 whatever the settings hold.
  EXPECT_EQ(s.values.at(PARAM_MULTIBAND3_MIC_flat_frequency_response), 0);
  // The label is built from the band's frequency setting at registration, without the fraction:
  // 1234.4 becomes 1234.
  EXPECT_EQ(s.texts.at(ID_MULTIBAND3_MIC_Label_band0 + 4), "1234 Hz");
  // A limiter at its "off" top leaves nothing to limit before compressing.
  EXPECT_FALSE(s.offered(PARAM_Singleband3_limit_before_compress_MIC));
  EXPECT_FALSE(s.offered(ID_OPEN_SINGLEBAND3_MORE_LIMITER_MIC));
  EXPECT_FALSE(s.offered(PARAM_MULTIBAND3_MIC_Hear));
  EXPECT_FALSE(s.offered(PARAM_Singleband3_limit_speed_right_MIC));

  // The compatibility switches carry an unmet condition unless the shared
  // condition flag is set.
  for (bool shared : {false, true}) {
    TreeFlags f;
    f.sharedCondition = shared;
    MicPages run(f);
    for (int32_t id : {PARAM_MULTIBAND3_MIC_allow_SPEEDUP,
                       PARAM_MULTIBAND3_MIC_compatibility_skip_flat_frequency,
                       PARAM_Singleband3_allow_SPEEDUP_MIC}) {
      // The first flag is true when the condition applies and the second when it is met, so the
      // pair is (true, false) normally and (false, false) with the shared flag. Using at() also
      // requires that the post is made in both runs.
      EXPECT_EQ(run.settings.condition.at(id), std::make_pair(!shared, false)) << paramIdName(id);
    }
  }

  // Detection types 9 and 10 offer the release speed-up and types 0 and 1 do not. Both sides are
  // sampled so that a plain test for a non-zero type would fail on type 1.
  const struct {
    double detection;
    bool offered;
  } detections[] = {{0, false}, {9, true}, {10, true}, {1, false}};
  for (const auto& d : detections) {
    // A clip level of 8192 lies below the limiter's top, unlike the 2050000 used earlier in this
    // test, so limiting before compressing has to remain offered whatever the detection type.
    MicPages run(TreeFlags{}, {{PARAM_Singleband2_DetectionType_MIC, d.detection},
                               {PARAM_Singleband2_clip_MIC, 8192}});
    EXPECT_EQ(run.settings.offered(PARAM_Singleband3_max_release_speedup_MIC), d.offered)
        << d.detection;
    EXPECT_TRUE(run.settings.offered(PARAM_Singleband3_limit_before_compress_MIC));
  }
}

// Works like MicPages but with plain TreeServices, so everything a test wants the menu builder to
// see has to go through earlier. The map is stored before the builder is run for the same reason
// as there.
struct MenuPages {
  explicit MenuPages(const TreeFlags& flags, const std::map<int32_t, double>& earlier = {})
      : settings(flags) {
    settings.values = earlier;
    TreeContext ctx{settings, services};
    registerBuilder(ctx, TREE_BUILDER_menu);
    count = ctx.index;
  }
  const RecordedItem& item(int32_t id) const { return settings.items.at(settings.indexOf(id)); }
  // Throws when the item has no such word. A test for a word's absence must therefore count it in
  // settings.words directly.
  const std::string& word(int32_t id, uint8_t w) { return settings.words.at(id).at(w); }
  TreeServices services;
  Settings settings;
  int32_t count = 0;
};

// The menu page (47 items and the MPX power row's group), the meter bar
// (55), the update switch and three compact notices, 25 boxes and warnings,
// 14 questions (the close question on the main instance only), 9 more
// warnings and the repair page's note on its spectrograms; none of them is
// stored.
TEST(TreeMenuButtons, ItemCountsForEveryEdition) {
  for (const Edition& e : allEditions()) {
    MenuPages pages(e.flags);
    // The sum comes to 156 on the main instance and 155 elsewhere, the difference being the close
    // question.
    EXPECT_EQ(pages.count, 47 + 1 + 55 + 4 + 25 + (e.flags.mainInstance ? 14 : 13) + 9 + 1)
        << e.name;
    for (const RecordedItem& item : pages.settings.items)
      EXPECT_FALSE(item.saved) << paramIdName(item.id);
    EXPECT_EQ(pages.settings.indexOf(PARAM_WARNING_CLOSE) >= 0, e.flags.mainInstance);
    // Checks that an availability post exists, not what it says. offered() could not show this,
    // because it answers true when there is no post.
    EXPECT_EQ(pages.settings.avail.count(PARAM_close_dontshow) != 0, e.flags.mainInstance);
  }
  MenuPages pages{TreeFlags{}};
  EXPECT_EQ(pages.item(ID_SUBLEVEL_BUTTONS).section, "Common");
  EXPECT_EQ(pages.item(ID_ENUMACTION_ABOUT).name, "About Corvane Quillon");
  EXPECT_EQ(pages.item(PARAM_SHOW_NEWVERSION).key, "ShowNewV");
  EXPECT_EQ(pages.item(PARAM_SHOW_NEWVERSION).entry, "Display update notification");
  EXPECT_EQ(pages.item(OUTPUT_LEVEL_INPUT2).name, "IN ");
  EXPECT_EQ(pages.item(OUTPUT_LEVEL_INPUT2).maskA, 2u);
  EXPECT_EQ(pages.item(ID_PRESETBREVIK_CLEAR_RECENT).maskA, 64u);
  // The local reset menu and the web one start with nothing selected.
  EXPECT_EQ(pages.settings.scope.at(ID_ENUMACTION_RESET), 1);
  EXPECT_EQ(pages.settings.scope.at(ID_ENUMACTION_RESET_WEB), 2);
  EXPECT_EQ(pages.settings.values.at(ID_ENUMACTION_RESET_WEB), -9999);
  EXPECT_EQ(pages.settings.items.back().id, PARAM_WARNING_PRESET_NOT_LOADED);
  // The general compact notice, which has no id, stands between the update
  // notice and the hear notice.
  const int32_t first = pages.settings.indexOf(ID_WARNMINI_NEWVERSION);
  // Stops the test here if the notice is missing: with first at -1 the lookups below would start
  // at item 0 and compare unrelated entries. The unnamed notice is found by position because
  // ID_NONE does not identify one particular item.
  ASSERT_GE(first, 0);
  EXPECT_EQ(pages.settings.items.at(first + 1).id, ID_NONE);
  EXPECT_EQ(pages.settings.items.at(first + 2).id, ID_WARNMINI_HEAR);
  EXPECT_EQ(pages.settings.items.at(first + 3).id, ID_QlHelpBox);
}

// Of the moving blocks' groups only the one at the current place is offered.
TEST(TreeMenuButtons, MeterBarFollowsThePlacements) {
  // The position in each of these arrays is the place number that the setting holds, so their
  // order matters: place 3 must find ID_OPEN_BASSVELBRAN_OUT3_3 at index 3.
  const int32_t ib[] = {ID_OPEN_BASSVELBRAN_OUT3_0, ID_OPEN_BASSVELBRAN_OUT3_1,
                        ID_OPEN_BASSVELBRAN_OUT3_2, ID_OPEN_BASSVELBRAN_OUT3_3,
                        ID_OPEN_BASSVELBRAN_OUT3_4, ID_OPEN_BASSVELBRAN_OUT3_5};
  const int32_t tb[] = {ID_OPEN_WB_AMP_3, ID_OPEN_WB_AMP_3_1, ID_OPEN_WB_AMP_3_2};
  const int32_t deepcore[] = {ID_OPEN_WB_AMP_3_FULLNAME, ID_OPEN_WB_AMP_3_1_FULLNAME,
                              ID_OPEN_WB_AMP_3_2_FULLNAME};
  const int32_t sbb[] = {ID_OPEN_KORB_SBB_0, ID_OPEN_KORB_SBB_1, ID_OPEN_KORB_SBB_2};
  // In the first row the IB block is on at place 3, so only ib[3] is offered; the bass block is on
  // at place 1 with its equalizer off, so tb[1] and deepcore[1] are offered but no SBB group. The
  // second row turns the equalizer on at place 0, which adds sbb[0]. In the third both blocks are
  // off, and the equalizer switch alone brings nothing back. The readout is expected for AGC type
  // 2 while it is on.
  const struct {
    double ibPlace, ibOn, bassPlace, bassOn, bassEq, agcType, agcOn;
    bool agcReadout;
  } cases[] = {
      {3, 1, 1, 1, 0, 2, 1, true}, {3, 0, 0, 1, 1, 1, 1, false}, {5, 1, 2, 0, 1, 3, 0, false}};
  for (const auto& c : cases) {
    MenuPages pages(TreeFlags{}, {{PARAM_BassVelbran_place, c.ibPlace},
                                  {PARAM_BassVelbran_Enabled, c.ibOn},
                                  {PARAM_korb_before_mb, c.bassPlace},
                                  {PARAM_korb_on, c.bassOn},
                                  {PARAM_korb_equalizer_on, c.bassEq},
                                  {PARAM_Agc_Type12, c.agcType},
                                  {PARAM_DualbandEnabled_PRE, c.agcOn}});
    const Settings& s = pages.settings;
    for (int32_t n = 0; n < 6; ++n)
      EXPECT_EQ(s.offered(ib[n]), n == c.ibPlace && c.ibOn != 0) << "IB " << n;
    for (int32_t n = 0; n < 3; ++n) {
      bool here = n == c.bassPlace && c.bassOn != 0;
      EXPECT_EQ(s.offered(tb[n]), here) << "TB " << n;
      EXPECT_EQ(s.offered(deepcore[n]), here) << "Deepcore " << n;
      EXPECT_EQ(s.offered(sbb[n]), here && c.bassEq != 0) << "SBB " << n;
    }
    EXPECT_EQ(s.offered(PARAM_AGC_Display_DBS), c.agcReadout);
    EXPECT_TRUE(s.offered(PARAM_AGC_Display_DBS2));
    EXPECT_FALSE(s.offered(PARAM_FM_Display_DBS));
  }
}

// Answers are packed into one string: choices are separated by bars, and each holds a label, an
// optional second text after an equals sign, a number and an optional action name, the last two
// set off by colons. The whole string is compared, so the order of the choices and the place of
// the star count too.
TEST(TreeMenuButtons, WarningsAndQuestions) {
  MenuPages pages{TreeFlags{}};
  const std::string band =
      "Yes:3:loadDefaultBandsMicMultiband|Yes, and don't ask again=Always set to "
      "default:7:loadDefaultBandsMicMultiband|"
      "*No:2:keepBandsMicMultiband|No, and don't ask again=Always keep "
      "settings:1:keepBandsMicMultiband";
  EXPECT_EQ(pages.word(PARAM_WARNING_MB3MICBANDS, TREE_WORD_answers), band);
  // The linked word holds the id of the matching "dontshow" setting as a number, which the
  // recorder has turned into decimal text.
  EXPECT_EQ(pages.word(PARAM_WARNING_MB3MICBANDS, TREE_WORD_linked),
            std::to_string(PARAM_multiband3mic_reset_dontshow));
  EXPECT_EQ(pages.word(PARAM_WARNING_MB3MICBANDS, TREE_WORD_title),
            "Microphone Multiband compressor bands");
  EXPECT_EQ(pages.word(PARAM_WARNING_LEGACYCLIPPER, TREE_WORD_answers),
            "Yes:3:enableLegacyClipperImprovements|*No:2|"
            "Yes, and don't ask again=Always update:7:enableLegacyClipperImprovements|"
            "No, and don't ask again=Never update:1");
  EXPECT_EQ(pages.word(PARAM_WARNING_CLOSE, TREE_WORD_answers),
            "*No:2|Yes:3:confirmCloseProgram|Yes, and don't ask again=Always "
            "close:1:confirmCloseProgram");
  for (int32_t id : {PARAM_RESET_NORMALOUTPUT_FORCEDSTEREO, PARAM_RESET_FMOUTPUT_FORCEDSTEREO,
                     PARAM_RESET_LQLLOUTPUT_FORCEDSTEREO}) {
    EXPECT_EQ(pages.word(id, TREE_WORD_selected), "3") << paramIdName(id);
    EXPECT_EQ(pages.word(id, TREE_WORD_text),
              "Your output device changed, resetting \"Treat as stereo device\"");
  }
  EXPECT_EQ(pages.word(PARAM_RESET_INPUT2CHANNELS, TREE_WORD_text),
            "Your input device changed. Do you want to reset your channel mapping?");
  // Only the first 40 characters are compared, which is why the expected text stops inside a word.
  // The check after it looks for the blank line between paragraphs as two real line breaks.
  EXPECT_EQ(pages.word(PARAM_WARNING_AGCBASS, TREE_WORD_text).substr(0, 40),
            "This preset is using the 'Legacy AGC' 'A");
  EXPECT_NE(pages.word(PARAM_WARNING_AGCBASS, TREE_WORD_text).find("off?\n\nTurning"),
            std::string::npos);

  const struct {
    int32_t id;
    const char* title;
    int32_t linked;  // -1: none
  } warnings[] = {
      {PARAM_WARNING_BACKUP, "Backup input audio active", PARAM_backup_warning_dontshow},
      {PARAM_WARNING_LATENCY, "Low latency quality warning",
       PARAM_low_latency_quality_warning_dontshow},
      {PARAM_ERROR_SOUNDCARD, "Input/output error", -1},
      {PARAM_WARNING_PRESET_NOT_LOADED, "Preset imported but not loaded",
       PARAM_preset_not_loaded_dontshow}};
  for (const auto& w : warnings) {
    EXPECT_EQ(pages.word(w.id, TREE_WORD_title), w.title);
    // Counts the word first because word() would throw for the input/output error, which has no
    // linked setting. Comparing both ways also catches a link that appears where none is expected.
    EXPECT_EQ(pages.settings.words.at(w.id).count(TREE_WORD_linked) != 0, w.linked >= 0) << w.title;
    if (w.linked >= 0) {
      EXPECT_EQ(pages.word(w.id, TREE_WORD_linked), std::to_string(w.linked));
    }
  }
  EXPECT_EQ(pages.word(PARAM_WARNING_BACKUP, TREE_WORD_text), "The backup input is active!");
  EXPECT_EQ(pages.word(PARAM_ERROR_SOUNDCARD, TREE_WORD_room), "1792,1792");
  EXPECT_EQ(pages.word(ID_QlMessageBox, TREE_WORD_room), "512,512,64,64");
  EXPECT_EQ(pages.word(ID_WARNMINI_HEAR, TREE_WORD_room), "128,128");
}

// A password item keeps the salted hash of the typed digest, so it must
// hold a whole hash string; a cut hash would never verify again.
// The saved password fields and the token in force keep a whole salted
// hash; the entries that are never saved keep the 64-digit digest.
TEST(TreeAccounts, PasswordsHoldAWholeSaltedHash) {
  Settings settings(yrkEditionFlags());
  TreeServices services;
  TreeContext ctx{settings, services};
  // Both builders write into the same recorder through one context, so the cases below need not
  // say which of the two registers an id.
  registerBuilder(ctx, TREE_BUILDER_global);
  registerBuilder(ctx, TREE_BUILDER_system);
  const struct {
    int32_t id;
    bool hashed;
  } cases[] = {{PARAM_PASSWORD_STRING_0, true},
               {PARAM_PASSWORD_STRING_0 + 9, true},
               {PARAM_PASSWORD_JSON_TOKEN, true},
               {NOSAVEPARAM_PASSWORD_STRING_0 + 3, false},
               {NOSAVEPARAM_PASSWORD2_STRING_0 + 3, false},
               {NOSAVEPARAM_PASSWORD2_0, false},
               {NOSAVEPARAM_PASSWORD2_0 + 10, false}};
  for (const auto& c : cases) {
    // An assertion and not an expectation, because the lookups that follow throw for an id without
    // an item. It ends the test at the first missing field and names it.
    ASSERT_GE(settings.indexOf(c.id), 0) << paramIdName(c.id);
    const int cap = std::stoi(settings.words.at(c.id).at(TREE_WORD_cap));
    if (c.hashed) {
      // crypto_pwhash_STRBYTES counts the terminating zero of the hash string, which is not one of
      // its characters, hence the minus 1. A larger cap is accepted here, while the digest fields
      // must match 64 exactly. The cast keeps the comparison between signed values.
      EXPECT_GE(cap, static_cast<int>(crypto_pwhash_STRBYTES - 1)) << paramIdName(c.id);
    } else {
      EXPECT_EQ(cap, 64) << paramIdName(c.id);
    }
    // Applies to both kinds: a field that takes the digest has to be marked secret just like one
    // that keeps the hash.
    EXPECT_TRUE(settings.items.at(settings.indexOf(c.id)).secret) << paramIdName(c.id);
  }
}

}  // namespace

}  // namespace quillon
