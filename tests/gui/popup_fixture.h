#pragma once

#include <memory>

#include "gui/toolkit/popup_button.h"
#include "gui/toolkit/popup_layer.h"
#include "text_fixture.h"

namespace quillon::popup_test {

using widget_test::Leaf;
using widget_test::Panel;

// A 400 x 200 window with fonts: a page panel under a full-window layer that
// popups open in (the layer lies above the page, as the overlays do).
struct PopupWorld : text_test::TextWorld {
  PopupWorld() {
    root.addChild(&page);
    layer.fixedSize = {400, 200};
    root.addChild(&layer);
    layer.updateVisibility();
  }
  ~PopupWorld() {
    root.removeChild(&layer, true);
    root.removeChild(&page, true);
  }

  // Puts a widget on the page at a place and runs a frame.
  void place(Widget& w, Point at) {
    w.setPosition(at);
    page.addChild(&w);
    w.updateVisibility();
    frame();
  }
  int key(Msg code) { return root.handleMessage(static_cast<int>(code)); }
  // The centre of a widget's outer rectangle.
  static Point centre(const Widget& w) {
    return {(w.outerRect.x0 + w.outerRect.x1) / 2, (w.outerRect.y0 + w.outerRect.y1) / 2};
  }
  int pressAt(Point p) {
    pointerAt(p, Msg::PointerMove);
    const int r = pointerAt(p, Msg::LeftPress);
    pointerAt(p, Msg::LeftRelease);
    frame();
    return r;
  }

  Panel page{&context};
  PopupLayer layer{&context};
};

// A popup button with a 40 x 12 face and a 60 x 30 leaf in its popup that
// counts the closes the user made on the button.
class TestPopupButton : public PopupButton {
 public:
  TestPopupButton(WidgetContext* context, CompositeWidget* layer, Point content = {60, 30})
      : PopupButton(context, ButtonRecord{layer, 0, 0}),
        face(context, {40, 12}),
        inside(context, content) {
    addChild(&face);
    face.updateVisibility();
    popup.addChild(&inside);
    inside.updateVisibility();
  }
  ~TestPopupButton() override {
    popup.removeChild(&inside, true);
    removeChild(&face, true);
  }
  void afterClose() override { ++userCloses; }
  int32_t contentWidth() override { return inside.measured.x; }

  Leaf face;
  Leaf inside;
  int userCloses = 0;
};

}  // namespace quillon::popup_test
