#include "processing/block_entry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "allocation_count.h"
#include "dsp/fft.h"
#include "processing/chain/chain_host.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "processing/frame_work.h"
#include "processing/processing_instance.h"
#include "processing/processing_thread.h"
#include "runtime/crash_guard.h"
#include "runtime/instance.h"
#include "runtime/messages.h"
#include "runtime/services.h"

namespace quillon {

TEST(BlockEntry, TimerRequestsEveryFifthChunkOf256AndEveryChunkOf4096) {
  InstanceRuntime e;
  e.lastInputRate = 48000;
  e.rederiveNormal.store(0);
  int requests = 0;
  for (int chunk = 0; chunk < 20; ++chunk) {
    noteChunk(e, 256, 48000, false, {false, 1.0f}, 0);
    requests += e.rederiveNormal.exchange(0);
    e.rederiveLowLatency.store(0);
  }
  EXPECT_EQ(requests, 4);
  InstanceRuntime big;
  big.lastInputRate = 48000;
  for (int chunk = 0; chunk < 3; ++chunk) {
    noteChunk(big, 4096, 48000, false, {false, 1.0f}, 0);
    EXPECT_EQ(big.rederiveNormal.exchange(0), 1);
  }
}

TEST(BlockEntry, StallRearmsTheMuteOnlyWhenChecked) {
  InstanceRuntime e;
  e.lastInputRate = 48000;
  e.rederiveNormal.store(0);
  e.muteRate = 48000;
  noteChunk(e, 1, 48000, false, {false, 1.0f}, 5000000);  // 5 s gap, check off
  EXPECT_EQ(e.muteRate, 48000);
  noteChunk(e, 1, 48000, false, {true, 1.0f}, 12000000);  // 7 s gap
  EXPECT_EQ(e.muteRate, -1);
  EXPECT_EQ(e.rederiveLowLatency.load(), 1);
}

TEST(BlockEntry, RateChangeMutesAcrossChunks) {
  InstanceRuntime e;
  std::vector<float> out(100, 1.0f);
  applyOutputMute(e, out.data(), 100, 48000, 0.0f, 150);  // first chunk arms
  for (float v : out) EXPECT_EQ(v, 0.0f);
  std::vector<float> next(100, 1.0f);
  applyOutputMute(e, next.data(), 100, 48000, 0.0f, 150);
  EXPECT_EQ(next[49], 0.0f);
  EXPECT_EQ(next[50], 1.0f);
  std::vector<float> after(100, 1.0f);
  applyOutputMute(e, after.data(), 100, 44100, 0.0f, 150);  // rate change re-arms
  EXPECT_EQ(after[99], 0.0f);
}

TEST(BlockEntry, VectorCopyMatchesPlainCopy) {
  alignas(16) float source[32], a[32] = {}, b[32] = {};
  for (int i = 0; i < 32; ++i) source[i] = static_cast<float>(i);
  for (int count : {10, 8, 0, -3}) {
    int ia = 4, ib = 4;
    copySamples(count, 4, ia, source, a);
    copySamplesVector(count, 4, ib, source, b);
    EXPECT_EQ(ia, ib);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
  }
}

TEST(BlockEntry, InputGroupsGrowToTwiceTheLargestChunk) {
  InputGroups g;
  std::vector<float> data(2 * 1001, 1.0f);
  const float* sources[4] = {data.data(), nullptr, nullptr, nullptr};
  const int32_t channels[4] = {2, 0, 0, 0};
  ASSERT_TRUE(g.load(sources, 1000, channels));
  EXPECT_EQ(g.capacity[0], 4000);
  float* first = g.buffer[0];
  ASSERT_TRUE(g.load(sources, 900, channels));
  EXPECT_EQ(g.buffer[0], first);
  ASSERT_TRUE(g.load(sources, 1001, channels));
  EXPECT_EQ(g.capacity[0], 4004);
}

namespace {

void crashingRefresh(void*, float) { std::raise(SIGFPE); }

}  // namespace

// A crash in the driver leaves the caller's output as it was, counts one
// block crash, and the next chunk is processed and re-derives.
TEST(BlockEntry, CrashInDriverIsABlockCrash) {
  installCrashHandlers();
  createFftSetups();
  InstanceRuntime rt;
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    p.processingThreads = 0;
    p.order = 12;
    p.startProcessing(false);
    p.pathSettings.outputTarget = 2;
    p.muteLength = 2;
    rt.common = &p;
    p.driver.refresh = crashingRefresh;
    std::vector<float> in(200, 100.0f), out(200, 7.0f);
    float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
    const int channels[4] = {2, 0, 0, 0};
    const int32_t before = pendingMessage.counter.load();
    Modify_samples(rt, sources, out.data(), 100, channels, 48000);
    EXPECT_EQ(pendingMessage.counter.load(), before + 1);
    EXPECT_EQ(pendingMessage.state.load(), kMessagePosted);
    for (float v : out) ASSERT_EQ(v, 7.0f);
    EXPECT_EQ(rt.rederiveNormal.load(), 1);
    p.driver.refresh = nullptr;  // the settings stay as derived by hand
    Modify_samples(rt, sources, out.data(), 100, channels, 48000);
    EXPECT_EQ(out[0], 0.0f);  // muted start
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 100.0f);  // one frame late: the previous frame's input
    EXPECT_EQ(rt.rederiveNormal.load(), 0);
    rt.common = nullptr;
  }
  releaseFftSetups();
}

TEST(BlockEntry, WithoutProcessingObjectGroupZeroPassesThrough) {
  InstanceRuntime rt;
  std::vector<float> in(20, 3.0f), out(20, 0.0f);
  float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
  const int channels[4] = {2, 0, 0, 0};
  Modify_samples(rt, sources, out.data(), 10, channels, 48000);
  EXPECT_EQ(out, in);
  EXPECT_EQ(rt.rederiveNormal.load(), 1);  // untouched: nothing else ran
}

// The whole normal road through the instance: entry, driver, two processing
// threads, collect thread, meters and taps.
TEST(BlockEntry, InstanceCarriesAudioAndMeters) {
  createFftSetups();
  InstanceRuntime rt;
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    p.processingThreads = 2;
    p.order = 12;
    p.startProcessing(false);
    rt.common = &p;
    const int frames = 48000;
    std::vector<float> in(2 * frames), out(2 * frames, -1.0f);
    for (int i = 0; i < frames; ++i) {
      in[2 * i] = static_cast<float>(1000 + i % 5000);
      in[2 * i + 1] = -in[2 * i];
    }
    const int channels[4] = {2, 0, 0, 0};
    for (int at = 0; at < frames; at += 1000) {
      float* sources[4] = {&in[2 * at], nullptr, nullptr, nullptr};
      Modify_samples(rt, sources, &out[2 * at], std::min(1000, frames - at), channels, 48000);
    }
    const int latency = 2 * 2048 + 2048;
    for (int i = latency; i < frames; ++i) {
      ASSERT_NEAR(out[2 * i], in[2 * (i - latency)], 1e-3) << i;
      ASSERT_NEAR(out[2 * i + 1], in[2 * (i - latency) + 1], 1e-3) << i;
    }
    EXPECT_GT(p.meters->traces[kTraceCpuActual].writePos.load(), 10);
    EXPECT_GT(p.meters->traces[kTraceCpuActual].meter[1], 0.0f);
    EXPECT_GT(p.display->taps[0]->writeIndex, 40000);
    rt.common = nullptr;
  }
  releaseFftSetups();
}

namespace {

// The program's start: the paths, then the settings side's first round.
void startAsTheProgramDoes(ProcessingInstance& p, bool lowLatency) {
  p.startProcessing(lowLatency);
  p.prepareChains();
  p.updateSettings(48000.0f);
}

// An instance of small blocks on THREADS processing threads, started as the
// program starts it and entered through RT.
void startSmallBlocks(ProcessingInstance& p, InstanceRuntime& rt, int32_t threads) {
  p.processingThreads = threads;
  p.order = 10;
  startAsTheProgramDoes(p, false);
  rt.common = &p;
}

}  // namespace

// The program's start (the paths, then the settings side's first round) and
// a few hundred blocks through the instance: no status pass and no chunk
// allocates, from the first on, and the per-channel meters still get their
// readings.
TEST(BlockEntry, StatusPassesAndSteadyBlocksAllocateNothing) {
  if (!allocationHooksInstalled())
    GTEST_SKIP() << "counts allocations through the address sanitizer's hooks";
  createFftSetups();
  InstanceRuntime rt;
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    startSmallBlocks(p, rt, 2);
    // Every status pass runs inside a count of this thread's allocations.
    struct Watch {
      void (*pass)(void*, int32_t, float);
      void* context;
      int32_t passes = 0, allocating = 0, first = -1;
    } watch{p.driver.statusPass, p.driver.statusContext};
    ASSERT_NE(watch.pass, nullptr);
    p.driver.statusContext = &watch;
    p.driver.statusPass = [](void* context, int32_t frames, float ticksPerFrame) {
      auto* w = static_cast<Watch*>(context);
      AllocationCount count(false);
      w->pass(w->context, frames, ticksPerFrame);
      if (count.stop() != 0 && w->allocating++ == 0) w->first = w->passes;
      ++w->passes;
    };
    const int chunk = 512;
    std::vector<float> in(2 * chunk), out(2 * chunk);
    const int channels[4] = {2, 0, 0, 0};
    int32_t chunks = 0, allocatingChunks = 0;
    for (; watch.passes < 300 && chunks < 48000 * 60 / chunk; ++chunks) {
      for (int i = 0; i < chunk; ++i) {
        in[2 * i] = 8000.0f * static_cast<float>(std::sin(0.05 * double(chunks * chunk + i)));
        in[2 * i + 1] = -in[2 * i];
      }
      float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
      AllocationCount count(false);
      Modify_samples(rt, sources, out.data(), chunk, channels, 48000);
      if (count.stop() != 0) ++allocatingChunks;
    }
    EXPECT_GE(watch.passes, 300);
    EXPECT_EQ(watch.allocating, 0) << "first at pass " << watch.first;
    EXPECT_EQ(allocatingChunks, 0) << "of " << chunks;
    for (int32_t c = 0; c < 2; ++c) {
      const MeterTrace* t = p.meters->sets[kSetInputLevel].traces[c].load();
      ASSERT_NE(t, nullptr) << c;
      EXPECT_GT(t->writePos.load(), 10) << c;
      EXPECT_GT(t->meter[5], 0.1f) << c;  // the sine's 8000 of 32768
    }
    rt.common = nullptr;
  }
  releaseFftSetups();
}

// Input in bursts with idle time between them, as a sound card or a file
// input with a large period delivers it: every finished block gets a status
// pass of its own, whatever the thread count. With two threads a burst's
// blocks finish close together; a pass that took one block's flag before a
// block's worth of frames was counted ran nothing, and the next block then
// ran two passes at once, so the meters got their readings in pairs at half
// the block rate.
TEST(BlockEntry, EachFinishedBlockRunsItsOwnStatusPassWhenInputComesInBursts) {
  createFftSetups();
  for (const int32_t threads : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    InstanceRuntime rt;
    {
      ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
      startSmallBlocks(p, rt, threads);
      struct Watch {
        void (*pass)(void*, int32_t, float);
        void* context;
        const NormalDriver* driver;
        int32_t passes = 0, severalForOneBlock = 0;
      } watch{p.driver.statusPass, p.driver.statusContext, &p.driver};
      ASSERT_NE(p.driver.path, nullptr);
      p.driver.statusContext = &watch;
      p.driver.statusPass = [](void* context, int32_t frames, float ticksPerFrame) {
        auto* w = static_cast<Watch*>(context);
        // Two blocks' worth of frames counted when a finished block is
        // taken: this pass and the next run for that one block. The first
        // passes catch up with the blocks the threads still hold.
        if (w->passes++ >= 8 && w->driver->statusFrames >= 2 * frames) ++w->severalForOneBlock;
        w->pass(w->context, frames, ticksPerFrame);
      };
      const int chunk = 4096;
      std::vector<float> in(2 * chunk), out(2 * chunk);
      const int channels[4] = {2, 0, 0, 0};
      for (int32_t chunks = 0; chunks < 60; ++chunks) {
        for (int i = 0; i < chunk; ++i) {
          in[2 * i] = 8000.0f * static_cast<float>(std::sin(0.05 * double(chunks * chunk + i)));
          in[2 * i + 1] = -in[2 * i];
        }
        float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
        Modify_samples(rt, sources, out.data(), chunk, channels, 48000);
        // The processing catches up before the next burst comes.
        for (int32_t wait = 0; wait < 400; ++wait) {
          bool idle = true;
          for (int32_t slot = 0; slot < threads; ++slot)
            if (const ProcessingThread* t = p.driver.path->thread(slot))
              idle = idle && t->busy.load() == 0 && t->pending.load() == 0;
          if (idle) break;
          usleep(1000);
        }
        usleep(5000);
      }
      EXPECT_GE(watch.passes, 60);
      // A block late on a loaded machine may still leave two passes to the
      // next one now and then (2 of 480 with three threads beside a busy
      // test run); the fault paired about half of them.
      EXPECT_LE(watch.severalForOneBlock * 20, watch.passes)
          << watch.severalForOneBlock << " of " << watch.passes << " passes";
      rt.common = nullptr;
    }
  }
  releaseFftSetups();
}

namespace {

// The threads of this process, as the kernel lists them.
int32_t runningThreads() {
  int32_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

// From the program's start (paths, then the settings side's first round),
// the first chunks on either entry, with the blocks inline or on threads,
// reach every slot of the rotation without a thread being started or an
// allocation on the entry's thread.
TEST(BlockEntry, FirstChunksOnEitherEntryStartNoThreadAndAllocateNothing) {
  createFftSetups();
  struct Case {
    bool lowLatency;
    int32_t threads;
  };
  for (const Case& c : {Case{false, 1}, Case{false, 3}, Case{true, 1}, Case{true, 3}}) {
    SCOPED_TRACE(testing::Message()
                 << (c.lowLatency ? "low-latency" : "normal") << ", " << c.threads << " threads");
    InstanceRuntime rt;
    {
      ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
      p.processingThreads = c.lowLatency ? 1 : c.threads;
      p.lowLatencyThreads = c.threads;
      p.order = 10;
      startAsTheProgramDoes(p, c.lowLatency);
      rt.common = &p;
      CollectThread* path = c.lowLatency ? p.lowLatencyCollect : p.normalCollect;
      ASSERT_NE(path, nullptr);
      // Every thread the blocks will use exists before the first chunk.
      for (int32_t k = 0; k < c.threads; ++k) EXPECT_NE(path->thread(k), nullptr) << k;
      const int chunk = c.lowLatency ? 128 : 512;
      std::vector<float> in(2 * chunk), out(2 * chunk);
      const int channels[4] = {2, 0, 0, 0};
      const int32_t before = runningThreads();
      int32_t allocating = 0, first = -1, started = 0;
      // Enough chunks for blocks on every slot, twice over.
      const int32_t chunks = c.lowLatency ? 64 : 32;
      for (int32_t n = 0; n < chunks; ++n) {
        for (int i = 0; i < chunk; ++i) {
          in[2 * i] = 8000.0f * static_cast<float>(std::sin(0.05 * double(n * chunk + i)));
          in[2 * i + 1] = -in[2 * i];
        }
        float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
        const int32_t threadsBefore = runningThreads();
        {
          AllocationCount count(false);
          if (c.lowLatency)
            lowLatencySamples(rt, sources, channels, chunk, 48000, 1);
          else
            Modify_samples(rt, sources, out.data(), chunk, channels, 48000);
          if (count.stop() != 0 && allocating++ == 0) first = n;
        }
        if (runningThreads() > threadsBefore) ++started;
      }
      EXPECT_EQ(started, 0);
      EXPECT_EQ(runningThreads(), before);
      if (allocationHooksInstalled()) {
        EXPECT_EQ(allocating, 0) << "first at chunk " << first;
      }
      // The rotation went round: the last slot's thread has had blocks.
      const ProcessingThread* last = path->thread(c.threads - 1);
      ASSERT_NE(last, nullptr);
      EXPECT_NE(last->resultsValid.load(), 0);
      rt.common = nullptr;
    }
  }
  releaseFftSetups();
}

// A geometry change after the first blocks (the main input from two channels
// to one, then the frame from 1,024 to 2,048 samples) needs nothing built on
// the entry's thread, and once the path has settled the output is the input
// again, delayed by the path's latency: one block advance per thread in the
// rotation and one more.
TEST(BlockEntry, GeometryChangesKeepThePathWholeWithoutAllocating) {
  createFftSetups();
  InstanceRuntime rt;
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    p.processingThreads = 2;
    p.order = 10;
    startAsTheProgramDoes(p, false);
    rt.common = &p;
    const int chunk = 480;
    // A ramp: every frame is told apart from its neighbours.
    auto sample = [](int64_t frame, int channel) {
      const float x = static_cast<float>(1000 + frame % 5000);
      return channel == 0 ? x : -x;
    };
    struct Stage {
      int32_t channels, order, chunks;
    };
    int64_t frame = 0;
    int32_t allocating = 0;
    const int32_t threadsAtStart = runningThreads();
    for (const Stage& st :
         {Stage{2, 10, 40}, Stage{1, 10, 60}, Stage{1, 11, 60}, Stage{2, 10, 60}}) {
      SCOPED_TRACE(testing::Message() << st.channels << " channels, order " << st.order);
      p.order = st.order;
      p.rederiveRequest.store(1);
      const int channels[4] = {st.channels, 0, 0, 0};
      std::vector<float> in, out;
      for (int32_t n = 0; n < st.chunks; ++n) {
        std::vector<float> piece(st.channels * chunk), result(st.channels * chunk);
        for (int i = 0; i < chunk; ++i)
          for (int k = 0; k < st.channels; ++k) piece[st.channels * i + k] = sample(frame + i, k);
        frame += chunk;
        float* sources[4] = {piece.data(), nullptr, nullptr, nullptr};
        AllocationCount count(false);
        Modify_samples(rt, sources, result.data(), chunk, channels, 48000);
        if (count.stop() != 0) ++allocating;
        in.insert(in.end(), piece.begin(), piece.end());
        out.insert(out.end(), result.begin(), result.end());
      }
      // Checked over the stage's last 8,192 frames.
      const int32_t hop = (1 << st.order) / 2;
      const int32_t latency = (2 + 1) * hop;
      const int32_t frames = static_cast<int32_t>(in.size()) / st.channels;
      for (int32_t i = frames - 8192; i < frames; ++i)
        for (int k = 0; k < st.channels; ++k)
          ASSERT_NEAR(out[st.channels * i + k], in[st.channels * (i - latency) + k], 1e-3)
              << "frame " << i << " channel " << k;
    }
    EXPECT_EQ(runningThreads(), threadsAtStart);
    if (allocationHooksInstalled()) {
      EXPECT_EQ(allocating, 0);
    }
    rt.common = nullptr;
  }
  releaseFftSetups();
}

// A larger frame size (order 10 to 11) takes effect at a block boundary,
// and the programme never comes from a frame a later block still adds onto
// (half a window's share of an old block, or the old and new sizes mixed):
// every output frame is the input at one latency, silence while the path's
// latency grows (the blocks of the old size left in the rotation each give
// their finished frames only), or the fade-in of the new size's first block
// (its tail cleared), and the latency never falls on the way from the old
// one to the new.
TEST(BlockEntry, ALargerFrameSizeFadesInAtABlockBoundary) {
  createFftSetups();
  InstanceRuntime rt;
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    p.processingThreads = 2;
    p.order = 10;
    startAsTheProgramDoes(p, false);
    rt.common = &p;
    const int chunk = 480;
    auto sample = [](int64_t frame) { return static_cast<float>(1000 + frame % 5000); };
    std::vector<float> in, out;
    int64_t frame = 0;
    const int channels[4] = {1, 0, 0, 0};
    for (int32_t n = 0; n < 100; ++n) {
      if (n == 50) {
        p.order = 11;
        p.rederiveRequest.store(1);
      }
      std::vector<float> piece(chunk), result(chunk);
      for (int i = 0; i < chunk; ++i) piece[i] = sample(frame + i);
      frame += chunk;
      float* sources[4] = {piece.data(), nullptr, nullptr, nullptr};
      Modify_samples(rt, sources, result.data(), chunk, channels, 48000);
      in.insert(in.end(), piece.begin(), piece.end());
      out.insert(out.end(), result.begin(), result.end());
    }
    // One block advance per thread in the rotation and one more.
    const int32_t oldLatency = 3 * 512, newLatency = 3 * 1024;
    int32_t latency = oldLatency, silent = 0, fadeStart = -1, newStart = -1;
    float share = 0.0f;
    for (int32_t i = 8192; i < static_cast<int32_t>(out.size()); ++i) {
      const float y = out[i];
      if (y == 0.0f && fadeStart < 0) {
        ++silent;
        continue;
      }
      int32_t at = -1;
      for (int32_t l = latency; l <= newLatency && at < 0; l += 512)
        if (std::fabs(y - in[i - l]) < 1e-3f) at = l;
      if (at == newLatency && newStart < 0) newStart = i;
      if (at >= 0 && (fadeStart < 0 || at == newLatency)) {
        latency = at;
        continue;
      }
      // The new size's first block, from silence: a rising share of the
      // programme at the new latency, straight before it.
      const float g = y / in[i - newLatency];
      ASSERT_TRUE(newStart < 0 && g >= share - 1e-4f && g <= 1.0f + 1e-4f)
          << "frame " << i << ": " << y << " (input " << in[i - latency] << " at latency "
          << latency << ", " << in[i - newLatency] << " at the new one)";
      if (fadeStart < 0) fadeStart = i;
      share = g;
      latency = newLatency;
    }
    EXPECT_EQ(latency, newLatency);
    ASSERT_GT(fadeStart, 0);
    EXPECT_LE(newStart - fadeStart, 1024) << "the fade-in is the first block's rising half";
    EXPECT_GE(silent, newLatency - oldLatency - 1024);
    EXPECT_LE(silent, newLatency - oldLatency);
    rt.common = nullptr;
  }
  releaseFftSetups();
}

namespace {

// The low-latency path of a started instance, its blocks inline (no thread
// of its own, so every frame is output inside the entry's call), its output
// caught at the path's sink: the left channel of every completed stretch.
struct LowLatencyPath {
  InstanceRuntime rt;
  std::unique_ptr<ProcessingInstance> p;
  std::vector<float> out;
  int32_t writes = 0;

  LowLatencyPath() {
    p = std::make_unique<ProcessingInstance>("/tmp", "/tmp/ql-processing-test/");
    p->lowLatencyThreads = 0;
    startAsTheProgramDoes(*p, true);
    rt.common = p.get();
    p->lowLatencyCollect->sink = {
        [](void* context, int32_t, const float* buffer, int32_t m, int32_t, int32_t) {
          auto* self = static_cast<LowLatencyPath*>(context);
          ++self->writes;
          self->out.insert(self->out.end(), buffer, buffer + m);
        },
        this};
  }
  ~LowLatencyPath() {
    rt.common = nullptr;
    p.reset();
  }
  // One stereo chunk of `frames`, left = x, right = -x; `marked`: the
  // sound-card loop's low-latency byte of the chunk.
  void feed(const std::vector<float>& left, bool marked) {
    std::vector<float> piece(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
      piece[2 * i] = left[i];
      piece[2 * i + 1] = -left[i];
    }
    const float* sources[4] = {piece.data(), nullptr, nullptr, nullptr};
    const int channels[4] = {2, 0, 0, 0};
    lowLatencySamples(rt, sources, channels, static_cast<int>(left.size()), 48000, marked ? 1 : 0);
  }
};

}  // namespace

// With its output on, off and on again, the low-latency path takes only the
// chunks marked for it and resumes where it stopped: every sample it gives
// is the taken programme at one constant delay, across the pause too, and
// nothing of the unmarked stretch comes out.
TEST(BlockEntry, LowLatencyPathResumesAtItsOwnDelayAfterItsOutputWasOff) {
  createFftSetups();
  {
    LowLatencyPath path;
    const int32_t chunk = 128;
    // A ramp: every frame is told apart from its neighbours; the unmarked
    // stretch is far off the ramp's range.
    std::vector<float> taken;
    int64_t frame = 0;
    for (const bool marked : {true, false, true, false, true}) {
      for (int32_t n = 0; n < 40; ++n) {
        std::vector<float> left(chunk);
        for (int32_t i = 0; i < chunk; ++i, ++frame)
          left[i] = marked ? static_cast<float>(1000 + frame % 5000) : -20000.0f;
        path.feed(left, marked);
        if (marked) taken.insert(taken.end(), left.begin(), left.end());
      }
    }
    const std::vector<float>& out = path.out;
    ASSERT_GT(out.size(), 2000u);
    // The delay: where the output first matches the ramp.
    int32_t delay = -1;
    const int32_t probe = 1500;
    for (int32_t lag = 0; lag <= probe && delay < 0; ++lag) {
      bool match = true;
      for (int32_t k = 0; k < 32 && match; ++k)
        match = std::fabs(out[probe + k] - taken[probe + k - lag]) < 1e-3f;
      if (match) delay = lag;
    }
    ASSERT_GE(delay, 0) << "the programme comes through";
    EXPECT_LT(delay, 1024) << "a low latency";
    // One sample out for every frame taken, the first `delay` of them the
    // path's start.
    EXPECT_EQ(out.size(), taken.size()) << "delay " << delay;
    for (size_t i = probe; i < out.size(); ++i)
      ASSERT_NEAR(out[i], taken[i - delay], 1e-3) << "output sample " << i << ", delay " << delay;
  }
  releaseFftSetups();
}

// A chunk the sound-card loop left unmarked (the output off) costs the path
// nothing: no frame enters its rings, no block is output, its pending count
// loses the chunk's frames without going below 0, and the re-derive request
// waits for the first chunk it takes.
TEST(BlockEntry, LowLatencyPathDoesNoWorkForUnmarkedChunks) {
  createFftSetups();
  {
    LowLatencyPath path;
    CollectThread& c = *path.p->lowLatencyCollect;
    const std::vector<float> left(128, 3000.0f);
    for (int32_t n = 0; n < 8; ++n) path.feed(left, true);
    ASSERT_GT(path.writes, 0);
    const int32_t position = c.writePosition, sinceDispatch = c.framesSinceDispatch,
                  writes = path.writes;
    c.pendingSamples.store(300);
    path.rt.rederiveLowLatency.store(1);
    struct Step {
      int32_t frames, pendingAfter;
    };
    for (const Step& s : {Step{128, 172}, Step{100, 72}, Step{128, 0}, Step{0, 0}}) {
      SCOPED_TRACE(s.frames);
      path.feed(std::vector<float>(s.frames, 3000.0f), false);
      EXPECT_EQ(c.pendingSamples.load(), s.pendingAfter);
      EXPECT_EQ(c.writePosition, position);
      EXPECT_EQ(c.framesSinceDispatch, sinceDispatch);
      EXPECT_EQ(path.writes, writes);
      EXPECT_EQ(path.rt.rederiveLowLatency.load(), 1);
    }
    path.feed(left, true);
    EXPECT_EQ(path.rt.rederiveLowLatency.load(), 0);
    EXPECT_GT(path.writes, writes);
  }
  releaseFftSetups();
}

// The display taps' output latency includes the delossifier's delay while
// it works on the signal at an order above 11.
TEST(BlockEntry, TapLatenciesIncludeTheDelossifierDelay) {
  createFftSetups();
  struct Case {
    uint8_t enable, second;
    int32_t order;
    int32_t want;
  };
  const Case cases[] = {{1, 1, 12, 2880}, {1, 0, 12, 0}, {0, 1, 12, 0}, {1, 1, 11, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.enable) << int(c.second) << " order " << c.order);
    InstanceRuntime rt;
    {
      ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
      p.processingThreads = 0;
      p.order = c.order;
      p.startProcessing(false);
      ChainStage* delossifier = p.normalPath->chains->stages->slots[kSlotDelossifier];
      ASSERT_NE(delossifier, nullptr);
      delossifier->enable = c.enable;
      delossifier->difference = c.second;
      delossifier->delaySamples = 2880;
      rt.common = &p;
      std::vector<float> in(200, 1.0f), out(200);
      float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
      const int channels[4] = {2, 0, 0, 0};
      Modify_samples(rt, sources, out.data(), 100, channels, 48000);
      const FrameGeometry& g0 = p.normalGeometry[0];
      const FrameGeometry& g1 = p.normalGeometry[1];
      ASSERT_GT(g1.sampleRate, 0.0f);
      EXPECT_FLOAT_EQ(p.display->taps[0]->outputLatency.load(),
                      static_cast<float>(g1.overlap + c.want) / g1.sampleRate);
      EXPECT_FLOAT_EQ(p.display->taps[12]->outputLatency.load(),
                      static_cast<float>(c.want + g0.overlap / 2) / g0.sampleRate);
      rt.common = nullptr;
    }
  }
  releaseFftSetups();
}

// A chunk starts, stops and looks up no service (the supervisor's round
// does, once per change): it only paces the web views, once per chunk.
std::atomic<int32_t> serviceCalls{0}, viewPosts{0};

TEST(BlockEntry, ChunksLeaveTheServicesToTheSupervisor) {
  createFftSetups();
  serviceHooks.ensureWebServer = [](InstanceRuntime&, int32_t, const char*) { ++serviceCalls; };
  serviceHooks.ensureRdsServers = [](InstanceRuntime&) { ++serviceCalls; };
  serviceHooks.webSettings = [](InstanceRuntime&, bool*, bool*, int32_t*, const char**) {
    ++serviceCalls;
  };
  serviceHooks.postWebViews = [] { ++viewPosts; };
  serviceCalls = viewPosts = 0;
  InstanceRuntime rt;
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    p.processingThreads = 0;
    p.order = 10;
    p.startProcessing(false);
    rt.common = &p;
    std::vector<float> in(2 * 256, 100.0f), out(2 * 256);
    float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
    const int channels[4] = {2, 0, 0, 0};
    for (int n = 0; n < 40; ++n) Modify_samples(rt, sources, out.data(), 256, channels, 48000);
    EXPECT_EQ(serviceCalls.load(), 0);
    EXPECT_EQ(viewPosts.load(), 40);
    rt.common = nullptr;
  }
  serviceHooks = ServiceHooks{};
  releaseFftSetups();
}

}  // namespace quillon
