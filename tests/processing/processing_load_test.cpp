#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/fft.h"
#include "processing/block_entry.h"
#include "processing/collect_thread.h"
#include "processing/output/output_render.h"
#include "processing/processing_instance.h"
#include "processing/processing_thread.h"
#include "runtime/instance.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

double monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The FM path's composite build made slow: each block holds one resource
// for a set time, which the threads of the path take in turn (as two
// threads share one processor). It sits after the chain, where a block's
// work still goes on after its main chain is done.
struct SlowComposite : CompositeBuilder {
  std::atomic<double> holdSeconds{0.0};
  std::mutex resource;
  std::atomic<int32_t> calls{0};
  bool process(int32_t, float*, float*, int32_t, bool) override {
    calls.fetch_add(1);
    std::lock_guard<std::mutex> held(resource);
    const double until = monotonicSeconds() + holdSeconds.load();
    for (double now = monotonicSeconds(); now < until; now = monotonicSeconds())
      usleep(static_cast<useconds_t>(std::min(until - now, 0.002) * 1e6) + 1);
    return false;
  }
};

// busy / (busy + idle) over the entries of a thread's history written
// after the first `skip` blocks (their timing holds the path's start).
double recordedShare(const LoadHistory& h, int32_t skip) {
  const int32_t n = h.historyIndex.load();
  double busy = 0.0, idle = 0.0;
  for (int32_t k = skip; k < n; ++k) {
    busy += h.busyHistory[k].load();
    idle += h.idleHistory[k].load();
  }
  return busy + idle > 0.0 ? busy / (busy + idle) : -1.0;
}

}  // namespace

// Input in real time (chunks fed at their due times, at once when the path
// is behind) through the path's threads, whose blocks each hold the slow
// resource for a share of the block's duration. A path that keeps up shows
// that share spread over its threads; one that needs more than real time
// (the resource alone takes 1.5 block durations a block) shows every thread
// busy whatever the thread count, although each of two threads spends much
// of the time waiting for the other's block to leave the resource, since
// that wait is its block's work and not a wait for input.
TEST(ProcessingLoad, ThreadsShowTheShareOfRealTimeTheirBlocksNeed) {
  struct Case {
    int32_t threads;
    double share;      // the resource's hold, in block durations
    double low, high;  // the share each thread's history must show
  };
  // The chain itself adds its own work on top of the hold (a few per cent
  // of a block here, more on a loaded machine): the upper bounds keep room
  // for it, far below the full share a count of the input wait as work
  // would give. Behind real time a thread waits for its next block only
  // while that block's hand-off runs (three wake-ups: collect side, driver,
  // the thread), which a loaded machine stretches: the lower bounds keep
  // room for that, far above what a count of the hold or of the wait for
  // the other thread as idle gives (under 5 % and 50 %).
  const Case cases[] = {
      {1, 0.3, 0.27, 0.7},
      {2, 0.3, 0.13, 0.5},
      {1, 1.5, 0.8, 1.0},
      {2, 1.5, 0.8, 1.0},
  };
  constexpr int32_t kBlocks = 48;
  createFftSetups();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, hold " << c.share);
    SlowComposite slow;  // outlives the path that calls it
    // The FM output with its stereo encoder: the composite is built.
    auto settings = std::make_unique<ProcessingSettings>();
    storeSetting(settings->PARAM_FM_Enabled, uint8_t{1});
    storeSetting(settings->PARAM_FM_StereoEncoder, uint8_t{1});
    InstanceRuntime rt;
    {
      ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
      p.settings = settings.get();
      p.processingThreads = c.threads;
      p.order = 12;
      p.startProcessing(false);
      rt.common = &p;
      CollectThread& path = *p.driver.path;
      // The FM group on: every block renders its FM path.
      path.routing.routingFlag.store(1);
      path.routing.groups[1].enabled.store(1);
      path.composite = &slow;
      const int32_t chunk = 1024;
      std::vector<float> in(2 * chunk), out(2 * chunk);
      const int channels[4] = {2, 0, 0, 0};
      // The block's hop is known once the first chunk has set the path up.
      int32_t hop = 0, chunks = 1;
      const double start = monotonicSeconds();
      for (int32_t n = 0; n < chunks; ++n) {
        for (int i = 0; i < chunk; ++i) {
          in[2 * i] = 8000.0f * static_cast<float>(std::sin(0.05 * double(n * chunk + i)));
          in[2 * i + 1] = -in[2 * i];
        }
        const double due = start + n * chunk / 48000.0;
        const double now = monotonicSeconds();
        if (due > now) usleep(static_cast<useconds_t>((due - now) * 1e6));
        float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
        Modify_samples(rt, sources, out.data(), chunk, channels, 48000);
        if (n == 0) {
          hop = path.appliedGeometry.advance();
          ASSERT_GT(hop, 0);
          slow.holdSeconds.store(c.share * hop / 48000.0);
          chunks = kBlocks * hop / chunk;
        }
      }
      EXPECT_GE(slow.calls.load(), kBlocks / 2) << "hop " << hop;
      for (int32_t slot = 0; slot < c.threads; ++slot) {
        const ProcessingThread* t = path.thread(slot);
        ASSERT_NE(t, nullptr) << slot;
        const int32_t written = t->load.historyIndex.load();
        EXPECT_GE(written, kBlocks / c.threads / 2) << slot;
        const double share = recordedShare(t->load, 4);
        EXPECT_GE(share, c.low) << "thread " << slot << ", " << written << " blocks";
        EXPECT_LE(share, c.high) << "thread " << slot << ", " << written << " blocks";
      }
      rt.common = nullptr;
    }
  }
  releaseFftSetups();
}

}  // namespace quillon
