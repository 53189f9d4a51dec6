#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/widgets/presets/preset_dialog.h"
#include "gui/widgets/presets/preset_file_jobs.h"
#include "lock_holder.h"
#include "presets_fake_store.h"

namespace quillon {

using presets_test::FakeStore;

namespace {

struct DialogWorld {
  DialogWorld() : browser(store.access), dialog(browser) {
    store.entries = {
        {false, -1, 2000, "/p/user.qls", "Mine", "Me", "text", {}},
        {true, -1, 0, "Factory", "Factory", "Maker", "", {}},
    };
    browser.rebuildRows();
    dialog.rescan = [this] { ++rescans; };
  }
  FakeStore store;
  PresetBrowser browser;
  PresetDialog dialog;
  int32_t rescans = 0;
};

}  // namespace

TEST(PresetDialog, LoadGoesToViewZeroAndCloses) {
  DialogWorld w;
  ASSERT_TRUE(w.dialog.selectEntry("Factory", 0));
  EXPECT_FALSE(w.dialog.editable());
  EXPECT_TRUE(w.dialog.load());
  EXPECT_EQ(w.store.calls, (std::vector<std::string>{"load 0 Factory"}));
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kHidden);

  w.store.failLoad = true;
  ASSERT_TRUE(w.dialog.selectEntry("/p/user.qls", 0));
  EXPECT_FALSE(w.dialog.load());
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kEntry);
  EXPECT_FALSE(w.dialog.message().empty());
  EXPECT_EQ(w.rescans, 1);
}

// The store hears which preset the dialog shows (a settings export is named
// after it), and that the current settings' new preset shows instead.
TEST(PresetDialog, TellsTheStoreWhichPresetItShows) {
  DialogWorld w;
  EXPECT_EQ(w.store.selected, "(never told)");
  ASSERT_TRUE(w.dialog.selectEntry("/p/user.qls", 0));
  EXPECT_EQ(w.store.selected, "/p/user.qls");
  EXPECT_FALSE(w.dialog.selectEntry("/p/gone.qls", 0));
  EXPECT_EQ(w.store.selected, "/p/user.qls");
  w.dialog.openNew();
  EXPECT_EQ(w.store.selected, "");
}

TEST(PresetDialog, DeletesOnlyAfterTheConfirmation) {
  DialogWorld w;
  // A built-in preset is never offered for deletion.
  ASSERT_TRUE(w.dialog.selectEntry("Factory", 0));
  EXPECT_FALSE(w.dialog.requestDelete());
  EXPECT_FALSE(w.dialog.confirmDelete(true));

  ASSERT_TRUE(w.dialog.selectEntry("/p/user.qls", 0));
  // Confirming a question never asked deletes nothing.
  EXPECT_FALSE(w.dialog.confirmDelete(true));
  ASSERT_TRUE(w.dialog.requestDelete());
  EXPECT_TRUE(w.dialog.deletePending());
  EXPECT_FALSE(w.dialog.confirmDelete(false));
  EXPECT_TRUE(w.store.calls.empty());
  EXPECT_EQ(w.store.entries.size(), 2u);
  // Answered once: a second yes is not taken for the first question.
  EXPECT_FALSE(w.dialog.confirmDelete(true));
  EXPECT_TRUE(w.store.calls.empty());

  ASSERT_TRUE(w.dialog.requestDelete());
  EXPECT_TRUE(w.dialog.confirmDelete(true));
  EXPECT_EQ(w.store.calls, (std::vector<std::string>{"remove 0 /p/user.qls"}));
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kHidden);
  EXPECT_TRUE(w.browser.row("/p/user.qls")->hidden);
}

TEST(PresetDialog, ActionsUseTheEntrysCurrentPlaceInTheStore) {
  DialogWorld w;
  ASSERT_TRUE(w.dialog.selectEntry("Factory", 0));
  // The store gains a preset in front after the dialog opened.
  w.store.entries.insert(w.store.entries.begin(), {false, -1, 3000, "/p/x.qls", "X", "", "", {}});
  EXPECT_TRUE(w.dialog.load());
  EXPECT_EQ(w.store.calls, (std::vector<std::string>{"load 0 Factory"}));

  // A preset gone from the store is not loaded in its stead.
  ASSERT_TRUE(w.dialog.selectEntry("/p/x.qls", 0));
  w.store.entries.erase(w.store.entries.begin());
  EXPECT_FALSE(w.dialog.load());
  EXPECT_EQ(w.store.calls.size(), 1u);
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kHidden);
}

TEST(PresetDialog, FollowsItsRowWhenTheStoreChanges) {
  DialogWorld w;
  ASSERT_TRUE(w.dialog.selectEntry("/p/user.qls", 0));
  w.store.entries[0].name = "Renamed elsewhere";
  w.browser.rebuildRows();
  EXPECT_EQ(w.dialog.name(), "Renamed elsewhere");
  // The file vanished: the next refresh hides its row and closes the dialog.
  w.store.entries.erase(w.store.entries.begin());
  w.browser.rebuildRows();
  EXPECT_TRUE(w.browser.row("/p/user.qls")->hidden);
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kHidden);
}

TEST(PresetDialog, SavesTypedTextsAndAFailureShowsWhatTheStoreHolds) {
  DialogWorld w;
  ASSERT_TRUE(w.dialog.selectEntry("/p/user.qls", 0));
  ASSERT_TRUE(w.dialog.editable());
  w.dialog.setName(std::string("New\nname\0!", 10));
  w.dialog.setDescription("a\r\nb");
  EXPECT_EQ(w.dialog.name(), "New name!");
  ASSERT_TRUE(w.dialog.save());
  EXPECT_EQ(w.store.entries[0].name, "New name!");
  EXPECT_EQ(w.store.entries[0].description, "a\nb");
  EXPECT_EQ(w.browser.row("/p/user.qls")->name, "New name!");

  w.store.failSave = true;
  w.dialog.setName("Not stored");
  EXPECT_FALSE(w.dialog.save());
  EXPECT_EQ(w.rescans, 1);
  EXPECT_FALSE(w.dialog.message().empty());
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kEntry);
  EXPECT_EQ(w.dialog.name(), "New name!");
  EXPECT_EQ(w.browser.row("/p/user.qls")->name, "New name!");

  // Without a name nothing reaches the store and the dialog stays open.
  w.dialog.openNew();
  w.dialog.setName("");
  w.store.failSave = false;
  w.store.calls.clear();
  EXPECT_FALSE(w.dialog.save());
  EXPECT_TRUE(w.store.calls.empty());
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kNewPreset);

  // A new preset that cannot be saved leaves the list as it was.
  w.store.failSave = true;
  w.dialog.setName("Fresh");
  EXPECT_FALSE(w.dialog.save());
  EXPECT_EQ(w.store.entries.size(), 2u);
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kNewPreset);
  w.store.failSave = false;
  EXPECT_TRUE(w.dialog.save());
  EXPECT_EQ(w.store.entries.front().name, "Fresh");
  EXPECT_NE(w.browser.row("/p/new.qls"), nullptr);
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kHidden);
}

// On the jobs' thread an action answers at once and shows its outcome at
// the frame that takes it: a second load while one waits is refused, and
// a dialog moved on to another preset meanwhile stays on that one.
TEST(PresetDialog, ActionsOnTheJobsThreadShowTheirOutcomeWhenTaken) {
  DialogWorld w;
  PresetJobs jobs;
  w.dialog.jobs = &jobs;
  ASSERT_TRUE(w.dialog.selectEntry("Factory", 0));
  {
    // The list's lock held elsewhere: the load finds its preset only after.
    gui_test::LockHolder<std::mutex> listed(w.store.mutex);
    EXPECT_TRUE(w.dialog.load());
    EXPECT_TRUE(w.dialog.busy());
    EXPECT_FALSE(w.dialog.load());
    ASSERT_TRUE(w.dialog.selectEntry("/p/user.qls", 0));
    EXPECT_FALSE(w.dialog.takeFinished());
  }
  EXPECT_TRUE(gui_test::stepUntil(
      10.0, [] {}, [&] { return w.dialog.takeFinished(); }));
  EXPECT_FALSE(w.dialog.busy());
  EXPECT_EQ(w.store.calls, (std::vector<std::string>{"load 0 Factory"}));
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kEntry);
  EXPECT_EQ(w.dialog.stored(), "/p/user.qls");

  // Shown when taken: a failed load keeps the dialog open with its message.
  w.store.failLoad = true;
  EXPECT_TRUE(w.dialog.load());
  EXPECT_TRUE(gui_test::stepUntil(
      10.0, [] {}, [&] { return w.dialog.takeFinished(); }));
  EXPECT_EQ(w.dialog.mode(), PresetDialog::kEntry);
  EXPECT_EQ(w.dialog.message(), "The preset could not be loaded.");
  EXPECT_EQ(w.rescans, 1);
  // A text saved then shows the store's texts, the old message gone.
  w.dialog.setAuthor("Bea");
  EXPECT_TRUE(w.dialog.save());
  EXPECT_TRUE(gui_test::stepUntil(
      10.0, [] {}, [&] { return w.dialog.takeFinished(); }));
  EXPECT_EQ(w.store.entries[0].author, "Bea");
  EXPECT_EQ(w.dialog.author(), "Bea");
  EXPECT_TRUE(w.dialog.message().empty());
  // The current settings have nothing to load.
  w.dialog.openNew();
  EXPECT_FALSE(w.dialog.load());
  EXPECT_FALSE(w.dialog.busy());
}

}  // namespace quillon
