/*
 * Runs whole blocks through the processing chain and checks what surrounds the individual stages:
 * the bypass, the progress marks, the order of stages, the difference and hear controls, and the
 * return of scratch buffers. Simple gain stages stand in for real blocks, so the expected output
 * can be worked out by hand. The chain adds a tiny noise to its input, so tests that compare
 * samples copy the noise state before the run and build the expected signal from that copy. The
 * path helper runs a block on a given thread and slot and can report its marks or a trace of stage
 * labels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain_path.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/scratch.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_worker.h"
#include "processing/chain/emphasis_filter.h"
#include "processing/chain/main_chain.h"
#include "processing/frame_work.h"
#include "processing/path_layout.h"

namespace quillon {

namespace {

using namespace chain_test;

// Every stage is enabled and replaced by a gain of 2, so a single stage that ran in spite of the
// bypass would double the output.
TEST(ChainBypass, OutputIsInputPlusDenormalNoiseOnBothPaths) {
  for (int32_t n : {1024}) {
    Path<false> p(n, 1);
    enableAll(*p.stages);
    installEverywhere(*p.stages, 2.0f);
    p.stages->controls.globalBypass = 1;
    // Copied before the run, because the chain advances its own state while it adds the noise.
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(n, 0);
    const std::vector<float> want = withNoise(x, n, &state);
    p.runBlock(0, 0, x.data());
    expectRowsEqual(x, want, n);
  }
  for (int32_t n : {128, 256}) {
    Path<true> p(n, 1);
    enableAll(*p.stages);
    installEverywhere(*p.stages, 2.0f);
    p.stages->controls.globalBypass = 1;
    uint32_t state = p.stages->noiseState;
    // Six blocks use the slots 0, 1, 2, 3, 0, 1. The copied noise state runs on through all of
    // them, so a block that drew too few or too many values would upset the next comparison.
    for (int32_t b = 0; b < 6; ++b) {
      std::vector<float> x = testBlock(n, b);
      const std::vector<float> want = withNoise(x, n, &state);
      p.runBlock(0, b % 4, x.data());
      expectRowsEqual(x, want, n);
    }
  }
}

// The lower limit keeps the noise from fading to nothing: over 100000 draws the largest must lie
// between 0.9e-9 and 1e-9.
TEST(ChainBypass, NoiseStaysBelowOneNanoAndIsNotZero) {
  uint32_t state = 1;
  float largest = 0.0f;
  for (int32_t i = 0; i < 100000; ++i) largest = std::max(largest, nextDenormalNoise(&state));
  EXPECT_LT(largest, 1e-9f);
  EXPECT_GT(largest, 0.9e-9f);
}

TEST(ChainMarks, EveryBlockReachesTheLastMarkOnBothLanes) {
  struct Case {
    bool lqll;
    int32_t n;
    // The last mark expected on lane 0, which is 45 on the normal path and 44 on the low-latency
    // one. Lane 1 ends at 43 on both.
    int32_t lane0;
  };
  for (const Case c : {Case{false, 1024, 45}, Case{true, 128, 44}, Case{true, 256, 44}}) {
    for (uint8_t bypass : {0, 1}) {
      int32_t marks[2] = {};
      if (c.lqll) {
        Path<true> p(c.n, 1);
        p.stages->controls.globalBypass = bypass;
        // Five blocks on four slots, so the last one reuses slot 0 and follows the block in slot
        // 3.
        for (int32_t b = 0; b < 5; ++b) {
          std::vector<float> x = testBlock(c.n, b);
          p.runBlock(0, b % 4, x.data(), nullptr, marks);
          EXPECT_EQ(marks[0], c.lane0);
          EXPECT_EQ(marks[1], 43);
        }
        // Slot 3 was used by the fourth block, and the fifth has run since, so its mark is back at
        // zero.
        EXPECT_EQ(p.fw.blockOrder.marks[3][0].load(), 0);  // cleared by its successor
      } else {
        Path<false> p(c.n, 1);
        p.stages->controls.globalBypass = bypass;
        // Ten blocks on eight slots, so slots 0 and 1 are used a second time with marks left from
        // the first round.
        for (int32_t b = 0; b < 10; ++b) {
          std::vector<float> x = testBlock(c.n, b);
          p.runBlock(0, b % 8, x.data(), nullptr, marks);
          EXPECT_EQ(marks[0], c.lane0);
          EXPECT_EQ(marks[1], 43);
        }
      }
    }
  }
}

// The longest sequence, from which expectedOrder drops what a configuration does not run. The
// entry "pass" is a placeholder for the output passes. A label may occur twice, as "Chain_HQ PC
// DL" does, so the position counts and not just the presence.
const char* const kNormalOrder[] = {
    "Chain_HQ PC IN",     "Chain_HQ PC ANAL FM DE",
    "Chain_HQ PC PN",     "Chain_HQ PC DC",
    "Chain_HQ PC DQ",     "Chain_HQ PC PN2",
    "Chain_HQ PC DL",     "Chain_HQ DR",
    "Chain_HQ PC FH",     "Chain_HQ PC NG ETC",
    "Chain_HQ PC II",     "Chain_HQ PC PR ETC",
    "Chain_HQ PC ST",     "Chain_HQ PC SD",
    "Chain_HQ PC DL",     "Chain_HQ PC ND",
    "Chain_HQ PC PE",     "Chain_HQ PN-MIC",
    "Chain_HQ DR-MIC",    "Chain_HQ NG-MIC",
    "Chain_HQ AGC2-MIC",  "Chain_HQ MB3-MIC",
    "Chain_HQ SB-MIC",    "Chain_HQ PC AG",
    "Chain_HQ PC ICN1",   "Chain_HQ PC AG2",
    "Chain_HQ PC AG-C",   "Chain_HQ PC AG-C2",
    "Chain_HQ PC EQ",     "Chain_HQ PC KORB0",
    "Chain_HQ PC WENA0",  "Chain_HQ PC MB2",
    "Chain_HQ PC MB3",    "Chain_HQ PC EQ 2",
    "Chain_HQ PC KORB1",  "Chain_HQ PC WENA1",
    "Chain_HQ PC EQ 3",   "Chain_HQ PC KORB2",
    "Chain_HQ PC WENA2",  "Chain_HQ PC LP ETC",
    "Chain_HQ PC SB1",    "Chain_HQ PC SB2",
    "Chain_HQ PC ICN2",   "Chain_HQ PC EQ 4",
    "Chain_HQ PC 412-1",  "Chain_HQ PC ILDP",
    "Chain_HQ PC ICN3",   "Chain_HQ PC LP2 ETC",
    "Chain_HQ PC ES",     "Chain_HQ PC FC",
    "Chain_HQ PC 412-1B", "Chain_HQ PC C/L",
    "Chain_HQ PC 412-2",  "pass",
    "Chain_HQ PC END",
};

// `passes` holds the label of each output pass.
std::vector<std::string> expectedOrder(bool lqll, bool mic, bool eq,
                                       const std::vector<std::string>& passes) {
  std::vector<std::string> out;
  // 412-1B and C/L appear only with two output passes (or a late BS.412).
  const bool late = passes.size() == 2;
  for (const char* l : kNormalOrder) {
    const std::string s = l;
    // Matches by substring and so removes all the microphone stages at once.
    if (!mic && s.find("-MIC") != std::string::npos) continue;
    if (!late && (s == "Chain_HQ PC 412-1B" || s == "Chain_HQ PC C/L")) continue;
    if (lqll && s == "Chain_HQ PC ICN3") continue;
    // Compares the whole label, so "Chain_HQ PC EQ 2" and the later equalizers stay in.
    if (!eq && s == "Chain_HQ PC EQ") continue;
    if (s == "pass") {
      out.insert(out.end(), passes.begin(), passes.end());
      continue;
    }
    out.push_back(s);
  }
  return out;
}

// Runs one block on a fresh path and returns the labels of its stages in the order they ran. The
// second pass is allowed throughout, so whether it appears depends on the mode and the FM flag.
template <bool LowLatency>
std::vector<std::string> traceOf(bool mic, int32_t eqLocation, uint8_t fm, int32_t mode) {
  Path<LowLatency> p(LowLatency ? 256 : 1024, 1);
  p.stages->enables[kEnMicChain] = mic;
  p.stages->eqLocation = eqLocation;
  p.stages->controls.fmOn = fm;
  p.stages->controls.processingMode = mode;
  p.stages->controls.secondPass = 1;
  std::vector<float> x = testBlock(p.geometry.size, 0);
  StageTrace trace;
  p.runBlock(0, 0, x.data(), &trace);
  std::vector<std::string> out;
  // The count is checked against the capacity too, so the loop stays inside the label array even
  // if more stages were counted than stored.
  for (int32_t k = 0; k < trace.count && k < StageTrace::kCapacity; ++k)
    out.push_back(trace.labels[k]);
  return out;
}

TEST(ChainOrder, StageLabelsFollowTheRunOrder) {
  // With FM on, mode 6 gives both passes and modes 0 and 1 only the multipath one; with FM off,
  // the streaming pass is left. Equalizer locations 0 and 1 keep the first equalizer label and
  // location 2 drops it.
  const std::string mp = "Multipath Stereo", st = "Streaming Stereo";
  EXPECT_EQ(traceOf<false>(false, 0, 1, 6), expectedOrder(false, false, true, {mp, st}));
  EXPECT_EQ(traceOf<false>(true, 0, 1, 1), expectedOrder(false, true, true, {mp}));
  EXPECT_EQ(traceOf<false>(false, 2, 1, 6), expectedOrder(false, false, false, {mp, st}));
  EXPECT_EQ(traceOf<false>(false, 1, 0, 0), expectedOrder(false, false, true, {st}));
  EXPECT_EQ(traceOf<true>(false, 1, 1, 0), expectedOrder(true, false, true, {mp}));
}

TEST(ChainStagePattern, DifferenceListeningGivesInputMinusOutput) {
  for (uint8_t hearButtons : {1, 0}) {
    Path<false> p(1024, 1);
    p.stages->enables[kEnNd] = 1;
    auto* nd = new GainStage(0.25f);
    // Set in both rounds: the flag takes effect only while the hear buttons are enabled.
    nd->difference = 1;
    p.stages->install(kSlotMultibandNd, nd);
    p.stages->controls.hearButtons = hearButtons;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 3);
    std::vector<float> want = withNoise(x, 1024, &state);
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < 1024; ++i) {
        float& v = want[c * kRow + i];
        const float out = 0.25f * v;
        // A sample of 100 leaves the gain stage as 25, so difference listening gives 75 and normal
        // listening 25.
        v = hearButtons ? v - out : out;
      }
    }
    p.runBlock(0, 0, x.data());
    expectRowsEqual(x, want, 1024);
  }
}

TEST(ChainStagePattern, HearGateSkipsStagesAtOrAfterTheHearPoint) {
  struct Case {
    // A stage runs if its position is below this number. At 61 only the doubling stage runs, at 62
    // both do and give 6, and at 41 neither does.
    int32_t hearPoint;
    // When zero, the hear point is ignored: a point of 10 would shut out both stages, yet the
    // result is 6.
    uint8_t hearEnabled;
    float want;
  };
  // MB2 (hear position 41) doubles, SB2 (61) triples.
  const Case cases[] = {{61, 1, 2.0f}, {62, 1, 6.0f}, {41, 1, 1.0f}, {99, 1, 6.0f}, {10, 0, 6.0f}};
  for (const Case& c : cases) {
    Path<false> p(1024, 1);
    p.stages->enables[kEnOldMultiband] = 1;
    p.stages->enables[kEnSecondSinglebandGain] = 1;
    p.stages->install(kSlotOldMultiband, new GainStage(2.0f));
    p.stages->install(kSlotSecondSinglebandGain, new GainStage(3.0f));
    p.stages->controls.hearButtons = c.hearEnabled;
    p.stages->hearPoint = c.hearPoint;
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 1);
    std::vector<float> want = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    // Samples channel 0 at every 97th position, which is enough for a plain gain.
    for (int32_t i = 0; i < 1024; i += 97) {
      EXPECT_FLOAT_EQ(x[i], c.want * want[i]) << "hear point " << c.hearPoint;
    }
  }
}

TEST(ChainScratch, EmptyPoolSkipsBufferedWorkWithoutCrashing) {
  Path<false> p(1024, 1);
  enableAll(*p.stages);
  p.stages->controls.multiband1On = p.stages->controls.multiband2On = 1;
  p.stages->controls.parallelOn = 1;
  // The mid/side form of the peak remover needs no buffer but rounds.
  p.stages->enables[kEnAmStereo] = 0;
  ScratchPool* pool = p.pools[0].get();
  std::vector<float*> held;
  // Takes every buffer of the pool, so any claim made during the block comes back empty. The
  // pointers are kept because they have to be released afterwards.
  for (int32_t k = 0; k < kScratchCount; ++k) held.push_back(claim_ss(pool));
  // prepareBlock does not empty the pool; the framework does that per block.
  uint32_t state = p.stages->noiseState;
  std::vector<float> x = testBlock(1024, 2);
  // Stages that get no buffer must pass the signal through, so only the noise is added.
  const std::vector<float> want = withNoise(x, 1024, &state);
  p.runBlock(0, 0, x.data());
  expectRowsEqual(x, want, 1024);
  for (float*& b : held) release_ss(pool, &b);
  // Also shows that the block released nothing it had failed to claim.
  for (int32_t k = 0; k < kScratchCount; ++k) EXPECT_EQ(pool->ss_inuse[k], 0);
}

TEST(ChainScratch, EveryClaimOfABlockIsReturned) {
  Path<false> p(1024, 1);
  enableAll(*p.stages);
  p.stages->controls.multiband1On = p.stages->controls.multiband2On = 1;
  p.stages->controls.parallelOn = 1;
  // Mode 6 with FM on runs both output passes, so the claims of the second pass are covered too.
  p.stages->controls.processingMode = 6;
  p.stages->controls.fmOn = 1;
  p.stages->controls.endDerivesOutputs = 1;
  std::vector<float> x = testBlock(1024, 2);
  p.runBlock(0, 0, x.data());
  // A buffer still marked in use would be missing from the pool for later claims.
  for (int32_t k = 0; k < kScratchCount; ++k) EXPECT_EQ(p.pools[0]->ss_inuse[k], 0) << k;
}

}  // namespace

}  // namespace quillon
