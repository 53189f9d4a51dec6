// The device rings: what a device's callback does with the frames it gets
// and what the feeding output targets see when it takes a block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"
#include "core_fixture.h"
#include "runtime/messages.h"

namespace quillon {
namespace {

// A ring of 16 positions with one channel in use and one reader, small enough to follow
// wrap-around by hand. The member order matters: the device is given the manager's address, and
// `reader` refers into `instance`.
struct RingFixture : ::testing::Test {
  SCDeviceManager manager;
  FakeDevice device{kSoundCardDevice, true, true, &manager};
  TestInstance instance;
  InputTarget& reader = instance.input(kRegularInput, 0);

  void SetUp() override {
    openInputChannels(device, 16, {0}, 1);
    device.inputRing->addReader(&reader);
    // Posts made while the ring was set up are taken here, so that the tests count from zero.
    drainSemaphore(&manager.audioEvent);
  }
};

TEST_F(RingFixture, AdvanceOfNothingChangesNothingAndWakesNobody) {
  device.inputRing->writePos = 5;
  // Left pending on purpose: an advance of nothing must not use up the resynchronisation either.
  // For -16 the write position would come back to 5 modulo the ring, so it alone would not show a
  // wrong advance.
  reader.resync = true;
  for (int32_t n : {0, -1, -16}) {
    advanceRingWrite(device.inputRing, n);
    EXPECT_EQ(device.inputRing->writePos.load(), 5) << n;
    EXPECT_TRUE(reader.resync.load()) << n;
    EXPECT_EQ(semaphoreValue(&manager.audioEvent), 0) << n;
  }
}

TEST_F(RingFixture, ResyncingReaderTakesTheWritePositionBeforeTheAdvance) {
  device.inputRing->writePos = 7;
  reader.readPos = 9;  // would be overrun by an advance of 4 from 7 (avail 2)
  reader.resync = true;
  advanceRingWrite(device.inputRing, 4);
  EXPECT_EQ(reader.readPos.load(), 7);
  EXPECT_EQ(reader.readPos2.load(), 7);
  EXPECT_FALSE(reader.resync.load());
  // Still 0: position 9 would have counted as an overrun, but a reader that resynchronises is
  // moved to 7 first, where the four new frames are its backlog.
  EXPECT_EQ(instance.io->resyncState.load(), 0);
  EXPECT_EQ(device.inputRing->writePos.load(), 11);
  EXPECT_EQ(reader.writeCopy.load(), 11);
  EXPECT_EQ(reader.lastAdvance.load(), 4);
  EXPECT_EQ(semaphoreValue(&manager.audioEvent), 1);
}

TEST_F(RingFixture, OverrunIsFlaggedOnlyWhenTheWriterPassedTheReader) {
  // By these cases an overrun means 0 < avail < n: the writer went over frames the reader had not
  // taken. At avail = n the reader had taken everything, and avail 0 is not flagged.
  struct Case {
    int32_t write, read, n;
    bool overrun;
  };
  // Ring of 16: avail = (newW - read) mod 16.
  const Case cases[] = {
      {0, 0, 16, false},  // exactly a ring behind: avail 0
      {0, 2, 4, true},    // avail 2 < 4
      {0, 0, 4, false},   // avail 4 = n: the reader was level with the writer
      {14, 15, 4, true},  // wraps: newW 2, avail 3
      {3, 3, 2, false},
  };
  for (const Case& c : cases) {
    // Cleared for every case, or an overrun flagged by one would show up in the next.
    instance.io->resyncState = 0;
    instance.io->restartFlags[0] = 0;
    device.inputRing->writePos = c.write;
    reader.readPos = c.read;
    advanceRingWrite(device.inputRing, c.n);
    EXPECT_EQ(instance.io->resyncState.load() == 1, c.overrun) << c.write << " " << c.read;
    EXPECT_EQ(instance.io->restartFlags[0].load() == 1, c.overrun) << c.write << " " << c.read;
  }
}

TEST(DeviceInputDelivery, UsedChannelsPackedOrSpreadAsTheDeviceWasOpened) {
  SCDeviceManager manager;
  for (bool allChannels : {false, true}) {
    // A new device for each way of opening, so that both start writing at position 0.
    FakeDevice device(kSoundCardDevice, true, false, &manager);
    device.openAllChannels = {allChannels, allChannels};
    openInputChannels(device, 8, {0, 2}, allChannels ? 3 : 2);
    // Three channels per frame, values naming frame and channel.
    const float frames[] = {0.001f, 0.002f, 0.003f, 0.011f, 0.012f, 0.013f};
    // The step from frame to frame is the three channels passed here, even when the device was
    // opened with two: the second frame starts at 0.011 either way. The way of opening decides
    // only which sample within a frame feeds a ring channel.
    deliverInputFrames(&device, frames, 3, 2);
    const float* ring0 = device.inputRing->channelBuffer[0];
    const float* ring2 = device.inputRing->channelBuffer[2];
    EXPECT_FLOAT_EQ(ring0[0], 0.001f * 32768.0f);
    EXPECT_FLOAT_EQ(ring0[1], 0.011f * 32768.0f);
    // Packed: frame channel 1 feeds ring channel 2; spread: frame channel 2 does.
    const float expected0 = (allChannels ? 0.003f : 0.002f) * 32768.0f;
    const float expected1 = (allChannels ? 0.013f : 0.012f) * 32768.0f;
    EXPECT_FLOAT_EQ(ring2[0], expected0) << allChannels;
    EXPECT_FLOAT_EQ(ring2[1], expected1) << allChannels;
    EXPECT_EQ(device.inputRing->writePos.load(), 2);
  }
}

TEST(DeviceInputDelivery, SamplesOutsideTheDriverRangeBecomeSilence) {
  SCDeviceManager manager;
  FakeDevice device(kSoundCardDevice, true, false, &manager);
  openInputChannels(device, 8, {0}, 1);
  struct Case {
    float in;
    float stored;
    bool counted;
  };
  // Full scale is 1.0, stored as 32768, and values well above it still pass. At the lower end
  // -32.5 is held at -32 * 32768 = -1048576 without being counted, while -33 and 32 are silenced
  // and counted.
  const Case cases[] = {
      {0.5f, 16384.0f, false}, {-1.0f, -32768.0f, false}, {31.99f, 31.99f * 32768.0f, false},
      {32.0f, 0.0f, true},     {-33.0f, 0.0f, true},      {-32.5f, -1048576.0f, false},
      {1.0e30f, 0.0f, true},
  };
  for (const Case& c : cases) {
    // The count and the warning carry over from one delivery to the next, so each case starts them
    // afresh.
    device.inputRing->outOfRangeCount = 0;
    device.inputRing->outOfRangeWarned = false;
    // The sample lands where the write position stands before the delivery. The seven cases and
    // the 16-bit sample after them fill the ring of 8 exactly once.
    const int32_t at = device.inputRing->writePos.load();
    deliverInputFrames(&device, &c.in, 1, 1);
    EXPECT_FLOAT_EQ(device.inputRing->channelBuffer[0][at], c.stored) << c.in;
    EXPECT_EQ(device.inputRing->outOfRangeCount.load(), c.counted ? 1 : 0) << c.in;
  }
  // 16-bit samples are stored as they are, on the scale that float samples reach by the factor
  // 32768: this one equals a float of -1.0.
  const int16_t lowest = -32768;
  const int32_t at = device.inputRing->writePos.load();
  deliverInputFrames(&device, &lowest, 1, 1);
  EXPECT_FLOAT_EQ(device.inputRing->channelBuffer[0][at], -32768.0f);
}

TEST(DeviceInputDelivery, OneMessagePerBurstOfBadSamples) {
  SCDeviceManager manager;
  FakeDevice device(kSoundCardDevice, true, false, &manager);
  openInputChannels(device, 64, {0}, 1);
  // The counter is shared by the whole program, so only its growth is checked.
  const int32_t before = pendingMessage.counter.load();
  const float bad[4] = {40.0f, 40.0f, 40.0f, 40.0f};
  const float good[4] = {};
  deliverInputFrames(&device, bad, 1, 4);  // count 4: message
  EXPECT_EQ(pendingMessage.counter.load(), before + 1);
  // 38 is the length of this beginning; the text after it is not compared.
  EXPECT_EQ(std::strncmp(pendingMessage.text, "Input device is returning out-of-range", 38), 0);
  deliverInputFrames(&device, bad, 1, 4);   // still in the burst: count 8 halved to 4
  deliverInputFrames(&device, good, 1, 4);  // 2
  deliverInputFrames(&device, good, 1, 4);  // 1
  // At a count of 1 the burst is still open, so no second message has come. Only at 0 is the
  // warning armed again, and then a single bad sample is enough.
  EXPECT_TRUE(device.inputRing->outOfRangeWarned.load());
  EXPECT_EQ(pendingMessage.counter.load(), before + 1);
  deliverInputFrames(&device, good, 1, 4);  // 0: the burst is over
  EXPECT_FALSE(device.inputRing->outOfRangeWarned.load());
  deliverInputFrames(&device, bad, 1, 1);  // a new burst warns again
  EXPECT_EQ(pendingMessage.counter.load(), before + 2);
}

TEST(DeviceOutputRing, TargetFeedingTwoChannelsIsAdvancedOncePerBlock) {
  SCDeviceManager manager;
  FakeDevice device(kSoundCardDevice, false, true, &manager);
  TestInstance instance;
  OutputTarget& both = instance.output(kNormalOutput, 0);
  OutputTarget& idle = instance.output(kNormalOutput, 1);
  for (OutputTarget* target : {&both, &idle}) {
    target->currentBuffer = 0;
    target->buffers[0].length = 100;
    target->buffers[0].readIndex = 95;
  }
  both.buffers[0].active = true;  // aligned
  device.outputRing->channelSource[0] = {&both, &both};
  device.outputRing->channelSource[1] = {&both, &both};
  device.outputRing->channelSource[2] = {&idle, &idle};
  device.outputRing->outputAligned = 1;
  const uint32_t blocks = device.outputRing->blocksDelivered.load();

  // The target is found on channels 0 and 1. Advancing it once per channel would leave the read
  // index at 15 and post its semaphore twice.
  signalBlockReady(device.outputRing, 10);
  EXPECT_EQ(both.buffers[0].readIndex.load(), 5);  // (95 + 10) mod 100, once
  EXPECT_EQ(semaphoreValue(&both.buffers[0].semaphore), 1);
  EXPECT_EQ(idle.buffers[0].readIndex.load(), 95);  // not aligned yet: untouched
  EXPECT_EQ(semaphoreValue(&idle.buffers[0].semaphore), 0);
  EXPECT_EQ(device.outputRing->outputAligned.load(), 0);
  EXPECT_TRUE(device.dataSeen.load());
  EXPECT_EQ(device.outputRing->blocksDelivered.load(), blocks + 1);

  // An empty block moves no read index but still counts as delivered.
  signalBlockReady(device.outputRing, 0);
  EXPECT_EQ(both.buffers[0].readIndex.load(), 5);
  EXPECT_EQ(device.outputRing->blocksDelivered.load(), blocks + 2);
}

TEST(DeviceBlockSize, CallbacksSettleAfterTenFixedBlocksAtOnce) {
  SCDeviceManager manager;
  TestInstance instance;
  FakeDevice device(kSoundCardDevice, true, false, &manager);
  InputTarget& reader = instance.input(kRegularInput, 0);
  // The block sizes checked below are copies held by the target, which the device reaches through
  // its ring's readers.
  device.inputRing->addReader(&reader);

  for (int32_t call = 1; call <= 10; ++call) {
    requestBlockSize(&device, call == 3 ? 512 : 256, 1);
    EXPECT_EQ(device.blockSizeCallbacks.load(), call);
    // The largest request is kept: the 512 of the third call stands although the later calls ask
    // for 256 again. The settled size stays 0 until the tenth call.
    EXPECT_EQ(reader.deviceBlock.load(), call >= 3 ? 512 : 256) << call;
    EXPECT_EQ(reader.settledBlock.load(), call == 10 ? 512 : 0) << call;
  }
  testing::internal::CaptureStderr();
  requestBlockSize(&device, 1024, 1);  // settled: only a line on standard error
  EXPECT_NE(testing::internal::GetCapturedStderr().find("requested a block of 1024"),
            std::string::npos);
  EXPECT_EQ(device.largestBlockSeen.load(), 512);

  // A size of 0 starts the settling over. The largest size is forgotten too, as the next request
  // settles at 480 and not at the earlier 512.
  requestBlockSize(&device, 0, 1);
  EXPECT_EQ(reader.settledBlock.load(), 0);
  requestBlockSize(&device, 480, 10);  // a fixed-block device settles at once
  EXPECT_EQ(device.blockSizeCallbacks.load(), 10);
  EXPECT_EQ(reader.settledBlock.load(), 480);
}

}  // namespace
}  // namespace quillon
