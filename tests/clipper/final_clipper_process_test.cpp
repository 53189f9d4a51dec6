// The process step's handling of channels, workers, scratch and bad
// samples.

#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "blocks/clip/clip_engine.h"
#include "blocks/composite_filter.h"
#include "clip_runner.h"
#include "clip_signals.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/final_clipper_job.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/aligned.h"
#include "dsp/highs_rc.h"
#include "runtime/block_order.h"

namespace quillon {
namespace clip_test {
namespace {

// 16 blocks; on the 32-bit ARM build (an emulator, or the board, at a
// fraction of the host's speed) 4, each with channel 1 on the worker.
#if defined(__arm__)
constexpr int32_t kProcessLength = 8192;
#else
constexpr int32_t kProcessLength = 32768;
#endif

TEST(ClipperThreaded, WorkerOnAndOffGiveTheSameBits) {
  const std::vector<double> left =
      scaled(pinkProgramme(kProcessLength, 15000.0, 21), 3.16 * kFullScale);
  const std::vector<double> right =
      scaled(pinkProgramme(kProcessLength, 15000.0, 22), 3.16 * kFullScale);
  for (bool drivers : {false, true}) {
    installEngineDrivers(drivers);
    ClipRunner inline_;
    const auto a = inline_.run({left, right});
    ClipRunner threaded;
    FinalClipperJob job;
    job.clipper = threaded.clipper.get();
    threaded.clipper->jobTarget = &job;
    threaded.useWorkers = 1;
    std::vector<std::vector<double>> b;
    int32_t jobs = 0;
    {
      Worker worker(threaded.records[1]);
      b = threaded.run({left, right});
      jobs = worker.jobs.load();
    }
    EXPECT_EQ(jobs, threaded.frames);  // channel 1 ran on the worker every block
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < kProcessLength; ++i) ASSERT_EQ(a[c][i], b[c][i]) << c << " " << i;
    }
    installEngineDrivers(false);
  }
}

// Holds channel 1's share on the worker until `released` says so or a
// second has passed, and notes whether it was released.
struct HeldJob : FinalClipperJob {
  std::function<bool()> released;
  std::atomic<bool> releasedWhileHeld{false};
  void runJob(int32_t code, int32_t channel) override {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!released() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    releasedWhileHeld.store(released());
    FinalClipperJob::runJob(code, channel);
  }
};

// The engines' history buffers as the chains' clippers share them.
struct SharedHistory {
  SharedHistory() {
    for (float*& b : buffers) b = static_cast<float*>(alignedZeroedAllocOrDie(kEngineBufferBytes));
  }
  ~SharedHistory() {
    for (float* b : buffers) alignedFree(b);
  }
  float* buffers[4] = {};
};

// Two consecutive blocks of a loud programme, each in its own chain's
// clipper, the engines' history shared: the first block's output, then the
// next one's. With `held` they run at once, channel 1 of the first block
// held on the worker until the next block's call has returned (or a second
// has passed; `wentThrough` says which); else one after the other.
std::vector<std::vector<double>> twoBlocks(bool held, bool* wentThrough) {
  constexpr int32_t kOrder = 11, hop = 1 << (kOrder - 1);
  std::vector<std::vector<double>> in[2], out[2];
  for (int32_t b = 0; b < 2; ++b) {
    for (uint32_t c = 0; c < 2; ++c)
      in[b].push_back(scaled(pinkProgramme(hop, 15000.0, 23 + 2 * b + c), 3.16 * kFullScale));
  }
  SharedHistory history;
  BlockOrder order(4);
  order.waitLimitMs = 60000;  // the hold must not end a wait
  ClipRunner first(kOrder, nullptr, 0, history.buffers), next(kOrder, nullptr, 0, history.buffers);
  for (int32_t b = 0; b < 2; ++b) {
    ClipRunner& r = b == 0 ? first : next;
    order.threadSlot[b] = b;
    r.order = &order;
    r.orderThread = b;
    r.waitMark = kMarkClipperMidSide;
    r.signalMark = kMarkClipperMidSideDone;
    // Both blocks have passed everything before the clipper.
    for (int32_t lane = 0; lane < 2; ++lane) order.signalStage(b, kMarkMpxPower, lane);
  }
  HeldJob job;
  job.clipper = first.clipper.get();
  std::atomic<bool> nextDone{false};
  job.released = [&] { return !held || nextDone.load(); };
  first.clipper->jobTarget = &job;
  first.useWorkers = 1;
  {
    Worker worker(first.records[1]);
    if (held) {
      std::thread a([&] { out[0] = first.run(in[0]); });
      std::thread b([&] {
        out[1] = next.run(in[1]);
        nextDone.store(true);
      });
      a.join();
      b.join();
    } else {
      out[0] = first.run(in[0]);
      out[1] = next.run(in[1]);
    }
    EXPECT_EQ(worker.jobs.load(), 1);
  }
  *wentThrough = held && job.releasedWhileHeld.load();
  EXPECT_EQ(first.clippedFrames, 1);
  EXPECT_EQ(next.clippedFrames, 1);
  EXPECT_EQ(order.gaveUp.load(), 0);
  out[0].insert(out[0].end(), out[1].begin(), out[1].end());
  return out[0];
}

// While the first block's call has yet to run channel 1 on the worker
// (whose kernel takes its turn in the shared history there), the next
// block's call must wait, whatever mark the first call has reached: both
// blocks then give the bits they give one after the other.
TEST(ClipperThreaded, NextBlockWaitsForTheWorkersShare) {
  installEngineDrivers(true);
  bool wentThrough = false;
  const std::vector<std::vector<double>> inTurn = twoBlocks(false, &wentThrough);
  const std::vector<std::vector<double>> atOnce = twoBlocks(true, &wentThrough);
  EXPECT_FALSE(wentThrough) << "the next block went through before channel 1 ran";
  for (size_t k = 0; k < inTurn.size(); ++k) {
    for (size_t i = 0; i < inTurn[k].size(); ++i)
      ASSERT_EQ(inTurn[k][i], atOnce[k][i])
          << "block " << k / 2 << " channel " << k % 2 << " at " << i;
  }
  installEngineDrivers(false);
}

// With the drivers a damaged input sample is taken out before the engines
// (one NaN would spread through the frame's transforms into all of it):
// the frame is still clipped, the sample reads 0, its neighbours keep their
// level.
TEST(ClipperProcess, DriversTakeDamagedSamplesOutBeforeTheEngines) {
  installEngineDrivers(true);
  ClipRunner runner;
  installEngineDrivers(false);
  std::vector<float> rows(2 * 4224, 0.0f);
  for (int32_t i = 0; i < 4096; ++i)
    rows[i] = float(2.0 * kFullScale * std::sin(2 * kPi * 1000.0 * i / kRate)) * runner.window[i];
  rows[2048] = std::numeric_limits<float>::quiet_NaN();
  rows[2049] = 1e9f;
  FinalClipperCall call;
  call.geometry = &runner.geometry;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 1;
  ASSERT_TRUE(runner.clipper->process(call));
  EXPECT_GT(runner.clipper->lastPasses[0], 0);
  float peak = 0.0f;
  for (int32_t i = 0; i < 4096; ++i) {
    ASSERT_TRUE(std::isfinite(rows[i])) << i;
    peak = std::max(peak, std::fabs(rows[i]));
  }
  EXPECT_GT(peak, 0.9f * kFullScale);
  EXPECT_LE(peak, 1.122f * kFullScale);
}

// A 62.5 Hz tone at twice full scale under a 1 kHz tone at `mids` of full
// scale: the bass the bass clip takes, its threshold lowered by the mids.
std::vector<double> bassUnderMids(double mids) {
  std::vector<double> x = sine(12288, 62.5);
  const std::vector<double> m = sine(12288, 1000.0);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 2.0 * kFullScale * x[i] + mids * kFullScale * m[i];
  return x;
}

// The meters keep the lowest bass clip threshold of core A since their
// restart: loud mids lower it, quiet mids leave it high; without a restart a
// quiet stretch keeps the low value, after one it starts again.
TEST(ClipperProcess, MetersKeepTheLowestBassThresholdSinceTheirRestart) {
  installEngineDrivers(true);
  ClipRunner quiet, loud, restarted;
  installEngineDrivers(false);
  quiet.run({bassUnderMids(0.02)});
  loud.run({bassUnderMids(0.5)});
  const float high = quiet.clipper->options.meterMinFirst[0];
  const float low = loud.clipper->options.meterMinFirst[0];
  EXPECT_LT(low, high - 0.05f);
  EXPECT_GE(low, 0.3f);
  EXPECT_LE(high, 1.0f);
  // Without a restart the quiet programme keeps the loud one's minimum.
  loud.run({bassUnderMids(0.02)});
  EXPECT_EQ(loud.clipper->options.meterMinFirst[0], low);
  // After one it reads the quiet programme's threshold again.
  restarted.run({bassUnderMids(0.5)});
  restarted.clipper->meterRestart[0] = 1;
  restarted.run({bassUnderMids(0.02)});
  EXPECT_NEAR(restarted.clipper->options.meterMinFirst[0], high, 1e-3);
  // The raised threshold is never below the threshold itself.
  EXPECT_GE(quiet.clipper->options.meterMinSecond[0], high - 1e-6f);
}

// The pre-limiter display's record: changed once the engines have taken
// the values, quiet while they stay, changed again when a pre-limiter
// setting changes.
TEST(ClipperProcess, PreLimiterRecordChangesWithItsSettings) {
  ClipperSettings live;
  fillBuiltInClipperSettings(&live);
  live.LdZarDef = 0;
  ClipRunner runner(12, &live);
  const std::vector<std::vector<double>> in = {scaled(sine(8192, 440.0), 2.0 * kFullScale)};
  runner.run(in);
  auto& record = runner.clipper->preLimiter;
  EXPECT_EQ(record.changed.exchange(0), 1);
  runner.run(in);
  EXPECT_EQ(record.changed.load(), 0);
  live.LdPreLvC *= 0.5f;
  runner.run(in);
  EXPECT_EQ(record.changed.exchange(0), 1);
  EXPECT_EQ(record.levels[0], live.LdPreLvC);
}

TEST(ClipperThreaded, OneChannelPostsNothing) {
  ClipRunner runner;
  FinalClipperJob job;
  job.clipper = runner.clipper.get();
  runner.clipper->jobTarget = &job;
  runner.useWorkers = 1;
  Worker worker(runner.records[1]);
  runner.run({scaled(sine(16384, 440.0), 2.0 * kFullScale)});
  EXPECT_EQ(worker.jobs.load(), 0);
  int value = -1;
  sem_getvalue(&runner.records[1].start, &value);
  EXPECT_EQ(value, 0);
}

TEST(ClipperProcess, CompositePassWithOneChannelRunsBothEngines) {
  ClipRunner runner;
  std::vector<float> rows(2 * 4224, 0.0f);
  for (int32_t i = 0; i < 4096; ++i)
    rows[i] = float(3.0 * kFullScale * std::sin(2 * kPi * 300.0 * i / kRate)) * runner.window[i];
  for (int32_t i = 0; i < 4096; ++i) rows[4224 + i] = 123.0f;
  FinalClipperCall call;
  call.geometry = &runner.geometry;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 1;
  call.compositePass = 1;
  ASSERT_TRUE(runner.clipper->process(call));
  EXPECT_GT(runner.clipper->lastPasses[0], 0);
  EXPECT_EQ(runner.clipper->lastPasses[1], runner.clipper->lastPasses[0]);
  for (int32_t i = 0; i < 4096; ++i) {
    ASSERT_LE(std::fabs(rows[i]), kFullScale * runner.window[i] * 1.0001f) << i;
    ASSERT_EQ(rows[4224 + i], 123.0f) << i;  // one channel in, one out
  }
}

// A composite pass that takes the shortcut ("Also composite clip low
// frequencies" at CPU limit level 0) on a clipper whose worker part has no
// clip-stage runner: the engines still run whole, so the block comes out
// under the ceiling.
TEST(ClipperProcess, CompositeShortcutWithoutStageRunnerStillClips) {
  ClipperSettings live;
  fillBuiltInClipperSettings(&live);
  live.LdZarDef = 0;
  live.COMPOST = 1;
  ClipRunner runner(12, &live, 1);
  ASSERT_NE(runner.clipper->workerPart, nullptr);
  ASSERT_EQ(runner.clipper->workerPart->stages, nullptr);
  auto composite = std::make_unique<CompositeFilter>();
  runner.composite = composite.get();
  const int32_t length = 16384;
  const auto out = runner.run({scaled(pinkProgramme(length, 15000.0, 51), 3.16 * kFullScale),
                               scaled(pinkProgramme(length, 15000.0, 52), 3.16 * kFullScale)});
  EXPECT_EQ(runner.clippedFrames, runner.frames);
  for (int32_t c = 0; c < 2; ++c)
    EXPECT_LT(20.0 * std::log10(peakOf(out[c], 0, length) / kFullScale), 1.0) << c;
}

// The four bass levels give up the pilot and RDS share on a composite pass
// without low composite clipping, whatever the refinement level says; with
// low composite clipping (or outside a composite pass) they stay whole.
TEST(ClipperProcess, CarrierShareLowersTheBassLevelsOfACompositePass) {
  ClipperSettings live;
  fillBuiltInClipperSettings(&live);
  live.LdZarDef = 0;
  live.LdMBClip = 0.8f;
  live.LdBsNRA = 0.9f;
  live.LdBsClDy = 0.6f;
  live.LdBsDeMx = 1.2f;
  struct Case {
    uint8_t compositePass, lowComposite;
    double factor;
  };
  for (const Case c : {Case{1, 0, 0.75}, Case{1, 1, 1.0}, Case{0, 0, 1.0}}) {
    live.COMPOST = c.lowComposite;
    live.COMPOSH = 0;
    ClipRunner runner(12, &live);
    runner.clipper->options.carrierShare = 0.25f;
    runner.clipper->options.refinementLevel = 1.0f;
    std::vector<float> rows(2 * 4224, 0.0f);
    FinalClipperCall call;
    call.geometry = &runner.geometry;
    call.inA = call.inB = rows.data();
    call.out = rows.data();
    call.channelCount = 2;
    call.compositePass = c.compositePass;
    runner.clipper->process(call);
    const ClipEngineParams& p = runner.clipper->channelEngine[0]->params;
    EXPECT_FLOAT_EQ(p.midBassClip, float(0.8 * c.factor)) << int(c.compositePass);
    EXPECT_FLOAT_EQ(p.bassClip, float(0.9 * c.factor)) << int(c.lowComposite);
    EXPECT_FLOAT_EQ(p.bassThresholdLowering, float(0.6 * c.factor));
    EXPECT_FLOAT_EQ(p.bassKickRaise, float(1.2 * c.factor));
  }
}

// The side analysis of a composite pass follows the call's CPU limit level
// (none from level 4 on), not whatever clip mode the stage runner was left
// with: a runner set up at level 0 must not analyse a level-5 block.
TEST(ClipperProcess, SideAnalysisFollowsTheCallsCpuLimitLevel) {
  struct Case {
    int32_t level;
    uint8_t side;
  };
  for (const Case c : {Case{0, 1}, Case{3, 1}, Case{4, 0}, Case{5, 0}}) {
    ClipRunner runner(12, nullptr, 1);
    ASSERT_NE(runner.clipper->workerPart, nullptr);
    ClipStageRunner stages;
    stages.frameOrder = 12;
    stages.clipMode = 0;
    stages.side.sideAnalysisOn = 1 - c.side;
    runner.clipper->workerPart->stages = &stages;
    runner.clipper->options.cpuLimitLevel = c.level;
    std::vector<float> rows(2 * 4224, 0.0f);
    for (int32_t i = 0; i < 4096; ++i) {
      rows[i] = float(2.0 * kFullScale * std::sin(2 * kPi * 300.0 * i / kRate)) * runner.window[i];
      rows[4224 + i] = 0.5f * rows[i];
    }
    FinalClipperCall call;
    call.geometry = &runner.geometry;
    call.inA = call.inB = rows.data();
    call.out = rows.data();
    call.channelCount = 2;
    call.compositePass = 1;
    runner.clipper->process(call);
    runner.clipper->workerPart->stages = nullptr;
    EXPECT_EQ(stages.side.sideAnalysisOn, c.side) << "level " << c.level;
    EXPECT_EQ(stages.clipMode, c.level);
  }
}

TEST(ClipperProcess, FailedScratchClaimPassesTheBlockThrough) {
  ClipRunner runner;
  float* held[kScratchCount];
  for (float*& h : held) h = claim_ss(runner.pool.get());
  std::vector<float> rows(2 * 4224, 0.0f);
  for (int32_t i = 0; i < 4096; ++i) rows[i] = 50000.0f * runner.window[i];
  rows[100] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> before = rows;
  FinalClipperCall call;
  call.geometry = &runner.geometry;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 1;
  EXPECT_FALSE(runner.clipper->process(call));
  for (int32_t i = 0; i < 4096; ++i) {
    if (i == 100) {
      EXPECT_EQ(rows[i], 0.0f);  // still sanitised
    } else {
      ASSERT_EQ(rows[i], before[i]) << i;
    }
  }
  for (float*& h : held) release_ss(runner.pool.get(), &h);
  // With its buffers back the next block is clipped.
  EXPECT_TRUE(runner.clipper->process(call));
  EXPECT_LE(rows[2048], kFullScale * 1.0001f);
}

TEST(ClipperProcess, OutputIsSanitised) {
  // A ceiling far above the sanitising limit lets the values reach the
  // output copy: +-400,000 and beyond, and NaN, become 0.
  ClipRunner runner;
  runner.clipper->options.ceiling[0] = runner.clipper->options.ceiling[1] = 100.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {399999.0f, 400000.0f, -400000.0f, -399999.0f, 1e6f, nan, 17.0f};
  const float want[] = {399999.0f, 0.0f, 0.0f, -399999.0f, 0.0f, 0.0f, 17.0f};
  std::vector<float> rows(2 * 4224, 0.0f);
  for (int32_t k = 0; k < 7; ++k) rows[2048 + k] = values[k];
  FinalClipperCall call;
  call.geometry = &runner.geometry;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 1;
  ASSERT_TRUE(runner.clipper->process(call));
  for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(rows[2048 + k], want[k]) << k;
}

TEST(ClipperProcess, FrameWithoutTransformIsHardClipped) {
  ClipRunner runner;
  FrameGeometry g = runner.geometry;
  g.size = 3000;  // no power of two: no transform, no window of that size
  std::vector<float> rows(2 * 4224, 0.0f);
  for (int32_t i = 0; i < 3000; ++i) rows[i] = 90000.0f;
  FinalClipperCall call;
  call.geometry = &g;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 1;
  runner.clipper->process(call);
  EXPECT_EQ(runner.clipper->lastPasses[0], 0);
  EXPECT_EQ(rows[10], float(kFullScale));
}

// The engines' 23 stage buffers come from the same pool as the four work
// areas: with room for the four but not for all 27 the block passes
// through, and either way the pool gets every buffer back.
TEST(ClipperProcess, StageBuffersComeFromThePoolAndGoBack) {
  ClipRunner runner;
  auto inUse = [&] {
    int32_t k = 0;
    for (uint8_t u : runner.pool->ss_inuse) k += u;
    return k;
  };
  for (int32_t free : {26, 27}) {
    std::vector<float*> held(kScratchCount - free);
    for (float*& h : held) h = claim_ss(runner.pool.get());
    std::vector<float> rows(2 * 4224, 0.0f);
    for (int32_t i = 0; i < 4096; ++i) rows[i] = 90000.0f * runner.window[i];
    const std::vector<float> before = rows;
    FinalClipperCall call;
    call.geometry = &runner.geometry;
    call.inA = call.inB = rows.data();
    call.out = rows.data();
    call.channelCount = 1;
    const bool clipped = runner.clipper->process(call);
    EXPECT_EQ(clipped, free == 27) << free;
    // Clipped: full scale to within one float step (the FFT filtering after
    // the clip rounds); passed through: the same bits.
    if (clipped)
      EXPECT_NEAR(rows[2048], float(kFullScale), 0.004) << free;
    else
      EXPECT_EQ(rows[2048], before[2048]) << free;
    EXPECT_EQ(inUse(), kScratchCount - free) << free;
    for (ClipEngine* e : runner.clipper->channelEngine) EXPECT_EQ(e->stageRows[0], nullptr);
    for (float*& h : held) release_ss(runner.pool.get(), &h);
  }
}

// The chosen design/overlap pair takes the block's size and rate and the
// design word, which picks its emphasis: 50 us, 75 us, else none. The
// gain of a bin is |1 + j w tau|.
TEST(ClipperProcess, OverlapPairFollowsTheBlockAndTheDesignWord) {
  struct Case {
    int32_t word;
    double tau;
  };
  for (const Case c : {Case{0, 50e-6}, Case{1, 75e-6}, Case{2, 0.0}}) {
    for (int32_t pair : {0, 1}) {
      ClipRunner runner(11);
      runner.clipper->options.designWord = c.word;
      std::vector<float> rows(2 * 4224, 0.0f);
      FinalClipperCall call;
      call.geometry = &runner.geometry;
      call.inA = call.inB = rows.data();
      call.out = rows.data();
      call.designPair = pair;
      ASSERT_TRUE(runner.clipper->process(call));
      const HighsRcFilter& f = *runner.clipper->overlapBlocks[pair];
      EXPECT_EQ(f.blockSize, 2048);
      EXPECT_EQ(f.sampleRate, float(kRate));
      ASSERT_EQ(f.binCount, 1024);
      for (int32_t k : {1, 100, 700}) {
        const double w = 2.0 * kPi * k * kRate / 2048.0;
        EXPECT_NEAR(f.gain[k], std::hypot(1.0, w * c.tau), 1e-5) << c.word << " " << k;
      }
    }
  }
}

// The output refinement pulls each channel under its own copy limited to
// the chain's limit frequency: what lies above it goes (by more than
// 20 dB), the whole keeps its level within 0.5 dB, and the copy areas hold the
// output as the engines left it. It runs on two channels only.
TEST(ClipperRefinement, TakesOutWhatLiesAboveTheLimitFrequency) {
  const int32_t length = 16384;
  const std::vector<double> left = scaled(pinkProgramme(length, 15000.0, 31), 3.16 * kFullScale);
  const std::vector<double> right = scaled(pinkProgramme(length, 15000.0, 32), 3.16 * kFullScale);
  auto run = [&](uint8_t refine, int32_t channels) {
    ClipRunner runner;
    FinalClipperOptions& o = runner.clipper->options;
    o.limitActive = 1;
    o.limitFrequency = 10000.0f;
    o.refinement = refine;
    for (auto& area : runner.clipper->copyAreas) std::fill(area, area + 4096, -7.0f);
    std::vector<std::vector<double>> in = {left, right};
    in.resize(channels);
    auto out = runner.run(in);
    const bool copied = runner.clipper->copyAreas[0][100] != -7.0f;
    return std::make_pair(out, copied);
  };
  const auto [plain, plainCopied] = run(0, 2);
  const auto [refined, refinedCopied] = run(1, 2);
  EXPECT_FALSE(plainCopied);
  EXPECT_TRUE(refinedCopied);
  for (int32_t c = 0; c < 2; ++c) {
    const double above0 = energyAboveDb(plain[c], 0, length, 11000.0);
    const double above1 = energyAboveDb(refined[c], 0, length, 11000.0);
    EXPECT_LT(above1, above0 - 20.0) << c;
    const double level =
        20.0 * std::log10(rmsOf(refined[c], 0, length) / rmsOf(plain[c], 0, length));
    EXPECT_NEAR(level, 0.0, 0.5) << c;
  }
  // One channel: nothing refined, nothing copied.
  const auto [mono, monoCopied] = run(1, 1);
  const auto [monoPlain, unused] = run(0, 1);
  EXPECT_FALSE(monoCopied);
  for (int32_t i = 0; i < length; ++i) ASSERT_EQ(mono[0][i], monoPlain[0][i]) << i;
}

// A tone at half the sample rate (alternate samples +-0.1 of full scale)
// in driven programme lies above a 10 kHz limit frequency like the rest:
// the refinement takes it out of the output (by more than 20 dB) with
// what else lies above the limit.
TEST(ClipperRefinement, ToneAtHalfTheRateGoesWithTheRestAboveTheLimit) {
  const int32_t length = 16384;
  std::vector<double> in[2] = {scaled(pinkProgramme(length, 15000.0, 41), 3.16 * kFullScale),
                               scaled(pinkProgramme(length, 15000.0, 42), 3.16 * kFullScale)};
  for (auto& x : in)
    for (int32_t i = 0; i < length; ++i) x[i] += (i % 2 ? -0.1 : 0.1) * kFullScale;
  double amplitude[2] = {};
  for (uint8_t refine : {uint8_t(0), uint8_t(1)}) {
    ClipRunner runner;
    FinalClipperOptions& o = runner.clipper->options;
    o.limitActive = 1;
    o.limitFrequency = 10000.0f;
    o.refinement = refine;
    const auto out = runner.run({in[0], in[1]});
    std::vector<float> x(out[0].begin(), out[0].end());
    amplitude[refine] = toneAmplitude(x.data(), 0, length, 0.5);
  }
  std::printf("tone at half the rate: %.1f plain, %.1f refined\n", amplitude[0], amplitude[1]);
  EXPECT_LT(20.0 * std::log10(amplitude[1] / amplitude[0]), -20.0);
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
namespace quillon {
namespace clip_test {

// The bass clip bar's values as the clipper publishes them: per call whose
// engines ran, its lowest bass clip threshold T' and kick-raised threshold
// since the reader's last restart. T' = clamp(1 - Km level / 32768, lowest,
// highest), the level proportional to the mids' amplitude a: so between
// the clamps 1 - T' is proportional to a (a tone twice as loud takes twice
// as much off), a quiet tone leaves T' at the highest threshold ("Bass
// clipping", 0.91) and a loud one at the lowest ("Dynamically lower bass
// clip threshold", 0.71). The reader's restart request makes the next call
// take its own threshold; without one the lowest stays.
TEST(ClipperProcess, BassClipBarShowsTheThresholdSinceTheReadersRestart) {
  installEngineDrivers(true);
  ClipRunner r;
  installEngineDrivers(false);
  const ClipperSettings& s = *r.clipper->settingsForCall();
  // A restart before each run: the run's own threshold.
  auto threshold = [&](double mids) {
    r.clipper->bassMeterRestart.store(1);
    r.clipper->shownBassFresh.store(0);
    r.run({bassUnderMids(mids)});
    EXPECT_EQ(r.clipper->shownBassFresh.load(), 1) << mids;
    EXPECT_EQ(r.clipper->bassMeterRestart.load(), 0) << "the request was served";
    EXPECT_GE(r.clipper->shownRaisedThreshold[0].load(), r.clipper->shownBassThreshold[0].load());
    return static_cast<double>(r.clipper->shownBassThreshold[0].load());
  };
  const double t2 = threshold(0.2), t4 = threshold(0.4);
  EXPECT_GT(t2, s.LdBsClDy + 0.01);
  EXPECT_LT(t2, s.LdBsNRA - 0.01);
  EXPECT_GT(t4, s.LdBsClDy + 0.01);
  EXPECT_NEAR((1.0 - t4) / (1.0 - t2), 2.0, 0.01) << t2 << " " << t4;
  EXPECT_NEAR(threshold(0.05), s.LdBsNRA, 1e-6);
  EXPECT_NEAR(threshold(0.6), s.LdBsClDy, 1e-6);
  // No restart: the quiet tone keeps the loud one's threshold.
  r.run({bassUnderMids(0.05)});
  EXPECT_NEAR(r.clipper->shownBassThreshold[0].load(), s.LdBsClDy, 1e-6);
  EXPECT_NEAR(r.clipper->shownBassThreshold[1].load(), s.LdBsClDy, 1e-6) << "one channel: both";
}

// A programme under the ceiling never reaches core A: the bar reads the
// threshold core A last used (1.0, unlowered, before its first frame), not
// nothing, and after a loud stretch and a restart the loud stretch's last
// threshold as it is.
TEST(ClipperProcess, BassClipBarReadsCoreAsLastThresholdWhileNothingClips) {
  installEngineDrivers(true);
  ClipRunner r;
  installEngineDrivers(false);
  std::vector<double> quiet = sine(12288, 1000.0);
  for (double& v : quiet) v *= 0.1 * kFullScale;
  r.clipper->shownBassFresh.store(0);
  r.run({quiet});
  EXPECT_EQ(r.clipper->shownBassFresh.load(), 1);
  EXPECT_EQ(r.clipper->shownBassThreshold[0].load(), 1.0f);
  r.clipper->bassMeterRestart.store(1);
  r.run({bassUnderMids(0.4)});
  const float loudest = r.clipper->shownBassThreshold[0].load();
  EXPECT_LT(loudest, 0.9f);
  r.clipper->bassMeterRestart.store(1);
  r.clipper->shownBassFresh.store(0);
  r.run({quiet});
  EXPECT_EQ(r.clipper->shownBassFresh.load(), 1);
  const float after = r.clipper->shownBassThreshold[0].load();
  EXPECT_GE(after, loudest);
  EXPECT_LT(after, 0.9f) << "the loud stretch's last threshold, not a fresh 1.0";
}

}  // namespace clip_test
}  // namespace quillon
