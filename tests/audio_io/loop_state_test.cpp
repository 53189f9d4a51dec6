#include <gtest/gtest.h>

#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"
#include "core_fixture.h"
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
