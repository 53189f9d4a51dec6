/*
 * Checks how a chunk of input gets into the input ring and back out. RingOnly tests call
 * writeChunkWithRoom directly and move the read indices by hand; ChunkInstance tests bind targets
 * to a fake device, call readInputChunk and look at the chunk it left in the ring. A chunk takes
 * two slots per frame whatever its channel count, so the write index moves by 2 x frames, masked
 * to the ring. Where a test plays a reader that frees room, it stores the new read index first and
 * posts kNormalSpace second, so the woken writer finds the change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio_io/device_manager.h"
#include "audio_io/input_chunk.h"
#include "audio_io/io_targets.h"
#include "core_fixture.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/messages.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

// An input ring without workers: the test plays the readers.
struct RingOnly {
  // Declared before io, which keeps a pointer to it, so it is destroyed after io.
  InstanceRuntime rt;
  InstanceIo io;
  RingOnly() {
    rt.ring = new RingSlot[kInputRingSlots]();
    for (sem_t& s : rt.semaphores) sem_init(&s, 0, 0);
    io.runtime = &rt;
    applyEditionFlags({}, false);
  }
  ~RingOnly() {
    for (sem_t& s : rt.semaphores) sem_destroy(&s);
  }
  // Equal write and read indices mean an empty ring. With a reader ahead of the writer, a chunk
  // fits only if its 2 x frames slots are fewer than the distance to that reader: filling it
  // exactly would make the indices equal, and a full ring would look empty.
  void place(int32_t write, int32_t normalRead, int32_t lowLatencyRead) {
    rt.writeIndex = write;
    rt.normalReadIndex = normalRead;
    rt.lqllReadIndex = lowLatencyRead;
  }
};

TEST(InputChunk, LanesHoldChannelsTimesFramesOfTheChunksSlots) {
  struct Case {
    int32_t frames, channels;
  };
  for (const Case c : {Case{2048, 2}, Case{2048, 1}, Case{1, 2}, Case{7, 1}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
    RingOnly ring;
    // For 2048 frames the chunk covers 4096 slots: 100 up to the ring's end and 3996 from its
    // start. The cases of 1 and 7 frames take 2 and 14 slots and stay short of the end.
    const int32_t w = kInputRingSlots - 100;  // the chunk wraps
    ring.place(w, w, w);
    // Marks every slot the largest case can use, plus 8 behind it, with a value the writer never
    // gets as input, so slots it leaves alone can be told from slots it fills.
    for (int32_t i = 0; i < 2 * 2048 + 8; ++i) ring.rt.ring[(w + i) & kInputRingMask].lane[0] = -1;
    std::vector<float> values(c.frames * c.channels);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
    const float* groups[4] = {values.data(), nullptr, nullptr, nullptr};
    const int32_t channels[4] = {c.channels, 0, 0, 0};
    ASSERT_TRUE(writeChunkWithRoom(ring.io, ring.rt, groups, channels, c.frames, 48000, false));
    const RingSlot& head = ring.rt.ring[w];
    EXPECT_EQ(head.frames(), c.frames);
    EXPECT_EQ(head.channels(0), c.channels);
    EXPECT_EQ(head.rate, 48000);
    EXPECT_TRUE(head.chunkStart());
    // The index counts slots, not values: 7 mono frames move it by 14 although only 7 values were
    // written.
    EXPECT_EQ(ring.rt.writeIndex.load(), (w + 2 * c.frames) & kInputRingMask);
    for (int32_t i = 0; i < 2 * c.frames + 8; ++i) {
      const RingSlot& slot = ring.rt.ring[(w + i) & kInputRingMask];
      // Values are packed at the front of the chunk's slots. In the mono case of 7 frames slots 0
      // to 6 hold 1 to 7, while slots 7 to 13 belong to the chunk but keep the -1, as do the 8
      // slots after it.
      const float want = i < c.frames * c.channels ? static_cast<float>(i + 1) : -1.0f;
      ASSERT_EQ(slot.lane[0], want) << i;
      if (i > 0 && i < 2 * c.frames) {
        ASSERT_FALSE(slot.chunkStart()) << i;
      }
    }
    // The reader gets the chunk back whole.
    float out[4][kMaxChunkValues];
    float* outs[4] = {out[0], out[1], out[2], out[3]};
    int32_t frames = 0, rate = 0, ch[4] = {};
    // Starts at neither 0 nor 1, so the check below passes only if readChunk stores the flag.
    uint8_t lowLatency = 9;
    ASSERT_TRUE(readChunk(ring.rt, w, outs, &frames, ch, &rate, &lowLatency));
    EXPECT_EQ(std::vector<float>(out[0], out[0] + values.size()), values);
    EXPECT_EQ(lowLatency, 0);
  }
}

// A ring with w + 2n exactly at the reader has no room: the writer waits,
// and the chunk goes in as soon as the reader moves. Only a stop drops it.
TEST(InputChunk, AFullRingWaitsAndOnlyAStopDropsTheChunk) {
  const int32_t n = 1000;
  const float values[2 * n] = {};
  const float* groups[4] = {values, nullptr, nullptr, nullptr};
  const int32_t channels[4] = {2, 0, 0, 0};
  {
    RingOnly ring;
    // The normal reader stands at 7000, just where a chunk of 2000 slots from 5000 would end. The
    // low-latency reader equals the write index, so only the normal one holds the writer up.
    ring.place(5000, 5000 + 2 * n, 5000);
    std::thread reader([&] {
      std::this_thread::sleep_for(100ms);
      // Two slots past the chunk's end: 7000 is now below 7002, so the chunk fits.
      ring.rt.normalReadIndex = 5000 + 2 * n + 2;
      sem_post(&ring.rt.semaphores[kNormalSpace]);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(writeChunkWithRoom(ring.io, ring.rt, groups, channels, n, 48000, false));
    // The limit is below the 100 ms pause because the reader may have begun its sleep before start
    // was taken.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    reader.join();
    EXPECT_EQ(ring.io.counters.chunksWritten.load(), 1);
    // The counter rises only when a wait times out, and 100 ms is too short for that.
    EXPECT_EQ(ring.io.counters.ringWaits.load(), 0);
  }
  {
    RingOnly ring;
    ring.place(5000, 5000 + 2 * n, 5000);
    std::thread stopper([&] {
      std::this_thread::sleep_for(100ms);
      // Set before the post: a writer woken first would find neither room nor a stop and go back
      // to waiting.
      ring.rt.stop = 1;
      sem_post(&ring.rt.semaphores[kNormalSpace]);
    });
    EXPECT_FALSE(writeChunkWithRoom(ring.io, ring.rt, groups, channels, n, 48000, false));
    stopper.join();
    EXPECT_EQ(ring.io.counters.chunksDroppedAtStop.load(), 1);
    EXPECT_EQ(ring.rt.writeIndex.load(), 5000) << "nothing written";
  }
}

TEST(InputChunk, AWaitOfMoreThan751msLeavesTheGlitchTextAndStillWrites) {
  const int32_t n = 16;
  const float values[2 * n] = {};
  const float* groups[4] = {values, nullptr, nullptr, nullptr};
  const int32_t channels[4] = {2, 0, 0, 0};
  RingOnly ring;
  // The reader is at 331 and the chunk would end at 332, one slot too far. These are the numbers
  // expected in the message text below.
  ring.place(300, 300 + 2 * n - 1, 300);
  // The message is shared by the whole process; a state left by another test could be taken for
  // this writer's.
  pendingMessage.state = 0;
  // The reader makes room only once the writer's wait has timed out: on a
  // loaded machine a fixed pause could end before the writer began.
  std::thread reader([&] {
    // The deadline lets the reader make room and be joined even if the counter never rises, so a
    // failure shows as a failed check, not a hang.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (ring.io.counters.ringWaits.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    ring.rt.normalReadIndex = 0;
    sem_post(&ring.rt.semaphores[kNormalSpace]);
  });
  EXPECT_TRUE(writeChunkWithRoom(ring.io, ring.rt, groups, channels, n, 48000, false));
  reader.join();
  // More than one wait can time out before the reader's thread gets to run.
  EXPECT_GE(ring.io.counters.ringWaits.load(), 1);
  EXPECT_EQ(ring.io.counters.chunksWritten.load(), 1);
  EXPECT_EQ(pendingMessage.state.load(), kMessageGlitch);
  EXPECT_NE(std::strstr(pendingMessage.text, "(Values: 300 + 32 >= 331)"), nullptr)
      << pendingMessage.text;
  pendingMessage.state = 0;
}

// ------------------------------------------------- reading the input targets

// An instance whose regular input reads a device ring of 1024 positions
// holding 10000 + 10 x position on channel 0, -(10000 + 10 x position) on
// channel 1 and 7 on channel 2.
struct ChunkInstance {
  TestInstance instance;
  FakeDevice device{kPluginDevice, true, false, &deviceManagerInstance()};
  InstanceRuntime rt;
  CommonBase common{"/tmp"};
  ChunkInstance() {
    openInputChannels(device, 1024, {0, 1, 2}, 3);
    DeviceInputRing& ring = *device.inputRing;
    for (int32_t p = 0; p < 1024; ++p) {
      ring.channelBuffer[0][p] = 10000.0f + 10.0f * p;
      ring.channelBuffer[1][p] = -(10000.0f + 10.0f * p);
      ring.channelBuffer[2][p] = 7.0f;
    }
    rt.ring = new RingSlot[kInputRingSlots]();
    for (sem_t& s : rt.semaphores) sem_init(&s, 0, 0);
    io().runtime = &rt;
    io().owner = &common;
    applyEditionFlags({}, false);
  }
  ~ChunkInstance() {
    for (sem_t& s : rt.semaphores) sem_destroy(&s);
  }
  InstanceIo& io() { return *instance.io; }
  // Both halves of each pair get the same value, so results do not depend on which half is read.
  InputTarget& bind(int32_t slot, int32_t left, int32_t right, int32_t readPos) {
    InputTarget& t = instance.input(kRegularInput, slot);
    t.enabled = {true, true};
    t.ok = true;
    t.device = &device;
    t.left = {left, left};
    t.right = {right, right};
    t.readPos = readPos;
    t.framesToTake = -1;
    t.sampleRate = {48000, 48000};
    return t;
  }
  // The regular input's values of the chunk just written.
  std::vector<float> chunk(int32_t frames) {
    // The mask also handles a chunk that ended past the wrap: with the write index at 0 and 64
    // frames, -128 becomes the slot 128 before the ring's end. The frame count must be that of the
    // last chunk written.
    const int32_t w = (rt.writeIndex.load() - 2 * frames) & kInputRingMask;
    std::vector<float> out(2 * frames);
    for (int32_t i = 0; i < 2 * frames; ++i) out[i] = rt.ring[(w + i) & kInputRingMask].lane[0];
    return out;
  }
};

// Wraps as the device ring does: position 1024 gives 10000 again, the value of position 0.
float device0(int32_t p) { return 10000.0f + 10.0f * (p & 1023); }

TEST(InputChunk, TargetsReadTheirChannelsWithGainsAndWrap) {
  struct Case {
    const char* name;
    int32_t left, right;
    bool mono;
    float gains[2];
    int32_t readPos;
    // Expected frame f: left and right value.
    float (*l)(int32_t p);
    float (*r)(int32_t p);
  };
  // At position 10 channel 0 holds 10100, so the gains give 5050 and -20200, and the mono fold
  // gives (10100 + 7) / 2 = 5053.5 on both sides. From position 1000, frames 0 to 23 reach the
  // ring's end and frames 24 to 99 read positions 0 to 75.
  const Case cases[] = {
      {"stereo", 0, 1, false, {1, 1}, 10, device0, [](int32_t p) { return -device0(p); }},
      {"wrapping at the ring's end",
       0,
       1,
       false,
       {1, 1},
       1000,
       device0,
       [](int32_t p) { return -device0(p); }},
      {"gains",
       0,
       1,
       false,
       {0.5f, 2},
       10,
       [](int32_t p) { return 0.5f * device0(p); },
       [](int32_t p) { return -2 * device0(p); }},
      {"no right channel: silence",
       0,
       -1,
       false,
       {1, 1},
       10,
       device0,
       [](int32_t) { return 0.0f; }},
      {"a channel nobody opened: silence",
       0,
       5,
       false,
       {1, 1},
       10,
       device0,
       [](int32_t) { return 0.0f; }},
      {"mono fold",
       0,
       2,
       true,
       {1, 1},
       10,
       [](int32_t p) { return (device0(p) + 7) * 0.5f; },
       [](int32_t p) { return (device0(p) + 7) * 0.5f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkInstance ci;
    InputTarget& t = ci.bind(0, c.left, c.right, c.readPos);
    t.mono = c.mono;
    t.gains[0] = c.gains[0];
    t.gains[1] = c.gains[1];
    const int32_t n = 100;
    deviceManagerInstance().readInputChunk(ci.io(), false, n);
    const std::vector<float> got = ci.chunk(n);
    for (int32_t f = 0; f < n; ++f) {
      ASSERT_FLOAT_EQ(got[2 * f], c.l(c.readPos + f)) << f;
      ASSERT_FLOAT_EQ(got[2 * f + 1], c.r(c.readPos + f)) << f;
    }
    // Both bits are expected in the silent-right cases too, so they do not tell whether a channel
    // carried sound.
    EXPECT_EQ(t.statusBits & 3, 3);
  }
}

TEST(InputChunk, LaterTargetsAddOntoTheFirst) {
  ChunkInstance ci;
  ci.bind(0, 0, 1, 0);
  // Slots 1 and 2 stay unbound, so the sum must also work across a gap. Frame 0 becomes 10007 and
  // -9993.
  ci.bind(3, 2, 2, 0);  // adds 7 to both channels
  deviceManagerInstance().readInputChunk(ci.io(), false, 64);
  const std::vector<float> got = ci.chunk(64);
  for (int32_t f = 0; f < 64; ++f) {
    EXPECT_FLOAT_EQ(got[2 * f], device0(f) + 7);
    EXPECT_FLOAT_EQ(got[2 * f + 1], -device0(f) + 7);
  }
}

TEST(InputChunk, AGroupWithoutActiveInputBeepsAndOneActiveInputSilencesIt) {
  ChunkInstance ci;
  resetTestTone(ci.io().tones[kRegularInput]);
  // Nothing selected: after 129 half-cycles (0.4 s) the first beep sounds.
  double energy = 0.0;
  // At 48 kHz 30 chunks are 0.64 s, enough to pass the first beep's start. Squares are summed
  // because the tone's positive and negative halves would cancel.
  for (int32_t i = 0; i < 30; ++i) {
    deviceManagerInstance().readInputChunk(ci.io(), false, 1024);
    for (float v : ci.chunk(1024)) energy += v * v;
  }
  EXPECT_GT(energy, 0.0);
  // A later slot becomes active but carries nothing yet (no device): the
  // first slot writes silence.
  InputTarget& t = ci.instance.input(kRegularInput, 4);
  t.enabled = {true, true};
  // The length matters: a tone still running would pause until its second beep at about 1.21 s,
  // and these chunks reach from 0.64 s to 1.28 s. A shorter loop could see silence from the pause
  // alone.
  for (int32_t i = 0; i < 30; ++i) {
    deviceManagerInstance().readInputChunk(ci.io(), false, 1024);
    for (float v : ci.chunk(1024)) ASSERT_EQ(v, 0.0f);
  }
}

// The overseer rebinds targets under the device mutex: a chunk built while
// another thread keeps it past a second reads no target and goes out as
// silence of the last chunk's rate and shape, so the time it stands for is
// not lost.
TEST(InputChunk, WithoutTheDeviceMutexTheChunkIsSilenceOfTheLastShape) {
  ChunkInstance ci;
  InputTarget& t = ci.bind(0, 0, 1, 0);
  t.sampleRate = {44100, 44100};  // not the instance's start rate
  InputTarget& sca = ci.instance.input(kScaInput, 0);
  sca.enabled = {true, true};  // a second group in the chunk, carrying nothing
  const int32_t n = 64;
  auto head = [&ci] { return ci.rt.ring[(ci.rt.writeIndex.load() - 2 * n) & kInputRingMask]; };
  // This chunk sets the rate and shape that the silent one must repeat, so it has to come before
  // the mutex is taken.
  deviceManagerInstance().readInputChunk(ci.io(), false, n);
  ASSERT_FLOAT_EQ(ci.chunk(n)[0], device0(0));
  ASSERT_EQ(head().rate, 44100);
  ASSERT_EQ(head().channels(kScaInput), 2);
  const int32_t readPos = t.readPos.load();
  // Cleared so that any read of the target during the hold would show.
  t.statusBits = 0;
  {
    // Declared before the holder, whose callback adds to it, so it outlives the holder.
    std::atomic<intptr_t> seen{0};
    MutexHolder holder(&deviceManagerInstance().deviceMutex,
                       [&] { seen += reinterpret_cast<intptr_t>(t.device) + t.statusBits; });
    const int32_t before = ci.rt.writeIndex.load();
    deviceManagerInstance().readInputChunk(ci.io(), false, n);
    EXPECT_EQ((ci.rt.writeIndex.load() - before) & kInputRingMask, 2 * n);
    for (float v : ci.chunk(n)) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(head().frames(), n);
    EXPECT_EQ(head().rate, 44100);
    EXPECT_EQ(head().channels(kRegularInput), 2);
    EXPECT_EQ(head().channels(kScaInput), 2);
    EXPECT_EQ(t.statusBits, 0);  // the target was not read
    EXPECT_EQ(t.readPos.load(), readPos);
  }
  deviceManagerInstance().readInputChunk(ci.io(), false, n);
  EXPECT_NE(t.statusBits & 3, 0);
  // Reading resumes at the position kept through the silent chunk, so no device frames are
  // skipped.
  EXPECT_FLOAT_EQ(ci.chunk(n)[0], device0(readPos));
}

}  // namespace

}  // namespace quillon
