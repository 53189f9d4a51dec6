// The meters' and scopes' drawing, headless over synthetic data, in
// microseconds per frame unless said otherwise (x86-64 budgets; the 1 GHz
// 32-bit ARM target is 5-10x slower, a frame is 33 ms).
//
// Shared services: the coverage of one trace segment (ns per segment) for
// the short segments of a scope trace and for a segment across a 800 x 200
// picture; the anti-aliased curve pipeline of a 2,047-segment curve over
// 800 x 300 (plot, convert, blend), which the equaliser editor's rebuild
// (budget 1,000) and the RF display's (1,500) spend most of theirs in.
//
// Each display's section follows, appended by its engineer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/draw/gui_theme.h"
#include "gui/scopes/anti_alias.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/display_image.h"
#include "gui/scopes/meter_bar.h"
#include "gui/toolkit/gui_view.h"
#include "params/displays/meters.h"
#include "params/instance_session.h"
#include "params/model.h"

namespace quillon {

namespace {

// ------------------------------------------------------------ shared services

// Argument: the segment's run along x in pixels.
void BM_AddLineCoverage(benchmark::State& state) {
  const int32_t width = 800, height = 200;
  std::vector<float> values(static_cast<size_t>(width * height));
  CoverageBuffer buffer{values.data(), width, height};
  const float run = static_cast<float>(state.range(0));
  float x = 0.0f;
  int32_t n = 0;
  for (auto _ : state) {
    const float y0 = 100.0f + 60.0f * std::sin(0.05f * static_cast<float>(n));
    const float y1 = 100.0f + 60.0f * std::sin(0.05f * static_cast<float>(n + 1));
    addLineCoverage(buffer, x, y0, x + run, y1, 0.5f);
    x += run;
    if (x + run >= static_cast<float>(width)) x = 0.0f;
    ++n;
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_segment"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddLineCoverage)->Arg(1)->Arg(4)->Arg(800);

void BM_CurvePipeline2047(benchmark::State& state) {
  const int32_t width = 800, height = 300;
  AntiAliasLayer layer;
  DisplayImage image;
  for (DisplayImage* i : {static_cast<DisplayImage*>(&layer), &image}) {
    i->resize(width, height);
    i->setWanted(true);
  }
  std::vector<float> ys(2048);
  for (size_t i = 0; i < ys.size(); ++i)
    ys[i] = 150.0f + 100.0f * std::sin(static_cast<float>(i) * 0.01f);
  PlotTarget target;
  for (auto _ : state) {
    AntiAliasCurve curve(layer, target, 1.0f);
    for (int32_t i = 0; i < 2047; ++i) {
      const float x0 = static_cast<float>(i) * (width - 1) / 2047.0f;
      const float x1 = static_cast<float>(i + 1) * (width - 1) / 2047.0f;
      curve.line(x0, ys[static_cast<size_t>(i)], x1, ys[static_cast<size_t>(i + 1)]);
    }
    curve.finish(image, 0xFF40C0FFu, false);
    benchmark::DoNotOptimize(image.pixels);
    benchmark::ClobberMemory();
  }
  state.counters["budget_us"] = 1000.0;
}
BENCHMARK(BM_CurvePipeline2047)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------ level meters

// 16 two-channel meters of a side bar on a -30..0 dB scale, translucent
// excess, strips and ticks, 300 x 12 pixels each, painted as a frame paints
// them with new levels (budget 30 for all 16).
constexpr int32_t kMeters = 16;
constexpr int32_t kLength = 300;
constexpr int32_t kThickness = 12;

struct MeterPage {
  MeterPage() : model(new Model(&session)), pixels(kLength * kThickness * kMeters) {
    session.model = model.get();
    theme.applyColors();
    canvas.pixels = pixels.data();
    canvas.stride = kLength;
    canvas.clip = Rect{0, kLength, 0, kThickness * kMeters};
    for (int32_t i = 0; i < kMeters; ++i) {
      auto* p =
          new PDisplayTwo(model.get(), 8, 8, 901 + i, 1, 30, -30, 6, 1, nullptr, 1, 1, 4, "Meter");
      p->finishConstruction();
      model->addItem(p, model->count());
      p->count[0] = {2, 2};
      bars.push_back(std::make_unique<MeterBar>(&context, p));
      MeterBar& b = *bars.back();
      b.combined = 0;
      b.painter.scale = b.sidePainter.scale = &p->scale;
      b.sidePainter.axis = 1;
      b.position = {0, i * kThickness};
      b.size = {kLength, kThickness};
      b.active = 1;
      params.push_back(p);
    }
  }
  // New levels each frame, as the meters move.
  void levels(int32_t frame) {
    for (int32_t i = 0; i < kMeters; ++i)
      for (int32_t ch = 0; ch < 2; ++ch) {
        MeterValues& v = params[i]->values[0][ch].sent;
        v.main = 0.3f + 0.2f * std::sin(0.1f * static_cast<float>(frame + i + ch));
        v.second = v.main * 1.3f;
        v.limit = 0.1f;
        v.median = 0.25f;
      }
  }

  InstanceSession session;
  std::unique_ptr<Model> model;
  GuiTheme theme;
  GuiView view{&context};
  WidgetContext context{nullptr, &theme, &view};
  std::vector<uint32_t> pixels;
  Canvas canvas;
  std::vector<PDisplayTwo*> params;
  std::vector<std::unique_ptr<MeterBar>> bars;
};

void BM_SixteenLevelMeters(benchmark::State& state) {
  MeterPage page;
  int32_t frame = 0;
  for (auto _ : state) {
    page.levels(frame++);
    for (auto& b : page.bars) b->draw(page.canvas);
    benchmark::DoNotOptimize(page.pixels.data());
  }
  state.counters["budget_us"] = 30.0;
}
BENCHMARK(BM_SixteenLevelMeters)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
