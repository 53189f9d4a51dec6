// The model's headers come before Xlib's, whose macros (Bool, None) would
// rename their enumerators.
#include "params/parameter.h"
#include "params/peq_param.h"
#include "params/queued_changes.h"
#include "params/tree/param_ids.h"
#include "shell_world.h"

#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gui/scopes/peq_editor.h"
#include "gui/widgets/structure_page.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

StructurePage* pageOf(Widget* w) {
  for (; w != nullptr; w = w->parent)
    if (auto* page = dynamic_cast<StructurePage*>(w)) return page;
  return nullptr;
}

// The pixels of a rectangle of the window's picture.
std::vector<uint32_t> pixelsOf(const BackBuffer& buffer, const Rect& r) {
  std::vector<uint32_t> out;
  for (int32_t y = r.y0; y < r.y1; ++y)
    for (int32_t x = r.x0; x < r.x1; ++x) out.push_back(buffer.pixels()[y * buffer.width() + x]);
  return out;
}

// A drag across a curve editor in a real window changes the curve's points
// under the pointer, and the next frame draws the editor anew; at both
// colour depths the window runs at.
class CurveEditorWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(CurveEditorWindow, DragWritesThePointsAndRedrawsTheCurve) {
  XvfbServer server(GetParam());
  ASSERT_TRUE(server.running());
  ShellWorld world;
  world.buildAll();
  ManualWindow window;
  window.view = world.controller.get();
  window.position[0] = window.position[1] = 0;
  window.size[0] = 1280;
  window.size[1] = 800;
  ASSERT_TRUE(window.create());
  ASSERT_TRUE(mapAndWaitViewable(window));
  Display* tester = XOpenDisplay(nullptr);
  ASSERT_NE(tester, nullptr);
  window.firstFrame = 1;
  // The model's passes need the processing to enable a stage's curve: the
  // frames here only lay out and paint, and the curve is enabled by hand.
  auto frame = [&] {
    Widget& root = *world.controller->root;
    if (!root.attached) root.setAttached(true);
    root.constrainSize(Point{window.size[0], window.size[1]});
    drawWidgetTree(root, window.backBuffer());
  };
  window.frameStep();
  frame();

  PeqEditor* editor = nullptr;
  PageController& controller = *world.controller;
  for (const auto& widget : controller.registry) {
    auto* e = dynamic_cast<PeqEditor*>(widget.get());
    if (e == nullptr || e->curve() == nullptr || e->curve()->id != PARAM_equalizer_peq) continue;
    e->curve()->setEnabled(true);
    e->refreshActiveState();
    StructurePage* page = pageOf(e);
    if (page == nullptr || !page->isAvailable()) continue;
    controller.navigator.openPage(page, true);
    frame();
    e->scrollIntoView(e);
    frame();
    const Rect& r = e->outerRect;
    if (!e->offscreen && r.x1 - r.x0 > 100 && r.y1 - r.y0 > 40 && r.x1 <= 1280 && r.y1 <= 800) {
      editor = e;
      break;
    }
  }
  ASSERT_NE(editor, nullptr) << "the equaliser curve does not show on its page";
  ASSERT_TRUE(editor->active);
  PPeq* curve = editor->curve();
  const std::vector<float> before(curve->live->points, curve->live->points + curve->pointCount);
  const Rect r = editor->outerRect;
  const std::vector<uint32_t> picture = pixelsOf(window.backBuffer(), r);

  // Across the shown part of the editor, from near the top to near the
  // bottom.
  const int32_t y0 = r.y0 + (r.y1 - r.y0) / 8;
  const int32_t y1 = r.y0 + (r.y1 - r.y0) * 7 / 8;
  const int32_t x0 = r.x0 + 20;
  const int32_t x1 = r.x1 - 20;
  XTestFakeMotionEvent(tester, 0, x0, y0, 0);
  XTestFakeButtonEvent(tester, 1, True, 0);
  for (int32_t step = 1; step <= 8; ++step)
    XTestFakeMotionEvent(tester, 0, x0 + (x1 - x0) * step / 8, y0 + (y1 - y0) * step / 8, 0);
  XTestFakeButtonEvent(tester, 1, False, 0);
  XSync(tester, False);
  const PeqPoint last = peqPointAt(
      {x1 - editor->childrenOrigin.x, y1 - editor->childrenOrigin.y}, editor->contentSize,
      curve->pointCount, static_cast<float>(curve->live->displayRange), curve->curveKind != 0);
  pumpWindowEvents(
      window, [] {},
      [&] {
        return !editor->pressActive() && curve->live->points[last.index] != before[last.index];
      });
  int changed = 0;
  for (int32_t i = 0; i < curve->pointCount; ++i) changed += curve->live->points[i] != before[i];
  EXPECT_GE(changed, 2) << "the drag wrote the points it crossed";
  EXPECT_NEAR(curve->live->points[last.index], last.value, 0.2f);
  EXPECT_FALSE(editor->pressActive());

  // The written points reach the editor through the change list.
  std::vector<Parameter*> applied;
  applyQueuedChanges(*world.instance.session, applied, 1);
  frame();
  EXPECT_NE(pixelsOf(window.backBuffer(), r), picture) << "the curve moved on the screen";
  XCloseDisplay(tester);
  window.view = nullptr;
  window.destroy();
}

INSTANTIATE_TEST_SUITE_P(Depths, CurveEditorWindow,
                         ::testing::Values("1280x800x24", "1280x800x16"));

}  // namespace
}  // namespace quillon
