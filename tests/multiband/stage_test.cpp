// The multiband stage object: when it derives, what it does with frames it
// cannot run, how its jobs split over threads, and its reset requests.
#include <gtest/gtest.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "dynamics/engine.h"
#include "runtime/channel_jobs.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

std::unique_ptr<MultibandCompressor> gainStage(uint8_t oneJob, int32_t bands) {
  auto m = std::make_unique<MultibandCompressor>(oneJob, oneJob ? 20 : 30, 0, 0, 0, 3);
  m->settings().mode = 1;
  m->settings().bandCount = bands;
  return m;
}

TEST(MultibandStage, DerivesOnlyWhenItsInputsChange) {
  StageFixture f;
  auto m = gainStage(0, 5);
  f.fillNoise(1, 1000.0f);
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->display.curvesUpdated.exchange(0), 1) << "the first block derives";
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->display.curvesUpdated.exchange(0), 0) << "nothing changed";
  m->reset();
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->display.curvesUpdated.exchange(0), 0) << "a reset keeps the working settings";
  m->settings().keepBandZero = 1;  // band activity alone
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->display.curvesUpdated.exchange(0), 1);
  m->settings().steepRight[3] = 30.0f;
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->display.curvesUpdated.exchange(0), 1);
}

// Frames the stage cannot run pass untouched, and every buffer it claimed
// goes back: an order its arrays do not hold, an exhausted pool.
TEST(MultibandStage, BlocksItCannotRunPassUntouched) {
  struct Row {
    const char* what;
    int32_t order;
    int32_t buffersLeft;  // free scratch buffers when the block starts
  } rows[] = {{"order 13", 13, kScratchCount},
              {"order 4", 4, kScratchCount},
              {"empty pool", 12, 0},
              {"pool short of the band buffers", 12, 5}};
  for (const Row& r : rows) {
    StageFixture f;
    auto m = gainStage(0, 5);
    m->settings().scale = 2.0f;
    f.fillNoise(2, 1000.0f);
    const std::vector<float> before = f.rows;
    const FrameGeometry kept = f.geometry;
    f.geometry.order = r.order;
    f.geometry.size = 1 << r.order;
    std::vector<float*> held;
    while (f.freeBuffers() > r.buffersLeft) held.push_back(claim_ss(f.pool.get()));
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    EXPECT_EQ(std::memcmp(before.data(), f.rows.data(), before.size() * sizeof(float)), 0)
        << r.what;
    EXPECT_EQ(f.freeBuffers(), r.buffersLeft) << r.what;
    for (float*& b : held) release_ss(f.pool.get(), &b);
    f.geometry = kept;
  }
}

// Each active band runs one kernel selection per channel and block, whether
// its jobs come in two halves or in one.
TEST(MultibandStage, OneSelectionPerBandChannelAndBlock) {
  for (uint8_t oneJob : {0, 1}) {
    StageFixture f;
    auto m = gainStage(oneJob, 4);
    for (int32_t block = 0; block < 3; ++block) {
      f.fillNoise(block, 1000.0f);
      m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    }
    for (int32_t b = 0; b < 4; ++b)
      for (int32_t c = 0; c < 2; ++c)
        EXPECT_EQ(m->bandGain(b)->selections(c), 3u) << "one job " << int(oneJob) << " band " << b;
    EXPECT_EQ(m->bandGain(4)->selections(0), 0u) << "a band beyond the count";
  }
}

// A worker thread that serves channel 1 of the jobs posted to its record,
// as the chain's worker does: it claims each job (a wake without one leaves
// nothing to run), and a code without a status text is not run.
struct Worker {
  ChannelRecord records[2];
  std::atomic<bool> stop{false};
  std::thread thread;

  Worker() {
    for (ChannelRecord& r : records) {
      sem_init(&r.start, 0, 0);
      sem_init(&r.done, 0, 0);
    }
    records[1].notRunning = 0;
    thread = std::thread([this] {
      for (;;) {
        semWaitRetry(&records[1].start);
        if (stop.load()) return;
        if (!records[1].claim()) continue;
        if (chainJobText(records[1].jobCode)) records[1].target->runJob(records[1].jobCode, 1);
        sem_post(&records[1].done);
      }
    });
  }
  ~Worker() {
    stop.store(true);
    sem_post(&records[1].start);
    thread.join();
    for (ChannelRecord& r : records) {
      sem_destroy(&r.start);
      sem_destroy(&r.done);
    }
  }
};

// One thread or two give the same bits, block after block, while the
// settings change: two-half jobs, one-job objects and engine bands, with
// band groups, pair passes and clippers switching on and off.
TEST(MultibandStage, OneOrTwoThreadsGiveEqualBits) {
  struct Row {
    const char* what;
    uint8_t oneJob;
    int32_t mode;
    uint8_t matrix;         // band 1 works on mid and side, its side detection mixed
    uint8_t wholeBlock;     // the AGC multiband's object: the whole block as mid and side
    uint8_t levelPath = 0;  // finishing bypassed: the bands balanced, second output on
    uint8_t lowSplit = 0;   // the lowest band's detector follows the next one's
    uint8_t linked = 0;     // the bands' kernels in chunks with linked release scales
    uint8_t external = 0;   // the bands come from another stage's band signals
  } rows[] = {{"two halves", 0, 1, 0, 0},
              {"one job", 1, 1, 0, 0},
              {"engine bands", 0, 2, 0, 0},
              {"adaptive bands", 0, 3, 0, 0},
              {"matrix bands", 0, 3, 1, 0},
              {"mid/side block", 0, 2, 1, 1},
              {"level path", 0, 2, 0, 0, 1},
              {"low split", 0, 2, 0, 0, 0, 1},
              {"linked bands", 0, 2, 0, 0, 0, 0, 1},
              {"linked low split", 0, 2, 0, 0, 0, 1, 1},
              {"external bands", 0, 2, 0, 0, 0, 0, 0, 1},
              {"external gain bands", 0, 1, 0, 0, 0, 0, 0, 1},
              {"external matrix bands", 0, 3, 1, 0, 0, 0, 0, 1}};
  for (const Row& r : rows) {
    StageFixture serial, threaded;
    auto make = [&] {
      return r.wholeBlock ? std::make_unique<MultibandCompressor>(0, 110, 0, 0, 1, 3)
                          : gainStage(r.oneJob, 5);
    };
    auto a = make(), b = make();
    Worker worker;
    auto record = std::make_unique<BandRecord>();
    const BandRecord* external = r.external ? record.get() : nullptr;
    for (int32_t block = 0; block < 12; ++block) {
      record->bands = 2 + block % 4;
      record->channels = 2;
      record->length = serial.size();
      {
        std::mt19937 random(block + 5);
        std::uniform_real_distribution<float> u(-2000.0f, 2000.0f);
        for (auto& band : record->signal)
          for (auto& row : band) std::generate_n(row, serial.size(), [&] { return u(random); });
      }
      for (MultibandCompressor* m : {a.get(), b.get()}) {
        MultibandSettings& s = m->settings();
        s.mode = r.mode;
        for (int32_t k : {0, 1}) {
          DynamicsSettings& d = m->engineSettings(k);
          d.matrixMode = r.matrix && (r.wholeBlock ? k == 0 : k == 1);
          d.matrixMonoMix = block % 2 ? 0.6f : 0.125f;
          d.matrixSideBoost = 1.5f;
          d.matrixSideThreshold = 0.8f;
        }
        s.bandCount = 3 + block % 4;
        s.refilterAmount = block % 3 == 0 ? 0.5f : 0.0f;
        // Band groups, a pair pass and a band clipper come and go.
        s.groupLink = block % 3 == 1 ? 0.5f : 0.0f;
        s.pairBase1 = block % 2 ? 0.6f : 0.0f;
        s.bandClipLevel[1] = block % 4 == 2 ? 1500.0f : 2050000.0f;
        s.finishBypass = r.levelPath;
        s.pairDirect = r.lowSplit;
        s.modeByte = r.linked;
        s.linkPower = block % 2;
        s.engineByteB = r.levelPath && block % 3 != 2;
        for (int32_t k = 0; k < kMaxBands; ++k) {
          s.levelMix[k] = 0.7f;
          s.levelShare[k] = k == 0 ? 0.6f : 0.0f;
          s.levelRise[k] = 10.0f;
          s.levelCeilingDb[k] = 12.0f;
          s.levelFloorDb[k] = -12.0f;
          s.linkAmount[k] = 0.3f;
          s.linkScale[k] = 2.0f;
          // Three speed rows: the engines write a second output.
          m->engineSettings(k).maxDynamicAdjust = r.levelPath ? 2.0f : 1.0f;
          m->engineSettings(k).relativeSpeedupMax = r.levelPath ? 1.0f : 0.0f;
          // The engine bands' channels separated and linked, the points
          // shared between the threads.
          m->engineSettings(k).channelLinking = block % 2 ? 3.0f : 32.0f;
          m->bandSettings(k).channelSeparation = block % 3 ? 0.4f : 1.0f;
        }
        for (int32_t k = 0; k < kMaxBands; ++k)
          m->bandSettings(k).threshold = 300.0f + 50.0f * block;
      }
      serial.fillNoise(block + 11, 3000.0f);
      threaded.fillNoise(block + 11, 3000.0f);
      a->run(serial.geometry, nullptr, 1, false, serial.rows.data(), 2, external);
      b->run(threaded.geometry, worker.records, 2, true, threaded.rows.data(), 2, external);
      ASSERT_EQ(b->lowSplit(), r.lowSplit) << r.what;
      if (r.levelPath) {
        ASSERT_GT(b->bandEngine(0)->bandCountA, 1) << "a second output to read";
      }
      ASSERT_EQ(
          std::memcmp(serial.rows.data(), threaded.rows.data(), serial.rows.size() * sizeof(float)),
          0)
          << r.what << ", block " << block;
    }
    EXPECT_EQ(threaded.freeBuffers(), kScratchCount) << r.what;
    // Coupled channels run on the calling thread: no job reaches the worker.
    if (r.matrix) {
      EXPECT_EQ(worker.records[1].jobCode, 0) << r.what;
    }
  }
}

// A thousand threaded blocks while the settings change and another thread
// asks for resets and reads the display values: the run the thread checker
// watches (the tsan preset).
TEST(MultibandStage, ThreadedBlocksBesideResetsAndDisplayReads) {
  StageFixture f(9);
  auto m = gainStage(0, 5);
  Worker worker;
  std::atomic<bool> done{false};
  std::thread user([&] {
    while (!done.load()) {
      m->requestStateReset();
      (void)m->display.curvesUpdated.exchange(0);
      (void)m->display.bandCount.load();
      (void)m->bandGain(1)->minGain[0].load();
      (void)m->clipMeter[0][1].load();
      m->clipMeterReset[0][0].store(1);
      std::this_thread::yield();
    }
  });
  // Band 1 works on mid and side whenever the adaptive kind runs: those
  // blocks leave the worker idle.
  m->engineSettings(1).matrixMode = 1;
  m->engineSettings(1).matrixMonoMix = 0.5f;
  for (int32_t block = 0; block < 1000; ++block) {
    MultibandSettings& s = m->settings();
    s.mode = block % 10 == 9 ? 3 : (block % 5 == 4 ? 2 : 1);
    s.bandCount = 1 + block % 9;
    s.refilterAmount = block % 2 ? 0.4f : 0.0f;
    s.groupLink = block % 3 == 0 ? 0.5f : 0.0f;
    s.pairBase1 = block % 4 == 1 ? 0.6f : 0.0f;
    s.bandClipLevel[0] = block % 5 == 4 ? 1000.0f : 2050000.0f;
    f.fillNoise(block, 2000.0f);
    m->run(f.geometry, worker.records, 2, true, f.rows.data(), 2);
  }
  done.store(true);
  user.join();
  EXPECT_EQ(f.freeBuffers(), kScratchCount);
}

// A reset asked from another thread clears the band histories at the
// stage's next block, not at once.
TEST(MultibandStage, ResetRequestIsServedByTheNextBlock) {
  StageFixture f;
  auto m = gainStage(0, 3);
  f.fillNoise(4, 1000.0f);
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  m->bandGain(2)->gainHistogram[1][5].store(7);
  m->requestStateReset();
  EXPECT_EQ(m->bandGain(2)->gainHistogram[1][5].load(), 7u);
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->bandGain(2)->gainHistogram[1][5].load(), 0u);
}

// The long-chunk engine stages (the two Auto EQs) detect every band by the
// symmetrical RMS, or by the real RMS when the stage's detection choice is
// set, whatever the band settings held; the other engine stages keep the
// band's own detection.
TEST(MultibandStage, AutoEqBandsDetectBySymmetricalOrRealRms) {
  struct Row {
    uint8_t longChunks, select;
    int32_t expected;
  } rows[] = {{1, 0, 9}, {1, 1, 5}, {0, 0, 0}, {0, 1, 0}};
  for (const Row& r : rows) {
    StageFixture f;
    auto m = std::make_unique<MultibandCompressor>(0, 80, 0, r.longChunks, 0, 3);
    m->settings().mode = 2;
    m->settings().bandCount = 3;
    m->settings().detectionSelect = r.select;
    for (int32_t b = 0; b < 3; ++b) m->bandSettings(b).detectionType = 0;
    f.fillNoise(1, 1000.0f);
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    for (int32_t b = 0; b < 3; ++b)
      EXPECT_EQ(m->bandSettings(b).detectionType, r.expected)
          << int(r.longChunks) << " " << int(r.select) << " band " << b;
  }
}

}  // namespace

}  // namespace quillon

namespace quillon {

// A band gain meter reads unity where a band says nothing about its
// dynamics: a silent frame, or a band its output level mutes; a finite
// number in every case, for gain-computer and engine bands alike.
TEST(MultibandStage, BandGainMetersOfSilentOrMutedBandsReadUnity) {
  struct Row {
    const char* what;
    int32_t mode;
    bool silent;  // else noise, with band 1's output level at 0
  } rows[] = {{"gain computers, silence", 1, true},
              {"gain computers, muted band", 1, false},
              {"engines, silence", 2, true},
              {"engines, muted band", 2, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    StageFixture f;
    auto m = gainStage(0, 3);
    m->settings().mode = r.mode;
    if (!r.silent) m->bandSettings(1).outputLevel = 0.0f;
    for (int32_t block = 0; block < 4; ++block) {
      if (r.silent) {
        std::fill(f.rows.begin(), f.rows.end(), 0.0f);
      } else {
        f.fillNoise(block + 1, 3000.0f);
      }
      // The display has read the meters: the last block starts each hold.
      if (block == 3)
        for (auto& band : m->bandGainRestart)
          for (auto& restart : band) restart.store(1);
      m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    }
    ASSERT_EQ(m->bandGainFresh.load(), 1);
    for (int32_t c = 0; c < 2; ++c) {
      if (r.silent) {
        EXPECT_EQ(m->bandGainMeter[0][c].load(), 1.0f) << c;
      }
      EXPECT_EQ(m->bandGainMeter[1][c].load(), 1.0f) << c;
    }
  }
}

}  // namespace quillon
