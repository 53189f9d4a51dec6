#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "gui/shell/page_controller.h"
#include "gui/widgets/param_buttons.h"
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

// "Clear recent presets" pressed in the window while a rescan or a load
// holds the store's lock: the press and the frames do not wait for it, the
// list keeps its numbers while the lock is held, and the clear is done once
// it is free, by a later frame or by the rescan that held it. Done once: a
// preset loaded afterwards keeps its new number.
TEST(PresetDialogBusy, ClearRecentPressedDuringARescanIsDoneOnceTheStoreIsFree) {
  struct Case {
    const char* name;
    // After the lock is let go: what carries the clear out.
    std::function<void(PageWorld&, PageController&)> after;
  };
  const Case cases[] = {
      {"a later frame", [](PageWorld&, PageController& frames) { frames.refreshParameters(); }},
      {"the rescan that held the lock",
       [](PageWorld& w, PageController&) { w.f.store->rescan(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageWorld w;
    w.addPreset("a.qls", "Name=A\n");
    w.addPreset("b.qls", "Name=B\n");
    PresetStore& store = *w.f.store;
    for (const auto& entry : store.all) store.markActivated(entry.get());
    auto numbered = [&store] {
      int n = 0;
      for (const auto& entry : store.all) n += entry->activation != -1 ? 1 : 0;
      return n;
    };
    ASSERT_GT(numbered(), 0);
    auto* clear = dynamic_cast<PButton*>(w.model().getParam(ID_PRESETBREVIK_CLEAR_RECENT));
    ASSERT_NE(clear, nullptr);
    ParamPushButton button(&w.context, clear);
    PageController frames(&w.context, &w.f.session());
    double busySeconds = 0.0;
    {
      LockHolder<std::recursive_timed_mutex> rescan(store.lock);
      const auto start = std::chrono::steady_clock::now();
      button.action.function(button.action.argument, 0);
      for (int i = 0; i < kBusyFrames; ++i) frames.refreshParameters();
      busySeconds = secondsSince(start);
      EXPECT_GT(numbered(), 0) << "cleared beside the lock's holder";
    }
    EXPECT_LT(busySeconds, kFramesBound);
    c.after(w, frames);
    EXPECT_EQ(numbered(), 0);
    store.markActivated(store.all.front().get());
    for (int i = 0; i < kBusyFrames; ++i) frames.refreshParameters();
    EXPECT_EQ(numbered(), 1) << "the clear ran again";
  }
}

// The names of a folder's files that hold `text`.
int filesNaming(const std::string& folder, const std::string& text) {
  int found = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* d = readdir(dir)) found += std::strstr(d->d_name, text.c_str()) ? 1 : 0;
    closedir(dir);
  }
  return found;
}

// The window closes while a save asked for in the dialog waits for the
// settings lock (an auto-save through its writes): the close does not wait
// for the lock, the save gives up with a word and writes nothing (no half
// file). With the lock free the save asked for before the close is done.
TEST(PresetDialogBusy, AClosingWindowDoesNotWaitForAnActionStuckOnTheSettingsLock) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "lock held" : "lock free");
    PageWorld w;
    PresetBrowserPage& page = w.open();
    press(page.saveCurrentButton);
    w.frame();
    w.dialog().nameEntry.setText(U"Evening");
    std::unique_ptr<LockHolder<std::recursive_timed_mutex>> save;
    if (held)
      save = std::make_unique<LockHolder<std::recursive_timed_mutex>>(w.model().settingsMutex);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    press(w.dialog().saveAsNewButton);
    // The window goes, and the dialog's thread with it.
    w.menu->column.removeChild(w.button.get(), true);
    w.button.reset();
    const double closeSeconds = secondsSince(start);
    const std::string said = testing::internal::GetCapturedStderr();
    save.reset();
    EXPECT_LT(closeSeconds, kFramesBound);
    const int written = filesNaming(w.f.processing.presetFolder, "Evening");
    if (held) {
      EXPECT_EQ(written, 0);
      EXPECT_NE(said.find("was not done"), std::string::npos) << said;
    } else {
      EXPECT_EQ(written, 1);
      EXPECT_EQ(said.find("was not done"), std::string::npos) << said;
    }
  }
}

// The active preset's name is the model's: a save through the dialog
// writes it on the dialog's thread while the window's frames read it
// beside the passes, as the top bar's preset button does. The write is
// under the pass lock too (the thread checker reports it otherwise), and
// the name the frames end on is the last preset saved.
TEST(PresetDialogBusy, TheActivePresetsNameIsWrittenUnderThePassLock) {
  PageWorld w;
  PresetBrowserPage& page = w.open();
  Parameter* active = w.model().getParam(kPresetsId);
  ASSERT_NE(active, nullptr);
  std::string shown;
  auto frame = [&] {
    active->readBesidePasses([&] { shown = active->liveValueText(); });
    w.refresh();
  };
  for (const char32_t* name : {U"First", U"Second", U"Third"}) {
    press(page.saveCurrentButton);
    w.frame();
    w.dialog().nameEntry.setText(name);
    press(w.dialog().saveAsNewButton);
    EXPECT_TRUE(stepUntil(kFinishBound, frame, [&] { return !w.dialog().dialog.busy(); }));
  }
  EXPECT_TRUE(stepUntil(kFinishBound, frame, [&] { return shown == "Third"; })) << shown;
}

}  // namespace
}  // namespace quillon
