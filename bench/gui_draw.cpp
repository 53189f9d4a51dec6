// Drawing into a window-sized back buffer (1424 x 872): an opaque and a
// translucent fill of the whole buffer, a scope layer composited over it,
// and the conversion of a full frame for a 16-bit display. Budget: 1 ns per
// pixel for the fills and the layer on x86-64, so that a 33 ms frame keeps
// room on a 1 GHz 32-bit ARM core; 2 ms for the 16-bit frame. A pointer
// move through a window of 300 hoverable widgets, the hover moving from one
// to the next with its recolouring and invalidation: 20 us.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/shell/back_buffer.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/gui_view.h"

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

class Cell : public Widget {
 public:
  using Widget::Widget;
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return {40, 20}; }
  Point measurePreferred() override { return {40, 20}; }
};

// Rows of cells; each row lays its cells out one after another.
class Row : public CompositeWidget {
 public:
  using CompositeWidget::CompositeWidget;
  void assignChildSizes() override {
    for (Widget* child : children) child->constrainSize(child->prefSize);
  }
  bool measureChildren() override { return false; }
  Point measureMinimum() override { return {}; }
  Point measurePreferred() override { return {kWidth, 24}; }
};

// 30 rows of 10 cells over the window; the pointer goes from cell to cell.
void BM_PointerMoveThroughWidgets(benchmark::State& state) {
  GuiTheme theme;
  theme.applyColors();
  GuiView view;
  WidgetContext context{nullptr, &theme, &view};
  view.context = &context;
  Style cellStyle;
  cellStyle.background.base = 0xFF202020u;
  cellStyle.background.set(1, {0xFF404040u, 0});
  BackBuffer buffer;
  buffer.resize(kWidth, kHeight);
  Row root(&context);
  std::vector<std::unique_ptr<Row>> rows;
  std::vector<std::unique_ptr<Cell>> cells;
  std::vector<Point> centres;
  for (int r = 0; r < 30; ++r) {
    rows.push_back(std::make_unique<Row>(&context));
    Row& row = *rows.back();
    row.setPosition({0, r * 24});
    root.addChild(&row);
    for (int c = 0; c < 10; ++c) {
      cells.push_back(std::make_unique<Cell>(&context));
      Cell& cell = *cells.back();
      cell.setStyle(&cellStyle);
      cell.setPosition({c * 44, 0});
      cell.enableHover();
      cell.addMessageHandler(0, {&cell, &Widget::onPointerMotion});
      row.addChild(&cell);
      cell.updateVisibility();
      centres.push_back({c * 44 + 20, r * 24 + 10});
    }
  }
  root.setAttached(true);
  drawWidgetTree(root, buffer);
  InputState& input = inputState();
  size_t next = 0;
  for (auto _ : state) {
    input.pointer = centres[next];
    next = (next + 37) % centres.size();
    benchmark::DoNotOptimize(root.handleMessage(0));
    input.eventTarget = nullptr;
  }
  if (!view.hoverWidget) state.SkipWithError("the pointer took no hover");
  state.counters["budget_us"] = 20.0;
  root.releaseInteraction();
  input = InputState{};
}
BENCHMARK(BM_PointerMoveThroughWidgets)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
