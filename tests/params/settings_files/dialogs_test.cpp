#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "params/objects/switches.h"
#include "params/settings_files/file_dialogs.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

// A fake "zenity" first in PATH: it writes each argument on a line of its
// own into a log and answers with the text of the file "answer" (exit 1
// when there is none, as a cancelled dialog does).
class FakeDialog {
 public:
  FakeDialog() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const std::string script = folder.file("zenity");
    writeFile(script,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                  folder.file("argv") +
                  "'\n"
                  "[ -f '" +
                  folder.file("answer") +
                  "' ] || exit 1\n"
                  "cat '" +
                  folder.file("answer") + "'\n");
    chmod(script.c_str(), 0700);
    setenv("PATH", (folder.path + ":" + oldPath_).c_str(), 1);
  }
  ~FakeDialog() { setenv("PATH", oldPath_.c_str(), 1); }
  std::vector<std::string> argv() const {
    std::vector<std::string> lines;
    std::string text = readFile(folder.file("argv"));
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  void answer(const std::string& text) { writeFile(folder.file("answer"), text + "\n"); }

  TempFolder folder;

 private:
  std::string oldPath_;
};

}  // namespace

// Arguments reach the program as single words and the answer is taken
// literally: no shell sees either.
TEST(Protected, DialogsRunWithoutAShell) {
  FakeDialog dialog;
  ASSERT_EQ(dialogProgram(), "zenity");
  TempFolder home;
  const std::string tricky = home.file("a $HOME; b 'c' \"d\" `e`.sdp");
  dialog.answer(tricky);
  InstanceFixture f(home.path, false);
  f.processing.sdpOutputs[kSdpHd].configured = true;
  exportSdpFile(f.session(), kSdpHd);
  std::vector<std::string> argv = dialog.argv();
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv[0], "--file-selection");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--title=Choose an SDP file to save to"),
            argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--filename=quillon_hd_out.sdp"), argv.end());
  EXPECT_EQ(readFile(tricky).rfind("v=0\n", 0), 0u);

  // A cancelled dialog writes nothing.
  unlink(dialog.folder.file("answer").c_str());
  unlink(tricky.c_str());
  exportSdpFile(f.session(), kSdpFm);
  EXPECT_FALSE(fileExists(tricky));
}

TEST(Protected, OpenDialogImportsTheChosenFile) {
  FakeDialog dialog;
  TempFolder home;
  InstanceFixture f(home.path);
  const std::string source = home.file("x;y $z.qls");
  writeFile(source, "[Preset info]\nName=Chosen\n[Common]\nk=1\n");
  dialog.answer(source);
  const size_t before = f.store->shown.size();
  openSettingsFileDialog(f.session());
  ASSERT_EQ(f.store->shown.size(), before + 1);
  EXPECT_EQ(f.store->shown[0]->name, "Chosen");
  std::vector<std::string> argv = dialog.argv();
  EXPECT_NE(
      std::find(argv.begin(), argv.end(), "--title=Choose a Corvane Quillon settings file to open"),
      argv.end());
}

// The save dialogs hand back a name that carries their file type's
// extension, whatever the user typed, and never longer than the callers'
// buffers hold.
TEST(Protected, SaveDialogsGiveTheNameItsExtension) {
  FakeDialog dialog;
  TempFolder home;
  InstanceFixture f(home.path, false);
  f.processing.sdpOutputs[kSdpFm].configured = true;
  const std::string d = home.path + "/";
  const std::string longName(300, 'n');
  // A two-byte character across the cut is left out whole.
  const std::string accented = std::string(253, 'a') + "\xc3\xa9";
  struct Case {
    bool settings;
    std::string typed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {true, "preset.QLS", "preset.QLS"},        {true, "preset", "preset.qls"},
      {true, "preset.qlsx", "preset.qlsx.qls"},  {true, ".qls", ".qls"},
      {true, "presetqls", "presetqls.qls"},      {false, "stream", "stream.sdp"},
      {false, "stream.SDP", "stream.SDP"},       {true, longName, longName.substr(0, 254)},
      {true, accented, accented.substr(0, 253)},
  };
  for (const Case& c : cases) {
    const std::string typed = c.settings && c.typed.size() > 200 ? c.typed : d + c.typed;
    const std::string expected = c.settings && c.typed.size() > 200 ? c.expected : d + c.expected;
    dialog.answer(typed);
    if (c.settings) {
      char buffer[256] = {};
      ASSERT_TRUE(saveSettingsFileDialog(f.session(), buffer)) << c.typed;
      EXPECT_EQ(std::string(buffer), expected) << c.typed;
    } else {
      unlink(expected.c_str());
      exportSdpFile(f.session(), kSdpFm);
      EXPECT_TRUE(fileExists(expected)) << c.typed;
    }
  }
  unlink(dialog.folder.file("answer").c_str());
  char buffer[256] = {};
  EXPECT_FALSE(saveSettingsFileDialog(f.session(), buffer));
}

TEST(Protected, SuggestedSettingsFileNames) {
  struct Case {
    const char* author;
    const char* name;
    int64_t date;
    std::string expected;
  };
  // Dates at local noon, so the local day is the one written.
  struct tm noon = {};
  noon.tm_year = 2024 - 1900;
  noon.tm_mon = 0;
  noon.tm_mday = 2;
  noon.tm_hour = 12;
  const int64_t date = static_cast<int64_t>(mktime(&noon));
  const std::vector<Case> cases = {
      {"A/B", "x:y", date, "A_B - x_y - 2024-01-02"},
      {"", "name", date, "name - 2024-01-02"},
      {"", "", date, "2024-01-02"},
      {"a,b.c-d", "$;'\"", 0, "a,b.c-d - ____ - "},
  };
  for (const Case& c : cases) {
    PresetEntry entry;
    entry.init(0, -1);
    entry.author = c.author;
    entry.name = c.name;
    entry.setDate(c.date);
    char buffer[256] = {};
    suggestSettingsFileName(entry, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), c.expected) << c.author << "|" << c.name;
  }
}

// The window's three file buttons run their dialogs on the modal thread:
// the settings export writes the chosen file, each SDP button the SDP of its
// output under its suggested name; a cancelled dialog writes nothing.
TEST(Protected, FileButtonsRunTheirDialogs) {
  FakeDialog dialog;
  TempFolder home;
  InstanceFixture f(home.path);
  f.processing.sdpOutputs[kSdpFm].configured = true;
  f.processing.sdpOutputs[kSdpHd].configured = true;
  auto run = [&](int32_t id) {
    auto* button = dynamic_cast<PSelfButton*>(f.param(id));
    ASSERT_NE(button, nullptr) << id;
    ASSERT_NE(button->modalAction.function, nullptr) << id;
    button->modalAction.function(button->modalAction.context, 0);
  };
  auto has = [&](const std::string& word) {
    std::vector<std::string> argv = dialog.argv();
    return std::find(argv.begin(), argv.end(), word) != argv.end();
  };
  const struct {
    int32_t id;
    const char* file;
    const char* suggested;
    const char* begins;
  } cases[] = {
      {ID_AES67_EXPORT_SDP_HD, "hd.sdp", "--filename=quillon_hd_out.sdp", "v=0\n"},
      {ID_AES67_EXPORT_SDP_FM, "fm.sdp", "--filename=quillon_mpx_out.sdp", "v=0\n"},
      {ID_PRESETBREVIK_EXPORT_CURRENT, "current.qls", nullptr, "["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    dialog.answer(home.file(c.file));
    run(c.id);
    if (c.suggested != nullptr) {
      EXPECT_TRUE(has(c.suggested));
    }
    EXPECT_EQ(readFile(home.file(c.file)).rfind(c.begins, 0), 0u);
  }
  EXPECT_TRUE(has("--title=Choose a Corvane Quillon settings file name to save to"));
  // The export holds the settings the presets hold, as a saved preset does.
  const std::string exported = readFile(home.file("current.qls"));
  EXPECT_NE(exported.find("[Equalizer]"), std::string::npos);

  unlink(dialog.folder.file("answer").c_str());
  unlink(home.file("current.qls").c_str());
  run(ID_PRESETBREVIK_EXPORT_CURRENT);
  EXPECT_FALSE(fileExists(home.file("current.qls")));
}

// "Export current settings" suggests the name of the preset the window's
// browser shows, the new preset's when it shows none or the current
// settings, and falls back to the new preset when the shown one is gone.
TEST(Protected, SettingsExportIsNamedAfterThePresetTheBrowserShows) {
  FakeDialog dialog;
  TempFolder home;
  InstanceFixture f(home.path);
  ASSERT_GE(f.store->shown.size(), 1u);
  PresetEntry& shown = *f.store->shown[0];
  shown.author = "A/B";
  shown.name = "x:y";
  shown.dateText = "2024-01-02";
  f.store->newPreset.author.clear();
  f.store->newPreset.name = "New preset";
  f.store->newPreset.dateText = "2025-03-04";
  auto* button = dynamic_cast<PSelfButton*>(f.param(ID_PRESETBREVIK_EXPORT_CURRENT));
  ASSERT_NE(button, nullptr);
  auto suggested = [&] {
    button->modalAction.function(button->modalAction.context, 0);
    for (const std::string& a : dialog.argv())
      if (a.rfind("--filename=", 0) == 0) return a.substr(11);
    return std::string("(none)");
  };
  PresetStoreAccess& access = *f.store->access();
  ASSERT_TRUE(access.select != nullptr);
  const struct {
    const char* selected;
    const char* expected;
  } cases[] = {
      {nullptr, "New preset - 2025-03-04"},
      {shown.path.c_str(), "A_B - x_y - 2024-01-02"},
      {"", "New preset - 2025-03-04"},
      {"/no/such/preset.qls", "New preset - 2025-03-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected != nullptr ? c.selected : "(no selection yet)");
    if (c.selected != nullptr) access.select(c.selected);
    EXPECT_EQ(suggested(), c.expected);
  }
}

// "Clear recent presets": every preset forgets when it was last loaded.
TEST(Protected, ClearRecentPresetsForgetsEveryActivation) {
  TempFolder home;
  InstanceFixture f(home.path);
  ASSERT_GE(f.store->all.size(), 2u);
  f.store->markActivated(f.store->all[0].get());
  f.store->markActivated(f.store->all[1].get());
  ASSERT_GE(f.store->activationCounter, 1);
  auto* button = dynamic_cast<PButton*>(f.param(ID_PRESETBREVIK_CLEAR_RECENT));
  ASSERT_NE(button, nullptr);
  f.session().modified = false;
  button->action.function(button->action.context, 2);
  for (const auto& entry : f.store->all) EXPECT_EQ(entry->activation, -1) << entry->name;
  EXPECT_EQ(f.store->activationCounter, -1);
  // The settings file keeps the list: a save is due.
  EXPECT_TRUE(f.session().modified);
  // The next load counts from 0 again.
  f.store->markActivated(f.store->all[1].get());
  EXPECT_EQ(f.store->all[1]->activation, 0);
}

}  // namespace quillon
