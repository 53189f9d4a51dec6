#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_worker.h"
#include "processing/chain/main_chain.h"
#include "processing/frame_work.h"

namespace {

constexpr int32_t kRow = kChannelRowStride;

// Multiplies the signal by a fixed gain (a stand-in with a visible effect).
class GainStage : public ChainStage {
 public:
  explicit GainStage(float g) : gain(g) { enable = 1; }
  void process(StageCall& call) override {
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = gain * call.in[c * kRow + i];
    }
  }
  float gain;
};

// One-pole filter whose state runs from block to block: its output depends
// on the order in which blocks reach it.
class OnePoleStage : public ChainStage {
 public:
  OnePoleStage() { enable = 1; }
  void process(StageCall& call) override {
    for (int32_t c = 0; c < 2 && c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) {
        state[c] = 0.75f * state[c] + 0.25f * call.in[c * kRow + i];
        call.out[c * kRow + i] = state[c];
      }
    }
  }
  float state[2] = {};
};

template <bool Lqll>
struct Path {
  explicit Path(int32_t n, int32_t threads) : fw(Lqll), stages(buildChainStages(fw)) {
    geometry.update(n, n / 2, n == 128 ? 7 : (n == 256 ? 8 : 10), 48000.0f);
    for (int32_t t = 0; t < threads; ++t) {
      chains.emplace_back(new ProcessingChain<Lqll>(fw, t));
      pools.emplace_back(new ScratchPool());
    }
    stages->enables[kEnCompositeClip] = 1;
  }
  ~Path() {
    fw.stopWorkers.store(1);
    chains.clear();
  }

  // One block as a processing thread runs it: start marks, chain, finish.
  void runBlock(int32_t thread, int32_t slot, float* main, StageTrace* trace = nullptr,
                int32_t* lastMarks = nullptr, float* mic = nullptr) {
    BlockOrder& order = fw.blockOrder;
    order.threadSlot[thread] = slot;
    order.signalStage(thread, 1, 0);
    order.waitStage(thread, 2, 2, 0);
    order.signalStage(thread, 3, 0);
    const int32_t counts[4] = {2, 2, 2, 2};
    chains[thread]->prepareBlock(stages->controls, geometry, pools[thread].get(), 2, counts);
    const char* label = "Framework";
    uint8_t flagC = 0, flagD = 0;
    ChainBlock block;
    block.main = main;
    block.mic = mic;
    block.outC = outC.data();
    block.outD = outD.data();
    block.flagC = &flagC;
    block.flagD = &flagD;
    block.stageLabel = &label;
    block.trace = trace;
    runChainBlock(fw, *stages, *chains[thread], thread, geometry, 2, block);
    if (lastMarks) {
      lastMarks[0] = order.marks[slot][0].load();
      lastMarks[1] = order.marks[slot][1].load();
    }
    order.signalStage(thread, kMarkFinished, 1);
    order.signalStage(thread, kMarkFinished, 0);
  }

  FrameWork fw;
  std::unique_ptr<ChainStages> stages;
  FrameGeometry geometry{};
  std::vector<std::unique_ptr<ProcessingChain<Lqll>>> chains;
  std::vector<std::unique_ptr<ScratchPool>> pools;
  std::vector<float> outC = std::vector<float>(2 * kRow);
  std::vector<float> outD = std::vector<float>(2 * kRow);
};

std::vector<float> testBlock(int32_t n, int32_t seed) {
  std::vector<float> x(2 * kRow, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = 0.5f * std::sin(0.01f * float(i + seed * n));
    x[kRow + i] = 0.25f * std::cos(0.013f * float(i + seed * n));
  }
  return x;
}

// The block as the chain must leave it when no stage changes it.
std::vector<float> withNoise(std::vector<float> x, int32_t n, uint32_t* state) {
  for (int32_t i = 0; i < n; ++i) {
    const float d = nextDenormalNoise(state);
    x[i] += d;
    x[kRow + i] += d;
  }
  return x;
}

void enableAll(ChainStages& s) {
  for (auto& e : s.enables) e = 1;
  for (ChainStage* o : s.slots) {
    if (o) o->enable = 1;
  }
}

void installEverywhere(ChainStages& s, float gain) {
  for (int32_t k = 0; k < kSlotCount; ++k) {
    if (s.slots[k]) s.install(static_cast<StageSlot>(k), new GainStage(gain));
  }
}

void expectRowsEqual(const std::vector<float>& got, const std::vector<float>& want, int32_t n) {
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(got[c * kRow + i], want[c * kRow + i]) << "channel " << c << " sample " << i;
    }
  }
}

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
  struct Case { bool lqll; int32_t n; int32_t lane0; };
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
    "Chain_HQ PC IN", "Chain_HQ PC ANAL FM DE", "Chain_HQ PC PN", "Chain_HQ PC DC",
    "Chain_HQ PC DQ", "Chain_HQ PC PN2", "Chain_HQ PC DL", "Chain_HQ DR", "Chain_HQ PC FH",
    "Chain_HQ PC NG ETC", "Chain_HQ PC II", "Chain_HQ PC PR ETC", "Chain_HQ PC ST",
    "Chain_HQ PC SD", "Chain_HQ PC DL", "Chain_HQ PC ND", "Chain_HQ PC PE",
    "Chain_HQ PN-MIC", "Chain_HQ DR-MIC", "Chain_HQ NG-MIC", "Chain_HQ AGC2-MIC",
    "Chain_HQ MB3-MIC", "Chain_HQ SB-MIC", "Chain_HQ PC AG", "Chain_HQ PC ICN1",
    "Chain_HQ PC AG2", "Chain_HQ PC AG-C", "Chain_HQ PC AG-C2", "Chain_HQ PC EQ",
    "Chain_HQ PC KORB0", "Chain_HQ PC WENA0", "Chain_HQ PC MB2", "Chain_HQ PC MB3",
    "Chain_HQ PC EQ 2", "Chain_HQ PC KORB1", "Chain_HQ PC WENA1", "Chain_HQ PC EQ 3",
    "Chain_HQ PC KORB2", "Chain_HQ PC WENA2", "Chain_HQ PC LP ETC", "Chain_HQ PC SB1",
    "Chain_HQ PC SB2", "Chain_HQ PC ICN2", "Chain_HQ PC EQ 4", "Chain_HQ PC 412-1",
    "Chain_HQ PC ILDP", "Chain_HQ PC ICN3", "Chain_HQ PC LP2 ETC", "Chain_HQ PC ES",
    "Chain_HQ PC FC", "Chain_HQ PC 412-1B", "Chain_HQ PC C/L", "Chain_HQ PC 412-2",
    "pass", "Chain_HQ PC END",
};

// `passes` holds the label of each output pass.
std::vector<std::string> expectedOrder(bool lqll, bool mic, bool eq,
                                       const std::vector<std::string>& passes) {
  std::vector<std::string> out;
  for (const char* l : kNormalOrder) {
    const std::string s = l;
    if (!mic && s.find("-MIC") != std::string::npos) continue;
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

template <bool Lqll>
std::vector<std::string> traceOf(bool mic, int32_t eqLocation, uint8_t fm, int32_t mode) {
  Path<Lqll> p(Lqll ? 256 : 1024, 1);
  p.stages->enables[kEnMicChain] = mic;
  p.stages->eqLocation = eqLocation;
  p.stages->controls.fmOn = fm;
  p.stages->controls.processingMode = mode;
  p.stages->controls.secondPass = 1;
  std::vector<float> x = testBlock(p.geometry.size, 0);
  StageTrace trace;
  p.runBlock(0, 0, x.data(), &trace);
  std::vector<std::string> out;
  for (int32_t k = 0; k < trace.count && k < StageTrace::kCapacity; ++k) out.push_back(trace.labels[k]);
  return out;
}

TEST(ChainOrder, StageLabelsFollowTheSpecifiedList) {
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
  struct Case { int32_t hearPoint; uint8_t hearEnabled; float want; };
  // MB2 (hear position 41) doubles, SB2 (61) triples.
  const Case cases[] = {{61, 1, 2.0f}, {62, 1, 6.0f}, {41, 1, 1.0f}, {99, 1, 6.0f}, {10, 0, 6.0f}};
  for (const Case& c : cases) {
    Path<false> p(1024, 1);
    p.stages->enables[kEnOldMultiband] = 1;
    p.stages->enables[kEnSb2] = 1;
    p.stages->install(kSlotMb2, new GainStage(2.0f));
    p.stages->install(kSlotSb2, new GainStage(3.0f));
    p.stages->hearEnabled = c.hearEnabled;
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
  p.stages->controls.endControl1 = 1;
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
  delete p.chains[0]->local[kLocalClipperF5];
  p.chains[0]->local[kLocalClipperF5] = new ExtremeClipper();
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
  p.stages->micChannels = 1;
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
    p.stages->micChannels = counts[b];
    std::vector<float> x = testBlock(1024, b);
    p.runBlock(0, b % 8, x.data(), nullptr, nullptr, mic.data());
  }
  EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), note), 2);
}

// Multiband 1 writes the block number into its band record; Multiband 2
// notes what it was given.
class BandWriter : public ChainStage {
 public:
  void process(StageCall& call) override {
    if (call.bandOutput) call.bandOutput->bands = ++blocks;
  }
  int32_t blocks = 0;
};

class BandReader : public ChainStage {
 public:
  void process(StageCall& call) override {
    given = call.bandInput;
    seen = call.bandInput ? call.bandInput->bands : -1;
  }
  const BandRecord* given = nullptr;
  int32_t seen = 0;
};

TEST(ChainMultiband, SecondCompressorReadsThisBlocksCopyOfTheBandRecord) {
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
    EXPECT_EQ(reader->given, &p.chains[0]->bandRecordCopy);
  }
}

std::vector<std::vector<float>> runBlocks(int32_t threads, int32_t blocks) {
  Path<false> p(1024, threads);
  p.stages->enables[kEnPostAgc2] = 1;
  p.stages->enables[kEnFcPre] = 1;
  p.stages->install(kSlotPostAgc2, new OnePoleStage());
  p.stages->install(kSlotFcPre, new OnePoleStage());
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

TEST(ChainThreads, OutputIsIdenticalForOneTwoAndSevenThreads) {
  const auto one = runBlocks(1, 24);
  for (int32_t threads : {2, 7}) {
    const auto many = runBlocks(threads, 24);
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
    ProcessingChain<false> chain(fw, 0);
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

TEST(ChainWorkers, LowLatencyChainHasNoRunningWorker) {
  FrameWork fw(true);
  ProcessingChain<true> chain(fw, 2);
  EXPECT_EQ(chain.records[0].notRunning, 1);
  EXPECT_STREQ(chain.workers[0]->name, "ProcessingChain<LQLL>[2]::Channel[0]");
  EXPECT_EQ(chain.local[kLocalClipperF], nullptr);
  EXPECT_EQ(chain.local[kLocalCompositeClip0], nullptr);
  ThreadRecorder r;
  postChannelJob(chain.records, 2, false, 61, &r);  // blocks never use workers here
  EXPECT_EQ(r.ids[1], std::this_thread::get_id());
}

}  // namespace

namespace {

TEST(ChainHostTest, ChainsAreCreatedOnTheFirstBlockOfTheirThread) {
  for (bool lqll : {false, true}) {
    FrameWork fw(lqll);
    ChainHost host(fw);
    EXPECT_EQ(host.normal[0] != nullptr, !lqll);
    EXPECT_EQ(host.lowLatency[0], nullptr);
    FrameGeometry g{};
    g.update(256, 128, 8, 48000.0f);
    auto pool = std::make_unique<ScratchPool>();
    const int32_t counts[4] = {2, 2, 2, 2};
    fw.blockOrder.threadSlot[2] = 0;
    fw.blockOrder.signalStage(2, 1, 0);
    host.prepareBlock(2, g, pool.get(), 2, counts);
    EXPECT_EQ(lqll ? host.lowLatency[2] != nullptr : host.normal[2] != nullptr, true);
    EXPECT_EQ(host.normal[1], nullptr);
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
    EXPECT_EQ(host.normal[0], nullptr);
  }
}

}  // namespace
