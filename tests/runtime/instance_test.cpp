#include "runtime/instance.h"

#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/common_base.h"
#include "runtime/process_flags.h"
#include "runtime/services.h"
#include "runtime/supervisor.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

bool waitForWorkers(const std::function<bool()>& condition, int ms = 3000) {
  for (int i = 0; i < ms; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

TEST(InputRing, RoomNeverFillsTheRingCompletely) {
  struct Case {
    int32_t write, read, frames;
    bool room;
  };
  const Case cases[] = {
      {0, 0, 1, true},  // empty ring
      {0, 0, kInputRingSlots / 2 - 1, true},
      {0, 0, kInputRingSlots / 2, false},  // would fill it exactly
      {100, 104, 1, true},                 // 2 slots, 4 free
      {100, 102, 1, false},                // exactly the free slots
      {kInputRingSlots - 2, 2, 1, true},   // wraps
      {kInputRingSlots - 2, 2, 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ringHasRoom(c.write, c.read, c.frames), c.room)
        << c.write << " " << c.read << " " << c.frames;
}

// A chunk's description packed at its first slot reads back as it was
// written, at the ends of every field, and one a reader cannot take (frames
// or a channel count out of range) reads as no chunk at all, as the reader
// refused it before the description was packed.
TEST(InputRing, ChunkDescriptionsReadBackOrAreRefused) {
  struct Case {
    int32_t frames;
    int32_t channels[4];
    uint8_t lowLatency;
    bool taken;
  };
  const Case cases[] = {
      {1, {2, 0, 0, 0}, 0, true},   {4096, {2, 2, 2, 2}, 1, true}, {300, {0, 1, 2, 1}, 255, true},
      {64, {0, 0, 0, 0}, 7, true},  {0, {2, 0, 0, 0}, 0, false},   {4097, {2, 0, 0, 0}, 0, false},
      {-5, {2, 0, 0, 0}, 0, false}, {64, {3, 0, 0, 0}, 0, false},  {64, {2, 0, 0, -1}, 1, false},
  };
  InstanceRuntime runtime;
  runtime.ring = new RingSlot[kInputRingSlots]();
  std::vector<float> values(2 * 4096, 0.25f);
  std::vector<std::vector<float>> out(4, std::vector<float>(kMaxChunkValues));
  float* groups[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, low latency " << int(c.lowLatency));
    RingSlot& head = runtime.ring[100];
    head.rate = -96000 + c.frames;
    head.head = RingSlot::headWord(c.frames, c.channels, c.lowLatency);
    for (int32_t i = 0; i < 2 * 4096; ++i) runtime.ring[100 + i].lane[0] = 0.25f;
    int32_t frames = -1, rate = 0, channels[4] = {-1, -1, -1, -1};
    uint8_t lowLatency = 99;
    ASSERT_EQ(readChunk(runtime, 100, groups, &frames, channels, &rate, &lowLatency), c.taken);
    if (!c.taken) {
      EXPECT_EQ(head.head, 0u);
      continue;
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(rate, -96000 + c.frames);
    EXPECT_EQ(lowLatency, c.lowLatency);
    for (int32_t g = 0; g < 4; ++g) EXPECT_EQ(channels[g], c.channels[g]) << g;
    EXPECT_EQ(std::vector<float>(out[0].begin(), out[0].begin() + c.channels[0] * c.frames),
              std::vector<float>(values.begin(), values.begin() + c.channels[0] * c.frames));
  }
}

// A chunk written across the ring's end, its groups of two, one and no
// channels and one group without a source (zeros), then read back from
// its first slot: every value where it went, every slot of the chunk but
// the first with no description, and the slots past it untouched.
TEST(InputRing, AChunkAcrossTheRingsEndReadsBackWhole) {
  InstanceRuntime runtime;
  runtime.ring = new RingSlot[kInputRingSlots]();
  // The write posts the workers' data semaphores, which only a start makes:
  // posting the bytes of an unmade one can fail in the kernel.
  for (sem_t& s : runtime.semaphores) sem_init(&s, 0, 0);
  const int32_t frames = 300, span = 2 * frames, first = kInputRingSlots - 217;
  for (int32_t i = 0; i < span + 8; ++i) {
    RingSlot& slot = runtime.ring[(first + i) & kInputRingMask];
    slot.head = 0xABCDu;
    for (float& lane : slot.lane) lane = -7.0f;
  }
  std::vector<std::vector<float>> sources(4, std::vector<float>(span));
  for (int32_t g = 0; g < 4; ++g)
    for (int32_t i = 0; i < span; ++i) sources[g][i] = static_cast<float>(1000 * g + i) + 0.5f;
  const float* groups[4] = {sources[0].data(), sources[1].data(), nullptr, sources[3].data()};
  const int32_t channels[4] = {2, 1, 2, 0};
  runtime.writeIndex.store(first);
  runtime.writeChunk(groups, channels, frames, 48000, 0);
  EXPECT_EQ(runtime.writeIndex.load(), (first + span) & kInputRingMask);
  for (int32_t i = 1; i < span; ++i)
    ASSERT_EQ(runtime.ring[(first + i) & kInputRingMask].head, 0u) << i;
  for (int32_t i = span; i < span + 8; ++i) {
    const RingSlot& past = runtime.ring[(first + i) & kInputRingMask];
    EXPECT_EQ(past.head, 0xABCDu) << i;
    for (float lane : past.lane) EXPECT_EQ(lane, -7.0f) << i;
  }
  std::vector<std::vector<float>> out(4, std::vector<float>(kMaxChunkValues, 3.0f));
  float* into[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
  int32_t gotFrames = 0, rate = 0, gotChannels[4] = {};
  uint8_t lowLatency = 9;
  ASSERT_TRUE(readChunk(runtime, first, into, &gotFrames, gotChannels, &rate, &lowLatency));
  EXPECT_EQ(gotFrames, frames);
  for (int32_t g = 0; g < 4; ++g) {
    SCOPED_TRACE(g);
    ASSERT_EQ(gotChannels[g], channels[g]);
    const int32_t values = channels[g] * frames;
    for (int32_t i = 0; i < values; ++i)
      ASSERT_EQ(out[g][i], groups[g] ? sources[g][i] : 0.0f) << i;
    // Nothing read past the group's own values.
    EXPECT_EQ(out[g][values], 3.0f);
  }
}

// Records what the per-block entries receive.
struct Received {
  std::atomic<int> normalCalls{0};
  std::atomic<int> lowLatencyCalls{0};
  std::vector<float> lastGroup0;
  std::vector<float> lastGroup3;
  int frames = 0, rate = 0, channels[4] = {};
  uint8_t lowLatencyByte = 0;
} received;

class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    received.normalCalls = 0;
    received.lowLatencyCalls = 0;
    blockEntries.normal = [](InstanceRuntime&, float* groups[4], float* out, int frames,
                             const int channels[4], int rate) {
      received.lastGroup0.assign(groups[0], groups[0] + frames * channels[0]);
      received.lastGroup3.assign(groups[3], groups[3] + frames * channels[3]);
      received.frames = frames;
      received.rate = rate;
      for (int g = 0; g < 4; ++g) received.channels[g] = channels[g];
      std::copy(groups[0], groups[0] + frames * channels[0], out);
      received.normalCalls.fetch_add(1);
    };
    blockEntries.lowLatency = [](InstanceRuntime&, const float* const[4], const int[4], int, int,
                                 uint8_t byte) {
      received.lowLatencyByte = byte;
      received.lowLatencyCalls.fetch_add(1);
    };
  }
  void TearDown() override { blockEntries = BlockEntries{}; }
};

TEST_F(Workers, ChunksReachBothEntriesInOrderAndTearDownJoins) {
  InstanceRuntime runtime;
  ASSERT_TRUE(runtime.startWorkers(true));
  EXPECT_NE(threadRegistry.find(runtime.normalWorker), 0);
  std::vector<float> stereo(2 * 300), mono(300);
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<float>(i);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = -static_cast<float>(i);
  const float* groups[4] = {stereo.data(), nullptr, nullptr, mono.data()};
  const int32_t channels[4] = {2, 0, 0, 1};
  for (int chunk = 0; chunk < 3; ++chunk) {
    ASSERT_TRUE(ringHasRoom(runtime.writeIndex, runtime.normalReadIndex, 300));
    runtime.writeChunk(groups, channels, 300, 192000, 1);
  }
  ASSERT_TRUE(
      waitForWorkers([] { return received.normalCalls == 3 && received.lowLatencyCalls == 3; }));
  EXPECT_EQ(received.frames, 300);
  EXPECT_EQ(received.rate, 192000);
  EXPECT_EQ(received.channels[3], 1);
  EXPECT_EQ(received.lastGroup0, stereo);
  EXPECT_EQ(received.lastGroup3, mono);
  EXPECT_EQ(received.lowLatencyByte, 1);
  EXPECT_EQ(runtime.normalReadIndex.load(), 3 * 600);
  EXPECT_EQ(runtime.lqllReadIndex.load(), 3 * 600);
  runtime.tearDown();
  EXPECT_EQ(runtime.normalWorker, 0u);
  EXPECT_EQ(runtime.lqllWorker, 0u);
  EXPECT_EQ(runtime.instanceStopping.load(), 1);
}

TEST_F(Workers, ABusyWorkerMutexDefersTheChunkInsteadOfReadingWithoutIt) {
  InstanceRuntime runtime;
  ASSERT_TRUE(runtime.startWorkers(false));
  std::vector<float> stereo(2 * 64, 0.5f);
  const float* groups[4] = {stereo.data(), nullptr, nullptr, nullptr};
  const int32_t channels[4] = {2, 0, 0, 0};
  std::thread holder([&] {
    pthread_mutex_lock(&runtime.normalMutex);
    runtime.writeChunk(groups, channels, 64, 48000, 0);
    std::this_thread::sleep_for(2700ms);  // longer than the worker's 2.5 s
    pthread_mutex_unlock(&runtime.normalMutex);
  });
  ASSERT_TRUE(waitForWorkers([&] { return runtime.lockTimeouts.load() > 0; }, 4000));
  EXPECT_EQ(received.normalCalls.load(), 0) << "nothing read while the flush held the mutex";
  holder.join();
  EXPECT_TRUE(waitForWorkers([] { return received.normalCalls == 1; }));
  EXPECT_EQ(runtime.normalReadIndex.load(), 128);
}

TEST_F(Workers, AFlushedRingIsSkippedNotMisread) {
  InstanceRuntime runtime;
  ASSERT_TRUE(runtime.startWorkers(false));
  std::vector<float> stereo(2 * 32, 1.0f);
  const float* groups[4] = {stereo.data(), nullptr, nullptr, nullptr};
  const int32_t channels[4] = {2, 0, 0, 0};
  pthread_mutex_lock(&runtime.normalMutex);
  runtime.writeChunk(groups, channels, 32, 48000, 0);
  runtime.ring[0].head = 0;  // as after an overrun
  pthread_mutex_unlock(&runtime.normalMutex);
  ASSERT_TRUE(waitForWorkers([&] { return runtime.normalReadIndex.load() == 64; }));
  runtime.writeChunk(groups, channels, 32, 48000, 0);
  ASSERT_TRUE(waitForWorkers([] { return received.normalCalls == 1; }));
  EXPECT_EQ(received.frames, 32);
}

// A low-latency entry that overruns the tear-down's first wait. `mode`:
// ReleaseEnds ends the block as soon as tear-down releases the entries, TimeEnds
// ignores the release and ends after `overrunMs`, Stuck ends only when the
// test lets it.
struct Overrun {
  enum Mode { ReleaseEnds, TimeEnds, Stuck };
  std::atomic<int> mode{ReleaseEnds};
  std::atomic<int> overrunMs{0};
  std::atomic<bool> entered{false}, released{false}, letGo{false}, leftBlock{false};
} overrun;

class OverrunningWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    overrun.entered = overrun.released = overrun.letGo = overrun.leftBlock = false;
    blockEntries.release = [](InstanceRuntime&) { overrun.released = true; };
    blockEntries.lowLatency = [](InstanceRuntime&, const float* const[4], const int[4], int, int,
                                 uint8_t) {
      overrun.entered = true;
      const auto start = std::chrono::steady_clock::now();
      for (;;) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        const int mode = overrun.mode.load();
        if (mode == Overrun::ReleaseEnds && overrun.released) break;
        if (mode == Overrun::TimeEnds && ms >= overrun.overrunMs) break;
        if (mode == Overrun::Stuck && overrun.letGo) break;
        if (ms > 20000) return;  // a test that failed: never reached normally
        std::this_thread::sleep_for(1ms);
      }
      overrun.leftBlock = true;  // not reached when the thread is cancelled
    };
  }
  void TearDown() override { blockEntries = BlockEntries{}; }

  static void enterBlock(InstanceRuntime& runtime) {
    ASSERT_TRUE(runtime.startWorkers(true));
    std::vector<float> stereo(2 * 64, 0.25f);
    const float* groups[4] = {stereo.data(), nullptr, nullptr, nullptr};
    const int32_t channels[4] = {2, 0, 0, 0};
    runtime.writeChunk(groups, channels, 64, 48000, 1);
    ASSERT_TRUE(waitForWorkers([] { return overrun.entered.load(); }));
  }
};

double secondsOf(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The worker is stopped from inside its block, never unwound by a cancel:
// the entry returns by itself (what a cancelled thread never does) and the
// tear-down takes what the block needs to end, not the full bound.
TEST_F(OverrunningWorker, EndsItsBlockByItselfAndTearDownJoinsIt) {
  struct Case {
    Overrun::Mode mode;
    int overrunMs;
    double atLeast, atMost;  // seconds of the tear-down
  };
  const Case cases[] = {
      {Overrun::ReleaseEnds, 0, 0.0, 0.25},  // leaves at once when released
      {Overrun::TimeEnds, 900, 0.85, 3.0},   // past the first wait, within the bound
  };
  for (const Case& c : cases) {
    overrun.mode = c.mode;
    overrun.overrunMs = c.overrunMs;
    overrun.entered = overrun.released = overrun.leftBlock = false;
    InstanceRuntime runtime;
    runtime.workerJoinMs = 300;
    runtime.workerLeaveMs = 5000;
    enterBlock(runtime);
    testing::internal::CaptureStderr();
    const double seconds = secondsOf([&] { runtime.tearDown(); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(overrun.released) << c.mode;
    EXPECT_TRUE(overrun.leftBlock) << c.mode;
    EXPECT_GE(seconds, c.atLeast) << c.mode;
    EXPECT_LE(seconds, c.atMost) << c.mode;
    EXPECT_EQ(runtime.lqllWorker, 0u);
    EXPECT_FALSE(runtime.workersLeftRunning());
    EXPECT_EQ(err.find("cancel"), std::string::npos) << err;
  }
}

// A worker that never leaves its block costs the tear-down its bound only;
// it is left running with what it uses, no new start runs beside it, and
// once it has ended the instance starts again.
TEST_F(OverrunningWorker, OneThatNeverLeavesIsLeftRunningAndBlocksTheNextStart) {
  overrun.mode = Overrun::Stuck;
  InstanceRuntime runtime;
  runtime.workerJoinMs = 100;
  runtime.workerLeaveMs = 200;
  enterBlock(runtime);
  testing::internal::CaptureStderr();
  const double seconds = secondsOf([&] { runtime.tearDown(); });
  EXPECT_LT(seconds, 1.0);
  EXPECT_TRUE(runtime.workersLeftRunning());
  EXPECT_FALSE(runtime.startWorkers(true));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("left running"), std::string::npos) << err;
  overrun.letGo = true;
  ASSERT_TRUE(waitForWorkers([&] { return !runtime.workersLeftRunning(); }));
  EXPECT_TRUE(overrun.leftBlock);
  overrun.mode = Overrun::ReleaseEnds;
  ASSERT_TRUE(runtime.startWorkers(true));
  runtime.tearDown();
  EXPECT_FALSE(runtime.workersLeftRunning());
}

TEST(InstanceTable, RegistersAndClearsUnderItsLock) {
  auto* session = reinterpret_cast<InstanceSession*>(0x1000);
  instanceTable.registerSession(session);
  EXPECT_EQ(instanceTable.slot.load(), session);
  std::atomic<bool> cleared{false};
  pthread_mutex_lock(&instanceTable.lock);  // a web request holds the table
  std::thread stopper([&] {
    instanceTable.clearSession();
    cleared = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(cleared.load()) << "the slot is not written under a web request";
  EXPECT_EQ(instanceTable.slot.load(), session);
  pthread_mutex_unlock(&instanceTable.lock);
  stopper.join();
  EXPECT_EQ(instanceTable.slot.load(), nullptr);
}

// ------------------------------------------------------------- start-up order

std::vector<std::string> trace;

TEST(StartUp, StepsRunInTheSystemOrder) {
  trace.clear();
  serviceHooks.createWindow = [](InstanceRuntime&) { trace.push_back("window"); };
  serviceHooks.startSession = [](InstanceRuntime& rt) {
    trace.push_back(rt.normalWorker != 0 ? "session after workers" : "session before workers");
    static CommonBase common("/tmp");
    common.sampleRate = 96000;
    common.blockAdvance = 4096;
    common.blockCount = 3;
    rt.common = &common;
  };
  serviceHooks.beginInstanceIo = [](InstanceRuntime&) { trace.push_back("io begin"); };
  serviceHooks.loadSettings = [](InstanceRuntime&) {
    trace.push_back("settings");
    return false;
  };
  serviceHooks.settingsLoadFailed = [](InstanceRuntime&) { trace.push_back("load failed"); };
  serviceHooks.instanceIoReady = [](InstanceRuntime&) { trace.push_back("io ready"); };
  serviceHooks.ensureWebServer = [](InstanceRuntime&, int32_t, const char*) {
    trace.push_back("web");
  };
  serviceHooks.ensureRdsServers = [](InstanceRuntime&) { trace.push_back("rds"); };
  serviceHooks.buildPages = [](InstanceRuntime&) { trace.push_back("pages"); };
  serviceHooks.deriveSettings = [](InstanceRuntime&) { trace.push_back("derive"); };
  serviceHooks.primeLowLatency = [](InstanceRuntime&) { trace.push_back("prime"); };
  serviceHooks.stopServices = [](InstanceRuntime&) { trace.push_back("stop services"); };
  // The stop writes the settings before it takes anything down.
  serviceHooks.saveSettings = [](InstanceRuntime&) { trace.push_back("save settings"); };
  serviceHooks.stopInstanceIo = [](InstanceRuntime&) { trace.push_back("io stop"); };
  blockEntries.normal = [](InstanceRuntime&, float**, float*, int frames, const int*, int rate) {
    trace.push_back("preroll " + std::to_string(frames) + " " + std::to_string(rate));
  };
  applyEditionFlags({}, false);
  {
    InstanceRuntime runtime;
    EXPECT_EQ(startInstance(runtime, false, false), StartResult::Running);
    EXPECT_EQ(runtime.common->started, 1);
    EXPECT_EQ(runtime.common->servicesStarted, 1);
    endInstance(runtime);
  }
  // 2 x 4096 x 3 / 4096 = 6 pre-roll blocks at 96 kHz.
  std::vector<std::string> expected = {
      "io begin", "session after workers", "settings", "load failed", "web", "rds", "derive"};
  for (int i = 0; i < 6; ++i) expected.push_back("preroll 4096 96000");
  expected.push_back("prime");
  expected.push_back("io ready");
  expected.push_back("save settings");
  expected.push_back("io stop");
  expected.push_back("stop services");
  EXPECT_EQ(trace, expected);

  trace.clear();
  serviceHooks.loadSettings = [](InstanceRuntime&) {
    trace.push_back("settings");
    return true;
  };
  {
    InstanceRuntime runtime;
    EXPECT_EQ(startInstance(runtime, true, true), StartResult::BuildVerified);
    runtime.tearDown();
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"io begin", "window", "session after workers",
                                             "settings", "web", "rds", "pages", "stop services"}))
      << "a verified build stops before the settings derivation and the pre-roll, and the "
         "sound-card loop never takes it over";
  serviceHooks = ServiceHooks{};
  blockEntries = BlockEntries{};
}

TEST(StartUp, PrerollCount) {
  struct Case {
    int32_t rate, advance, count, calls;
  };
  const Case cases[] = {
      {48000, 4096, 2, 2}, {48001, 4096, 2, 4}, {96000, 4096, 2, 4}, {96001, 4096, 2, 8},
      {48000, 100, 3, 1},  {48000, 0, 0, 1},    {44100, 6144, 3, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prerollCount(c.rate, c.advance, c.count), c.calls) << c.rate << " " << c.advance;
}

TEST(StartUp, WebPortRule) {
  struct Case {
    int32_t cli;
    bool services, webEnabled;
    int32_t setting, port;
  };
  const Case cases[] = {
      {8080, true, false, 0, 8080}, {8080, true, true, 9000, 8080}, {0, true, true, 9000, 9000},
      {0, true, false, 9000, 0},    {8080, false, true, 9000, 0},   {0, true, true, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseWebPort(c.cli, c.services, c.webEnabled, c.setting), c.port)
        << c.cli << " " << c.setting;
  EXPECT_TRUE(keepWebServer(8080, 600, 8080));
  EXPECT_FALSE(keepWebServer(8080, 601, 8080)) << "a starved server is rebuilt";
  EXPECT_FALSE(keepWebServer(8080, 0, 9000));
  EXPECT_FALSE(keepWebServer(8080, 0, 0));
}

// The services follow their settings once per change: the supervisor's
// round compares what they are to be with what startServices last made
// them, and runs it only when that moved (a port, the whitelist, an RDS
// input, a starved server).
std::atomic<int32_t> webCalls{0}, rdsCalls{0};
int32_t webPortSetting = 0;
std::string whitelistSetting;
int32_t rdsPort = 0;
bool starved = false;

TEST(Services, StartOncePerChange) {
  serviceHooks.ensureWebServer = [](InstanceRuntime&, int32_t, const char*) { ++webCalls; };
  serviceHooks.ensureRdsServers = [](InstanceRuntime&) { ++rdsCalls; };
  serviceHooks.webSettings = [](InstanceRuntime&, bool* services, bool* web, int32_t* port,
                                const char** whitelist) {
    *services = true;
    *web = webPortSetting != 0;
    *port = webPortSetting;
    *whitelist = whitelistSetting.c_str();
  };
  serviceHooks.rdsServersWish = [](InstanceRuntime&, int32_t inputs[16]) {
    inputs[0] = rdsPort != 0;
    inputs[1] = rdsPort;
  };
  serviceHooks.webServerStarved = [] { return starved; };
  // The settings start from nothing also when the test is repeated.
  webCalls = rdsCalls = 0;
  webPortSetting = rdsPort = 0;
  whitelistSetting.clear();
  starved = false;
  {
    InstanceRuntime runtime;
    startServices(runtime);  // the instance's start
    EXPECT_EQ(webCalls.load(), 1);
    struct Round {
      const char* change;
      void (*apply)();
      int32_t calls;  // startServices runs in the round after the change
    };
    const Round rounds[] = {
        {"nothing", [] {}, 0},
        {"web port", [] { webPortSetting = 8080; }, 1},
        {"same port again", [] { webPortSetting = 8080; }, 0},
        {"whitelist", [] { whitelistSetting = "127.0.0.1"; }, 1},
        {"RDS input", [] { rdsPort = 7000; }, 1},
        {"starved server", [] { starved = true; }, 1},
        {"rebuilt server", [] { starved = false; }, 1},
        {"web off", [] { webPortSetting = 0; }, 1},
    };
    for (const Round& r : rounds) {
      SCOPED_TRACE(r.change);
      const int32_t before = webCalls.load();
      r.apply();
      int32_t ran = 0;
      for (int i = 0; i < 4; ++i) ran += superviseServices(runtime) ? 1 : 0;
      EXPECT_EQ(ran, r.calls);
      EXPECT_EQ(webCalls.load() - before, r.calls);
      EXPECT_EQ(webCalls.load(), rdsCalls.load());
    }
    runtime.instanceStopping.store(1);
    webPortSetting = 9000;
    EXPECT_FALSE(superviseServices(runtime)) << "no service starts while the instance stops";
  }
  serviceHooks = ServiceHooks{};
}

}  // namespace

}  // namespace quillon
