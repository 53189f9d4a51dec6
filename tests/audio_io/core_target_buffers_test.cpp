// Output buffers built by the ring upkeep, the start alignment, the block
// read, and the input backlog the processing loop sizes its chunks by.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/io_targets.h"
#include "audio_io_helpers.h"
#include "core_fixture.h"

namespace quillon {
namespace {

struct BufferFixture : ::testing::Test {
  SCDeviceManager manager;
  TestInstance instance;
  FakeDevice* device = new FakeDevice(kSoundCardDevice, false, true, &manager);
  OutputTarget& target = instance.output(kNormalOutput, 0);

  void SetUp() override {
    manager.addDevice(device);
    device->state = kDeviceRunning;
    device->sampleRate = {48000, 48000};
    device->largestBlockSeen = 256;
    useChannel(0);
    target.device = device;
    target.sampleRate = {48000, 48000};
  }
  void useChannel(int32_t c) {
    device->outputRing->channelInUse[c] = {true, true};
    device->outputRing->channelSource[c] = {&target, &target};
    target.selections[c] = {c % 2, c % 2};
  }
  void build(float seconds) {
    target.bufferSeconds.requested = seconds;
    target.rebuildPending = true;
    maintainDeviceRings(device);
  }
};

TEST_F(BufferFixture, RingLengthAndFillThresholdFollowRateLengthAndBlock) {
  struct Case {
    float seconds;
    int32_t block;
    int32_t fill;
    int32_t length;
  };
  // F = max(round(R T), B); L = B ceil(max(R/2 + 2F, 50176) / B), at R = 48000.
  const Case cases[] = {
      {0.1f, 256, 4800, 50176},   // 33,600 is below the least length
      {0.5f, 256, 24000, 72192},  // 72,000 rounded up to whole blocks
      {0.01f, 1024, 1024, 50176},
      {0.1f, 1000, 4800, 51000},
  };
  for (const Case& c : cases) {
    device->largestBlockSeen = c.block;
    build(c.seconds);
    const OutputBuffer& buffer = target.current();
    EXPECT_EQ(buffer.fillThreshold, c.fill) << c.seconds << " " << c.block;
    EXPECT_EQ(buffer.length, c.length) << c.seconds << " " << c.block;
    EXPECT_EQ(buffer.readIndex.load(), 0);
    EXPECT_EQ(buffer.writeIndex.load(), c.fill);
    EXPECT_TRUE(buffer.channelEnabled[0]);
    ASSERT_NE(buffer.samples[0], nullptr);
    EXPECT_GE(buffer.sampleCapacity[0], c.length);
    EXPECT_FALSE(target.rebuildPending);
    signalBlockReady(device->outputRing, c.block);  // lets the old buffer go
  }
}

TEST_F(BufferFixture, RingsOfTheOldBufferWaitForTheDeliveryThreadsBlock) {
  build(0.1f);
  const int32_t first = target.currentBuffer.load();
  signalBlockReady(device->outputRing, 256);
  maintainDeviceRings(device);
  float* oldRing = target.buffers[first].samples[0];
  ASSERT_NE(oldRing, nullptr);

  // A longer buffer cannot take the old ring over; a block the delivery
  // thread began before the switch may still read it.
  build(1.0f);
  ASSERT_NE(target.currentBuffer.load(), first);
  maintainDeviceRings(device);
  EXPECT_EQ(target.buffers[first].samples[0], oldRing);
  oldRing[0] = 1.0f;  // still owned memory: the sanitizer would catch a freed ring

  signalBlockReady(device->outputRing, 256);  // that block has ended
  maintainDeviceRings(device);
  EXPECT_EQ(target.buffers[first].samples[0], nullptr);
}

TEST_F(BufferFixture, StoppedDeviceReleasesAtOnceAndLongEnoughRingsAreReused) {
  build(0.1f);
  const int32_t first = target.currentBuffer.load();
  float* ring = target.current().samples[0];
  device->state = kDeviceOpened;  // no delivery thread runs
  build(0.2f);                    // 0.2 s still fits in the 50,176 frames
  EXPECT_NE(target.currentBuffer.load(), first);
  EXPECT_EQ(target.current().samples[0], ring);
  EXPECT_EQ(target.buffers[first].samples[0], nullptr);  // given away, forgotten
}

TEST_F(BufferFixture, BusyDeviceMutexLeavesTheBuffersAlone) {
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    pthread_mutex_lock(&manager.deviceMutex);
    held = true;
    while (!release) std::this_thread::yield();
    pthread_mutex_unlock(&manager.deviceMutex);
  });
  while (!held) std::this_thread::yield();
  const int32_t before = target.currentBuffer.load();
  build(0.1f);  // the timed lock gives up after a second
  EXPECT_EQ(target.currentBuffer.load(), before);
  EXPECT_TRUE(target.rebuildPending);
  release = true;
  holder.join();
  maintainDeviceRings(device);
  EXPECT_NE(target.currentBuffer.load(), before);
}

// The spare buffer takes over the rings of the buffer in use that are long
// enough and clears them while the delivery thread still reads and clears
// them itself: run under the thread sanitizer, a plain clear of those rings
// is a race it reports.
TEST_F(BufferFixture, RingsTakenOverAreClearedAsTheDeliveryThreadReadsThem) {
  build(0.1f);
  target.ok = true;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> blocksRead{0};
  std::thread delivery([&] {
    std::vector<float> out(64);
    while (!stop.load()) {
      if (readOutputBlock(device, 0, out.data(), 1, 64)) blocksRead.fetch_add(1);
      signalBlockReady(device->outputRing, 64);
    }
  });
  constexpr int32_t kSwitches = 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int32_t switches = 0;
  for (; switches < kSwitches && std::chrono::steady_clock::now() < deadline; ++switches) {
    // The buffer in use carries audio, so the delivery thread reads its rings.
    target.current().data = true;
    target.current().active = true;
    const int32_t lastRead = blocksRead.load();
    while (blocksRead.load() == lastRead && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    const int32_t before = target.currentBuffer.load();
    float* ring = target.current().samples[0];
    // Both lengths fit the least ring length: the new buffer takes the ring.
    target.bufferSeconds.requested = switches % 2 == 0 ? 0.2f : 0.1f;
    target.rebuildPending = true;
    while (target.currentBuffer.load() == before && std::chrono::steady_clock::now() < deadline)
      maintainDeviceRings(device);  // waits for the block begun before the last switch
    if (target.currentBuffer.load() == before) break;  // counted below
    EXPECT_EQ(target.current().samples[0], ring);
  }
  stop = true;
  delivery.join();
  EXPECT_EQ(switches, kSwitches);
  EXPECT_GE(blocksRead.load(), kSwitches);
}

// Start alignment: the path latency figures come from the processing side.
int32_t queuedForTest = 0;
bool queuedFrames(InstanceIo&, int32_t, int32_t* frames) {
  *frames = queuedForTest;
  return true;
}

TEST_F(BufferFixture, StartAlignmentPutsThePathLatencyIntoTheRing) {
  device->outputRing->channelSource[0].applied = nullptr;  // as just attached
  build(0.1f);
  ASSERT_EQ(device->outputRing->sourcesChanged.load(), 1);
  signalBlockReady(device->outputRing, 256);
  maintainDeviceRings(device);
  OutputBuffer& buffer = target.current();
  ASSERT_EQ(buffer.length, 50176);
  ASSERT_EQ(buffer.writeIndex.load(), 4800);
  target.ok = true;
  buffer.data = true;
  instance.io->state = kIoRunning;
  instance.io->runtime = reinterpret_cast<InstanceRuntime*>(instance.io.get());
  const PathHooks saved = pathHooks;
  pathHooks.queuedFrames = queuedFrames;
  queuedForTest = 3000;  // no input backlog: d = 3000

  EXPECT_TRUE(outputTargetReady(device, &target, 0));
  EXPECT_TRUE(buffer.active.load());
  EXPECT_EQ(buffer.readIndex.load(), 3000);  // 1800 frames held: the delay is F
  EXPECT_EQ(buffer.readout.load(), 1800);
  pathHooks = saved;
  instance.io->runtime = nullptr;
}

// The path writes a block while the alignment measures (as a slow machine
// makes likely): the hook reports its queue, then the path moves 256 of
// those frames into the output ring. The output must start where it
// starts without that block in between: the latency may not depend on
// when the path ran.
OutputBuffer* movingBuffer = nullptr;
int32_t movesLeft = 0;
bool queuedFramesWhileWriting(InstanceIo&, int32_t, int32_t* frames) {
  *frames = queuedForTest;
  if (movesLeft > 0 && movingBuffer != nullptr) {
    --movesLeft;
    movingBuffer->writeIndex.fetch_add(256);
    queuedForTest -= 256;
  }
  return true;
}

TEST_F(BufferFixture, StartAlignmentHoldsWhileThePathWritesMeanwhile) {
  device->outputRing->channelSource[0].applied = nullptr;
  build(0.1f);
  signalBlockReady(device->outputRing, 256);
  maintainDeviceRings(device);
  OutputBuffer& buffer = target.current();
  ASSERT_EQ(buffer.writeIndex.load(), 4800);
  target.ok = true;
  buffer.data = true;
  instance.io->state = kIoRunning;
  instance.io->runtime = reinterpret_cast<InstanceRuntime*>(instance.io.get());
  const PathHooks saved = pathHooks;
  pathHooks.queuedFrames = queuedFramesWhileWriting;
  queuedForTest = 3000;
  movingBuffer = &buffer;
  movesLeft = 1;

  EXPECT_TRUE(outputTargetReady(device, &target, 0));
  EXPECT_TRUE(buffer.active.load());
  EXPECT_EQ(buffer.writeIndex.load(), 5056);
  // As with no block in between (3000 = 4800 - F + 3000, F = 4800): the
  // block written and the 256 frames it took from the queue cancel.
  EXPECT_EQ(buffer.readIndex.load(), 3000);
  pathHooks = saved;
  instance.io->runtime = nullptr;
  movingBuffer = nullptr;
}

TEST_F(BufferFixture, BlockReadFadesFromWhatWouldHaveFollowed) {
  build(0.1f);
  OutputBuffer& buffer = target.current();
  buffer.active = true;
  buffer.data = true;
  target.ok = true;
  const int32_t L = buffer.length;
  for (int32_t i = 0; i < L; ++i) buffer.samples[0][i] = static_cast<float>(i);
  constexpr int32_t B = 64;
  std::vector<float> out(B);

  ASSERT_TRUE(readOutputBlock(device, 0, out.data(), 1, B));
  for (int32_t k = 0; k < B; ++k) EXPECT_EQ(out[k], k);  // no snapshot yet: plain
  EXPECT_EQ(buffer.samples[0][5], 0.0f);                 // read slots are cleared
  signalBlockReady(device->outputRing, B);
  EXPECT_EQ(buffer.readIndex.load(), B);

  // The read index jumps: the first 16 samples fade from the snapshot
  // (64..79, what would have followed) into the new place.
  buffer.readIndex = 1000;
  ASSERT_TRUE(readOutputBlock(device, 0, out.data(), 1, B));
  for (int32_t k = 0; k < B; ++k) {
    double expected = 1000.0 + k;
    if (k < 16) {
      const double w = (k + 1) / 17.0;
      expected = w * (1000.0 + k) + (1.0 - w) * (64.0 + k);
    }
    EXPECT_NEAR(out[k], expected, 1e-3) << k;
  }
  EXPECT_EQ(device->outputRing->blendedBlocks, 1u);

  // A position where a new stream starts is taken unchanged.
  buffer.readIndex = 2000;
  buffer.flags[0][2000] = 1;
  ASSERT_TRUE(readOutputBlock(device, 0, out.data(), 1, B));
  EXPECT_EQ(out[0], 2000.0f);
  EXPECT_FALSE(device->outputRing->snapshotValid[0]);

  // A block across the ring's end continues at its start.
  for (int32_t i = 0; i < L; ++i) buffer.samples[0][i] = static_cast<float>(i);
  buffer.readIndex = L - 10;
  buffer.flags[0][L - 10] = 1;
  ASSERT_TRUE(readOutputBlock(device, 0, out.data(), 1, B));
  for (int32_t k = 0; k < B; ++k) EXPECT_EQ(out[k], static_cast<float>((L - 10 + k) % L)) << k;
  EXPECT_EQ(buffer.samples[0][L - 1], 0.0f);
  EXPECT_EQ(buffer.samples[0][53], 0.0f);
  EXPECT_EQ(buffer.samples[0][54], 54.0f);
}

TEST_F(BufferFixture, ImpossibleRingIsRefusedAndTheChannelStaysSilent) {
  device->largestBlockSeen = 1 << 23;  // a block no device gives: 8 M frames per block
  testing::internal::CaptureStderr();
  build(0.1f);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Memory allocation of size"),
            std::string::npos);
  EXPECT_EQ(target.current().samples[0], nullptr);
  target.ok = true;
  std::vector<float> out(8, 7.0f);
  EXPECT_FALSE(readOutputBlock(device, 0, out.data(), 1, 8));
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST_F(BufferFixture, ChannelWithoutReadySourceGetsSilence) {
  build(0.1f);
  std::vector<float> out(8, 7.0f);
  EXPECT_FALSE(readOutputBlock(device, 0, out.data(), 1, 8));   // target not OK
  EXPECT_FALSE(readOutputBlock(device, 5, out.data(), 1, 8));   // no source
  EXPECT_FALSE(readOutputBlock(device, 64, out.data(), 1, 8));  // no such channel
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(InputBacklog, GroupWithoutDeviceRunsOnTheClock) {
  TestInstance instance;
  InputTarget& target = instance.input(kRegularInput, 0);
  target.enabled = {true, true};
  target.sampleRate = {48000, 48000};
  target.setErrorText("Sound card not detected");
  struct Step {
    int64_t afterMs;
    int32_t frames;
  };
  const Step steps[] = {{0, 0}, {500, 24000}, {400, 43200}, {200, 0}, {250, 12000}};
  int64_t now = 777 * kMs;
  for (const Step& step : steps) {
    now += step.afterMs * kMs;
    EXPECT_EQ(availableInputFrames(*instance.io, now), step.frames) << step.afterMs;
  }
}

TEST(InputBacklog, SmallestBacklogOfTheDeliveringTargets) {
  SCDeviceManager manager;
  TestInstance instance;
  auto* device = new FakeDevice(kSoundCardDevice, true, false, &manager);
  manager.addDevice(device);
  device->inputRing->size = 1024;
  device->inputRing->writePos = 100;
  struct Reader {
    int32_t group, slot, readPos;
  };
  const Reader readers[] = {{kRegularInput, 0, 40}, {kScaInput, 0, 900}, {kScaInput, 1, 90}};
  for (const Reader& r : readers) {
    InputTarget& target = instance.input(r.group, r.slot);
    target.enabled = {true, true};
    target.ok = true;
    target.device = device;
    target.readPos = r.readPos;
  }
  // Backlogs 60, 224 and 10.
  EXPECT_EQ(availableInputFrames(*instance.io, 0), 10);
  EXPECT_EQ(instance.input(kScaInput, 0).pending2, 224);
  instance.input(kScaInput, 1).resync = true;  // not counted while it resynchronises
  EXPECT_EQ(availableInputFrames(*instance.io, 0), 60);
  EXPECT_EQ(instance.input(kScaInput, 1).available, -1);
}

}  // namespace
}  // namespace quillon
