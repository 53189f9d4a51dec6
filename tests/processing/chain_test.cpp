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

TEST(ChainBypass, OutputIsInputPlusDenormalNoiseOnBothPaths) {
  for (int32_t n : {1024}) {
    Path<false> p(n, 1);
    enableAll(*p.stages);
    installEverywhere(*p.stages, 2.0f);
    p.stages->controls.globalBypass = 1;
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
    for (int32_t b = 0; b < 6; ++b) {
      std::vector<float> x = testBlock(n, b);
      const std::vector<float> want = withNoise(x, n, &state);
      p.runBlock(0, b % 4, x.data());
      expectRowsEqual(x, want, n);
    }
  }
}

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
    int32_t lane0;
  };
  for (const Case c : {Case{false, 1024, 45}, Case{true, 128, 44}, Case{true, 256, 44}}) {
    for (uint8_t bypass : {0, 1}) {
      int32_t marks[2] = {};
      if (c.lqll) {
        Path<true> p(c.n, 1);
        p.stages->controls.globalBypass = bypass;
        for (int32_t b = 0; b < 5; ++b) {
          std::vector<float> x = testBlock(c.n, b);
          p.runBlock(0, b % 4, x.data(), nullptr, marks);
          EXPECT_EQ(marks[0], c.lane0);
          EXPECT_EQ(marks[1], 43);
        }
        EXPECT_EQ(p.fw.blockOrder.marks[3][0].load(), 0);  // cleared by its successor
      } else {
        Path<false> p(c.n, 1);
        p.stages->controls.globalBypass = bypass;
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
    if (!mic && s.find("-MIC") != std::string::npos) continue;
    if (!late && (s == "Chain_HQ PC 412-1B" || s == "Chain_HQ PC C/L")) continue;
    if (lqll && s == "Chain_HQ PC ICN3") continue;
    if (!eq && s == "Chain_HQ PC EQ") continue;
    if (s == "pass") {
      out.insert(out.end(), passes.begin(), passes.end());
      continue;
    }
    out.push_back(s);
  }
  return out;
}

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
  for (int32_t k = 0; k < trace.count && k < StageTrace::kCapacity; ++k)
    out.push_back(trace.labels[k]);
  return out;
}

TEST(ChainOrder, StageLabelsFollowTheRunOrder) {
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
        v = hearButtons ? v - out : out;
      }
    }
    p.runBlock(0, 0, x.data());
    expectRowsEqual(x, want, 1024);
  }
}

TEST(ChainStagePattern, HearGateSkipsStagesAtOrAfterTheHearPoint) {
  struct Case {
    int32_t hearPoint;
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
  for (int32_t k = 0; k < kScratchCount; ++k) held.push_back(claim_ss(pool));
  // prepareBlock does not empty the pool; the framework does that per block.
  uint32_t state = p.stages->noiseState;
  std::vector<float> x = testBlock(1024, 2);
  const std::vector<float> want = withNoise(x, 1024, &state);
  p.runBlock(0, 0, x.data());
  expectRowsEqual(x, want, 1024);
  for (float*& b : held) release_ss(pool, &b);
  for (int32_t k = 0; k < kScratchCount; ++k) EXPECT_EQ(pool->ss_inuse[k], 0);
}

TEST(ChainScratch, EveryClaimOfABlockIsReturned) {
  Path<false> p(1024, 1);
  enableAll(*p.stages);
  p.stages->controls.multiband1On = p.stages->controls.multiband2On = 1;
  p.stages->controls.parallelOn = 1;
  p.stages->controls.processingMode = 6;
  p.stages->controls.fmOn = 1;
  p.stages->controls.endDerivesOutputs = 1;
  std::vector<float> x = testBlock(1024, 2);
  p.runBlock(0, 0, x.data());
  for (int32_t k = 0; k < kScratchCount; ++k) EXPECT_EQ(p.pools[0]->ss_inuse[k], 0) << k;
}

// Writes fixed extreme values into the first samples of each channel.
class ExtremeClipper : public ChainStage {
 public:
  void process(StageCall& call) override {
    const float v[] = {std::nanf(""), 3.95e27f, -3.95e27f, 5e27f, -5e27f, 1.0f};
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < 6; ++i) call.out[c * kRow + i] = v[i];
    }
  }
};

TEST(ChainOutputPass, CleanUpZeroesInvalidValuesAndClampsBothSides) {
  Path<false> p(1024, 1);
  p.chains[0]->installLocal(kLocalFinalClipper, new ExtremeClipper());
  std::vector<float> x = testBlock(1024, 0);
  p.runBlock(0, 0, x.data());
  const float want[] = {0.0f, 3.9e27f, -3.9e27f, 0.0f, 0.0f, 1.0f};
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(x[c * kRow + i], want[i]) << c << " " << i;
  }
}

TEST(ChainMicrophones, ActiveMicrophoneIsMixedWithBalanceAndMetered) {
  Path<false> p(1024, 1);
  p.stages->enables[kEnMicChain] = 1;
  p.micChannels = 1;
  MicrophoneMix& m = p.stages->microphones;
  m.position = 16384.0f;
  m.level[0] = 1.0f / 16384.0f;  // t = 1
  m.balance[0] = 0.5f;           // left 0.5, right 1
  m.active[0] = 1;
  uint32_t state = p.stages->noiseState;
  std::vector<float> x = testBlock(1024, 0);
  const std::vector<float> plain = withNoise(x, 1024, &state);
  std::vector<float> mic(kRow, 0.0f);
  for (int32_t i = 0; i < 1024; ++i) mic[i] = i == 10 ? 0.5f : 0.0f;
  p.runBlock(0, 0, x.data(), nullptr, nullptr, mic.data());
  EXPECT_FLOAT_EQ(x[10], plain[10] + 0.25f);
  EXPECT_FLOAT_EQ(x[kRow + 10], plain[kRow + 10] + 0.5f);
  EXPECT_EQ(x[11], plain[11]);
  EXPECT_FLOAT_EQ(m.peak[0], 0.5f / 32768.0f);
  EXPECT_EQ(m.reset[0], 0);
}

// The two meters hold the block's largest microphone sample, after fader
// and level (peak) and after the fader alone (positionPeak), both on full
// scale 1.0 (samples on 32,768), until the reader sets reset; a sample past
// the block is neither mixed nor metered.
TEST(ChainMicrophones, MetersHoldThePeakUntilReset) {
  Path<false> p(1024, 1);
  p.stages->enables[kEnMicChain] = 1;
  p.micChannels = 1;
  MicrophoneMix& m = p.stages->microphones;
  m.position = 0.5f;
  m.level[0] = 0.5f;  // t = 0.25
  m.active[0] = 1;
  const struct {
    float sample;  // the block's largest, at its first sample
    bool reset;    // set by the reader before the block
    double peak, positionPeak;
  } blocks[] = {
      {0.8f, false, 0.8 * 0.25, 0.8 * 0.5},
      {0.4f, false, 0.8 * 0.25, 0.8 * 0.5},
      {0.4f, true, 0.4 * 0.25, 0.4 * 0.5},
  };
  int32_t slot = 0;
  for (const auto& b : blocks) {
    std::vector<float> x(2 * kRow, 0.0f), mic(kRow, 0.0f);
    mic[0] = b.sample;
    mic[1024] = 2.0f;
    m.reset[0] = b.reset ? 1 : 0;
    p.runBlock(0, slot++, x.data(), nullptr, nullptr, mic.data());
    EXPECT_NEAR(m.peak[0], b.peak / 32768.0, 1e-12) << b.sample << " " << b.reset;
    EXPECT_NEAR(m.positionPeak[0], b.positionPeak / 32768.0, 1e-12) << b.sample << " " << b.reset;
    EXPECT_EQ(m.reset[0], 0);
    EXPECT_LT(std::fabs(x[1024]), 1e-3f) << "nothing past the block";
  }
}

int32_t countOf(const std::string& text, const std::string& what) {
  int32_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ChainMicrophones, ChannelCountNoteIsPrintedOncePerChange) {
  Path<false> p(1024, 1);
  p.stages->enables[kEnMicChain] = 1;
  p.stages->slots[kSlotMicGate]->enable = 1;
  std::vector<float> mic(2 * kRow, 0.0f);
  const char* note = "Noisegate for VOXIL is only supported for exactly 2 channels";
  const int32_t counts[] = {1, 1, 1, 2, 1, 1};
  testing::internal::CaptureStderr();
  for (int32_t b = 0; b < 6; ++b) {
    p.micChannels = counts[b];
    std::vector<float> x = testBlock(1024, b);
    p.runBlock(0, b % 8, x.data(), nullptr, nullptr, mic.data());
  }
  EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), note), 2);
}

// Sees how the chain calls a microphone stage.
class ChannelProbe : public CompressorStage {
 public:
  void compress(StageCall& call, const CompressorInputs&) override {
    ++calls;
    channels = call.channels;
  }
  int32_t calls = 0;
  int32_t channels = -1;
};

// The microphone stages work on as many rows as the second input has: none
// without one.
TEST(ChainMicrophones, StagesWorkOnTheSecondInputsChannels) {
  for (int32_t rows : {0, 1, 2}) {
    Path<false> p(1024, 1);
    p.stages->enables[kEnMicChain] = 1;
    p.micChannels = rows;
    auto* probe = new ChannelProbe();
    p.stages->install(kSlotMicGate, probe);
    probe->enable = 1;
    std::vector<float> x = testBlock(1024, 0), mic(2 * kRow, 0.1f);
    testing::internal::CaptureStderr();
    p.runBlock(0, 0, x.data(), nullptr, nullptr, mic.data());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(probe->calls, rows > 0 ? 1 : 0) << rows;
    if (rows > 0) EXPECT_EQ(probe->channels, rows);
  }
}

// With the stereo downmix both rows are microphone 1, (left + right) / 2,
// mixed and metered as one; microphone 2 is not there, even switched on.
// Samples past the block stay out.
TEST(ChainMicrophones, DownmixMixesTheMeanOfBothRowsAsTheFirstMicrophone) {
  Path<false> p(1024, 1);
  p.stages->enables[kEnMicChain] = 1;
  p.micChannels = 2;
  MicrophoneMix& m = p.stages->microphones;
  m.downmix = 1;
  m.position = 1.0f;
  m.active[0] = m.active[1] = 1;
  std::vector<float> x(2 * kRow, 0.0f), mic(2 * kRow, 0.0f);
  mic[10] = 0.5f;
  mic[kRow + 10] = 0.25f;
  mic[kRow + 20] = 0.4f;
  mic[1024] = mic[kRow + 1024] = 2.0f;
  p.runBlock(0, 0, x.data(), nullptr, nullptr, mic.data());
  const struct {
    int32_t at;
    double want;
  } samples[] = {{10, 0.375}, {20, 0.2}, {30, 0.0}, {1024, 0.0}};
  for (const auto& s : samples)
    for (int32_t ch = 0; ch < 2; ++ch)
      EXPECT_NEAR(x[ch * kRow + s.at], s.want, 1e-6) << s.at << " channel " << ch;
  EXPECT_NEAR(m.peak[0], 0.375 / 32768.0, 1e-12);
  EXPECT_EQ(m.reset[1], 1) << "microphone 2 is neither mixed nor metered";
  EXPECT_EQ(m.positionPeak[1], 0.0f);
}

// Multiband 1 writes the block number into its band record; Multiband 2
// notes what it was given.
class BandWriter : public CompressorStage {
 public:
  void compress(StageCall&, const CompressorInputs& inputs) override {
    if (inputs.combineInto) inputs.combineInto->bands = ++blocks;
  }
  int32_t blocks = 0;
};

class BandReader : public CompressorStage {
 public:
  void compress(StageCall&, const CompressorInputs& inputs) override {
    given = inputs.combineFrom;
    seen = inputs.combineFrom ? inputs.combineFrom->bands : -1;
  }
  const BandRecord* given = nullptr;
  int32_t seen = 0;
};

TEST(ChainMultiband, SecondCompressorReadsThisBlocksBandRecord) {
  Path<false> p(1024, 1);
  BlockControls& k = p.stages->controls;
  k.multiband1On = k.multiband2On = k.combineOn = 1;
  auto* writer = new BandWriter();
  auto* reader = new BandReader();
  p.stages->install(kSlotMultiband1, writer);
  p.stages->install(kSlotMultiband2, reader);
  for (int32_t b = 0; b < 3; ++b) {
    std::vector<float> x = testBlock(1024, b);
    p.runBlock(0, b, x.data());
    EXPECT_EQ(reader->seen, b + 1);
    EXPECT_EQ(reader->given, p.chains[0]->bandRecord.get());
  }
}

// Blocks 0 to blocks - 1 through a path whose stages `setUp` chose, the
// processing threads taking them in turn.
std::vector<std::vector<float>> runBlocks(int32_t threads, int32_t blocks,
                                          void (*setUp)(ChainStages&)) {
  Path<false> p(1024, threads);
  setUp(*p.stages);
  std::vector<std::vector<float>> out(blocks);
  for (int32_t b = 0; b < blocks; ++b) out[b] = testBlock(1024, b);
  std::vector<std::thread> pool;
  for (int32_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int32_t b = t; b < blocks; b += threads) p.runBlock(t, b % 8, out[b].data());
    });
  }
  for (std::thread& th : pool) th.join();
  return out;
}

// Two stateful stages whose output depends on the order of the blocks.
void orderedStages(ChainStages& s) {
  s.enables[kEnPostAgcEngine] = 1;
  s.enables[kEnFinalClipPreStage] = 1;
  s.install(kSlotPostAgcEngine, new OnePoleStage());
  s.install(kSlotFinalClipPreStage, new OnePoleStage());
}

TEST(ChainThreads, OutputIsIdenticalForOneTwoAndSevenThreads) {
  const auto one = runBlocks(1, 24, orderedStages);
  for (int32_t threads : {2, 7}) {
    const auto many = runBlocks(threads, 24, orderedStages);
    for (int32_t b = 0; b < 24; ++b) {
      ASSERT_EQ(std::memcmp(one[b].data(), many[b].data(), sizeof(float) * one[b].size()), 0)
          << threads << " threads, block " << b;
    }
  }
}

// Records which thread ran each channel's share.
struct ThreadRecorder : ChainJobTarget {
  void runJob(int32_t code, int32_t channel) override {
    codes[channel] = code;
    ids[channel] = std::this_thread::get_id();
  }
  int32_t codes[2] = {-1, -1};
  std::thread::id ids[2];
};

TEST(ChainWorkers, ChannelOneRunsOnTheWorkerAndUnknownCodesStillFinish) {
  FrameWork fw(false);
  {
    ProcessingChain chain(fw, 0);
    ASSERT_EQ(chain.records[1].notRunning, 0);
    ThreadRecorder r;
    postChannelJob(chain.records, 2, true, kJobMultibandNd + 3, &r);
    EXPECT_EQ(r.codes[0], 23);
    EXPECT_EQ(r.codes[1], 23);
    EXPECT_EQ(r.ids[0], std::this_thread::get_id());
    EXPECT_NE(r.ids[1], std::this_thread::get_id());
    ThreadRecorder unknown;
    postChannelJob(chain.records, 2, true, 999, &unknown);  // returns: done is posted
    EXPECT_EQ(unknown.codes[0], 999);
    EXPECT_EQ(unknown.codes[1], -1);
    ThreadRecorder inline1;
    postChannelJob(chain.records, 2, false, 21, &inline1);
    EXPECT_EQ(inline1.ids[1], std::this_thread::get_id());
    fw.stopWorkers.store(1);
  }
  EXPECT_STREQ(chainJobText(120), "ProcessingChain K");
  EXPECT_STREQ(chainJobText(101), "ProcessingChain I");
  EXPECT_EQ(chainJobText(5), nullptr);
}

// A worker whose thread ended is let go by the chain at its next block: the
// channel's share runs on the processing thread, and no thread is started
// there. The supervisor's round starts it again, and the block after that
// hands channel 1 to the new thread.
TEST(ChainWorkers, AnEndedWorkerIsRestartedByTheSupervisorNotByTheBlock) {
  FrameWork fw(false, 1);
  ChainHost& host = *fw.chains;
  ProcessingChain& chain = *host.chainOf(0);
  ChainWorker& w = *chain.workers[1];
  FrameGeometry g{};
  g.update(256, 128, 8, 48000.0f);
  auto pool = std::make_unique<ScratchPool>();
  auto settings = std::make_unique<ChainSettings>();
  const int32_t counts[4] = {2, 2, 2, 2};
  auto block = [&] {
    chain.prepareBlock(*settings, g, pool.get(), 2, counts);
    ThreadRecorder r;
    postChannelJob(chain.records, 2, chain.settings.controls.useWorkers != 0, kJobDeclipper, &r);
    EXPECT_EQ(r.codes[1], kJobDeclipper);
    return r.ids[1] != std::this_thread::get_id();
  };
  EXPECT_TRUE(block());
  EXPECT_EQ(chain.settings.controls.useWorkers, 1);

  // The worker's body ends as after a crash without restart.
  w.stopFlag.store(1);
  sem_post(&chain.records[1].start);
  for (int i = 0; i < 2000 && !w.finished.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(w.finished.load());

  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(block()) << round;
    EXPECT_EQ(chain.settings.controls.useWorkers, 0) << round;
    EXPECT_EQ(chain.records[1].notRunning, 1) << round;
    EXPECT_TRUE(w.finished.load()) << round;  // a start would have cleared it
  }

  // A path that is stopping starts nothing.
  fw.stopWorkers.store(1);
  EXPECT_FALSE(host.restartStoppedWorkers());
  EXPECT_FALSE(w.threadAlive());
  fw.stopWorkers.store(0);

  EXPECT_TRUE(host.restartStoppedWorkers());
  EXPECT_TRUE(w.threadAlive());
  EXPECT_EQ(chain.records[1].notRunning, 1);  // the chain's own block takes it in
  EXPECT_TRUE(block());
  EXPECT_EQ(chain.settings.controls.useWorkers, 1);
  EXPECT_TRUE(host.restartStoppedWorkers());  // a running worker is left alone
  EXPECT_TRUE(block());
  fw.stopChains();
}

TEST(ChainWorkers, LowLatencyChainHasNoRunningWorker) {
  FrameWork fw(true);
  ProcessingChain chain(fw, 2);
  EXPECT_EQ(chain.records[0].notRunning, 1);
  EXPECT_STREQ(chain.workers[0]->name, "ProcessingChain<LQLL>[2]::Channel[0]");
  EXPECT_EQ(chain.local[kLocalFinalClipper], nullptr);
  EXPECT_EQ(chain.local[kLocalPeakRemover], nullptr);
  ThreadRecorder r;
  postChannelJob(chain.records, 2, false, 61, &r);  // blocks never use workers here
  EXPECT_EQ(r.ids[1], std::this_thread::get_id());
}

}  // namespace

namespace {

// A path built for fewer threads has only their chains; more are built off
// the audio threads when asked, never fewer, and never beyond the path's
// maximum.
TEST(ChainHostTest, ChainsFollowTheThreadCountTheyAreBuiltFor) {
  for (bool lqll : {false, true}) {
    FrameWork fw(lqll, 0);
    ChainHost& host = *fw.chains;
    const int32_t most = lqll ? kLowLatencySlots : kNormalSlots;
    const int32_t steps[][2] = {{0, 1}, {2, 2}, {1, 2}, {99, most}};
    for (const auto& step : steps) {
      host.growTo(step[0]);
      SCOPED_TRACE(testing::Message() << lqll << " grow to " << step[0]);
      EXPECT_EQ(host.chainCount.load(), step[1]);
      for (int32_t t = 0; t < most; ++t) EXPECT_EQ(host.chainOf(t) != nullptr, t < step[1]) << t;
    }
    fw.stopChains();
  }
}

TEST(ChainHostTest, EveryThreadsChainExistsBeforeTheFirstBlock) {
  for (bool lqll : {false, true}) {
    FrameWork fw(lqll);
    ChainHost host(fw);
    const int32_t threads = lqll ? kLowLatencySlots : kNormalSlots;
    ProcessingChain* built[kNormalSlots] = {};
    for (int32_t t = 0; t < threads; ++t) {
      built[t] = lqll ? host.lowLatency[t] : host.normal[t];
      ASSERT_NE(built[t], nullptr) << lqll << " " << t;
      EXPECT_EQ(host.chainOf(t), built[t]);
      EXPECT_EQ(built[t]->index, t);
    }
    EXPECT_EQ(lqll ? host.normal[0] : host.lowLatency[0], nullptr);
    EXPECT_EQ(host.chainOf(threads), nullptr);
    EXPECT_EQ(host.chainOf(-1), nullptr);
    FrameGeometry g{};
    g.update(256, 128, 8, 48000.0f);
    auto pool = std::make_unique<ScratchPool>();
    const int32_t counts[4] = {2, 2, 2, 2};
    fw.blockOrder.threadSlot[2] = 0;
    fw.blockOrder.signalStage(2, 1, 0);
    host.prepareBlock(2, g, pool.get(), 2, counts);
    // The block runs on the chain built with the host.
    EXPECT_EQ(host.chainOf(2), built[2]);
    std::vector<float> x = testBlock(256, 0);
    const std::vector<float> before = x;
    ChainBlock block;
    block.main = x.data();
    host.frontEnd(2, g, 2, block);
    host.mainChain(2, g, 2, block);
    EXPECT_EQ(fw.blockOrder.marks[0][0].load(), lqll ? 44 : 45);
    EXPECT_NEAR(x[5], before[5], 4e-9);  // the denormal guard only
    fw.blockOrder.releaseAll();
    fw.stopWorkers.store(1);
    host.stop();
    EXPECT_EQ(host.chainOf(0), nullptr);
  }
}

}  // namespace

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A sine on bin k of an n-point frame, both channels (the second at half
// amplitude).
std::vector<float> binSine(int32_t n, int32_t k) {
  std::vector<float> x(2 * kRow, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(std::sin(kTwoPi * k * i / n));
    x[i] = 0.5f * v;
    x[kRow + i] = 0.25f * v;
  }
  return x;
}

float rowPeak(const float* x, int32_t n) {
  float p = 0.0f;
  for (int32_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

TEST(ChainEmphasis, FilterScalesABinSineByTheRcResponse) {
  FftSetups setups;
  const int32_t n = 1024, k = 64;
  const float rate = 48000.0f;
  const double f = k * rate / n;
  struct Case {
    int32_t choice;
    int32_t kind;
    double tau;
  };
  const Case cases[] = {
      {2, HighsRcFilter::kEmphasis, 0.0},      // none: flat
      {0, HighsRcFilter::kEmphasis, 50e-6},    // 50 us boost
      {1, HighsRcFilter::kEmphasis, 75e-6},    // 75 us boost
      {0, HighsRcFilter::kDeemphasis, 50e-6},  // 50 us cut
  };
  FrameGeometry g{};
  g.update(n, n / 2, 10, rate);
  FftWorkspace ws{nullptr, allocWorkBuffer()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice * 10 + c.kind);
    EmphasisSettings settings;
    settings.choice = c.choice;
    HighsRcFilter filter(c.kind, nullptr);
    applyEmphasisSettings(filter, settings);
    const std::vector<float> in = binSine(n, k);
    std::vector<float> out(2 * kRow, 0.0f);
    uint8_t toggle = 0;
    runEmphasisFilter(filter, &ws, g, in.data(), out.data(), 2, &toggle, kEmphasisEnd);
    EXPECT_EQ(toggle, 1);
    EXPECT_EQ(in, binSine(n, k));  // the source is left as it was
    const double boost = std::sqrt(1.0 + std::pow(kTwoPi * f * c.tau, 2.0));
    const double want = c.kind == HighsRcFilter::kEmphasis ? boost : 1.0 / boost;
    EXPECT_NEAR(rowPeak(out.data(), n) / 0.5, want, 2e-3);
    EXPECT_NEAR(rowPeak(out.data() + kRow, n) / 0.25, want, 2e-3);
    if (c.tau == 0.0) {
      for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], in[i], 1e-5f);
    }
  }
  alignedFree(ws.work);
}

// The derived outputs of END: which buffers it writes and filters.
TEST(ChainEnd, DerivedOutputsFollowTheEndControls) {
  FftSetups setups;
  const int32_t n = 1024;
  enum Want : uint8_t { kUntouched, kPlain, kFiltered };
  struct Case {
    uint8_t derive, dryToD, preEmphasis;
    int32_t mode;
    Want main, c, d;
    uint8_t flagC, flagD;
  };
  const Case cases[] = {
      // Nothing derived, and mode 0 does not ask END to fill output C.
      {0, 0, 0, 0, kPlain, kUntouched, kUntouched, 0, 0},
      // Mode 5 without FM and AM: END fills C with a copy, filtered under a
      // pre-emphasis.
      {0, 0, 0, 5, kPlain, kPlain, kUntouched, 1, 0},
      {0, 0, 1, 5, kPlain, kFiltered, kUntouched, 1, 0},
      // Derived with the dry copy to D, one pass, mode 0: main filtered, D
      // the plain copy.
      {1, 1, 0, 0, kFiltered, kUntouched, kPlain, 0, 1},
      // Derived without it: main filtered into C.
      {1, 0, 0, 0, kPlain, kFiltered, kUntouched, 1, 0},
      // Derived, mode 4: C and D plain copies, main filtered.
      {1, 0, 0, 4, kFiltered, kPlain, kPlain, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.derive) << int(c.dryToD) << int(c.preEmphasis) << " mode " << c.mode);
    Path<false> p(n, 1);
    BlockControls& k = p.stages->controls;
    k.endDerivesOutputs = c.derive;
    k.endDryCopyToD = c.dryToD;
    k.fmPreEmphasis = c.preEmphasis;
    k.processingMode = c.mode;
    p.stages->endEmphasis.choice = 0;
    p.stages->preEmphasisChoice = 0;  // taken by the END filters with a pre-emphasis switch on
    std::fill(p.outputs[0].outC.begin(), p.outputs[0].outC.end(), 7.0f);
    std::fill(p.outputs[0].outD.begin(), p.outputs[0].outD.end(), 7.0f);
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(n, 1);
    const std::vector<float> plain = withNoise(x, n, &state);
    std::vector<float> filtered(2 * kRow, 0.0f);
    {
      HighsRcFilter f(HighsRcFilter::kEmphasis, nullptr);
      applyEmphasisSettings(f, p.stages->endEmphasis);
      uint8_t toggle = 0;
      runEmphasisFilter(f, &p.chains[0]->workspace[0], p.geometry, plain.data(), filtered.data(), 2,
                        &toggle, kEmphasisEnd);
    }
    p.runBlock(0, 0, x.data());
    auto check = [&](const std::vector<float>& got, Want w, const char* what) {
      SCOPED_TRACE(what);
      for (int32_t ch = 0; ch < 2; ++ch) {
        for (int32_t i = 0; i < n; ++i) {
          const float v = got[ch * kRow + i];
          const float want =
              w == kUntouched ? 7.0f : (w == kPlain ? plain : filtered)[ch * kRow + i];
          ASSERT_NEAR(v, want, 1e-6f) << "channel " << ch << " sample " << i;
        }
      }
    };
    check(x, c.main, "main");
    check(p.outputs[0].outC, c.c, "C");
    check(p.outputs[0].outD, c.d, "D");
    EXPECT_EQ(p.outputs[0].flagC, c.flagC);
    EXPECT_EQ(p.outputs[0].flagD, c.flagD);
    EXPECT_STREQ(p.outputs[0].label, "Chain_HQ PC END");
  }
}

// Records what a stage was given and optionally writes fixed values; as
// the BS.412 controller it notes which of its passes ran last.
class ProbeStage : public LoudnessController {
 public:
  ProbeStage() { enable = 1; }
  void process(StageCall& call) override { record("process", call); }
  void limitPower(StageCall& call, uint8_t) override { record("limitPower", call); }
  void measureFinal(StageCall& call, uint8_t) override { record("measureFinal", call); }
  void record(const char* name, StageCall& call) {
    ++calls;
    method = name;
    channels = call.channels;
    references.push_back(call.reference);
    for (size_t i = 0; i < writes.size(); ++i) call.out[i] = writes[i];
    if (call.pairs) {
      for (int32_t i = 0; i < call.n; ++i) call.out[2 * i] *= 2.0f;  // left doubled
    }
  }
  int32_t calls = 0;
  std::string method;
  int32_t channels = 0;
  std::vector<const float*> references;
  std::vector<float> writes;
};

TEST(ChainReferenceClipper, RunsPerChannelAgainstTheReferenceAndZeroesDivergingValues) {
  Path<false> p(1024, 1);
  p.stages->enables[kEnOldMultiband] = 1;  // a stage that needs the reference copy
  auto* icn3 = new ProbeStage();
  const float nan = std::nanf("");
  icn3->writes = {nan, 5e8f, -4e8f, 4e8f, 3.9e8f, -3.99e8f, 0.5f};
  p.stages->install(kSlotReferenceClipper, icn3);
  std::vector<float> x = testBlock(1024, 2);
  p.runBlock(0, 0, x.data());
  ASSERT_EQ(icn3->calls, 2);
  EXPECT_EQ(icn3->channels, 1);
  ASSERT_NE(icn3->references[0], nullptr);
  EXPECT_EQ(icn3->references[1], icn3->references[0] + kRow);
  const float want[] = {0.0f, 0.0f, 0.0f, 0.0f, 3.9e8f, -3.99e8f, 0.5f};
  for (int32_t ch = 0; ch < 2; ++ch) {
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(x[ch * kRow + i], want[i]) << ch << " " << i;
  }
  // A small transform (order 9) makes no ICN3 run but still returns the copy.
  Path<false> small(512, 1);
  small.geometry.update(512, 256, 9, 48000.0f);
  small.stages->enables[kEnOldMultiband] = 1;
  auto* unused = new ProbeStage();
  small.stages->install(kSlotReferenceClipper, unused);
  std::vector<float> y = testBlock(512, 2);
  small.runBlock(0, 0, y.data());
  EXPECT_EQ(unused->calls, 0);
  EXPECT_EQ(small.pools[0]->ss_last_freed_index >= 0, true);
  for (int32_t i = 0; i < 94; ++i) EXPECT_EQ(small.pools[0]->ss_inuse[i], 0) << i;
}

TEST(ChainMpxPower, FinalMeasurementTakesAMonoBlockAsPairsAndTheHearGateSkipsTheRest) {
  struct Case {
    int32_t hearPoint;
    int32_t delayCalls;
  };
  for (const Case c : {Case{65, 0}, Case{66, 1}}) {
    SCOPED_TRACE(c.hearPoint);
    Path<false> p(1024, 1);
    p.channels = 1;
    p.stages->controls.bs412Final = 1;
    p.stages->controls.bs412Location = 1;
    p.stages->controls.fmOn = 1;
    p.stages->hearPoint = c.hearPoint;
    auto* controller = new ProbeStage();
    auto* delay = new ProbeStage();
    p.stages->install(kSlotBs412, controller);
    p.stages->install(kSlotOutputDelay, delay);
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 4);
    std::vector<float> want = x;
    // The late BS.412 pass (412-1B) and the final measurement each double
    // the left of the pairs: a mono block comes back as 1.5 x, twice.
    for (int32_t i = 0; i < 1024; ++i) want[i] = (x[i] + nextDenormalNoise(&state)) * 1.5f * 1.5f;
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(controller->calls, 2);
    EXPECT_EQ(controller->method, "measureFinal");
    EXPECT_EQ(delay->calls, c.delayCalls);
    EXPECT_EQ(p.stages->publishedPeakRemover.load(), p.chains[0]->local[kLocalPeakRemover]);
    EXPECT_EQ(p.stages->publishedClipper.load(), p.chains[0]->local[kLocalFinalClipper]);
    for (int32_t i = 0; i < 1024; ++i) ASSERT_FLOAT_EQ(x[i], want[i]) << i;
  }
}

}  // namespace

namespace {

// Records the cut-off, high-pass switch and buffer of each call.
class FilterProbe : public FramedFilterStage {
 public:
  struct Call {
    float cutoff;
    uint8_t highPass;
    const float* rows;
  };
  void filter(StageCall& call, const FilterRequest& request) override {
    calls.push_back({request.lowpassHz, request.highPass, call.in});
  }
  std::vector<Call> calls;
};

TEST(ChainPrefilters, CutOffsAndPlacesFollowTheSwitches) {
  struct Case {
    const char* what;
    uint8_t sb1, ildp, lowpassDiff, highpassDiff;
    size_t early, pre, second, late;  // calls of each filter
    float preCutoff;
    uint8_t preHighPass;
  };
  const Case cases[] = {
      {"second pre-filter at LP ETC", 1, 0, 0, 0, 1, 2, 2, 0, 15000.0f, 1},
      {"deferred without SB1", 0, 0, 0, 0, 1, 2, 0, 1, 15000.0f, 1},
      {"deferred with ILDP", 1, 1, 0, 0, 1, 2, 0, 1, 15000.0f, 1},
      {"high-pass difference drops the low-pass", 1, 0, 0, 1, 1, 1, 2, 0, 100000.0f, 1},
      {"low-pass difference drops the high-pass", 0, 0, 1, 0, 0, 1, 0, 0, 15000.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    for (StageEnable e :
         {kEnFftLowpass, kEnPrefilter, kEnHighPass, kEnLateHighPass, kEnOldMultiband})
      s.enables[e] = 1;
    s.enables[kEnSingleband] = c.sb1;
    s.enables[kEnIldp] = c.ildp;
    s.lowpassDiff = c.lowpassDiff;
    s.highpassDiff = c.highpassDiff;
    s.earlyLowpass = 1;
    s.earlyLowpassHz = 15000.0f;
    FilterProbe* probes[4];
    const StageSlot slots[4] = {kSlotEarlyLowpass, kSlotPrefilter, kSlotSecondPrefilter,
                                kSlotDeferredPrefilter};
    for (int32_t k = 0; k < 4; ++k) {
      probes[k] = new FilterProbe();
      s.install(slots[k], probes[k]);
    }
    std::vector<float> x = testBlock(1024, 0);
    p.runBlock(0, 0, x.data());
    ASSERT_EQ(probes[0]->calls.size(), c.early);
    if (c.early) {
      EXPECT_EQ(probes[0]->calls[0].cutoff, 16000.0f);  // never below 16 kHz
    }
    ASSERT_EQ(probes[1]->calls.size(), c.pre);
    EXPECT_EQ(probes[1]->calls[0].cutoff, c.preCutoff);
    EXPECT_EQ(probes[1]->calls[0].highPass, c.preHighPass);
    EXPECT_EQ(probes[1]->calls[0].rows, x.data());
    if (c.pre == 2) {
      EXPECT_NE(probes[1]->calls[1].rows, x.data());  // the reference copy, low-pass only
      EXPECT_EQ(probes[1]->calls[1].highPass, 0);
    }
    ASSERT_EQ(probes[2]->calls.size(), c.second);
    ASSERT_EQ(probes[3]->calls.size(), c.late);
    for (const FilterProbe* probe : {probes[2], probes[3]}) {
      for (const FilterProbe::Call& call : probe->calls) {
        EXPECT_EQ(call.cutoff, 15500.0f);
        EXPECT_EQ(call.highPass, 1);
      }
    }
    if (c.late) {
      EXPECT_EQ(probes[3]->calls[0].rows, x.data());
    }
  }
}

}  // namespace

namespace {

TEST(ChainMultiband, EmphasisAndParallelMixFollowTheSwitches) {
  FftSetups setups;
  struct Case {
    const char* what;
    uint8_t parallel, combine;
    float tau1, tau2, mix;
    float gain;         // expected overall gain for a low tone (emphasis ~ 1 there)
    bool boostedHighs;  // a pre-emphasis stays on the block
  };
  const Case cases[] = {
      {"series, no emphasis", 0, 0, 0.0f, 0.0f, 0.5f, 6.0f, false},
      {"parallel mix", 1, 0, 0.0f, 0.0f, 0.25f, 0.25f * 3.0f + 0.75f * 2.0f, false},
      {"emphasis pairs cancel", 0, 0, 75.0f, 50.0f, 0.5f, 6.0f, false},
      {"combined: Multiband 1 keeps its pre-emphasis", 0, 1, 75.0f, 0.0f, 0.5f, 6.0f, true},
  };
  const int32_t n = 1024, bin = 200;  // 9.4 kHz at 48 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path<false> p(n, 1);
    ChainStages& s = *p.stages;
    BlockControls& k = s.controls;
    k.multiband1On = k.multiband2On = 1;
    k.parallelOn = c.parallel;
    k.combineOn = c.combine;
    s.mb1Preemphasis = c.tau1;
    s.mb2Preemphasis = c.tau2;
    s.parallelMix = c.mix;
    s.install(kSlotMultiband1, new GainStage(2.0f));
    s.install(kSlotMultiband2, new GainStage(3.0f));
    // ICN3 would limit the gained block to its reference copy.
    s.install(kSlotReferenceClipper, new ChainStage());
    std::vector<float> x = binSine(n, bin);
    const float in = rowPeak(x.data(), n);
    p.runBlock(0, 0, x.data());
    const double boost = std::sqrt(1.0 + std::pow(kTwoPi * bin * 48000.0 / n * 75e-6, 2.0));
    const double want = c.gain * (c.boostedHighs ? boost : 1.0);
    EXPECT_NEAR(rowPeak(x.data(), n) / in, want, 2e-3 * want);
  }
}

}  // namespace

namespace {

// One call a recorder saw: the method, the marks of its binding and the
// low-pass cut-off it was asked for.
struct RecordedCall {
  std::string method;
  int32_t wait, set;
  float cutoff;
  bool operator==(const RecordedCall&) const = default;
};

// Passes the signal through (without the clipper's own block order) and
// records each call; it stands in for clippers, filters, the AGC and
// plain stages alike.
template <class Kind>
class RecorderOf : public Kind {
 public:
  RecorderOf() { this->enable = 1; }
  void process(StageCall& call) override { record("process", call); }
  void record(const char* method, StageCall& call, float cutoff = 0.0f) {
    ChainStage::process(call);
    calls.push_back({method, call.binding.waitMark, call.binding.setMark, cutoff});
  }
  std::vector<RecordedCall> calls;
};

class CallRecorder : public RecorderOf<ClipperStage> {
 public:
  using Call = RecordedCall;
  void processMpx(StageCall& call) override { record("mpx", call); }
};

class FilterRecorder : public RecorderOf<FramedFilterStage> {
 public:
  void filter(StageCall& call, const FilterRequest& request) override {
    record("filter", call, request.lowpassHz);
  }
};

class AgcRecorder : public RecorderOf<AgcStage> {
 public:
  void processGain(StageCall& call) override { record("gain", call); }
};

template <class Recorder = CallRecorder, bool LowLatency>
Recorder* recordLocal(Path<LowLatency>& p, ChainLocal k) {
  auto* r = new Recorder();
  p.chains[0]->installLocal(k, r);
  return r;
}

TEST(ChainOutputPass, EnginesMarksAndGainsFollowThePass) {
  using Calls = std::vector<CallRecorder::Call>;
  const int32_t n = 1024;
  struct Case {
    const char* what;
    uint8_t fm, secondPass, amStereo, shared, bs412;
    int32_t mode;
    Calls f, f5, sharedCalls;
    float mainGain;
  };
  const Calls none;
  const Case cases[] = {
      {"one streaming pass on engine F",
       0,
       0,
       0,
       0,
       0,
       0,
       {{"process", 32, 33, 0}},
       none,
       none,
       1.0f},
      {"two passes: F, then F5",
       1,
       0,
       0,
       0,
       0,
       6,
       {{"process", 32, 33, 0}},
       {{"process", 37, 38, 0}},
       none,
       1.0f},
      {"mid/side form: two calls of F",
       0,
       0,
       1,
       0,
       0,
       0,
       {{"process", 32, 33, 0}, {"process", 34, 35, 0}},
       none,
       none,
       1.0f},
      {"shared clipper on the streaming route",
       0,
       0,
       0,
       1,
       0,
       0,
       none,
       none,
       {{"process", 40, 41, 0}},
       1.0f},
      {"BS.412 pass gain", 0, 0, 0, 0, 1, 0, {{"process", 32, 33, 0}}, none, none, 1.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path<false> p(n, 1);
    ChainStages& s = *p.stages;
    s.controls.fmOn = c.fm;
    s.controls.secondPass = c.secondPass;
    s.controls.processingMode = c.mode;
    s.controls.bs412Final = c.bs412;
    s.controls.bs412Location = 1;
    s.enables[kEnAmStereo] = c.amStereo;
    s.useSharedClipper = c.shared;
    s.bs412MaxDeviation = 60.0f;
    auto* shared = new CallRecorder();
    s.install(kSlotSharedClipper, shared);
    CallRecorder* f = recordLocal(p, kLocalFinalClipper);
    CallRecorder* f5 = recordLocal(p, kLocalSecondPassClipper);
    uint32_t state = s.noiseState;
    std::vector<float> x = testBlock(n, 5);
    const std::vector<float> in = withNoise(x, n, &state);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(f->calls, c.f);
    EXPECT_EQ(f5->calls, c.f5);
    EXPECT_EQ(shared->calls, c.sharedCalls);
    EXPECT_EQ(s.outputPathSwitch.load(), c.shared);
    EXPECT_EQ(s.publishedClipper.load(), c.shared ? static_cast<ChainStage*>(shared) : f);
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_NEAR(x[ch * kRow + i], c.mainGain * in[ch * kRow + i], 1e-6f) << ch << " " << i;
      }
    }
  }
}

// The output-path switch is handed from the block whose pass used the shared
// clipper to the next block's 412-2, which takes it: it is left set only when
// the later block used the shared clipper itself.
TEST(ChainOutputPass, NextBlockTakesTheOutputPathSwitch) {
  struct Case {
    uint8_t first, second;
  };
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{0, 1}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << int(c.first) << " then " << int(c.second));
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    s.install(kSlotSharedClipper, new CallRecorder());
    s.useSharedClipper = c.first;
    std::vector<float> x = testBlock(1024, 1);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(s.outputPathSwitch.load(), c.first);
    s.useSharedClipper = c.second;
    x = testBlock(1024, 2);
    p.runBlock(0, 1, x.data());
    EXPECT_EQ(s.outputPathSwitch.load(), c.second);
  }
}

TEST(ChainOutputPass, MpxStageAndShortLimitTime) {
  struct Case {
    int32_t outputMode;
    float limitTime;
    size_t mpxCalls, removerCalls, bandLimitCalls;
  };
  for (const Case c : {Case{3, 100.0f, 1, 1, 0}, Case{4, 50.0f, 0, 2, 1}}) {
    SCOPED_TRACE(c.outputMode);
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    s.controls.fmOn = 1;
    s.enables[kEnHardLimit] = 1;
    s.outputMode = c.outputMode;
    s.hardLimitTime = c.limitTime;
    s.fmLowpassOn = 1;
    s.fmLowpassHz = 15000.0f;
    auto* mpx = new CallRecorder();
    s.install(kSlotMpxClipper, mpx);
    CallRecorder* remover = recordLocal(p, kLocalPeakRemover);
    FilterRecorder* bandLimit = recordLocal<FilterRecorder>(p, kLocalBandLimit);
    std::vector<float> x = testBlock(1024, 1);
    p.runBlock(0, 0, x.data());
    ASSERT_EQ(mpx->calls.size(), c.mpxCalls);
    if (c.mpxCalls) {
      EXPECT_EQ(mpx->calls[0].method, "mpx");
    }
    EXPECT_EQ(remover->calls.size(), c.removerCalls);
    ASSERT_EQ(bandLimit->calls.size(), c.bandLimitCalls);
    if (c.bandLimitCalls) {
      EXPECT_EQ(bandLimit->calls[0].cutoff, 15500.0f);
    }
    EXPECT_EQ(s.compositeGain.load(), 1.0f);
  }
}

}  // namespace

namespace {

TEST(ChainAgc, DriveMatrixAndSeparateAgcShapeTheAgcInputAndOutput) {
  struct Case {
    float drive;
    uint8_t matrix;
    float k;
    uint8_t separate;
    float ll, lr, rl, rr;
  };
  const Case cases[] = {
      {1.0f, 0, 1.0f, 0, 1.0f, 0.0f, 0.0f, 1.0f},
      {2.0f, 0, 1.0f, 1, 2.0f, 0.0f, 0.0f, 2.0f},
      // Mid/side with the side halved on the way out: L' = 1.5 L + 0.5 R.
      {2.0f, 1, 0.5f, 0, 1.5f, 0.5f, 0.5f, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drive << " matrix " << int(c.matrix));
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    s.enables[kEnAgc] = 1;
    s.enables[kEnSeparateAgc] = c.separate;
    s.agcDrive = c.drive;
    s.agcMatrix = c.matrix;
    s.agcMatrixStereo = c.k;
    auto* agc = new AgcRecorder();
    s.install(kSlotAgc, agc);
    uint32_t state = s.noiseState;
    std::vector<float> x = testBlock(1024, 3);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    const std::vector<std::string> ops = c.separate ? std::vector<std::string>{"gain", "process"}
                                                    : std::vector<std::string>{"process"};
    ASSERT_EQ(agc->calls.size(), ops.size());
    for (size_t k = 0; k < ops.size(); ++k) EXPECT_EQ(agc->calls[k].method, ops[k]);
    for (int32_t i = 0; i < 1024; ++i) {
      const float l = in[i], r = in[kRow + i];
      ASSERT_NEAR(x[i], c.ll * l + c.lr * r, 1e-6f) << i;
      ASSERT_NEAR(x[kRow + i], c.rl * l + c.rr * r, 1e-6f) << i;
    }
  }
}

}  // namespace

namespace {

TEST(ChainFinalClip, OutputCTakesTheClippedBlockOnlyWithTwoPasses) {
  struct Case {
    int32_t mode;
    uint8_t fm;
    bool copied;
    uint8_t flagC;
  };
  for (const Case c : {Case{6, 1, true, 1}, Case{1, 1, false, 0}}) {
    SCOPED_TRACE(c.mode);
    const int32_t n = 1024;
    Path<false> p(n, 1);
    BlockControls& k = p.stages->controls;
    k.processingMode = c.mode;
    k.fmOn = c.fm;
    // Pass 1 clips the main buffer by 2; output C must keep the block as FC left it.
    p.chains[0]->installLocal(kLocalFinalClipper, new GainStage(2.0f));
    std::fill(p.outputs[0].outC.begin(), p.outputs[0].outC.end(), 7.0f);
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(n, 6);
    const std::vector<float> in = withNoise(x, n, &state);
    p.outputs[0].flagC = 9;
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(p.outputs[0].flagC, c.flagC);
    EXPECT_EQ(p.stages->secondOutput, c.copied ? 1 : 0);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_FLOAT_EQ(x[i], 2.0f * in[i]) << i;
      ASSERT_FLOAT_EQ(p.outputs[0].outC[i], c.copied ? in[i] : 7.0f) << i;
    }
  }
}

}  // namespace

namespace {

TEST(ChainFinalClip, DeesserFollowsThePreEmphasisSwitch) {
  for (uint8_t preEmphasis : {0, 1}) {
    SCOPED_TRACE(int(preEmphasis));
    Path<false> p(1024, 1);
    p.stages->enables[kEnDeesser] = 1;
    p.stages->controls.fmPreEmphasis = preEmphasis;
    auto* one = new CallRecorder();
    auto* two = new CallRecorder();
    p.stages->install(kSlotOnePassDeesser, one);
    p.stages->install(kSlotTwoPassDeesser, two);
    std::vector<float> x = testBlock(1024, 2);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(one->calls.size(), preEmphasis ? 0u : 1u);
    EXPECT_EQ(two->calls.size(), preEmphasis ? 1u : 0u);
  }
}

}  // namespace

namespace {

// SB2 as a stage whose published static gain changes from block to block.
class RisingGainStage : public ChainStage {
 public:
  RisingGainStage() { enable = 1; }
  void process(StageCall&) override {
    ++runs;
    staticGain.store(1.0f + 0.125f * static_cast<float>(runs), std::memory_order_release);
  }
  int32_t runs = 0;
};

// ICN3 as a stage that adds the reference copy to the block, so that the
// block carries the gain the AGC's prediction read.
class AddReferenceStage : public ChainStage {
 public:
  AddReferenceStage() { enable = 1; }
  void process(StageCall& call) override {
    for (int32_t i = 0; i < call.n; ++i) call.out[i] = call.in[i] + call.reference[i];
  }
};

// SB2 publishes a gain that rises from block to block; ICN3 adds the
// reference copy that the prediction scaled.
void predictedStages(ChainStages& s) {
  s.enables[kEnOldMultiband] = 1;  // a stage that needs the reference copy
  s.enables[kEnSecondSinglebandGain] = 1;
  s.install(kSlotSecondSinglebandGain, new RisingGainStage());
  s.install(kSlotReferenceClipper, new AddReferenceStage());
}

// The AGC's gain prediction reads the gains the previous block published,
// never those of whichever earlier block is still in the chain.
TEST(ChainAgc, GainPredictionReadsThePreviousBlockWhateverTheThreadCount) {
  const auto one = runBlocks(1, 16, predictedStages);
  // Block 3 predicted with the gain SB2 published after block 2: 1 + 3/8.
  const std::vector<float> x = testBlock(1024, 3);
  EXPECT_NEAR(one[3][5], x[5] * (1.0f + 1.125f * 1.375f), 1e-4f);
  for (int32_t threads : {2, 7}) {
    const auto many = runBlocks(threads, 16, predictedStages);
    for (int32_t b = 0; b < 16; ++b) {
      ASSERT_EQ(std::memcmp(one[b].data(), many[b].data(), sizeof(float) * one[b].size()), 0)
          << threads << " threads, block " << b;
    }
  }
}

}  // namespace

}  // namespace quillon
