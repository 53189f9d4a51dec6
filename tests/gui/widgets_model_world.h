#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "params/instance_model.h"
#include "params/messages/queued_changes.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "text_fixture.h"

namespace quillon::widgets_test {

// A window world over the whole default model of the main instance,
// refreshed as the window's frame step refreshes it: through the
// instance's change list only.
struct ModelWorld : text_test::TextWorld {
  ModelWorld() : instance(createInstanceModel(nullptr, 0)), model(instance.model) {
    installGlyphPagePainter();
    buffer.resize(800, 400);
    buffer.resetDirty();
  }
  ~ModelWorld() {
    // The widgets go before the model they show.
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
    destroyInstanceModel(instance);
  }

  Parameter* param(int32_t id) const { return model->getParam(id); }

  // Adds a widget under the root, shown, and runs a frame.
  template <class W, class... Args>
  W& place(Point at, Args&&... args) {
    W& w = make<W>(at, {kNotFixed, kNotFixed}, std::forward<Args>(args)...);
    frame();
    return w;
  }

  void refresh() {
    std::vector<Parameter*> changed;
    applyQueuedChanges(*instance.session, changed, 1);
    frame();
  }

  void click(Widget& w) {
    const Point at{w.outerRect.x0 + 2, w.outerRect.y0 + 2};
    pointerAt(at, Msg::PointerMove);
    pointerAt(at, Msg::LeftPress);
    pointerAt(at, Msg::LeftRelease);
  }

  InstanceModel instance;
  Model* model;
};

}  // namespace quillon::widgets_test
