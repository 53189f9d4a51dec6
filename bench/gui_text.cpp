// Text: drawing a 100-character glyph run from a warm glyph cache (budget
// 20 us on x86-64: a page of labels stays a small part of a 33 ms frame on a
// 1 GHz 32-bit ARM core), and the re-layout of all 22 font slots after a
// zoom step (budget 200 ms: it runs in one frame and must not stall input),
// and the layout of a 100-character cut-off label (budget 20 us, as a run).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/fonts/font_set.h"
#include "gui/text/glyph_run.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/gui_view.h"

namespace quillon {

namespace {

void BM_DrawGlyphRun100(benchmark::State& state) {
  FontSet fonts("/nonexistent-font-folder/");
  fonts.relayout();
  GlyphRun run(&fonts.cache(3));
  run.colour = 0xFFE0E0E0;
  const std::u32string text =
      U"Multiband limiter 5: attack 2.5 ms, release 180 ms, drive +3.0 dB; "
      U"Äußerst ΕΛΛΑΔΑ Радио 98.4 FM!!";
  LayoutCursor cursor;
  cursor.cache = run.cache;
  for (size_t i = 0; i < 100; ++i) run.appendGlyph(text[i % text.size()], cursor);
  std::vector<uint32_t> pixels(size_t{1424} * 100, 0xFF202020);
  Canvas canvas;
  canvas.pixels = pixels.data();
  canvas.stride = 1424;
  canvas.clip = {0, 1424, 0, 100};
  for (auto _ : state) {
    run.draw(canvas, 8, 20);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["budget_us"] = 20;
}
BENCHMARK(BM_DrawGlyphRun100)->Unit(benchmark::kMicrosecond);

// A label's whole layout after its text changed: word storage, measuring
// (natural and short sizes), placing with the ellipsis in a narrower room.
// The two texts differ in their first character, so no entry is reused.
void BM_TextWidgetLayout100(benchmark::State& state) {
  FontSet fonts("/nonexistent-font-folder/");
  fonts.relayout();
  GuiTheme theme;
  GuiView view;
  WidgetContext context{&fonts, &theme, &view};
  view.context = &context;
  TextWidget label(&context, 3);
  label.size = {400, 40};
  const std::u32string base =
      U"Multiband limiter 5: attack 2.5 ms, release 180 ms, drive +3.0 dB; "
      U"Äußerst ΕΛΛΑΔΑ Радио 98.4 FM!!";
  std::u32string texts[2] = {base.substr(0, 100), base.substr(0, 100)};
  texts[1][0] = U'm';
  label.setAttached(true);
  label.updateVisibility();
  label.setText(texts[1]);
  if (label.run.entries.empty() || label.run.entries.back().code != U'.')
    state.SkipWithError("the label was not cut off");
  int i = 0;
  for (auto _ : state) {
    label.setText(texts[i]);
    i ^= 1;
    benchmark::DoNotOptimize(label.run.entries.data());
  }
  state.counters["budget_us"] = 20;
}
BENCHMARK(BM_TextWidgetLayout100)->Unit(benchmark::kMicrosecond);

void BM_RelayoutAllSlots(benchmark::State& state) {
  FontSet fonts("/nonexistent-font-folder/");
  fonts.relayout();
  bool larger = false;
  for (auto _ : state) {
    larger = !larger;
    fonts.zoom = larger ? 1.25f : 1.0f;  // every slot changes size
    fonts.relayout();
  }
  state.counters["budget_ms"] = 200;
}
BENCHMARK(BM_RelayoutAllSlots)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace quillon
