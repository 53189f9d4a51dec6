#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "gui/draw/gui_theme.h"
#include "gui/scopes/bs412_display.h"
#include "gui/scopes/meter_bar.h"
#include "params/displays/bs412.h"
#include "params/objects/valued.h"
#include "scopes_world.h"

namespace quillon {
namespace {

using scopes_test::ScopesWorld;

// The columns, counted from the right edge of the graph's picture, that
// hold anything but the background: the history drawn so far.
int32_t drawnColumns(DisplayImage& image, uint32_t background) {
  for (int32_t x = 0; x < image.width; ++x)
    for (int32_t y = 0; y < image.height; ++y)
      if (image.row(y)[x] != background) return image.width - x;
  return 0;
}

// Paints the picture at a look; the graph shifts it left and draws its
// new columns at the right edge.
constexpr uint32_t kMark = 0x01020304u;

// The columns at the right edge drawn since the picture was painted with
// the mark: those up to the first one that is all mark.
int32_t columnsSinceMark(DisplayImage& image) {
  int32_t count = 0;
  for (int32_t x = image.width - 1; x >= 0; --x, ++count) {
    bool marked = true;
    for (int32_t y = 0; y < image.height && marked; ++y) marked = image.row(y)[x] == kMark;
    if (marked) break;
  }
  return count;
}

// Frames until one runs while the history's write position stays put (at
// most `seconds`); `entries` is that position.
bool steadyFrame(ScopesWorld& w, const Bs412History& history, int32_t& entries, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const int32_t before = history.writePos.load();
    w.frame();
    entries = history.writePos.load();
    if (entries == before) return true;
    if (std::chrono::steady_clock::now() > end) return false;
  }
}

// With FM generated and BS.412 on, a playing tone fills the history one
// entry per quarter second, and at the shortest duration on 720 pixels an
// entry is a column: the picture grows by a column per entry.
TEST(Bs412Signal, GraphGrowsAColumnPerEntryWhileATonePlays) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w(800, 300);
  ASSERT_TRUE(w.start("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)"));
  // Either may be on already (set then refuses an unchanged value).
  for (int32_t id : {PARAM_FM_Enabled, PARAM_bs412_on}) {
    w.program.setValue(id, 1);
    auto* on = dynamic_cast<ValuedParameter<uint8_t>*>(w.param(id));
    ASSERT_NE(on, nullptr) << id;
    ASSERT_EQ(on->getValue(5), 1) << id;
  }
  auto* p = dynamic_cast<PBs412*>(w.param(OUTPUT_BS412_1));
  ASSERT_NE(p, nullptr);
  constexpr int32_t kWidth = 720;
  Widget& shown = w.show(p, Rect{0, kWidth, 0, 240});
  auto* display = dynamic_cast<Bs412Display*>(&shown);
  ASSERT_NE(display, nullptr);
  // Zoomed in as far as it goes: 180 s.
  display->zoom(0.01f);
  Bs412HistoryGraph& graph = display->graph;

  // The history exists once the controller runs.
  const Bs412History* history = nullptr;
  ASSERT_TRUE(w.framesUntil(
      [&] {
        history = p->source();
        return history != nullptr && history->valid.load() != 0;
      },
      10.0))
      << "no history with BS.412 on";
  ASSERT_EQ(graph.image.width, kWidth);
  ASSERT_EQ(graph.entriesShown(), kWidth);
  // The scope background is the palette's first entry.
  const uint32_t bg = premultiplied(w.theme.palette(0));

  // The graph draws the history.
  ASSERT_TRUE(w.framesUntil([&] { return drawnColumns(graph.image, bg) >= 4; }, 5.0));

  // Two looks a few seconds apart: the columns drawn between them are the
  // entries that came between them. The processing can add entries in a
  // burst while a frame is drawn, so each look is a frame over which the
  // history stood still. At the first look the picture is painted over
  // with a colour the graph never makes (premultiplied, no channel exceeds
  // alpha): a redraw of the whole width (the zoom's, at a first frame
  // that already had entries) then counts no column that came before it.
  int32_t entries0 = 0;
  ASSERT_TRUE(steadyFrame(w, *history, entries0, 10.0)) << "the history never stood still";
  std::fill(graph.image.pixels,
            graph.image.pixels + static_cast<int64_t>(graph.image.width) * graph.image.height,
            kMark);
  ASSERT_TRUE(w.framesUntil([&] { return history->writePos.load() >= entries0 + 12; }, 10.0));
  int32_t entries1 = 0;
  ASSERT_TRUE(steadyFrame(w, *history, entries1, 10.0)) << "the history never stood still";
  const int32_t grown = columnsSinceMark(graph.image);
  EXPECT_NEAR(grown, entries1 - entries0, 1)
      << "columns " << grown << ", entries " << entries0 << " -> " << entries1;
}

}  // namespace
}  // namespace quillon
