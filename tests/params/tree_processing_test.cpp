// The processing pages of the settings tree: counts per page group in every
// edition, unique stored names, the page tree and a sample of rows.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

// Building one of these registers the whole tree, so a test can read the recorder straight after
// the declaration. The recorder goes to the context by reference and outlives it; the context
// itself is gone when the constructor ends.
struct ProcessingRun {
  explicit ProcessingRun(const TreeFlags& flags) : recorder(flags) {
    TreeContext ctx{recorder, services};
    registerTree(ctx);
  }
  TreeServices services;
  TreeRecorder recorder;
};

// Each group of pages, from its first item to the first item of the next
// group, with the number of items it registers.
struct Group {
  // Counted, as the group's own first item.
  int32_t first;
  // Not counted: it marks where the range stops, so the same id can open the following group.
  int32_t next;
  // Plain distance between the two indexes, including page headers and unsaved items.
  int32_t count;
};

// The groups adjoin, as each next id is the first id of the row below. An item added to a builder
// changes the count of its own group only, and together the three cover 95 + 209 + 385 = 689
// items.
const Group kGroups[] = {
    {ID_OPEN_PHASE_EFFECTS, ID_SUBLEVEL_NCME, 95},  // phase, frequency control, equalizer
    {ID_SUBLEVEL_NCME, ID_SUBLEVEL_DYNAMICS, 209},  // Auto EQ
    {ID_SUBLEVEL_DYNAMICS, ID_SUBLEVEL_AGC, 385},   // dynamics, Zidavez Orirorur, Low Level Boost
};

// The counts hold for all sixteen flag sets: four kinds of edition, each as main or second
// instance and with native on or off. An item registered under an edition or instance condition
// inside these groups would break this test.
TEST(TreeProcessing, GroupCountsInEveryEdition) {
  for (const Edition& e : allEditions()) {
    ProcessingRun run(e.flags);
    for (const Group& g : kGroups) {
      // indexOf gives the position of the first registration, or -1 for an id that was not
      // registered. A missing start ends the test, while a missing end is replaced by a later id.
      int32_t from = run.recorder.indexOf(g.first);
      int32_t to = run.recorder.indexOf(g.next);
      ASSERT_GE(from, 0) << paramIdName(g.first);
      // The last group done so far ends where the next builder begins.
      if (to < 0) to = run.recorder.indexOf(ID_SUBLEVEL_BASSEFFECTS);
      // The end marker of the processing scope is the last resort. If that were missing too, the
      // difference would be negative and could not match a count.
      if (to < 0) to = run.recorder.indexOf(ID_BEGIN_PROCESSING_END);
      // With a group starting at 300 and the next one at 395 the difference is 95: items 300 to
      // 394.
      EXPECT_EQ(to - from, g.count) << e.name << " " << paramIdName(g.first);
    }
  }
}

// Covers the processing pages in the default edition only; the registration tests make the same
// check over the whole tree in every edition.
TEST(TreeProcessing, SavedItemsHaveUniqueSectionAndEntry) {
  ProcessingRun run(TreeFlags{});
  std::set<std::pair<std::string, std::string>> seen;
  int32_t from = run.recorder.indexOf(ID_OPEN_PHASE_EFFECTS);
  int32_t to = run.recorder.indexOf(ID_BEGIN_PROCESSING_END);
  ASSERT_GT(to, from);
  // An item's index is also its position in the recorder's list, so the indexes of the two ids can
  // bound a walk over the items.
  for (int32_t k = from; k < to; ++k) {
    const RecordedItem& item = run.recorder.items[static_cast<size_t>(k)];
    // Items that are not saved may share a section and entry. The flag read here includes the
    // effect of a later save operation, which overrides what the row says.
    if (!item.saved) continue;
    // insert reports false when the pair is already in the set, so the message names the second
    // item of a clashing pair.
    EXPECT_TRUE(seen.insert({item.section, item.entry}).second)
        << paramIdName(item.id) << ": " << item.section << " / " << item.entry;
  }
}

// The page tree: level, title, short title and the section each page holds.
const PageRow kProcessingPageTree[] = {
    {ID_OPEN_PHASE_EFFECTS, 1, "Phase effects", "Phase", "Speech Detection"},
    {ID_SUBLEVEL_PHASEROTATION, 2, "Phase rotation", "Phase rotation", "Phase Rotator"},
    {ID_SUBLEVEL_PHEQ, 2, "Phase delay", "Phase delay", "Phase Equalizer"},
    {ID_SUBLEVEL_FREQUENCY_BEHAVIOR, 1, "Frequency control", "Frequency control",
     "Phase Equalizer"},
    {ID_SUBLEVEL_BANDPASS, 2, "Bandpass", "Bandpass", "Output Filter"},
    {ID_SUBLEVEL_EQ, 2, "Equalizer", "Equalizer", "Equalizer"},
    {ID_SUBLEVEL_NCME, 2, "Auto EQ", "Auto EQ", "Spectrum Correction"},
    {ID_SUBLEVEL_NCME_LEVELS, 3, "", "Levels", "Spectrum Correction"},
    {ID_SUBLEVEL_NCME_SOUND, 3, "", "Sound", "Spectrum Correction"},
    {ID_SUBLEVEL_NCME_GATE, 3, "", "Silence", "Spectrum Correction"},
    {ID_SUBLEVEL_NCME_BANDS, 3, "", "Bands", "Spectrum Correction"},
    {ID_SUBLEVEL_DYNAMICS, 1, "Dynamics", "Dynamics", "Spectrum Correction"},
    {ID_SUBLEVEL_NATURALYDYNAMICS3, 2, "Zidavez Orirorur", "Zidavez Orirorur",
     "Zidavez Orirorur 2"},
    {ID_SUBLEVEL_NATURALYDYNAMICS_FIRST, 3, "", "Strength", "Zidavez Orirorur 2"},
    {ID_SUBLEVEL_NATURALDYNAMICS_FIRST_DETECTION, 3, "", "Initial boost", "Zidavez Orirorur 2"},
    {ID_SUBLEVEL_NATURALYDYNAMICS_FILTER, 3, "", "Punch filter", "Zidavez Orirorur 2"},
    {ID_SUBLEVEL_NATURALYDYNAMICS_SMOOTH, 3, "", "Smoothing", "Zidavez Orirorur 2"},
    {ID_SUBLEVEL_NATURALDYNAMICS_BANDS3, 3, "", "Bands", "Zidavez Orirorur 2"},
    {ID_SUBLEVEL_NATURALDYNAMICS_DETECTION, 3, "", "Detection", "Zidavez Orirorur 2"},
    {ID_SUBLEVEL_NATURALDYNAMICS_TRADITIONAL, 3, "", "Non-standard tweaks", "Zidavez Orirorur 2"},
    {ID_SUBLEVEL_LLB, 2, "Low Level Boost", "Low Level Boost", "Low Level Boost"},
    {ID_SUBLEVEL_LLB_SIDECHAIN, 3, "", "Side chain", "Low Level Boost"},
};

// The table has to list the pages without a gap, since each row is compared with the very next
// recorded page. Pages that follow its last row are not looked at.
TEST(TreeProcessing, PageTreeInOrder) {
  ProcessingRun run(TreeFlags{});
  const auto& pages = run.recorder.pages;
  // Pages of earlier builders come first, so the start is searched for. If it is not found, the
  // position equals the list size and the helper stops at its first row.
  size_t at = 0;
  while (at < pages.size() && pages[at].id != ID_OPEN_PHASE_EFFECTS) ++at;
  expectPagesFrom(pages, at, kProcessingPageTree);
}

// The rows are picked to cover different classes, key patterns and operations, not whole pages.
TEST(TreeProcessing, SampleRowsAsWritten) {
  // Operations are compared as a list, so their order counts. Factory defaults do not appear here
  // because the recorder keeps them apart. Family members are written as first id plus offset:
  // threshold offset 8 is band 9, with key "NCMTh 9", and voice effect offset 1 is band 2, with
  // key "NCMEVo02".
  const SampleRow kRows[] = {
      {PARAM_AllPhase_Enabled,
       TREE_CLASS_PBool,
       "PhEnable",
       "All Phase effects Enabled",
       "All phase effects",
       "Phase Rotator",
       false,
       {TREE_POST_save}},
      {PARAM_PhaseRotator_EARLY,
       TREE_CLASS_PEnum,
       "PrEarly",
       "As early as possible",
       "At start of processing",
       "Phase Rotator",
       true,
       {TREE_POST_dep, TREE_POST_availFollows}},
      {OUTPUT_PHASEROTATOR,
       TREE_CLASS_PPhaseRotator,
       "",
       "",
       "",
       "Phase Rotator",
       false,
       {TREE_POST_avail, TREE_POST_follow}},
      {PARAM_PhaseRotation_Impulse_History_LookBack,
       TREE_CLASS_PInt,
       "MbIBack",
       "Low latency look back samples",
       "Look back",
       "Phase Rotator",
       true,
       {}},
      {PARAM_PhaseEqualizer_force_traditional_method,
       TREE_CLASS_PBool,
       "PhSlow",
       "Slow FIR (testing)",
       "Slow FIR (testing)",
       "Phase Equalizer",
       false,
       {TREE_POST_loadAlways, TREE_POST_save, TREE_POST_avail}},
      {PARAM_phaseequalizer_peq,
       TREE_CLASS_PPeq,
       "PhEqPe",
       "PEQ",
       "Equalizer",
       "Phase Equalizer",
       true,
       {TREE_POST_follow, TREE_POST_curve}},
      {ID_BANDPASSMINI_HPF,
       TREE_CLASS_PBandpassMini,
       "",
       "",
       "",
       "Output Filter",
       false,
       {TREE_POST_availFollows, TREE_POST_scope}},
      {PARAM_HighpassFilterFrequency,
       TREE_CLASS_PFloat,
       "BpHigFrq",
       "Highpass filter",
       "Highpass filter",
       "Output Filter",
       true,
       {TREE_POST_low}},
      {PARAM_NCME_threshold_band0 + 8,
       TREE_CLASS_PFloatDb,
       "NCMTh 9",
       "Relative target band 9",
       "Relative target",
       "Spectrum Correction",
       true,
       {TREE_POST_avail}},
      {PARAM_NCME_Bands,
       TREE_CLASS_PEnum,
       "NCMBands",
       "Number of bands",
       "Bands",
       "Spectrum Correction",
       true,
       {TREE_POST_warn}},
      {PARAM_NCME_voice_effect_band0 + 1,
       TREE_CLASS_PFloat,
       "NCMEVo02",
       "Reduce on speech band 2",
       "Reduce Auto EQ band 2 for speech by",
       "Spectrum Correction",
       true,
       {TREE_POST_avail}},
  };
  ProcessingRun run(TreeFlags{});
  // An unregistered id ends only the helper call for that row, so the remaining rows are still
  // compared.
  for (const SampleRow& want : kRows) expectSampleRow(run.recorder, want);
}

// Steepness items exist only between two bands: none left of the first
// band and none right of the last, in the Auto EQ and the Zidavez Orirorur.
// A left slope is shown "from" the band below, a right one "to" the band
// above; files count bands from 1.
TEST(TreeProcessing, BandEdgesRegisterNoSlope) {
  // Both families follow the same id layout, so one loop serves them. The key text is used only in
  // failure messages.
  const struct {
    int32_t left;
    int32_t right;
    const char* leftKey;
  } blocks[] = {{PARAM_NCME_steepness_left_band0, PARAM_NCME_steepness_right_band0, "NCMSL"},
                {PARAM_NATURALDYNAMICS_steepness_left_band0,
                 PARAM_NATURALDYNAMICS_steepness_right_band0, "NDSteL"}};
  ProcessingRun run(TreeFlags{});
  for (const auto& b : blocks) {
    // Offsets count bands from 0. Left slopes exist at offsets 1 to 8 and right ones at 0 to 7;
    // the three ids checked here lie just outside those ranges.
    EXPECT_EQ(run.recorder.indexOf(b.left), -1) << b.leftKey;
    EXPECT_EQ(run.recorder.indexOf(b.left + 9), -1) << b.leftKey;
    EXPECT_EQ(run.recorder.indexOf(b.right + 8), -1) << b.leftKey;
    // Each pass takes the gap between two neighbouring bands. For band 1 the left slope is at
    // offset 1, named "Slope from 1" and stored as "Steepness left band 2", and the right slope is
    // at offset 0, named "Slope to 2".
    for (int32_t band = 1; band <= 8; ++band) {
      int32_t at = run.recorder.indexOf(b.left + band);
      ASSERT_GE(at, 0) << b.leftKey << band;
      const RecordedItem& left = run.recorder.items[static_cast<size_t>(at)];
      EXPECT_EQ(left.name, "Slope from " + std::to_string(band)) << b.leftKey << band;
      EXPECT_EQ(left.entry, "Steepness left band " + std::to_string(band + 1)) << b.leftKey << band;
      // The right slope belongs to the lower band of the pair, hence one offset less than the left
      // slope.
      at = run.recorder.indexOf(b.right + band - 1);
      ASSERT_GE(at, 0) << b.leftKey << band;
      EXPECT_EQ(run.recorder.items[static_cast<size_t>(at)].name,
                "Slope to " + std::to_string(band + 1));
    }
  }
}

}  // namespace

}  // namespace quillon
