/*
 * Tests the JSON answers of a preset list against a store whose callbacks read a plain vector, so
 * a test changes the list by assigning to entries. A request is kept until the next write, which
 * answers it once; a write with nothing to answer gives the active preset's name. Loads are noted
 * as pairs of view and index, and loadResult decides whether they succeed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/presets/presets_record.h"

namespace quillon {

namespace {

struct RecordEntry {
  bool builtIn;
  std::string stored;
};

class PresetsRecordTest : public testing::Test {
 protected:
  PresetsRecordTest() {
    store.mutex = &mutex;
    store.count = [this] { return static_cast<int32_t>(entries.size()); };
    store.builtIn = [this](int32_t i) { return entries[static_cast<size_t>(i)].builtIn; };
    // The pointer aims into entries, so it holds only until that vector or its string changes.
    store.storedText = [this](int32_t i) { return entries[static_cast<size_t>(i)].stored.c_str(); };
    store.load = [this](int32_t view, int32_t i) {
      loads.push_back({view, i});
      return loadResult;
    };
  }
  std::string write(const char* live = "Rock", bool hidden = false) {
    std::string reply;
    record.write(store, reply, live, hidden);
    return reply;
  }
  std::mutex mutex;
  PresetStoreAccess store;
  std::vector<RecordEntry> entries;
  std::vector<std::pair<int32_t, int32_t>> loads;
  bool loadResult = true;
  PresetsRecord record;
};

TEST_F(PresetsRecordTest, ListsShownNamesEscaped) {
  EXPECT_EQ(write(), ", \"value\": \"Rock\", \"type\": \"active_preset\"");
  record.request(store, 1, "enumerate", false);
  EXPECT_EQ(write(), ", \"presets\": []");
  // A user's entry is listed by what follows its last slash or backslash, so a path with both
  // still gives My.qlp, while a built-in name stays whole with its quotes escaped.
  entries = {{true, "Built \"in\""}, {false, "/home/u/presets\\My.qlp"}, {false, "plain.qlp"}};
  record.request(store, 1, "enumerate", false);
  EXPECT_EQ(write(), ", \"presets\": [\"Built \\\"in\\\"\", \"My.qlp\", \"plain.qlp\"]");
  EXPECT_EQ(write("x", true), ", \"value\": \"\", \"type\": \"active_preset\"");
}

TEST_F(PresetsRecordTest, LoadsFirstMatchAndReportsErrorsOnce) {
  // Both paths show as Same.qlp, and the lower index wins.
  entries = {{false, "/a/Same.qlp"}, {false, "/b/Same.qlp"}};
  record.request(store, 3, "Same.qlp", true);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0], std::make_pair(3, 0));
  record.request(store, 3, "Other", true);
  std::string reply = write();
  EXPECT_NE(reply.find("Could not find requested preset"), std::string::npos);
  EXPECT_EQ(write().find("PRESET_ERROR"), std::string::npos);
  loadResult = false;
  record.request(store, 3, "Same.qlp", true);
  EXPECT_NE(write().find("Could not load requested preset"), std::string::npos);
  record.request(store, 3, "Same.qlp", false);  // a view that may not edit
  EXPECT_EQ(loads.size(), 2u);
  EXPECT_EQ(record.presetError, 0);
}

}  // namespace

}  // namespace quillon
