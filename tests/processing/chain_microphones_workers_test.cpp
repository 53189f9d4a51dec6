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
#include "processing/chain/chain_agc.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_steps.h"
#include "processing/chain/chain_worker.h"
#include "processing/chain/emphasis_filter.h"
#include "processing/chain/main_chain.h"
#include "processing/frame_work.h"
#include "processing/path_layout.h"

namespace quillon {

namespace {

using namespace chain_test;

}  // namespace

namespace {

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
    if (rows > 0) {
      EXPECT_EQ(probe->channels, rows);
    }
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

// Counts the runs of each job's shares; a share of channel 0 may wait until
// the worker has taken channel 1's, so that both ways of running it occur.
struct ShareCounter : ChainJobTarget {
  static constexpr int32_t kJobs = 3000;
  void runJob(int32_t, int32_t channel) override {
    runs[job][channel].fetch_add(1);
    if (channel == 1) {
      if (std::this_thread::get_id() != poster) onWorker.fetch_add(1);
      started.store(job);
    } else if (job % 3 == 0) {
      // Bounded: a share the worker never takes fails the test, not hangs it.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (started.load() != job && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    }
  }
  int32_t job = 0;
  std::atomic<int32_t> started{-1};
  std::atomic<int32_t> onWorker{0};
  std::thread::id poster = std::this_thread::get_id();
  std::atomic<int32_t> runs[kJobs][2] = {};
};

// With take-back on, each share runs exactly once whoever claims it: a
// worker that wakes for a job already taken back neither runs it again nor
// posts a done that would let a later job return before its worker's share
// is over.
TEST(ChainWorkers, ATakenBackShareRunsOnceAndTheWorkerPostsNothingForIt) {
  FrameWork fw(false);
  {
    ProcessingChain chain(fw, 0);
    ASSERT_EQ(chain.records[1].notRunning, 0);
    chain.records[1].takeBack = 1;
    auto counter = std::make_unique<ShareCounter>();
    for (int32_t j = 0; j < ShareCounter::kJobs; ++j) {
      counter->job = j;
      postChannelJob(chain.records, 2, true, kJobMultibandNd + 3, counter.get());
      // Both shares are over when the post returns.
      ASSERT_EQ(counter->runs[j][0].load(), 1) << j;
      ASSERT_EQ(counter->runs[j][1].load(), 1) << j;
    }
    // Every third job waited for the worker; the others were free to go
    // either way.
    EXPECT_GE(counter->onWorker.load(), ShareCounter::kJobs / 3);
    int done = -1;
    sem_getvalue(&chain.records[1].done, &done);
    EXPECT_EQ(done, 0);
    fw.stopWorkers.store(1);
  }
}

// A stage that marks its posts as follow-ups wakes the worker at once and
// has it watch for them: each share runs once, channel 1 on the worker; by
// the time a post returns at most two start counts are left (a wake posted
// while the worker was already up, and the count that job's post left when
// the worker took the wake's in its place), so that no counts pile up to
// wake the worker later for nothing, and once the worker is idle they are
// gone; once the marks end, plain posts are served as before, with
// take-back on or off.
TEST(ChainWorkers, FollowUpPostsRunOnceOnTheWorkerAndLeaveNoStartPost) {
  FrameWork fw(false);
  {
    ProcessingChain chain(fw, 0);
    ChannelRecord& r = chain.records[1];
    ASSERT_EQ(r.notRunning, 0);
    auto counter = std::make_unique<ShareCounter>();
    auto startCount = [&] {
      int value = -1;
      sem_getvalue(&r.start, &value);
      return value;
    };
    constexpr int32_t kStages = 300;
    for (int32_t stage = 0; stage < kStages; ++stage) {
      r.takeBack = stage % 2;
      expectFollowUps(chain.records, 2, true, true);
      for (int32_t k = 0; k < 5; ++k) {
        counter->job = stage * 10 + k;
        postChannelJob(chain.records, 2, true, kJobMultiband1 + 1 + k, counter.get());
        ASSERT_EQ(counter->runs[counter->job][0].load(), 1) << stage << " " << k;
        ASSERT_EQ(counter->runs[counter->job][1].load(), 1) << stage << " " << k;
        ASSERT_LE(startCount(), 2) << stage << " " << k;
      }
      expectFollowUps(chain.records, 2, false);
      // A plain post after the follow-ups, as the next stage makes.
      counter->job = stage * 10 + 5;
      postChannelJob(chain.records, 2, true, kJobDeclipper, counter.get());
      ASSERT_EQ(counter->runs[counter->job][1].load(), 1) << stage;
    }
    // Without take-back every share of channel 1 is the worker's.
    EXPECT_GE(counter->onWorker.load(), kStages / 2 * 6);
    // A count left wakes the idle worker once for nothing, and is gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (startCount() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(startCount(), 0);
    int done = -1;
    sem_getvalue(&r.done, &done);
    EXPECT_EQ(done, 0);
    fw.stopWorkers.store(1);
  }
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

// The last mark a block has set or waited for when it begins the first main
// step that runs `slot` (with `enable`, unless any): a block past that mark
// has run the step.
int32_t markBeforeStep(int16_t slot, int32_t enable = -1) {
  int32_t passed = 0;
  for (int32_t i = 0; i < kMainStepCount; ++i) {
    const ChainStep& step = kMainSteps[i];
    passed = std::max<int32_t>(passed, step.waitBefore);
    if (step.slot == slot && (enable < 0 || step.enable == enable)) return passed;
    passed = std::max<int32_t>(passed, step.markAfter);
  }
  ADD_FAILURE() << "no step runs slot " << slot;
  return -1;
}

// The mark each gain publisher's block leaves its gain behind, against the
// place of the publisher's step in the chain's table: the prediction waits
// only as long as the latest publisher of the blocks before it needs.
TEST(ChainAgc, EachPublisherIsWaitedForPastTheMarkBeforeItsStep) {
  struct Case {
    const char* name;
    std::vector<StageEnable> on;
    uint8_t multiband1, multiband2, parallel;
    int32_t eqLocation, korbPlace;
    int32_t expected;
  };
  // Name, stage switches, Multiband 1, Multiband 2, parallel, equaliser
  // place, KORB place, the mark. In parallel Multiband 2 runs inside
  // Multiband 1's step, once that has left its band record.
  // clang-format off
  const Case cases[] = {
      {"nothing after the AGC section", {kEnPostAgcEngine, kEnPostAgcGain}, 0, 0, 0, 0, 0, 0},
      {"old multiband",                 {kEnOldMultiband},                  0, 0, 0, 0, 0, markBeforeStep(kSlotOldMultiband)},
      {"Multiband 1",                   {},                                 1, 0, 0, 0, 0, markBeforeStep(kSlotMultiband1)},
      {"Multiband 2 in series",         {},                                 0, 1, 0, 0, 0, markBeforeStep(kSlotMultiband2)},
      {"Multiband 2 in parallel",       {},                                 1, 1, 1, 0, 0, kMarkBandRecordWritten},
      {"equaliser at place 1",          {kEnEqualizer},                     0, 0, 0, 1, 0, markBeforeStep(kSlotEq0)},
      {"equaliser at place 2",          {kEnEqualizer},                     0, 0, 0, 2, 0, markBeforeStep(kSlotEq1)},
      {"equaliser at place 3",          {kEnEqualizer},                     0, 0, 0, 3, 0, markBeforeStep(kSlotEq2)},
      {"equaliser at place 4",          {kEnEqualizer},                     0, 0, 0, 4, 0, markBeforeStep(kSlotEq3)},
      {"bass multiband, first place",   {kEnBassMultiband},                 0, 0, 0, 0, 0, markBeforeStep(kSlotMultibandBass, kEnBassMultiband)},
      {"bass multiband, second place",  {kEnBassMultibandLate},             0, 0, 0, 0, 0, markBeforeStep(kSlotMultibandBass, kEnBassMultibandLate)},
      {"KORB equaliser at place 0",     {kEnKorbEq},                        0, 0, 0, 0, 0, markBeforeStep(kSlotKorb0)},
      {"KORB equaliser at place 1",     {kEnKorbEq},                        0, 0, 0, 0, 1, markBeforeStep(kSlotKorb1)},
      {"KORB equaliser at place 2",     {kEnKorbEq},                        0, 0, 0, 0, 2, markBeforeStep(kSlotKorb2)},
      {"SB2",                           {kEnSecondSinglebandGain},          0, 0, 0, 0, 0, markBeforeStep(kSlotSecondSinglebandGain)},
      {"ICN2",                          {kEnSecondSinglebandEngine},        0, 0, 0, 0, 0, markBeforeStep(kSlotSecondSinglebandEngine)},
      {"the latest of several",         {kEnKorbEq, kEnBassMultiband},      1, 0, 0, 0, 1, markBeforeStep(kSlotKorb1)},
  };
  // clang-format on
  for (const Case& c : cases) {
    ChainSettings s;
    for (StageEnable e : c.on) s.enables[e] = 1;
    s.controls.multiband1On = c.multiband1;
    s.controls.multiband2On = c.multiband2;
    s.controls.parallelOn = c.parallel;
    s.eqLocation = c.eqLocation;
    s.controls.korbPlace = c.korbPlace;
    EXPECT_EQ(gainsPublishedPast(s), c.expected) << c.name;
  }
}

// Multiband 1 as a stage that publishes a rising gain and notes when the
// second block reaches it.
class RisingMultiband : public ChainStage {
 public:
  RisingMultiband() { enable = 1; }
  void process(StageCall&) override {
    const int32_t n = ++runs;
    staticGain.store(1.0f + 0.125f * static_cast<float>(n), std::memory_order_release);
    if (n == 2) secondBlockHere.store(1, std::memory_order_release);
  }
  std::atomic<int32_t> runs{0};
  std::atomic<int32_t> secondBlockHere{0};
};

// ICN3 as a stage that holds the first block in the limiting section until
// the second block has reached Multiband 1 (or a generous time has passed),
// then adds the reference copy like AddReferenceStage.
class HoldingReferenceStage : public ChainStage {
 public:
  explicit HoldingReferenceStage(const RisingMultiband* m) : multiband(m) { enable = 1; }
  void process(StageCall& call) override {
    if (++runs == 1) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!multiband->secondBlockHere.load(std::memory_order_acquire) &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawSecondBlock = multiband->secondBlockHere.load(std::memory_order_acquire);
    }
    for (int32_t i = 0; i < call.n; ++i) call.out[i] = call.in[i] + call.reference[i];
  }
  const RisingMultiband* multiband;
  int32_t runs = 0;
  int32_t sawSecondBlock = -1;
};

// With Multiband 1 the last stage whose gain the prediction reads, the next
// block predicts (and runs Multiband 1) while the block before is still in
// its limiting section, and reads the gain that block's Multiband 1 left.
TEST(ChainAgc, PredictionGoesOnOnceTheLastGainItReadsIsPublished) {
  Path<false> p(1024, 2);
  p.stages->enables[kEnOldMultiband] = 1;  // a stage that needs the reference copy
  p.stages->controls.multiband1On = 1;
  auto* multiband = new RisingMultiband();
  auto* holding = new HoldingReferenceStage(multiband);
  p.stages->install(kSlotMultiband1, multiband);
  p.stages->install(kSlotReferenceClipper, holding);
  std::vector<std::vector<float>> out = {testBlock(1024, 0), testBlock(1024, 1)};
  std::thread first([&] { p.runBlock(0, 0, out[0].data()); });
  std::thread second([&] { p.runBlock(1, 1, out[1].data()); });
  first.join();
  second.join();
  EXPECT_EQ(holding->sawSecondBlock, 1);
  // Block 1 predicted with the gain block 0's Multiband 1 published: 1 + 1/8.
  const std::vector<float> x = testBlock(1024, 1);
  EXPECT_NEAR(out[1][5], x[5] * (1.0f + 1.125f * 1.125f), 1e-4f);
}

}  // namespace

}  // namespace quillon
