#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "lock_holder.h"
#include "presets_page_world.h"

namespace quillon {
namespace {

using gui_test::LockHolder;
using gui_test::secondsSince;
using gui_test::stepUntil;
using presets_test::fileExists;
using presets_test::PageWorld;
using presets_test::press;
using presets_test::rowNamed;

// Frames the window draws while the lock is busy.
constexpr int kBusyFrames = 5;
// A press and a few frames of a small page take milliseconds, a loaded
// machine's included; a wait for the lock lasts as long as it is held,
// here until after them.
constexpr double kFramesBound = 2.0;
// The job's own work once the lock is free: a file read or written.
constexpr double kFinishBound = 10.0;

bool dialogOpen(PresetDialogPanel& dialog) { return dialog.host.openPage() == &dialog; }

// The dialog open on a preset of the flipped switch saved through it, the
// switch back at its start value; every category listed.
void openSavedPreset(PageWorld& w, presets_test::FlippedSwitch& setting) {
  PresetBrowserPage& page = w.open();
  press(page.saveCurrentButton);
  w.frame();
  w.dialog().nameEntry.setText(U"Saved");
  press(w.dialog().saveAsNewButton);
  ASSERT_TRUE(stepUntil(
      kFinishBound, [&] { w.refresh(); },
      [&] { return !dialogOpen(w.dialog()) && rowNamed(page, "Saved") != nullptr; }));
  setting.restore();
  press(*page.categoryButtons[0]);
  page.openRow(*rowNamed(page, "Saved"));
  w.frame();
}

// A load and a save asked for through the dialog while another thread
// holds the settings lock (an auto-save through its writes and the preset
// folder's rescan): the window's frames keep coming, the action waits, and
// once the lock is free it runs and the dialog shows its outcome.
TEST(PresetDialogBusy, LoadsAndSavesWaitForTheSettingsLockOffTheWindowsThread) {
  using Setting = presets_test::FlippedSwitch;
  struct Case {
    const char* name;
    // Before the lock is taken: the dialog open on what the press acts on.
    std::function<void(PageWorld&, Setting&)> prepare;
    // While it is held: the press.
    std::function<void(PageWorld&)> act;
    // Done: the dialog has shown the outcome.
    std::function<bool(PageWorld&)> done;
    std::function<void(PageWorld&, Setting&)> check;
  };
  const Case cases[] = {
      {"load", [](PageWorld& w, Setting& setting) { openSavedPreset(w, setting); },
       [](PageWorld& w) { press(w.dialog().loadButton); },
       [](PageWorld& w) { return !dialogOpen(w.dialog()); },
       [](PageWorld&, Setting& setting) { EXPECT_TRUE(setting.showsSaved()); }},
      {"load, its ticks and preset kept while it waits",
       [](PageWorld& w, Setting& setting) {
         w.addPreset("other.qls", "Name=Other\n");
         openSavedPreset(w, setting);
       },
       [](PageWorld& w) {
         PresetDialogPanel& dialog = w.dialog();
         press(dialog.loadButton);
         // Unticking the processing pages and opening another preset
         // while the load waits change nothing it reads.
         for (auto& row : dialog.loadTree.rows)
           if (row->node->id == ID_SUBLEVEL_TOP2) press(*row);
         dialog.page.openRow(*rowNamed(dialog.page, "Other"));
       },
       [](PageWorld& w) { return !dialogOpen(w.dialog()); },
       [](PageWorld&, Setting& setting) { EXPECT_TRUE(setting.showsSaved()); }},
      {"save as new",
       [](PageWorld& w, Setting&) {
         PresetBrowserPage& page = w.open();
         press(page.saveCurrentButton);
         w.frame();
         w.dialog().nameEntry.setText(U"Morning");
       },
       [](PageWorld& w) { press(w.dialog().saveAsNewButton); },
       [](PageWorld& w) {
         return !dialogOpen(w.dialog()) && rowNamed(*w.button->page(), "Morning") != nullptr;
       },
       [](PageWorld& w, Setting& setting) {
         const PresetListRow* row = rowNamed(*w.button->page(), "Morning");
         ASSERT_NE(row, nullptr);
         EXPECT_NE(presets_test::readFile(row->stored).find(setting.savedLine()),
                   std::string::npos);
       }},
      {"load of a preset damaged meanwhile",
       [](PageWorld& w, Setting& setting) {
         w.addPreset("damaged.qls", "Name=Damaged\n");
         setting.restore();
         PresetBrowserPage& page = w.open();
         press(*page.categoryButtons[0]);
         page.openRow(*rowNamed(page, "Damaged"));
         w.frame();
       },
       [](PageWorld& w) {
         press(w.dialog().loadButton);
         presets_test::writeFile(w.f.processing.presetFolder + "damaged.qls",
                                 "no settings in here\n");
       },
       [](PageWorld& w) { return !w.dialog().dialog.message().empty(); },
       [](PageWorld& w, Setting& setting) {
         // Told as a failure, the dialog left open on it, nothing loaded.
         EXPECT_TRUE(dialogOpen(w.dialog()));
         EXPECT_FALSE(w.dialog().message.effectivelyHidden);
         EXPECT_NE(w.dialog().dialog.message().find("could not be loaded"), std::string::npos)
             << w.dialog().dialog.message();
         EXPECT_FALSE(setting.showsSaved());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageWorld w;
    Setting setting(w.model());
    ASSERT_NE(setting.item, nullptr);
    c.prepare(w, setting);
    ASSERT_TRUE(dialogOpen(w.dialog()));
    double busySeconds = 0.0;
    {
      LockHolder<std::recursive_timed_mutex> save(w.model().settingsMutex);
      const auto start = std::chrono::steady_clock::now();
      c.act(w);
      for (int i = 0; i < kBusyFrames; ++i) w.refresh();
      busySeconds = secondsSince(start);
      // Nothing happened while the lock was held.
      EXPECT_FALSE(c.done(w));
      save.release();
    }
    EXPECT_LT(busySeconds, kFramesBound);
    EXPECT_TRUE(stepUntil(
        kFinishBound, [&] { w.refresh(); }, [&] { return c.done(w); }));
    c.check(w, setting);
  }
}

// Showing a preset tells the store which one the browser shows; a rescan
// holding the store's lock keeps neither the opening nor the frames
// waiting, and the store learns it all the same.
TEST(PresetDialogBusy, ShowingAPresetDuringARescanNeitherWaitsNorIsLost) {
  PageWorld w;
  const std::string path = w.addPreset("shown.qls", "Name=Shown\n");
  PresetBrowserPage& page = w.open();
  press(*page.categoryButtons[0]);
  const PresetListRow* row = rowNamed(page, "Shown");
  ASSERT_NE(row, nullptr);
  double busySeconds = 0.0;
  {
    LockHolder<std::recursive_timed_mutex> rescan(w.f.store->lock);
    const auto start = std::chrono::steady_clock::now();
    page.openRow(*row);
    for (int i = 0; i < kBusyFrames; ++i) w.refresh();
    busySeconds = secondsSince(start);
    EXPECT_TRUE(dialogOpen(w.dialog()));
  }
  EXPECT_LT(busySeconds, kFramesBound);
  std::string told;
  stepUntil(
      kFinishBound, [&] { w.refresh(); },
      [&] {
        std::lock_guard<std::mutex> hold(w.f.store->selectionMutex);
        told = w.f.store->browserSelection;
        return told == path;
      });
  EXPECT_EQ(told, path);
}

}  // namespace
}  // namespace quillon
