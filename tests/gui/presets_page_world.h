#pragma once

// The preset browser's button on a menu page over a real model and a
// preset folder in a temporary home, without X: the built-in fonts, a
// theme, the view and a back buffer.

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/toolkit/menu_panel.h"
#include "gui/widgets/presets/preset_browser_page.h"
#include "gui/widgets/presets/preset_dialog_panel.h"
#include "params/messages/queued_changes.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/presets/presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "presets_instance.h"
#include "text_fixture.h"

namespace quillon::presets_test {

// What a click on a button does.
inline void press(LabeledButton& button) { button.action.function(button.action.argument, 0); }

// Hidden itself or inside a hidden part (a folded group, a panel left out).
inline bool hiddenIn(const Widget& widget) {
  for (const Widget* w = &widget; w != nullptr; w = w->parent)
    if (w->effectivelyHidden) return true;
  return false;
}

inline const PresetListRow* rowNamed(PresetBrowserPage& page, const std::string& name) {
  for (const PresetListRow* row : page.browser.list())
    if (row->name == name) return row;
  return nullptr;
}

struct PageWorld : text_test::TextWorld {
  explicit PageWorld(Point size = {1000, 1400}) : f(home.path) {
    installGlyphPagePainter();
    buffer.resize(size.x, size.y);
    buffer.resetDirty();
    presets = dynamic_cast<PPresets*>(model().getParam(kPresetsId));
    // The program hands the store to the preset item through its display
    // sources; this model was made without them.
    if (presets != nullptr) presets->store = f.store->access();
    f.store->rescan(nullptr);
    menu = std::make_unique<MenuPanel>(&context, &root, 0);
    menu->fixedSize = size;
    root.addChild(menu.get());
    menu->updateVisibility();
    button = std::make_unique<PresetBrowserButton>(&context, presets, &f.session(), false);
    menu->column.addChild(button.get());
    button->updateVisibility();
    frame();
  }
  ~PageWorld() {
    // The widgets leave the model before it goes.
    if (button && button->parent) button->parent->removeChild(button.get(), true);
    button.reset();
    root.removeChild(menu.get(), true);
    menu.reset();
    modalRequestSlot.request.store(nullptr);
  }

  Model& model() { return *f.instance.model; }
  PresetBrowserPage& open() {
    PresetBrowserPage* page = button->open();
    EXPECT_NE(page, nullptr);
    frame();
    return *page;
  }
  PresetDialogPanel& dialog() { return *button->page()->dialog; }

  // The frame step's refresh: the queued parameters reach their widgets.
  void refresh() {
    std::vector<Parameter*> changed;
    applyQueuedChanges(f.session(), changed, 1);
    frame();
  }

  // The dialog's loads, saves and deletes run on its own thread; the
  // frames after show what they did. Frames until none waits (at most
  // 10 s, a loaded machine's file writes included).
  void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto busy = [this] {
      PresetBrowserPage* page = button ? button->page() : nullptr;
      return page != nullptr && page->dialog != nullptr && page->dialog->dialog.busy();
    };
    while (busy() && std::chrono::steady_clock::now() < end) {
      refresh();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(busy());
    refresh();
  }

  // Runs the task waiting in the modal thread's slot, as that thread would.
  bool runModalTask() {
    const ButtonAction* action = modalRequestSlot.request.load();
    if (action == nullptr) return false;
    action->function(action->context, 0);
    modalRequestSlot.request.store(nullptr);
    return true;
  }

  // "Import preset from file" as the user goes through it: the button's
  // press, the modal thread's open dialog (a stand-in dialog program first
  // in PATH that answers `file`), then the window's next frame.
  bool importThroughButton(PresetBrowserPage& page, const std::string& file) {
    const std::string bin = home.path + "/bin";
    mkdir(bin.c_str(), 0700);
    writeFile(bin + "/zenity", "#!/bin/sh\nprintf '%s\\n' '" + file + "'\n");
    chmod((bin + "/zenity").c_str(), 0700);
    const char* old = std::getenv("PATH");
    const std::string path = old != nullptr ? old : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    bool ran = false;
    if (page.importButton) {
      page.importButton->action.function(page.importButton->action.argument, 0);
      ran = runModalTask();
    }
    setenv("PATH", path.c_str(), 1);
    refresh();
    return ran;
  }

  // "Export current settings to file" as the user goes through it: the
  // model's button pressed, the modal thread's save dialog (a stand-in
  // first in PATH that notes its arguments and answers a file here). The
  // name the dialog suggested ("(not asked)" when no dialog was asked).
  std::string exportSuggestion() {
    const std::string bin = home.path + "/bin", asked = home.path + "/asked";
    mkdir(bin.c_str(), 0700);
    std::remove(asked.c_str());
    writeFile(bin + "/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                   asked + "'\nprintf '%s\\n' '" + home.path + "/out.qls'\n");
    chmod((bin + "/zenity").c_str(), 0700);
    const char* old = std::getenv("PATH");
    const std::string path = old != nullptr ? old : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    if (auto* button = dynamic_cast<PButton*>(model().getParam(ID_PRESETBREVIK_EXPORT_CURRENT))) {
      button->press(0);
      runModalTask();
    }
    setenv("PATH", path.c_str(), 1);
    if (!fileExists(asked)) return "(not asked)";
    std::string suggested;
    std::istringstream lines(readFile(asked));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("--filename=", 0) == 0) suggested = line.substr(11);
    return suggested;
  }

  // The dialog open on a user preset made for it (every category listed).
  PresetDialogPanel& openUserPreset(const std::string& name, const std::string& info) {
    addPreset("u.qls", "Name=" + name + "\n" + info);
    PresetBrowserPage& page = open();
    press(*page.categoryButtons[0]);
    if (const PresetListRow* row = rowNamed(page, name)) page.openRow(*row);
    frame();
    return dialog();
  }

  // A user preset file in the folder, listed.
  std::string addPreset(const std::string& file, const std::string& info) {
    const std::string path = f.processing.presetFolder + file;
    writeFile(path, "[Preset info]\n" + info + "[Common]\nkept=1\n");
    f.store->rescan(nullptr);
    return path;
  }

  std::vector<std::string> shownNames() {
    std::vector<std::string> names;
    for (Widget* w : button->page()->list.children) {
      auto* row = dynamic_cast<PresetRowButton*>(w);
      if (row != nullptr && !row->effectivelyHidden) names.push_back(row->row.name);
    }
    return names;
  }

  TempHome home;
  Instance f;
  PPresets* presets = nullptr;
  std::unique_ptr<MenuPanel> menu;
  std::unique_ptr<PresetBrowserButton> button;
};

// A saved switch of the processing pages, and a way to set it as a
// settings file would.
inline Parameter* processingSwitch(Model& model) {
  const IndexRange range = settingsScopeRange(model, ID_SUBLEVEL_TOP2);
  for (int32_t i = range.begin; i < range.end; ++i) {
    Parameter* p = model.at(i);
    if (p->kind != TYPE_BOOL || !p->isSaved() || p->guarded || !p->settable) continue;
    const std::string text = p->settingText(0);
    if (text == "0" || text == "1") return p;
  }
  return nullptr;
}

inline std::string settingText(Parameter* p) { return p->settingText(0); }

inline void setSetting(Model& model, Parameter* p, const std::string& value) {
  SettingsMap map;
  parseSettingsBuffer(
      std::string("[") + p->sectionName() + "]\n" + p->entryName(0) + "=" + value + "\n", false,
      map);
  applySettings(model, false, map, ID_SAVE_ALLSETTINGS, false, "test", -1);
}

// A processing switch set away from its start value: what a preset made
// now holds, and what loading that preset must bring back.
struct FlippedSwitch {
  explicit FlippedSwitch(Model& model) : model(model), item(processingSwitch(model)) {
    if (item == nullptr) return;
    before = settingText(item);
    saved = before == "0" ? "1" : "0";
    setSetting(model, item, saved);
  }
  void restore() { setSetting(model, item, before); }
  bool showsSaved() const { return settingText(item) == saved; }
  // The line a settings text carries for the saved value.
  std::string savedLine() const { return std::string(item->entryName(0)) + "=" + saved; }

  Model& model;
  Parameter* item;
  std::string before, saved;
};

}  // namespace quillon::presets_test
