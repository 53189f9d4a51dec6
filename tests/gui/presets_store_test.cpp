#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gui/widgets/presets/page_tick_tree.h"
#include "gui/widgets/presets/preset_dialog.h"
#include "gui/widgets/presets/preset_rows.h"
#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_schedule.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/session_files.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "presets_instance.h"
#include "runtime/common_base.h"

namespace quillon {

using presets_test::fileExists;
using presets_test::Instance;
using presets_test::readFile;
using presets_test::TempHome;
using presets_test::writeFile;

namespace {

// The dialog and browser over an instance's preset store in a temporary
// folder, as the window has them: through the store's access, view 0.
struct StoreWorld {
  StoreWorld() : f(home.path), browser(*f.store->access()), dialog(browser) {
    f.store->rescan(nullptr);
    browser.rebuildRows();
    dialog.rescan = [this] { f.store->rescan(nullptr); };
  }
  const PresetListRow* savedRow() {
    for (const PresetListRow* row : browser.shownRows())
      if (!row->builtIn) return row;
    return nullptr;
  }
  TempHome home;
  Instance f;
  PresetBrowser browser;
  PresetDialog dialog;
};

}  // namespace

// Only the ticked page reaches the saved file; loading, then deleting after
// the confirmation, which keeps the file as ".bak".
TEST(PresetStoreDialog, SaveTickedPagesLoadAndDelete) {
  StoreWorld w;
  PageTickTree ticks(w.f.session().pageSelection->roots, kIncludeSelection);
  ticks.setAll(false);
  PageNode* processing = ticks.find(ID_SUBLEVEL_TOP2);
  ASSERT_NE(processing, nullptr);
  ticks.toggle(processing);
  EXPECT_GE(ticks.state(processing), 2);
  for (PageNode* n = processing->parent; n != nullptr; n = n->parent) EXPECT_EQ(ticks.state(n), 1);

  w.dialog.openNew();
  w.dialog.setName(std::string("Loud\nand\0clear", 14));
  w.dialog.setAuthor("Me");
  w.dialog.setDescription("two\r\nlines");
  ASSERT_TRUE(w.dialog.save());
  const PresetListRow* row = w.savedRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->name, "Loud andclear");
  const std::string path = row->stored;
  SettingsMap map;
  parseSettingsBuffer(readFile(path), false, map);
  EXPECT_STREQ(map.get("Preset info", "Name", "-"), "Loud andclear");
  EXPECT_STREQ(map.get("Preset info", "Description", "-"), "two\\nlines");
  EXPECT_STREQ(map.get("Preset info", "Contains Processing", "-"), "1");
  EXPECT_STREQ(map.get("Preset info", "Contains Cleanup", "-"), "0");

  ASSERT_TRUE(w.dialog.selectEntry(path, 0));
  EXPECT_TRUE(w.dialog.load());

  ASSERT_TRUE(w.dialog.selectEntry(path, 0));
  ASSERT_TRUE(w.dialog.requestDelete());
  EXPECT_FALSE(w.dialog.confirmDelete(false));
  EXPECT_TRUE(fileExists(path));
  ASSERT_TRUE(w.dialog.requestDelete());
  EXPECT_TRUE(w.dialog.confirmDelete(true));
  EXPECT_FALSE(fileExists(path));
  EXPECT_TRUE(fileExists(path + ".bak"));
  EXPECT_TRUE(w.browser.row(path)->hidden);
}

// A preset file that is no settings file any more: the edit is refused,
// the file keeps its bytes and the dialog says so.
TEST(PresetStoreDialog, AFailedSaveLeavesTheFileWhole) {
  StoreWorld w;
  const std::string path = w.f.processing.presetFolder + "p.qls";
  writeFile(path, "[Preset info]\nName=Kept\nDate=100\n[S]\nk=1\n");
  w.f.store->rescan(nullptr);
  w.browser.rebuildRows();
  ASSERT_TRUE(w.dialog.selectEntry(path, 0));
  const std::string damaged = "no settings in here\n";
  writeFile(path, damaged);
  w.dialog.setName("Changed");
  EXPECT_FALSE(w.dialog.save());
  EXPECT_EQ(readFile(path), damaged);
  EXPECT_FALSE(w.dialog.message().empty());
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kEntry);
}

// A failed edit leaves the entry showing what its file holds, not the texts
// that never reached it.
TEST(PresetStoreDialog, AFailedEditKeepsTheEntrysTexts) {
  StoreWorld w;
  const std::string path = w.f.processing.presetFolder + "p.qls";
  writeFile(path, "[Preset info]\nName=Kept\nAuthor=Ann\nDate=100\n[S]\nk=1\n");
  w.f.store->rescan(nullptr);
  int32_t index = -1;
  for (size_t i = 0; i < w.f.store->shown.size(); ++i)
    if (w.f.store->shown[i]->path == path) index = static_cast<int32_t>(i);
  ASSERT_GE(index, 0);
  writeFile(path, "no settings in here\n");
  EXPECT_FALSE(w.f.store->access()->editInfo(index, "Changed", "Bob", "Words"));
  EXPECT_EQ(w.f.store->shown[static_cast<size_t>(index)]->name, "Kept");
  EXPECT_EQ(w.f.store->shown[static_cast<size_t>(index)]->author, "Ann");
  EXPECT_EQ(w.f.store->shown[static_cast<size_t>(index)]->description, "");
}

// A rescan on another thread (an auto-save's, a schedule's) rewrites the
// list while the window's browser reads it: every row read is whole, and
// the rows read after it are the folder's files.
TEST(PresetStoreDialog, TheListReadsWholeWhileARescanRewritesIt) {
  StoreWorld w;
  const std::string folder = w.f.processing.presetFolder;
  constexpr int kFiles = 4;
  for (int i = 0; i < kFiles; ++i)
    writeFile(folder + "p" + std::to_string(i) + ".qls",
              "[Preset info]\nName=P" + std::to_string(i) + "\n[S]\nk=1\n");
  std::atomic<bool> reading{true};
  std::thread rescans([&] {
    // A file comes and goes, each time listed by a rescan, until the
    // reader is done (and at least a few times).
    for (int i = 0; reading.load() || i < 20; ++i) {
      const std::string extra = folder + "x.qls";
      if (i % 2 == 0)
        writeFile(extra, "[Preset info]\nName=X\n[S]\nk=1\n");
      else
        std::remove(extra.c_str());
      w.f.store->rescan(nullptr);
    }
  });
  for (int i = 0; i < 200; ++i) {
    w.browser.rebuildRows();
    for (const PresetListRow* row : w.browser.list())
      if (row->index >= 0) ASSERT_FALSE(row->name.empty()) << row->stored;
  }
  reading = false;
  rescans.join();
  std::remove((folder + "x.qls").c_str());
  w.f.store->rescan(nullptr);
  w.browser.rebuildRows();
  EXPECT_EQ(w.browser.shownRows().size(), static_cast<size_t>(kFiles));
}

// A new preset saved on the dialog's jobs thread while the auto-save
// writes the settings file: the new preset's information stands in for
// the current preset's only inside its own save, so the settings file
// keeps the loaded preset's and each new preset carries its own.
TEST(PresetStoreDialog, ANewPresetsSaveAndTheAutoSaveEachWriteTheirOwnInformation) {
  StoreWorld w;
  Model& model = *w.f.instance.model;
  w.f.store->currentInfo.name = "Loaded";
  const std::string own = w.f.processing.settingsPath;
  constexpr int kRounds = 8;
  std::thread saves([&] {
    for (int i = 0; i < kRounds; ++i)
      w.f.store->access()->saveNew(0, ("New " + std::to_string(i)).c_str(), "Ann", "");
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(saveSettingsFile(model, own.c_str(), ID_SAVE_TOTALINI, false, true, -1));
    EXPECT_NE(readFile(own).find("Name=Loaded\n"), std::string::npos) << i;
  }
  saves.join();
  w.f.store->rescan(nullptr);
  w.browser.rebuildRows();
  int saved = 0;
  for (const PresetListRow* row : w.browser.shownRows())
    if (!row->builtIn) {
      EXPECT_EQ(row->name.rfind("New ", 0), 0u) << row->name;
      EXPECT_NE(readFile(row->stored).find("Name=" + row->name + "\n"), std::string::npos);
      ++saved;
    }
  EXPECT_EQ(saved, kRounds);
}

}  // namespace quillon
