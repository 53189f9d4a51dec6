#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "params/lists/pages.h"
#include "params/messages/error_list.h"
#include "params/objects/control.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "settings/processing_settings.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

// Every saved, unguarded value item of the model set to a random value
// within its range (numbers through their slider position, texts to short
// strings holding the escape characters).
void randomiseSavedItems(Model& model, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> position(0.0f, 1.0f);
  static const char* const kTexts[] = {"plain", "two\nlines", "back\\slash", "\\n literal", "x"};
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (!p->isSaved() || p->valueCount() != 1 || !p->loadsFrom(true)) continue;
    // The active-preset records name presets of the store; a load checks
    // them against it.
    if (p->id >= ID_PRESETBREVIK_ACTIVE_CONFIG_H && p->id <= ID_PRESETBREVIK_ACTIVE_VOXIL_H)
      continue;
    if (p->id >= ID_PRESETBREVIK_ACTIVE_CONFIG && p->id <= ID_PRESETBREVIK_ACTIVE_TRANSMITTER)
      continue;
    if (p->id == ID_PRESETBREVIK_ACTIVE_VOXIL) continue;
    if (p->kind == TYPE_STRING) {
      if (auto* t = dynamic_cast<TextParameter*>(p)) {
        std::string value = kTexts[random() % 5];
        t->setValue(value.data());
      }
    } else if (auto* f = dynamic_cast<ValueFormatter*>(p)) {
      f->setFromPosition(0, position(random));
    }
  }
  // Crossover rows are kept ascending by the model; random ones would be
  // reordered by whichever load comes first.
  const std::pair<int32_t, int32_t> kAscending[] = {
      {PARAM_Multiband_Freq1, PARAM_Multiband_Freq10},
      {PARAM_Multiband3_Freq_band0, PARAM_Multiband3_Freq_band8},
      {PARAM_Multiband5_Freq_band0, PARAM_Multiband5_Freq_band8},
      {PARAM_NCME_Freq_band0, PARAM_NCME_Freq_band8},
      {PARAM_NCME_BASS_Freq_band0, PARAM_NCME_BASS_Freq_band8},
      {PARAM_MULTIBAND3_MIC_Freq_band0, PARAM_MULTIBAND3_MIC_Freq_band8},
      {PARAM_NATURALDYNAMICS_Freq_band0, PARAM_NATURALDYNAMICS_Freq_band8}};
  for (const auto& [first, last] : kAscending) {
    std::vector<PFloat*> row;
    std::vector<float> values;
    for (int32_t id = first; id <= last; ++id) {
      if (auto* f = dynamic_cast<PFloat*>(model.getParam(id))) {
        row.push_back(f);
        values.push_back(f->getValue(5));
      }
    }
    std::sort(values.begin(), values.end());
    for (size_t k = 0; k < row.size(); ++k) row[k]->setValue(values[k]);
  }
}

SettingsMap parsed(const std::string& text) {
  SettingsMap map;
  parseSettingsBuffer(text, false, map);
  return map;
}

}  // namespace

// Whole settings saved and loaded into a fresh instance give the same text,
// key by key, and the same processing settings record. The random values
// are first settled by loading them once into their own instance, so the
// values the passes derive from others (band layouts, CPU choices) agree
// with what a load derives.
TEST(RoundTrip, WholeSettingsSurviveSaveAndLoad) {
  TempFolder homeA, homeB;
  InstanceFixture a(homeA.path), b(homeB.path);
  randomiseSavedItems(a.model(), 2024);
  std::string text;
  buildSettingsText(a.model(), text, ID_SAVE_TOTALINI, false, -1, false);
  for (int round = 0; round < 2; ++round) {
    SettingsMap settle = parsed(text);
    applySettings(a.model(), false, settle, ID_SAVE_TOTALINI, false, "a", -1,
                  SettingsSource::OwnFile);
    buildSettingsText(a.model(), text, ID_SAVE_TOTALINI, false, -1, false);
  }
  a.model().copyValuesToProcessing();
  SettingsMap map = parsed(text);
  ASSERT_GT(map.sections.size(), 20u);
  ASSERT_EQ(applySettings(b.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1,
                          SettingsSource::OwnFile),
            1);
  std::string again;
  buildSettingsText(b.model(), again, ID_SAVE_TOTALINI, false, -1, false);
  SettingsMap first = parsed(text), second = parsed(again);
  for (const auto& [section, keys] : first.sections) {
    for (const auto& [key, value] : keys) {
      const std::string* other = second.findKey(section, key);
      ASSERT_NE(other, nullptr) << section << " / " << key;
      EXPECT_EQ(*other, value) << section << " / " << key;
    }
  }
  EXPECT_EQ(first.sections.size(), second.sections.size());
  b.model().copyValuesToProcessing();
  EXPECT_EQ(std::memcmp(a.instance.settings, b.instance.settings, sizeof(ProcessingSettings)), 0);
}

// Older texts are converted as they load; each row is a text and the value
// an item must hold afterwards.
TEST(RoundTrip, ConversionsOfOlderTexts) {
  struct Case {
    const char* what;
    std::string text;
    int32_t id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"single-band AGC", "[Pre Compressor]\nDual band=0\n", PARAM_Dualband_UseTwoBands, "1"},
      {"two-band AGC", "[Pre Compressor]\nDual band=1\n", PARAM_Dualband_UseTwoBands, "2"},
      {"three-band AGC", "[Pre Compressor]\nDual band=1\nThird band=1\n",
       PARAM_Dualband_UseTwoBands, "3"},
      {"equaliser order inverted (0)",
       "[Multiband Compressor]\nEqualize before multiband-compression=0\n",
       PARAM_MultibandEqualizerBeforeMultiband, "1"},
      {"equaliser order inverted (1)",
       "[Multiband Compressor]\nEqualize before multiband-compression=1\n",
       PARAM_MultibandEqualizerBeforeMultiband, "0"},
      {"reconstruct top never",
       "[Delossifier]\nSpectral hole filler - Reconstruct top part if likely=0\nSpectral hole "
       "filler - Reconstruct top part=0\n",
       PARAM_Delossifier_SpectralHole_reconstruct_top_type, "Never"},
      {"reconstruct top always",
       "[Delossifier]\nSpectral hole filler - Reconstruct top part if likely=0\nSpectral hole "
       "filler - Reconstruct top part=1\n",
       PARAM_Delossifier_SpectralHole_reconstruct_top_type, "Always"},
      {"reconstruct top smart",
       "[Delossifier]\nSpectral hole filler - Reconstruct top part if likely=1\nSpectral hole "
       "filler - Reconstruct top part=0\n",
       PARAM_Delossifier_SpectralHole_reconstruct_top_type, "Smart"},
  };
  for (const Case& c : cases) {
    TempFolder home;
    InstanceFixture f(home.path, false);
    SettingsMap map = parsed(c.text);
    applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
    EXPECT_EQ(f.text(c.id), c.expected) << c.what;
  }
}

// Text values of version 9.6 files are raw; from 9.7 on they are escaped.
TEST(RoundTrip, EscapesFollowTheTextVersion) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Parameter* item = nullptr;
  IndexRange all = settingsScopeRange(f.model(), ID_SAVE_ALLSETTINGS);
  for (int32_t i = all.begin; i < all.end && item == nullptr; ++i) {
    Parameter* p = f.model().at(i);
    if (p->kind == TYPE_STRING && p->isSaved() && !p->guarded && p->loadsFrom(false)) item = p;
  }
  ASSERT_NE(item, nullptr);
  const std::string section = item->sectionName();
  const std::string key = item->entryName(0);
  struct Case {
    const char* version;
    std::string expected;
  };
  const std::vector<Case> cases = {{"9.6", "a\\nb"}, {"10.0", "a\nb"}, {"", "a\nb"}};
  for (const Case& c : cases) {
    std::string text = std::string("[Preset info]\nSoftware version=") + c.version + "\n[" +
                       section + "]\n" + key + "=a\\nb\n";
    SettingsMap map = parsed(text);
    applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1, SettingsSource::OwnFile);
    EXPECT_EQ(item->settingText(0, 0), c.expected) << c.version;
  }
}

// Guarded items are taken only from the instance's own file and never
// leave with a preset save or an export.
TEST(Protected, GuardedItemsStayWithTheOwnFile) {
  TempFolder home;
  InstanceFixture f(home.path);
  Parameter* whitelist = f.param(PARAM_WebServer_Whitelist);
  ASSERT_NE(whitelist, nullptr);
  ASSERT_TRUE(whitelist->guarded);
  const std::string section = whitelist->sectionName();
  const std::string key = whitelist->entryName(0);
  const std::string text = "[" + section + "]\n" + key + "=10.0.0.0/8\n";

  SettingsMap preset = parsed(text);
  applySettings(f.model(), false, preset, ID_SAVE_ALLSETTINGS, false, "p", -1);
  EXPECT_NE(f.text(PARAM_WebServer_Whitelist), "10.0.0.0/8");
  SettingsMap own = parsed(text);
  applySettings(f.model(), false, own, ID_SAVE_TOTALINI, false, "own", -1, SettingsSource::OwnFile);
  EXPECT_EQ(f.text(PARAM_WebServer_Whitelist), "10.0.0.0/8");

  // The whole settings file keeps it; a preset of all settings does not.
  std::string whole, presetText;
  buildSettingsText(f.model(), whole, ID_SAVE_TOTALINI, false, -1, false);
  buildSettingsText(f.model(), presetText, ID_SAVE_ALLSETTINGS, false, -1, false);
  EXPECT_STREQ(parsed(whole).get(section, key, "-"), "10.0.0.0/8");
  EXPECT_FALSE(parsed(presetText).hasKey(section, key));

  // An export of a preset file that holds it drops it.
  const std::string path = home.file("holding.qls");
  writeFile(path, text + "[Common]\nkept=1\n");
  PresetEntry entry;
  entry.init(0, -1);
  entry.setPath(path);
  const std::string target = home.file("export.qls");
  ASSERT_TRUE(exportPreset(f.model(), entry, 5, target.c_str(), -1));
  SettingsMap exported = parsed(readFile(target));
  EXPECT_FALSE(exported.hasKey(section, key));
  EXPECT_STREQ(exported.get("Common", "kept", "-"), "1");
}

// A processing preset changes only the processing slot.
TEST(PresetStore, ProcessingPresetSetsOnlyItsSlot) {
  TempFolder home;
  InstanceFixture f(home.path);
  PresetStore& store = *f.store;
  ASSERT_GE(store.shown.size(), 2u);
  PresetEntry* other = store.findByPath(kFirstStartRepairPreset);
  ASSERT_NE(other, nullptr);
  for (int slot : {0, 2, 4}) store.setActivePreset(other, slot);

  const std::string path = f.processing.presetFolder + "proc.qls";
  writeFile(path, "[Preset info]\nName=Proc\nAuthor=Me\n");
  PresetEntry* proc = store.rescan(path.c_str());
  ASSERT_NE(proc, nullptr);
  ASSERT_TRUE(loadSettings(f.model(), false, path.c_str(), ID_SAVE_PROCESSING, false, -1));
  EXPECT_EQ(f.text(ID_PRESETBREVIK_ACTIVE_PROCESSING), "proc.qls");
  EXPECT_EQ(std::atoi(f.text(ID_PRESETBREVIK_ACTIVE_PROCESSING_H).c_str()), proc->id);
  for (int32_t id : {ID_PRESETBREVIK_ACTIVE_CONFIG, ID_PRESETBREVIK_ACTIVE_REPAIR,
                     ID_PRESETBREVIK_ACTIVE_TRANSMITTER})
    EXPECT_EQ(f.text(id), kFirstStartRepairPreset) << id;
  EXPECT_EQ(store.currentInfo.name, "Proc");
  EXPECT_GT(proc->activation, 0);
}

// The id of a preset is h = c + 37 h over its shown name, low 24 bits; it
// does not depend on the folder.
TEST(PresetStore, IdsComeFromTheShownName) {
  auto expected = [](const std::string& name) {
    uint64_t h = 0;
    for (unsigned char c : name) h = (c + 37 * h) % 4294967296ull;
    return static_cast<int32_t>(h % 16777216);
  };
  for (const char* name : {"a.qls", "R01300_-_Standard_declipping.qls", "\xC3\xA9t\xC3\xA9.qls"})
    EXPECT_EQ(presetId(name), expected(name)) << name;
  PresetEntry one, two;
  one.init(0, -1);
  two.init(0, -1);
  one.setPath("/x/y/name.qls");
  two.setPath("/other/name.qls");
  EXPECT_EQ(one.id, two.id);
}

TEST(PresetStore, UniquePresetPaths) {
  TempFolder folder;
  const std::string base = folder.path + "/";
  // 2021-03-04 05:06:07 UTC.
  const int64_t when = 1614834367;
  struct Case {
    const char* author;
    const char* name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Jo Doe", "a/b", base + "Jo_Doe_-_a_b_-_2021-03-04_05-06-07.qls"},
      {"", "Name", base + "_-_Name_-_2021-03-04_05-06-07.qls"},
      {"A@!#()", "", base + "A@!#()_-__-_2021-03-04_05-06-07.qls"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(makeUniquePresetPath(base, c.author, c.name, when), c.expected) << c.author;
  std::string taken = makeUniquePresetPath(base, "x", "y", when);
  writeFile(taken, "");
  std::string next = makeUniquePresetPath(base, "x", "y", when);
  EXPECT_EQ(next, base + "x_-_y_-_2021-03-04_05-06-07.1.qls");
  std::string longName(300, 'n');
  EXPECT_LE(makeUniquePresetPath(std::string(200, 'f') + "/", longName, longName, when).size(),
            kSettingsPathLimit);
}

// Every built-in preset's Description fits the store's room whole: a
// longer one would be shown cut off in the middle of a sentence.
TEST(PresetStore, BuiltInDescriptionsFitWhole) {
  TempFolder home;
  InstanceFixture f(home.path);
  PresetStore& store = *f.store;
  store.rescan(nullptr);
  for (int32_t i = 0; i < builtInPresetTable.count; ++i) {
    const std::string_view text = builtInPresetTable.textAt(i);
    const size_t at = text.find("\nDescription=");
    if (at == std::string_view::npos) continue;
    std::string_view written = text.substr(at + 13);
    written = written.substr(0, written.find_first_of("\r\n"));
    EXPECT_LE(written.size(), kPresetDescriptionCapacity) << builtInPresetTable.names[i];
    const PresetEntry* entry = store.findByPath(builtInPresetTable.names[i]);
    ASSERT_NE(entry, nullptr) << builtInPresetTable.names[i];
    EXPECT_EQ(entry->description, written) << builtInPresetTable.names[i];
  }
}

// Rescans: files newest first, then the built-in presets in table order;
// upper-case extensions are not listed; a vanished file keeps its entry,
// marked deleted, and comes back with a cleared activation.
TEST(PresetStore, RescanRules) {
  TempFolder home;
  InstanceFixture f(home.path);
  PresetStore& store = *f.store;
  const std::string folder = f.processing.presetFolder;
  writeFile(folder + "old.qls", "[Preset info]\nDate=100\n");
  writeFile(folder + "new.qls", "[Preset info]\nDate=300\n");
  writeFile(folder + "mid.qls", "[Preset info]\nDate=200\nName=Middle\n");
  writeFile(folder + "upper.QLS", "[Preset info]\nDate=999\n");
  store.rescan(nullptr);
  ASSERT_EQ(store.shown.size(), 3u + builtInPresetTable.count);
  EXPECT_STREQ(store.shown[0]->displayName(), "new.qls");
  EXPECT_STREQ(store.shown[1]->displayName(), "mid.qls");
  EXPECT_EQ(store.shown[1]->name, "Middle");
  EXPECT_STREQ(store.shown[2]->displayName(), "old.qls");
  for (int32_t i = 0; i < builtInPresetTable.count; ++i) {
    EXPECT_EQ(store.shown[3 + i]->path, builtInPresetTable.names[i]);
    EXPECT_EQ(store.shown[3 + i]->position, 3 + i);
  }
  PresetEntry* mid = store.findByPath(folder + "mid.qls");
  store.markActivated(mid);
  ASSERT_GT(mid->activation, 0);
  unlink((folder + "mid.qls").c_str());
  store.rescan(nullptr);
  EXPECT_TRUE(mid->deleted);
  EXPECT_EQ(mid->position, -1);
  EXPECT_EQ(store.findByPath(folder + "mid.qls"), nullptr);
  writeFile(folder + "mid.qls", "[Preset info]\nDate=200\n");
  EXPECT_EQ(store.rescan((folder + "mid.qls").c_str()), mid);
  EXPECT_FALSE(mid->deleted);
  EXPECT_EQ(mid->activation, -1);

  // The presets browser lists the store.
  PresetStoreAccess* access = store.access();
  ASSERT_EQ(access->count(), static_cast<int32_t>(store.shown.size()));
  EXPECT_STREQ(access->storedText(0), (folder + "new.qls").c_str());
  EXPECT_TRUE(access->builtIn(access->count() - 1));
}

// Deleting keeps the file as ".bak"; an unchanged update does not touch the
// file; a changed one stores an escaped description.
TEST(PresetStore, DeleteAndUpdate) {
  TempFolder home;
  InstanceFixture f(home.path);
  PresetStore& store = *f.store;
  const std::string path = f.processing.presetFolder + "p.qls";
  writeFile(path, "[Preset info]\nName=N\nAuthor=A\nDescription=one\\ntwo\n[S]\nk=1\n");
  PresetEntry* entry = store.rescan(path.c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->description, "one\ntwo");

  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  sleep(1);
  ASSERT_TRUE(updatePresetFileInfo(*entry, store));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
  entry->name = "Renamed";
  entry->description = "three\nfour";
  ASSERT_TRUE(updatePresetFileInfo(*entry, store));
  SettingsMap map = parsed(readFile(path));
  EXPECT_STREQ(map.get("Preset info", "Name", "-"), "Renamed");
  EXPECT_STREQ(map.get("Preset info", "Description", "-"), "three\\nfour");
  EXPECT_STREQ(map.get("S", "k", "-"), "1");

  ASSERT_TRUE(deletePresetFile(f.model(), *entry));
  EXPECT_FALSE(fileExists(path));
  EXPECT_TRUE(fileExists(path + ".bak"));
  EXPECT_EQ(store.findByPath(path), nullptr);
  // Already gone: still reported as deleted.
  EXPECT_TRUE(deletePresetFile(f.model(), *entry));
  // A built-in preset cannot be deleted.
  PresetEntry* builtIn = store.findByPath(kFirstStartRepairPreset);
  ASSERT_NE(builtIn, nullptr);
  EXPECT_FALSE(deletePresetFile(f.model(), *builtIn));
}

// What the preset folder holds that cannot be read or replaced is said, not
// passed over: a rescan names a file over the size limit or a folder named
// as a preset once (and lists it), an update of a damaged preset keeps its
// bytes in a dated copy before the rewrite, one of a file with no setting
// is refused, and a delete leaves a folder at ".bak" alone.
TEST(PresetStore, FilesItCannotReadOrReplaceAreReported) {
  TempFolder home;
  InstanceFixture f(home.path);
  PresetStore& store = *f.store;
  auto* errors = dynamic_cast<ErrorListOwner*>(f.param(kErrorListId));
  ASSERT_NE(errors, nullptr);
  auto shownTimes = [&](const std::string& start) {
    int32_t times = 0;
    for (const ErrorListEntry& entry : errors->errorList().slots)
      if (entry.count != 0 && entry.text.rfind(start, 0) == 0) times += entry.count;
    return times;
  };
  const std::string folder = f.processing.presetFolder;
  struct Unreadable {
    const char* name;
    const char* reason;
  };
  const std::string large = folder + "large.qls";
  writeFile(large, "[Preset info]\nName=Large\n");
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kSettingsFileLimit) + 1), 0);
  ASSERT_EQ(mkdir((folder + "folder.qls").c_str(), 0700), 0);
  for (int32_t scan = 0; scan < 2; ++scan) store.rescan(nullptr);
  for (Unreadable u :
       {Unreadable{"large.qls", "larger than"}, Unreadable{"folder.qls", "irector"}}) {
    const std::string start = "Preset " + folder + u.name + " could not be read (";
    EXPECT_EQ(shownTimes(start), 1) << u.name;
    PresetEntry* entry = store.findByPath(folder + u.name);
    ASSERT_NE(entry, nullptr) << u.name;
    EXPECT_EQ(entry->name, "") << u.name;
    for (const ErrorListEntry& e : errors->errorList().slots) {
      if (e.count != 0 && e.text.rfind(start, 0) == 0) {
        EXPECT_NE(e.text.find(u.reason), std::string::npos) << e.text;
      }
    }
  }

  // Damaged: rewritten from what its parse kept, the bytes kept first.
  const std::string damaged = folder + "damaged.qls";
  const std::string bytes = "[Preset info]\nName=Old\n[S\nk=1\n[T]\nj=2\n";
  writeFile(damaged, bytes);
  PresetEntry* entry = store.rescan(damaged.c_str());
  ASSERT_NE(entry, nullptr);
  entry->name = "New";
  ASSERT_TRUE(updatePresetFileInfo(*entry, store));
  std::vector<std::string> copies;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* d = readdir(dir))
      if (std::strncmp(d->d_name, "damaged.qls.damaged-", 20) == 0) copies.push_back(d->d_name);
    closedir(dir);
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readFile(folder + copies[0]), bytes);
  SettingsMap map = parsed(readFile(damaged));
  EXPECT_STREQ(map.get("Preset info", "Name", "-"), "New");
  EXPECT_STREQ(map.get("T", "j", "-"), "2");
  // Once whole, a further update makes no copy.
  entry->name = "Newer";
  ASSERT_TRUE(updatePresetFileInfo(*entry, store));
  int32_t copiesAfter = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* d = readdir(dir))
      copiesAfter += std::strncmp(d->d_name, "damaged.qls.damaged-", 20) == 0;
    closedir(dir);
  }
  EXPECT_EQ(copiesAfter, 1);

  // No setting at all: not rewritten into a file of its preset info alone.
  const std::string noise = folder + "noise.qls";
  writeFile(noise, "\x01\x02 not settings\n");
  entry = store.rescan(noise.c_str());
  ASSERT_NE(entry, nullptr);
  entry->name = "Named";
  EXPECT_FALSE(updatePresetFileInfo(*entry, store));
  EXPECT_EQ(readFile(noise), "\x01\x02 not settings\n");
  EXPECT_EQ(shownTimes("Preset info not saved: " + noise + " is not a settings file"), 1);

  // A folder at ".bak": the preset stays, the folder and what it holds too.
  const std::string kept = folder + "kept.qls";
  writeFile(kept, "[Preset info]\nName=Kept\n[S]\nk=1\n");
  ASSERT_EQ(mkdir((kept + ".bak").c_str(), 0700), 0);
  writeFile(kept + ".bak/inside", "x");
  entry = store.rescan(kept.c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(deletePresetFile(f.model(), *entry));
  EXPECT_TRUE(fileExists(kept));
  EXPECT_EQ(readFile(kept + ".bak/inside"), "x");
  EXPECT_EQ(store.findByPath(kept), entry);
  EXPECT_EQ(shownTimes("Preset " + kept + " not deleted: " + kept + ".bak is a directory"), 1);
}

// Exporting a built-in preset with all settings writes every one of its
// sections with LF ends.
TEST(PresetStore, ExportOfABuiltInPreset) {
  TempFolder home;
  InstanceFixture f(home.path);
  PresetEntry* builtIn = f.store->findByPath(kFirstStartRepairPreset);
  ASSERT_NE(builtIn, nullptr);
  const std::string target = home.file("out.qls");
  ASSERT_TRUE(exportPreset(f.model(), *builtIn, 5, target.c_str(), -1));
  std::string text = readFile(target);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  SettingsMap original;
  ASSERT_TRUE(
      parseSettingsText(true, kFirstStartRepairPreset, original, false, &builtInPresetTable));
  SettingsMap exported = parsed(text);
  for (const auto& [section, keys] : original.sections)
    EXPECT_TRUE(exported.hasSection(section)) << section;
  EXPECT_STREQ(exported.get("Preset info", "Name", "-"), "Standard declipping");
}

// In selection mode an unticked page's items stay out of a save, its
// contains key says "0", and a load leaves the page's items alone.
TEST(PresetStore, SelectionModeSaveAndLoad) {
  TempFolder home;
  InstanceFixture f(home.path);
  PageSelectionTree* tree = f.session().pageSelection;
  ASSERT_NE(tree, nullptr);
  Parameter* item = f.param(PARAM_Dualband_UseTwoBands);
  ASSERT_NE(item, nullptr);
  // The page the item sits on.
  int32_t index = f.model().indexOf(item->id);
  PSubLevel* page = nullptr;
  for (int32_t i = index; i >= 0 && page == nullptr; --i)
    if (f.model().at(i)->kind == TYPE_SUBLEVEL) page = static_cast<PSubLevel*>(f.model().at(i));
  ASSERT_NE(page, nullptr);
  std::vector<const PageNode*> stack(tree->roots.begin(), tree->roots.end());
  PageNode* node = nullptr;
  while (!stack.empty() && node == nullptr) {
    const PageNode* n = stack.back();
    stack.pop_back();
    if (n->id == page->id) node = const_cast<PageNode*>(n);
    for (const PageNode* c : n->children) stack.push_back(c);
  }
  ASSERT_NE(node, nullptr);
  PageNode* target = node->twin && node->twin->parent == node ? node->twin : node;

  target->checks[kIncludeSelection][0].state = 0;
  std::string text;
  buildSettingsText(f.model(), text, ID_SAVE_SELECTED_SUBLEVELS, false, 0, false);
  SettingsMap map = parsed(text);
  EXPECT_FALSE(map.hasKey(item->sectionName(), item->entryName(0)));
  if (page->hasGroupName) {
    EXPECT_STREQ(map.get("Preset info", page->selectionLabel(target != node).c_str(), "-"), "0");
  }
  target->checks[kIncludeSelection][0].state = 2;

  // Load with the page unticked in the load selection: the value stays.
  const std::string before = f.text(item->id);
  const std::string other = before == "3" ? "2" : "3";
  SettingsMap load = parsed("[" + std::string(item->sectionName()) + "]\n" + item->entryName(0) +
                            "=" + other + "\n");
  target->checks[kLoadSelection][0].state = 0;
  applySettings(f.model(), false, load, ID_SAVE_SELECTED_SUBLEVELS, false, "x", 0);
  EXPECT_EQ(f.text(item->id), before);
  target->checks[kLoadSelection][0].state = 2;
  applySettings(f.model(), false, load, ID_SAVE_SELECTED_SUBLEVELS, false, "x", 0);
  EXPECT_EQ(f.text(item->id), other);
}

// Contains keys read "Yes"/"No" like "1"/"0"; a missing one is undecided
// unless the text's sections decide it.
TEST(PresetStore, ContainsKeysReadYesAndNo) {
  TempFolder home;
  InstanceFixture f(home.path);
  PageSelectionTree* tree = f.session().pageSelection;
  const PageNode* named = nullptr;
  for (const PageNode* r : tree->roots)
    if (r->page->hasGroupName && r->twin == nullptr) {
      named = r;
      break;
    }
  ASSERT_NE(named, nullptr);
  const std::string key = named->page->selectionLabel(false);
  struct Case {
    const char* value;
    int32_t expected;
  };
  for (const Case& c : std::vector<Case>{{"Yes", 1}, {"No", 0}, {"1", 1}, {"0", 0}}) {
    SettingsMap map = parsed(std::string("[Preset info]\n") + key + "=" + c.value + "\n");
    PresetEntry entry;
    EXPECT_EQ(tree->readContainsKeys(entry, map, named), c.expected) << c.value;
    ASSERT_FALSE(entry.pages.empty());
    EXPECT_EQ(entry.pages.back().first, named->id);
  }
}

// Saving over a folder that is not there fails, is posted to the error
// list and leaves the auto-save pending.
TEST(SafeSave, FailedAutoSaveIsReportedAndStaysPending) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  f.session().autoSavePending = true;
  const std::string path = home.file("missing/quillon.rc");
  EXPECT_FALSE(saveSettingsFile(f.model(), path.c_str(), ID_SAVE_TOTALINI, false, true, -1));
  EXPECT_TRUE(f.session().autoSavePending.load());
  auto* errors = dynamic_cast<ErrorListOwner*>(f.param(kErrorListId));
  ASSERT_NE(errors, nullptr);
  EXPECT_NE(errors->errorList().slots[0].text.find("Could not save settings file"),
            std::string::npos);
  // The whole settings file is for its owner only.
  const std::string good = home.file("quillon.rc");
  ASSERT_TRUE(saveSettingsFile(f.model(), good.c_str(), ID_SAVE_TOTALINI, false, true, -1));
  struct stat st;
  ASSERT_EQ(stat(good.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A failed save's message names the path, the step and the reason, and the
// next successful save of that kind withdraws it; a failed preset save is
// its own message.
TEST(SafeSave, NextSuccessWithdrawsTheFailedSaveMessage) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  auto* errors = dynamic_cast<ErrorListOwner*>(f.param(kErrorListId));
  ASSERT_NE(errors, nullptr);
  auto shown = [&](const std::string& text) {
    for (const ErrorListEntry& entry : errors->errorList().slots)
      if (entry.count != 0 && entry.text == text) return true;
    return false;
  };
  const std::string own = f.processing.settingsPath;
  ASSERT_EQ(mkdir((own + ".bak").c_str(), 0700), 0);
  const std::string preset = home.file("none/p.qls");
  EXPECT_FALSE(saveSettingsFile(f.model(), own.c_str(), ID_SAVE_TOTALINI, false, true, -1));
  EXPECT_FALSE(saveSettingsFile(f.model(), preset.c_str(), ID_SAVE_AUDIO, false, true, -1));
  const std::string ownFailure =
      "Could not save settings file " + own + " at step check: " + own + ".bak is a directory";
  const std::string presetFailure = "Could not save settings file " + preset +
                                    " at step .NEW: " + preset + ".NEW: " + std::strerror(ENOENT);
  EXPECT_TRUE(shown(ownFailure));
  EXPECT_TRUE(shown(presetFailure));
  EXPECT_FALSE(fileExists(own));
  rmdir((own + ".bak").c_str());
  ASSERT_TRUE(saveSettingsFile(f.model(), own.c_str(), ID_SAVE_TOTALINI, false, true, -1));
  EXPECT_FALSE(shown(ownFailure));
  EXPECT_TRUE(shown(presetFailure));
}

// A pass on the window's or the remote's thread switches an item into the
// saved set and then gives it its value, while the auto-save writes the
// file: a save holds the item only with the value the pass gave it, never
// the one between its two steps.
TEST(SafeSave, ASaveNeverHoldsHalfAPass) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Model& model = f.model();
  const std::string path = home.file("quillon.rc");
  // A saved switch whose entry the whole file names once.
  PBool* item = nullptr;
  std::string entry;
  for (int32_t i = 0; i < model.count() && item == nullptr; ++i) {
    auto* b = dynamic_cast<PBool*>(model.at(i));
    if (b == nullptr || !b->isSaved() || b->guarded || b->entryName(0) == nullptr) continue;
    b->setValue(1);
    ASSERT_TRUE(saveSettingsFile(model, path.c_str(), ID_SAVE_TOTALINI, false, true, -1));
    const std::string text = readFile(path);
    const std::string line = "\n" + std::string(b->entryName(0)) + "=";
    const size_t at = text.find(line);
    if (at != std::string::npos && text.find(line, at + 1) == std::string::npos) {
      item = b;
      entry = line;
    }
  }
  ASSERT_NE(item, nullptr);
  const std::string on = item->settingText(0, 0);
  item->setValue(0);
  const std::string off = item->settingText(0, 0);
  ASSERT_NE(on, off);
  item->setSaveMode(false);

  std::atomic<bool> done{false};
  std::thread passes([&] {
    for (int32_t i = 0; !done.load(); ++i) {
      if (!lockPasses(model)) continue;
      if (i % 2 == 0) {
        item->setSaveMode(true);
        item->setValue(1);
      } else {
        item->setValue(0);
        item->setSaveMode(false);
      }
      model.passMutex.unlock();
      std::this_thread::yield();
    }
  });
  // A save waits for the pass lock a bounded time: under an emulator or on
  // a loaded machine beside this loop it may give up, which it reports; only
  // the saves written count (twenty, tried for two minutes at most), and the
  // loop is stopped before any check can end the test.
  int32_t half = 0, saved = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (saved < 20 && std::chrono::steady_clock::now() < end) {
    if (!saveSettingsFile(model, path.c_str(), ID_SAVE_TOTALINI, false, true, -1)) continue;
    ++saved;
    const std::string text = readFile(path);
    const size_t at = text.find(entry);
    if (at != std::string::npos && text.compare(at + entry.size(), off.size() + 1, off + "\n") == 0)
      ++half;
  }
  done = true;
  passes.join();
  EXPECT_GE(saved, 5) << "saves written beside the passes";
  EXPECT_EQ(half, 0) << "saves with the item and the value before the pass";
}

// The start-up's settings step: a settings file is loaded as the own file
// (guarded items included) with the GUI override file; without one the two
// first-start presets are loaded, which makes them the active presets.
TEST(PresetStore, StartFromSettingsFileOrFirstStartPresets) {
  TempFolder home, secondHome;
  {
    InstanceFixture f(home.path);
    ASSERT_FALSE(
        loadOwnSettingsFile(f.processing, f.processing.settingsPath.c_str(), false, false));
    // First start.
    PresetEntry* repair = f.store->findByPath(kFirstStartRepairPreset);
    ASSERT_NE(repair, nullptr);
    ASSERT_TRUE(loadSettings(f.model(), true, kFirstStartRepairPreset, ID_SAVE_REPAIR, false, -1));
    EXPECT_EQ(f.text(ID_PRESETBREVIK_ACTIVE_REPAIR), kFirstStartRepairPreset);
    EXPECT_EQ(f.text(ID_PRESETBREVIK_ACTIVE_PROCESSING), "");
  }
  {
    InstanceFixture f(secondHome.path);
    Parameter* whitelist = f.param(PARAM_WebServer_Whitelist);
    writeFile(f.processing.settingsPath + ".bak", "[" + std::string(whitelist->sectionName()) +
                                                      "]\n" + whitelist->entryName(0) +
                                                      "=192.168.0.0/16\n");
    ASSERT_TRUE(loadOwnSettingsFile(f.processing, f.processing.settingsPath.c_str(), false, false));
    EXPECT_EQ(f.text(PARAM_WebServer_Whitelist), "192.168.0.0/16");
  }
}

TEST(Protected, GuiOverrideHidesAndBlocks) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Parameter* a = f.param(PARAM_Dualband_UseTwoBands);
  Parameter* b = f.param(PARAM_MultibandEqualizerBeforeMultiband);
  applyGuiOverride(f.model(), std::to_string(a->id) + " hide\n" + std::to_string(b->id) +
                                  " block\nnonsense\n99999999999 hide\n-5 hide\n\n");
  EXPECT_FALSE(a->activeBase);
  EXPECT_TRUE(a->settable);
  EXPECT_TRUE(b->activeBase);
  EXPECT_FALSE(b->settable);
}

// The auto-save round writes the whole settings file once a quiet period
// passes with a change pending; a post restarts the wait.
TEST(SafeSave, AutoSaveAfterTheQuietPeriod) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  const std::string path = f.processing.settingsPath;
  int saves = 0;
  auto save = [&] {
    ++saves;
    saveSettingsFile(f.model(), path.c_str(), ID_SAVE_TOTALINI, false, true, -1);
  };
  std::vector<bool> posts = {true, false};  // a change arrives, then quiet
  size_t next = 0;
  auto wait = [&](int32_t ms) {
    EXPECT_EQ(ms, kAutoSaveQuietMs);
    return next < posts.size() ? static_cast<bool>(posts[next++]) : false;
  };
  f.session().markModifiedByUser();
  ASSERT_TRUE(f.session().autoSaveRound(wait, save));
  EXPECT_EQ(saves, 0);
  ASSERT_TRUE(f.session().autoSaveRound(wait, save));
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(fileExists(path));
  ASSERT_TRUE(f.session().autoSaveRound(wait, save));
  EXPECT_EQ(saves, 1);  // nothing pending any more
}

// Damaged and huge texts applied as presets leave the model working and
// every text within its capacity.
TEST(BadInput, DamagedTextsApplyWithoutHarm) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  std::string good;
  randomiseSavedItems(f.model(), 5);
  buildSettingsText(f.model(), good, ID_SAVE_ALLSETTINGS, false, -1, false);
  std::mt19937 random(77);
  for (int round = 0; round < 40; ++round) {
    std::string text = good.substr(0, random() % good.size());
    for (int e = 0; e < 50; ++e) {
      size_t at = random() % (text.size() + 1);
      text.insert(at, 1, static_cast<char>(random() % 256));
    }
    SettingsMap map = parsed(text);
    applySettings(f.model(), false, map, ID_SAVE_ALLSETTINGS, false, "x", -1);
  }
  SettingsMap huge = parsed("[Preset info]\nSoftware version=1e999\n[Common]\n" +
                            std::string(100000, 'k') + "=1\n");
  applySettings(f.model(), false, huge, ID_SAVE_TOTALINI, false, "x", -1);
  for (int32_t i = 0; i < f.model().count(); ++i) {
    auto* t = dynamic_cast<TextParameter*>(f.model().at(i));
    SettingTextArea area;
    if (t && t->settingValueText(0, 0, area)) {
      EXPECT_LE(std::strlen(t->settingValueText(0, 0, area)), static_cast<size_t>(t->capacity));
    }
  }
}

}  // namespace quillon

namespace quillon {

// An older progressive band ratio moves to the band's maximum ratio and the
// band's own ratio becomes 1; a file that says it is converted keeps both.
TEST(RoundTrip, ProgressiveBandRatiosOfOlderTexts) {
  struct Case {
    bool updated;
    double ratio, ratioMax;
  };
  for (const Case& c : std::vector<Case>{{false, 1.0, 3.0}, {true, 3.0, -1.0}}) {
    TempFolder home;
    InstanceFixture f(home.path, false);
    Parameter* ratio = f.param(PARAM_Multiband3_ratio_band1);
    Parameter* ratioMax = f.param(PARAM_Multiband3_ratio_band1_max);
    ASSERT_NE(ratio, nullptr);
    ASSERT_NE(ratioMax, nullptr);
    const double maxBefore = std::atof(f.text(PARAM_Multiband3_ratio_band1_max).c_str());
    std::string text = "[Multiband Compressor 3]\nRatio progressive band 2=1\n" +
                       std::string(ratio->entryName(0)) + "=3\n";
    if (c.updated) text += "Ratio progressive band 2 __UPDATED__=1\n";
    SettingsMap map;
    parseSettingsBuffer(text, false, map);
    applySettings(f.model(), false, map, ID_SAVE_PROCESSING, false, "x", -1);
    EXPECT_DOUBLE_EQ(std::atof(f.text(PARAM_Multiband3_ratio_band1).c_str()), c.ratio);
    EXPECT_DOUBLE_EQ(std::atof(f.text(PARAM_Multiband3_ratio_band1_max).c_str()),
                     c.ratioMax < 0 ? maxBefore : c.ratioMax);
    EXPECT_EQ(f.text(PARAM_Multiband3_ratio_progressive_UPDATED_band1), "1");
  }
}

// A load marks itself in the flags the passes read, without the pass lock,
// while the window's or the web server's passes run: under the thread
// sanitizer a plain flag there is a race it reports.
TEST(PresetStore, LoadFlagIsReadWholeByAPassRunningMeanwhile) {
  TempFolder home;
  InstanceFixture f(home.path);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> passes{0};
  std::thread window([&] {
    while (!stop.load()) {
      f.model().updateVisibility();
      passes.fetch_add(1);
    }
  });
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t before = passes.load();
    EXPECT_TRUE(loadSettings(f.model(), true, kFirstStartRepairPreset, ID_SAVE_REPAIR, false, -1));
    while (passes.load() < before + 2) std::this_thread::yield();  // passes before and after
  }
  stop = true;
  window.join();
  EXPECT_EQ(f.text(ID_PRESETBREVIK_ACTIVE_REPAIR), kFirstStartRepairPreset);
}

}  // namespace quillon
