// The window's frame at 1424 x 872: one frame step with the whole buffer
// dirty and its conversion for a 16-bit display (budget 2 ms on x86-64,
// leaving the 33 ms frame room on a 1 GHz 32-bit ARM core), and, under a
// private Xvfb, the copy of a 40-row span and of the whole window to the
// server at depth 24 and 16 (reported, no budget: the server's side is
// most of it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "../tests/gui/xvfb_fixture.h"
#include "gui/window/top_window.h"

namespace quillon {

namespace {

constexpr int32_t kWidth = 1424;
constexpr int32_t kHeight = 872;

void fillNoise(BackBuffer& buffer) {
  uint32_t noise = 12345;
  for (int64_t i = 0; i < int64_t{buffer.width()} * buffer.height(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    buffer.pixels()[i] = 0xFF000000u | (noise >> 8);
  }
}

void BM_FullFrameTo16Bit(benchmark::State& state) {
  ManualWindow window;  // no display: the frame and the conversion only
  BackBuffer& buffer = window.backBuffer();
  buffer.setDepth(16);
  buffer.resize(kWidth, kHeight);
  fillNoise(buffer);
  window.frameStep();  // the first one lays the fonts out
  for (auto _ : state) {
    buffer.markDirty(Rect{0, kWidth - 1, 0, kHeight - 1});
    window.frameStep();
    buffer.forEachDirtyRun([&](int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
      buffer.convertTo16(Rect{x0, x1, y0, y1});
    });
    buffer.resetDirty();
    benchmark::DoNotOptimize(buffer.pixels16());
  }
  state.counters["budget_ms"] = 2.0;
}
BENCHMARK(BM_FullFrameTo16Bit)->Unit(benchmark::kMillisecond);

// The copy to a private server: rows = 40 (a span) or the whole height.
void BM_CopyToServer(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const int32_t rows = static_cast<int32_t>(state.range(1));
  XvfbServer server("1600x1000x" + std::to_string(depth));
  if (!server.running()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto window = std::make_unique<ManualWindow>();
  window->size[0] = kWidth;
  window->size[1] = kHeight;
  if (!window->create()) {
    state.SkipWithError("no window");
    return;
  }
  Display* display = xConnection().display;
  BackBuffer& buffer = window->backBuffer();
  fillNoise(buffer);
  for (auto _ : state) {
    const int32_t first = rows < kHeight ? 100 : 0;
    buffer.markDirty(Rect{0, kWidth - 1, first, first + rows - 1});
    benchmark::DoNotOptimize(window->copyDirty());
    XSync(display, False);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * rows * (depth < 24 ? 2 : 4));
  window.reset();
}
BENCHMARK(BM_CopyToServer)
    ->ArgNames({"depth", "rows"})
    ->Args({24, 40})
    ->Args({24, kHeight})
    ->Args({16, 40})
    ->Args({16, kHeight})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
