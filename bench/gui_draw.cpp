// Drawing into a window-sized back buffer (1424 x 872): an opaque and a
// translucent fill of the whole buffer, a scope layer composited over it,
// and the conversion of a full frame for a 16-bit display. Budget: 1 ns per
// pixel for the fills and the layer on x86-64, so that a 33 ms frame keeps
// room on a 1 GHz 32-bit ARM core; 2 ms for the 16-bit frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/shell/back_buffer.h"

namespace quillon {

namespace {

constexpr int32_t kWidth = 1424;
constexpr int32_t kHeight = 872;
constexpr double kPixels = double{kWidth} * kHeight;

void perPixel(benchmark::State& state, double budgetNs) {
  state.counters["ns_per_pixel"] =
      benchmark::Counter(kPixels * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_ns"] = budgetNs;
  state.SetItemsProcessed(static_cast<int64_t>(kPixels) * state.iterations());
}

// The first argument is the colour's alpha: 255 stores, others blend.
void BM_FillRect(benchmark::State& state) {
  BackBuffer buffer;
  buffer.resize(kWidth, kHeight);
  Canvas canvas = buffer.canvas();
  const uint32_t alpha = static_cast<uint32_t>(state.range(0));
  const uint32_t colour = alpha << 24 | (alpha / 2) << 8;  // premultiplied green
  for (auto _ : state) {
    canvas.fillRect(Rect{0, kWidth, 0, kHeight}, colour);
    benchmark::DoNotOptimize(buffer.pixels());
    benchmark::ClobberMemory();
  }
  perPixel(state, 1.0);
}
BENCHMARK(BM_FillRect)->Arg(255)->Arg(128);

void BM_BlendRows(benchmark::State& state) {
  BackBuffer buffer;
  buffer.resize(kWidth, kHeight);
  std::vector<uint32_t> layer(static_cast<size_t>(kWidth) * kHeight);
  uint32_t noise = 1;
  for (auto& p : layer) {
    noise = noise * 1664525u + 1013904223u;
    const uint32_t a = noise >> 24;
    p = a << 24 | (a / 3) << 16 | (a / 2);
  }
  for (auto _ : state) {
    Canvas::blendRows(buffer.pixels(), kWidth, 0, kWidth, 0, kHeight, layer.data(), kWidth,
                      kHeight);
    benchmark::DoNotOptimize(buffer.pixels());
    benchmark::ClobberMemory();
  }
  perPixel(state, 1.0);
}
BENCHMARK(BM_BlendRows);

void BM_FrameTo16Bit(benchmark::State& state) {
  BackBuffer buffer;
  buffer.setDepth(16);
  buffer.resize(kWidth, kHeight);
  for (int32_t i = 0; i < kWidth * kHeight; ++i) buffer.pixels()[i] = 0xFF000000u | i * 2654435761u;
  for (auto _ : state) {
    buffer.convertTo16(Rect{0, kWidth, 0, kHeight});
    benchmark::DoNotOptimize(buffer.pixels16());
    benchmark::ClobberMemory();
  }
  state.counters["budget_ms"] = 2.0;
}
BENCHMARK(BM_FrameTo16Bit)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace quillon
