#pragma once

// The page controller over the default model without X: the built-in
// fonts, a theme and a window-sized back buffer.

#include <memory>

#include "font_fixture.h"
#include "gui/draw/gui_theme.h"
#include "gui/shell/back_buffer.h"
#include "gui/shell/builtin_structure.h"
#include "gui/shell/interface_structure.h"
#include "gui/shell/page_builder.h"
#include "gui/shell/page_controller.h"
#include "gui/toolkit/input_state.h"
#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"

namespace quillon::shell_test {

struct ShellWorld {
  explicit ShellWorld(int32_t width = 1280, int32_t height = 800)
      : instance(createInstanceModel(nullptr, 0)) {
    inputState() = InputState{};
    context.fonts = &sharedFontSet();
    context.theme = &theme;
    controller = std::make_unique<PageController>(&context, instance.session);
    context.view = controller.get();
    buffer.resize(width, height);
    buffer.resetDirty();
  }
  ~ShellWorld() {
    // The widgets leave their parameters before the model goes.
    controller.reset();
    destroyInstanceModel(instance);
    inputState() = InputState{};
  }

  Model& model() { return *instance.model; }
  InstanceSession& session() { return *instance.session; }
  PageBuildContext buildContext() {
    return PageBuildContext{instance.session, instance.session, controller.get()};
  }

  // Every page of the model's own structure.
  void buildAll() {
    structure = readInterfaceStructure(structureText());
    PageBuildContext c = buildContext();
    buildAllPages(c, *structure);
  }
  std::string structureText() { return builtinStructureText(model())("SA.json"); }

  // One frame: the root fitted to the buffer, laid out and painted.
  void frame() {
    Widget& root = *controller->root;
    if (!root.attached) root.setAttached(true);
    root.constrainSize(Point{buffer.width(), buffer.height()});
    drawWidgetTree(root, buffer);
  }

  InstanceModel instance;
  GuiTheme theme;
  WidgetContext context;
  std::unique_ptr<PageController> controller;
  std::unique_ptr<InterfaceStructure> structure;
  BackBuffer buffer;
};

}  // namespace quillon::shell_test
