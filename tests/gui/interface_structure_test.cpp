/*
 * Feeds JSON texts to the interface structure loader and checks the records it builds and the
 * reports it writes to stderr. Small helpers wrap a fragment into a whole document, read it with
 * stderr captured and step down to the first section, so that a test spells out just the part it
 * is about. The first tests cover refused documents and the limits on depth and size, the middle
 * ones how keys and positions turn into records. The last ones run in a temporary working folder
 * and cover the choice between a file and the built-in text.
 */
#include "gui/shell/interface_structure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace quillon {
namespace {

// GoogleTest allows one stderr capture at a time, so a caller must not have its own capture open.
// The capture ends before the return, which keeps later output out of errors.
std::unique_ptr<InterfaceStructure> readCapturing(const std::string& text, std::string& errors) {
  testing::internal::CaptureStderr();
  auto structure = readInterfaceStructure(text);
  errors = testing::internal::GetCapturedStderr();
  return structure;
}

// For documents that must load without a report. The check is not fatal: after a failure the
// structure still comes back and the calling test goes on.
std::unique_ptr<InterfaceStructure> readQuietly(const std::string& text) {
  std::string errors;
  auto structure = readCapturing(text, errors);
  EXPECT_EQ(errors, "") << text;
  return structure;
}

// contents is a complete JSON value. extra lands directly behind the url value, so it has to bring
// its own leading comma, as in , "navigationOptions": [...].
std::string onePageDocument(const std::string& contents, const std::string& extra = "") {
  return R"({"pages": [{"page": [23044, -1], "url": "/")" + extra + R"(, "pageContents": )" +
         contents + "}]}";
}

// items is the whole array text with its brackets, not a single item.
std::string section(const std::string& items) {
  return onePageDocument(R"([{"section": [100, -1], "sectionContents": )" + items + "}]");
}

// at() throws on an empty list, which GoogleTest reports as a failure of the test, where
// operator[] would be undefined behaviour. The reference points into the structure, so the caller
// must keep that alive.
const SectionRecord& firstSection(const InterfaceStructure& s) {
  return *s.pages.at(0)->sections.at(0);
}

// Each document is malformed in one way; the loader must report it under the
// right heading and hand back an empty structure, never a partial one.
TEST(InterfaceStructure, MalformedDocumentsGiveTheEmptyStructureWithTheirReport) {
  // The brackets balance, so this is well-formed JSON; it is refused for its depth alone and
  // therefore falls under the type heading, not the parse heading.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Three headings are told apart: text that is not JSON is a parse error, a missing key or a
  // value of the wrong kind a type error. A reference with fewer than two members, or with an id
  // such as 4294967296 that does not fit 32 bits, is a range error.
  const struct {
    const char* what;
    std::string text;
    const char* heading;
  } cases[] = {
      {"not JSON", "{pages:", "Error parsing structure file:\n"},
      {"empty text", " ", "Error parsing structure file:\n"},
      {"root array", "[]", "Type error in structure file\n"},
      {"root null", "null", "Type error in structure file\n"},
      {"no pages", R"({"meterPage": null})", "Type error in structure file\n"},
      {"page without url", R"({"pages": [{"page": [1, -1]}]})", "Type error in structure file\n"},
      {"page not an object", R"({"pages": [3]})", "Type error in structure file\n"},
      {"url a number", R"({"pages": [{"page": [1, -1], "url": 5}]})",
       "Type error in structure file\n"},
      {"short reference", R"({"pages": [{"page": [1], "url": "/"}]})",
       "Range error in structure file\n"},
      {"reference id beyond 32 bits", R"({"pages": [{"page": [4294967296, -1], "url": "/"}]})",
       "Range error in structure file\n"},
      {"reference id a string", R"({"pages": [{"page": ["1", -1], "url": "/"}]})",
       "Type error in structure file\n"},
      {"reference instance a string", R"({"pages": [{"page": [1, "a"], "url": "/"}]})",
       "Type error in structure file\n"},
      {"advanced a string", section(R"([{"menu": [1, -1], "advanced": "yes", "menuWidgets": []}])"),
       "Type error in structure file\n"},
      {"list group headers an object",
       section(R"([{"listGroup": [1, -1], "listGroupHeaders": {}, "listGroupWidgets": []}])"),
       "Type error in structure file\n"},
      {"row widgets not an array",
       section(R"([{"listGroup": [1, -1], "listGroupWidgets": [{"widgets": 3}]}])"),
       "Type error in structure file\n"},
      {"control group without contents", section(R"([{"controlGroup": [1, -1]}])"),
       "Type error in structure file\n"},
      {"render as text a string",
       onePageDocument("[]", R"(, "navigationOptions": [{"renderAsText": "no"}])"),
       "Type error in structure file\n"},
      {"nested far too deep", deep, "Type error in structure file\n"},
      {"a partly good document", R"({"pages": [{"page": [1, -1], "url": "/"}, {"page": [2, -1]}]})",
       "Type error in structure file\n"},
  };
  for (const auto& c : cases) {
    std::string errors;
    const auto structure = readCapturing(c.text, errors);
    EXPECT_TRUE(structure->pages.empty()) << c.what;
    EXPECT_EQ(structure->meterPage, nullptr) << c.what;
    // rfind with position 0 can match at the very start only, so this tests that the report begins
    // with the heading.
    EXPECT_EQ(errors.rfind(c.heading, 0), 0u) << c.what << ": " << errors;
    // Some detail has to follow the heading.
    EXPECT_GT(errors.size(), std::string(c.heading).size()) << c.what;
  }
}

// Unknown keys are skipped, so a deep one shows where the depth limit lies.
TEST(InterfaceStructure, NestingIsBoundedAtItsLimit) {
  // The root object takes one level itself, so kStructureMaxDepth - 1 arrays inside it just reach
  // the limit and one more array exceeds it.
  for (const int arrays : {kStructureMaxDepth - 1, kStructureMaxDepth}) {
    std::string pad = "0";
    // Wraps from the inside out: two rounds give [[0]].
    for (int i = 0; i < arrays; ++i) pad = "[" + pad + "]";
    std::string errors;
    const auto s =
        readCapturing(R"({"pages": [{"page": [1, -1], "url": "/"}], "pad": )" + pad + "}", errors);
    const bool within = arrays < kStructureMaxDepth;
    EXPECT_EQ(s->pages.size(), within ? 1u : 0u) << arrays;
    EXPECT_EQ(errors.empty(), within) << arrays << ": " << errors;
  }
}

// Sixteen megabytes exactly are read; one byte more is refused.
TEST(InterfaceStructure, DocumentsUpToSixteenMegabytesAreRead) {
  const std::string head = R"({"pages": [{"page": [1, -1], "url": "/"}], "pad": ")";
  for (const int64_t size : {kStructureMaxBytes, kStructureMaxBytes + 1}) {
    std::string text = head;
    // The 2 leaves room for the closing quote and brace added next, so that the text comes out at
    // exactly size bytes.
    text += std::string(static_cast<size_t>(size) - head.size() - 2, ' ');
    text += "\"}";
    ASSERT_EQ(static_cast<int64_t>(text.size()), size);
    std::string errors;
    const auto structure = readCapturing(text, errors);
    const bool within = size <= kStructureMaxBytes;
    EXPECT_EQ(structure->pages.size(), within ? 1u : 0u) << size;
    // An accepted document has no such heading at the start, for which rfind returns npos; a
    // refused one has it at position 0.
    EXPECT_EQ(errors.rfind("Type error in structure file\n", 0), within ? std::string::npos : 0u)
        << size;
  }
}

TEST(InterfaceStructure, ReferencesReadTheirFirstTwoMembers) {
  // A boolean selector reads as 1 or 0, members after the second are ignored, and fractions are
  // cut towards zero: 7.9 gives 7 and -1.5 gives -1. The last row holds the lowest 32-bit id and
  // the highest 16-bit selector.
  const struct {
    const char* ref;
    int32_t id;
    int16_t selector;
  } cases[] = {
      {"[20000, true]", 20000, 1}, {"[20000, false]", 20000, 0},
      {"[5, 0, 99, \"x\"]", 5, 0}, {"[7.9, -1.5]", 7, -1},
      {"[-1, -1]", -1, -1},        {"[-2147483648, 32767]", INT32_MIN, 32767},
  };
  for (const auto& c : cases) {
    const auto s =
        readQuietly(R"({"pages": [{"page": )" + std::string(c.ref) + R"(, "url": "/"}]})");
    // Fatal, because the lines below index the first page.
    ASSERT_EQ(s->pages.size(), 1u) << c.ref;
    EXPECT_EQ(s->pages[0]->page.id, c.id) << c.ref;
    EXPECT_EQ(s->pages[0]->page.instanceSelector, c.selector) << c.ref;
  }
}

TEST(InterfaceStructure, MenusTakeTheirWidgetsBeforeTheirColumns) {
  const auto s = readQuietly(section(R"([{"menu": [22320, -1], "url": "/soundcards",
      "advanced": true, "columnHeader": [9, -1],
      "menuWidgets": [{"widget": [1, -1], "group": "simple", "widgets": []}, 4,
                      {"group": "scaled", "advanced": true, "widgets": [{"widget": [2, -1]}]},
                      {"togglePage": [3, -1], "togglePageContents": [7,
                          {"section": [8, -1], "sectionContents": []}]}],
      "menuColumns": [{"menuWidgets": []}, {"menuWidgets": []}]}])"));
  const MenuRecord& menu = *firstSection(*s).items.at(0)->menu;
  EXPECT_EQ(menu.url, "/soundcards");
  // The single column comes from menuWidgets; had the two empty menuColumns been read, there would
  // be two.
  ASSERT_EQ(menu.columns.size(), 1u);
  const MenuColumnRecord& column = *menu.columns[0];
  EXPECT_TRUE(column.advanced);  // the menu's own, read by its single column
  EXPECT_TRUE(column.hasHeader);
  EXPECT_EQ(column.header.id, 9);
  ASSERT_EQ(column.entries.size(), 4u);
  // A widget entry wins over a group in the same object.
  ASSERT_NE(column.entries[0]->widget, nullptr);
  EXPECT_EQ(column.entries[0]->group, nullptr);
  // A non-object gives an empty entry, kept in its place.
  EXPECT_EQ(column.entries[1]->widget, nullptr);
  EXPECT_EQ(column.entries[1]->group, nullptr);
  EXPECT_EQ(column.entries[1]->togglePage, nullptr);
  const GroupRecord& group = *column.entries[2]->group;
  EXPECT_EQ(group.style, "scaled");
  EXPECT_TRUE(group.advanced);
  ASSERT_EQ(group.entries.size(), 1u);
  EXPECT_EQ(group.entries[0]->widget->ref.id, 2);
  const TogglePageRecord& toggle = *column.entries[3]->togglePage;
  EXPECT_EQ(toggle.title.id, 3);  // its own reference without a title
  EXPECT_EQ(toggle.titleContents, nullptr);
  // The 7 in togglePageContents leaves no section behind, whereas the 4 in menuWidgets kept its
  // place as an empty entry.
  ASSERT_EQ(toggle.sections.size(), 1u);
  EXPECT_EQ(toggle.sections[0]->section.id, 8);
}

TEST(InterfaceStructure, WidgetOptionsReadTheFirstKeyOfEachObject) {
  // An object with both renderAsIcon and mono yields just the icon; split over two objects, both
  // take effect. The policy is 0 when absent, 1 for exactly "fixed" and 2 for the other words
  // tried, "Fixed" included. Elements that are not objects are passed over without a report, and
  // an object in place of the array has its member values read as the elements.
  const struct {
    const char* options;
    const char* icon;
    int32_t policy;
    bool mono;
  } cases[] = {
      {R"([{"renderAsIcon": "fas fa-gear", "mono": true}])", "fas fa-gear", 0, false},
      {R"([{"renderAsIcon": "fas fa-gear"}, {"mono": true}])", "fas fa-gear", 0, true},
      {R"([{"sizePolicy": "fixed"}])", "", 1, false},
      {R"([{"sizePolicy": "Fixed"}])", "", 2, false},
      {R"([{"sizePolicy": "expanding"}, 3, null])", "", 2, false},
      {R"({"a": {"mono": true}})", "", 0, true},
  };
  for (const auto& c : cases) {
    const auto s = readQuietly(section(R"([{"menu": [1, -1], "menuWidgets": [{"widget": [2, -1],
        "widgetOptions": )" + std::string(c.options) +
                                       "}]}]"));
    const WidgetRef& w = *firstSection(*s).items.at(0)->menu->columns.at(0)->entries.at(0)->widget;
    EXPECT_EQ(w.iconSpec, c.icon) << c.options;
    EXPECT_EQ(w.sizePolicy, c.policy) << c.options;
    EXPECT_EQ(w.mono, c.mono) << c.options;
  }
}

TEST(InterfaceStructure, SectionsKeepEveryItemAndPagesOnlySectionsAndSubPages) {
  // pageContents holds a number, an object without a known key, an element with both section and
  // page keys, and a plain page. The first two vanish, which leaves one section and one sub-page.
  const auto s = readQuietly(R"({"pages": [{"page": [23044, -1], "url": "/", "pageTitle": {},
      "pageContents": [1, {"other": 2},
        {"section": [10, -1], "page": [11, -1], "url": "x",
         "sectionTitle": {"onWidget": [12, -1], "hearWidget": [13, 0]},
         "sectionContents": [1, {"menu": [22320, -1]}, {"unknown": 0}]},
        {"page": [20, -1], "url": "sub", "pageContents": []}]}]})");
  const PageRecord& p = *s->pages.at(0);
  ASSERT_NE(p.title, nullptr);  // an empty title object still counts
  EXPECT_EQ(p.title->onWidget, nullptr);
  ASSERT_EQ(p.sections.size(), 1u);  // an element with both keys is a section
  ASSERT_EQ(p.subPages.size(), 1u);
  EXPECT_EQ(p.subPages[0]->url, "sub");
  const SectionRecord& sec = *p.sections[0];
  ASSERT_NE(sec.title, nullptr);
  EXPECT_EQ(sec.title->onWidget->ref.id, 12);
  EXPECT_EQ(sec.title->hearWidget->ref.instanceSelector, 0);
  EXPECT_EQ(sec.title->locWidget, nullptr);
  // Unlike the page, the section keeps the number and the unknown object as empty items, so an
  // index into items matches the position in sectionContents.
  ASSERT_EQ(sec.items.size(), 3u);
  EXPECT_EQ(sec.items[0]->menu, nullptr);
  ASSERT_NE(sec.items[1]->menu, nullptr);
  EXPECT_EQ(sec.items[1]->menu->menu.id, 22320);
  // A menu with neither menuWidgets nor menuColumns is valid and simply has no columns.
  EXPECT_TRUE(sec.items[1]->menu->columns.empty());
  EXPECT_EQ(sec.items[2]->menu, nullptr);
  EXPECT_EQ(sec.items[2]->listGroup, nullptr);
}

TEST(InterfaceStructure, ListGroupRowsFillTheirColumnsByPosition) {
  // The document lists widgets by row, the record stores them by column: the widget at position i
  // of a row goes to column i, and a longer row adds columns as needed.
  const auto s = readQuietly(section(R"([{"listGroup": [500, -1], "advanced": true,
      "listGroupLabels": {"header": [501, -1], "labels": [{"widget": [502, -1]}, {"widget": [503, 0]}]},
      "listGroupHeaders": [{"widget": [510, -1], "advanced": true}],
      "listGroupWidgets": [
        {"widgets": [{"widget": [1, -1], "advanced": true}, {"widget": [2, -1]}, {"widget": [3, -1]}]},
        {"widgets": [{"widget": [4, -1]}, {"widget": [5, -1], "advanced": true}]},
        {"widgets": [{"widget": [6, -1]}, {"widget": [7, -1]}, {"widget": [8, -1]}, {"widget": [9, -1], "advanced": true}]}]}])"));
  const ListGroupRecord& list = *firstSection(*s).items.at(0)->listGroup;
  EXPECT_EQ(list.menu.id, 500);
  EXPECT_TRUE(list.advanced);
  EXPECT_EQ(list.rowCount, 3);
  ASSERT_TRUE(list.hasLabels);
  EXPECT_EQ(list.labelsHeader.id, 501);
  ASSERT_EQ(list.labels.size(), 2u);
  EXPECT_EQ(list.labels[1].instanceSelector, 0);
  ASSERT_EQ(list.columns.size(), 4u);
  // The rows hold 3, 2 and 4 widgets, so columns 0 and 1 get one from each row, column 2 from the
  // first and third, and column 3 from the third alone.
  const size_t entries[] = {3, 3, 2, 1};
  // The last row to reach a column decides its flag.
  const bool advanced[] = {false, false, false, true};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.columns[i]->entries.size(), entries[i]) << i;
    EXPECT_EQ(list.columns[i]->advanced, advanced[i]) << i;
  }
  // There is one header, so column 1 has none. The advanced flag on that header does not show in
  // column 0, which the rows left at false.
  EXPECT_TRUE(list.columns[0]->hasHeader);
  EXPECT_EQ(list.columns[0]->header.id, 510);
  EXPECT_FALSE(list.columns[1]->hasHeader);
  // Short rows leave no gaps: the first entry of this column comes from the third row, so an
  // entry's index is not its row number.
  EXPECT_EQ(list.columns[3]->entries[0]->widget->ref.id, 9);
}

TEST(InterfaceStructure, ControlGroupTabsIgnoreTheirColumnFlag) {
  const auto s = readQuietly(section(R"([{"controlGroup": [600, -1],
      "controlGroupLabels": {"header": [601, -1], "labels": []},
      "controlGroupContents": [{"menu": [602, -1], "advanced": true, "menuWidgets": [{"widget": [1, -1]}]}],
      "controlGroupComplement": {"advanced": true, "menuWidgets": [{"widget": [2, -1]}]}}])"));
  const ControlGroupRecord& group = *firstSection(*s).items.at(0)->controlGroup;
  EXPECT_EQ(group.controlGroup.id, 600);
  // An empty labels array still counts as labels, since the header is given.
  EXPECT_TRUE(group.hasLabels);
  ASSERT_EQ(group.menus.size(), 1u);
  EXPECT_TRUE(group.menus[0]->advanced);
  // The flag stays on the tab's menu. In a plain menu of a section the single column takes it
  // over, as the menu test above shows.
  EXPECT_FALSE(group.menus[0]->columns.at(0)->advanced);
  ASSERT_NE(group.complement, nullptr);
  // The complement carries no menu reference of its own, and the loader accepts that without a
  // report.
  EXPECT_TRUE(group.complement->advanced);
}

TEST(InterfaceStructure, TheMeterPageIsAlwaysAHomeEntry) {
  // Keys the checks below do not mention, such as top, notificationWidgets and show_in_views, must
  // not cause a report either, since the document is read quietly.
  const auto s = readQuietly(R"({"top": [22112, -1], "url": "/top", "notificationWidgets": [],
      "meterPage": {"page": [24499, -1], "url": "/overview", "showPageTitle": true,
        "navigationOptions": [{"topBarLocation": "center"}, {"forceToTopBar": true}],
        "meterBars": [{"title": [22111, -1], "meterBarMenus": [{"menu": [22320, -1], "url": "/ioconfig/soundcards",
          "show_in_views": 3}]}, {"meterBarMenus": []}]},
      "pages": {"b": {"page": [2, -1], "url": "two"}, "a": {"page": [1, -1], "url": "one"}}})");
  ASSERT_NE(s->meterPage, nullptr);
  const MeterPageRecord& meter = *s->meterPage;
  EXPECT_EQ(meter.page.id, 24499);
  EXPECT_TRUE(meter.showPageTitle);
  // None of the navigation options asks for this value; the meter page gets it regardless.
  EXPECT_EQ(meter.navigation.home, 1);
  EXPECT_EQ(meter.navigation.topBarLocation, 0);
  EXPECT_EQ(meter.navigation.forceToTopBar, 1);
  ASSERT_EQ(meter.meterBars.size(), 2u);
  EXPECT_TRUE(meter.meterBars[0]->hasTitle);
  EXPECT_FALSE(meter.meterBars[1]->hasTitle);
  EXPECT_EQ(meter.meterBars[0]->menus.at(0)->url, "/ioconfig/soundcards");
  // An object's members are read in key order.
  ASSERT_EQ(s->pages.size(), 2u);
  EXPECT_EQ(s->pages[0]->url, "one");
  EXPECT_EQ(s->pages[1]->url, "two");
}

// Gives each test an empty temporary folder as working directory, because the loader is called
// with bare file names. The working directory belongs to the whole process, so these tests must
// not share it with others running in threads beside them.
class StructureFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
    // writable array.
    char pattern[] = "/tmp/structure-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Must come before chdir, or the way back would be lost.
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    // rmdir removes empty folders only, so the file goes first. The result is ignored because a
    // test may have removed the file already.
    std::remove((folder_ + "/SA.json").c_str());
    EXPECT_EQ(chdir(previous_), 0);
    rmdir(folder_.c_str());
  }
  std::string folder_;
  char previous_[4096] = {};
};

TEST_F(StructureFile, AFileInTheWorkingFolderWinsOverTheBuiltInText) {
  // An empty string is how the callback says that it has no text for a name.
  const BuiltinStructureText builtin = [](const std::string& name) {
    return name == "SA.json" ? std::string(R"({"pages": [{"page": [1, -1], "url": "builtin"}]})")
                             : std::string();
  };
  testing::internal::CaptureStderr();
  auto s = loadInterfaceStructure("SA.json", builtin);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(s->pages.size(), 1u);
  EXPECT_EQ(s->pages[0]->url, "builtin");

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // loader opens the file.
  std::ofstream("SA.json") << R"({"pages": [{"page": [2, -1], "url": "file"}]})";
  testing::internal::CaptureStderr();
  s = loadInterfaceStructure("SA.json", builtin);
  // Loading from a file is announced, while the built-in text above loaded silently.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Interface structure was loaded from SA.json\n");
  ASSERT_EQ(s->pages.size(), 1u);
  EXPECT_EQ(s->pages[0]->url, "file");

  // A name known to neither: empty, and silent.
  testing::internal::CaptureStderr();
  s = loadInterfaceStructure("Other.json", builtin);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(s->pages.empty());
}

TEST_F(StructureFile, AnEmptyOrUnreadableFileIsAParseError) {
  // Opening the stream already creates the file, with a length of zero. It counts as found and is
  // then refused, unlike a missing file.
  std::ofstream("SA.json").flush();
  testing::internal::CaptureStderr();
  auto s = loadInterfaceStructure("SA.json");
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error parsing structure file:\n", 0), 0u);
  EXPECT_TRUE(s->pages.empty());
  // The name has to be free before a directory can take it.
  std::remove("SA.json");
  ASSERT_EQ(mkdir("SA.json", 0700), 0);  // exists, but cannot be read as a file
  testing::internal::CaptureStderr();
  s = loadInterfaceStructure("SA.json");
  // Ends the capture before the checks, so that their own messages are not swallowed.
  const std::string errors = testing::internal::GetCapturedStderr();
  rmdir("SA.json");
  EXPECT_EQ(errors.rfind("Error parsing structure file:\n", 0), 0u) << errors;
  EXPECT_TRUE(s->pages.empty());
}

}  // namespace
}  // namespace quillon
