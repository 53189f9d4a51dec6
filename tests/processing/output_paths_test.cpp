#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/output/block_outputs.h"
#include "processing/path_driver.h"
#include "processing/processing_thread.h"
#include "processing_helpers.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// A slow sweep well inside the processing band, two channels.
std::vector<float> sweep(int frames, float rate) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  double phase = 0.0;
  for (int i = 0; i < frames; ++i) {
    phase += 2 * M_PI * (200.0 + 3000.0 * i / frames) / rate;
    x[2 * i] = static_cast<float>(10000.0 * std::sin(phase));
    x[2 * i + 1] = static_cast<float>(7000.0 * std::cos(phase));
  }
  return x;
}

// Runs interleaved stereo input at `rate` through a normal path of 4,096-
// frame blocks (`ioFactor` input frames per processed frame) in chunks of
// 1,000 frames; `setUp` adjusts the path before the first chunk. Returns
// the programme output the driver gave back, frame for frame.
// `oversampling` is the FM path's factor over the processing rate;
// `inspect` sees the path after the last chunk, before it stops.
std::vector<float> runNormalPath(
    const std::vector<float>& in, float rate, int32_t ioFactor, int32_t threads,
    const std::function<void(CollectThread&)>& setUp, int32_t oversampling = 1,
    const std::function<void(CollectThread&)>& inspect = [](CollectThread&) {}) {
  const FftSetups setups;  // outlives the path and its chains
  PathSettings settings;
  settings.processingThreads = threads;
  settings.geometry =
      NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, ioFactor, oversampling};
  auto fw = std::make_unique<FrameWork>(false);
  auto path = std::make_unique<CollectThread>(nullptr, false);
  path->prepareThreads(threads);
  path->frameWork.store(fw.get());
  setUp(*path);
  NormalDriver driver;
  driver.path = path.get();
  driver.settings = &settings;
  fillDitherTable(driver.dither);
  InputGroups groups;
  std::vector<float> out = in;
  const int frames = static_cast<int>(in.size() / 2);
  const int32_t channels[4] = {2, 0, 0, 0};
  for (int at = 0; at < frames; at += 1000) {
    const int n = std::min(1000, frames - at);
    const float* sources[4] = {&out[2 * at], nullptr, nullptr, nullptr};
    groups.load(sources, n, channels);
    runNormalDriver(driver, groups, true, n, rate);
    std::memcpy(&out[2 * at], groups.buffer[0], sizeof(float) * 2 * n);
  }
  inspect(*path);
  path->stop();
  fw->stopChains();
  return out;
}

}  // namespace

// Input rates above the processing rate: the block is brought down to the
// processing geometry and the output path brings the chain's result back
// to the input rate, so the programme returns at its own level.
TEST(OutputPaths, ProgrammeReturnsAtEveryInputRate) {
  struct Case {
    float rate;
    int32_t ioFactor;
  };
  const Case cases[] = {{48000.0f, 1}, {96000.0f, 2}, {192000.0f, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const int frames = 16 * 2048 * c.ioFactor;
    const std::vector<float> in = sweep(frames, c.rate);
    const std::vector<float> out = runNormalPath(in, c.rate, c.ioFactor, 1, [](CollectThread&) {});
    // One block advance per thread plus the block overlap, at the input rate.
    const int latency = 2 * 2048 * c.ioFactor;
    double worst = 0.0;
    for (int i = latency + 4096 * c.ioFactor; i < frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        worst = std::max(worst, std::fabs(double(out[2 * i + ch]) - in[2 * (i - latency) + ch]));
      }
    }
    EXPECT_LT(worst, 10.0);
  }
}

namespace {

void keepSamples(void* context, int32_t, const float* buffer, int32_t m, int32_t, int32_t);

double peakFrom(const float* x, size_t from, size_t to, size_t step = 1) {
  double peak = 0.0;
  for (size_t i = from; i < to; i += step) peak = std::max(peak, std::fabs(double(x[i])));
  return peak;
}

}  // namespace

// A 1 kHz tone of amplitude 10,000 at 48, 96 and 192 kHz with the FM path
// at four times the processing rate (the composite's geometry): the chain
// receives the tone at its own level (the windowed block peaks at 10,000
// times the window's peak), the programme output returns it at 10,000 and
// so does the FM output brought to four times the rate (no composite is
// built here, so nothing takes the composite's interpolation scale), the
// same at every input rate.
TEST(OutputPaths, ChainAndOutputsAtTheInputsLevelAtEveryRate) {
  struct Case {
    float rate;
    int32_t ioFactor;
  };
  const double amplitude = 10000.0;
  for (const Case& c : {Case{48000.0f, 1}, Case{96000.0f, 2}, Case{192000.0f, 4}}) {
    SCOPED_TRACE(c.rate);
    const int frames = 24 * 2048 * c.ioFactor;
    std::vector<float> in(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
      in[2 * i] = in[2 * i + 1] =
          static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * i / c.rate));
    std::vector<float> fm;
    double chainPeak = 0.0, windowPeak = 0.0;
    const std::vector<float> out = runNormalPath(
        in, c.rate, c.ioFactor, 1,
        [&](CollectThread& path) {
          path.routing.routingFlag = 1;
          path.routing.groups[1].enabled = 1;
          path.secondSink = OutputSink{keepSamples, &fm};
        },
        4,
        [&](CollectThread& path) {
          const ProcessingThread* t = path.thread(0);
          ASSERT_NE(t, nullptr);
          // The block is windowed at the input rate before it is converted.
          const FrameGeometry& g2 = t->geometry[kG2];
          ASSERT_TRUE(g2.windows && g2.windows->first && t->prepared[0]);
          windowPeak = peakFrom(g2.windows->first, 0, size_t(g2.size));
          chainPeak = peakFrom(t->prepared[0], 0, size_t(t->geometry[kG0].size));
        });
    EXPECT_NEAR(chainPeak / (amplitude * windowPeak), 1.0, 0.01);
    EXPECT_NEAR(peakFrom(out.data(), out.size() / 2, out.size(), 2) / amplitude, 1.0, 0.01);
    ASSERT_GT(fm.size(), 8u * 4096u);
    EXPECT_NEAR(peakFrom(fm.data(), fm.size() / 2, fm.size()) / amplitude, 1.0, 0.01);
  }
}

namespace {

void keepSamples(void* context, int32_t, const float* buffer, int32_t m, int32_t, int32_t) {
  auto* v = static_cast<std::vector<float>*>(context);
  v->insert(v->end(), buffer, buffer + m);
}

// Runs a 10 kHz tone at 48 kHz through a two-thread normal path whose FM
// output is routed to the second group, with the given output filters;
// returns the FM output the second group received.
std::vector<float> fmOutput(bool filtersOn, float rcA, float rcB) {
  std::vector<float> in(2 * 24 * 2048);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    in[2 * i] = in[2 * i + 1] =
        static_cast<float>(10000.0 * std::sin(2 * M_PI * 10000.0 * i / 48000.0));
  }
  std::vector<float> got;
  runNormalPath(in, 48000.0f, 1, 2, [&](CollectThread& path) {
    path.routing.routingFlag = 1;
    path.routing.groups[1].enabled = 1;
    path.outputFiltersOn.store(filtersOn);
    path.outputFilterRc[0].store(rcA);
    path.outputFilterRc[1].store(rcB);
    path.secondSink = OutputSink{keepSamples, &got};
  });
  return got;
}

double steadyPeak(const std::vector<float>& x) {
  double peak = 0.0;
  for (size_t i = x.size() / 2; i < x.size(); ++i) peak = std::max(peak, std::fabs(double(x[i])));
  return peak;
}

}  // namespace

// The FM path's output filters: an RC value of 0 leaves the output
// bit-identical to the path without filters; 50 us cuts a 10 kHz tone by
// the RC curve on either filter (A in place, B into the second output that
// the group takes once two blocks in a row made it).
TEST(OutputPaths, FmOutputFiltersFollowTheirRcValues) {
  const std::vector<float> plain = fmOutput(false, 50.0f, 50.0f);
  ASSERT_GT(steadyPeak(plain), 100.0);
  const std::vector<float> zero = fmOutput(true, 0.0f, 0.0f);
  // The threads' timing may leave the last block uncollected at the stop.
  const size_t common = std::min(zero.size(), plain.size());
  ASSERT_GT(common, 8u * 4096u);
  EXPECT_EQ(0, std::memcmp(zero.data(), plain.data(), sizeof(float) * common));
  const double w = 2 * M_PI * 10000.0 * 50e-6;
  const double expected = 1.0 / std::sqrt(1.0 + w * w);
  const float cases[2][2] = {{50.0f, 0.0f}, {0.0f, 50.0f}};
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc[0]);
    const std::vector<float> cut = fmOutput(true, rc[0], rc[1]);
    EXPECT_NEAR(steadyPeak(cut) / steadyPeak(plain), expected, 0.03);
  }
}

// The high-tilt correction settings drive the FM output filters: each
// block takes the switch and the RC from the record as they stand (the
// second filter has no value of its own); without a record the path keeps
// what it holds.
TEST(OutputPaths, FmOutputFiltersTakeTheSettings) {
  CommonBase base;
  ProcessingSettings record{};
  CollectThread path(&base, false);
  path.outputFiltersOn.store(1);
  path.outputFilterRc[0].store(20.0f);
  path.outputFilterRc[1].store(30.0f);
  takeOutputFilterSettings(path);
  EXPECT_EQ(path.outputFiltersOn.load(), 1);
  EXPECT_EQ(path.outputFilterRc[1].load(), 30.0f);

  base.settings = &record;
  struct Case {
    uint8_t on;
    float rc;
  };
  for (const Case& c : {Case{1, 50.0f}, Case{0, 50.0f}, Case{1, 7.5f}}) {
    record.PARAM_fm_calibrate_hightilt_on = c.on;
    record.PARAM_fm_calibrate_hightilt_rc = c.rc;
    takeOutputFilterSettings(path);
    EXPECT_EQ(path.outputFiltersOn.load(), c.on);
    EXPECT_EQ(path.outputFilterRc[0].load(), c.rc);
    EXPECT_EQ(path.outputFilterRc[1].load(), 0.0f);
  }
  base.settings = nullptr;
}

namespace {

// The FM output of the 10 kHz tone through a one-thread path of an
// instance whose settings record (unity pre-amplification) has the
// high-tilt correction switched `on` with 50 us; after `atSample` samples
// of FM output were collected the switch is turned on.
std::vector<float> fmOutputFromSettings(uint8_t on, size_t atSample) {
  std::vector<float> in(2 * 24 * 2048);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    in[2 * i] = in[2 * i + 1] =
        static_cast<float>(10000.0 * std::sin(2 * M_PI * 10000.0 * i / 48000.0));
  }
  CommonBase base;
  ProcessingSettings record{};
  record.PARAM_PreAmp = 1.0f;
  record.PARAM_fm_calibrate_hightilt_on = on;
  record.PARAM_fm_calibrate_hightilt_rc = 50.0f;
  base.settings = &record;
  struct Keep {
    std::vector<float> got;
    ProcessingSettings* record;
    size_t atSample;
  } keep{{}, &record, atSample};
  auto sink = [](void* context, int32_t, const float* buffer, int32_t m, int32_t, int32_t) {
    auto* k = static_cast<Keep*>(context);
    k->got.insert(k->got.end(), buffer, buffer + m);
    if (k->atSample && k->got.size() >= k->atSample) {
      std::atomic_ref<uint8_t>(k->record->PARAM_fm_calibrate_hightilt_on)
          .store(1, std::memory_order_relaxed);
    }
  };
  runNormalPath(in, 48000.0f, 1, 1, [&](CollectThread& path) {
    path.instance = &base;
    path.routing.routingFlag = 1;
    path.routing.groups[1].enabled = 1;
    path.secondSink = OutputSink{sink, &keep};
  });
  base.settings = nullptr;
  return keep.got;
}

double peakBetween(const std::vector<float>& x, size_t from, size_t to) {
  double peak = 0.0;
  for (size_t i = from; i < std::min(to, x.size()); ++i)
    peak = std::max(peak, std::fabs(double(x[i])));
  return peak;
}

}  // namespace

// A change of the settings reaches the filters of the blocks that follow:
// switched on while the path runs, the tone is cut by the RC curve from a
// block or two after the change on.
TEST(OutputPaths, FmOutputFilterSettingsReachTheNextBlocks) {
  const std::vector<float> off = fmOutputFromSettings(0, 0);
  const std::vector<float> on = fmOutputFromSettings(1, 0);
  const double plain = steadyPeak(off);
  ASSERT_GT(plain, 100.0);
  const double w = 2 * M_PI * 10000.0 * 50e-6;
  const double expected = 1.0 / std::sqrt(1.0 + w * w);
  EXPECT_NEAR(steadyPeak(on) / plain, expected, 0.03);

  const std::vector<float> changed = fmOutputFromSettings(0, 8 * 2048);
  ASSERT_GT(changed.size(), 20u * 2048u);
  EXPECT_NEAR(peakBetween(changed, 4 * 2048, 8 * 2048) / plain, 1.0, 0.01);
  EXPECT_NEAR(peakBetween(changed, 12 * 2048, changed.size()) / plain, expected, 0.03);
}

namespace {

struct WatchdogCall {
  int32_t group;
  float seconds;
};

void recordWatchdog(void* context, int32_t group, float seconds) {
  static_cast<std::vector<WatchdogCall>*>(context)->push_back({group, seconds});
}

}  // namespace

// The collect loop runs the devices' overflow watchdogs once per collected
// block with the block's duration: G2's advance over its rate.
TEST(OutputPaths, CollectLoopWatchesTheDevicesEveryBlock) {
  std::vector<WatchdogCall> calls;
  runNormalPath(std::vector<float>(2 * 12 * 2048), 48000.0f, 1, 2, [&](CollectThread& path) {
    path.watchdog = OverflowWatchdog{recordWatchdog, &calls};
  });
  ASSERT_GE(calls.size(), 6u);
  for (const WatchdogCall& call : calls) {
    EXPECT_EQ(call.group, 0);
    EXPECT_FLOAT_EQ(call.seconds, 2048.0f / 48000.0f);
  }
}

}  // namespace quillon
