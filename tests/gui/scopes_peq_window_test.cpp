// The model's headers come before Xlib's, whose macros (Bool, None) would
// rename their enumerators.
#include "params/displays/peq_param.h"
#include "params/messages/queued_changes.h"
#include "params/objects/parameter.h"
#include "params/tree/param_ids.h"
#include "shell_world.h"

#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "gui/scopes/peq_editor.h"
#include "gui/toolkit/input_state.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

// The pixels of a rectangle of the window's picture.
std::vector<uint32_t> pixelsOf(const BackBuffer& buffer, const Rect& r) {
  std::vector<uint32_t> out;
  for (int32_t y = r.y0; y < r.y1; ++y)
    for (int32_t x = r.x0; x < r.x1; ++x) out.push_back(buffer.pixels()[y * buffer.width() + x]);
  return out;
}

// A drag across a curve editor in a real window changes the curve's points
// under the pointer, and the next frame draws the editor anew; at both
// colour depths the window runs at. The editor is the factory's, alone in
// the window (the built pages lay a long list's rows side by side, which
// stretches a page's displays beyond the pictures' size limit).
class CurveEditorWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(CurveEditorWindow, DragWritesThePointsAndRedrawsTheCurve) {
  XvfbServer server(GetParam());
  ASSERT_TRUE(server.running());
  ShellWorld world;
  auto* item = dynamic_cast<PPeq*>(world.model().getParam(PARAM_equalizer_peq));
  ASSERT_NE(item, nullptr);
  CellOptions cell;
  WidgetOptions options;
  auto* editor = dynamic_cast<PeqEditor*>(world.controller->createWidgetCell(item, cell, options));
  ASSERT_NE(editor, nullptr);
  auto& root = dynamic_cast<CompositeWidget&>(*world.controller->root);
  for (Widget* child : std::vector<Widget*>(root.children)) child->setSuppressed(true);
  root.addChild(editor);
  editor->updateVisibility();
  ManualWindow window;
  window.view = world.controller.get();
  window.position[0] = window.position[1] = 0;
  window.size[0] = 800;
  window.size[1] = 400;
  ASSERT_TRUE(window.create());
  ASSERT_TRUE(mapAndWaitViewable(window));
  Display* tester = XOpenDisplay(nullptr);
  ASSERT_NE(tester, nullptr);
  window.firstFrame = 1;
  // The frames only lay out and paint: without processing the model's
  // passes would switch the equaliser's curve off, so it is on by hand.
  auto frame = [&] {
    if (!root.attached) root.setAttached(true);
    root.constrainSize(Point{window.size[0], window.size[1]});
    drawWidgetTree(root, window.backBuffer());
  };
  window.frameStep();
  item->setEnabled(true);
  editor->refreshActiveState();
  frame();
  ASSERT_TRUE(editor->active);
  ASSERT_NE(editor->graph.pixels, nullptr) << "the editor's picture has its block";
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
  // Each step is handed over before the next, as a hand moves.
  auto moveTo = [&](int32_t x, int32_t y) {
    XTestFakeMotionEvent(tester, 0, x, y, 0);
    XSync(tester, False);
    pumpWindowEvents(
        window, [] {},
        [&] {
          // The window's origin may lie a border's width inside the screen's.
          const Point at = inputState().pointer;
          return std::abs(at.x - x) <= 2 && std::abs(at.y - y) <= 2;
        });
  };
  moveTo(x0, y0);
  XTestFakeButtonEvent(tester, 1, True, 0);
  XSync(tester, False);
  pumpWindowEvents(
      window, [] {}, [&] { return editor->pressActive(); });
  for (int32_t step = 1; step <= 8; ++step)
    moveTo(x0 + (x1 - x0) * step / 8, y0 + (y1 - y0) * step / 8);
  XTestFakeButtonEvent(tester, 1, False, 0);
  XSync(tester, False);
  const Point end = inputState().pointer;
  const PeqPoint last = peqPointAt(
      {end.x - editor->childrenOrigin.x, end.y - editor->childrenOrigin.y}, editor->contentSize,
      curve->pointCount, static_cast<float>(curve->live->displayRange), curve->curveKind != 0);
  pumpWindowEvents(
      window, [] {},
      [&] {
        return !editor->pressActive() && curve->live->points[last.index] != before[last.index];
      });
  int changed = 0;
  for (int32_t i = 0; i < curve->pointCount; ++i) changed += curve->live->points[i] != before[i];
  EXPECT_GT(changed, 10) << "the drag wrote the points it crossed";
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
