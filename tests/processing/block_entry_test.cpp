#include "processing/block_entry.h"

#include <gtest/gtest.h>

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
#include "runtime/crash_guard.h"
#include "runtime/instance.h"
#include "runtime/messages.h"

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

// The program's start (the paths, then the settings side's first round) and
// a few hundred blocks through the instance: no status pass allocates, from
// the first on, and the per-channel meters still get their readings; once
// the path has made its processing threads (first blocks) no chunk
// allocates at all.
TEST(BlockEntry, StatusPassesAndSteadyBlocksAllocateNothing) {
  if (!allocationHooksInstalled())
    GTEST_SKIP() << "counts allocations through the address sanitizer's hooks";
  createFftSetups();
  InstanceRuntime rt;
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    p.processingThreads = 2;
    p.order = 10;
    p.startProcessing(false);
    p.prepareChains();
    p.updateSettings(48000.0f);
    rt.common = &p;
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
    const int chunk = 512, startChunks = 16;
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
      if (count.stop() != 0 && chunks >= startChunks) ++allocatingChunks;
    }
    EXPECT_GE(watch.passes, 300);
    EXPECT_EQ(watch.allocating, 0) << "first at pass " << watch.first;
    EXPECT_EQ(allocatingChunks, 0) << "of " << chunks - startChunks;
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

}  // namespace quillon
