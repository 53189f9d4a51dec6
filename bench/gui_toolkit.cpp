// The toolkit's widgets on a window-sized back buffer (1424 x 872): a page
// of buttons, toggled buttons and sliders laid out and repainted whole
// (budget 4 ms), a frame in which one slider moved and only its dirty spans
// are repainted (0.2 ms), and a pointer move dispatched through the page's
// tree (20 us). The argument is the number of controls: 300 controls (about
// 1800 widgets with the sliders' parts), and 51 (about 300 widgets).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gallery/gallery.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/slider.h"
#include "params/objects/float_params.h"

namespace quillon {

namespace {

constexpr int32_t kWidth = 1424;
constexpr int32_t kHeight = 872;
struct Page {
  explicit Page(int controls) : gallery({kWidth, kHeight}) {
    buffer.resize(kWidth, kHeight);
    gallery.showMany(controls);
    gallery.frame(buffer);
    buffer.resetDirty();
    collect(&gallery.root);
  }
  ~Page() { inputState() = InputState{}; }
  void collect(Widget* w) {
    all.push_back(w);
    if (auto* c = dynamic_cast<CompositeWidget*>(w))
      for (Widget* child : c->children) collect(child);
  }

  gallery::Gallery gallery;
  BackBuffer buffer;
  std::vector<Widget*> all;  // the whole tree, root first
};

// Every widget laid out again and the whole window repainted.
void BM_PageLayoutAndFullRepaint(benchmark::State& state) {
  Page page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (Widget* w : page.all) w->needsLayout = 1;
    page.gallery.root.invalidateRect(page.gallery.root.outerRect);
    page.gallery.frame(page.buffer);
    benchmark::DoNotOptimize(page.buffer.pixels());
    page.buffer.resetDirty();
  }
  state.counters["widgets"] = static_cast<double>(page.all.size());
  state.counters["budget_ms"] = 4.0;
}
BENCHMARK(BM_PageLayoutAndFullRepaint)->Arg(300)->Arg(51)->Unit(benchmark::kMillisecond);

// One slider's value changes between frames: the frame repaints its spans.
void BM_FrameWithOneSliderMoved(benchmark::State& state) {
  Page page(static_cast<int>(state.range(0)));
  Slider& slider = *page.gallery.sliders[page.gallery.sliders.size() / 2];
  auto* gain = static_cast<PFloat*>(slider.valueInterface);
  float value = 0.0f;
  for (auto _ : state) {
    value = value >= 9.0f ? -9.0f : value + 1.0f;
    gain->setValue(value);
    slider.refreshValue();
    page.gallery.frame(page.buffer);
    benchmark::DoNotOptimize(page.buffer.pixels());
    page.buffer.resetDirty();
  }
  state.counters["widgets"] = static_cast<double>(page.all.size());
  state.counters["budget_ms"] = 0.2;
}
BENCHMARK(BM_FrameWithOneSliderMoved)->Arg(300)->Arg(51)->Unit(benchmark::kMillisecond);

// The pointer goes from button to button through the page's tree; the
// hover moves with it.
void BM_PointerMoveThroughThePage(benchmark::State& state) {
  Page page(static_cast<int>(state.range(0)));
  std::vector<Point> centres;
  for (LabeledButton* b : page.gallery.buttons)
    centres.push_back(
        {(b->outerRect.x0 + b->outerRect.x1) / 2, (b->outerRect.y0 + b->outerRect.y1) / 2});
  InputState& input = inputState();
  size_t next = 0;
  for (auto _ : state) {
    input.pointer = centres[next];
    next = (next + 37) % centres.size();
    benchmark::DoNotOptimize(page.gallery.root.handleMessage(0));
    input.eventTarget = nullptr;
  }
  if (!page.gallery.view.hoverWidget) state.SkipWithError("the pointer took no hover");
  state.counters["widgets"] = static_cast<double>(page.all.size());
  state.counters["budget_us"] = 20.0;
  page.gallery.root.releaseInteraction();
}
BENCHMARK(BM_PointerMoveThroughThePage)->Arg(300)->Arg(51)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
