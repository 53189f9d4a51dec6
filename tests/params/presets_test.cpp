/*
 * Drives the preset list parameter the way views do, with word commands, change records and JSON
 * requests, and checks what reaches the store and what comes back. The store's callbacks add a
 * line of text to calls for a load, save or delete, so a test can tell a refused command from one
 * carried out. Nodes made by the fixture form the page tree that the store points to, and their
 * order fixes the selection bits. Command results are kept per view and go out in that view's
 * record.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fixture.h"
#include "params/lists/page_tree.h"
#include "params/lists/pages.h"
#include "params/objects/int_params.h"
#include "params/objects/remote_request.h"
#include "params/presets/presets.h"

namespace quillon {

namespace {

struct StoreEntry {
  PresetEntryInfo info;
  std::string stored;
};

// A store of entries, with the commands it received.
class PresetsTest : public ParamsFixture {
 protected:
  PresetsTest() {
    store.mutex = &mutex;
    store.count = [this] { return static_cast<int32_t>(entries.size()); };
    store.builtIn = [this](int32_t i) { return entries[static_cast<size_t>(i)].info.builtIn; };
    store.storedText = [this](int32_t i) { return entries[static_cast<size_t>(i)].stored.c_str(); };
    store.entry = [this](int32_t i) {
      PresetEntryInfo e = entries[static_cast<size_t>(i)].info;
      // Filled in on the copy at each call, because the string's characters may move when entries
      // is reassigned or grows.
      e.stored = entries[static_cast<size_t>(i)].stored.c_str();
      return e;
    };
    store.load = [this](int32_t view, int32_t i) {
      calls.push_back("load " + std::to_string(view) + " " + std::to_string(i));
      return true;
    };
    store.saveNew = [this](int32_t view, const char* name, const char* author, const char* text) {
      calls.push_back("save " + std::to_string(view) + " " + name + "/" + author + "/" + text);
      return true;
    };
    store.remove = [this](int32_t view, int32_t i) {
      calls.push_back("delete " + std::to_string(view) + " " + std::to_string(i));
      return true;
    };
    // The store holds the address of the vector, so nodes that a test adds later are seen without
    // setting it again.
    store.tree = &tree;
    presets = add(new PPresets(model.get(), 8, 8, kPresetsId, 64, "Rock", &store));
    for (int32_t v = 0; v < kViewCount; ++v) model->viewEditMask[v] = 8;
    model->viewEditMask[4] = 0;  // view 4 may not edit
    presets->updateViewMembership();
  }
  ~PresetsTest() override {
    // The tree and the children lists hold the same pointers as owned, so nodes are deleted
    // through this flat list alone.
    for (PageNode* n : owned) delete n;
  }
  // Adds a node under parent, or at the top of the tree when parent is null. Siblings keep the
  // order of the calls, which decides their places in records and selection bits.
  PageNode* node(int32_t id, PageNode* parent) {
    owned.push_back(new PageNode());
    PageNode* n = owned.back();
    n->id = id;
    n->parent = parent;
    (parent != nullptr ? parent->children : tree).push_back(n);
    return n;
  }
  // A command of view `view`: id word, command word, then `data`.
  int command(int32_t view, int32_t code, std::vector<int32_t> data) {
    data.insert(data.begin(), {kPresetsId, code});
    RemoteRequest request;
    request.view = view;
    // The count leaves out the id word, so a command without data passes 1.
    return presets->applyRemoteValue(&request, data.data(), static_cast<int32_t>(data.size()) - 1,
                                     nullptr);
  }
  // Returns just the words that were written; an empty result means the view had nothing to be
  // sent.
  std::vector<int16_t> record(int32_t view, bool sendAll) {
    std::vector<int16_t> out(4096);
    int32_t pos = 0;
    RemoteRequest request;
    request.view = view;
    RecordContext context;
    context.sendAll = sendAll;
    presets->appendChangedValue(&request, &context, out.data(), &pos);
    out.resize(static_cast<size_t>(pos));
    return out;
  }
  // A text travels as its length and then one word per character. The unsigned cast keeps bytes
  // above 127 from turning into negative words.
  static std::vector<int32_t> text(const std::string& t) {
    std::vector<int32_t> words{static_cast<int32_t>(t.size())};
    for (char c : t) words.push_back(static_cast<unsigned char>(c));
    return words;
  }

  std::mutex mutex;
  PresetStoreAccess store;
  std::vector<StoreEntry> entries;
  std::vector<PageNode*> tree;
  std::vector<PageNode*> owned;
  std::vector<std::string> calls;
  PPresets* presets;
};

TEST_F(PresetsTest, TreeRecordAndFlagFieldsOfOneTopNodeWithTwoChildren) {
  PageNode* top = node(0x12345, nullptr);
  node(7, top);
  node(8, top);
  std::vector<int16_t> out(32);
  int32_t pos = 0;
  presets->appendExtraValue(out.data(), &pos, 0);
  out.resize(static_cast<size_t>(pos));
  // One top node, then each node as id low word, id high word and child count, with its children
  // following: 0x12345 gives 0x2345, 1 and the count 2, and the leaves 7 and 8 end with a count of
  // 0.
  EXPECT_EQ(out, (std::vector<int16_t>{1, 0x2345, 1, 2, 7, 0, 0, 8, 0, 0}));
  // Three nodes of four bits take one word: an uncounted, unlinked node
  // with state 2 is 0b1001.
  for (PageNode* n : owned) n->checks[0][2] = {false, false, 0, 2};
  top->checks[0][2] = {true, true, 0, 1};
  std::vector<int16_t> flags(4);
  pos = 0;
  appendSelectionFlags(tree, 0, 2, flags.data(), &pos);
  ASSERT_EQ(pos, 1);
  // The first node takes the lowest four bits. The state fills the upper two bits of each group,
  // so the top node's state 1 with both flags set gives 0b0110, or 6, and each child gives 9.
  EXPECT_EQ(static_cast<uint16_t>(flags[0]), 0x996);
}

// The save selection checks the pages a view sees: a top page with one
// visible and one hidden child is mixed and may be changed.
TEST_F(PresetsTest, SaveSelectionFollowsWhatTheViewSees) {
  auto page = [&](int32_t id) {
    auto* p = add(new PSubLevel(model.get(), 8, 8, id, 2, "Group", nullptr, "Page"));
    p->visible.put(1, 1);
    return p;
  };
  PageNode* top = node(500, nullptr);
  top->page = page(500);
  PageNode* shown = node(501, top);
  shown->page = page(501);
  PageNode* hidden = node(502, top);
  hidden->page = page(502);
  hidden->page->visible.put(1, 0);
  initSaveSelection(tree, 1);
  // checks is indexed by use, 0 for loading and 1 for saving, and then by view. State 2 is
  // checked, 0 unchecked and 1 mixed.
  EXPECT_EQ(top->checks[1][1].state, 1);
  EXPECT_TRUE(top->checks[1][1].linked);
  EXPECT_TRUE(top->checks[1][1].counted);
  EXPECT_EQ(shown->checks[1][1].state, 2);
  EXPECT_EQ(hidden->checks[1][1].state, 0);
  // With the whole top page hidden, nothing can be changed.
  top->page->visible.put(1, 0);
  initSaveSelection(tree, 1);
  EXPECT_FALSE(top->checks[1][1].linked);

  // Selection bits, lowest first in pre-order: top and the hidden child.
  const int32_t bits[] = {0b101};
  EXPECT_EQ(readSelectionBits(tree, 0, 3, bits, 1), 1);
  EXPECT_EQ(top->checks[0][3].state, 2);
  EXPECT_EQ(shown->checks[0][3].state, 0);
  EXPECT_EQ(hidden->checks[0][3].state, 2);
}

TEST_F(PresetsTest, FirstRecordIsFullLaterOnesCarryIndexesUntilTheListChanges) {
  entries = {{{true, 3, 0}, "Factory"}, {{false, -1, 1700000000}, "/home/u/p/Mine.qlp"}};
  entries[1].info.name = "Mine";
  std::vector<int16_t> full = record(1, true);
  ASSERT_GE(full.size(), 3u);
  EXPECT_EQ(full[0], 2);
  EXPECT_EQ(full[1], 0);
  // Bit 0x40 of the third word marks a record that carries the whole list; the six bits below it
  // report command results.
  EXPECT_EQ(full[2] & 0x40, 0x40);
  std::string all(full.size() * 2, '\0');
  for (size_t i = 0; i < full.size(); ++i) {
    // Texts are packed two characters to a word, high byte first, so the words are spread into
    // bytes before searching.
    all[2 * i] = static_cast<char>(static_cast<uint16_t>(full[i]) >> 8);
    all[2 * i + 1] = static_cast<char>(full[i] & 0xFF);
  }
  EXPECT_NE(all.find("Factory"), std::string::npos);
  EXPECT_NE(all.find("Mine.qlp"), std::string::npos);
  // A view gets the file name of a user's preset but not the directory it lies in.
  EXPECT_EQ(all.find("/home"), std::string::npos);

  EXPECT_TRUE(record(1, false).empty());  // nothing changed
  presets->markRescanned(false);
  std::vector<int16_t> indexes = record(1, false);
  ASSERT_GE(indexes.size(), 4u);
  EXPECT_EQ(indexes[2] & 0x40, 0);
  // The two index words per entry end the record: 3, then -1.
  std::vector<int16_t> tail(indexes.end() - 4, indexes.end());
  // An index is 32 bits wide with the low word first, so 3 becomes 3, 0 and -1 becomes two words
  // of -1.
  EXPECT_EQ(tail, (std::vector<int16_t>{3, 0, -1, -1}));

  presets->markRescanned(true);
  EXPECT_TRUE(presets->peekWidgetUpdate(10));
  EXPECT_FALSE(presets->peekWidgetUpdate(11));
  EXPECT_EQ(record(5, false)[2] & 0x40, 0x40);
  // This call takes the view's mark away, unlike peekWidgetUpdate, so the peek after it finds
  // nothing.
  EXPECT_TRUE(presets->pendingWidgetUpdate(0));
  EXPECT_FALSE(presets->peekWidgetUpdate(0));
}

TEST_F(PresetsTest, CommandsNeedTheShownNameEditRightsAndReportTheirResults) {
  entries = {{{false, -1, 5}, "/a/One.qlp"}, {{false, -1, 6}, "/a/Two.qlp"}};
  // No pages in the tree: no selection words between index and name.
  // Index 1 is not "One.qlp" any more: nothing is loaded.
  EXPECT_EQ(command(2, PPresets::kLoad, {1, 7, 'O', 'n', 'e', '.', 'q', 'l', 'p'}), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(command(2, PPresets::kLoad, {0, 7, 'O', 'n', 'e', '.', 'q', 'l', 'p'}), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"load 2 0"}));
  presets->valueChanged.put(2, 1);
  // A failure bit is the success bit moved up three places: loading gives 1 or 8, saving 2 or 16.
  EXPECT_EQ(record(2, false)[2] & 0x3F, 1 | 8);  // loaded, and the earlier load failed

  // View 4 may not edit: the delete fails and nothing is deleted.
  EXPECT_EQ(command(4, PPresets::kDelete, {1, 7, 'T', 'w', 'o', '.', 'q', 'l', 'p'}), 0);
  // The edit right is checked before the store is called, so calls does not grow.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(command(3, PPresets::kDelete, {1, 7, 'T', 'w', 'o', '.', 'q', 'l', 'p'}), 1);
  EXPECT_EQ(calls.back(), "delete 3 1");

  EXPECT_EQ(command(3, PPresets::kUnused, {}), 0);
  std::vector<int32_t> save = text("Loud");
  for (const char* t : {"Me", "A long description"}) {
    std::vector<int32_t> w = text(t);
    save.insert(save.end(), w.begin(), w.end());
  }
  EXPECT_EQ(command(3, PPresets::kSaveAsNew, save), 1);
  EXPECT_EQ(calls.back(), "save 3 Loud/Me/A long description");
  presets->valueChanged.put(3, 1);
  // Bits 1 and 8 from view 2 are absent here, since results are kept per view. The 16 comes from
  // the kUnused command above, which counts as a failed save.
  EXPECT_EQ(record(3, false)[2] & 0x3F, 2 | 4 | 16);  // saved, deleted, save failed (command 2)
  // No clear-recent button registered: nothing to press.
  EXPECT_EQ(command(3, PPresets::kClearRecent, {}), 0);
  EXPECT_EQ(command(3, 55, {}), 0);
}

// With pages in the tree a load carries one selection word per 32 pages
// before the name; the bits reach the view's load selection.
TEST_F(PresetsTest, LoadReadsTheSelectionWordsBeforeTheName) {
  entries = {{{false, -1, 5}, "/a/One.qlp"}};
  PageNode* top = node(600, nullptr);
  node(601, top);
  // Two nodes need one selection word, placed between the index and the name's length; 0b10 leaves
  // the top page out and selects its child.
  EXPECT_EQ(command(2, PPresets::kLoad, {0, 0b10, 7, 'O', 'n', 'e', '.', 'q', 'l', 'p'}), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"load 2 0"}));
  EXPECT_EQ(top->checks[0][2].state, 0);
  EXPECT_EQ(top->children[0]->checks[0][2].state, 2);
}

TEST_F(PresetsTest, LongTextsAreCutToTheirLimit) {
  std::vector<int32_t> save = text(std::string(100, 'n'));
  for (const char* t : {"a", "d"}) {
    std::vector<int32_t> w = text(t);
    save.insert(save.end(), w.begin(), w.end());
  }
  EXPECT_EQ(command(1, PPresets::kSaveAsNew, save), 1);
  // Only 64 characters are kept, but all 100 words of the name are passed over; otherwise the
  // author and description would be read from the middle of the name.
  EXPECT_EQ(calls.back(), "save 1 " + std::string(64, 'n') + "/a/d");
}

TEST_F(PresetsTest, HashParameterOfEachPresetKind) {
  EXPECT_EQ(activePresetHashParam(0, *model), nullptr);
  auto* hash = add(new PInt(model.get(), 8, 8, 9175, 23, 0, 16777216, 1, 0, "Hash", nullptr,
                            nullptr, "Active VOXIL preset hash", "%x"));
  // Kind 1 finds the parameter just added to the model, while kinds without one, such as 5 and -1,
  // give null.
  EXPECT_EQ(activePresetHashParam(1, *model), hash);
  EXPECT_EQ(activePresetHashParam(5, *model), nullptr);
  EXPECT_EQ(activePresetHashParam(-1, *model), nullptr);
}

TEST_F(PresetsTest, JsonEnumeratesShownNames) {
  entries = {{{true, -1, 0}, "Built"}, {{false, -1, 0}, "/x/User.qlp"}};
  RemoteRequest request;
  request.view = 1;
  presets->applyJson(&request, "enumerate");
  std::string reply;
  presets->writeJson(&request, reply);
  EXPECT_EQ(reply, ", \"presets\": [\"Built\", \"User.qlp\"]");
  reply.clear();
  presets->writeJson(&request, reply);
  // The first reply used up the request, so the second falls back to the active preset.
  EXPECT_EQ(reply, ", \"value\": \"Rock\", \"type\": \"active_preset\"");
}

}  // namespace

}  // namespace quillon
