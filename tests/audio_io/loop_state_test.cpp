#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"
#include "audio_io/overseer.h"
#include "audio_io_helpers.h"
#include "core_fixture.h"
#include "processing/collect_thread.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"

namespace quillon {

namespace {

// A manager whose threads never run: the test makes the loop's passes.
struct Passes {
  SCDeviceManager manager;
  TestInstance instance;
  InstanceRuntime rt;
  Passes() {
    manager.instance = instance.io.get();
    instance.io->runtime = &rt;
  }
  ~Passes() { manager.instance = nullptr; }
  bool pass() {
    sem_post(&manager.audioEvent);  // no 250 ms wait
    return manager.processingPass();
  }
  InstanceIo& io() { return *instance.io; }
};

TEST(SoundCardLoop, StartingResetsEveryTargetAndRuns) {
  Passes p;
  p.io().state = kIoStarting;
  InputTarget& input = p.instance.input(kScaInput, 3);
  OutputTarget& output = p.instance.output(kLqllOutput, 8);
  input.phase = kPhaseRequested;
  output.phase = kPhaseRequested;
  input.ok = true;
  output.ok = true;
  p.io().resyncState = kResyncRequested;
  EXPECT_TRUE(p.pass());
  EXPECT_EQ(p.io().state.load(), kIoRunning);
  // A change in progress is carried to done (and the configuration step of
  // the same pass acknowledges it): none is left requested or applying.
  for (const IoTarget* t : {static_cast<IoTarget*>(&input), static_cast<IoTarget*>(&output)}) {
    EXPECT_NE(t->phase.load(), kPhaseRequested);
    EXPECT_NE(t->phase.load(), kPhaseApplying);
  }
  EXPECT_FALSE(input.ok.load()) << "reset";
  EXPECT_FALSE(output.ok.load());
}

TEST(SoundCardLoop, AStopIsAcknowledgedByLettingGoOfTheRuntime) {
  Passes p;
  p.io().state = kIoStopRequested;
  EXPECT_TRUE(p.pass());
  EXPECT_EQ(p.io().state.load(), kIoStopped);
  EXPECT_EQ(p.io().runtime.load(), nullptr);
  // Nothing more happens to a stopped record.
  EXPECT_TRUE(p.pass());
  EXPECT_EQ(p.io().state.load(), kIoStopped);
}

TEST(SoundCardLoop, EndsWhenTheOverseerOrItselfIsAskedToStop) {
  for (bool overseer : {true, false}) {
    Passes p;
    (overseer ? p.manager.overseer : p.manager.processingThread).stopFlag = 1;
    EXPECT_FALSE(p.pass());
  }
}

TEST(SoundCardLoop, WithoutSynchronisedIoAResyncRequestGoesBackToNone) {
  Passes p;
  p.io().state = kIoRunning;
  p.io().resyncState = kResyncRequested;
  EXPECT_TRUE(p.pass());
  EXPECT_EQ(p.io().resyncState.load(), kResyncNone);
}

// The resynchronisation over the loop's passes with synchronised I/O: a
// request is acknowledged, the next arriving input marks it, the following
// pass flushes what the input ring holds for the normal path, takes it off
// the path's count, restarts the input's reading at the device's write
// position and fades every output in again.
TEST(SoundCardLoop, SynchronisedResyncFlushesTheInputRingAndFadesTheOutputsIn) {
  Passes p;
  CommonBase common{"/tmp"};
  common.synchronisedIo = 1;
  CollectThread normal(&common, false);
  common.normalCollect = &normal;
  p.io().owner = &common;
  p.rt.ring = new RingSlot[kInputRingSlots]();
  for (sem_t& s : p.rt.semaphores) sem_init(&s, 0, 0);

  FakeDevice device{kSoundCardDevice, true, false, &p.manager};
  openInputChannels(device, 1024, {0, 1}, 2);
  InputTarget& input = p.instance.input(kRegularInput, 0);
  input.enabled = {true, true};
  input.ok = true;
  input.device = &device;
  input.left = {0, 0};
  input.right = {1, 1};
  input.sampleRate = {48000, 48000};
  OutputTarget& output = p.instance.output(kNormalOutput, 0);
  output.sampleRate = {44100, 44100};
  output.fadeGain = 1.0f;

  p.io().state = kIoRunning;
  p.io().resyncState = kResyncRequested;
  device.inputRing->writePos = 300;
  ASSERT_TRUE(p.pass());
  // Acknowledged, and the frames that arrived in the same pass mark it.
  EXPECT_EQ(p.io().resyncState.load(), kResyncInputArriving);
  const int32_t written = p.rt.writeIndex.load();
  EXPECT_GE(written, 2 * 300);
  EXPECT_EQ(normal.pendingSamples.load(), written / 2);
  EXPECT_EQ(output.fadeGain, 1.0f) << "no fade before the flush";

  device.inputRing->writePos = 400;
  ASSERT_TRUE(p.pass());
  EXPECT_EQ(p.io().resyncState.load(), kResyncNone);
  EXPECT_EQ(p.rt.normalReadIndex.load(), written) << "the flushed chunk is skipped";
  EXPECT_EQ(normal.pendingSamples.load(), 0) << "flushed frames are off the path's count";
  EXPECT_TRUE(input.resync.load()) << "the input restarts at the device's write position";
  EXPECT_EQ(output.fadeGain, 0.0f);
  EXPECT_FLOAT_EQ(output.fadeStep, 1.0f / 44100.0f) << "one second of fade-in";

  p.io().state = kIoStopped;
  p.io().owner = nullptr;
  for (sem_t& s : p.rt.semaphores) sem_destroy(&s);
}

// An input group without a device runs on the clock. Each chunk the loop
// takes is off the clock's estimate, so over many passes the path gets the
// target's rate: a pass that took the whole time since the estimate began
// again would run the path several times too fast and overrun the output
// rings. No device posts the loop's event then, so the loop wakes on a short
// wait of its own: the clock's frames come in small chunks, not in 250 ms
// bursts that empty an output ring of 0.1 s between them.
TEST(SoundCardLoop, AGroupOnTheClockFlowsAtItsRateInSmallChunks) {
  Passes p;
  CommonBase common{"/tmp"};
  CollectThread normal(&common, false);
  common.normalCollect = &normal;
  p.io().owner = &common;
  p.rt.ring = new RingSlot[kInputRingSlots]();
  for (sem_t& s : p.rt.semaphores) sem_init(&s, 0, 0);
  InputTarget& input = p.instance.input(kRegularInput, 0);
  input.enabled = {true, true};
  input.sampleRate = {48000, 48000};
  input.setErrorText("Sound card not detected");
  p.io().state = kIoRunning;

  ASSERT_TRUE(p.pass());  // the estimate starts here
  const int64_t start = monotonicNowNs();
  int32_t passes = 0;
  // Passes 2 ms apart for 0.3 s, or until the path holds a second's worth.
  while (monotonicNowNs() - start < 300 * kMs && normal.pendingSamples.load() < 48000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(p.pass());
    ++passes;
  }
  const double given = 48000.0 * static_cast<double>(monotonicNowNs() - start) * 1e-9;
  EXPECT_GT(passes, 20);
  EXPECT_NEAR(normal.pendingSamples.load(), given, 0.05 * given + 480.0)
      << "frames the path got over " << passes << " passes against the clock's";

  // A pass that is not woken waits the short time, not 250 ms.
  drainSemaphore(&p.manager.audioEvent);
  const int64_t before = monotonicNowNs();
  ASSERT_TRUE(p.manager.processingPass());
  EXPECT_LT(monotonicNowNs() - before, 100 * kMs);

  p.io().state = kIoStopped;
  p.io().owner = nullptr;
  for (sem_t& s : p.rt.semaphores) sem_destroy(&s);
}

// An instance ended while it starts: the end takes Starting to Stopped while
// the loop may be resetting the targets, and the overseer's pass then
// rewrites and acknowledges them. The two must not overlap (under the
// thread sanitizer, a reset outside the device mutex is a race it reports).
TEST(SoundCardLoop, AStopDuringTheStartWaitsForTheTargetsReset) {
  Passes p;
  for (int32_t round = 0; round < 50; ++round) {
    p.io().state = kIoStarting;
    for (IoTarget* t : {static_cast<IoTarget*>(&p.instance.input(kRegularInput, 0)),
                        static_cast<IoTarget*>(&p.instance.output(kNormalOutput, 2))}) {
      t->phase = kPhaseDone;
      t->enabled = {true, false};
    }
    std::thread loop([&p] { p.pass(); });
    int32_t expected = kIoStarting;
    const bool stopped = p.io().state.compare_exchange_strong(expected, kIoStopped);
    const int64_t now = monotonicNowNs();
    overseerPass(p.manager, now, false);
    loop.join();
    // Whichever came first, a stop made during the start is carried through.
    overseerPass(p.manager, now + 1, false);
    EXPECT_EQ(p.io().state.load(), stopped ? kIoDisabled : kIoRunning) << round;
  }
}

TEST(InstanceSlot, EndingAStartingInstanceStopsItAtOnce) {
  SCDeviceManager manager;
  InstanceIo* io = openInstanceIo(manager);
  EXPECT_EQ(manager.instanceCount.load(), 1);
  EXPECT_EQ(openInstanceIo(manager), io) << "one slot, reused";
  manager.instanceCount = 1;
  beginInstanceIo(*io);
  EXPECT_EQ(io->state.load(), kIoIdle);
  EXPECT_NE(io->inputGroup(kRegularInput), nullptr);
  EXPECT_NE(io->outputGroup(kLqllOutput), nullptr);
  InstanceRuntime rt;
  markInstanceIoReady(*io, rt);
  EXPECT_EQ(io->state.load(), kIoStarting);
  EXPECT_EQ(io->runtime.load(), &rt);
  // Neither thread runs: the end does their part of the hand-over.
  closeInstanceIo(manager, *io);
  EXPECT_EQ(io->state.load(), kIoStopped);
  EXPECT_EQ(io->runtime.load(), nullptr);
  EXPECT_EQ(manager.instanceCount.load(), 0);
  manager.instance = nullptr;
  delete io;
}

}  // namespace

}  // namespace quillon
