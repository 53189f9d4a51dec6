#pragma once
// A sink that records what the settings tree registers, for the tests.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "params/tree/id_names.h"
#include "params/tree/interpreter.h"
#include "params/tree/tree_rows.h"

namespace quillon {

struct RecordedItem {
  int32_t id;
  int32_t index;
  uint8_t cls;
  uint32_t maskA;
  uint32_t maskB;
  std::string key;
  std::string section;
  std::string entry;  // the stored text of the entry pair
  std::string name;
  bool saved;
  bool secret;
  bool guarded;
  std::vector<uint8_t> post;
  double factoryDefault = 0;
  std::string text;
  int32_t partner = -1;
};

// A page as registered: its level, long title, short title and the
// section it holds.
struct RecordedPage {
  int32_t id;
  int32_t level;
  std::string title;
  std::string name;
  std::string section;
};

class TreeRecorder : public TreeSink {
 public:
  explicit TreeRecorder(const TreeFlags& flags) : TreeSink(flags) {}

  void addItem(const TreeItem& item) override {
    RecordedItem r;
    r.id = item.id;
    r.index = item.index;
    r.cls = item.row->cls;
    r.maskA = item.row->maskA;
    r.maskB = item.row->maskB;
    r.key = item.key;
    r.section = treeSectionText(item.section);
    r.entry = item.entry[1][0] != '\0' ? item.entry[1] : item.entry[0];
    r.name = item.name;
    r.saved = item.row->saved != 0;
    r.secret = item.row->secret != 0;
    r.guarded = item.row->guarded != 0;
    items.push_back(r);
    if (!firstIndex.count(item.id)) firstIndex[item.id] = item.index;
    if (item.row->cls == TREE_CLASS_PSubLevel) recordPage(item);
  }
  void applyPost(int32_t, uint8_t op, double a, double, int32_t, const char*) override {
    // Factory defaults are kept apart: the sample tables list the row's
    // own operations.
    if (op == TREE_POST_factory) {
      items.back().factoryDefault = a;
      return;
    }
    items.back().post.push_back(op);
    if (op == TREE_POST_avail) lastAvail = a;
    if (op == TREE_POST_partner) items.back().partner = static_cast<int32_t>(a);
    if (op == TREE_POST_save) items.back().saved = a != 0;
  }
  void setText(int32_t, const char* text) override { items.back().text = text; }
  bool takeViewChanged(int32_t) override { return false; }
  void setWholeFileCount(int32_t count) override { wholeFileCount.push_back(count); }
  void loadTranslation() override { translations.push_back(static_cast<int32_t>(items.size())); }
  double value(int32_t) override { return 0; }
  double enabled(int32_t) override { return 0; }
  bool inRange(int32_t id) override { return inRangeIds.count(id) != 0; }

  int32_t indexOf(int32_t id) const {
    auto it = firstIndex.find(id);
    return it == firstIndex.end() ? -1 : it->second;
  }

  std::vector<RecordedItem> items;
  std::vector<RecordedPage> pages;
  std::map<int32_t, int32_t> firstIndex;
  std::vector<int32_t> wholeFileCount;
  std::vector<int32_t> translations;
  double lastAvail = -1;
  std::set<int32_t> inRangeIds;  // the float items that read as in range

 private:
  void recordPage(const TreeItem& item) {
    const TreeRow& row = *item.row;
    RecordedPage p{item.id, -1, row.title ? row.title : "", item.name, items.back().section};
    for (uint8_t k = 0; k < row.wordCount; ++k) {
      if (row.words[k].word == TREE_WORD_level) p.level = static_cast<int32_t>(row.words[k].number);
      if (row.words[k].word == TREE_WORD_title && row.words[k].text) p.title = row.words[k].text;
    }
    pages.push_back(p);
  }
};

// The tree flags of the YRK and the VRN edition (neither has low latency),
// named apart from the process-wide edition flags.
inline TreeFlags yrkEditionFlags() {
  TreeFlags f;
  f.yrk = true;
  f.standard = false;
  f.lowLatency = false;
  return f;
}

inline TreeFlags vrnEditionFlags() {
  TreeFlags f = yrkEditionFlags();
  f.yrk = false;
  f.vrn = true;
  return f;
}

// Every combination of edition and instance the tree is registered for.
struct Edition {
  const char* name;
  TreeFlags flags;
};

inline std::vector<Edition> allEditions() {
  std::vector<Edition> out;
  const struct {
    const char* name;
    bool yrk, vrn, lowLatency;
  } kinds[] = {{"standard", false, false, true},
               {"standard without low latency", false, false, false},
               {"YRK", true, false, false},
               {"VRN", false, true, false}};
  for (const auto& k : kinds) {
    for (int main = 0; main < 2; ++main) {
      for (int native = 0; native < 2; ++native) {
        TreeFlags f;
        f.yrk = k.yrk;
        f.vrn = k.vrn;
        f.lowLatency = k.lowLatency;
        f.standard = !k.yrk && !k.vrn;
        f.mainInstance = main != 0;
        f.native = native != 0;
        out.push_back({k.name, f});
      }
    }
  }
  return out;
}

// One registered row as a page table writes it, compared field by field
// with what the recorder saw (every processing item has masks 8/8).
struct SampleRow {
  int32_t id;
  uint8_t cls;
  const char* key;
  const char* entry;
  const char* name;
  const char* section;
  bool saved;
  std::vector<uint8_t> post;
};

inline void expectSampleRow(const TreeRecorder& recorder, const SampleRow& want) {
  const int32_t at = recorder.indexOf(want.id);
  ASSERT_GE(at, 0) << paramIdName(want.id);
  const RecordedItem& got = recorder.items[static_cast<size_t>(at)];
  EXPECT_EQ(got.cls, want.cls) << paramIdName(want.id);
  EXPECT_EQ(got.key, want.key) << paramIdName(want.id);
  EXPECT_EQ(got.entry, want.entry) << paramIdName(want.id);
  EXPECT_EQ(got.name, want.name) << paramIdName(want.id);
  EXPECT_EQ(got.section, want.section) << paramIdName(want.id);
  EXPECT_EQ(got.saved, want.saved) << paramIdName(want.id);
  EXPECT_EQ(got.post, want.post) << paramIdName(want.id);
  EXPECT_EQ(got.maskA, 8u) << paramIdName(want.id);
  EXPECT_EQ(got.maskB, 8u) << paramIdName(want.id);
}

// One page of a page table: level, title, short title and the section the
// page holds.
struct PageRow {
  int32_t id;
  int32_t level;
  const char* title;
  const char* name;
  const char* section;
};

// A page and the number of items from it to the next page.
struct PageCount {
  int32_t page;
  int32_t count;
};

// Compares the recorded pages from position `at` on with the table, in order.
template <class Pages, size_t N>
void expectPagesFrom(const Pages& pages, size_t at, const PageRow (&table)[N]) {
  for (const PageRow& want : table) {
    ASSERT_LT(at, pages.size()) << paramIdName(want.id);
    const auto& got = pages[at++];
    EXPECT_EQ(got.id, want.id) << paramIdName(got.id) << " instead of " << paramIdName(want.id);
    EXPECT_EQ(got.level, want.level) << paramIdName(want.id);
    EXPECT_EQ(got.title, want.title) << paramIdName(want.id);
    EXPECT_EQ(got.name, want.name) << paramIdName(want.id);
    EXPECT_EQ(got.section, want.section) << paramIdName(want.id);
  }
}

}  // namespace quillon
