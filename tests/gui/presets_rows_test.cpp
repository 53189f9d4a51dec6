#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/widgets/presets/preset_rows.h"
#include "presets_fake_store.h"

namespace quillon {

using presets_test::FakeStore;

namespace {

std::vector<std::string> shownNames(const PresetBrowser& browser) {
  std::vector<std::string> names;
  for (const PresetListRow* row : browser.shownRows()) names.push_back(row->name);
  return names;
}

// Two user presets (newest first, as the store keeps them) and two
// built-in ones; names that differ only in case and by a suffix.
void fill(FakeStore& store) {
  store.entries = {
      {false, 7, 2000, "/p/b.qls", "abcd", "Ann", "Loud\r\nand bright", {{30, 0}}},
      {false, -1, 0, "/p/a.qls", "Zed", "Bob", "quiet", {{30, 1}}},
      {true, 9, 0, "Built A", "ABC", "Maker", "factory", {}},
      {true, -1, 0, "Built B", "abc", "Maker", "Voice ÄRGER", {}},
  };
}

}  // namespace

TEST(PresetRows, OrdersOfTheList) {
  FakeStore store;
  fill(store);
  PresetBrowser browser(store.access);
  browser.rebuildRows();
  EXPECT_EQ(shownNames(browser), (std::vector<std::string>{"abcd", "Zed", "ABC", "abc"}));

  // Most recently loaded first; never-loaded presets are not listed.
  browser.setSort(PresetBrowser::kByLastLoaded);
  EXPECT_EQ(shownNames(browser), (std::vector<std::string>{"ABC", "abcd"}));

  // Case is ignored (ABC and abc are equal, in either order) and a prefix
  // goes first.
  browser.setSort(PresetBrowser::kAlphabetical);
  std::vector<std::string> names = shownNames(browser);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{names[2], names[3]}),
            (std::vector<std::string>{"abcd", "Zed"}));
  EXPECT_TRUE((names[0] == "ABC" && names[1] == "abc") || (names[0] == "abc" && names[1] == "ABC"));

  // Back to store order: the never-loaded presets come back.
  browser.setSort(PresetBrowser::kByCreation);
  EXPECT_EQ(shownNames(browser).size(), 4u);
}

TEST(PresetRows, FiltersCategoryAndDates) {
  FakeStore store;
  fill(store);
  // A built-in text that carries a date of its own still shows none.
  store.entries[2].created = 3000;
  PresetBrowser browser(store.access);
  browser.rebuildRows();
  browser.setFilter(PresetBrowser::kShowBuiltIn);
  EXPECT_EQ(shownNames(browser), (std::vector<std::string>{"ABC", "abc"}));
  browser.setFilter(PresetBrowser::kShowUserSaved);
  EXPECT_EQ(shownNames(browser), (std::vector<std::string>{"abcd", "Zed"}));
  browser.setFilter(PresetBrowser::kShowAll);

  // A preset that says it holds none of the category page's settings is
  // not listed under that category; an unavailable category lists nothing.
  browser.setCategory(2, 30);
  EXPECT_EQ(shownNames(browser), (std::vector<std::string>{"Zed", "ABC", "abc"}));
  browser.setCategory(2, -1);
  EXPECT_TRUE(browser.shownRows().empty());
  EXPECT_TRUE(browser.showsNoResults());
  browser.setCategory(0, -1);
  EXPECT_FALSE(browser.showsNoResults());

  // Only a user preset with a creation time shows one.
  const PresetListRow* dated = browser.row("/p/b.qls");
  ASSERT_NE(dated, nullptr);
  EXPECT_FALSE(dated->dateText.empty());
  EXPECT_TRUE(browser.row("/p/a.qls")->dateText.empty());
  EXPECT_TRUE(browser.row("Built A")->dateText.empty());
  // CR LF in a description reads as one line feed.
  EXPECT_EQ(dated->description, "Loud\nand bright");
}

TEST(PresetRows, SearchFindsTheWholeTextInAnyFieldIgnoringCase) {
  FakeStore store;
  fill(store);
  PresetBrowser browser(store.access);
  browser.rebuildRows();
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {"abcd", "Zed", "ABC", "abc"}},
      {"ABC", {"abcd", "ABC", "abc"}},
      {"voice \xC3\xA4r", {"abc"}},  // a blank and a letter beyond ASCII, in the Description
      {"maker voice", {}},           // Author and Description are searched one by one
      {"d\nand b", {"abcd"}},        // across the line break CR LF became
      {"bright loud", {}},           // the text as typed, not its words
      {"nothing-like-it", {}},
  };
  for (const Case& c : cases) {
    browser.setSearchText(c.text);
    EXPECT_EQ(shownNames(browser), c.names) << c.text;
    EXPECT_EQ(browser.showsNoResults(), c.names.empty()) << c.text;
  }
}

TEST(PresetRows, AVanishedPresetKeepsItsRowHiddenAndReturns) {
  FakeStore store;
  fill(store);
  PresetBrowser browser(store.access, true);
  EXPECT_EQ(browser.rowTextCount(), 1);
  browser.rebuildRows();
  const PresetListRow* row = browser.row("/p/a.qls");
  FakeStore::Entry gone = store.entries[1];
  store.entries.erase(store.entries.begin() + 1);
  browser.rebuildRows();
  EXPECT_EQ(browser.row("/p/a.qls"), row);
  EXPECT_TRUE(row->hidden);
  EXPECT_EQ(shownNames(browser), (std::vector<std::string>{"abcd", "ABC", "abc"}));
  store.entries.insert(store.entries.begin(), gone);
  browser.rebuildRows();
  EXPECT_EQ(browser.row("/p/a.qls"), row);
  EXPECT_FALSE(row->hidden);
  EXPECT_EQ(shownNames(browser).front(), "Zed");
  EXPECT_EQ(browser.list().size(), 4u);
}

// Typed texts: cut between characters, NUL and control characters never
// kept, line breaks only in the Description.
TEST(PresetRows, TypedTextsAreCutAndCleaned) {
  const std::string ae = "\xC3\xA4";            // 2 bytes
  const std::string euro = "\xE2\x82\xAC";      // 3 bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // 4 bytes
  struct Case {
    std::string typed;
    size_t capacity;
    bool multiLine;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", 64, false, "plain"},
      {std::string(63, 'a') + ae, 64, false, std::string(63, 'a')},
      {std::string(62, 'a') + ae, 64, false, std::string(62, 'a') + ae},
      {std::string(62, 'a') + euro, 64, false, std::string(62, 'a')},
      {std::string(61, 'a') + clef, 64, false, std::string(61, 'a')},
      {std::string(60, 'a') + clef + "b", 64, false, std::string(60, 'a') + clef},
      {std::string("a\0b", 3), 64, false, "ab"},
      {"one\ntwo\r\nthree\rfour", 64, false, "one two three four"},
      {"one\ntwo\r\nthree\rfour", 384, true, "one\ntwo\nthree\nfour"},
      {"bell\a esc\x1b", 64, false, "bell esc"},
      {std::string(383, 'd') + "\n", 384, true, std::string(383, 'd') + "\n"},
      {std::string(384, 'd') + "\n", 384, true, std::string(384, 'd')},
      {std::string(383, 'd') + euro, 384, true, std::string(383, 'd')},
  };
  for (const Case& c : cases) {
    std::string out = cleanPresetText(c.typed, c.capacity, c.multiLine);
    EXPECT_EQ(out, c.expected) << c.typed.size();
    EXPECT_LE(out.size(), c.capacity);
    EXPECT_EQ(out.find('\0'), std::string::npos);
    if (!c.multiLine) {
      EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
    }
  }
}

}  // namespace quillon
