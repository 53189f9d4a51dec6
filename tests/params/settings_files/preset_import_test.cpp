/*
 * Checks the two ways a preset file gets into the preset folder: importing a file from elsewhere
 * and saving the ticked pages of the page tree. Each test builds its instance on a temporary home,
 * calls the import or save through the session, then compares the store's list with what the
 * written file parses back to. The store, the page tree and the parameters belong to one fixture,
 * so states set on tree nodes or in the new preset's fields must be in place before the save reads
 * them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "params/lists/pages.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

// The parse result is dropped; a failed read shows up in the callers' checks, which pass "-" or
// "0" as the fallback for a missing key.
SettingsMap parsedFile(const std::string& path) {
  SettingsMap map;
  parseSettingsFile(path.c_str(), map);
  return map;
}

// Depth-first walk with its own stack, the last root and last child first; nullptr when no node
// has the id.
PageNode* findNode(PageSelectionTree& tree, int32_t id) {
  std::vector<PageNode*> stack(tree.roots.begin(), tree.roots.end());
  while (!stack.empty()) {
    PageNode* n = stack.back();
    stack.pop_back();
    if (n->id == id) return n;
    for (PageNode* c : n->children) stack.push_back(c);
  }
  return nullptr;
}

}  // namespace

// An import copies the file under a fresh name each time, completes its
// "[Preset info]" (a file without a date takes the import's), leaves
// guarded keys out and lists the copy.
TEST(PresetStore, ImportTwice) {
  TempFolder home;
  InstanceFixture f(home.path);
  Parameter* whitelist = f.param(PARAM_WebServer_Whitelist);
  const std::string source = home.file("my.qls");
  writeFile(source, "[Common]\nk=1\n[" + std::string(whitelist->sectionName()) + "]\n" +
                        whitelist->entryName(0) + "=0.0.0.0/0\n");
  const size_t before = f.store->shown.size();
  // Whole seconds taken on both sides of the imports, so the date check includes both ends.
  const int64_t started = static_cast<int64_t>(std::time(nullptr));
  ASSERT_TRUE(importPresetFile(f.session(), source.c_str()));
  ASSERT_TRUE(importPresetFile(f.session(), source.c_str()));
  const int64_t ended = static_cast<int64_t>(std::time(nullptr));
  ASSERT_EQ(f.store->shown.size(), before + 2);
  // Relies on the new copies standing at the front of the shown list.
  PresetEntry* first = f.store->shown[0];
  PresetEntry* second = f.store->shown[1];
  EXPECT_NE(first->path, second->path);
  for (PresetEntry* e : {first, second}) {
    // rfind with position 0 matches only at the start, so this is a prefix test; the name "my"
    // comes from my.qls.
    EXPECT_EQ(e->path.rfind(f.processing.presetFolder + "Unknown_author_-_my_-_", 0), 0u)
        << e->path;
    EXPECT_EQ(e->path.find("1970-01-01"), std::string::npos) << e->path;
    SettingsMap map = parsedFile(e->path);
    EXPECT_STREQ(map.get("Preset info", "Name", "-"), "my");
    EXPECT_STREQ(map.get("Preset info", "Author", "-"), "Unknown author");
    // A missing date reads as 0 and fails the lower bound below.
    const int64_t date = std::strtoll(map.get("Preset info", "Date", "0"), nullptr, 10);
    EXPECT_GE(date, started);
    EXPECT_LE(date, ended);
    EXPECT_EQ(e->date, date);
    EXPECT_STREQ(map.get("Common", "k", "-"), "1");
    EXPECT_FALSE(map.hasKey(whitelist->sectionName(), whitelist->entryName(0)));
    EXPECT_GT(e->activation, 0);
  }
  EXPECT_NE(first->activation, second->activation);
  EXPECT_EQ(readFile(source).find("[Common]"), 0u);  // the source stays as it was
}

// A file that holds no section, or no file, is refused.
TEST(BadInput, ImportOfATextWithoutSections) {
  TempFolder home;
  InstanceFixture f(home.path);
  const size_t before = f.store->shown.size();
  // Keys without a header, an empty file, and a header that lacks its closing bracket.
  for (const std::string& text :
       {std::string("k=1\nno header\n"), std::string(""), std::string("[broken\nk=1\n")}) {
    const std::string source = home.file("bad.qls");
    writeFile(source, text);
    EXPECT_FALSE(importPresetFile(f.session(), source.c_str())) << text;
  }
  EXPECT_FALSE(importPresetFile(f.session(), home.file("none.qls").c_str()));
  EXPECT_EQ(f.store->shown.size(), before);
}

// Saving the selected pages with only the processing page ticked stores a
// new preset that becomes the active preset of the processing slot alone.
TEST(PresetStore, SelectedPagesPresetSetsItsSlots) {
  TempFolder home;
  InstanceFixture f(home.path);
  PageSelectionTree& tree = *f.session().pageSelection;
  // States are 0 unticked, 1 partly ticked, 2 ticked. Clearing comes first, since the walk up from
  // the processing page may set a root to 1 again.
  for (PageNode* root : tree.roots) root->checks[kIncludeSelection][0].state = 0;
  PageNode* processing = findNode(tree, ID_SUBLEVEL_TOP2);
  ASSERT_NE(processing, nullptr);
  std::vector<PageNode*> stack{processing};
  while (!stack.empty()) {
    PageNode* n = stack.back();
    stack.pop_back();
    n->checks[kIncludeSelection][0].state = 2;
    for (PageNode* c : n->children) stack.push_back(c);
  }
  for (PageNode* n = processing->parent; n != nullptr; n = n->parent)
    n->checks[kIncludeSelection][0].state = 1;

  // Fills the repair slot beforehand, so the last check can tell an untouched slot from an
  // overwritten one.
  PresetEntry* repair = f.store->findByPath(kFirstStartRepairPreset);
  f.store->setActivePreset(repair, 2);
  f.store->newPreset.name = "Loud";
  f.store->newPreset.author = "Me";
  // The real line break must reach the file as a backslash and an n, as an entry takes one line.
  f.store->newPreset.description = "line\nbreak";
  ASSERT_TRUE(saveSelectedPagesPreset(f.session(), 0));
  const std::string path = f.store->newPreset.path;
  ASSERT_EQ(path.rfind(f.processing.presetFolder + "Me_-_Loud_-_", 0), 0u);
  SettingsMap map = parsedFile(path);
  EXPECT_STREQ(map.get("Preset info", "Name", "-"), "Loud");
  EXPECT_STREQ(map.get("Preset info", "Description", "-"), "line\\nbreak");
  EXPECT_STREQ(map.get("Preset info", "Contains Processing", "-"), "1");
  EXPECT_STREQ(map.get("Preset info", "Contains Cleanup", "-"), "0");
  PresetEntry* saved = f.store->findByPath(path);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(f.text(ID_PRESETBREVIK_ACTIVE_PROCESSING), saved->displayName());
  EXPECT_EQ(f.text(ID_PRESETBREVIK_ACTIVE_REPAIR), kFirstStartRepairPreset);
}

}  // namespace quillon
