// The model's headers come before Xlib's, whose macros (Bool, None) would
// rename their enumerators.
#include "presets_page_world.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/toolkit/popup_layer.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using presets_test::PageWorld;

constexpr int32_t kPresetsWidth = 1000;
constexpr int32_t kPresetsHeight = 760;

// The preset browser's button in a window of a private server; the test
// reads the window's events and runs its frames itself.
struct PresetsOnScreen {
  PresetsOnScreen() {
    if (!server.running()) return;
    world = std::make_unique<PageWorld>(Point{kPresetsWidth, kPresetsHeight});
    // The layer the selectors' popups open in, as the window's.
    popups = std::make_unique<PopupLayer>(&world->context);
    world->root.addChild(popups.get());
    popups->updateVisibility();
    world->view.popupLayer = popups.get();
    window.view = &world->view;
    window.position[0] = window.position[1] = 0;
    window.size[0] = kPresetsWidth;
    window.size[1] = kPresetsHeight;
    if (!window.create()) return;
    ready = mapAndWaitViewable(window);
    tester = XOpenDisplay(nullptr);
    ready = ready && tester != nullptr;
    frame();
  }
  ~PresetsOnScreen() {
    if (tester != nullptr) XCloseDisplay(tester);
    window.view = nullptr;
    window.destroy();
    if (world && popups) {
      // The browser's page, with its selectors' popups, goes before the
      // layer they open in, and the layer before the root.
      if (world->button && world->button->parent)
        world->button->parent->removeChild(world->button.get(), true);
      world->button.reset();
      world->view.popupLayer = nullptr;
      world->root.removeChild(popups.get(), true);
      popups.reset();
    }
  }
  // As the window's frame: the queued parameters reach their widgets (a
  // dialog's action done among them), then the drawing.
  void frame() {
    std::vector<Parameter*> changed;
    applyQueuedChanges(world->f.session(), changed, 1);
    Widget& root = world->root;
    if (!root.attached) root.setAttached(true);
    drawWidgetTree(root, window.backBuffer());
    window.copyDirty();
    XSync(xConnection().display, False);
  }
  bool pump(const std::function<bool()>& done) {
    return pumpWindowEvents(
        window, [this] { frame(); }, done);
  }
  void click(const Widget& widget) { click(widget.outerRect); }
  void click(const Rect& r) {
    XTestFakeMotionEvent(tester, 0, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, 0);
    XTestFakeButtonEvent(tester, 1, True, 0);
    XTestFakeButtonEvent(tester, 1, False, 0);
    XSync(tester, False);
  }
  void type(const char* keys) {
    for (const char* k = keys; *k != '\0'; ++k) {
      const KeyCode code = XKeysymToKeycode(tester, static_cast<KeySym>(*k));
      XTestFakeKeyEvent(tester, code, True, 0);
      XTestFakeKeyEvent(tester, code, False, 0);
    }
    XSync(tester, False);
  }

  XvfbServer server;
  std::unique_ptr<PageWorld> world;
  std::unique_ptr<PopupLayer> popups;
  ManualWindow window;
  Display* tester = nullptr;
  bool ready = false;
};

// Typed into the search box, the list narrows; the row chosen and "Load
// selected settings" pressed, the preset's setting reaches the model.
TEST(PresetsWindow, SearchNarrowsTheListAndLoadSetsThePreset) {
  PresetsOnScreen shown;
  ASSERT_TRUE(shown.ready);
  PageWorld& w = *shown.world;
  Parameter* setting = presets_test::processingSwitch(w.model());
  ASSERT_NE(setting, nullptr);
  const std::string before = presets_test::settingText(setting);
  const std::string other = before == "0" ? "1" : "0";
  auto holding = [&](const std::string& value) {
    return std::string("[") + setting->sectionName() + "]\n" + setting->entryName(0) + "=" + value +
           "\n";
  };
  const std::string banana = w.f.processing.presetFolder + "banana.qls";
  presets_test::writeFile(banana, "[Preset info]\nName=Banana\nDate=200\n" + holding(other));
  presets_test::writeFile(w.f.processing.presetFolder + "cherry.qls",
                          "[Preset info]\nName=Cherry\nDate=100\n" + holding(before));
  w.f.store->rescan(nullptr);
  shown.frame();

  shown.click(*w.button);
  ASSERT_TRUE(shown.pump([&] { return w.button->page() != nullptr && w.button->page()->shown(); }));
  PresetBrowserPage& page = *w.button->page();
  ASSERT_TRUE(shown.pump([&] { return w.shownNames().size() == 2; }));

  shown.click(page.searchEntry);
  shown.pump([&] { return page.searchEntry.isEditing(); });
  shown.type("BAN");
  EXPECT_TRUE(shown.pump([&] { return w.shownNames() == std::vector<std::string>{"Banana"}; }));
  EXPECT_EQ(w.shownNames(), std::vector<std::string>{"Banana"});

  PresetRowButton* row = page.rowWidget(banana);
  ASSERT_NE(row, nullptr);
  shown.click(*row);
  PresetDialogPanel& dialog = *page.dialog;
  ASSERT_TRUE(shown.pump([&] { return dialog.host.openPage() == &dialog; }));
  ASSERT_TRUE(shown.pump([&] { return !dialog.loadButton.outerRect.empty(); }));
  shown.click(dialog.loadButton);
  // The load writes the values on the dialog's jobs thread: they are read
  // once the dialog has taken its outcome and closed.
  EXPECT_TRUE(
      shown.pump([&] { return dialog.host.openPage() != &dialog && !dialog.dialog.busy(); }));
  EXPECT_EQ(presets_test::settingText(setting), other);
}

// With the list ordered by the last load (chosen in its selector) and a
// loaded preset shown in the dialog and left, a click on "Clear recently
// loaded" empties the list and moves the browser's selection to the
// current settings' empty entry: the settings export pressed next is no
// longer named after the preset.
TEST(PresetsWindow, ClearingTheRecentListMovesTheSelectionToTheEmptyEntry) {
  PresetsOnScreen shown;
  ASSERT_TRUE(shown.ready);
  PageWorld& w = *shown.world;
  const std::string loud = w.addPreset("loud.qls", "Name=Loud\nAuthor=Ann\nDate=200\n");
  shown.frame();
  shown.click(*w.button);
  ASSERT_TRUE(shown.pump([&] { return w.button->page() != nullptr && w.button->page()->shown(); }));
  PresetBrowserPage& page = *w.button->page();
  PresetDialogPanel& dialog = *page.dialog;
  shown.click(*page.categoryButtons[0]);
  ASSERT_TRUE(shown.pump([&] { return w.shownNames() == std::vector<std::string>{"Loud"}; }));
  auto openLoud = [&] {
    PresetRowButton* row = page.rowWidget(loud);
    if (row == nullptr) return false;
    shown.click(*row);
    return shown.pump(
        [&] { return dialog.host.openPage() == &dialog && !dialog.loadButton.outerRect.empty(); });
  };
  auto dialogClosed = [&] { return shown.pump([&] { return dialog.host.openPage() == nullptr; }); };

  ASSERT_TRUE(openLoud());
  shown.click(dialog.loadButton);
  ASSERT_TRUE(dialogClosed());
  ASSERT_TRUE(shown.pump([&] { return w.f.store->findByPath(loud)->activation >= 0; }));

  shown.click(page.sortSelector);
  const Widget* byLastLoaded = nullptr;
  for (const auto& item : page.sortSelector.rows.ownedItems)
    if (item->value == PresetBrowser::kByLastLoaded) byLastLoaded = &item->itemWidget();
  ASSERT_NE(byLastLoaded, nullptr);
  ASSERT_TRUE(shown.pump([&] { return !byLastLoaded->outerRect.empty(); }));
  shown.click(*byLastLoaded);
  ASSERT_TRUE(
      shown.pump([&] { return page.sortSelector.value() == PresetBrowser::kByLastLoaded; }));
  ASSERT_NE(page.clearRecentButton, nullptr);
  ASSERT_TRUE(shown.pump([&] { return !page.clearRecentButton->outerRect.empty(); }));

  ASSERT_TRUE(openLoud());
  // Left by the dialog's close button, as the page under it is.
  ASSERT_TRUE(shown.pump([&] { return !dialog.host.closeButton.innerRect.empty(); }));
  shown.click(dialog.host.closeButton.innerRect);
  ASSERT_TRUE(dialogClosed());
  ASSERT_EQ(w.f.store->browserSelection, loud);
  shown.click(*page.clearRecentButton);
  EXPECT_TRUE(shown.pump([&] { return w.f.store->findByPath(loud)->activation == -1; }));
  // The window's next refresh: the list follows the store.
  EXPECT_TRUE(shown.pump([&] {
    w.refresh();
    return w.shownNames().empty() && !page.noResults.effectivelyHidden;
  }));

  // The settings export pressed next: not named after the preset.
  const std::string suggested = w.exportSuggestion();
  EXPECT_NE(suggested, "(not asked)");
  EXPECT_EQ(suggested.find("Loud"), std::string::npos) << suggested;
}

}  // namespace
}  // namespace quillon
