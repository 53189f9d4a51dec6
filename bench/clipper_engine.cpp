// The final clipper's process step on stereo programme at +10 dB drive,
// 48 kHz, frames of 4,096 every 2,048 (and order 11), built-in settings, CPU
// limit levels 0, 3 and 5, worker flag off and on. Reports ns per stereo
// sample against the budget of one sample period (20,833 ns) and, from the
// run's own output, the sample peak over the ceiling and the energy above
// 16 kHz against the total (dB). Targets on x86-64: level 5 within 10 % of
// the budget, level 3 within 25 %; the product runs on a 1 GHz 32-bit ARM
// core (5-10 times slower). drivers: 0 the interim engine, 1 the channel
// drivers.
#include <benchmark/benchmark.h>
#include <semaphore.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "block_frame.h"
#include "blocks/clip/final_clipper.h"
#include "channel_worker.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/final_clipper_job.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "runtime/channel_jobs.h"

namespace quillon {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr float kCeiling = 32768.0f;

// Band-limited (15 kHz) pink programme, periodic over n, peak `peak`.
std::vector<float> programme(int32_t n, uint32_t seed, float peak) {
  std::vector<float> spectrumBins(n + 2, 0.0f), x(n), work(2 * n + 4);
  uint32_t state = seed;
  for (int32_t k = 1; k < n / 2; ++k) {
    state = state * 1664525u + 1013904223u;
    const double hz = k * kRate / n;
    if (hz < 30.0 || hz > 15000.0) continue;
    const double phase = 2 * kPi * double(state >> 8) / double(1u << 24);
    spectrumBins[2 * k] = float(std::cos(phase) / std::sqrt(hz));
    spectrumBins[2 * k + 1] = float(std::sin(phase) / std::sqrt(hz));
  }
  realFftBackward(fftSetupForSize(n), spectrumBins.data(), x.data(), work.data());
  float m = 0.0f;
  for (float v : x) m = std::max(m, std::fabs(v));
  for (float& v : x) v *= peak / m;
  return x;
}

// Energy above 16 kHz against the total over Blackman-Harris frames.
double splatterDb(const std::vector<float>& y) {
  const int32_t n = 4096;
  std::vector<float> frame(n + 2), spectrumBins(n + 2), work(2 * n + 4);
  double above = 0.0, total = 0.0;
  for (size_t s = 0; s + n <= y.size(); s += n / 2) {
    for (int32_t i = 0; i < n; ++i) {
      const double t = 2 * kPi * i / n;
      frame[i] = float(y[s + i] * (0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) -
                                   0.01168 * std::cos(3 * t)));
    }
    realFftForward(fftSetupForSize(n), frame.data(), spectrumBins.data(), work.data());
    for (int32_t k = 1; k < n / 2; ++k) {
      const double e = double(spectrumBins[2 * k]) * spectrumBins[2 * k] +
                       double(spectrumBins[2 * k + 1]) * spectrumBins[2 * k + 1];
      total += e;
      if (k * kRate / n > 16000.0) above += e;
    }
  }
  return 10.0 * std::log10((above + 1e-30) / (total + 1e-30));
}

void BM_FinalClipperProcess(benchmark::State& state) {
  createFftSetups();
  const int32_t order = int32_t(state.range(0));
  const int32_t level = int32_t(state.range(1));
  const bool threaded = state.range(2) != 0;
  const bool drivers = state.range(3) != 0;
  bench::OverlapAddFrames frames(order, 65536);
  const int32_t hop = frames.hop;
  installEngineDrivers(drivers);
  auto clipper = std::make_unique<FinalClipper>(nullptr, kJobFinalClipper, 0, 0, nullptr, 0);
  installEngineDrivers(false);
  clipper->options.cpuLimitLevel = level;
  FinalClipperJob job;
  job.clipper = clipper.get();
  clipper->jobTarget = &job;
  ChannelRecord records[2];
  std::unique_ptr<ChannelWorker> worker;
  if (threaded) worker = std::make_unique<ChannelWorker>(records[1]);
  const float drive = std::pow(10.0f, 0.5f) * kCeiling;
  const std::vector<float> in[2] = {programme(frames.length, 5, drive),
                                    programme(frames.length, 6, drive)};
  auto& out = frames.out;
  const int64_t timed = frames.run(state, in, [&](int32_t) {
    FinalClipperCall call;
    call.records = records;
    call.geometry = &frames.g;
    call.inA = call.inB = frames.rows.data();
    call.out = frames.rows.data();
    call.channelCount = 2;
    call.useWorkers = threaded ? 1 : 0;
    clipper->process(call);
  });
  worker.reset();
  state.SetItemsProcessed(timed * hop);
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(hop), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
  {
    float peak = 0.0f;
    for (const auto& o : out) {
      for (float v : o) peak = std::max(peak, std::fabs(v));
    }
    state.counters["peak_over_ceiling_db"] = 20.0 * std::log10(peak / kCeiling);
    state.counters["splatter_db"] = splatterDb(out[0]);
  }
  releaseFftSetups();
}
BENCHMARK(BM_FinalClipperProcess)
    ->ArgNames({"order", "cpu_level", "worker", "drivers"})
    ->ArgsProduct({{12, 11}, {0, 3, 5}, {0, 1}, {0, 1}})
    ->MinTime(0.5);

}  // namespace

}  // namespace quillon

BENCHMARK_MAIN();
