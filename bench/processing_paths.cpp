// Per-frame cost of the two paths as pass-through, against the real-time
// budget of one frame (counter "budget_ns"; "load" = ns per frame / budget).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"

namespace quillon {

namespace {

std::vector<float> signal(int frames) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    x[2 * i] = 10000.0f * std::sin(0.01f * static_cast<float>(i));
    x[2 * i + 1] = 8000.0f * std::cos(0.013f * static_cast<float>(i));
  }
  return x;
}

void reportBudget(benchmark::State& state, double rate, int64_t frames) {
  state.SetItemsProcessed(frames);
  state.counters["budget_ns"] = 1e9 / rate;
  // An inverted rate of frames x 1e-9 reads as nanoseconds per frame.
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(frames) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The normal driver on 1,024-frame chunks with one processing thread.
void BM_NormalDriver(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0));
  const int32_t io = rateFactorFor(rate);
  PathSettings settings;
  settings.processingThreads = 1;
  settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, rate / io, rate / io, io, io};
  auto fw = std::make_unique<FrameWork>(false);
  auto path = std::make_unique<CollectThread>(nullptr, false);
  path->frameWork.store(fw.get());
  NormalDriver driver;
  driver.path = path.get();
  driver.settings = &settings;
  fillDitherTable(driver.dither);
  InputGroups groups;
  const int chunk = 1024;
  const std::vector<float> in = signal(chunk);
  const int32_t channels[4] = {2, 0, 0, 0};
  const float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
  bool first = true;
  int64_t frames = 0;
  for (auto _ : state) {
    groups.load(sources, chunk, channels);
    runNormalDriver(driver, groups, first, chunk, rate);
    first = false;
    frames += chunk;
  }
  reportBudget(state, rate, frames);
  path->stop();
  fw->stopChains();
}
BENCHMARK(BM_NormalDriver)->Arg(48000)->Arg(192000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The low-latency entry with frames processed inline (no thread hand-over),
// one chunk = one frame advance.
void BM_LowLatencyFrame(benchmark::State& state) {
  PathSettings settings;
  settings.lqllThreads = 0;
  settings.lqllOrder = state.range(0) == 128 ? 7 : 8;
  settings.lqllOverlapMode = 0;
  auto fw = std::make_unique<FrameWork>(true);
  auto path = std::make_unique<CollectThread>(nullptr, true);
  path->frameWork.store(fw.get());
  LowLatencyDriver d;
  d.path = path.get();
  d.settings = &settings;
  fillDitherTable(d.dither);
  const int advance = static_cast<int>(state.range(0)) / 2;
  const std::vector<float> in = signal(advance);
  const int32_t channels[4] = {2, 0, 0, 0};
  const float* groups[4] = {in.data(), nullptr, nullptr, nullptr};
  bool first = true;
  int64_t frames = 0;
  for (auto _ : state) {
    runLowLatencyEntry(d, groups, channels, first, advance, 48000.0f);
    first = false;
    frames += advance;
  }
  reportBudget(state, 48000.0, frames);
  path->stop();
  fw->stopChains();
}
BENCHMARK(BM_LowLatencyFrame)->Arg(128)->Arg(256)->UseRealTime();

}  // namespace

}  // namespace quillon
