#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fm/composite/composite_carriers.h"
#include "processing/chain/chain_host.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"
#include "processing_helpers.h"

namespace quillon {

namespace {

// A sine sweep with impulses, two channels, processing scale.
std::vector<float> testSignal(int frames, float rate) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  double phase = 0.0;
  for (int i = 0; i < frames; ++i) {
    const double f = 40.0 * std::pow(400.0, i / static_cast<double>(frames));
    phase += 2 * kPi * f / rate;
    const bool impulse = i % 3001 == 700;
    x[2 * i] = static_cast<float>(impulse ? 30000.0 : 12000.0 * std::sin(phase));
    x[2 * i + 1] = static_cast<float>(impulse ? -30000.0 : 9000.0 * std::cos(1.3 * phase));
  }
  return x;
}

// What the path must return: the input with the path's dither added.
std::vector<float> conditioned(const std::vector<float>& x) {
  DitherTable dither;
  fillDitherTable(dither);
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size() / 2; ++i) {
    const float d = dither.next();
    y[2 * i] = conditionSample(x[2 * i], d);
    y[2 * i + 1] = conditionSample(x[2 * i + 1], d);
  }
  return y;
}

struct NormalRun {
  PathSettings settings;
  std::unique_ptr<FrameWork> fw = std::make_unique<FrameWork>(false);
  std::unique_ptr<CollectThread> path;
  NormalDriver driver;
  InputGroups groups;

  explicit NormalRun(int threads) {
    settings.processingThreads = threads;
    settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, 1, 1};
    settings.outputTarget = 3;
    path = std::make_unique<CollectThread>(nullptr, false);
    path->prepareThreads(threads);
    path->frameWork.store(fw.get());
    driver.path = path.get();
    driver.settings = &settings;
    fillDitherTable(driver.dither);
  }
  ~NormalRun() {
    path->stop();
    fw->stopChains();
  }

  std::vector<float> run(const std::vector<float>& in, int chunk) {
    std::vector<float> out = in;
    const int frames = static_cast<int>(in.size() / 2);
    const int32_t channels[4] = {2, 0, 0, 0};
    for (int at = 0; at < frames; at += chunk) {
      const int n = std::min(chunk, frames - at);
      const float* sources[4] = {&out[2 * at], nullptr, nullptr, nullptr};
      groups.load(sources, n, channels);
      runNormalDriver(driver, groups, true, n, 48000.0f);
      std::memcpy(&out[2 * at], groups.buffer[0], sizeof(float) * 2 * n);
    }
    return out;
  }
};

// Expected latency: the overlap of a block plus one block advance per
// thread in the rotation (the driver returns the output of the block that
// left the slot it waits on), the one frame of the return included.
int expectedLatency(int threads) { return (threads < 1 ? 1 : threads) * 2048 + 2048; }

// The chain's windowed blocks overlap-add back to the input within the
// rounding of the window products (about one unit in the last place) plus
// the chain's denormal guard noise.
bool reconstructs(float got, float want) {
  return std::fabs(got - want) <= std::fabs(want) * 2.4e-7f + 1e-6f;
}

void expectDelayedCopy(const std::vector<float>& out, const std::vector<float>& want, int latency) {
  const size_t frames = want.size() / 2;
  size_t mismatches = 0;
  for (size_t i = 0; i < frames; ++i) {
    const float l = i >= static_cast<size_t>(latency) ? want[2 * (i - latency)] : 0.0f;
    const float r = i >= static_cast<size_t>(latency) ? want[2 * (i - latency) + 1] : 0.0f;
    if (!reconstructs(out[2 * i], l) || !reconstructs(out[2 * i + 1], r)) {
      if (++mismatches < 5) ADD_FAILURE() << "frame " << i << ": " << out[2 * i] << " vs " << l;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace

TEST(PassThrough, NormalPathReconstructsTheInputForEveryThreadCount) {
  const std::vector<float> in = testSignal(48000, 48000.0f);
  const std::vector<float> want = conditioned(in);
  for (int threads : {0, 1, 2, 7}) {
    SCOPED_TRACE(threads);
    NormalRun run(threads);
    const std::vector<float> out = run.run(in, 1000);
    expectDelayedCopy(out, want, expectedLatency(threads));
  }
}

TEST(PassThrough, OneFrameLateAcrossChunkBoundaries) {
  // Chunks of odd sizes (1, 7, 500 frames) give the same output: the frame
  // written back is always the output of the frame before it.
  const std::vector<float> in = testSignal(12000, 48000.0f);
  NormalRun a(1), b(1), c(1);
  const std::vector<float> whole = a.run(in, 500);
  EXPECT_EQ(b.run(in, 7), whole);
  EXPECT_EQ(c.run(in, 1), whole);
}

TEST(PassThrough, SilenceModeReturnsLastFrameFirst) {
  const std::vector<float> in = testSignal(3000, 48000.0f);
  NormalRun run(1);
  run.settings.outputTarget = 2;  // processed input back
  std::vector<float> first = run.run(std::vector<float>(in.begin(), in.begin() + 2 * 2000), 1000);
  const std::vector<float> want = conditioned(in);
  // One frame late: frame i returns the conditioned input of frame i - 1.
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(first[2 * i], want[2 * (i - 1)]) << i;
  run.settings.outputTarget = 9;  // silence
  std::vector<float> rest(in.begin() + 2 * 2000, in.end());
  std::vector<float> second = run.run(rest, 500);
  EXPECT_EQ(second[0], want[2 * 1999]);  // the last frame of the previous chunk
  for (size_t i = 1; i < second.size() / 2; ++i) ASSERT_EQ(second[2 * i], 0.0f) << i;
}

namespace {

struct Capture {
  std::vector<float> left, right;
  static void write(void* context, int32_t channels, const float* buffer, int32_t m, int32_t,
                    int32_t) {
    Capture* c = static_cast<Capture*>(context);
    for (int32_t j = 0; j < m; ++j) {
      c->left.push_back(buffer[j]);
      c->right.push_back(channels >= 2 ? buffer[kChannelStride + j] : 0.0f);
    }
  }
};

}  // namespace

TEST(PassThrough, LowLatencyPathReconstructsTheInputForEveryThreadCount) {
  const std::vector<float> in = testSignal(24000, 48000.0f);
  const std::vector<float> want = conditioned(in);
  // Frames of 128 samples (64 shared) and 256 samples (192 shared).
  struct Frame {
    int32_t order, overlapMode, latency;
  };
  for (const Frame frame : {Frame{7, 0, 64}, Frame{8, 1, 192}}) {
    for (int threads : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message()
                   << (1 << frame.order) << " samples, " << threads << " threads");
      PathSettings settings;
      settings.lqllThreads = threads;
      settings.lqllOrder = frame.order;
      settings.lqllOverlapMode = frame.overlapMode;
      Capture capture;
      auto fw = std::make_unique<FrameWork>(true);
      {
        CollectThread path(nullptr, true);
        path.prepareThreads(threads);
        path.frameWork.store(fw.get());
        path.sink = OutputSink{&Capture::write, &capture};
        LowLatencyDriver d;
        d.path = &path;
        d.settings = &settings;
        fillDitherTable(d.dither);
        const int32_t channels[4] = {2, 0, 0, 0};
        for (int at = 0; at < 24000; at += 100) {
          const float* groups[4] = {&in[2 * at], nullptr, nullptr, nullptr};
          runLowLatencyEntry(d, groups, channels, at == 0, 100, 48000.0f);
        }
        path.stop();
        // Every block ran the low-latency chain to its end.
        ASSERT_NE(fw->chains->lowLatency[0], nullptr);
        for (int32_t slot = 0; slot < 4; ++slot) {
          const int32_t lane0 = fw->blockOrder.marks[slot][0].load();
          EXPECT_TRUE(lane0 == kMarkFinished || lane0 == 0) << slot << ": " << lane0;
        }
        fw->stopChains();
      }
      // The output peaks of the delivered frames, impulses included.
      EXPECT_NEAR(fw->outputPeaks[1][0].load(), 30000.0f, 0.01f);
      EXPECT_NEAR(fw->outputPeaks[1][1].load(), 30000.0f, 0.01f);
      // The stream is the input delayed by the frame overlap.
      const int latency = frame.latency;
      ASSERT_GT(capture.left.size(), 20000u);
      size_t mismatches = 0;
      for (size_t i = latency; i < capture.left.size(); ++i) {
        if (!reconstructs(capture.left[i], want[2 * (i - latency)]) ||
            !reconstructs(capture.right[i], want[2 * (i - latency) + 1])) {
          ++mismatches;
        }
      }
      EXPECT_EQ(mismatches, 0u);
      for (int i = 0; i < latency; ++i) EXPECT_TRUE(reconstructs(capture.left[i], 0.0f)) << i;
    }
  }
}

// The composite carriers advance in block order whatever the thread count:
// the clock ends at the same bits, and the carrier ring is one continuous
// sinusoid across the block joins.
TEST(PassThrough, CompositeCarriersFollowBlockOrder) {
  const std::vector<float> in = testSignal(40000, 48000.0f);
  double phase[2];
  int64_t cycles[2];
  int index = 0;
  for (int threads : {1, 7}) {
    SCOPED_TRACE(threads);
    NormalRun run(threads);
    run.settings.geometry.oversampling = 4;  // composite rate 192 kHz
    run.settings.collect.switches[0] = 1;    // composite on
    run.settings.collect.switches[2] = 1;    // pilot and stereo
    run.settings.collect.switches[3] = 1;    // RDS
    run.run(in, 1000);
    run.path->stop();
    const auto* carriers =
        dynamic_cast<CompositeCarriers*>(run.fw->chains->stages->slots[kSlotCompositeCarriers]);
    ASSERT_NE(carriers, nullptr);
    phase[index] = carriers->ownModulator().clock.phase;
    cycles[index] = carriers->ownModulator().pilotCycles;
    const float* pilot = carriers->ring();
    const double c = 2.0 * std::cos(2.0 * kPi * 19000.0 / 192000.0);
    for (int k = 1; k + 1 < 16384; ++k) {
      ASSERT_NEAR(pilot[k + 1] + pilot[k - 1], c * pilot[k], 2e-5) << k;
    }
    ++index;
  }
  EXPECT_EQ(phase[0], phase[1]);
  EXPECT_EQ(cycles[0], cycles[1]);
  // 19 blocks of 8,192 new composite samples: whole pilot cycles counted.
  EXPECT_EQ(cycles[0], static_cast<int64_t>(19 * 8192 * 19000.0 / 192000.0));
}

// The driver feeds the input taps frame by frame and the collect thread
// publishes each block's position, behind by the block's output latency.
TEST(PassThrough, InputTapsFollowTheBlocks) {
  const std::vector<float> in = testSignal(20000, 48000.0f);
  const std::vector<float> want = conditioned(in);
  DisplayContext display(nullptr, nullptr);
  applyDerivedSettings(display, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f);
  NormalRun run(0);  // inline: each block is collected before the driver goes on
  run.path->display = &display;
  run.run(in, 1000);
  run.path->stop();
  OldSamples& tap0 = *display.taps[0];
  OldSamples& tap1 = *display.taps[1];
  const float* ring0 = tap0.slotTable.load()->ring;
  EXPECT_EQ(tap0.writeIndex, 20000);
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(ring0[i], want[2 * i]) << i;
    ASSERT_EQ(tap1.slotTable.load()->ring[i], want[2 * i + 1]) << i;
  }
  // The last collected block left after 9 x 2,048 frames; its position lies
  // the block overlap (2,048 samples at 48 kHz) behind.
  EXPECT_EQ(tap0.publishedPosition.load(), 9 * 2048 - 2048);
  EXPECT_GT(display.displayDelay[3].load(), 0.0f);
}

}  // namespace quillon
