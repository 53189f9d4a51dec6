// The level meters of a side bar, headless: 16 two-channel meters on a -30..0
// dB scale with translucent excess bars, strips and ticks, each 300 x 12
// pixels, painted as a frame paints them (budget 30 us for all 16).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/draw/gui_theme.h"
#include "gui/scopes/meter_bar.h"
#include "gui/toolkit/gui_view.h"
#include "params/displays/meters.h"
#include "params/instance_session.h"
#include "params/model.h"

namespace quillon {

namespace {

constexpr int32_t kMeters = 16;
constexpr int32_t kLength = 300;
constexpr int32_t kThickness = 12;

// The page stacks its meters in one pixel buffer without gaps: meter i fills rows 12 * i to 12 * i
// + 11, so the last one ends at row 191 of 192.
struct MeterPage {
  MeterPage() : model(new Model(&session)), pixels(kLength * kThickness * kMeters) {
    // Model and session point at each other; the session is built first, so this half of the link
    // is set here.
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
        // The main level swings between 0.1 and 0.5. The phase is frame + i + ch, so neighbouring
        // meters and the two channels differ within a frame.
        v.main = 0.3f + 0.2f * std::sin(0.1f * static_cast<float>(frame + i + ch));
        v.second = v.main * 1.3f;
        v.limit = 0.1f;
        v.median = 0.25f;
      }
  }

  // Must stay declared before model, whose initialiser takes its address.
  InstanceSession session;
  std::unique_ptr<Model> model;
  GuiTheme theme;
  GuiView view{&context};
  WidgetContext context{nullptr, &theme, &view};
  std::vector<uint32_t> pixels;
  Canvas canvas;
  std::vector<PDisplayTwo*> params;
  // Declared last so that the bars are destroyed first, while the context and scales they point to
  // still exist.
  std::vector<std::unique_ptr<MeterBar>> bars;
};

void BM_SixteenLevelMeters(benchmark::State& state) {
  MeterPage page;
  int32_t frame = 0;
  for (auto _ : state) {
    // Writing the levels is timed with the drawing; building the page is not. Nothing clears the
    // pixels, so each frame paints over the last.
    page.levels(frame++);
    for (auto& b : page.bars) b->draw(page.canvas);
    benchmark::DoNotOptimize(page.pixels.data());
  }
}
BENCHMARK(BM_SixteenLevelMeters)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
