// The window's pages over the full default model, headless: building
// every page from the model's structure (budget 300 ms), the frame's
// refresh with nothing changed (200 us) and with 500 queued changes
// (2,000 us), and a page switch with its layout and repaint at 1280 x 800
// (5,000 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "params/objects/param_listener.h"
#include "params/objects/parameter.h"
#include "shell_world.h"

namespace quillon {

namespace {

using shell_test::ShellWorld;

// The parameters the built pages show, each once.
std::vector<Parameter*> shownParameters(PageController& controller) {
  std::vector<Parameter*> shown;
  for (const auto& widget : controller.registry)
    if (auto* listener = dynamic_cast<ParamListener*>(widget.get()))
      if (Parameter* p = listener->parameter()) shown.push_back(p);
  std::sort(shown.begin(), shown.end());
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  return shown;
}

void BM_BuildAllPages(benchmark::State& state) {
  ShellWorld w;
  const std::string text = w.structureText();
  for (auto _ : state) {
    state.PauseTiming();
    w.controller.reset();
    w.controller = std::make_unique<PageController>(&w.context, w.instance.session);
    w.context.view = w.controller.get();
    state.ResumeTiming();
    w.buildAll();
    benchmark::DoNotOptimize(w.controller->registry.size());
  }
}
BENCHMARK(BM_BuildAllPages)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RefreshNothingChanged(benchmark::State& state) {
  ShellWorld w;
  w.buildAll();
  w.frame();
  w.controller->refreshParameters();
  for (auto _ : state) w.controller->refreshParameters();
}
BENCHMARK(BM_RefreshNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_Refresh500Changes(benchmark::State& state) {
  ShellWorld w;
  w.buildAll();
  w.frame();
  w.controller->refreshParameters();
  std::vector<Parameter*> shown = shownParameters(*w.controller);
  shown.resize(std::min<size_t>(shown.size(), 500));
  state.counters["changes"] = static_cast<double>(shown.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (Parameter* p : shown) p->markValueChangedAll();
    state.ResumeTiming();
    w.controller->refreshParameters();
  }
}
BENCHMARK(BM_Refresh500Changes)->Unit(benchmark::kMicrosecond);

void BM_PageSwitch(benchmark::State& state) {
  ShellWorld w(1280, 800);
  w.buildAll();
  w.frame();
  std::vector<StructurePage*> pages;
  for (StructurePage* p : w.controller->pageList)
    if (p->isAvailable()) pages.push_back(p);
  size_t next = 0;
  for (auto _ : state) {
    w.controller->navigator.openPage(pages[next], true);
    w.frame();
    next = (next + 1) % pages.size();
  }
  state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
