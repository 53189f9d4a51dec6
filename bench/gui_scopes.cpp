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

#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/scopes/anti_alias.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/display_image.h"
#include "gui/scopes/peq_editor.h"
#include "gui/shell/back_buffer.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/gui_view.h"
#include "params/model.h"
#include "params/peq_param.h"
#include "params/tree/instance_model.h"
#include "params/tree/param_ids.h"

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

// ------------------------------------------------------------ curve editor

// The equaliser editor's rebuild at 800 x 300: background, grid, the drawn
// curve and the 2,047-segment response, then the copy to the window
// (budget 1,000 us); and an ordinary frame, the copy alone.
struct CurveEditorBench {
  CurveEditorBench() : instance(createInstanceModel(nullptr, 0)) {
    fonts.relayout();
    context.fonts = &fonts;
    context.theme = &theme;
    context.view = &view;
    view.root = &root;
    buffer.resize(800, 300);
    auto* item = dynamic_cast<PPeq*>(instance.model->getParam(PARAM_equalizer_peq));
    item->setEnabled(true);
    for (int32_t i = 0; i < item->pointCount; ++i)
      item->setFloatAt(i, 6.0f * std::sin(static_cast<float>(i) * 0.1f));
    item->updateResponse(PPeq::kRefreshSettle, true);
    editor = std::make_unique<PeqEditor>(&context, item);
    editor->displaySize = {800, 300};
    root.addChild(editor.get());
    editor->updateVisibility();
    root.setAttached(true);
    root.constrainSize({800, 300});
    drawWidgetTree(root, buffer);
    editor->refreshActiveState();
  }
  ~CurveEditorBench() {
    root.removeChild(editor.get(), true);
    editor.reset();
    destroyInstanceModel(instance);
  }
  InstanceModel instance;
  FontSet fonts{"/nonexistent-font-folder/"};
  GuiTheme theme;
  WidgetContext context;
  GuiView view{&context};
  BoxLayout root{&context, 0};
  BackBuffer buffer;
  std::unique_ptr<PeqEditor> editor;
};

void BM_CurveEditorRebuild(benchmark::State& state) {
  CurveEditorBench b;
  const bool rebuild = state.range(0) != 0;
  for (auto _ : state) {
    if (rebuild) b.editor->graph.computed = 0;
    Canvas canvas = b.buffer.canvas();
    b.editor->draw(canvas);
    benchmark::ClobberMemory();
  }
  state.counters["budget_us"] = rebuild ? 1000.0 : 0.0;
}
BENCHMARK(BM_CurveEditorRebuild)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
