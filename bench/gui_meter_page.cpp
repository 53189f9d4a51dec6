// The window's meter page with every display it holds shown, one frame at
// a time, while a real instance processes a programme: the program's
// start-up as bench/params_whole_chain.cpp does it, a plug-in host feeding
// music at the pace of 48 kHz, the pages built from the model's own
// structure over the instance's session and the meter page opened at
// 1424 x 872. Each iteration waits for the next 33 ms frame tick (not
// timed), then runs the frame as the window does: the parameters' refresh
// for view 0, the layout and the repaint into the back buffer. The CPU
// time is the window thread's own; "core_share" is that time over the
// 33 ms frame period (budget 0.10: a tenth of one core at 30 frames a
// second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "font_fixture.h"
#include "gui/draw/gui_theme.h"
#include "gui/scopes/display_widget.h"
#include "gui/shell/back_buffer.h"
#include "gui/shell/builtin_structure.h"
#include "gui/shell/interface_structure.h"
#include "gui/shell/page_builder.h"
#include "gui/shell/page_controller.h"
#include "params/model/model.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "support/music_programme.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

void meterPageFrame(benchmark::State& state) {
  constexpr int kSeconds = 12;
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  if (!program.start(true)) {
    state.SkipWithError("the program did not start");
    return;
  }
  // The CPU-heavy displays are shown too.
  program.setValue(OUTPUT_FM_RF_On, 1);
  PluginHost host;
  if (!host.connect(program, kNormalOutput)) {
    state.SkipWithError(host.error.c_str());
    program.stop();
    return;
  }
  host.realTimeChunk = 512;
  const std::vector<float> in = musicProgramme(static_cast<int64_t>(kSeconds) * PluginHost::kRate);
  std::atomic<bool> stop{false};
  host.stop = &stop;
  std::thread audio([&] { host.exchange(in, kSeconds + 30.0); });

  GuiTheme theme;
  theme.applyColors();
  WidgetContext context;
  context.fonts = &sharedFontSet();
  context.theme = &theme;
  auto controller = std::make_unique<PageController>(&context, program.runtime()->session);
  context.view = controller.get();
  const std::unique_ptr<InterfaceStructure> structure =
      readInterfaceStructure(builtinStructureText(*program.model())("SA.json"));
  PageBuildContext build{program.runtime()->session, program.runtime()->session, controller.get()};
  buildAllPages(build, *structure);
  StructurePage* meterPage = nullptr;
  for (StructurePage* p : controller->pageList)
    if (p->meterPage != 0) meterPage = p;
  if (meterPage == nullptr) {
    state.SkipWithError("the structure has no meter page");
  } else {
    controller->navigator.openPage(meterPage, true);
    BackBuffer buffer;
    buffer.resize(1424, 872);
    Widget& root = *controller->root;
    const auto frame = [&] {
      controller->refreshParameters();
      if (!root.attached) root.setAttached(true);
      root.constrainSize(Point{buffer.width(), buffer.height()});
      drawWidgetTree(root, buffer);
      buffer.resetDirty();
    };
    auto tick = Clock::now();
    // Two seconds of frames first: the displays fill their pictures.
    for (int i = 0; i < 60; ++i) {
      frame();
      tick += std::chrono::milliseconds(33);
      std::this_thread::sleep_until(tick);
    }
    const auto threadSeconds = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    double busy = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
      state.PauseTiming();
      tick += std::chrono::milliseconds(33);
      std::this_thread::sleep_until(tick);
      state.ResumeTiming();
      const double before = threadSeconds();
      frame();
      busy += threadSeconds() - before;
      ++frames;
    }
    if (frames > 0) state.counters["core_share"] = busy / (static_cast<double>(frames) * 0.033);
    int32_t displays = 0;
    for (const auto& widget : controller->registry)
      if (auto* d = dynamic_cast<DisplayWidget*>(widget.get()); d && d->hidden == 0 && d->attached)
        ++displays;
    state.counters["displays_shown"] = displays;
  }
  stop.store(true);
  audio.join();
  controller.reset();
  program.stop();
  programBuiltInPresets = nullptr;
}
BENCHMARK(meterPageFrame)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace quillon
