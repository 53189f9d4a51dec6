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
//
// Spectrum displays: the RF display's full rebuild at 340 x 150
// (background, mask, grid, two curves of 254 segments; budget 1,500), the
// spectrogram's frame with one new spectrum at 800 x 200 (new columns
// only; budget 300) and the composite spectrum's redraw at 620 x 150 over
// 2,645 bins (no budget of its own; part of the meter page's 5 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/scopes/anti_alias.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/display_image.h"
#include "gui/scopes/gonio_picture.h"
#include "gui/scopes/meter_bar.h"
#include "gui/scopes/mpx_picture.h"
#include "gui/scopes/peq_editor.h"
#include "gui/scopes/rf_display.h"
#include "gui/scopes/spectrogram.h"
#include "gui/scopes/wave_raster.h"
#include "gui/shell/back_buffer.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/gui_view.h"
#include "gui/window/drawing_context.h"
#include "params/displays/analysers.h"
#include "params/displays/canvas.h"
#include "params/displays/meters.h"
#include "params/displays/peq_param.h"
#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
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

// ------------------------------------------------------------ spectrum displays

void BM_RfRebuild(benchmark::State& state) {
  const int32_t width = 340, height = 150;
  InstanceSession session;
  Model model(&session);
  session.model = &model;
  RfSource source;
  for (int32_t i = 0; i < 256; ++i) {
    source.peak[i] = 0.3f * std::exp(-std::fabs(static_cast<float>(i - 128)) / 20.0f);
    source.current[i] = 0.8f * source.peak[i];
  }
  auto* rf = new PRf(&model, 8, 8, 20521, &source);
  rf->finishConstruction();
  model.addItem(rf, 0);
  GuiTheme theme;
  theme.applyColors();
  WidgetContext context{nullptr, &theme, nullptr};
  std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
  Canvas canvas{pixels.data(), width, Rect{0, width, 0, height}, nullptr};
  {
    RfDisplay display(&context, rf);
    for (DisplayImage* i : {static_cast<DisplayImage*>(&display.layer), &display.image}) {
      i->resize(width, height);
      i->setWanted(true);
    }
    for (auto _ : state) {
      for (int32_t i = 1; i < 256; ++i) rf->peakHold[0][i] = source.current[i];
      display.image.computed = 0;
      display.draw(canvas);
      benchmark::ClobberMemory();
    }
  }
  state.counters["budget_us"] = 1500.0;
}
BENCHMARK(BM_RfRebuild)->Unit(benchmark::kMicrosecond);

void BM_SpectrogramNewColumn(benchmark::State& state) {
  const int32_t width = 800, height = 200;
  std::vector<float> spectra(static_cast<size_t>(512) * SpectrumSource::kStride, 0.0f);
  std::vector<float> levels(512, 1000.0f);
  for (int32_t r = 0; r < 512; ++r) {
    float* row = spectra.data() + static_cast<size_t>(r) * SpectrumSource::kStride;
    for (int32_t k = 0; k <= 512; ++k) row[k] = 500.0f + 400.0f * std::sin(0.01f * (k + r));
    row[SpectrumSource::kStride - 1] = 512.0f;
  }
  SpectrumSource source;
  source.spectra[0] = spectra.data();
  source.levels[0] = levels.data();
  DisplayImage image;
  image.resize(width, height);
  image.setWanted(true);
  SpectrogramRenderer renderer;
  renderer.setHeight(height);
  int32_t count = 600;
  source.updateCount.store(count);
  renderer.render(source, 0, count, image);
  for (auto _ : state) {
    source.updateCount.store(++count);
    renderer.render(source, 0, count, image);
    benchmark::ClobberMemory();
  }
  state.counters["budget_us"] = 300.0;
}
BENCHMARK(BM_SpectrogramNewColumn)->Unit(benchmark::kMicrosecond);

void BM_MpxRedraw(benchmark::State& state) {
  const int32_t width = 620, height = 150, count = 2645;
  DrawingContext* tables = DrawingContext::create();
  std::vector<float> magnitudes(4100, 0.0f);
  for (int32_t k = 1; k <= 4096; ++k)
    magnitudes[static_cast<size_t>(k)] = 1e6f / static_cast<float>(1 + (k % 300));
  const size_t mapBytes = static_cast<size_t>(width + 5) * (height + 1);
  std::vector<uint8_t> coverage(mapBytes, 0), fill(mapBytes, 0);
  std::vector<uint32_t> image(static_cast<size_t>(width * height));
  mpx_picture::Palettes palettes;
  for (auto _ : state) {
    tables->resizeScopeBuffer(0, width, false);
    float* pairs = tables->envelopes.arrays[0];
    mpx_picture::quarterColumns(magnitudes.data(), count, width, height, tables->levels, pairs);
    mpx_picture::coverage(pairs, width, height, coverage.data());
    mpx_picture::buildPalettes(0xFF000000u, 0xFF00D2FFu, palettes);
    mpx_picture::compose(coverage.data(), fill.data(), width, height, true, palettes, image.data());
    mpx_picture::levelLines(image.data(), width, height, false);
    benchmark::ClobberMemory();
  }
  DrawingContext::destroy(tables);
}
BENCHMARK(BM_MpxRedraw)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------ waveform and goniometer
// The waveform scope's frame as WaveScope::draw runs it, over 800 x 200 and
// a 10 s window at 48 kHz (480,000 points, column mode): the samples read,
// the maps moved, the new columns rasterised and joined, the palettes
// built and the picture composed. A scrolling frame adds one frame's
// samples (33 ms, 1,600); a rebuild draws them all (budgets 300 and 3,000).
// The goniometer's frame over 300 x 300 with 2,048 points: fade, dots,
// colour, scale (budget 800).

struct WaveFrame {
  static constexpr int32_t kWidth = 800, kHeight = 200, kPoints = 480000;
  WaveFrame()
      : bytes(static_cast<size_t>(ByteMap::bytesFor(kWidth, kHeight))),
        source(kPoints),
        values(kPoints),
        image(static_cast<size_t>(kWidth * kHeight)) {
    for (auto& a : records) a.assign(static_cast<size_t>(4 * kWidth + 8), kEmptySpan);
    for (int32_t i = 0; i < kPoints; ++i)
      source[static_cast<size_t>(i)] =
          static_cast<float>(20000.0 * std::sin(i * 0.0131) * std::sin(i * 0.00021));
  }
  void run(int32_t pending) {
    const ByteMap map{bytes.data(), kWidth, kHeight};
    const int32_t keep = static_cast<int32_t>(keptScopePoints(kPoints, pending, kWidth));
    const int32_t from = std::max(keep - 1, 0);
    std::copy(source.begin() + from, source.end(), values.begin() + from);
    const float s = static_cast<float>(kWidth) / kPoints;
    const auto xKeep = static_cast<int32_t>(std::lround(keep * s));
    const int32_t xNew = std::min(xKeep + 4, kWidth);
    if (keep > 0) {
      shiftForScroll(map, xNew);
    } else {
      clearColumns(map);
    }
    for (int32_t k = 0; k < 5; ++k) records[0][static_cast<size_t>(4 * xKeep + k)] = kEmptySpan;
    SpanRecord* r[3] = {records[0].data(), records[1].data(), records[2].data()};
    rasterColumns(map, nullptr, r, {values.data(), nullptr, kPoints, 0}, xKeep,
                  waveGeometry(kWidth, kHeight, false));
    if (keep > 0) joinSeam(map, xNew);
    const WavePalettes p{palettes[0], palettes[1], palettes[2]};
    buildWavePalettes(p, 0x000000, 0x00D2FF);
    composeWave(image.data(), map, nullptr, p, false);
  }
  std::vector<uint8_t> bytes;
  std::vector<float> source, values;
  std::vector<uint32_t> image;
  std::vector<SpanRecord> records[3];
  uint32_t palettes[3][256];
};

void BM_WaveScopeFrame(benchmark::State& state) {
  WaveFrame frame;
  frame.run(-1);
  const auto pending = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    frame.run(pending);
    benchmark::ClobberMemory();
  }
}
// 1,600 new points: a scrolling frame; all of them: the rebuild.
BENCHMARK(BM_WaveScopeFrame)->Arg(1600)->Arg(WaveFrame::kPoints)->Unit(benchmark::kMicrosecond);

void BM_GonioFrame(benchmark::State& state) {
  const int32_t w = 300, h = 300, n = 2048;
  std::vector<uint32_t> image(static_cast<size_t>(w * h), 0xFF000000u);
  std::vector<float> coverage(static_cast<size_t>(w * h));
  std::vector<float> a(n), b(n);
  for (int32_t i = 0; i < n; ++i) {
    a[static_cast<size_t>(i)] = static_cast<float>(20000.0 * std::sin(i * 0.131));
    b[static_cast<size_t>(i)] = static_cast<float>(15000.0 * std::sin(i * 0.173 + 0.4));
  }
  const GonioGeometry g = gonioGeometry(w, h, false);
  for (auto _ : state) {
    fadeTowardsBackground(image.data(), static_cast<int64_t>(image.size()), 0x000000);
    std::fill(coverage.begin(), coverage.end(), 0.0f);
    CoverageBuffer target{coverage.data(), w, h};
    plotGonioDots(target, g, a.data(), b.data(), n, 0.5f);
    resolveCoverage(target, 0xFF00D2FFu, 1.0f);
    Canvas::blendRows(image.data(), w, 0, w, 0, h, reinterpret_cast<uint32_t*>(coverage.data()), w,
                      h);
    drawGonioScale(image.data(), w, h, g, 0x000000, false);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GonioFrame)->Unit(benchmark::kMicrosecond);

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
