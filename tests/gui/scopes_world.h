#pragma once

// A running instance fed by a tone file through the FFmpeg input, and the
// window's page controller over its model without X: the meters and scopes
// made by the widget factory read what the processing measures, frame by
// frame, on a back buffer.
//
//   ScopesWorld w;
//   ASSERT_TRUE(w.start("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)"));
//   Widget& meter = w.show(w.param(PARAM_...), Rect{0, 200, 0, 40});
//   ASSERT_TRUE(w.framesUntil([&] { return ...; }, 10.0));

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/devices/ffmpeg_device.h"
#include "audio_io/ffmpeg_test_support.h"
#include "audio_io/plugin_host.h"
#include "audio_io/program_fixture.h"
#include "font_fixture.h"
#include "gui/draw/gui_theme.h"
#include "gui/shell/back_buffer.h"
#include "gui/shell/page_controller.h"
#include "gui/shell/widget_factory.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/input_state.h"
#include "params/objects/parameter.h"
#include "params/tree/param_ids.h"

namespace quillon::scopes_test {

inline constexpr double kPi = 3.14159265358979323846;
// How long a wait for the programme to reach a point may take: a slow build
// (the race check's) runs the instance well below real time, so the seconds
// of programme a wait covers come later on the wall clock. Each wait ends as
// soon as what it looks for is there.
inline constexpr double kSlowBuildSeconds = 60.0;

// A stereo 16-bit WAV of `seconds` from an aevalsrc expression
// ("left|right", t in seconds), e.g. "0.5*sin(2*PI*1000*t)|0", at `rate`
// (the FFmpeg input resamples it to the instance's 48 kHz; a lower rate
// keeps a long file small). The path is the fixture's own temporary file
// (no quotes in it).
inline bool makeToneFile(const std::string& path, const std::string& expression, double seconds,
                         int32_t rate = 48000) {
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'aevalsrc=" + expression +
      ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + "' -c:a pcm_s16le '" + path +
      "'";
  return std::system(command.c_str()) == 0;
}

// The displays' host: each child keeps the rectangle it was shown at.
class DisplayHost : public CompositeWidget {
 public:
  explicit DisplayHost(WidgetContext* context) : CompositeWidget(context) {}
  void assignChildSizes() override {
    for (size_t i = 0; i < children.size() && i < sizes.size(); ++i)
      children[i]->constrainSize(sizes[i]);
  }
  bool measureChildren() override { return false; }
  Point measureMinimum() override { return {}; }
  Point measurePreferred() override { return {}; }
  std::vector<Point> sizes;
};

struct ScopesWorld {
  explicit ScopesWorld(int32_t width = 1280, int32_t height = 800) {
    inputState() = InputState{};
    buffer.resize(width, height);
    buffer.resetDirty();
  }
  ~ScopesWorld() {
    // The widgets leave their parameters before the program ends.
    shown.clear();
    controller.reset();
    hostStop.store(true);
    if (hostThread.joinable()) hostThread.join();
    program.stop();
    inputState() = InputState{};
  }

  // Writes the tone file (at `fileRate`), starts the program with the FFmpeg
  // input reading it (processing on unless `bypass`) and builds the page
  // controller over the instance's session. False when a step failed.
  bool start(const std::string& expression, double seconds = 60.0, bool bypass = false,
             int32_t fileRate = 48000) {
    tonePath = folder.file("tone.wav");
    if (!makeToneFile(tonePath, expression, seconds, fileRate)) return false;
    registerFfmpegDevice();
    if (!program.start()) return false;
    bool ok = program.setText(PARAM_ANY_FFMPEG_BINARY, "ffmpeg") &&
              program.setText(PARAM_INPUT1_URL, tonePath.c_str()) &&
              program.setValue(PARAM_INPUT_SampleRate, 48000) &&
              program.setValue(NOSAVEPARAM_INPUT1_Device, -800000);
    if (bypass) ok = program.setText(PARAM_Bypass, "1") && ok;
    if (!ok) return false;
    buildController();
    return true;
  }

  // Starts the program with its input, its first Normal output and its FM
  // output on a plug-in host at the composite's 192 kHz (`prepare` runs
  // once the model exists: switch FM on there), builds the page controller
  // and feeds `programme` (interleaved stereo at 192 kHz) from a thread of
  // its own at the wall clock's pace, as a sound card's host calls back,
  // taking the programme and the composite back. False when a step failed.
  template <typename Prepare>
  bool startWithFmOutput(std::vector<float> programme, Prepare prepare) {
    constexpr int32_t kRate = 192000;
    program.beforeLoop = [](InstanceIo& io) {
      routeThroughPluginHost(io, kPluginNormalOutputRecord, kRate);
      routeCompositeThroughPluginHost(io, kRate);
    };
    if (!program.start(true)) return false;
    if (!prepare()) return false;
    audioHost.rate = kRate;
    audioHost.realTimeChunk = 1024;
    audioHost.stop = &hostStop;
    if (!audioHost.connect(program, kNormalOutput, true)) return false;
    hostThread = std::thread([this, in = std::move(programme)] {
      // The exchange ends with the programme or at the test's end. A slow
      // build (the race check's) runs the instance below real time and the
      // host then feeds at the instance's pace: the deadline leaves the
      // programme several times its length, so the feed never stops
      // before the test has looked.
      audioHost.exchange(in, 4.0 * static_cast<double>(in.size() / 2) / kRate + 30.0);
    });
    buildController();
    return true;
  }

  // The page controller over the running instance's session, and the
  // displays' host.
  void buildController() {
    context.fonts = &sharedFontSet();
    context.theme = &theme;
    controller = std::make_unique<PageController>(&context, program.runtime()->session);
    context.view = controller.get();
    host = std::make_unique<DisplayHost>(&context);
  }

  Parameter* param(int32_t id) {
    Model* m = program.model();
    return m != nullptr ? m->getParam(id) : nullptr;
  }

  // The factory's widget for the parameter, shown at `at` (window pixels).
  Widget& show(Parameter* parameter, Rect at) {
    CellOptions cell;
    WidgetOptions options;
    shown.push_back(createWidget(&context, parameter, cell, options));
    Widget& w = *shown.back();
    w.setPosition({at.x0, at.y0});
    host->sizes.push_back(Point{at.x1 - at.x0, at.y1 - at.y0});
    host->addChild(&w);
    w.updateVisibility();
    return w;
  }

  // One frame as the window runs it: the parameters' refresh for view 0
  // (the model's update, the live displays, the queued changes), then the
  // host laid out and painted.
  void frame() {
    controller->refreshParameters();
    if (!host->attached) host->setAttached(true);
    host->constrainSize(Point{buffer.width(), buffer.height()});
    drawWidgetTree(*host, buffer);
    buffer.resetDirty();
  }

  // Frames every 33 ms until `done` holds (checked after each frame) or
  // `seconds` passed.
  template <typename Done>
  bool framesUntil(Done done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      frame();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  }

  uint32_t pixel(int32_t x, int32_t y) const {
    return buffer.pixels()[static_cast<size_t>(y) * static_cast<size_t>(buffer.width()) +
                           static_cast<size_t>(x)];
  }

  PluginHost audioHost;
  std::thread hostThread;
  std::atomic<bool> hostStop{false};
  ffmpeg_test::TempFolder folder;
  std::string tonePath;
  ProgramFixture program;
  GuiTheme theme;
  WidgetContext context;
  std::unique_ptr<PageController> controller;
  std::unique_ptr<DisplayHost> host;
  std::vector<std::unique_ptr<Widget>> shown;
  BackBuffer buffer;
};

}  // namespace quillon::scopes_test
