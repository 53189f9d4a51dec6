#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"
#include "audio_io/output_delivery.h"
#include "audio_io/rate_follow.h"
#include "core_fixture.h"
#include "processing/collect_thread.h"
#include "runtime/common_base.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

constexpr int32_t kStride = 4096;

// Output targets of one group, each with a ring of `length` frames per
// device channel; device channel k takes processed channel k.
struct DeliveryInstance {
  TestInstance instance;
  FakeDevice device{kPluginDevice, false, true, &deviceManagerInstance()};
  int32_t group;
  std::vector<float> block = std::vector<float>(2 * kStride);

  explicit DeliveryInstance(int32_t groupIndex) : group(groupIndex) {}

  OutputTarget& bind(int32_t slot, int32_t length, int32_t channels = 2) {
    OutputTarget& t = instance.output(group, slot);
    t.enabled = {true, true};
    t.ok = true;
    t.device = &device;
    t.sampleRate = {48000, 48000};
    t.fadeGain = 1.0f;
    OutputBuffer& b = t.current();
    b.length = length;
    b.fillThreshold = length / 8;
    for (int32_t k = 0; k < channels; ++k) {
      t.selections[k] = {k, k};
      b.samples[k] = static_cast<float*>(std::calloc(length, sizeof(float)));
      b.sampleCapacity[k] = length;
      b.channelEnabled[k] = 1;
    }
    return t;
  }
  void deliver(int32_t frames, int32_t offset = 0) {
    obtainAudioBuffer(*instance.io->outputGroup(group), 2, block.data(), kStride, frames, offset);
  }
  void fill(float left, float right) {
    std::fill(block.begin(), block.begin() + kStride, left);
    std::fill(block.begin() + kStride, block.end(), right);
  }
};

TEST(OutputDelivery, SamplesGoToTheDeviceScaledGainedAndClamped) {
  struct Case {
    float sample, gain, expected;
  };
  const Case cases[] = {
      {40000.0f, 1.0f, 1.0f},        {-40000.0f, 1.0f, -1.0f}, {16384.0f, 0.5f, 0.25f},
      {32768.0f, 1.0f, 1.0f},        {-8192.0f, 1.0f, -0.25f}, {30000.0f, 2.0f, 1.0f},
      {1.0f, 1.0f, 1.0f / 32768.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sample << " x " << c.gain);
    DeliveryInstance d(kNormalOutput);
    OutputTarget& t = d.bind(0, 1000);
    t.gains[0] = c.gain;
    d.fill(c.sample, -c.sample);
    d.deliver(10);
    const OutputBuffer& b = t.current();
    EXPECT_FLOAT_EQ(b.samples[0][0], c.expected);
    EXPECT_FLOAT_EQ(b.samples[0][9], c.expected);
    EXPECT_FLOAT_EQ(b.samples[1][5], std::clamp(-c.sample / 32768.0f, -1.0f, 1.0f));
    EXPECT_EQ(b.writeIndex.load(), 10);
  }
}

TEST(OutputDelivery, WritesWrapAtTheRingsEndFromTheOffset) {
  DeliveryInstance d(kNormalOutput);
  OutputTarget& t = d.bind(0, 100);
  t.current().writeIndex = 90;
  for (int32_t f = 0; f < 30; ++f) d.block[f] = static_cast<float>(f + 1);
  d.deliver(30, 5);
  const float* ring = t.current().samples[0];
  // Frames start at 90 + 5 and wrap; the write index moves by 30 only.
  for (int32_t f = 0; f < 30; ++f) EXPECT_FLOAT_EQ(ring[(95 + f) % 100] * 32768.0f, f + 1.0f) << f;
  EXPECT_EQ(t.current().writeIndex.load(), 20);
}

TEST(OutputDelivery, EachTargetFadesInOnItsOwn) {
  DeliveryInstance d(kNormalOutput);
  OutputTarget& fading = d.bind(0, 4000);
  OutputTarget& steady = d.bind(1, 4000);
  fading.fadeGain = 0.0f;
  fading.fadeStep = 0.001f;
  d.fill(32768.0f, 32768.0f);
  for (int32_t i = 0; i < 15; ++i) d.deliver(100);
  const float* faded = fading.current().samples[0];
  for (int32_t f = 0; f < 1500; ++f) {
    const float want = std::min((f + 1) * 0.001f, 1.0f);
    ASSERT_NEAR(faded[f], want, 1e-4f) << f;
  }
  EXPECT_EQ(faded[1499], 1.0f);
  EXPECT_EQ(fading.fadeGain, 1.0f);
  for (int32_t f = 0; f < 1500; ++f)
    ASSERT_EQ(steady.current().samples[0][f], 1.0f) << "the other target's fade leaves it alone";
}

// The MPX power measurement counts what went on air: the output carrying
// the programme to the transmitter reports, after each block, the largest
// fade-in gain it applied to it. That is the FM output while one is in
// use; the programme output only without one; the low-latency output never
// carries the normal path.
TEST(OutputDelivery, TheOutputOnAirReportsItsFadeInToThePowerMeasurement) {
  struct Case {
    int32_t group;
    bool fmInUse;
    bool reports;
  };
  CommonBase common{"/tmp"};
  CollectThread normal(&common, false);
  common.normalCollect = &normal;
  std::vector<float> reported;
  normal.measures.context = &reported;
  normal.measures.carriedGain = [](void* context, float gain) {
    static_cast<std::vector<float>*>(context)->push_back(gain);
  };
  for (const Case& c : {Case{kFmOutput, true, true}, Case{kNormalOutput, false, true},
                        Case{kNormalOutput, true, false}, Case{kLqllOutput, false, false}}) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << ", FM output in use " << c.fmInUse);
    DeliveryInstance d(c.group);
    d.instance.io->owner = &common;
    reported.clear();
    OutputTarget& fading = d.bind(0, 4000);
    OutputTarget& quieter = d.bind(1, 4000);
    fading.fadeGain = 0.0f;
    fading.fadeStep = 0.001f;
    quieter.fadeGain = 0.0f;
    quieter.fadeStep = 0.0005f;
    d.instance.io->outputGroup(kFmOutput)->anyInUse = {c.fmInUse, c.fmInUse};
    d.fill(1000.0f, 1000.0f);
    for (int32_t i = 0; i < 3; ++i) d.deliver(400);
    if (!c.reports) {
      EXPECT_TRUE(reported.empty());
      continue;
    }
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_NEAR(reported[0], 0.4f, 1e-4f);
    EXPECT_NEAR(reported[1], 0.8f, 1e-4f);
    EXPECT_EQ(reported[2], 1.0f);
  }
}

// With clock following each block goes through the target's converter,
// which carries both channels: the right one must arrive as itself, not as
// silence or a copy of the left.
TEST(OutputDelivery, ClockFollowingKeepsEachChannelItsOwnSamples) {
  DeliveryInstance d(kNormalOutput);
  OutputTarget& t = d.bind(0, 16384);
  t.converter = createRateTracker();
  t.converterParams.tapCount = 4;
  t.converterParams.tracking = 1;
  trackRateAt(*t.converter, t.converterParams, 48000.0f, 0.5f, 0.1f, 1.0, 5'000'000'000);
  ASSERT_TRUE(rateFollowActive(t.converter.get(), t.converterParams));
  d.fill(8192.0f, -16384.0f);
  for (int32_t i = 0; i < 8; ++i) d.deliver(1024);
  const OutputBuffer& b = t.current();
  const int32_t written = b.writeIndex.load();
  ASSERT_GT(written, 4096) << "the converter gave (almost) nothing";
  // Past the converter's first taps the constant block comes out whole.
  for (int32_t f = 1024; f < written; ++f) {
    ASSERT_NEAR(b.samples[0][f], 0.25f, 1e-4f) << f;
    ASSERT_NEAR(b.samples[1][f], -0.5f, 1e-4f) << f;
  }
}

TEST(OutputDelivery, FmChannelDelay) {
  struct Case {
    const char* name;
    int32_t length;
    bool invert;
    int32_t delay;  // frames, -1: the channel is left alone
    float polarity;
  };
  const Case cases[] = {
      {"5 frames", 5, false, 5, 1.0f},
      {"inverted, length 0", 0, true, 1, -1.0f},
      {"inverted, length 1", 1, true, 1, -1.0f},
      {"length 0", 0, false, -1, 1.0f},
      {"the whole line", 384000, false, -1, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryInstance d(kFmOutput);
    OutputTarget& t = d.bind(0, 1000);
    // The delay line is the FM target's composite buffer.
    std::vector<float> line;
    if (t.compositeBuffer == nullptr) {
      line.assign(384000, 0.0f);
      t.compositeBuffer = line.data();
    } else {
      std::fill_n(t.compositeBuffer, 384000, 0.0f);
    }
    t.delayEnabled = true;
    t.delayChannel = 1;
    t.delayFrames = c.length;
    t.delayInvert = c.invert;
    for (int32_t f = 0; f < 40; ++f) {
      d.block[f] = static_cast<float>(f + 1);
      d.block[kStride + f] = static_cast<float>(100 + f);
    }
    d.deliver(20);
    std::copy(d.block.begin() + 20, d.block.begin() + 40, d.block.begin());
    std::copy(d.block.begin() + kStride + 20, d.block.begin() + kStride + 40,
              d.block.begin() + kStride);
    d.deliver(20);
    const OutputBuffer& b = t.current();
    for (int32_t f = 0; f < 40; ++f) {
      EXPECT_FLOAT_EQ(b.samples[0][f] * 32768.0f, f + 1.0f) << "channel 0 is not delayed";
      const float want = c.delay < 0   ? 100.0f + f
                         : f < c.delay ? 0.0f
                                       : c.polarity * (100.0f + f - c.delay);
      EXPECT_FLOAT_EQ(b.samples[1][f] * 32768.0f, want) << f;
    }
    if (!line.empty()) t.compositeBuffer = nullptr;
  }
}

TEST(OutputDelivery, WithoutTheDeviceMutexTheBlockIsDroppedAndCounted) {
  DeliveryInstance d(kNormalOutput);
  OutputTarget& t = d.bind(0, 1000);
  d.fill(1000.0f, 1000.0f);
  SCDeviceManager& manager = deviceManagerInstance();
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    pthread_mutex_lock(&manager.deviceMutex);
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
    pthread_mutex_unlock(&manager.deviceMutex);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  d.deliver(10);
  release = true;
  holder.join();
  EXPECT_EQ(d.instance.io->counters.blocksDropped.load(), 1);
  EXPECT_EQ(t.current().writeIndex.load(), 0);
  EXPECT_EQ(t.current().samples[0][0], 0.0f);
  d.deliver(10);
  EXPECT_EQ(t.current().writeIndex.load(), 10);
}

TEST(OutputDelivery, AStoppingInstanceDeliversNothing) {
  for (int32_t state : {kIoStopRequested, kIoStopped, kIoStopping, kIoDisabled}) {
    DeliveryInstance d(kNormalOutput);
    OutputTarget& t = d.bind(0, 1000);
    d.instance.io->state = state;
    d.fill(1000.0f, 1000.0f);
    d.deliver(10);
    EXPECT_EQ(t.current().writeIndex.load(), 0) << state;
  }
}

// A full ring waits at most 50 x 10 ms; after that no later target of the
// same block waits, and neither full ring is written over.
TEST(OutputDelivery, AFullRingGivesUpAfterHalfASecondAndLaterTargetsDoNotWait) {
  DeliveryInstance d(kNormalOutput);
  d.device.outputRing->deliveryFlag = 1;
  OutputTarget& first = d.bind(0, 1000);
  OutputTarget& second = d.bind(1, 1000);
  for (OutputTarget* t : {&first, &second}) {
    t->current().active = true;
    t->current().fillThreshold = 100;  // room up to 2 x 100 frames of fill
    t->current().writeIndex = 150;
  }
  d.fill(1000.0f, 1000.0f);
  const auto start = std::chrono::steady_clock::now();
  d.deliver(100);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 900ms) << "the second target did not wait";
  EXPECT_EQ(d.instance.io->counters.deliveryTimeouts.load(), 1);
  EXPECT_EQ(first.current().writeIndex.load(), 150) << "written over unread frames";
  EXPECT_EQ(second.current().writeIndex.load(), 150);
  EXPECT_EQ(first.current().samples[0][150], 0.0f);
  EXPECT_EQ(d.instance.io->counters.framesDroppedFull.load(), 200);
}

// A reader that stops taking blocks for longer than the writer waits, as a
// host that pauses for seconds: what it reads afterwards is the frames written before
// the pause, whole, then the blocks that came after them; the frames left
// out are exactly the ones counted as dropped. The block is as long as the
// room the writer keeps, so a writer that wrote on after its waits would
// soon go round the ring over frames not yet read.
TEST(OutputDelivery, AReaderThatPausesLosesNothingItHadNotRead) {
  constexpr int32_t kLength = 4096, kThreshold = 512, kBlock = 1024, kRead = 256;
  DeliveryInstance d(kNormalOutput);
  d.device.outputRing->deliveryFlag = 1;
  OutputTarget& t = d.bind(0, kLength);
  OutputBuffer& b = t.current();
  b.fillThreshold = kThreshold;
  b.active = true;
  // Frame k of the programme carries k / 8: exact in the ring's scale up to
  // well past the frames this run makes.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int32_t k = 0; !done; k += kBlock) {
      for (int32_t f = 0; f < kBlock; ++f)
        d.block[f] = d.block[kStride + f] = 0.125f * static_cast<float>(k + f);
      d.deliver(kBlock);
    }
  });
  std::vector<int64_t> got;
  auto readFor = [&](std::chrono::milliseconds span) {
    for (const auto end = std::chrono::steady_clock::now() + span;
         std::chrono::steady_clock::now() < end;) {
      const int32_t r = b.readIndex.load();
      int32_t held = b.writeIndex.load() - r;
      if (held < 0) held += kLength;
      if (held >= kRead) {
        for (int32_t i = 0; i < kRead; ++i)
          got.push_back(std::llround(b.samples[0][(r + i) % kLength] * 262144.0));
        b.readIndex.store((r + kRead) % kLength);
        sem_post(&b.semaphore);
      }
      std::this_thread::sleep_for(2ms);
    }
  };
  readFor(300ms);
  const size_t beforePause = got.size();
  // The pause lasts until the writer has given up waiting three times (1.5 s
  // at least), which takes a writer that writes anyway past the ring's end.
  for (const auto end = std::chrono::steady_clock::now() + 20s;
       d.instance.io->counters.deliveryTimeouts.load() < 3 &&
       std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  readFor(600ms);
  done = true;
  sem_post(&b.semaphore);
  writer.join();
  ASSERT_GT(beforePause, 0u);
  ASSERT_GT(got.size(), beforePause + kLength);
  EXPECT_GE(d.instance.io->counters.deliveryTimeouts.load(), 3);
  int64_t skipped = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_GT(got[i], got[i - 1]) << "frame " << i << " was written over";
    skipped += got[i] - got[i - 1] - 1;
    if (got[i] != got[i - 1] + 1)
      EXPECT_EQ(got[i] % kBlock, 0) << "a gap must be whole blocks left out, at frame " << i;
  }
  EXPECT_GT(skipped, 0);
  // Dropped blocks not yet reached by the reader are counted too: at most
  // what the writer made after the reader's last frame.
  const int64_t dropped = d.instance.io->counters.framesDroppedFull.load();
  EXPECT_GE(dropped, skipped);
  EXPECT_LE(dropped, skipped + 8 * kBlock);
}

// A reader that stops taking blocks holds up its own output only: while a
// block waits for room the device mutex stays free, so the settings passes'
// device-state reads (which give up after 100 ms) and the overseer go on;
// and when the reader comes back within the wait the block is written, not
// lost.
TEST(OutputDelivery, AWaitForRoomLeavesTheDeviceMutexFree) {
  DeliveryInstance d(kNormalOutput);
  d.device.outputRing->deliveryFlag = 1;
  OutputTarget& t = d.bind(0, 1000);
  OutputBuffer& b = t.current();
  b.active = true;
  b.fillThreshold = 100;  // room up to 2 x 100 frames of fill
  b.writeIndex = 150;
  d.fill(1000.0f, 1000.0f);
  std::atomic<bool> delivered{false};
  std::thread writer([&] {
    d.deliver(100);
    delivered = true;
  });
  // Reads of the device state through the reader's pause, each bounded as a
  // settings pass bounds it; the reader comes back well inside the block's
  // 500 ms.
  SCDeviceManager& manager = deviceManagerInstance();
  int32_t reads = 0, missed = 0;
  for (const auto end = std::chrono::steady_clock::now() + 200ms;
       std::chrono::steady_clock::now() < end; ++reads) {
    if (mutex_lock_ms(&manager.deviceMutex, 100)) {
      pthread_mutex_unlock(&manager.deviceMutex);
    } else {
      ++missed;
    }
    std::this_thread::sleep_for(5ms);
  }
  const bool waitedMeanwhile = !delivered;
  // The reader takes 100 frames, which makes room for the block.
  b.readIndex.store(100);
  sem_post(&b.semaphore);
  writer.join();
  EXPECT_TRUE(waitedMeanwhile) << "the block did not wait for the reader";
  EXPECT_GT(reads, 3);
  EXPECT_EQ(missed, 0) << "device-state reads held up by a block waiting for room";
  EXPECT_EQ(d.instance.io->counters.deliveryTimeouts.load(), 0);
  EXPECT_EQ(d.instance.io->counters.blocksDropped.load(), 0);
  EXPECT_EQ(b.writeIndex.load(), 250);
  EXPECT_FLOAT_EQ(b.samples[0][150] * 32768.0f, 1000.0f);
}

// The device posts the semaphore once per block it takes, also while the
// writer is not waiting: those posts must not count as waits, or a full ring
// is overwritten at once with frames the device has not read yet.
TEST(OutputDelivery, PostsLeftFromEarlierBlocksDoNotEndTheWait) {
  DeliveryInstance d(kNormalOutput);
  d.device.outputRing->deliveryFlag = 1;
  OutputTarget& t = d.bind(0, 1000);
  OutputBuffer& b = t.current();
  b.active = true;
  b.fillThreshold = 100;
  b.writeIndex = 150;
  for (int32_t i = 0; i < 200; ++i) sem_post(&b.semaphore);
  d.fill(1000.0f, 1000.0f);
  // The device reads 100 frames 200 ms later, which makes room for the block.
  std::thread reader([&b] {
    std::this_thread::sleep_for(200ms);
    b.readIndex.store(100);
    sem_post(&b.semaphore);
  });
  const auto start = std::chrono::steady_clock::now();
  d.deliver(100);
  const auto took = std::chrono::steady_clock::now() - start;
  reader.join();
  EXPECT_GE(took, 150ms) << "the block did not wait for the device";
  EXPECT_EQ(d.instance.io->counters.deliveryTimeouts.load(), 0);
  EXPECT_EQ(b.writeIndex.load(), 250);
}

}  // namespace

}  // namespace quillon
