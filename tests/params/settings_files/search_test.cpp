#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"

namespace quillon {

namespace {

// A session whose model holds a few named items.
class SettingSearch : public testing::Test {
 protected:
  SettingSearch() : model(new Model(&session)) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    session.model = model.get();
    for (const char* name : kNames) {
      auto* p = new Parameter(model.get(), 0xFFFFFFFFu, 0xFFFFFFFFu,
                              static_cast<int32_t>(1000 + items.size()), TYPE_HR, name);
      p->finishConstruction();
      model->addItem(p, model->count());
      items.push_back(p);
    }
  }
  ~SettingSearch() override { session.model = nullptr; }

  // Re-tests of one search step.
  uint64_t retestsOf(int32_t view, const char* text) {
    uint64_t before = session.searchRetests;
    session.setSearchText(view, text);
    return session.searchRetests - before;
  }
  std::vector<std::string> matches(int32_t view) {
    std::vector<std::string> out;
    for (Parameter* p : items)
      if (p->searchHit.test(view)) out.push_back(p->displayName);
    return out;
  }

  static constexpr const char* kNames[] = {"Bass boost",
                                           "Bass clipper",
                                           "Treble",
                                           "\xC3\x89"
                                           "clat",
                                           "two words",
                                           "Gain"};
  InstanceSession session;
  std::unique_ptr<Model> model;
  std::vector<Parameter*> items;
};

// Typing narrows: only current matches are tested again; deleting widens:
// only the non-matches are; an unrelated text tests everything.
TEST_F(SettingSearch, IncrementalRetests) {
  const uint64_t all = static_cast<uint64_t>(model->count());
  EXPECT_EQ(retestsOf(0, "b"), all);  // everything matched the empty text
  EXPECT_EQ(matches(0), (std::vector<std::string>{"Bass boost", "Bass clipper", "Treble"}));
  EXPECT_EQ(retestsOf(0, "ba"), 3u);
  EXPECT_EQ(matches(0), (std::vector<std::string>{"Bass boost", "Bass clipper"}));
  EXPECT_EQ(retestsOf(0, "BA"), 0u);  // the same text in other letters
  items[0]->searchChanged.take(0);
  EXPECT_EQ(retestsOf(0, "b"), all - 2);         // widening: the two matches stay
  EXPECT_TRUE(items[0]->searchChanged.take(0));  // but are redrawn
  EXPECT_EQ(retestsOf(0, "gain"), all);          // neither
  EXPECT_EQ(matches(0), (std::vector<std::string>{"Gain"}));
  EXPECT_EQ(retestsOf(0, ""), all - 1);
  EXPECT_EQ(matches(0).size(), items.size());
  // Other views keep their own texts.
  EXPECT_EQ(matches(1).size(), items.size());
}

TEST_F(SettingSearch, WhatMatches) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"\xC3\xA9"
       "cl",
       {"\xC3\x89"
        "clat"}},  // case beyond ASCII
      {" ", {"Bass boost", "Bass clipper", "two words"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    session.setSearchText(0, c.text);
    EXPECT_EQ(matches(0), c.expected) << c.text;
  }
  session.setSearchText(2, "");
  items[0]->setVisibleInView(2, false);
  items[1]->setAvailable(false);
  session.setSearchText(2, "bass");
  EXPECT_TRUE(matches(2).empty());
}

}  // namespace

}  // namespace quillon
