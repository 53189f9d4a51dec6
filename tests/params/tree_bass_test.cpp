// The bass, highs and limiting pages of the settings tree: counts per page
// in every edition, unique stored names, the page tree, a sample of rows and
// the availability and display values decided from earlier values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

using Values = std::vector<std::pair<int32_t, double>>;

// Reads answer from a table (an item in the table counts as shown); every
// post operation is kept with its target and arguments.
class BassRecorder : public TreeRecorder {
 public:
  using TreeRecorder::TreeRecorder;
  // Runs the base recording first, then keeps what the base class is not asked for here: the row
  // itself, the initial text and the initial number. Texts and initial numbers are stored only
  // when the item has them, so a missing key in those maps means that none was given, which is
  // different from an empty text or a 0.
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    const TreeRow& row = *item.row;
    // emplace keeps the first row when an id comes again, as ID_NONE may, whereas the two
    // assignments below keep the last. Only the pointer is stored, and tests read through it after
    // registerTree has returned, so the rows have to outlive the registration.
    rows.emplace(item.id, &row);
    if (item.initialText != nullptr) texts[item.id] = item.initialText;
    if (item.hasInitial) initial[item.id] = item.initial;
  }
  // The reference and the text go to the base class only. A test that needs them cannot get them
  // from posts.
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                 const char* text) override {
    TreeRecorder::applyPost(id, op, a, b, ref, text);
    posts.push_back({id, op, a, b});
  }
  // Looks up with find, not with operator[], because a read must not insert the id. An inserted id
  // would make enabled() answer 1 for an item that the test never listed.
  double value(int32_t id) override {
    auto it = values.find(id);
    return it == values.end() ? 0 : it->second;
  }
  // Presence decides, not the value: an id listed with 0 reads as 0 but still counts as shown.
  double enabled(int32_t id) override { return values.count(id) != 0 ? 1 : 0; }

  // The first argument of the last operation `op` on `id`; NaN when none.
  double post(int32_t id, uint8_t op) const {
    // NaN stands for "never applied", because 0 is a normal result, for example for an item that
    // is not available. Callers have to test with std::isnan, as NaN compares unequal even to
    // itself.
    double a = std::numeric_limits<double>::quiet_NaN();
    // Walks the whole list without stopping at a match, so when an operation is applied twice to
    // one item the later argument wins.
    for (const Post& p : posts) {
      if (p.id == id && p.op == op) a = p.a;
    }
    return a;
  }

  // One applied operation. a and b are kept as they were passed; post() hands out only a.
  struct Post {
    int32_t id;
    uint8_t op;
    double a;
    double b;
  };
  // The answers to value() and enabled(). They must be filled in before registerTree runs, since
  // the rules read them while the items are being registered; a later change has no effect on
  // posts already recorded.
  std::map<int32_t, double> values;
  std::map<int32_t, const TreeRow*> rows;
  // In the order of application, which post() relies on to find the last one.
  std::vector<Post> posts;
  std::map<int32_t, std::string> texts;
  std::map<int32_t, double> initial;
};

// The processing object's own values, by id.
class BassServices : public TreeServices {
 public:
  // Like BassRecorder::value(), answers 0 for an id that is not listed and leaves the table
  // unchanged.
  double processingValue(int32_t id) override {
    auto it = values.find(id);
    return it == values.end() ? 0 : it->second;
  }
  std::map<int32_t, double> values;
};

// One complete registration: the constructor fills both tables, registers the whole tree and
// leaves the results in recorder. A test that needs other values builds another BassRun instead of
// changing this one.
struct BassRun {
  explicit BassRun(const TreeFlags& flags, const Values& values = {}, const Values& processing = {})
      : recorder(flags) {
    // Both loops have to come before registerTree, or the rules would see only zeros. If an id is
    // listed twice, the last value stays.
    for (const auto& v : values) recorder.values[v.first] = v.second;
    for (const auto& v : processing) services.values[v.first] = v.second;
    // The context is needed only during the registration. What the tests look at afterwards lives
    // in the members recorder and services.
    TreeContext ctx{recorder, services};
    registerTree(ctx);
  }
  BassServices services;
  BassRecorder recorder;
};

// Every page of the builder with the number of items from it to the next
// page, as the page tables list them (families counted member by member).
const PageCount kPageCounts[] = {
    {ID_SUBLEVEL_BASSEFFECTS, 13},
    {ID_SUBLEVEL_NCME_BASS, 47},
    {ID_SUBLEVEL_NCME_BASS_LEVELS, 49},
    {ID_SUBLEVEL_NCME_BASS_SOUND, 25},
    {ID_SUBLEVEL_NCME_BASS_GATE, 29},
    {ID_SUBLEVEL_NCME_BASS_BANDS, 51},
    {ID_SUBLEVEL_BASSVELBRAN, 37},
    {ID_SUBLEVEL_KORB, 48},
    {ID_SUBLEVEL_KORB_EQ, 24},
    {ID_SUBLEVEL_BASSBOOST, 32},
    {ID_SUBLEVEL_BE, 35},
    {ID_SUBLEVEL_HIGHSEFFECTS, 1},
    {ID_SUBLEVEL_WENA, 29},
    {ID_SUBLEVEL_HIGHS_EXCITER, 16},
    {ID_SUBLEVEL_HBRIGHTNESS, 14},
    {ID_SUBLEVEL_LIMITINGCLIPPING, 12},
    {ID_SUBLEVEL_FM_BS412_SETTINGS, 40},
    {ID_SUBLEVEL_TIME_LEVELS_412, 34},
    {ID_SUBLEVEL_SINGLEBAND_412, 26},
    {ID_SUBLEVEL_BASSCLIPPER, 46},
    {ID_SUBLEVEL_FINALLIMITER, 11},
    {ID_SUBLEVEL_LOUDNESS, 35},
    {ID_SUBLEVEL_LOUDNESS_PRELIMITER, 14},
    {ID_SUBLEVEL_LOUDNESS_BASS, 13},
    {ID_SUBLEVEL_LOUDNESS_HIGHS, 44},
    {ID_SUBLEVEL_LOUDNESS_CPU, 8},
    {ID_SUBLEVEL_LOUDNESS_DISTORTION, 70},
    {ID_SUBLEVEL_LOUDNESS_OPEN, 56},
    {ID_SUBLEVEL_LOUDNESS_KELVO, 6},
};

// The sum of the counts above, 13 + 47 + 49 and so on down to 6. Adding an item to a page means
// raising both that page's count and this number.
constexpr int32_t kBuilderItems = 865;

// The table has no column for the edition, so one set of counts must fit them all: an item that an
// edition does not offer still has to be registered, and an edition may not add one of its own.
// The strict positions also catch an item that slipped onto a neighbouring page, because one count
// is then too high and the other too low.
TEST(TreeBass, PageCountsInEveryEdition) {
  const size_t pages = sizeof kPageCounts / sizeof kPageCounts[0];
  for (const Edition& e : allEditions()) {
    BassRun run(e.flags);
    const BassRecorder& r = run.recorder;
    int32_t total = 0;
    for (size_t k = 0; k < pages; ++k) {
      // The distance to the next page includes the page item itself. ID_SUBLEVEL_HIGHSEFFECTS with
      // 1 therefore has nothing of its own before ID_SUBLEVEL_WENA, and ID_SUBLEVEL_BASSEFFECTS
      // with 13 has 12 items after it. The last page has no successor in the table and is measured
      // up to ID_BEGIN_PROCESSING_END.
      int32_t from = r.indexOf(kPageCounts[k].page);
      int32_t to =
          k + 1 < pages ? r.indexOf(kPageCounts[k + 1].page) : r.indexOf(ID_BEGIN_PROCESSING_END);
      // Fatal, unlike the count check below: without a valid start the distances mean nothing, and
      // the remaining pages and editions are not tried.
      ASSERT_GE(from, 0) << paramIdName(kPageCounts[k].page);
      EXPECT_EQ(to - from, kPageCounts[k].count)
          << e.name << " " << paramIdName(kPageCounts[k].page);
      total += kPageCounts[k].count;
    }
    // Checks the table against the constant and does not depend on the edition. The next check
    // measures the registered items over the same span in one step.
    EXPECT_EQ(total, kBuilderItems);
    EXPECT_EQ(r.indexOf(ID_BEGIN_PROCESSING_END) - r.indexOf(ID_SUBLEVEL_BASSEFFECTS),
              kBuilderItems)
        << e.name;
  }
}

// Covers the items from the first bass page up to, but not including, ID_BEGIN_PROCESSING_END, in
// the default edition.
TEST(TreeBass, SavedItemsHaveUniqueSectionAndEntry) {
  BassRun run(TreeFlags{});
  const BassRecorder& r = run.recorder;
  // The pair has to be unique, not the entry alone: two sections may use the same entry name, but
  // within one section a second item with that name could not be told from the first.
  std::set<std::pair<std::string, std::string>> seen;
  int32_t saved = 0;
  for (int32_t k = r.indexOf(ID_SUBLEVEL_BASSEFFECTS); k < r.indexOf(ID_BEGIN_PROCESSING_END);
       ++k) {
    const RecordedItem& item = r.items[static_cast<size_t>(k)];
    // Pages, headers and meters are not stored and have no entry name, so without this skip they
    // would collide with each other.
    if (!item.saved) continue;
    ++saved;
    // insert() reports false in second when the pair was already there. The message names the
    // later of the two items, and the loop goes on to find further clashes.
    EXPECT_TRUE(seen.insert({item.section, item.entry}).second)
        << paramIdName(item.id) << ": " << item.section << " / " << item.entry;
  }
  // Keeps the test from passing on nothing: with an empty range or a saved flag that is never set,
  // the loop above would find no duplicates either.
  EXPECT_GT(saved, 500);
}

// The page tree after the first page: level, title, short title and the
// section each page holds.
const PageRow kBassPageTree[] = {
    {ID_SUBLEVEL_NCME_BASS, 2, "Bass EQ", "Bass EQ", "Spectrum Bass Correction"},
    {ID_SUBLEVEL_NCME_BASS_LEVELS, 3, "", "Levels", "Spectrum Bass Correction"},
    {ID_SUBLEVEL_NCME_BASS_SOUND, 3, "", "Sound", "Spectrum Bass Correction"},
    {ID_SUBLEVEL_NCME_BASS_GATE, 3, "", "Silence", "Spectrum Bass Correction"},
    {ID_SUBLEVEL_NCME_BASS_BANDS, 3, "", "Bands", "Spectrum Bass Correction"},
    {ID_SUBLEVEL_BASSVELBRAN, 2, "Tarvine Bass", "Tarvine Bass", "Bassvelbranzer"},
    {ID_SUBLEVEL_KORB, 2, "Deepcore", "Deepcore", "Deepcore"},
    {ID_SUBLEVEL_KORB_EQ, 3, "", "Sub Bass Boost", "Deepcore"},
    {ID_SUBLEVEL_BASSBOOST, 2, "Duverodevazu", "Duverodevazu", "Bass Boost"},
    {ID_SUBLEVEL_BE, 2, "Bass Exciter", "Bass Exciter", "Bass Exciter"},
    {ID_SUBLEVEL_HIGHSEFFECTS, 1, "Highs effects", "Highs", "Bass Exciter"},
    {ID_SUBLEVEL_WENA, 2, "Vidavezo Vevav", "Vidavezo Vevav", "Vidavezo Vevav"},
    {ID_SUBLEVEL_HIGHS_EXCITER, 2, "Highs exciter", "Highs exciter", "Highs Exciter"},
    {ID_SUBLEVEL_HBRIGHTNESS, 2, "Brilliance", "Brilliance", "Brightness"},
    {ID_SUBLEVEL_LIMITINGCLIPPING, 1, "Limiting & Clipping", "Limiting & Clipping", "Common"},
    {ID_SUBLEVEL_FM_BS412_SETTINGS, 2, "FM: BS412 Limiter", "R128 and BS412 Limiter", "BS412"},
    {ID_SUBLEVEL_TIME_LEVELS_412, 3, "", "Time intervals", "BS412"},
    {ID_SUBLEVEL_SINGLEBAND_412, 3, "", "Hot Sound", "BS412"},
    {ID_SUBLEVEL_BASSCLIPPER, 2, "Bass Clipper", "Bass Clipper", "Bass Clipper"},
    {ID_SUBLEVEL_FINALLIMITER, 2, "Simple Clipper", "Simple Clipper", "Final Limiter"},
    {ID_SUBLEVEL_LOUDNESS, 2, "Advanced Clipper", "Zarvex Clipper", "Common"},
    {ID_SUBLEVEL_LOUDNESS_PRELIMITER, 3, "", "Pre-limiter", "Common"},
    {ID_SUBLEVEL_LOUDNESS_BASS, 3, "", "Bass", "Common"},
    {ID_SUBLEVEL_LOUDNESS_HIGHS, 3, "", "Highs", "Common"},
    {ID_SUBLEVEL_LOUDNESS_CPU, 3, "", "CPU", "Common"},
    {ID_SUBLEVEL_LOUDNESS_DISTORTION, 3, "", "Bass intermodulation distortion protection",
     "Common"},
    {ID_SUBLEVEL_LOUDNESS_OPEN, 3, "", "Sound", "Common"},
    {ID_SUBLEVEL_LOUDNESS_KELVO, 3, "", "Kelvomask FM", "Common"},
};

// Finds the first bass page, checks it by hand, and then compares the pages after it with
// kBassPageTree in order. The first page is left out of the table because its section depends on
// whatever was registered before it.
TEST(TreeBass, PageTreeInOrder) {
  BassRun run(TreeFlags{});
  const BassRecorder& r = run.recorder;
  const auto& pages = r.pages;
  size_t at = 0;
  while (at < pages.size() && pages[at].id != ID_SUBLEVEL_BASSEFFECTS) ++at;
  // Has to stop the test here, since the next access to pages[at] would run past the end if the
  // page was not found.
  ASSERT_LT(at, pages.size());
  // The first page copies no section: it keeps what the builder before left.
  const auto& first = pages[at++];
  EXPECT_EQ(first.level, 1);
  EXPECT_EQ(first.title, "Bass effects");
  EXPECT_EQ(first.name, "Bass");
  int32_t index = r.indexOf(ID_SUBLEVEL_BASSEFFECTS);
  // Compares with the section of the item just before the page and not with a fixed name, so the
  // check still holds when the preceding pages change their section. It needs at least one item in
  // front of the page.
  EXPECT_EQ(first.section, r.items[static_cast<size_t>(index - 1)].section);
  // at was moved past the first page by the increment above, so the comparison starts at
  // ID_SUBLEVEL_NCME_BASS.
  expectPagesFrom(pages, at, kBassPageTree);
}

// Ids of a family count from 0 and their names from 1, so band0 + 8 is band 9, and its neighbours
// follow: the left slope of band 2 says "Slope from 1", the right slope of band 8 "Slope to 9".
// The harmonic families go up in twos: x3 + 8 is x19 (3 + 2 * 8) and x2 + 8 is x18. Stored names
// are not uniform, "NCBStp9" but "NCMAmO09", so each has to be copied as it stands.
TEST(TreeBass, SampleRowsAsWritten) {
  const SampleRow kRows[] = {
      {ID_SUBLEVEL_BASSBOOST,
       TREE_CLASS_PSubLevel,
       "",
       "",
       "Duverodevazu",
       "Bass Boost",
       false,
       {TREE_POST_dep}},
      {ID_OPEN_DUVERODEVAZU_BETWEEN_MBS,
       TREE_CLASS_PHr,
       "",
       "",
       "BS",
       "Bass Boost",
       false,
       {TREE_POST_avail}},
      {PARAM_AllBassHighs_Enabled,
       TREE_CLASS_PBool,
       "BHEnable",
       "All bass/highs effects Enabled",
       "All bass/highs effects",
       "Deepcore",
       false,
       {TREE_POST_save}},
      {PARAM_NCME_BASS_Bands,
       TREE_CLASS_PEnum,
       "NCBBands",
       "Number of bands",
       "Bands",
       "Spectrum Bass Correction",
       true,
       {TREE_POST_warn}},
      {PARAM_KORB_EQ_PEQ_on,
       TREE_CLASS_PEnum,
       "BEqPOn",
       "Use parametric equalizer",
       "Parametric EQ",
       "Deepcore",
       true,
       {TREE_POST_edit}},
      {PARAM_BASSCLIPPER_remove_specific_harmonic_x3 + 8,
       TREE_CLASS_PFloat,
       "BcCl19",
       "Maximum harmonic x19",
       "Maximum level x19",
       "Bass Clipper",
       true,
       {TREE_POST_avail, TREE_POST_offset}},
      {PARAM_NCME_BASS_gate_threshold_hard_band0 + 8,
       TREE_CLASS_PFloatDb,
       "NCBStp9",
       "Silence threshold band 9",
       "Move to center for input below",
       "Spectrum Bass Correction",
       true,
       {TREE_POST_avail, TREE_POST_low}},
      {PARAM_NCME_BASS_amplification_out_band0 + 8,
       TREE_CLASS_PFloatDb,
       "NCMAmO09",
       "Output Level band 9",
       "Band mix",
       "Spectrum Bass Correction",
       true,
       {TREE_POST_avail, TREE_POST_scale}},
      {PARAM_korb_Singleband_ratio,
       TREE_CLASS_PFloatRev,
       "BICRat",
       "Ratio",
       "Ratio",
       "Deepcore",
       true,
       {TREE_POST_high}},
      {PARAM_clipper_quality_reps_medium_size,
       TREE_CLASS_PInt,
       "LdMQual",
       "Extra loudness - Medium filtering steps",
       "Medium stop (CPU)",
       "Common",
       false,
       {TREE_POST_save}},
      {PARAM_NCME_BASS_Label_band0,
       TREE_CLASS_PDisplayText,
       "",
       "",
       "%s",
       "Spectrum Bass Correction",
       false,
       {TREE_POST_avail}},
      {ID_NCME_BASS_OutBar_band0 + 3,
       TREE_CLASS_PDisplayTwo,
       "",
       "",
       "",
       "Spectrum Bass Correction",
       false,
       {TREE_POST_avail, TREE_POST_follow}},
      {ID_bs412_interval_level_band0 + 7,
       TREE_CLASS_PDisplayOne,
       "",
       "",
       "1 sec",
       "BS412",
       false,
       {TREE_POST_follow}},
      {ID_KORB_Singleband_OutBar_DBS,
       TREE_CLASS_PDisplayDbs,
       "",
       "",
       "",
       "Deepcore",
       false,
       {TREE_POST_follow, TREE_POST_curve}},
      {OUTPUT_WENA,
       TREE_CLASS_PSpectrum,
       "",
       "",
       "",
       "Vidavezo Vevav",
       false,
       {TREE_POST_follow, TREE_POST_availFollows}},
      {ID_NCME_BASS_GRAPH,
       TREE_CLASS_PMbBands,
       "",
       "",
       "",
       "Spectrum Bass Correction",
       false,
       {TREE_POST_avail, TREE_POST_follow}},
      {PARAM_Distortion_per,
       TREE_CLASS_PPeq,
       "ClPEQ",
       "PER",
       "Maximum distortion per frequency",
       "Common",
       true,
       {TREE_POST_availFollows, TREE_POST_follow, TREE_POST_floor, TREE_POST_curve}},
      {PARAM_plingplong_maximum_quality_filtering,
       TREE_CLASS_PBool,
       "LdDisPQ",
       "Extra loudness - Xylphone protection high CPU",
       "Maximum Xylophone protection",
       "Common",
       true,
       {TREE_POST_filt}},
      {OUTPUT_PRECLIP, TREE_CLASS_PPreclip, "", "", "", "Common", false, {}},
      {PARAM_BASSCLIPPER_bypass_artifact_cleanup_filter,
       TREE_CLASS_PBool,
       "BcClFilt",
       "Bypass remove harmonics artifacts",
       "Bypass artifact cleanup filter (debugging)",
       "Bass Clipper",
       false,
       {TREE_POST_loadAlways, TREE_POST_save, TREE_POST_avail}},
      {PARAM_korb1_volume,
       TREE_CLASS_PFloat,
       "KorbVol",
       "Volume 1",
       "Strength",
       "Deepcore",
       true,
       {TREE_POST_scale}},
      {PARAM_NCME_BASS_Freq_band0 + 4,
       TREE_CLASS_PFloat,
       "NCBFrq05",
       "Center frequency band 5",
       "Frequency",
       "Spectrum Bass Correction",
       true,
       {TREE_POST_avail, TREE_POST_edit}},
      {PARAM_NCME_BASS_steepness_left_band0 + 1,
       TREE_CLASS_PFloat,
       "NCBStL02",
       "Steepness left band 2",
       "Slope from 1",
       "Spectrum Bass Correction",
       true,
       {TREE_POST_avail}},
      {PARAM_NCME_BASS_steepness_right_band0 + 7,
       TREE_CLASS_PFloat,
       "NCBStR08",
       "Steepness right band 8",
       "Slope to 9",
       "Spectrum Bass Correction",
       true,
       {TREE_POST_avail}},
      {PARAM_NCME_BASS_monitor_band0 + 8,
       TREE_CLASS_PBool,
       "NCBMon9",
       "Monitor",
       "Monitor",
       "Spectrum Bass Correction",
       false,
       {TREE_POST_avail, TREE_POST_save}},
      {PARAM_BE_on,
       TREE_CLASS_PBool,
       "BEOn",
       "Bass Exciter On",
       "Bass Exciter",
       "Bass Exciter",
       true,
       {TREE_POST_avail}},
      {PARAM_exciter_invert_phase_2 + 1,
       TREE_CLASS_PFloat,
       "bEyXInv3",
       "Invert phase 3",
       "Phase shift",
       "Bass Exciter",
       true,
       {}},
      {ID_BE_MAIN_EXCITER_2 + 1, TREE_CLASS_PHr, "", "", "3rd Harmonic", "Bass Exciter", false, {}},
      {PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x2 + 8,
       TREE_CLASS_PFloat,
       "BMCl18",
       "Maximum harmonic x18",
       "Maximum level x18",
       "Bassvelbranzer",
       true,
       {}},
      {PARAM_HE_hear, TREE_CLASS_PBool, "HEHear", "Hear", "Hear", "Highs Exciter", true, {}},
      {PARAM_StreamingOutput_deemphasize_on,
       TREE_CLASS_PBool,
       "StAtEnab",
       "De-emhpasize stream",
       "Reduce brightness",
       "Lossy compression output optimization",
       true,
       {}},
      {PARAM_bs412_compr_upspeed,
       TREE_CLASS_PFloat,
       "412Up",
       "BS412 Attack speed",
       "BS412 Compressor upspeed",
       "Singleband Compressor",
       true,
       {TREE_POST_avail}},
      {PARAM_bs412_interval_level_band0 + 3,
       TREE_CLASS_PFloatDb,
       "B412MB4",
       "Multiply 7.5 sec by",
       "Adjust weight of latest 7.5 seconds",
       "BS412",
       true,
       {}},
      {PARAM_bs412_interval_level_band0 + 4,
       TREE_CLASS_PFloatDb,
       "B412MB5",
       "Multiply 3.8 sec by",
       "Adjust weight of latest 4 seconds",
       "BS412",
       true,
       {}},
      {PARAM_bs412_interval_level_band0 + 6,
       TREE_CLASS_PFloatDb,
       "B412MB7",
       "Multiply 0.9 sec by",
       "Adjust weight of latest 1 seconds",
       "BS412",
       true,
       {}},
      {PARAM_bs412_interval_level_band0 + 7,
       TREE_CLASS_PFloatDb,
       "B412MB8",
       "Multiply 0.5 sec by",
       "Adjust weight of latest 0.5 seconds",
       "BS412",
       true,
       {}},
      {PARAM_Loudness_Normal,
       TREE_CLASS_PFloatDb,
       "LdValNor",
       "Relative loudness for non-FM",
       "Web/HD/DAB clipper drive",
       "Common",
       true,
       {TREE_POST_scale}},
      {PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod,
       TREE_CLASS_PEnum,
       "LdGapMe",
       "Tavrel's protection Varnik/Emrod method",
       "Method",
       "Common",
       true,
       {TREE_POST_avail}},
      {PARAM_BassProtection_Enabled,
       TREE_CLASS_PBool,
       "LdBsPrEn",
       "Bass protection - Enabled",
       "Bass protection",
       "Common",
       true,
       {TREE_POST_dep}},
      {PARAM_new_highs_gap_protection_bass_priority,
       TREE_CLASS_PFloat,
       "LdGapBP",
       "Extra loudness - New highs gap protection - Bass priority",
       "Bass priority",
       "Common",
       false,
       {TREE_POST_avail, TREE_POST_save}},
  };
  // One registration with empty tables serves all rows. In the rows that have a stored name, the
  // flag before the post list is false exactly where TREE_POST_save is in that list. The weights
  // of the BS412 intervals fit a halving from band to band: 7.5, 3.75 written as 3.8 in one text
  // and 4 in the other, later 0.9375 as 0.9 and 1.
  BassRun run(TreeFlags{});
  for (const SampleRow& want : kRows) expectSampleRow(run.recorder, want);
}

// Constructor values as the pages give them: precision codes with their
// rounding kinds, signed powers, references, scales and meter colours.
struct WordCase {
  int32_t id;
  // Selects which of the row's constructor words is looked at; the same item may appear in several
  // cases with different words.
  uint8_t word;
  // Ignored when text is set; those cases carry a 0 here.
  double number;
  const char* text;  // for a text word, else null
};

// Reads the rows themselves through BassRecorder::rows, not the recorded items, so it checks what
// the tables state before any rule is applied.
TEST(TreeBass, ConstructorValuesAsWritten) {
  const WordCase kCases[] = {
      {PARAM_korb_Singleband_downspeed, TREE_WORD_prec, 0x12000000 - 1, nullptr},
      {PARAM_korb_Singleband_downspeed, TREE_WORD_curve, 3, nullptr},
      {PARAM_korb_Singleband_ratio, TREE_WORD_prec, 0x11000000, nullptr},
      {PARAM_exciter_original_start_freq_2 + 1, TREE_WORD_prec, 0x12000000, nullptr},
      {PARAM_exciter_original_start_freq_2 + 1, TREE_WORD_curve, 2.5, nullptr},
      {PARAM_NCME_BASS_Freq_band0 + 2, TREE_WORD_curve, -3, nullptr},
      {PARAM_bs412_compr_downspeed, TREE_WORD_factor, 37279.562, nullptr},
      {PARAM_clipper_highs_priority, TREE_WORD_ref, 0, nullptr},
      {PARAM_Singleband2_threshold_412, TREE_WORD_ref, 7770.516, nullptr},
      {PARAM_NCME_BASS_AttackMultiplier, TREE_WORD_reciprocal, 1, nullptr},
      {PARAM_NCME_BASS_HIDEMEDIAN, TREE_WORD_inverted, 1, nullptr},
      {PARAM_NCME_BASS_after_mb1, TREE_WORD_range, 20, nullptr},
      {PARAM_wena_shape_width, TREE_WORD_span, 4096, nullptr},
      {PARAM_korb_Singleband_release_hold, TREE_WORD_span, 1, nullptr},
      {ID_NCME_BASS_OutBar_band0 + 5, TREE_WORD_style, 27, nullptr},  // its colour
      {OUTPUT_BASSCLIPPER, TREE_WORD_style, 14, nullptr},
      {OUTPUT_WENA, TREE_WORD_mode, 1, nullptr},
      {ID_SUBLEVEL_FM_BS412_SETTINGS, TREE_WORD_level, 2, nullptr},
      {PARAM_HBRIGHTNESS_filterStrength, TREE_WORD_fmt, 0, "(%.0f %%)"},
      {PARAM_StreamingOutput_deemphasize_emphasis, TREE_WORD_fmt, 0, "%.1f \xc2\xb5s"},
      {PARAM_korb_Singleband_upspeed, TREE_WORD_fmt, 0, "%.1f$ ms"},
  };
  BassRun run(TreeFlags{});
  for (const WordCase& c : kCases) {
    // at() throws for an id that was never registered, which fails the test instead of comparing
    // against an empty row.
    const TreeRow* row = run.recorder.rows.at(c.id);
    const TreeWord* found = nullptr;
    // Only the first wordCount entries of words are looked at. There is no early exit, so of two
    // entries with the same word the last one is compared.
    for (uint8_t k = 0; k < row->wordCount; ++k) {
      if (row->words[k].word == c.word) found = &row->words[k];
    }
    // A word that is absent from the row is a failure of its own, not a 0. The braces turn the
    // uint8_t into an int, because a stream would print it as a character.
    ASSERT_NE(found, nullptr) << paramIdName(c.id) << " word " << int{c.word};
    if (c.text != nullptr) {
      ASSERT_NE(found->text, nullptr) << paramIdName(c.id);
      EXPECT_STREQ(found->text, c.text) << paramIdName(c.id);
    } else {
      // Exact on purpose of the table: there is no tolerance, so the row has to hold the same
      // double as the case. A value like 7770.516 would no longer match after a detour through
      // float.
      EXPECT_EQ(found->number, c.number) << paramIdName(c.id);
    }
  }
}

// The header of the harmonic choice has no identifier of its own: it is
// registered in its place without one.
TEST(TreeBass, PlaceHeaderOfTarvineBassHasNoIdentifier) {
  BassRun run(TreeFlags{});
  const BassRecorder& r = run.recorder;
  // ID_NONE does not single out an item, so the header is found by its position, directly before
  // the choice it introduces. An item inserted between the two breaks this check.
  const RecordedItem& header = r.items[static_cast<size_t>(r.indexOf(PARAM_BassVelbran_place) - 1)];
  EXPECT_EQ(header.id, ID_NONE);
  EXPECT_EQ(header.name, "Place in chain");
}

// What a post operation receives, given the values of earlier items.
struct RuleCase {
  // Printed when the case fails. Many cases share an id and an operation, so this is what tells
  // them apart.
  const char* what;
  // Each id listed here also counts as shown. One left out reads as 0 and as hidden, which several
  // cases build on: with PARAM_bassboost_before_mb at 2 but PARAM_BassBoost_Enabled missing, the
  // header for "after multibands" stays unavailable.
  Values values;
  // Answers processingValue() and not value(). In the case "deprecated shown" it alone opens the
  // Tarvine Bass page, although PARAM_BassVelbran_Enabled is not set.
  Values processing;
  int32_t id;
  uint8_t op;
  // Compared with the first argument of the last matching operation: 1 or 0 for availability,
  // otherwise the number that the operation receives.
  double want;
};

// Sets a few earlier values, registers the tree and checks what one operation on one later item
// was given. The cases mostly come in pairs on either side of a condition, so a changed rule
// usually needs both of them looked at.
TEST(TreeBass, RulesReadEarlierValues) {
  // With 2 bands the strength control is available at band0 but not at band0 + 1, while the gate
  // is available at band0 + 1 and not at band0 + 2. The last band thus has a gate but no strength.
  // The 9-band cases follow the same split: the right slope reaches band0 + 7, and linking is off
  // at band0 + 8.
  constexpr int32_t kBands = PARAM_NCME_BASS_Bands;
  // Reads 0 when a case leaves it out. With 2 bands and mode 1, the threshold and the label of the
  // last band, band0 + 1, become available, but its meter does not.
  constexpr int32_t kMode = PARAM_ncme_bass_mode_pelko;
  // Left out it reads 0, which the cases call the current clipper: the method choice is then
  // unavailable and the new highs curve available. At 1 the new curve is off even with method 1,
  // and at 2 the start control of the mids bass killer is off.
  constexpr int32_t kLegacy = PARAM_bass_clipping_delay_legacy_mode;
  // Matters together with kLegacy. With kLegacy at 1, method 0 leaves the high frequency priority
  // unavailable, and method 3 hides the threshold even though
  // PARAM_clipper_new_highs_gap_protection is on.
  constexpr int32_t kMethod = PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod;
  // First of three switches that build on each other. With kSpikes set but this one missing,
  // kMidSpikes is not available; the mid-high sliders stay off with the first two set and open
  // only when kMidSpikes is set as well.
  constexpr int32_t kStricter = PARAM_loudHighsGapProtection_abdp_highs_stricter_clipping;
  constexpr int32_t kSpikes = PARAM_loudHighsGapProtection_abdp_highs_stricter_clipping_spikes;
  constexpr int32_t kMidSpikes =
      PARAM_loudHighsGapProtection_abdp_midhighs_stricter_clipping_spikes;
  constexpr uint8_t kAvail = TREE_POST_avail;
  const RuleCase kCases[] = {
      {"2 bands: band 0 only", {{kBands, 2}}, {}, PARAM_NCME_BASS_effect_strength_band0, kAvail, 1},
      {"2 bands: not band 1",
       {{kBands, 2}},
       {},
       PARAM_NCME_BASS_effect_strength_band0 + 1,
       kAvail,
       0},
      {"2 bands: gate of band 1",
       {{kBands, 2}},
       {},
       PARAM_NCME_BASS_gate_threshold_hard_band0 + 1,
       kAvail,
       1},
      {"2 bands: no gate of band 2",
       {{kBands, 2}},
       {},
       PARAM_NCME_BASS_gate_threshold_hard_band0 + 2,
       kAvail,
       0},
      {"mode 0: no top target", {{kBands, 2}}, {}, PARAM_NCME_BASS_threshold_band0 + 1, kAvail, 0},
      {"mode 1: top target",
       {{kBands, 2}, {kMode, 1}},
       {},
       PARAM_NCME_BASS_threshold_band0 + 1,
       kAvail,
       1},
      {"mode 1: top label",
       {{kBands, 2}, {kMode, 1}},
       {},
       PARAM_NCME_BASS_Label_band0 + 1,
       kAvail,
       1},
      {"mode 1: no top meter",
       {{kBands, 2}, {kMode, 1}},
       {},
       ID_NCME_BASS_OutBar_band0 + 1,
       kAvail,
       0},
      {"9 bands: right slope of band 8",
       {{kBands, 9}},
       {},
       PARAM_NCME_BASS_steepness_right_band0 + 7,
       kAvail,
       1},
      {"9 bands: no linking of band 9",
       {{kBands, 9}},
       {},
       PARAM_NCME_BASS_channel_linking_band0 + 8,
       kAvail,
       0},
      {"flat tops off", {{kBands, 9}}, {}, PARAM_NCME_BASS_wavessquaredvalue_band0 + 3, kAvail, 0},
      {"flat tops on",
       {{kBands, 9}, {PARAM_NCME_BASS_wavessquared, 1}},
       {},
       PARAM_NCME_BASS_wavessquaredvalue_band0 + 3,
       kAvail,
       1},
      {"no bands: no graph", {}, {}, ID_NCME_BASS_GRAPH, kAvail, 0},
      {"Tarvine Bass off", {}, {}, ID_SUBLEVEL_BASSVELBRAN, kAvail, 0},
      {"Tarvine Bass on", {{PARAM_BassVelbran_Enabled, 1}}, {}, ID_SUBLEVEL_BASSVELBRAN, kAvail, 1},
      {"deprecated shown",
       {},
       {{PARAM_Force_show_deprecated_settings, 1}},
       ID_SUBLEVEL_BASSVELBRAN,
       kAvail,
       1},
      {"curve drawn by hand", {}, {}, PARAM_korb_equalizer_peq, TREE_POST_edit, 1},
      {"parametric curve",
       {{PARAM_KORB_EQ_PEQ_on, 1}},
       {},
       PARAM_korb_equalizer_peq,
       TREE_POST_edit,
       0},
      {"parametric band", {{PARAM_KORB_EQ_PEQ_on, 1}}, {}, PARAM_KORB_EQ_PEQ_Q_0, kAvail, 1},
      {"quick Deepcore level",
       {{PARAM_QUICK_KORB, 0.5}},
       {},
       PARAM_korb2_volume,
       TREE_POST_scale,
       0.5},
      {"peak frequency multiplies",
       {{PARAM_korb1_lowpass_freq, 80}},
       {},
       PARAM_korb1_lpf_pre_filter,
       TREE_POST_scale,
       80},
      {"legacy mode: current sliders off",
       {{PARAM_DUVERODEVAZU_on, 1}},
       {},
       PARAM_DUVERODEVAZU_headroom,
       kAvail,
       0},
      {"legacy mode: drive on", {{PARAM_DUVERODEVAZU_on, 1}}, {}, PARAM_BassBoost_Drive, kAvail, 1},
      {"between multibands",
       {{PARAM_BassBoost_Enabled, 1}, {PARAM_bassboost_before_mb, 1}},
       {},
       ID_OPEN_DUVERODEVAZU_BETWEEN_MBS,
       kAvail,
       1},
      {"not after multibands",
       {{PARAM_BassBoost_Enabled, 1}, {PARAM_bassboost_before_mb, 1}},
       {},
       ID_OPEN_DUVERODEVAZU_AFTER_MBS,
       kAvail,
       0},
      {"bass boost off",
       {{PARAM_bassboost_before_mb, 2}},
       {},
       ID_OPEN_DUVERODEVAZU_AFTER_MBS,
       kAvail,
       0},
      {"harmonic strength times volume",
       {{PARAM_BE_volume, 0.5}, {PARAM_exciter_volume_2 + 1, 0.5}},
       {},
       PARAM_exciter_original_mul_mid2_2 + 1,
       TREE_POST_scale,
       0.25},
      {"follow delossifier",
       {{PARAM_Delossifier_SpectralHole_On, 1}},
       {},
       PARAM_wena_highpass_detection_delossifier,
       kAvail,
       1},
      {"short-term items need multiband", {}, {}, PARAM_bs412_peak_compressor_threshold, kAvail, 0},
      {"safety limiter without R128",
       {{PARAM_bs412_use_multiband, 1}},
       {},
       ID_OPEN_412_COMPRESS,
       kAvail,
       1},
      {"safety limiter with R128 and multiband",
       {{PARAM_bs412_use_multiband, 1}, {PARAM_bs412_r128_mode, 1}},
       {},
       ID_OPEN_412_COMPRESS,
       kAvail,
       0},
      {"asymptotic shape",
       {{PARAM_BASSCLIPPER_clipper_mode, 3}},
       {},
       PARAM_BASSCLIPPER_mode_3_deform_factor,
       kAvail,
       1},
      {"hard shape: no post clipper",
       {},
       {},
       PARAM_BASSCLIPPER_extra_soft_mode_post_clip_on,
       kAvail,
       0},
      {"softness: post clipper",
       {{PARAM_BASSCLIPPER_extra_soft_mode, 0.5}},
       {},
       PARAM_BASSCLIPPER_extra_soft_mode_post_clip_level,
       kAvail,
       1},
      {"post clipper off",
       {{PARAM_BASSCLIPPER_clipper_mode, 3}},
       {},
       PARAM_BASSCLIPPER_post_clipper_after_harmonics_filter,
       kAvail,
       0},
      {"harmonic offset shown",
       {{PARAM_BASSCLIPPER_remove_all_harmonics_offset, 6}},
       {},
       PARAM_BASSCLIPPER_remove_specific_harmonic_x3 + 4,
       TREE_POST_offset,
       6},
      {"simple clipper gain",
       {{PARAM_FinalLimiterEnabled, 1},
        {PARAM_FinalLimiterPreAmp, 1.5},
        {PARAM_QUICK_ExtraLoudness, 1}},
       {},
       PARAM_Loudness,
       TREE_POST_scale,
       1.5},
      {"simple clipper off",
       {{PARAM_FinalLimiterPreAmp, 1.5}, {PARAM_QUICK_ExtraLoudness, 1}},
       {},
       PARAM_Loudness,
       TREE_POST_scale,
       1},
      {"current clipper: no method", {}, {}, kMethod, kAvail, 0},
      {"current clipper: new curve",
       {},
       {},
       PARAM_loudHighsGapProtection_new_highs_curve_on,
       kAvail,
       1},
      {"current clipper: highs offset",
       {},
       {},
       PARAM_loudHighsGapProtection_highs_offset,
       kAvail,
       1},
      {"current clipper: no legacy priority",
       {},
       {},
       PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on,
       kAvail,
       0},
      {"legacy clipper, method 0",
       {{kLegacy, 1}},
       {},
       PARAM_loudHighsGapProtection_high_frequency_priority,
       kAvail,
       0},
      {"legacy clipper: no new curve",
       {{kLegacy, 1}, {kMethod, 1}},
       {},
       PARAM_loudHighsGapProtection_new_highs_curve_on,
       kAvail,
       0},
      {"stages with legacy clipper",
       {{kLegacy, 1}, {PARAM_clipper_new_highs_gap_protection, 1}},
       {},
       PARAM_clipper_new_bass_gap_protection_bassfreq,
       kAvail,
       1},
      {"method 3: no threshold",
       {{kLegacy, 1}, {kMethod, 3}, {PARAM_clipper_new_highs_gap_protection, 1}},
       {},
       PARAM_new_highs_gap_protection_threshold,
       kAvail,
       0},
      {"no stages: old switches", {}, {}, PARAM_clipper_highs_gap_protection_always_hq, kAvail, 1},
      {"spikes need stricter clipping", {{kSpikes, 1}}, {}, kMidSpikes, kAvail, 0},
      {"mid-high sliders need all three",
       {{kStricter, 1}, {kSpikes, 1}},
       {},
       PARAM_clipper_abdp_midhighs_stricter_clipping_remove_spikes_aggressive_strength_clip,
       kAvail,
       0},
      {"all three switches",
       {{kStricter, 1}, {kSpikes, 1}, {kMidSpikes, 1}},
       {},
       PARAM_clipper_abdp_midhighs_stricter_clipping_remove_spikes_aggressive_strength_clip,
       kAvail,
       1},
      {"Zarvex defaults", {{PARAM_Loudness_ZarvexDefaults, 1}}, {}, ID_OPEN_CLIP_HOLE, kAvail, 0},
      {"Zarvex defaults: no clipper mode",
       {{PARAM_Loudness_ZarvexDefaults, 1}},
       {},
       kLegacy,
       kAvail,
       0},
      {"legacy clipper: mids bass killer",
       {{kLegacy, 2}},
       {},
       PARAM_clipper_bass_mids_imd_reduction_start,
       kAvail,
       0},
      {"pre-bass clipper off", {}, {}, PARAM_stage1_bol, kAvail, 0},
      {"no dirty effect", {}, {}, PARAM_disable_distortion_on_tones, kAvail, 0},
      {"dirty mids",
       {{PARAM_Loudness_allow_more_distortion, 0.5}},
       {},
       PARAM_disable_distortion_on_little_highs,
       kAvail,
       1},
      {"legacy condition", {}, {}, PARAM_BassProtection_Enabled, TREE_POST_dep, 0},
      {"legacy condition, met", {}, {}, ID_SUBLEVEL_LOUDNESS_PRELIMITER, TREE_POST_dep, 1},
      {"curve base level",
       {{PARAM_ControlledDistortion_lowerlimit, 1}},
       {},
       PARAM_Distortion_per,
       TREE_POST_filt,
       20 * std::log10(2.0)},
      {"item base level",
       {{PARAM_ControlledDistortion_lowerlimit, 1}},
       {},
       PARAM_Distortion_per,
       TREE_POST_floor,
       20 * std::log10(2.0)},
      {"negative base counts as 0",
       {{PARAM_ControlledDistortion_lowerlimit, -0.5}},
       {},
       PARAM_Distortion_per,
       TREE_POST_filt,
       0},
  };
  for (const RuleCase& c : kCases) {
    // A new run for each case, because the rules are evaluated during registration and values left
    // over from another case would change them. The flags are the default ones throughout.
    BassRun run(TreeFlags{}, c.values, c.processing);
    double got = run.recorder.post(c.id, c.op);
    // A NaN means that the operation was never applied to the item, which is something else than a
    // wrong argument. Being fatal, it also ends the loop, so later cases are not reported until
    // this one is put right.
    ASSERT_FALSE(std::isnan(got)) << c.what;
    // The tolerance is there for the computed values. Strength times volume gives 0.5 * 0.5 =
    // 0.25, a lower limit of 1 gives 20 * log10(1 + 1), about 6.02, and a limit of -0.5 counts as
    // 0 and gives 20 * log10(1) = 0.
    EXPECT_NEAR(got, c.want, 1e-9) << c.what << ": " << paramIdName(c.id);
  }
}

// Initial values that come from elsewhere than the item's own field.
TEST(TreeBass, InitialValuesFromElsewhere) {
  // The band frequencies are set as earlier values of the tree and the loudness values as values
  // of the processing object, since the items below take their start from these two different
  // places.
  BassRun run(TreeFlags{},
              {{PARAM_NCME_BASS_Freq_band0, 57.6}, {PARAM_NCME_BASS_Freq_band0 + 1, 120}},
              {{PARAM_Loudness, 0.5}, {PARAM_LoudnessOn, 1}});
  const BassRecorder& r = run.recorder;
  // The label is text made from the band's frequency, rounded to whole hertz: 57.6 becomes 58.
  EXPECT_EQ(r.texts.at(PARAM_NCME_BASS_Label_band0), "58 Hz");
  EXPECT_EQ(r.texts.at(PARAM_NCME_BASS_Label_band0 + 1), "120 Hz");
  // The processing value 0.5 arrives as 1.5, so it is not passed on unchanged, whereas the 1 of
  // PARAM_LoudnessOn below stays 1.
  EXPECT_DOUBLE_EQ(r.initial.at(PARAM_Loudness), 1.5);
  EXPECT_DOUBLE_EQ(r.initial.at(PARAM_LoudnessOn), 1);
  // An initial value of 0 is really given here: at() would throw if addItem had stored none. The
  // next check is the opposite case, an item without any initial value.
  EXPECT_DOUBLE_EQ(r.initial.at(PARAM_HardLimit_Headroom_UNUSED), 0);
  EXPECT_EQ(r.initial.count(PARAM_HardLimit), 0u);
}

}  // namespace

}  // namespace quillon
