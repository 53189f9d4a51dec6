// The pages of the second multiband compressor, the wideband compressors
// and the stereo effects: counts per page in every edition, unique stored
// names, the page tree, a sample of rows, and the rules that read values.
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

// One post operation as the sink received it.
struct Post {
  // The target of the operation, which need not be the newest item: a rule may reach back to one
  // registered earlier.
  int32_t id;
  // One of the TREE_POST_ values; it decides how the operands below are read.
  uint8_t op;
  // First operand: the factor of a scale, the new value of a set, and on or off for avail and
  // edit, where nonzero means on.
  double a;
  // Second operand; the reverb equalizer test reads it from a curve post as the forced flag.
  double b;
  // For a list post, the TREE_LIST_ id of the choice list. The text that comes with an operation
  // is not kept here.
  int32_t ref;
};

// Records the tree built from a given settings record: an item starts from
// the table's constant or its hook when it has one, else from its entry in
// `settings`, held as the float an item holds; reads see the values and
// availability set so far, and every operation is kept with its target.
class SettingsRecorder : public TreeRecorder {
 public:
  using TreeRecorder::TreeRecorder;
  // The base call comes first because it appends the recorded item, which the last line then
  // reaches through items.back(). The starting value goes into `values` at once, so a rule that
  // runs later in the same build can already read it.
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    auto s = settings.find(item.id);
    // A constant beats the settings: PARAM_StereoEnabled is given 0 by one test and still starts
    // at 1. An item with neither starts at 0. The cast matters for comparisons, since 0.3 becomes
    // about 0.300000012 once it has been through a float.
    values[item.id] = static_cast<float>(item.hasInitial       ? item.initial
                                         : s != settings.end() ? s->second
                                                               : 0);
    // A std::string cannot be built from a null pointer, so an item without a starting text gets
    // an empty one.
    items.back().text = item.initialText != nullptr ? item.initialText : "";
  }
  // Every operation lands in `posts`, but the base class sees it only when it targets the item
  // added last. What the base records about an item is therefore what arrived before the next item
  // was added; later operations on it have to be looked up with last() or available().
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                 const char* text) override {
    // The size is cast before the subtraction so that both sides are signed and an empty list
    // gives -1 instead of a huge unsigned number.
    if (indexOf(id) == static_cast<int32_t>(items.size()) - 1)
      TreeRecorder::applyPost(id, op, a, b, ref, text);
    posts.push_back({id, op, a, b, ref});
    // Availability and values are updated during the build, not afterwards, because later rules
    // read them back through value() and enabled(). The other operations change nothing here and
    // are just logged.
    if (op == TREE_POST_avail) avail[id] = a != 0;
    // Narrowed to float as in addItem, so a value raised by a rule compares equal to one that came
    // from the settings.
    if (op == TREE_POST_set) values[id] = static_cast<float>(a);
  }
  // Reports a change once and forgets it: erase returns 1 for an id in the set and 0 on a second
  // call. A test can thus tell from an empty set that all its changes were asked for.
  bool takeViewChanged(int32_t id) override { return changed.erase(id) != 0; }
  // An id that is not registered yet reads as 0. The count check comes before the subscript
  // because operator[] would insert the missing id, and enabled() would then take it for a
  // registered item.
  double value(int32_t id) override { return values.count(id) ? values[id] : 0; }
  // Gives 1 only for an id that has a value and whose latest avail operation, if any, was not
  // false. Unlike available(), it answers 0 for an id that has not been registered.
  double enabled(int32_t id) override {
    return values.count(id) && (!avail.count(id) || avail[id]) ? 1 : 0;
  }

  // The last operation `op` on `id`; null when there was none.
  const Post* last(int32_t id, uint8_t op) const {
    // Searched from the back, since a rule may send the same operation to an item more than once
    // and the latest one counts. The pointer leads into `posts`, so it stays valid only as long as
    // nothing more is appended and the recorder lives.
    for (auto it = posts.rbegin(); it != posts.rend(); ++it) {
      if (it->id == id && it->op == op) return &*it;
    }
    return nullptr;
  }
  // An id without an avail operation counts as available, and that includes ids that are not in
  // the tree at all. A true result alone does not prove that an item exists; use indexOf for that.
  bool available(int32_t id) const {
    auto it = avail.find(id);
    return it == avail.end() || it->second;
  }
  // The id must be registered. indexOf gives -1 for a missing one, which the cast would turn into
  // an index far outside the vector.
  const RecordedItem& item(int32_t id) const { return items[static_cast<size_t>(indexOf(id))]; }

  // The input of a run, filled before the build and not changed by it.
  std::map<int32_t, double> settings;
  // Current value of each item, already rounded to float. The presence of an id is also what
  // enabled() takes as proof of registration.
  std::map<int32_t, double> values;
  // Holds just the ids that received an avail operation; absence means available.
  std::map<int32_t, bool> avail;
  // Ids whose values the user is pretended to have changed; takeViewChanged removes them one by
  // one.
  std::set<int32_t> changed;
  // All operations in the order they arrived, across all items; last() depends on that order.
  std::vector<Post> posts;
};

// The processing instance's own fields come from the same map.
struct FakeProcessing : TreeServices {
  // Takes a copy, so the map passed in may be a temporary.
  explicit FakeProcessing(const std::map<int32_t, double>& fields) : fields(fields) {}
  // A missing id gives 0, the same default as in the recorder, so both sources agree on settings a
  // test leaves out.
  double processingValue(int32_t id) override {
    auto it = fields.find(id);
    return it != fields.end() ? it->second : 0;
  }
  std::map<int32_t, double> fields;
};

// Builds the complete tree in its constructor, so a test can look at the recorder right away. One
// constructor varies the edition flags and the other the set of changed ids; a test that passes
// changes to it in full names the std::set type to select the second.
struct StereoRun {
  explicit StereoRun(const std::map<int32_t, double>& settings,
                     const TreeFlags& flags = TreeFlags{})
      : services(settings), recorder(flags) {
    build(settings, {});
  }
  StereoRun(const std::map<int32_t, double>& settings, const std::set<int32_t>& changed)
      : services(settings), recorder(TreeFlags{}) {
    build(settings, changed);
  }
  // Settings and changes must be in place before registerTree runs, because addItem and the rules
  // read them while the items are being added. The context is needed just for that call and ends
  // with this function.
  void build(const std::map<int32_t, double>& settings, const std::set<int32_t>& changed) {
    recorder.settings = settings;
    recorder.changed = changed;
    TreeContext ctx{recorder, services};
    registerTree(ctx);
  }
  FakeProcessing services;
  SettingsRecorder recorder;
};

// Where the stereo pages end: the next builder's first page, or the end of
// the processing area.
int32_t stereoEnd(const TreeRecorder& r) {
  // The result is the index of the first item after the stereo pages, so it serves as an exclusive
  // end and can be subtracted directly to get a count.
  int32_t end = r.indexOf(ID_SUBLEVEL_BASSEFFECTS);
  return end >= 0 ? end : r.indexOf(ID_BEGIN_PROCESSING_END);
}

// Items per page: the rows of each page's tables, band families nine times.
const PageCount kStereoPages[] = {
    {ID_SUBLEVEL_MULTIBAND5, 119},
    {ID_SUBLEVEL_MULTIBAND5_ATTACK, 65},
    {ID_SUBLEVEL_MULTIBAND5_RELEASE, 83},
    {ID_SUBLEVEL_MULTIBAND5_DYNAMIC, 336},
    {ID_SUBLEVEL_MULTIBAND5_GATE, 38},
    {ID_SUBLEVEL_MULTIBAND5_LEVELS, 47},
    {ID_SUBLEVEL_MULTIBAND5_LIMIT, 58},
    {ID_SUBLEVEL_MULTIBAND5_SOUND, 67},
    {ID_SUBLEVEL_MULTIBAND5_BEHAVIOR, 123},
    {ID_SUBLEVEL_MULTIBAND5_SDR, 48},
    {ID_SUBLEVEL_MULTIBAND5_BANDS, 51},
    {ID_SUBLEVEL_MULTIBAND5_SPECTRALBALANCE, 32},
    {ID_SUBLEVEL_MULTIBAND5_BANDCOUPLING, 101},
    {ID_SUBLEVEL_SINGLEBAND2, 138},
    {ID_SUBLEVEL_SINGLEBAND2_SIDECHAIN, 4},
    {ID_SUBLEVEL_SINGLEBAND, 18},
    {ID_SUBLEVEL_STEREO, 13},
    {ID_SUBLEVEL_STEREO_BOOST, 9},
    {ID_SUBLEVEL_STEREO_IMAGE, 19},
    {ID_OPEN_STEREO_LMINR, 5},
    {ID_SUBLEVEL_STEREO_DELAY, 40},
    {ID_SUBLEVEL_STEREO_REVERB, 65},
    {ID_SUBLEVEL_STEREO_FAKE, 6},
};

// The three chunks the value passes count: multiband 2, the wideband
// compressors, the stereo pages.
struct ChunkCount {
  // First page of the chunk; its own header item is included in the count.
  int32_t first;
  int32_t next;  // -1: the end of the stereo pages
  // Must equal the sum of the chunk's pages in kStereoPages. For the wideband chunk that is 138 +
  // 4 + 18 = 160.
  int32_t count;
};

// Adding a row to a page means changing two numbers, the page's own count above and its chunk's
// count here. The sums over whole chunks also catch a pair of page counts that are wrong in
// opposite directions.
const ChunkCount kChunks[] = {
    {ID_SUBLEVEL_MULTIBAND5, ID_SUBLEVEL_SINGLEBAND2, 1168},
    {ID_SUBLEVEL_SINGLEBAND2, ID_SUBLEVEL_STEREO, 160},
    {ID_SUBLEVEL_STEREO, -1, 157},
};

// A page's count is the distance from its first item to the first item of the next page. This
// works only while kStereoPages lists the pages in the order in which they are registered, with
// nothing of another builder in between. The expected numbers are the same for each edition's
// flags, so an edition may hide rows here but not drop them.
TEST(TreeStereo, CountsPerPageAndChunkInEveryEdition) {
  for (const Edition& e : allEditions()) {
    StereoRun run({}, e.flags);
    const SettingsRecorder& r = run.recorder;
    for (size_t k = 0; k < std::size(kStereoPages); ++k) {
      int32_t from = r.indexOf(kStereoPages[k].page);
      // The last page has no successor in the table, so its end comes from stereoEnd.
      int32_t to =
          k + 1 < std::size(kStereoPages) ? r.indexOf(kStereoPages[k + 1].page) : stereoEnd(r);
      // A missing page would give index -1 and a meaningless difference, so the test stops here
      // instead of reporting misleading counts.
      ASSERT_GE(from, 0) << paramIdName(kStereoPages[k].page);
      EXPECT_EQ(to - from, kStereoPages[k].count)
          << e.name << " " << paramIdName(kStereoPages[k].page);
    }
    for (const ChunkCount& c : kChunks) {
      int32_t to = c.next >= 0 ? r.indexOf(c.next) : stereoEnd(r);
      EXPECT_EQ(to - r.indexOf(c.first), c.count) << e.name << " " << paramIdName(c.first);
    }
    // The builder ends with the goniometer after processing.
    EXPECT_EQ(r.indexOf(OUTPUT_GONIO2_2), stereoEnd(r) - 1) << e.name;
  }
}

// Section and entry together name a stored value, so two saved items with the same pair would read
// and write one place. The same entry in two different sections is allowed.
TEST(TreeStereo, SavedItemsHaveUniqueSectionAndEntry) {
  StereoRun run({});
  const SettingsRecorder& r = run.recorder;
  std::set<std::pair<std::string, std::string>> seen;
  int32_t saved = 0;
  for (int32_t k = r.indexOf(ID_SUBLEVEL_MULTIBAND5); k < stereoEnd(r); ++k) {
    const RecordedItem& item = r.items[static_cast<size_t>(k)];
    // Items that are not saved may have an empty entry, and many of them would collide without
    // doing harm.
    if (!item.saved) continue;
    ++saved;
    // insert reports false in `second` when the pair was already there, so the message names the
    // later item of a colliding pair.
    EXPECT_TRUE(seen.insert({item.section, item.entry}).second)
        << paramIdName(item.id) << ": " << item.section << " / " << item.entry;
  }
  // Keeps the test from passing with nothing checked, as it would if the range were empty or the
  // saved flag were lost. The range holds 1168 + 160 + 157 = 1485 items.
  EXPECT_GT(saved, 1000);
}

// What a page header must look like; `level` is its depth in the page tree, so a subpage has one
// more than the page that holds it.
struct StereoPageRow {
  int32_t id;
  int32_t level;
  const char* name;
  const char* section;
};

// Checks the headers from two sides: class, name and section come from the recorder, while the
// level is looked up in the static row table. The section matters beyond the header, since rows
// that follow depend on the section left in the buffer.
TEST(TreeStereo, PagesHoldTheirSections) {
  const StereoPageRow kTree[] = {
      {ID_SUBLEVEL_MULTIBAND5, 2, "Multiband Compressor 2", "Multiband Compressor 5"},
      {ID_SUBLEVEL_MULTIBAND5_DYNAMIC, 3, "Dynamic speeds", "Multiband Compressor 5"},
      {ID_SUBLEVEL_MULTIBAND5_BANDCOUPLING, 3, "Band coupling", "Multiband Compressor 5"},
      {ID_SUBLEVEL_SINGLEBAND2, 2, "Wideband Compressor", "Singleband Compressor 2"},
      {ID_SUBLEVEL_SINGLEBAND2_SIDECHAIN, 3, "Side chain", "Singleband Compressor 2"},
      {ID_SUBLEVEL_SINGLEBAND, 3, "Old wideband compressor", "Singleband Compressor"},
      {ID_SUBLEVEL_STEREO, 1, "Stereo", "Stereo"},
      {ID_OPEN_STEREO_LMINR, 2, "Stereo Phase", "Stereo"},
      {ID_SUBLEVEL_STEREO_DELAY, 2, "Stereo Delay", "Stereo Delay"},
      {ID_SUBLEVEL_STEREO_REVERB, 2, "Stereo Reverb", "Stereo L-R Reverb"},
      {ID_SUBLEVEL_STEREO_FAKE, 2, "Fake Stereo", "Channel Delay"},
  };
  StereoRun run({});
  const SettingsRecorder& r = run.recorder;
  for (const StereoPageRow& want : kTree) {
    ASSERT_GE(r.indexOf(want.id), 0) << paramIdName(want.id);
    const RecordedItem& got = r.item(want.id);
    const TreeRow* row = nullptr;
    // The scan goes over the whole table without stopping, so if an id had several item rows the
    // last one would be used.
    for (int32_t k = 0; k < kTreeRowCount; ++k) {
      if (kTreeRows[k].op == TreeOp::Item && kTreeRows[k].id == want.id) row = &kTreeRows[k];
    }
    ASSERT_NE(row, nullptr);
    // Starts at a value no page has, so a row without a level word fails the comparison below
    // instead of passing by accident.
    double level = -1;
    for (uint8_t w = 0; w < row->wordCount; ++w) {
      if (row->words[w].word == TREE_WORD_level) level = row->words[w].number;
    }
    EXPECT_EQ(got.cls, TREE_CLASS_PSubLevel) << paramIdName(want.id);
    EXPECT_EQ(level, want.level) << paramIdName(want.id);
    EXPECT_EQ(got.name, want.name) << paramIdName(want.id);
    EXPECT_EQ(got.section, want.section) << paramIdName(want.id);
  }
  // The closing goniometer is stored nowhere, but its section is "Stereo"
  // again, left in the buffer for the next builder.
  EXPECT_EQ(r.item(OUTPUT_GONIO2_2).section, "Stereo");
}

TEST(TreeStereo, SampleRowsAsWritten) {
  // Ids count bands from 0 while the stored names count from 1: the monitor item at offset 8 is
  // "Mb5Mon9". The coupling matrix is ten ids wide, so offset 10 * 2 + 8 = 28 is row 3, column 9,
  // stored as "Mb5Cp3-9". The slope names speak of the neighbouring band, which is why the right
  // slope of band 8 reads "Slope to 9".
  const SampleRow kRows[] = {
      {ID_SUBLEVEL_MULTIBAND5_SDR,
       TREE_CLASS_PSubLevel,
       "",
       "",
       "Level drops",
       "Multiband Compressor 5",
       false,
       {TREE_POST_avail}},
      {PARAM_multiband5_combine_with_previous_filter,
       TREE_CLASS_PBool,
       "Mb5Comb",
       "Combine with previous filter",
       "Combine bands with Multiband 1",
       "Multiband Compressor 5",
       false,
       {TREE_POST_loadAlways, TREE_POST_save, TREE_POST_avail}},
      {PARAM_Multiband55_Type12,
       TREE_CLASS_PEnum,
       "Mb5",
       "Compressor Type",
       "Compressor type",
       "Multiband Compressor 5",
       true,
       {}},
      {ID_MULTIBAND5_COPY_FROM,
       TREE_CLASS_PButton,
       "",
       "",
       "Copy Multiband 1 settings to Multiband 2",
       "Multiband Compressor 5",
       false,
       {}},
      {PARAM_Multiband5_DensityDrive,
       TREE_CLASS_PFloatDb,
       "Mb5Dens",
       "Density",
       "Density",
       "Multiband Compressor 5",
       true,
       {TREE_POST_scale}},
      {PARAM_Multiband5_Bands,
       TREE_CLASS_PEnum,
       "Mb5Bands",
       "Number of bands",
       "Bands",
       "Multiband Compressor 5",
       true,
       {TREE_POST_warn}},
      {PARAM_Multiband5_allow_SPEEDUP,
       TREE_CLASS_PBool,
       "Mb5Fast",
       "Low CPU",
       "Heavy CPU (compatibility)",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail, TREE_POST_dep}},
      {PARAM_Multiband5_gate,
       TREE_CLASS_PFloatDb,
       "Mb5GatW",
       "Gate level",
       "Gate slowdown",
       "Multiband Compressor 5",
       true,
       {TREE_POST_low, TREE_POST_set}},
      {PARAM_Multiband5A_dBlink_slow,
       TREE_CLASS_PFloat,
       "Mb5LSLOW",
       "Band coupling dB - slow soft linking",
       "Response speed",
       "Multiband Compressor 5",
       true,
       {TREE_POST_availFollows, TREE_POST_high}},
      {ID_Multiband5_OutBar_band0 + 3,
       TREE_CLASS_PDisplayTwo,
       "",
       "",
       "",
       "Multiband Compressor 5",
       false,
       {TREE_POST_avail, TREE_POST_follow}},
      {PARAM_Multiband5_monitor_band0 + 8,
       TREE_CLASS_PBool,
       "Mb5Mon9",
       "Monitor",
       "Monitor",
       "Multiband Compressor 5",
       false,
       {TREE_POST_avail, TREE_POST_save}},
      {PARAM_Multiband5_downspeed_band0,
       TREE_CLASS_PFloat,
       "Mb5Dwn1",
       "Attack (time to drop 86% in ms) band 1",
       "Attack time",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail, TREE_POST_scale}},
      {PARAM_Multiband5_rms_size_band0,
       TREE_CLASS_PInt,
       "bM5RS 1",
       "RMS size (ms) band 1",
       "RMS size",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband5_ratio_progressive_UPDATED_band0 + 1,
       TREE_CLASS_PBool,
       "MB5RaU02",
       "Ratio progressive band 2 __UPDATED__",
       "Progressive ratio __UPDATED__",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband5_ratio_band0_max + 2,
       TREE_CLASS_PFloatRev,
       "Mb5RaM3",
       "Ratio max band 3",
       "Max Ratio",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail, TREE_POST_high}},
      {PARAM_Multiband5_Freq_band0 + 4,
       TREE_CLASS_PFloat,
       "Mb5Frq05",
       "Center frequency band 5",
       "Frequency",
       "Multiband Compressor 5",
       true,
       {TREE_POST_edit, TREE_POST_avail}},
      {ID_Multiband5_Label_band0,
       TREE_CLASS_PDisplayText,
       "",
       "",
       "%s",
       "Multiband Compressor 5",
       false,
       {TREE_POST_avail}},
      {PARAM_Multiband5_steepness_left_band0 + 1,
       TREE_CLASS_PFloat,
       "Mb5StL2",
       "Steepness left band 2",
       "Slope from 1",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband5_steepness_right_band0 + 7,
       TREE_CLASS_PFloat,
       "Mb5StR8",
       "Steepness right band 8",
       "Slope to 9",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail}},
      {ID_MULTIBAND5_GRAPH,
       TREE_CLASS_PMbBands,
       "",
       "",
       "",
       "Multiband Compressor 5",
       false,
       {TREE_POST_avail, TREE_POST_follow}},
      {PARAM_Multiband5_compress2_spectral_balance_smoothstart,
       TREE_CLASS_PBool,
       "Mb5SBS2",
       "Spectral Balance Compensation  - Start from 100%",
       "Smooth slope from 100%",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail}},
      {PARAM_Multiband5_BandCouplingMatrix_1_1 + 10 * 2 + 8,
       TREE_CLASS_PFloat,
       "Mb5Cp3-9",
       "Band 3 coupling to band 9",
       "Coupl",
       "Multiband Compressor 5",
       true,
       {TREE_POST_avail}},
      {PARAM_Singleband2_attack_compatibility_mode,
       TREE_CLASS_PBool,
       "Si2AtCo",
       "Attack compatibility mode",
       "7.31 Attack compatibility",
       "Singleband Compressor 2",
       false,
       {TREE_POST_avail, TREE_POST_translatable, TREE_POST_save}},
      {PARAM_Singleband2_DetectionType,
       TREE_CLASS_PEnum,
       "Si2Dete",
       "Detection type",
       "Detection type",
       "Singleband Compressor 2",
       true,
       {TREE_POST_avail, TREE_POST_list}},
      {PARAM_Singleband2_peq,
       TREE_CLASS_PPeq,
       "Si2PEQ",
       "PEQ",
       "PEQ",
       "Singleband Compressor 2",
       true,
       {TREE_POST_follow, TREE_POST_curve}},
      {PARAM_Singleband_on,
       TREE_CLASS_PBool,
       "SiEnab",
       "Enabled",
       "Old wideband compressor",
       "Singleband Compressor",
       true,
       {TREE_POST_avail, TREE_POST_dep}},
      {OUTPUT_GONIO2, TREE_CLASS_PGonio, "", "", "", "Stereo", false, {TREE_POST_follow}},
      {ID_StereoDelay_In,
       TREE_CLASS_PDisplayOne,
       "",
       "",
       "",
       "Stereo Delay",
       false,
       {TREE_POST_follow, TREE_POST_availFollows}},
      {PARAM_stereo_reverb_collect_immediately,
       TREE_CLASS_PBool,
       "StRvBLOC",
       "Block during calculation of room shape",
       "Block on startup",
       "Stereo L-R Reverb",
       false,
       {TREE_POST_loadAlways, TREE_POST_save}},
      {PARAM_REVERB_EQ_PEQ_Q_0 + 5,
       TREE_CLASS_PFloat,
       "RStPQ6",
       "Parametric equalizer Q 6",
       "Q",
       "Stereo L-R Reverb",
       true,
       {}},
      {PARAM_ChannelDelayLeftDelay,
       TREE_CLASS_PFloat,
       "StAzChan",
       "Left Delay",
       "Delay right channel by",
       "Channel Delay",
       true,
       {TREE_POST_scale}},
  };
  // One run with empty settings serves all rows, so the operations listed are those that the rules
  // send when values without a constant are 0.
  StereoRun run({});
  for (const SampleRow& want : kRows) expectSampleRow(run.recorder, want);
}

// Band edges and the tenth member of every family stay unregistered.
TEST(TreeStereo, NoTenthBandAndNoSlopeBeyondTheEdges) {
  StereoRun run({});
  const SettingsRecorder& r = run.recorder;
  // The first band has no neighbour on its left and the ninth none on its right, hence the two
  // slopes. In the ten-wide matrix, offset 9 is the tenth column of row 1 and offset 90 the first
  // column of a tenth row. The reverb equalizer has six bands, so offset 6 is one too many.
  for (int32_t id :
       {int32_t{PARAM_Multiband5_steepness_left_band0}, PARAM_Multiband5_steepness_right_band0 + 8,
        ID_Multiband5_OutBar_band0 + 9, PARAM_Multiband5_monitor_band0 + 9,
        PARAM_Multiband5_downspeed_band0 + 9, PARAM_Multiband5_BandCouplingMatrix_1_1 + 9,
        PARAM_Multiband5_BandCouplingMatrix_1_1 + 90, PARAM_REVERB_EQ_PEQ_Gain_0 + 6}) {
    EXPECT_EQ(r.indexOf(id), -1) << paramIdName(id);
  }
  // The coupling matrix runs row by row, nine columns, then Auto and Norm.
  int32_t first = r.indexOf(PARAM_Multiband5_BandCouplingMatrix_1_1);
  // Positions and ids advance differently. Row 1 takes nine couplings at first to first + 8, Auto
  // at first + 9 and Norm at first + 10, so row 2 starts at first + 11 although its id is only 10
  // higher.
  EXPECT_EQ(r.indexOf(PARAM_Multiband5_BandCouplingMatrix_1_1 + 8), first + 8);
  EXPECT_EQ(r.indexOf(PARAM_Multiband5_BandCouplingMatrix_Auto_1), first + 9);
  EXPECT_EQ(r.indexOf(PARAM_Multiband5_BandCouplingMatrix_1_1 + 10), first + 11);
}

// ---- Rules that read values registered before them.

constexpr int32_t kType = PARAM_Multiband55_Type12;
// Both constants are keys into the settings map; the cases below combine them because availability
// depends on the type and on the band count together.
constexpr int32_t kBands = PARAM_Multiband5_Bands;

struct Multiband2BandCase {
  // Of the types used here, 2 is the non-adaptive one and 3 and 7 are adaptive, yet 3 and 7 also
  // differ from each other, as the green line gate cases show.
  double type;
  double bands;
  int32_t id;  // a band-0 id; checked for band 0, band bands-1 and band bands
  bool used;   // available in the bands in use
};

// Each case looks at the first band, the last band in use and the first band beyond. With type 3
// and 5 bands, the adaptive peak must be available in bands 0 and 4 and not in band 5. Bands
// outside the count are unavailable whatever the type allows.
TEST(TreeStereo, Multiband2AvailabilityFollowsTypeAndBands) {
  const Multiband2BandCase kCases[] = {
      {2, 3, PARAM_Multiband5_downspeed_band0, true},
      {3, 3, PARAM_Multiband5_downspeed_band0, true},
      {2, 4, PARAM_Multiband5_attackSpeedThreshold_band0, true},
      {7, 4, PARAM_Multiband5_attackSpeedThreshold_band0, false},
      {3, 5, PARAM_Multiband5A_ADAPTIVE_peak_band0, true},
      {2, 5, PARAM_Multiband5A_ADAPTIVE_peak_band0, false},
      {3, 6, PARAM_Multiband5A_ADAPTIVE_green_line_gate_band0, false},
      {7, 6, PARAM_Multiband5A_ADAPTIVE_green_line_gate_band0, true},
      {2, 2, PARAM_Multiband5A_ADAPTIVE_limiter_band0, true},
      {7, 2, PARAM_Multiband5A_ADAPTIVE_limiter_band0, true},
      {2, 9, PARAM_Multiband5_clip_band0, false},
      {2, 4, ID_Multiband5_OutBar_band0, true},
  };
  for (const Multiband2BandCase& c : kCases) {
    StereoRun run({{kType, c.type}, {kBands, c.bands}});
    const SettingsRecorder& r = run.recorder;
    // The band count starts at 1 but the id offsets at 0.
    int32_t last = static_cast<int32_t>(c.bands) - 1;
    EXPECT_EQ(r.available(c.id), c.used) << paramIdName(c.id) << " type " << c.type;
    EXPECT_EQ(r.available(c.id + last), c.used) << paramIdName(c.id) << " type " << c.type;
    // With nine bands there is no band after the last. Offset 9 would be the tenth member, which
    // has no item, and available() answers true for an id without avail operations, so the check
    // would fail for no reason.
    if (last < 8) {
      EXPECT_FALSE(r.available(c.id + last + 1)) << paramIdName(c.id) << " type " << c.type;
    }
  }
}

// Separates two properties of a type: whether it is adaptive, which swaps whole groups of items,
// and whether it can run parallel to multiband 1. Type 2 has only the second, type 3 only the
// first and type 7 has both.
TEST(TreeStereo, Multiband2HeadersAndParallelFollowTheType) {
  struct Case {
    double type;
    double multiband1;
    // Items of the adaptive group and of the other group must show exactly opposite availability,
    // so this flag is checked plain and negated.
    bool adaptive;
    // Already takes the multiband 1 switch of the case into account: type 7 expects true with the
    // switch at 1 and false with it at 0.
    bool parallel;
  };
  for (const Case& c : {Case{2, 1, false, true}, Case{3, 1, true, false}, Case{7, 1, true, true},
                        Case{7, 0, true, false}}) {
    StereoRun run({{kType, c.type}, {PARAM_multiband3_on, c.multiband1}, {PARAM_multiband5_on, 1}});
    const SettingsRecorder& r = run.recorder;
    EXPECT_EQ(r.available(ID_OPEN_MULTIBAND5_MATRIX), c.adaptive) << c.type;
    EXPECT_EQ(r.available(ID_OPEN_MULTIBAND5_MORE_DETECTION_FEEDBACK), !c.adaptive) << c.type;
    EXPECT_EQ(r.available(PARAM_Multiband5_link_method), !c.adaptive) << c.type;
    EXPECT_EQ(r.available(PARAM_Multiband5A_dBlink_Nm2_N), c.adaptive) << c.type;
    // Multiband 1's switch counts as off until its page is registered.
    bool multiband1 = r.indexOf(PARAM_multiband3_on) >= 0;
    // The setting alone is not enough, since an id without an item reads as 0. While multiband 1's
    // page is absent from the tree, all four cases expect false; once it is registered, the case's
    // own flag decides.
    EXPECT_EQ(r.available(PARAM_Multiband5A_parallel_with_mb1), c.parallel && multiband1)
        << c.type << " " << c.multiband1;
    // The relative stop threshold shows about 12 dB less with adaptive types.
    EXPECT_DOUBLE_EQ(r.last(PARAM_Multiband5_threshold_stop_band0, TREE_POST_scale)->a,
                     c.adaptive ? 0.2512 : 1);
  }
}

// The hard threshold is the freeze level and the gate or soft threshold the slowdown level. A
// slowdown level below its freeze level is lifted to it, per band and for the whole compressor,
// and one that is already higher is left alone.
TEST(TreeStereo, SlowdownLevelsAreRaisedToTheirFreezeLevels) {
  StereoRun run({{PARAM_Multiband5_gate, 0.5},
                 {PARAM_Multiband5_gate_threshold_hard, 2},
                 {PARAM_Multiband5_gate_threshold_soft_band0 + 2, 100},
                 {PARAM_Multiband5_gate_threshold_hard_band0 + 2, 50},
                 {PARAM_Multiband5_gate_threshold_soft_band0 + 3, 10},
                 {PARAM_Multiband5_gate_threshold_hard_band0 + 3, 40},
                 {PARAM_Singleband2_gate, 1},
                 {PARAM_Singleband3_gate_threshold_hard, 3}});
  // Not const, because value() is not a const method.
  SettingsRecorder& r = run.recorder;
  // 0.5 is below the freeze level 2 and is raised to it. In the bands, 100 against 50 stays 100,
  // while 10 against 40 becomes 40; the wideband gate goes from 1 to 3.
  EXPECT_EQ(r.value(PARAM_Multiband5_gate), 2);
  EXPECT_EQ(r.value(PARAM_Multiband5_gate_threshold_soft_band0 + 2), 100);
  EXPECT_EQ(r.value(PARAM_Multiband5_gate_threshold_soft_band0 + 3), 40);
  EXPECT_EQ(r.value(PARAM_Singleband2_gate), 3);
}

// A gate level at its "off" end 0.3 does not act, though the float 0.3
// lies a little above the decimal 0.3.
TEST(TreeStereo, Multiband2GateSpeedFollowsActingGates) {
  struct Case {
    double freeze;
    double slowdown;
    bool speed;
  };
  // The speed control is shown if either gate acts. 0.3 on both sides leaves it hidden, while
  // 0.30001 is already enough, so the limit has to sit between the float nearest 0.3, about
  // 0.300000012, and 0.30001. A level of 0 counts as off too.
  for (const Case& c :
       {Case{0.3, 0.3, false}, Case{0.3, 0.5, true}, Case{2, 0, true}, Case{0, 0.30001, true}}) {
    StereoRun run(
        {{PARAM_Multiband5_gate_threshold_hard, c.freeze}, {PARAM_Multiband5_gate, c.slowdown}});
    EXPECT_EQ(run.recorder.available(PARAM_Multiband5_gate_speed), c.speed)
        << c.freeze << " " << c.slowdown;
  }
}

// Follows the user's multipliers into the factors by which speeds and limits are displayed.
// Numbers are chosen so that aggressiveness, attack and total multiplier each change the result.
TEST(TreeStereo, Multiband2SpeedDisplayMultipliers) {
  StereoRun run({{PARAM_QUICK_Aggressiveness, 2},
                 {PARAM_Multiband5_AttackMultiplier, 4},
                 {PARAM_Multiband5_TotalMultiplier, 0.5},
                 {PARAM_Multiband5_ReleaseMultiplier, 1},
                 {PARAM_Multiband5_downspeed_band0 + 1, 0.001},
                 {PARAM_Multiband5_upspeed_band0, 10}});
  const SettingsRecorder& r = run.recorder;
  // Q = 1/2, SA = 0.25 * Q * 4 = 0.5, SRd = 0.4 * Q / 0.5 * 1 = 0.4.
  EXPECT_DOUBLE_EQ(r.last(PARAM_Multiband5_AttackMultiplier, TREE_POST_scale)->a, 0.5);
  // Half the aggressiveness factor is cancelled by the total multiplier of 0.5 here, which leaves
  // 1.
  EXPECT_DOUBLE_EQ(r.last(PARAM_Multiband5_ReleaseMultiplier, TREE_POST_scale)->a, 1);
  // The attack speed of a band is displayed with SA from above.
  EXPECT_DOUBLE_EQ(r.last(PARAM_Multiband5_downspeed_band0, TREE_POST_scale)->a, 0.5);
  // Band 1's attack speed is set to 0.001 but enters the expected value as 0.003, the smallest
  // speed that the division uses. That gives 750 / 0.0015 = 500000; with 0.001 it would be three
  // times as large.
  EXPECT_DOUBLE_EQ(r.last(PARAM_Multiband5_attackSpeedThreshold_band0 + 1, TREE_POST_scale)->a,
                   750 / (0.003 * 0.5));
  // The release speed is displayed with SRd from above.
  EXPECT_DOUBLE_EQ(r.last(PARAM_Multiband5_upspeed_band0, TREE_POST_scale)->a, 0.4);
  // A release speed of 10 lies well clear of any lower bound and enters unchanged: 504 / 4 = 126.
  EXPECT_DOUBLE_EQ(r.last(PARAM_Multiband5_releaseSpeedThreshold_band0, TREE_POST_scale)->a,
                   504 / (10 * 0.4));
}

// One settings record and the availability it must give for one item in three bands; `what`
// appears in the failure message only.
struct Multiband2DeferredCase {
  const char* what;
  std::map<int32_t, double> settings;
  int32_t id;
  std::vector<bool> bands;  // availability of bands 0, 1, 2
};

TEST(TreeStereo, Multiband2DeferredAvailability) {
  // The attack speed limit at which these cases expect the dependent items to vanish. The
  // unlimited case also puts 10 into band 2, which must have no effect because only two bands are
  // in use.
  const int32_t kUnlimited = 49;
  // One band's availability can depend on another band's value. RMS detection in band 2 makes the
  // peak mode available in bands 0 to 2 when three bands are in use, and in none when only two
  // are. The sudden drop items need several settings at once: taking the relative slow limit of
  // 0.5 away from the acting case hides them again.
  const Multiband2DeferredCase kCases[] = {
      {"never", {{kBands, 3}}, PARAM_Multiband5_limit_speed_band0, {false, false, false}},
      {"never", {{kBands, 3}}, PARAM_Multiband5_covfefe_band0, {false, false, false}},
      {"limited attack speed",
       {{kBands, 2}, {PARAM_Multiband5_attackSpeedThreshold_band0 + 1, 10}},
       PARAM_Multiband5_attackSpeedLetThrough_band0,
       {true, true, false}},
      {"unlimited attack speed",
       {{kBands, 2},
        {PARAM_Multiband5_attackSpeedThreshold_band0, kUnlimited},
        {PARAM_Multiband5_attackSpeedThreshold_band0 + 1, kUnlimited},
        {PARAM_Multiband5_attackSpeedThreshold_band0 + 2, 10}},
       PARAM_Multiband5_attack_oil_temperature_rise_speed_band0,
       {false, false, false}},
      {"shape compensated everywhere",
       {{kBands, 2},
        {PARAM_Multiband5_attackResistance_AutoFix_band0, 1},
        {PARAM_Multiband5_attackResistance_AutoFix_band0 + 1, 1}},
       PARAM_Multiband5_attackResistance_AutoFix_band0,
       {false, false, false}},
      {"shape compensated, deprecated shown",
       {{kBands, 2},
        {PARAM_Multiband5_attackResistance_AutoFix_band0, 1},
        {PARAM_Multiband5_attackResistance_AutoFix_band0 + 1, 1},
        {PARAM_Force_show_deprecated_settings, 1}},
       PARAM_Multiband5_attackResistance_AutoFix_band0,
       {true, true, false}},
      {"peak detection only",
       {{kBands, 3},
        {PARAM_Multiband5_DetectionType_band0 + 1, 10},
        {PARAM_Multiband5_DetectionType_band0 + 2, 7}},
       PARAM_Multiband5_peak_mode_band0,
       {false, false, false}},
      {"RMS detection in a band in use",
       {{kBands, 3}, {PARAM_Multiband5_DetectionType_band0 + 2, 9}},
       PARAM_Multiband5_peak_mode_band0,
       {true, true, true}},
      {"RMS detection in a band not in use",
       {{kBands, 2}, {PARAM_Multiband5_DetectionType_band0 + 2, 9}},
       PARAM_Multiband5_peak_mode_band0,
       {false, false, false}},
      {"adaptive, no sudden drop",
       {{kBands, 2}, {kType, 3}},
       PARAM_Multiband5_sdp_threshold_band0,
       {true, true, false}},
      {"adaptive, no sudden drop",
       {{kBands, 2}, {kType, 3}},
       PARAM_Multiband5_sdp_speedup_band0,
       {false, false, false}},
      {"sudden drop that acts",
       {{kBands, 2},
        {PARAM_Multiband5_sudden_drop_protection_band0 + 1, 1},
        {PARAM_Multiband5_releaseSpeedThreshold_band0 + 1, 10},
        {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0 + 1, 2},
        {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + 1, 0.5}},
       PARAM_Multiband5_sdp_speedup_band0,
       {true, true, false}},
      {"sudden drop without slowdown",
       {{kBands, 2},
        {PARAM_Multiband5_sudden_drop_protection_band0 + 1, 1},
        {PARAM_Multiband5_releaseSpeedThreshold_band0 + 1, 10},
        {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0 + 1, 2}},
       ID_Multiband5_OUT_SDP_band0,
       {false, false, false}},
      {"gate slows",
       {{kBands, 1}, {PARAM_Multiband5_gate_threshold_soft_band0, 1}},
       PARAM_Multiband5_gate_speed_band0,
       {true, false, false}},
      {"gate off",
       {{kBands, 1}, {PARAM_Multiband5_gate_threshold_soft_band0, 0.3}},
       PARAM_Multiband5_gate_speed_band0,
       {false, false, false}},
      {"matrix mix, deprecated shown",
       {{kBands, 2}, {kType, 7}, {PARAM_Force_show_deprecated_settings, 1}},
       PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
       {true, true, false}},
      {"matrix mix unchanged",
       {{kBands, 2}, {kType, 7}},
       PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0,
       {false, false, false}},
  };
  for (const Multiband2DeferredCase& c : kCases) {
    StereoRun run(c.settings);
    const SettingsRecorder& r = run.recorder;
    // Three bands are checked even when fewer are in use, so that items beyond the band count are
    // seen to stay unavailable.
    for (int32_t b = 0; b < 3; ++b) {
      EXPECT_EQ(r.available(c.id + b), c.bands[static_cast<size_t>(b)])
          << c.what << ": " << paramIdName(c.id) << " " << b;
    }
    // Holds for all cases, including the ones that force deprecated settings to be shown: those
    // reveal single items but not this header.
    EXPECT_FALSE(r.available(ID_OPEN_MULTIBAND5_MORE_DEPRECATED)) << c.what;
  }
}

// A changed attack or release speed puts a mark on both relative limits, fast and slow, of the
// same band or compressor. Which of the two speeds was changed makes no difference to which limits
// are marked.
TEST(TreeStereo, SpeedChangesMarkTheRelativeLimits) {
  // The baseline: without a reported change no mark may be sent, otherwise the checks below would
  // prove nothing.
  StereoRun quiet({});
  EXPECT_EQ(quiet.recorder.last(
                PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0 + 4,
                TREE_POST_mark),
            nullptr);
  // One release speed in band 4 and one wideband attack speed are reported as changed; the
  // settings themselves stay empty, so the marks come from the change alone.
  StereoRun changed(
      {}, std::set<int32_t>{PARAM_Multiband5_upspeed_band0 + 4, PARAM_Singleband2_downspeed});
  const SettingsRecorder& r = changed.recorder;
  for (int32_t id :
       {PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0 + 4,
        PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + 4,
        int32_t{PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_fast},
        int32_t{PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_slow}}) {
    const Post* p = r.last(id, TREE_POST_mark);
    ASSERT_NE(p, nullptr) << paramIdName(id);
    EXPECT_EQ(p->a, -1);
  }
  // The neighbouring band was not changed and must stay unmarked, which shows that the rule works
  // per band.
  EXPECT_EQ(r.last(PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0 + 3,
                   TREE_POST_mark),
            nullptr);
}

// One settings record and the availability it must give for a single item; `what` labels the
// failure message.
struct WidebandCase {
  const char* what;
  std::map<int32_t, double> settings;
  int32_t id;
  bool available;
};

// Style numbers outside 1 to 3 fall to the nearer side: 0 behaves like digital style 1 and 4 like
// analog style 2. Detection types matter only within a style, so most of those cases set both.
TEST(TreeStereo, WidebandAvailabilityFollowsStyleLimiterAndDetection) {
  const int32_t kT = PARAM_Singleband2_Type12;
  const int32_t kE = PARAM_Singleband2_DetectionType;
  // Related cases come in pairs that differ in one setting, so a failure points at the rule
  // concerned. A clip level of 2050000 hides the limiter group while 30000 shows its items, and
  // limiter type 3 replaces the clip item by the adaptive limiter. A dynamic speed change of 1
  // changes nothing and counts as off; 2 counts as on.
  const WidebandCase kCases[] = {
      {"digital", {{kT, 1}}, PARAM_Singleband2_attack_gamma, true},
      {"analog", {{kT, 2}}, PARAM_Singleband2_attack_gamma, false},
      {"digital", {{kT, 1}}, PARAM_Singleband3_legacy_limiter, false},
      {"out of range counts as digital", {{kT, 0}}, PARAM_Singleband2_brake, true},
      {"out of range counts as analog", {{kT, 4}}, PARAM_Singleband3_attackResistance, true},
      {"adaptive", {{kT, 3}}, PARAM_Singleband3_allow_SPEEDUP, false},
      {"adaptive", {{kT, 3}}, PARAM_Singleband2_feedback, true},
      {"limiter type 3",
       {{kT, 1}, {PARAM_Singleband3_legacy_limiter, 3}},
       PARAM_Singleband2_clip,
       false},
      {"limiter type 3",
       {{kT, 1}, {PARAM_Singleband3_legacy_limiter, 3}},
       PARAM_Singleband3A_ADAPTIVE_limiter,
       true},
      {"limiter off",
       {{kT, 2}, {PARAM_Singleband2_clip, 2050000}},
       ID_OPEN_SINGLEBAND3_MORE_LIMITER,
       false},
      {"limiter on",
       {{kT, 2}, {PARAM_Singleband2_clip, 30000}},
       PARAM_Singleband3_limit_before_compress,
       true},
      {"no dynamic adjustment",
       {{kT, 2}, {PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change, 1}},
       PARAM_Singleband3_dynamicattackrelease_immediate_attack,
       false},
      {"dynamic adjustment",
       {{kT, 2}, {PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change, 2}},
       PARAM_Singleband3_dynamicattackrelease_immediate_attack,
       true},
      {"symmetric peak", {{kT, 2}, {kE, 10}}, PARAM_Singleband3_peak_mode, false},
      {"RMS", {{kT, 2}, {kE, 1}}, PARAM_Singleband3_peak_mode, true},
      {"symmetric RMS", {{kT, 2}, {kE, 9}}, PARAM_Singleband3_max_release_speedup, true},
      {"real RMS", {{kT, 2}, {kE, 5}}, PARAM_Singleband3_covfefe, true},
      {"peak, digital", {{kT, 1}, {kE, 0}}, PARAM_Singleband2_PEAK_base_value, true},
      {"peak, digital", {{kT, 1}, {kE, 0}}, PARAM_Singleband2_RMS_block_size, false},
      {"linked channels",
       {{kT, 2},
        {PARAM_Singleband2_channel_separation, 1},
        {PARAM_Singleband3_channel_linking, 32}},
       PARAM_Singleband3_keep_sum_of_channels_constant,
       false},
      {"separated channels",
       {{kT, 2},
        {PARAM_Singleband2_channel_separation, 0.5},
        {PARAM_Singleband3_channel_linking, 32}},
       PARAM_Singleband3_keep_sum_of_channels_constant,
       true},
      {"new compressor on",
       {{PARAM_Singleband2_on, 1}, {PARAM_Singleband_on, 1}},
       PARAM_Singleband_on,
       false},
      {"new compressor on", {{PARAM_Singleband2_on, 1}, {kT, 1}}, ID_Singleband2_OutBar, true},
      {"new compressor on", {{PARAM_Singleband2_on, 1}, {kT, 1}}, ID_Singleband_OutBar2, false},
      {"new compressor off", {{kT, 2}}, ID_Singleband_OutBar2, true},
      {"new compressor off", {{kT, 2}}, ID_Singleband_OutBar3, false},
      {"RMS style", {{PARAM_Singleband_AgcStyle, 1}}, ID_OPEN_SINGLE_SPEEDS, false},
      {"odd RMS style", {{PARAM_Singleband_AgcStyle, 2}}, ID_OPEN_SINGLE_AGCSPEEDS, true},
  };
  // A fresh tree for each case, since availability set in one build would otherwise carry over
  // into the next.
  for (const WidebandCase& c : kCases) {
    StereoRun run(c.settings);
    EXPECT_EQ(run.recorder.available(c.id), c.available) << c.what << ": " << paramIdName(c.id);
  }
}

// With a total multiplier of 0 and speeds of 0.001 the displayed factors must still be these
// finite numbers. In a formula like that of multiband 2, which divides by the total multiplier, an
// unguarded 0 would give infinity.
TEST(TreeStereo, WidebandMultipliersGuardSmallValues) {
  StereoRun run({{PARAM_Singleband2_TotalMultiplier, 0},
                 {PARAM_Singleband2_downspeed, 0.001},
                 {PARAM_Singleband2_upspeed, 0.001}});
  const SettingsRecorder& r = run.recorder;
  EXPECT_DOUBLE_EQ(r.last(PARAM_Singleband2_upspeed, TREE_POST_scale)->a, 40);
  EXPECT_DOUBLE_EQ(r.last(PARAM_Singleband2_brake, TREE_POST_scale)->a, 100);
  EXPECT_DOUBLE_EQ(r.last(PARAM_Singleband3_attackSpeedThreshold, TREE_POST_scale)->a, 2500000);
  EXPECT_DOUBLE_EQ(r.last(PARAM_Singleband3_releaseSpeedThreshold, TREE_POST_scale)->a, 700000);
}

// Both styles share one stored item for the detection type but offer different choice lists for
// it. The list is therefore sent as an operation that depends on the style, and the last one sent
// is the one in force.
TEST(TreeStereo, DigitalStyleNamesTheDetectionTypesItsOwnWay) {
  for (double type : {1.0, 2.0}) {
    StereoRun run({{PARAM_Singleband2_Type12, type}});
    const Post* p = run.recorder.last(PARAM_Singleband2_DetectionType, TREE_POST_list);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ref, type == 1 ? TREE_LIST_PARAM_Singleband1_DetectionType
                                : TREE_LIST_PARAM_NATURALDYNAMICS_DetectionType_band0);
  }
}

// One plate setting with the text and depth it must lead to; the room sizes are the same in all
// cases.
struct TextCase {
  double plate;
  const char* text;
  bool depth;  // the Z items are available
};

// Only plate value 1 drops the third dimension, from the text and from the available items alike.
// A value outside the two choices yields "Error" but keeps the depth items. The height 2.25 prints
// as 2.2 because it is exactly representable in binary, and a tie at one decimal goes to the even
// digit.
TEST(TreeStereo, ReverbRoomTextAndDepth) {
  for (const TextCase& c :
       {TextCase{0, "Room, 3.0 x 4.5 x 2.2 meters", true},
        TextCase{1, "Plate, 3.0 x 4.5 meters", false}, TextCase{2, "Error", true}}) {
    StereoRun run({{PARAM_StereoReverb_plate, c.plate},
                   {PARAM_StereoReverb_size_room_x, 3},
                   {PARAM_StereoReverb_size_room_y, 4.5},
                   {PARAM_StereoReverb_size_room_z, 2.25}});
    const SettingsRecorder& r = run.recorder;
    EXPECT_EQ(r.item(ID_TEXT_ROOMINFO).text, c.text);
    EXPECT_EQ(r.available(PARAM_StereoReverb_source_room_z), c.depth) << c.plate;
  }
}

// The label text is made from the band's frequency when the tree is built, without decimals:
// 1234.4 becomes "1234 Hz". Band 0 has no setting here, so its frequency reads as 0 and the label
// still gets a number.
TEST(TreeStereo, BandLabelsShowTheirFrequencies) {
  StereoRun run({{PARAM_Multiband5_Freq_band0 + 2, 1234.4}});
  EXPECT_EQ(run.recorder.item(ID_Multiband5_Label_band0 + 2).text, "1234 Hz");
  EXPECT_EQ(run.recorder.item(ID_Multiband5_Label_band0).text, "0 Hz");
}

// Covers three states: equalizer untouched, parametric bands in use with the equalizer on, and
// parametric bands in use with it off. The curve can be edited by hand only while the parametric
// bands are off, and a change to one of their values forces the curve to be computed anew.
TEST(TreeStereo, ReverbEqualizerEditingAndCurve) {
  struct Case {
    std::map<int32_t, double> settings;
    std::set<int32_t> changed;
    // Expected first operand of the edit operation, as true or false.
    bool editable;
    // Expected second operand of the curve operation; true in the cases that report a changed
    // parametric value.
    bool forced;
    // Needs both switches: with the parametric bands on but the equalizer itself off, the group
    // stays unavailable.
    bool group;
  };
  const Case kCases[] = {
      {{}, {}, true, false, false},
      {{{PARAM_REVERB_EQ_PEQ_on, 1}, {PARAM_reverb_equalizer_on, 1}},
       {PARAM_REVERB_EQ_PEQ_Q_0 + 5},
       false,
       true,
       true},
      {{{PARAM_REVERB_EQ_PEQ_on, 1}}, {PARAM_REVERB_EQ_PEQ_Frequency_LF_ZUVIV}, false, true, false},
  };
  for (const Case& c : kCases) {
    StereoRun run(c.settings, c.changed);
    const SettingsRecorder& r = run.recorder;
    const Post* edit = r.last(PARAM_reverb_equalizer_peq, TREE_POST_edit);
    const Post* curve = r.last(PARAM_reverb_equalizer_peq, TREE_POST_curve);
    // Both pointers are dereferenced below, so a missing operation has to end the test here.
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(edit->a != 0, c.editable);
    EXPECT_EQ(curve->b != 0, c.forced);
    EXPECT_EQ(r.available(ID_REVERB_EQ_PEQ), c.group);
    // Every reported change must have been taken during the build. A leftover id would mean that
    // no rule asked about it, and the forced flag would then have come from somewhere else.
    EXPECT_TRUE(r.changed.empty());
  }
}

TEST(TreeStereo, StereoStartValuesAndFlip) {
  struct Case {
    // A delay of 0 hides the flip phase item and 0.5 shows it.
    double delay;
    bool flip;
  };
  for (const Case& c : {Case{0, false}, Case{0.5, true}}) {
    // The first two settings deliberately contradict the constants in the table, 0 against 1 and
    // 0.7 against 0, so the checks below can tell which source won.
    StereoRun run({{PARAM_StereoEnabled, 0},
                   {PARAM_StereoPhaseMaxStrength, 0.7},
                   {PARAM_StereoDelay_Delay, c.delay}});
    SettingsRecorder& r = run.recorder;
    EXPECT_EQ(r.available(PARAM_StereoDelay_flip_phase), c.flip);
    // Both start from constants, whatever the record holds, and are not saved.
    EXPECT_EQ(r.value(PARAM_StereoEnabled), 1);
    // The table's constant is 0, so 0.7 from the settings record must not appear.
    EXPECT_EQ(r.value(PARAM_StereoPhaseMaxStrength), 0);
    EXPECT_FALSE(r.item(PARAM_StereoEnabled).saved);
    EXPECT_FALSE(r.item(PARAM_StereoPhaseMaxStrength).saved);
  }
}

}  // namespace

}  // namespace quillon
