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

namespace quillon {

namespace {

// A recorder that answers chosen values for earlier items and keeps the
// availability each item was given.
class DynamicsRecorder : public TreeRecorder {
 public:
  // The answers are fixed before registration starts, because the builders ask for the values of
  // other settings while they register their own items.
  DynamicsRecorder(const TreeFlags& flags, std::map<int32_t, double> values)
      : TreeRecorder(flags), values_(std::move(values)) {}
  // A setting the test did not name reads as 0, and many expectations rest on that: a band without
  // a given frequency gets the label "0 Hz", and a switch left out of the map counts as off. The
  // answer does not depend on whether the item has been registered yet.
  double value(int32_t id) override {
    auto it = values_.find(id);
    return it == values_.end() ? 0 : it->second;
  }
  // Answers yes for each item, so a rule that asks whether another item is enabled depends in
  // these tests only on its remaining conditions.
  double enabled(int32_t) override { return 1; }
  // The base class gets the item first. The text is then copied into a std::string, so the map
  // does not depend on how long the item's pointer stays valid. An item without a text gets no
  // entry, and a later at() throws instead of returning an empty text.
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    if (item.initialText != nullptr) initialText[item.id] = item.initialText;
  }
  // Files the operations by kind once the base class has seen them. Availability, scale, set value
  // and maximum keep the last operand a for each item, so a second operation of the same kind
  // replaces the first; the list kind keeps ref instead. Edits are appended and curve refreshes
  // counted, because the tests check how often these happen. Other kinds go to the base class
  // alone.
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                 const char* text) override {
    TreeRecorder::applyPost(id, op, a, b, ref, text);
    if (op == TREE_POST_avail) avail[id] = a != 0;
    if (op == TREE_POST_scale) scale[id] = a;
    if (op == TREE_POST_set) set[id] = a;
    if (op == TREE_POST_max) maximum[id] = a;
    if (op == TREE_POST_list) list[id] = ref;
    if (op == TREE_POST_mark) marked.insert(id);
    if (op == TREE_POST_edit) editable[id].push_back(a != 0);
    if (op == TREE_POST_curve) ++curves[id];
  }
  // Items whose change mark of view 11 is set, and how often each was taken.
  bool takeViewChanged(int32_t id) override {
    // The take is counted even when the answer is no. The mark stays in the set, so a second take
    // of the same item gets the same answer and shows only in this count.
    ++taken[id];
    return changed.count(id) != 0;
  }
  // Last availability given to each item. An item that never got one has no entry, so at() throws
  // for it and count() can tell "not available" apart from "no availability given".
  std::map<int32_t, bool> avail;
  // Operands of the scale, set and max operations. A missing entry means that the operation never
  // ran for the item; the linked speed test uses this to show that nothing was copied.
  std::map<int32_t, double> scale, set, maximum;
  std::map<int32_t, int32_t> list;
  // Items that got a mark operation; repeated marks of one item leave a single entry.
  std::set<int32_t> marked;
  // Keeps the edit states in order of arrival, so comparing with a vector of one element also
  // checks that exactly one edit was applied.
  std::map<int32_t, std::vector<bool>> editable;
  std::map<int32_t, int> curves;
  // Filled by DynamicsRun before registration; an id that is not in it reads as unchanged.
  std::set<int32_t> changed;
  std::map<int32_t, int> taken;
  std::map<int32_t, std::string> initialText;

 private:
  // Kept private because only value() should answer from it; tests hand the map to the constructor
  // and then look at the recorded results.
  std::map<int32_t, double> values_;
};

// The processing object's answers the hooks read.
class DynamicsServices : public TreeServices {
 public:
  // The two shape factors differ from each other and from the neutral 1, so a test can see which
  // of them reached an item, or that neither did.
  double processingValue(int32_t id) override {
    if (id == ID_Agc_OutBar_S) return widebandLevel;
    if (id == PARAM_Singleband1A_attackResistance) return 3;  // the compressor's shape factors
    if (id == PARAM_Singleband1A_releaseResistance) return 5;
    return 0;
  }
  // Multiband compressor 1's shape factors and a band's output display factor.
  double displayFactor(int32_t block, int32_t band, int32_t kind) override {
    // The answers are chosen to be told apart: the attack factor of block Multiband4 is 7 for each
    // band, while the output factor of block Multiband3 grows with the band, so band 2 gives 3.
    // Any other request gets 1, which leaves a displayed value as it is.
    if (block == TREE_FACTOR_BLOCK_Multiband4 && kind == TREE_FACTOR_attackCompensation) return 7;
    if (block == TREE_FACTOR_BLOCK_Multiband3 && kind == TREE_FACTOR_output) return 1 + band;
    return 1;
  }
  // The W of the meter cases; it stays 0 unless a run passes another level.
  double widebandLevel = 0;
};

// One complete registration of the tree with chosen inputs. The constructor does all the work, so
// once a DynamicsRun exists its recorder holds the finished result. Values not given read as 0,
// the wideband level defaults to 0 and no item counts as changed.
struct DynamicsRun {
  explicit DynamicsRun(const TreeFlags& flags, std::map<int32_t, double> values = {},
                       double wideband = 0, std::set<int32_t> changed = {})
      : recorder(flags, std::move(values)) {
    // The level and the change marks have to be in place before registerTree runs, because
    // availability and redraws are decided during registration. Setting them afterwards would
    // leave the recorded results unchanged.
    services.widebandLevel = wideband;
    recorder.changed = std::move(changed);
    // The context is needed only for the call and ends with the constructor; recorder and services
    // are members and stay readable for the test.
    TreeContext ctx{recorder, services};
    registerTree(ctx);
  }
  DynamicsServices services;
  DynamicsRecorder recorder;
};

// Where the pages registered so far end: the next builder's first page, or
// the end marker of the processing area.
int32_t endOfPages(const TreeRecorder& r) {
  // Tries the possible end markers in a fixed order and takes the first one that was registered.
  // An item that is not in the tree gives -1, so the result is -1 only when all three are missing.
  int32_t to = r.indexOf(ID_SUBLEVEL_MULTIBAND5);
  if (to < 0) to = r.indexOf(ID_SUBLEVEL_BASSEFFECTS);
  if (to < 0) to = r.indexOf(ID_BEGIN_PROCESSING_END);
  return to;
}

// A stretch of the registration order. The first item counts and the next page's item does not:
// with first at index 10 and next at index 14 the count is 4, the page's own entry included.
struct Page {
  int32_t first;
  int32_t next;  // first item of the next page
  int32_t count;
};

// Some rows add up the rows before them, so a new item changes its page's count and also the
// matching sum. The ten AGC pages give 102+84+104+14+10+15+9+34+17+11 = 400, and the pages from
// the compressor up to the first per-band page give 100+4+90+100+67+47+48 = 456.
const Page kDynamicsPages[] = {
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
    {ID_SUBLEVEL_MULTIBAND3_SPEEDS, ID_SUBLEVEL_MULTIBAND3_LEVELS, 100},
    {ID_SUBLEVEL_MULTIBAND3_LEVELS, ID_SUBLEVEL_MULTIBAND3_BEHAVIOR, 67},
    {ID_SUBLEVEL_MULTIBAND3_BEHAVIOR, ID_SUBLEVEL_MULTIBAND3_BURST, 47},
    {ID_SUBLEVEL_MULTIBAND3_BURST, ID_SUBLEVEL_MULTIBAND4_ATTACK, 48},
    {ID_SUBLEVEL_MULTIBAND4_ATTACK, ID_SUBLEVEL_MULTIBAND4_RELEASE, 56},
    {ID_SUBLEVEL_MULTIBAND4_RELEASE, ID_SUBLEVEL_MULTIBAND4_DYNAMIC, 74},
    {ID_SUBLEVEL_MULTIBAND4_DYNAMIC, ID_SUBLEVEL_MULTIBAND4_GATE, 336},
    {ID_SUBLEVEL_MULTIBAND4_GATE, ID_SUBLEVEL_MULTIBAND4_LEVELS, 66},
    {ID_SUBLEVEL_MULTIBAND4_LEVELS, ID_SUBLEVEL_MULTIBAND4_LIMIT, 20},
    {ID_SUBLEVEL_MULTIBAND4_LIMIT, ID_SUBLEVEL_MULTIBAND4_SOUND, 40},
    {ID_SUBLEVEL_MULTIBAND4_SOUND, ID_SUBLEVEL_MULTIBAND4_BEHAVIOR, 49},
    {ID_SUBLEVEL_MULTIBAND4_BEHAVIOR, ID_SUBLEVEL_MULTIBAND4_SDR, 69},
    {ID_SUBLEVEL_MULTIBAND4_SDR, ID_SUBLEVEL_MULTIBAND3_BANDS, 48},
    {ID_SUBLEVEL_MULTIBAND4_ATTACK, ID_SUBLEVEL_MULTIBAND3_BANDS, 758},  // the nine per-band pages
    {ID_SUBLEVEL_MULTIBAND3_BANDS, ID_SUBLEVEL_MULTIBAND4_SPECTRALBALANCE, 51},
    {ID_SUBLEVEL_MULTIBAND4_SPECTRALBALANCE, ID_SUBLEVEL_MULTIBAND3_BANDCOUPLING, 32},
    {ID_SUBLEVEL_MULTIBAND3_BANDCOUPLING, ID_SUBLEVEL_MULTIBAND3_DETECTION, 101},
    {ID_SUBLEVEL_MULTIBAND3_DETECTION, ID_SUBLEVEL_MULTIBAND3_TRADITIONAL, 47},
    {ID_SUBLEVEL_MULTIBAND3_TRADITIONAL, ID_SUBLEVEL_MULTIBAND, 39},
    {ID_SUBLEVEL_MULTIBAND, ID_SUBLEVEL_MULTIBAND_BANDS, 30},
    {ID_SUBLEVEL_MULTIBAND_BANDS, ID_SUBLEVEL_MULTIBAND5, 82},
    {ID_SUBLEVEL_MULTIBAND3_BANDS, ID_SUBLEVEL_MULTIBAND5,
     382},  // closing pages and the old compressor
    // the compressor after the AGC and the first multiband pages together
    {ID_SUBLEVEL_SINGLEBAND1, ID_SUBLEVEL_MULTIBAND4_ATTACK, 456},
};

// The whole tree is registered again for each edition and measured against the same table, so an
// item on these pages that is present in only some editions makes the test fail.
TEST(TreeDynamics, PageCountsInEveryEdition) {
  for (const Edition& e : allEditions()) {
    DynamicsRun run(e.flags);
    for (const Page& p : kDynamicsPages) {
      int32_t from = run.recorder.indexOf(p.first);
      int32_t to = run.recorder.indexOf(p.next);
      // A missing first page stops the test here, since a count taken from -1 would mean nothing.
      ASSERT_GE(from, 0) << paramIdName(p.first);
      // The page after the last one may not be registered, so the count then ends at the first
      // marker that is. If a page in the middle went missing, the range would reach to that far
      // end and the count would no longer match.
      if (to < 0) to = endOfPages(run.recorder);
      EXPECT_EQ(to - from, p.count) << e.name << " " << paramIdName(p.first);
    }
  }
}

// The section and entry together say where a setting is stored, so two saved items with the same
// pair would share one stored value. The same entry name in two different sections is fine.
TEST(TreeDynamics, SavedItemsHaveUniqueSectionAndEntry) {
  DynamicsRun run(TreeFlags{});
  std::set<std::pair<std::string, std::string>> seen;
  // Only the items from the AGC page up to the end marker are compared with each other; the rest
  // of the tree is not part of this check.
  int32_t from = run.recorder.indexOf(ID_SUBLEVEL_AGC);
  int32_t to = endOfPages(run.recorder);
  ASSERT_GT(to, from);
  for (int32_t k = from; k < to; ++k) {
    const RecordedItem& item = run.recorder.items[static_cast<size_t>(k)];
    // Items that are not saved may repeat a pair, as headings and meters do with their empty
    // names.
    if (!item.saved) continue;
    // The insertion reports false when the pair was already there, and the message then names the
    // second of the two items.
    EXPECT_TRUE(seen.insert({item.section, item.entry}).second)
        << paramIdName(item.id) << ": " << item.section << " / " << item.entry;
  }
}

// The page tree: level, title, short title and the stored section each
// page holds, in registration order.
TEST(TreeDynamics, PageTreeInOrder) {
  // Pages at level 2 carry both a title and a short title, the deeper ones leave the title empty.
  // The stored section is separate from what is shown: the pages under "Multiband Compressor 1"
  // are stored as "Multiband Compressor 3", so changing a title here must not change the last
  // column.
  const PageRow kPageTree[] = {
      {ID_SUBLEVEL_AGC, 2, "AGC", "AGC", "Pre Compressor"},
      {ID_SUBLEVEL_AGC2_BANDS_BEHAVIOR, 3, "", "Band behavior", "Pre Compressor"},
      {ID_SUBLEVEL_AGC2_BANDS, 3, "", "Bands", "Pre Compressor"},
      {ID_SUBLEVEL_AGC_BEHAVIOR, 3, "", "General", "Pre Compressor"},
      {ID_SUBLEVEL_AGC_PRE, 3, "", "Pre-AGC", "Pre Compressor"},
      {ID_SUBLEVEL_AGC_BANDS, 3, "", "Bands", "Pre Compressor"},
      {ID_SUBLEVEL_AGC_LINKS, 3, "", "Band links", "Pre Compressor"},
      {ID_SUBLEVEL_AGC_SIDECHAIN, 3, "", "Side chain", "Pre Compressor"},
      {ID_SUBLEVEL_NEW_AGC_BASS, 3, "", "Power Bass", "Pre Compressor"},
      {ID_SUBLEVEL_AGC_BASS, 3, "", "Bass AGC (Deprecated)", "Pre Compressor Bass"},
      {ID_SUBLEVEL_SINGLEBAND1, 3, "", "Compressor", "Post Agc Compressor"},
      {ID_SUBLEVEL_SINGLEBAND1_SIDECHAIN, 4, "", "Side chain", "Post Agc Compressor"},
      {ID_SUBLEVEL_MULTIBAND3, 2, "Multiband Compressor 1", "Multiband Compressor 1",
       "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND3_SPEEDS, 3, "", "Speeds", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND3_LEVELS, 3, "", "Levels", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND3_BEHAVIOR, 3, "", "Behavior", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND3_BURST, 3, "", "Burst protection", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_ATTACK, 3, "", "Attack", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_RELEASE, 3, "", "Release", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_DYNAMIC, 3, "", "Dynamic speeds", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_GATE, 3, "", "Release Gate", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_LEVELS, 3, "", "Levels", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_LIMIT, 3, "", "Limit / Clip", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_SOUND, 3, "", "Detection", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_BEHAVIOR, 3, "", "Behavior", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_SDR, 3, "", "Level drops", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND3_BANDS, 3, "", "Bands", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND4_SPECTRALBALANCE, 3, "", "Spectral Balance", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND3_BANDCOUPLING, 3, "", "Band coupling", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND3_DETECTION, 3, "", "Detection", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND3_TRADITIONAL, 3, "", "Non-standard tweaks", "Multiband Compressor 3"},
      {ID_SUBLEVEL_MULTIBAND, 3, "", "Old multiband compressor", "Multiband Compressor"},
      {ID_SUBLEVEL_MULTIBAND_BANDS, 3, "", "Bands", "Multiband Compressor"},
  };
  DynamicsRun run(TreeFlags{});
  const auto& pages = run.recorder.pages;
  // Pages of earlier builders come first in the recorded list, so the comparison starts where the
  // AGC page is found. The search tests the end of the list before it reads an element.
  size_t at = 0;
  while (at < pages.size() && pages[at].id != ID_SUBLEVEL_AGC) ++at;
  expectPagesFrom(pages, at, kPageTree);
}

// AGC type t, legacy band count M, band count N, the wideband flag W and
// the meters that are then available (-1: given no availability).
struct MeterCase {
  // The settings are doubles because the recorder answers in doubles; w is handed over as the
  // wideband level of the services.
  double t, m, n, w;
  // Expected meters, where 1 means available. They are turned into bool for the comparison.
  int pre, band1, band2, band3, band4, wideband;
};

// The rows give both band counts in each run to show which one is used. With type 1 and M=3 the
// meters of bands 3 and 4 stay hidden although N is 4. With type 3 and N=2 the first two band
// meters show although M is 1. The meter in front of the AGC shows only in the rows of type 1.
TEST(TreeDynamics, AgcMetersFollowTypeAndBandCount) {
  const MeterCase kCases[] = {
      {1, 3, 4, 1, 1, 1, 1, 0, 0, 1},  // legacy AGC: its own band count rules
      {1, 2, 4, 1, 1, 1, 0, 0, 0, 0},  // two legacy bands: no wideband meter
      {2, 3, 1, 0, 0, 0, 1, 0, 0, 0},  // one band: only the main band meter
      {2, 1, 4, 1, 0, 1, 1, 1, 1, 1}, {3, 1, 2, 1, 0, 1, 1, 0, 0, 1},
  };
  for (const MeterCase& c : kCases) {
    // Each case needs a run of its own, because availability is settled while the tree registers
    // and does not follow a later change of the values.
    DynamicsRun run(
        TreeFlags{},
        {{PARAM_Agc_Type12, c.t}, {PARAM_Dualband_UseTwoBands, c.m}, {PARAM_AGC2_UseTwoBands, c.n}},
        c.w);
    auto& avail = run.recorder.avail;
    std::string at =
        "t=" + std::to_string(c.t) + " M=" + std::to_string(c.m) + " N=" + std::to_string(c.n);
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_Pre), c.pre != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_1), c.band1 != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_2), c.band2 != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_3), c.band3 != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBarX_4), c.band4 != 0) << at;
    EXPECT_EQ(avail.at(ID_Agc_OutBar_S), c.wideband != 0) << at;
    EXPECT_EQ(avail.at(PARAM_AGC_Wideband_Display_Label), c.wideband != 0) << at;
    // The bass meter gets no availability of its own, so there must be no entry at all; its row in
    // SampleRowsAsWritten has TREE_POST_availFollows instead.
    EXPECT_EQ(avail.count(ID_Agc_OutBar_Bass), 0u) << at;
  }
}

// Availability by AGC type: items of the current AGC only, of every AGC but
// the legacy one, and of the legacy one.
struct TypeCase {
  // The three flags stand for AGC types 1, 2 and 3 in this order.
  int32_t id;
  bool legacy, current, adaptive;
};

// The table covers the useful mixes of types: one type alone, types 2 and 3 together, types 1 and
// 2 together, and an item that stays hidden for all three while the other settings read 0. One run
// for each type serves all rows.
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
      // Picks the column for the type: for type 2 the speech heading expects current, which is
      // true, and for type 1 it expects legacy, which is false.
      bool want = t == 1 ? c.legacy : t == 2 ? c.current : c.adaptive;
      EXPECT_EQ(run.recorder.avail.at(c.id), want) << paramIdName(c.id) << " t=" << t;
    }
  }
}

// The dynamic speed adjustment at its "off" end (1) makes its dependants
// unavailable; any value above it makes them available.
TEST(TreeDynamics, DynamicAdjustmentOffHidesDependants) {
  // The setting whose value is varied; the two items checked below depend on it.
  const int32_t kAdjust = PARAM_AGC2_dynamicattackrelease_dynamic_speed_change;
  const struct {
    double adjust;
    bool shown;
  } kCases[] = {{1, false}, {0.5, false}, {1.01, true}, {8, true}};
  // The limit is "greater than 1", not "different from 1": 0.5 hides the dependants just as 1
  // does, and 1.01 is already enough to show them. A run that leaves the adjustment out reads 0
  // and so falls on the hidden side.
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, 2}, {kAdjust, c.adjust}});
    EXPECT_EQ(run.recorder.avail.at(PARAM_AGC2_dynamicattackrelease_dynamic_threshold_fast),
              c.shown)
        << c.adjust;
    EXPECT_EQ(run.recorder.avail.at(PARAM_AGC2_dynamicattackrelease_immediate_attack), c.shown)
        << c.adjust;
  }
}

// AGC 2 bands exist by band count: the bass band (0) from two bands on, the
// main band (1) always, the upper bands when the count exceeds their index.
struct AgcBandCase {
  // t is the AGC type and n the band count of the newer AGC; the legacy count is not given and
  // reads 0.
  double t, n;
  int32_t id;
  bool shown;
};

// Band ids follow each other, so an offset selects a band, but families start at different bands.
// PARAM_AGC2_downspeed2 is band 2 and the next id band 3: with N=3 the first is shown and the
// second is not. A slope needs the bands on both sides, so with N=2 the slope from band 0 to 1 is
// shown and the one from 1 to 2 is hidden.
TEST(TreeDynamics, AgcBandItemsFollowBandCount) {
  const AgcBandCase kCases[] = {
      {2, 1, PARAM_AGC2_downspeed, true},
      {2, 1, PARAM_AGC2BASS_DualbandVol1,
       false},  // the main band's relative threshold needs two bands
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
  for (const AgcBandCase& c : kCases) {
    // Type and count are given together, since either can hide an item: with type 1 even the main
    // band's item is hidden at N=4, and the adaptive gate level of band 3 shows for type 3 but not
    // for type 2.
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, c.t}, {PARAM_AGC2_UseTwoBands, c.n}});
    EXPECT_EQ(run.recorder.avail.at(c.id), c.shown)
        << paramIdName(c.id) << " t=" << c.t << " N=" << c.n;
  }
}

// Edge bands have no slope outwards: no left slope for band 0, none to the
// right of band 3.
TEST(TreeDynamics, AgcEdgeBandsRegisterNoOuterSlope) {
  // "Not registered" is stronger than "not available": a hidden item would still have an index,
  // while these slopes must have none.
  DynamicsRun run(TreeFlags{});
  EXPECT_EQ(run.recorder.indexOf(PARAM_AGC2_steepness_left_band0), -1);
  // The index of band 3's left slope is needed to look at its neighbour, so it is asserted to
  // exist before it is converted to an unsigned position.
  int32_t left = run.recorder.indexOf(PARAM_AGC2_steepness_left_band3);
  ASSERT_GE(left, 0);
  // With a right slope registered, it would stand between these two items. Finding the squared
  // waves value directly after the left slope shows that band 3 has none.
  EXPECT_EQ(run.recorder.items[static_cast<size_t>(left) + 1].id,
            PARAM_AGC2_wavessquaredvalue_band3);
}

// A maximum speed shows in units of its band's time; a time of 0 is taken
// as the smallest divisor. A gate slowdown never starts below its freeze.
TEST(TreeDynamics, DerivedValuesReadTheirBand) {
  // The inputs cover an ordinary time, a time given as 0 and one left out, a gate pair in the
  // wrong order and a frequency that has to be rounded.
  DynamicsRun run(TreeFlags{}, {{PARAM_AGC2_downspeed2 + 1, 30},
                                {PARAM_AGC2_upspeed, 0},
                                {PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band0 + 2, 900},
                                {PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0 + 2, 100},
                                {PARAM_AGC2_Freq_band3, 7999.6}});
  const DynamicsRecorder& r = run.recorder;
  // Band 3 has a time of 30, so its factor is 7500 / 30 = 250.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_AGC2_attackSpeedThreshold2 + 1), 7500.0 / 30);
  // Band 2 was given no time and reads 0. The divisor becomes 0.003 instead, which gives 7500 /
  // 0.003 = 2500000 and avoids a division by zero.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_AGC2_attackSpeedThreshold2), 7500.0 / 0.003);
  // The release side has its own smallest divisor: a time of 0 is taken as 0.0018, so the factor
  // is 1260 / 0.0018 = 700000.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_AGC2_releaseSpeedThreshold), 1260.0 / 0.0018);
  // The slowdown was given as 100 and the freeze as 900, so registration raises the slowdown to
  // 900.
  EXPECT_DOUBLE_EQ(r.set.at(PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0 + 2), 900);
  // The frequency is rounded to whole hertz and not cut off: 7999.6 becomes 8000.
  EXPECT_EQ(r.initialText.at(PARAM_AGC2_Label_band0 + 3), "8000 Hz");
  // Band 0 has no frequency in this run, and a value of 0 still produces a text.
  EXPECT_EQ(r.initialText.at(PARAM_AGC2_Label_band0), "0 Hz");
}

// The legacy AGC's band items: band 3 needs three bands, the first label
// names band 2 with band 1 when there is more than one band.
TEST(TreeDynamics, LegacyAgcBandsFollowBandCount) {
  // One row for each band count from 1 to 3. The combined label and the link heading change at two
  // bands, the items of band 3 at three, so the middle row tells the two limits apart.
  const struct {
    double m;
    bool band3;
    const char* label;
    bool links;
  } kCases[] = {
      {1, false, "Band 1", false}, {2, false, "Band 1 + 2", true}, {3, true, "Band 1 + 2", true}};
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Agc_Type12, 1}, {PARAM_Dualband_UseTwoBands, c.m}});
    auto& avail = run.recorder.avail;
    // The item of the first band does not depend on the count; it is available even with a single
    // band.
    EXPECT_TRUE(avail.at(PARAM_DualbandAtt1)) << c.m;
    EXPECT_EQ(avail.at(PARAM_DualbandAtt2), c.band3) << c.m;
    EXPECT_EQ(avail.at(PARAM_DUALBAND_BANDLABEL3), c.band3) << c.m;
    EXPECT_EQ(avail.at(ID_OPEN_AGCMISC), c.links) << c.m;
    EXPECT_TRUE(avail.at(ID_OPEN_AGC_NEWSTYLE)) << c.m;
    EXPECT_EQ(run.recorder.initialText.at(PARAM_DUALBAND_BANDLABEL12), c.label) << c.m;
    // The text of the third label is set whatever the count is. Only its availability changes, so
    // a hidden label still carries its name.
    EXPECT_EQ(run.recorder.initialText.at(PARAM_DUALBAND_BANDLABEL3), "Band 3") << c.m;
  }
}

// BS412 preparation needs the BS412 limiter, registered only by a later
// builder: during registration it reads as off.
TEST(TreeDynamics, Bs412PreparationWaitsForTheLimiter) {
  // The recorder answers 1 for the limiter although the limiter is not registered at that moment,
  // which is how the "on" side of the rule can be tested at all. With the legacy AGC and the
  // limiter on, the preparation is available.
  DynamicsRun legacy(TreeFlags{}, {{PARAM_Agc_Type12, 1}, {PARAM_bs412_on, 1}});
  EXPECT_TRUE(legacy.recorder.avail.at(PARAM_agc_bs412_prepare_on));
  // Same inputs plus the matrix setting, which alone is enough to hide the preparation again.
  DynamicsRun matrix(TreeFlags{},
                     {{PARAM_Agc_Type12, 1}, {PARAM_bs412_on, 1}, {PARAM_multibandAgc_matrix, 1}});
  EXPECT_FALSE(matrix.recorder.avail.at(PARAM_agc_bs412_prepare_on));
  // Uses the plain recorder, because this part looks only at the order of registration and needs
  // no chosen values.
  TreeRecorder plain(TreeFlags{});
  TreeServices services;
  TreeContext ctx{plain, services};
  registerTree(ctx);
  // The limiter must come after the preparation item. If the limiter were not registered at all,
  // its index of -1 would fail this check too.
  EXPECT_EQ(plain.indexOf(PARAM_bs412_on) > plain.indexOf(PARAM_agc_bs412_prepare_on), true);
}

// The side chain's drawn curve is editable only while the parametric
// settings are off, and is refreshed once after its last setting.
TEST(TreeDynamics, SideChainCurveFollowsParametricChoice) {
  // The two switches are varied separately. Editing depends on the parametric choice alone: with
  // use=1 the curve is locked even when the equalizer is off. The parametric heading needs both,
  // so it shows only in the first row.
  const struct {
    double use, on;
    bool editable, parametricShown;
  } kCases[] = {{1, 1, false, true}, {0, 1, true, false}, {1, 0, false, false}};
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_AGC2_PEQ_on, c.use}, {PARAM_Dualband_peq_on, c.on}});
    const DynamicsRecorder& r = run.recorder;
    // Compares with a vector of one element, so a second edit operation fails the test even if it
    // repeats the same state.
    EXPECT_EQ(r.editable.at(PARAM_Dualband_peq), std::vector<bool>{c.editable}) << c.use;
    // The refresh does not depend on the switches; each case expects exactly one, where a refresh
    // after each setting would give a higher count.
    EXPECT_EQ(r.curves.at(PARAM_Dualband_peq), 1);
    EXPECT_EQ(r.avail.at(ID_AGC2_PEQ), c.parametricShown) << c.use << " " << c.on;
  }
}

// The compressor after the AGC: its style (1 digital, 2 analog) and
// detection type E decide which items are available.
struct CompressorCase {
  // t is the AGC type, style and detection belong to the compressor. They are doubles because they
  // go into the recorder's value map.
  double t, style, detection;
  int32_t id;
  bool shown;
};

// AGC type 2 hides the page and its items whatever the style is. With type 1 the rows change one
// input at a time: the maximum ratio needs style 2, the peak mode needs detection type 4 in
// addition, and the faster release shows for detection 9 but not for 5. The sudden attack
// threshold depends on detection 5 alone, so it shows in both styles.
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
  // Both sides of each limit are tested. The clip level counts as off from 2050000 upwards:
  // 2049000 still shows the dependants, and 3000000 hides them just as the limit itself does. A
  // release limit of 49 is the unlimited end and 10 is a real limit.
  const struct {
    int32_t id;
    double value;
    int32_t dependant;
    bool shown;
  } kCases[] = {
      {PARAM_Singleband1_clip, 2050000, PARAM_Singleband1A_limit_before_compress, false},
      {PARAM_Singleband1_clip, 2049000, PARAM_Singleband1A_limit_before_compress, true},
      {PARAM_Singleband1_clip, 3000000, ID_OPEN_SINGLEBAND1A_MORE_LIMITER, false},
      {PARAM_Singleband1A_releaseSpeedThreshold, 49, PARAM_Singleband1A_releaseSpeedLetThrough,
       false},
      {PARAM_Singleband1A_releaseSpeedThreshold, 10,
       PARAM_Singleband1A_release_oil_temperature_rise_speed, true},
      {PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change, 1,
       PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow, false},
      {PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change, 2,
       PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow, true},
  };
  for (const auto& c : kCases) {
    // AGC type 1 and style 2 are given in each run, so that the dependants are not already hidden
    // by the compressor's own conditions and only the varied value decides.
    DynamicsRun run(TreeFlags{},
                    {{PARAM_Agc_Type12, 1}, {PARAM_Singleband1_Type12, 2}, {c.id, c.value}});
    EXPECT_EQ(run.recorder.avail.at(c.dependant), c.shown)
        << paramIdName(c.dependant) << " at " << c.value;
  }
}

// Display factors of the compressor: release times scale with the inverse
// of "Hotter" (at most 100), shapes with the compressor's own factor while
// their auto fix is on; the detection list follows the style.
TEST(TreeDynamics, CompressorDisplayFactorsAndDetectionList) {
  // With "Hotter" at 2 the inverse is 0.5, so the brake factor is 0.5 and the release factor 0.4 *
  // 0.5 = 0.2. With 0.001 the inverse would be 1000 and is held at 100, which gives 100 and 0.4 *
  // 100 = 40.
  const struct {
    double hotter, style, attackFix;
    double release, brake, attackShape, releaseShape;
    int32_t detectionList;
  } kCases[] = {
      {2, 2, 1, 0.2, 0.5, 3, 1, TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0},
      {0.001, 1, 0, 40, 100, 1, 1, TREE_LIST_PARAM_Singleband1_DetectionType},
  };
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Singleband1_TotalMultiplier, c.hotter},
                                  {PARAM_Singleband1_Type12, c.style},
                                  {PARAM_Singleband1A_attackResistance_AutoFix, c.attackFix}});
    const DynamicsRecorder& r = run.recorder;
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Singleband1_upspeed), c.release) << c.hotter;
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Singleband1_brake), c.brake) << c.hotter;
    // The first row has the attack auto fix on and gets the factor 3 that DynamicsServices
    // answers; the second has it off and shows the shape unscaled.
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Singleband1A_attackResistance), c.attackShape);
    // The release auto fix is not given in either row and reads 0, so the factor stays 1 and the 5
    // from the services must not appear.
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Singleband1A_releaseResistance), c.releaseShape);
    // Style 2 selects the first detection list and style 1 the second.
    // DetectionListsShareValuesAndKeys holds the values and keys of both equal, so a stored choice
    // keeps its meaning when the style changes.
    EXPECT_EQ(r.list.at(PARAM_Singleband1_DetectionType), c.detectionList);
  }
}

// The relative speeds are redrawn in every view only when the adjustment or
// the times they scale changed; the change marks are taken once.
TEST(TreeDynamics, RelativeSpeedsRedrawOnChange) {
  // Both relative speeds are checked, because one change has to redraw the two of them together.
  const int32_t kFast = PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_fast;
  const int32_t kSlow = PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow;
  // In the first pass -1 stands for "nothing changed"; in the second pass one of the times the
  // speeds are scaled by has changed.
  for (int32_t changed : {-1, static_cast<int32_t>(PARAM_Singleband1_upspeed)}) {
    DynamicsRun run(TreeFlags{}, {}, 0, {changed});
    const DynamicsRecorder& r = run.recorder;
    // The mark of the attack time is taken once in both passes, also when the release time is the
    // one that changed. If the check stopped at the first changed item, the remaining marks could
    // stay set and cause a redraw later.
    EXPECT_EQ(r.taken.at(PARAM_Singleband1_downspeed), 1);
    EXPECT_EQ(r.marked.count(kFast), changed < 0 ? 0u : 1u);
    EXPECT_EQ(r.marked.count(kSlow), changed < 0 ? 0u : 1u);
  }
}

// Multiband compressor 1: its type (1 old digital, 2 new analog, 3 dynamic
// adaptive) and band count decide the main page's availability.
TEST(TreeDynamics, MultibandMainPageFollowsTypeAndBands) {
  // Nine bands are used where only the type matters, so that the band count hides nothing. The
  // count is tested on its own with few bands: with 3 bands the meter at offset 2 is shown and the
  // one at offset 3 is not. A page and its items are judged separately: type 2 hides the speeds
  // page entry, while the attack time of the ninth band, at offset 8, stays available.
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
      {1, 1, PARAM_Multiband3_ratio_band0, true},
      {1, 1, PARAM_Multiband3_ratio_band0 + 1, false},
      {1, 9, PARAM_Multiband3_ratio_progressive_band0, false},  // needs t != 1 on a page of t = 1
      {2, 9, PARAM_Multiband3_ratio_progressive_band0, true},
      {2, 9, ID_SUBLEVEL_MULTIBAND3_SPEEDS, false},
      {2, 9, PARAM_Multiband3_brake_band0, false},
      {2, 9, PARAM_Multiband3_downspeed_band0 + 8, true},
      {1, 9, PARAM_Multiband3_ratio_progressive_UPDATED_band0, false},
      {1, 9, PARAM_Multiband3_clip_band0, false},
      {1, 9, PARAM_Multiband3_fast_attack_on_band0 + 8, true},
      {3, 9, PARAM_Multiband3_fast_attack_on_band0, false},
      {3, 9, ID_OPEN_MULTIBAND4_MORE_DETECTION_FEEDBACK, false},
      {3, 9, ID_OPEN_MULTIBAND4_MATRIX, true},
      {1, 9, ID_SUBLEVEL_MULTIBAND4_ATTACK, false},
      {1, 9, PARAM_Multiband4A_ADAPTIVE_limiter_band0, false},
      {3, 9, PARAM_Multiband4_attackSpeedThreshold_band0, false},  // type 2 only
      {3, 9, PARAM_Multiband4_releaseSpeedThresholdIncreasesUpto_band0, false},
      {3, 9, PARAM_Multiband4_release_hold_band0 + 8, true},
      {3, 2, PARAM_Multiband4_release_hold_band0 + 2, false},
      {3, 2, PARAM_Multiband4A_ADAPTIVE_limiter_band0 + 1, true},
      {3, 2, ID_Multiband4A_ADAPTIVE_OUT_tovrin_band0 + 1, true},
      {2, 9, ID_Multiband4A_ADAPTIVE_OUT_tovrin_band0, false},
      {2, 9, PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0 + 8, true},
      {2, 9, PARAM_Multiband4A_ADAPTIVE_matrix_threshold_band0, false},
  };
  for (const auto& c : kCases) {
    // Only type and band count are given. Further conditions are therefore met or missed by a
    // value of 0, as for the pre-emphasis limit, which is hidden even though band and type would
    // allow it.
    DynamicsRun run(TreeFlags{},
                    {{PARAM_Multiband34_Type12, c.type}, {PARAM_Multiband3_Bands, c.bands}});
    EXPECT_EQ(run.recorder.avail.at(c.id), c.shown)
        << paramIdName(c.id) << " type=" << c.type << " bands=" << c.bands;
  }
}

// The master speeds show in units of the quick adjustments: "Hotter" and
// the quick aggressiveness (at least 0.01 each), the density times the
// quick density. The gate slowdown never starts below the freeze.
TEST(TreeDynamics, MultibandMasterSpeedsFollowQuickAdjust) {
  // Aggressiveness 0.005 lies below the smallest allowed 0.01, so the run shows the lower limit at
  // work together with "Hotter" at 2. The multipliers themselves are left out and read 0, which
  // matters for the band factors further down.
  DynamicsRun run(TreeFlags{}, {{PARAM_QUICK_Aggressiveness, 0.005},
                                {PARAM_QUICK_Density, 1.5},
                                {PARAM_Multiband3_TotalMultiplier, 2},
                                {PARAM_Multiband4_gate_threshold_hard, 40},
                                {PARAM_Multiband4_gate, 10}});
  const DynamicsRecorder& r = run.recorder;
  // The attack uses the aggressiveness alone: 1 / 0.01 = 100.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_AttackMultiplier), 100);
  // Release and hold also divide by "Hotter": 1 / (0.01 * 2) = 50.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_ReleaseMultiplier), 50);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_ReleaseHoldMultiplier), 50);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_DensityDrive), 1.5);
  // The slowdown of 10 lies below the freeze of 40 and is raised to it.
  EXPECT_DOUBLE_EQ(r.set.at(PARAM_Multiband4_gate), 40);
  // A band's attack shows times 0.25 Q (at least 0.001), its release times
  // 0.4 G Q, its hold times G Q; the band mix times the band's own factor.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_downspeed_band0 + 4), 0.001);
  // The release multiplier reads 0, so the product is 0 and the smallest factor of 0.001 takes its
  // place.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_upspeed_band0 + 4), 0.001);
  // The hold factor has no such lower limit: with its multiplier at 0 it stays exactly 0.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_brake_band0), 0);
  // Band 2 gets 1 + 2 = 3 from DynamicsServices::displayFactor, which shows that the factor is
  // asked for with the band's own index.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_amplification_out_band0 + 2), 3);
  // A second run with multipliers other than 0 and values inside the limits, so that the products
  // themselves can be checked. The inverse of the aggressiveness is 0.5 and the inverse of
  // "Hotter" is 2.
  DynamicsRun speedRun(TreeFlags{}, {{PARAM_QUICK_Aggressiveness, 2},
                                     {PARAM_Multiband3_TotalMultiplier, 0.5},
                                     {PARAM_Multiband3_AttackMultiplier, 4},
                                     {PARAM_Multiband3_ReleaseMultiplier, 5},
                                     {PARAM_Multiband3_ReleaseHoldMultiplier, 3}});
  const DynamicsRecorder& speeds = speedRun.recorder;
  // 0.25 * 0.5 * 4 = 0.5. "Hotter" does not enter here, as for the master attack.
  EXPECT_DOUBLE_EQ(speeds.scale.at(PARAM_Multiband3_downspeed_band0), 0.25 * 0.5 * 4);
  // 0.4 * 2 * 0.5 * 5 = 2. Checked on the ninth band, to show that the last band is scaled like
  // the others.
  EXPECT_DOUBLE_EQ(speeds.scale.at(PARAM_Multiband3_upspeed_band0 + 8), 0.4 * 2 * 0.5 * 5);
  // 2 * 0.5 * 3 = 3, with no constant factor in front.
  EXPECT_DOUBLE_EQ(speeds.scale.at(PARAM_Multiband3_brake_band0 + 3), 2 * 0.5 * 3);
  // A band's maximum speeds show in units of its own times.
  EXPECT_DOUBLE_EQ(speeds.scale.at(PARAM_Multiband4_attackSpeedThreshold_band0),
                   750 / (0.25 * 0.5 * 4 * 0.003));
  // The band's release time reads 0 and is taken as 0.0018. Scaled by the release factor of 2 this
  // gives 504 / 0.0036 = 140000; the attack line above works the same way and gives 750 / 0.0015 =
  // 500000.
  EXPECT_DOUBLE_EQ(speeds.scale.at(PARAM_Multiband4_releaseSpeedThreshold_band0 + 1),
                   504 / (0.4 * 2 * 0.5 * 5 * 0.0018));
}

// Each band's relative speeds are redrawn when that band's adjustment or
// times changed; a band's shape follows its own auto fix.
TEST(TreeDynamics, MultibandBandsTakeTheirOwnChanges) {
  // Two separate bands are touched: the auto fix is on for the band at offset 5 and the release
  // time has changed for the band at offset 3. Each effect must stay with its own band.
  DynamicsRun run(TreeFlags{}, {{PARAM_Multiband4_attackResistance_AutoFix_band0 + 5, 1}}, 0,
                  {PARAM_Multiband3_upspeed_band0 + 3});
  const DynamicsRecorder& r = run.recorder;
  const int32_t kFast = PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0;
  const int32_t kSlow = PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0;
  // The change of one release time redraws both relative speeds of the same band.
  EXPECT_EQ(r.marked.count(kFast + 3), 1u);
  EXPECT_EQ(r.marked.count(kSlow + 3), 1u);
  // The neighbours on both sides must stay unmarked, which would catch an offset that is wrong by
  // one or a mark shared by all bands.
  EXPECT_EQ(r.marked.count(kFast + 2), 0u);
  EXPECT_EQ(r.marked.count(kSlow + 4), 0u);
  // The band with the auto fix gets the 7 answered by the services, and the band next to it keeps
  // the neutral 1.
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband4_attackResistance_band0 + 5), 7);
  EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband4_attackResistance_band0 + 4), 1);
}

// Once every band is registered, band items that depend on what other
// bands do get their availability (type, band count, chosen values, and
// whether deprecated settings are shown).
struct MultibandDeferredCase {
  // Describes the case in the failure message; it has no effect on the run.
  const char* what;
  // All inputs of the run, since these cases need settings of single bands besides type and band
  // count. What is not listed reads 0.
  std::map<int32_t, double> values;
  int32_t id;
  bool shown;
};

// These rules look across the bands, so a setting in one band can decide about an item in another.
// A freeze level in the band at offset 2 shows the gate speed of band 0, and a dynamic adjustment
// in band 1 shows the slow relative speed of band 0. Only bands within the count take part: with
// two bands at 49 and 60 the release counts as unlimited, although the bands beyond the count read
// 0.
TEST(TreeDynamics, MultibandDeferredAvailability) {
  const int32_t kType = PARAM_Multiband34_Type12;
  const int32_t kBands = PARAM_Multiband3_Bands;
  const int32_t kAttackFix = PARAM_Multiband4_attackResistance_AutoFix_band0;
  // With two bands, both auto fixes are on, so the switches have nothing left to offer and are
  // hidden. The row "one fix off" turns on only the first of the two, and then the switches stay
  // visible.
  std::map<int32_t, double> allFixesOn = {
      {kType, 2}, {kBands, 2}, {kAttackFix, 1}, {kAttackFix + 1, 1}};
  // A copy with one more setting, so the two cases differ in nothing but the wish to see
  // deprecated settings.
  std::map<int32_t, double> allFixesOnShown = allFixesOn;
  allFixesOnShown[PARAM_Force_show_deprecated_settings] = 1;
  const MultibandDeferredCase kCases[] = {
      {"legacy type", {{kType, 1}, {kBands, 9}}, PARAM_Multiband4_peak_mode_band0, false},
      {"legacy type", {{kType, 1}, {kBands, 9}}, ID_OPEN_MULTIBAND4_MORE_RELEASE_SPEEDUP, false},
      {"legacy type", {{kType, 1}, {kBands, 9}}, PARAM_Multiband4_limit_speed_band0, false},
      {"analog, 3 bands", {{kType, 2}, {kBands, 3}}, PARAM_Multiband4_peak_mode_band0 + 2, true},
      {"analog, 3 bands", {{kType, 2}, {kBands, 3}}, PARAM_Multiband4_peak_mode_band0 + 3, false},
      {"analog, 3 bands", {{kType, 2}, {kBands, 3}}, PARAM_Multiband4_covfefe_band0, false},
      {"analog, 3 bands", {{kType, 2}, {kBands, 3}}, PARAM_Multiband4_limit_speed_band0 + 1, true},
      {"analog, 3 bands",
       {{kType, 2}, {kBands, 3}},
       PARAM_Multiband4A_ADAPTIVE_limiter_release_band0,
       true},
      {"analog, 3 bands", {{kType, 2}, {kBands, 3}}, ID_OPEN_MULTIBAND4_MORE_DETECTION_PEAK, true},
      {"analog, 3 bands", {{kType, 2}, {kBands, 3}}, ID_OPEN_MULTIBAND4_MORE_DEPRECATED, false},
      {"analog, no gate", {{kType, 2}, {kBands, 3}}, PARAM_Multiband4_gate_speed_band0, false},
      {"analog, a gate",
       {{kType, 2}, {kBands, 3}, {PARAM_Multiband4_gate_threshold_hard_band0 + 2, 1}},
       PARAM_Multiband4_gate_speed_band0,
       true},
      {"analog, a gate at off",
       {{kType, 2}, {kBands, 3}, {PARAM_Multiband3_gate_band0 + 1, 0.3}},
       PARAM_Multiband4_max_gate_speed_band0,
       false},
      {"analog, limited release",
       {{kType, 2}, {kBands, 3}, {PARAM_Multiband4_releaseSpeedThreshold_band0, 20}},
       PARAM_Multiband4_releaseSpeedLetThrough_band0 + 1,
       true},
      {"analog, unlimited release in every live band",
       {{kType, 2},
        {kBands, 2},
        {PARAM_Multiband4_releaseSpeedThreshold_band0, 49},
        {PARAM_Multiband4_releaseSpeedThreshold_band0 + 1, 60}},
       PARAM_Multiband4_releaseSpeedLetThrough_band0 + 1,
       false},
      {"analog, traditional limiters",
       {{kType, 2}, {kBands, 1}, {PARAM_Multiband4_legacy_limiter_band0, 3}},
       PARAM_Multiband3_limit_before_compress_band0,
       false},
      {"analog, dynamic speeds",
       {{kType, 2},
        {kBands, 2},
        {PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0 + 1, 2}},
       PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
       true},
      {"analog, all fixes on", allFixesOn, kAttackFix, false},
      {"analog, all fixes on, deprecated shown", allFixesOnShown, kAttackFix + 1, true},
      {"analog, one fix off", {{kType, 2}, {kBands, 2}, {kAttackFix, 1}}, kAttackFix, true},
      {"adaptive", {{kType, 3}, {kBands, 9}}, PARAM_Multiband4_peak_mode_band0, false},
      {"adaptive", {{kType, 3}, {kBands, 9}}, PARAM_Multiband4_sdp_threshold_band0 + 8, true},
      {"adaptive", {{kType, 3}, {kBands, 9}}, ID_Multiband4_OUT_SDP_band0, true},
      {"adaptive", {{kType, 3}, {kBands, 9}}, PARAM_Multiband4_sdp_speedup_band0, false},
      {"adaptive", {{kType, 3}, {kBands, 9}}, ID_OPEN_MULTIBAND4_MORE_RELEASE_SPEEDUP, true},
      {"adaptive",
       {{kType, 3}, {kBands, 9}},
       PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
       true},
      {"adaptive, 4 bands",
       {{kType, 3}, {kBands, 4}},
       PARAM_Multiband4_sdp_threshold_end_band0 + 4,
       false},
  };
  for (const MultibandDeferredCase& c : kCases) {
    // The availability read here is the last one given. An item that gets one while its band
    // registers and another once all bands are known is judged by the second.
    DynamicsRun run(TreeFlags{}, c.values);
    EXPECT_EQ(run.recorder.avail.at(c.id), c.shown) << c.what << ": " << paramIdName(c.id);
  }
}

// The adaptive type shows the relative stop threshold scaled with its own
// maximum; a band's input gate slowdown starts at least at its freeze.
TEST(TreeDynamics, MultibandStopThresholdAndInputGate) {
  // Types 1 and 2 share the neutral scale and the larger maximum; only type 3 differs, with a
  // maximum of 524288 / 4 = 131072. The scale is the float nearest to 0.2512 widened to double, so
  // it must be written with all its digits: EXPECT_DOUBLE_EQ would not accept 0.2512.
  const struct {
    double type, scale, maximum;
  } kCases[] = {{3, 0.25119999051094055, 131072}, {2, 1, 524288}, {1, 1, 524288}};
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, {{PARAM_Multiband34_Type12, c.type},
                                  {PARAM_Multiband4_gate_threshold_hard_band0 + 2, 500},
                                  {PARAM_Multiband3_gate_band0 + 2, 100},
                                  {PARAM_Multiband4_gate_threshold_hard_band0 + 3, 10},
                                  {PARAM_Multiband3_gate_band0 + 3, 100}});
    const DynamicsRecorder& r = run.recorder;
    EXPECT_DOUBLE_EQ(r.scale.at(PARAM_Multiband3_threshold_stop_band0 + 4), c.scale);
    EXPECT_DOUBLE_EQ(r.maximum.at(PARAM_Multiband3_threshold_stop_band0 + 4), c.maximum);
    // At offset 2 the slowdown of 100 lies below the freeze of 500 and is raised to it.
    EXPECT_DOUBLE_EQ(r.set.at(PARAM_Multiband3_gate_band0 + 2), 500);
    // At offset 3 the freeze is 10, so the slowdown keeps its 100. The set operation still runs,
    // which is why there is an entry to read.
    EXPECT_DOUBLE_EQ(r.set.at(PARAM_Multiband3_gate_band0 + 3), 100);
  }
}

// The closing pages of multiband compressor 1: band items by band count,
// coupling cells by row and column, detection and tweaks by type.
TEST(TreeDynamics, MultibandClosingPagesFollowTypeAndBands) {
  // Coupling cells follow each other row by row with 10 ids to a row, so offset 14 = 1 * 10 + 4 is
  // row 2, column 5. A cell needs both of its bands: it is hidden with 4 bands and shown with 5.
  // Likewise the slope at offset 7 joins the last two of nine bands, while with one band no slope
  // is shown but the band's frequency and label are.
  const struct {
    double type, bands;
    int32_t id;
    bool shown;
  } kCases[] = {
      {2, 1, PARAM_Multiband3_Freq_band0, true},
      {2, 1, ID_Multiband3_Label_band0, true},
      {2, 1, PARAM_Multiband3_steepness_right_band0, false},
      {2, 1, ID_MULTIBAND3_GRAPH, false},
      {2, 1, PARAM_Multiband4_compress2_spectral_balance_smoothstart, false},
      {2, 2, PARAM_Multiband4_compress2_spectral_balance_smoothstart, true},
      {2, 1, PARAM_Multiband3_BandCouplingMatrix_1_1, true},
      {2, 1, PARAM_Multiband3_BandCouplingMatrix_1_1 + 1, false},
      {2, 1, PARAM_Multiband3_BandCouplingMatrix_Norm_1, true},
      {2, 4, PARAM_Multiband3_BandCouplingMatrix_1_1 + 14, false},  // cell (2, 5)
      {2, 5, PARAM_Multiband3_BandCouplingMatrix_1_1 + 14, true},
      {2, 9, PARAM_Multiband3_steepness_right_band0 + 7, true},
      {2, 9, PARAM_Multiband3_wavessquaredvalue_band0, false},  // flat tops off
      {1, 9, ID_SUBLEVEL_MULTIBAND4_SPECTRALBALANCE, false},
      {1, 9, ID_SUBLEVEL_MULTIBAND3_DETECTION, true},
      {1, 9, PARAM_Multiband3_DetectionType_band0 + 8, true},
      {3, 9, PARAM_Multiband3_DetectionType_band0, false},
      {3, 9, PARAM_Multiband3_feedback_band0, false},
      {3, 9, PARAM_Multiband3_lookahead_band0, false},
      {1, 3, PARAM_Multiband3_PEAK_bass_pow_band0 + 2, true},
      {1, 3, PARAM_Multiband3_PEAK_bass_pow_band0 + 3, false},
  };
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{},
                    {{PARAM_Multiband34_Type12, c.type}, {PARAM_Multiband3_Bands, c.bands}});
    EXPECT_EQ(run.recorder.avail.at(c.id), c.shown)
        << paramIdName(c.id) << " type=" << c.type << " bands=" << c.bands;
  }
  // A separate run with one frequency, for the label text and the order of items; type and band
  // count read 0 here, which does not change what is registered.
  DynamicsRun labels(TreeFlags{}, {{PARAM_Multiband3_Freq_band0 + 2, 1250.4}});
  EXPECT_EQ(labels.recorder.initialText.at(ID_Multiband3_Label_band0 + 2), "1250 Hz");
  // Slopes exist only between two bands.
  EXPECT_EQ(labels.recorder.indexOf(PARAM_Multiband3_steepness_left_band0), -1);
  // The frequency of the ninth band serves as the anchor for the two position checks after it, so
  // it must exist before its index is used.
  int32_t last = labels.recorder.indexOf(PARAM_Multiband3_Freq_band0 + 8);
  ASSERT_GE(last, 0);
  // The last band has a slope towards the band before it, two places after its frequency.
  EXPECT_EQ(labels.recorder.items[static_cast<size_t>(last) + 2].id,
            PARAM_Multiband3_steepness_left_band0 + 8);
  // The squared waves value follows at once, leaving no place for a right slope in the last band.
  EXPECT_EQ(labels.recorder.items[static_cast<size_t>(last) + 3].id,
            PARAM_Multiband3_wavessquaredvalue_band0 + 8);
}

// The old multiband compressor: shown only while multiband compressor 1 is
// off; its band items follow their own switches.
TEST(TreeDynamics, OldMultibandFollowsItsSwitches) {
  // Each row sets one switch or value and leaves the others at 0, so multiband compressor 1 counts
  // as off in the rows that do not name it. The final limiter is off at exactly 1, and 0.99 is
  // enough to show its settings. Offset 9 is the tenth and last band of this compressor.
  const struct {
    std::map<int32_t, double> values;
    int32_t id;
    bool shown;
  } kCases[] = {
      {{{PARAM_multiband3_on, 1}}, ID_SUBLEVEL_MULTIBAND, false},
      {{{PARAM_multiband3_on, 1}}, PARAM_MultibandEnabled, false},
      {{{PARAM_multiband3_on, 0}}, PARAM_MultibandEnabled, true},
      {{{PARAM_MultibandFinalLimiterValue, 1}}, PARAM_MultibandFinalLimiterDecaySpeed, false},
      {{{PARAM_MultibandFinalLimiterValue, 0.99}}, PARAM_MultibandFinalLimiterClipValue, true},
      {{{PARAM_MultibandEnableClipping, 1}}, PARAM_MultibandClip1 + 9, true},
      {{{PARAM_MultibandEnableClipping, 0}}, PARAM_MultibandClip1, false},
  };
  for (const auto& c : kCases) {
    DynamicsRun run(TreeFlags{}, c.values);
    EXPECT_EQ(run.recorder.avail.at(c.id), c.shown) << paramIdName(c.id);
  }
  DynamicsRun run(TreeFlags{});
  // The text is the number alone, because the item's label is "Band %s" and the number goes into
  // it. Ids start at band 1, so offset 9 is band 10.
  EXPECT_EQ(run.recorder.initialText.at(ID_MultibandLegacy_Label_band1 + 9), "10");
}

// Linked speeds: the last changed speed is copied to all ten, unless the
// link switch changed itself or is off (then no change mark is taken).
TEST(TreeDynamics, OldMultibandLinksItsSpeeds) {
  // The rows separate "copied" from "marks taken". While the link is on the marks are taken even
  // if nothing is copied, so an old change cannot set off a copy later. Turning the link on counts
  // as a change of the switch itself and must not overwrite the speeds at that moment.
  const struct {
    double link;
    std::set<int32_t> changed;
    bool copied;
    bool taken;
  } kCases[] = {
      {1, {PARAM_MultibandAtt1 + 2, PARAM_MultibandAtt1 + 6}, true, true},
      {1, {PARAM_MultibandAtt1 + 2, PARAM_MultibandLinkAttackSpeeds}, false, true},
      {0, {PARAM_MultibandAtt1 + 2}, false, false},
      {1, {}, false, true},
  };
  for (const auto& c : kCases) {
    // Two speeds have different values, so the result shows which of them was used.
    DynamicsRun run(TreeFlags{},
                    {{PARAM_MultibandLinkAttackSpeeds, c.link},
                     {PARAM_MultibandAtt1 + 2, 0.3},
                     {PARAM_MultibandAtt1 + 6, 0.7}},
                    0, c.changed);
    const DynamicsRecorder& r = run.recorder;
    // When nothing is copied there must be no set operation at all, not one that writes back the
    // old value.
    EXPECT_EQ(r.set.count(PARAM_MultibandAtt1), c.copied ? 1u : 0u);
    if (c.copied) {
      // Both offsets 2 and 6 changed; the later one in band order wins, so all ten speeds get 0.7
      // and the 0.3 at offset 2 is overwritten too.
      for (int32_t k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(r.set.at(PARAM_MultibandAtt1 + k), 0.7);
    }
    // Looks at the last of the ten speeds, so a loop that stopped at the first changed speed would
    // be noticed.
    EXPECT_EQ(r.taken.count(PARAM_MultibandAtt1 + 9), c.taken ? 1u : 0u);
    // The decay speeds have a link switch of their own, which is not given and reads 0. Linking
    // the attack speeds must leave them alone.
    EXPECT_EQ(r.set.count(PARAM_MultibandDec1), 0u);  // the decay link is off
  }
}

// One row per class and per post operation, compared field by field.
TEST(TreeDynamics, SampleRowsAsWritten) {
  // The last column lists the post operations expected for the item, and empty braces mean none.
  // In these rows a named setting that is not saved always carries TREE_POST_save, while headings,
  // meters and labels are unsaved with empty names. Texts are compared as they stand, double
  // blanks and unusual spellings included, because stored names have to stay the same for existing
  // files to be read.
  const SampleRow kRows[] = {
      {ID_SUBLEVEL_AGC, TREE_CLASS_PSubLevel, "", "", "AGC", "Pre Compressor", false, {}},
      {ID_WIDGET_METERS, TREE_CLASS_PHr, "", "", "", "Pre Compressor", false, {}},
      {PARAM_Agc_Type12,
       TREE_CLASS_PEnum,
       "AG12",
       "AGC Type",
       "AGC type",
       "Pre Compressor",
       true,
       {}},
      {PARAM_DualbandDiff,
       TREE_CLASS_PBool,
       "AgDiff",
       "Difference",
       "Difference",
       "Pre Compressor",
       false,
       {TREE_POST_save}},
      {PARAM_DualbandVol1,
       TREE_CLASS_PFloatDb,
       "AgTarget",
       "Maximum volume - Band 1",
       "Target level",
       "Pre Compressor",
       true,
       {TREE_POST_scale}},
      {PARAM_Agc2_matrix_ratio,
       TREE_CLASS_PFloatRev,
       "Ag2MRRat",
       "Matrix mode relative ratio",
       "Relative ratio",
       "Pre Compressor",
       true,
       {TREE_POST_availFollows}},
      {PARAM_AGC2_peak_mode_attack_speedup,
       TREE_CLASS_PFloat,
       "A2TFastA",
       "Speedup start of attack",
       "Start attack immediately",
       "Pre Compressor",
       true,
       {TREE_POST_avail, TREE_POST_low}},
      {PARAM_AGC2_gate,
       TREE_CLASS_PFloatDb,
       "Ag2Gat",
       "Gate level",
       "Gate slowdown",
       "Pre Compressor",
       true,
       {TREE_POST_avail, TREE_POST_low, TREE_POST_set}},
      {PARAM_AGC2_rms_size,
       TREE_CLASS_PInt,
       "A2RMSsiz",
       "RMS size (ms)",
       "RMS size",
       "Pre Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_Dualband_Ratio,
       TREE_CLASS_PFloatRev,
       "AgRat",
       "Ratio",
       "Ratio",
       "Pre Compressor",
       true,
       {TREE_POST_high}},
      {PARAM_AGC2_agc_band_link_legacy_mode,
       TREE_CLASS_PBool,
       "A2LLM",
       "Bank linking legacy mode",
       "Band linking legacy mode",
       "Pre Compressor",
       true,
       {TREE_POST_avail, TREE_POST_dep}},
      {ID_Agc_OutBar_Bass,
       TREE_CLASS_PDisplayTwo,
       "",
       "",
       "",
       "Pre Compressor",
       false,
       {TREE_POST_follow, TREE_POST_availFollows}},
      {PARAM_AGC_Wideband_Display_Label,
       TREE_CLASS_PDisplayText,
       "",
       "",
       "Wideband level",
       "Pre Compressor",
       false,
       {TREE_POST_avail}},
      {PARAM_AGC2_DualbandVol2 + 1,
       TREE_CLASS_PFloatDb,
       "AgBRTar4",
       "Relative threshold - Band 4",
       "Main relative",
       "Pre Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_AGC2_monitor_band3,
       TREE_CLASS_PBool,
       "AG2Mon4",
       "Monitor",
       "Monitor",
       "Pre Compressor",
       false,
       {TREE_POST_avail, TREE_POST_save}},
      {PARAM_Dualband_Window_band2 + 1,
       TREE_CLASS_PFloat,
       "AgWin4",
       "Window - band 5",
       "Window",
       "Pre Compressor",
       true,
       {TREE_POST_avail, TREE_POST_low}},
      {PARAM_AGC2_channel_linking_band2 + 1,
       TREE_CLASS_PFloat,
       "A2ChLi4",
       "Channel linking - band 4",
       "Channel linking",
       "Pre Compressor",
       true,
       {TREE_POST_avail, TREE_POST_high}},
      {PARAM_AGC2_steepness_left_band3,
       TREE_CLASS_PFloat,
       "AG2StL04",
       "Steepness left band 4",
       "Slope from 3",
       "Pre Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_AGC2_steepness_right_band0 + 2,
       TREE_CLASS_PFloat,
       "AG2StR03",
       "Steepness right band 3",
       "Slope to 4",
       "Pre Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_AGC2A_ADAPTIVE_square_window_band0 + 2,
       TREE_CLASS_PEnum,
       "A2WowSW3",
       "Adaptive - Square window band 3",
       "Window shape",
       "Pre Compressor",
       true,
       {TREE_POST_avail}},
      // Not saved: stored as "Hear" it would overwrite the AGC's own hear switch in every file.
      {PARAM_DualbandHear_PRE,
       TREE_CLASS_PBool,
       "PAHear",
       "Hear",
       "Hear",
       "Pre Compressor",
       false,
       {TREE_POST_avail, TREE_POST_save}},
      {PARAM_DualbandDec2,
       TREE_CLASS_PFloat,
       "AgDn_B03",
       "Decay speed - Band 3",
       "Band 3 downspeed",
       "Pre Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_Dualband_RemoveRemainingPeaksAbove2,
       TREE_CLASS_PFloat,
       "AgRmPA2",
       "Remove remaining peaks above (relative to maximum volume) - band 2",
       "Remove remaining peaks above",
       "Pre Compressor",
       true,
       {TREE_POST_avail}},
      {ID_OPEN_AGC_NEWSTYLE,
       TREE_CLASS_PHr,
       "",
       "",
       "Compatibility & behavior",
       "Pre Compressor",
       false,
       {TREE_POST_avail, TREE_POST_dep}},
      {PARAM_Dualband_peq,
       TREE_CLASS_PPeq,
       "AgPEQ",
       "PEQ",
       "PEQ",
       "Pre Compressor",
       true,
       {TREE_POST_follow}},
      {PARAM_AGC2_PEQ_on,
       TREE_CLASS_PEnum,
       "AgPOn",
       "Use parametric equalizer",
       "Parametric EQ",
       "Pre Compressor",
       true,
       {TREE_POST_edit}},
      {PARAM_AGC2_PEQ_Q_0 + 5,
       TREE_CLASS_PFloat,
       "AgPQ6",
       "Parametric equalizer Q 6",
       "Q",
       "Pre Compressor",
       true,
       {}},
      {PARAM_Dualband_SeparateBass_aggressive_sc_mode,
       TREE_CLASS_PBool,
       "AgSepBAg",
       "New style bass AGC - Ignore side chain",
       "Ignore side chain",
       "Pre Compressor",
       false,
       {TREE_POST_avail, TREE_POST_save}},
      {ID_SUBLEVEL_AGC_BASS,
       TREE_CLASS_PSubLevel,
       "",
       "",
       "Bass AGC (Deprecated)",
       "Pre Compressor Bass",
       false,
       {TREE_POST_avail, TREE_POST_dep}},
      {PARAM_PreCompBass_on,
       TREE_CLASS_PBool,
       "AbEnab",
       "Enabled",
       "Bass AGC (Deprecated)",
       "Pre Compressor Bass",
       true,
       {TREE_POST_avail, TREE_POST_dep}},
      {ID_Agc_OutBass,
       TREE_CLASS_PDisplayTwo,
       "",
       "",
       "",
       "Pre Compressor Bass",
       false,
       {TREE_POST_availFollows}},
      {PARAM_Singleband1_Type12,
       TREE_CLASS_PEnum,
       "PA12",
       "Compressor Type",
       "Compressor type",
       "Post Agc Compressor",
       true,
       {TREE_POST_dep}},
      {ID_Singleband1_OutBar2,
       TREE_CLASS_PDisplayTwo,
       "",
       "",
       "",
       "Post Agc Compressor",
       false,
       {TREE_POST_availFollows, TREE_POST_follow}},
      {PARAM_Singleband1_attack_compatibility_mode,
       TREE_CLASS_PBool,
       "PACAtCo",
       "Attack compatibility mode",
       "7.31 Attack compatibility",
       "Post Agc Compressor",
       false,
       {TREE_POST_avail, TREE_POST_translatable, TREE_POST_save}},
      {PARAM_Singleband1A_releaseResistance,
       TREE_CLASS_PFloat,
       "S1NSlowR",
       "Release Shape",
       "Release Shape",
       "Post Agc Compressor",
       true,
       {TREE_POST_avail, TREE_POST_scale}},
      {PARAM_Singleband1_continuous_release,
       TREE_CLASS_PFloat,
       "PACSpri",
       "Gass mode",
       "Continuous Release",
       "Post Agc Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_Singleband1A_rms_allow_fast_s_db_band0,
       TREE_CLASS_PFloat,
       "S3AS",
       "RMS^2 attack slowdown above",
       "Sudden attack slowdown threshold",
       "Post Agc Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_Singleband1_DetectionType,
       TREE_CLASS_PEnum,
       "PACDete",
       "Detection type",
       "Detection type",
       "Post Agc Compressor",
       true,
       {TREE_POST_avail, TREE_POST_list}},
      {PARAM_Singleband1_peq,
       TREE_CLASS_PPeq,
       "PACPEQ",
       "PEQ",
       "PEQ",
       "Post Agc Compressor",
       true,
       {TREE_POST_follow, TREE_POST_curve}},
      {ID_SUBLEVEL_MULTIBAND3,
       TREE_CLASS_PSubLevel,
       "",
       "",
       "Multiband Compressor 1",
       "Multiband Compressor 3",
       false,
       {}},
      {PARAM_Multiband3_Bands,
       TREE_CLASS_PEnum,
       "Mb3Bands",
       "Number of bands",
       "Bands",
       "Multiband Compressor 3",
       true,
       {TREE_POST_warn}},
      {PARAM_MULTIBAND3_HIDEMEDIAN,
       TREE_CLASS_PBool,
       "Mb3HiMed",
       "Hide median",
       "Show median display",
       "Multiband Compressor 3",
       false,
       {TREE_POST_loadAlways, TREE_POST_save}},
      {PARAM_Multiband4A_dBlink_slow,
       TREE_CLASS_PFloat,
       "Mb4LSLOW",
       "Band coupling dB - slow soft linking",
       "Response speed",
       "Multiband Compressor 3",
       true,
       {TREE_POST_availFollows, TREE_POST_high}},
      {ID_Multiband3_OutBar_band0 + 8,
       TREE_CLASS_PDisplayTwo,
       "",
       "",
       "",
       "Multiband Compressor 3",
       false,
       {TREE_POST_avail, TREE_POST_follow}},
      {PARAM_Multiband3_monitor_band0 + 8,
       TREE_CLASS_PBool,
       "MbMon09",
       "Monitor",
       "Monitor",
       "Multiband Compressor 3",
       false,
       {TREE_POST_avail, TREE_POST_save}},
      {PARAM_Multiband3_downspeed_band0,
       TREE_CLASS_PFloat,
       "Mb3Dwn01",
       "Attack (time to drop 86% in ms) band 1",
       "Attack time",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail, TREE_POST_scale}},
      {PARAM_Multiband3_ratio_band0_max + 8,
       TREE_CLASS_PFloatRev,
       "Mb3RaM09",
       "Ratio max band 9",
       "Max Ratio",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail, TREE_POST_high}},
      {PARAM_Multiband3_attack_compatibility_mode_band0 + 2,
       TREE_CLASS_PBool,
       "MB3AtC03",
       "Attack compatibility mode band 3",
       "7.31 Attack compatibility",
       "Multiband Compressor 3",
       false,
       {TREE_POST_translatable, TREE_POST_save}},
      {PARAM_Multiband3_limit_before_compress_band0,
       TREE_CLASS_PBool,
       "M4LBC01",
       "Limit before compress band 1",
       "Limit before compress",
       "Multiband Compressor 3",
       true,
       {}},
      {PARAM_Multiband3_rms_size_band0,
       TREE_CLASS_PInt,
       "bM3RS 1",
       "RMS size (ms) band 1",
       "RMS size",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband3_threshold_stop_band0 + 1,
       TREE_CLASS_PFloatDb,
       "Mb3ST2",
       "Relative stop threshold level band 2",
       "Relative stop threshold",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail, TREE_POST_scale, TREE_POST_low, TREE_POST_max}},
      {PARAM_Multiband4_sdp_speedup_band0 + 8,
       TREE_CLASS_PFloat,
       "M42SDPR9",
       "Sudden Drop Protection - Relative Speedup - band 9",
       "Relative speedup (of Max Speed)",
       "Multiband Compressor 3",
       true,
       {}},
      {PARAM_Multiband3_BandCouplingMatrix_1_1 + 26,
       TREE_CLASS_PFloat,
       "Mb3Cp3-7",
       "Band 3 coupling to band 7",
       "Coupl",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband4_compress2_spectral_balance_smoothstart,
       TREE_CLASS_PBool,
       "Mb5SSm2",
       "Spectral Balance Compensation  - Start from 100%",
       "Smooth slope from 100%",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband3_Freq_band0 + 4,
       TREE_CLASS_PFloat,
       "Mb3Frq05",
       "Center frequency band 5",
       "Frequency",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail, TREE_POST_edit}},
      {PARAM_Multiband3_steepness_left_band0 + 8,
       TREE_CLASS_PFloat,
       "Mb3StL9",
       "Steepness left band 9",
       "Slope from 8",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband3_DetectionType_band0 + 1,
       TREE_CLASS_PEnum,
       "Mb3Det2",
       "Detection type band 2",
       "Detection type",
       "Multiband Compressor 3",
       true,
       {TREE_POST_avail, TREE_POST_list}},
      {PARAM_MultibandEqualize1 + 2,
       TREE_CLASS_PFloatDb,
       "MbEquB03",
       "Equalizer position - Band 1",
       "Equalizer",
       "Multiband Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband_Freq1,
       TREE_CLASS_PFloat,
       "MbFrqB01",
       "Center frequency - Band -1",
       "Frequency",
       "Multiband Compressor",
       true,
       {}},
      {ID_MultibandLegacy_Label_band1,
       TREE_CLASS_PDisplayText,
       "",
       "",
       "Band %s",
       "Multiband Compressor",
       false,
       {}},
      {ID_Multiband_OutBar_Band1 + 9,
       TREE_CLASS_PDisplayTwo,
       "",
       "",
       "",
       "Multiband Compressor",
       false,
       {TREE_POST_follow}},
      {ID_AGC2_GRAPH,
       TREE_CLASS_PMbBands,
       "",
       "",
       "",
       "Pre Compressor",
       false,
       {TREE_POST_avail, TREE_POST_follow}},
  };
  // One run with default flags and no chosen values serves all rows. An item hidden under these
  // values is still registered with its operations, so the rows do not depend on what is
  // available.
  DynamicsRun run(TreeFlags{});
  // Rows are looked up in the finished recorder, so their order in the table is free and a new
  // sample can be added anywhere.
  for (const SampleRow& want : kRows) expectSampleRow(run.recorder, want);
}

}  // namespace

}  // namespace quillon
