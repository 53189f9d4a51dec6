#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/draw/gui_theme.h"
#include "gui/shell/back_buffer.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/gui_view.h"

namespace quillon::widget_test {

// A leaf with a fixed measured size.
class Leaf : public Widget {
 public:
  Leaf(WidgetContext* context, Point measured = {}) : Widget(context), measured(measured) {}
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return measured; }
  Point measurePreferred() override { return measured; }
  bool yieldsHover() const override { return yields; }

  Point measured;
  bool yields = true;
};

// A leaf with its own minimum and preferred size.
class RangeLeaf : public Leaf {
 public:
  RangeLeaf(WidgetContext* context, Point minimum, Point preferred)
      : Leaf(context, preferred), minimum(minimum) {}
  Point measureMinimum() override { return minimum; }
  Point minimum;
};

// A container whose children keep the positions they are given and take
// their preferred sizes; it measures as the union of its children.
class Panel : public CompositeWidget {
 public:
  explicit Panel(WidgetContext* context) : CompositeWidget(context) {}
  void assignChildSizes() override {
    for (Widget* child : children)
      if (!child->effectivelyHidden) child->constrainSize(child->prefSize);
  }
  bool measureChildren() override {
    Point extent;
    for (Widget* child : children) {
      extent.x = std::max(extent.x, child->relativePosition.x + child->prefSize.x);
      extent.y = std::max(extent.y, child->relativePosition.y + child->prefSize.y);
    }
    const bool changed = !(extent == measured);
    measured = extent;
    return changed;
  }
  Point measureMinimum() override { return {}; }
  Point measurePreferred() override { return measured; }

  Point measured;
};

// One window's widget world without X: a theme, a view, a 100 x 100 back
// buffer and a root panel that fills it.
struct WidgetWorld {
  WidgetWorld() {
    inputState() = InputState{};
    buffer.resize(100, 100);
    buffer.resetDirty();
    view.root = &root;
    root.setStyle(&opaqueBlack);
  }
  ~WidgetWorld() { inputState() = InputState{}; }

  // Adds a shown leaf at a place and size under a parent.
  template <class W = Leaf>
  W& add(CompositeWidget& parent, Rect at) {
    auto widget = std::make_unique<W>(&context, Point{at.x1 - at.x0, at.y1 - at.y0});
    W& w = *widget;
    w.setPosition({at.x0, at.y0});
    owned.push_back(std::move(widget));
    parent.addChild(&w);
    w.updateVisibility();
    return w;
  }

  Panel& addPanel(CompositeWidget& parent, Point at = {}) {
    auto panel = std::make_unique<Panel>(&context);
    Panel& p = *panel;
    p.setPosition(at);
    owned.push_back(std::move(panel));
    parent.addChild(&p);
    return p;
  }

  // Attaches the root and runs a frame: layout, dirty spans, repaint.
  void frame() {
    if (!root.attached) root.setAttached(true);
    drawWidgetTree(root, buffer);
  }

  int pointerAt(Point at, Msg code) {
    inputState().pointer = at;
    const int r = root.handleMessage(static_cast<int>(code));
    inputState().eventTarget = nullptr;
    return r;
  }

  uint32_t pixel(int x, int y) const { return buffer.pixels()[y * buffer.width() + x]; }

  GuiTheme theme;
  GuiView view{&context};
  WidgetContext context{nullptr, &theme, &view};
  Style opaqueBlack;
  BackBuffer buffer;
  Panel root{&context};
  std::vector<std::unique_ptr<Widget>> owned;
};

// A handler that records which widget ran, whether it was the event target
// then, and answers a fixed result.
struct Recorder {
  struct Call {
    std::string name;
    bool wasTarget;
  };
  std::vector<Call> calls;

  struct Slot {
    Recorder* recorder;
    Widget* widget;
    std::string name;
    int result;
  };
  std::vector<std::unique_ptr<Slot>> slots;

  void on(Widget& w, Msg code, std::string name, int result) {
    slots.push_back(std::make_unique<Slot>(Slot{this, &w, std::move(name), result}));
    w.addMessageHandler(static_cast<int>(code), {slots.back().get(), &Recorder::run});
  }

  static int run(void* data, void**) {
    Slot& slot = *static_cast<Slot*>(data);
    slot.recorder->calls.push_back({slot.name, inputState().eventTarget == slot.widget});
    return slot.result;
  }

  std::string order() const {
    std::string text;
    for (const Call& call : calls) text += call.name + (call.wasTarget ? "*" : "") + " ";
    return text;
  }
};

}  // namespace quillon::widget_test
