#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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

}  // namespace quillon
