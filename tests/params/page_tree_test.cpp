#include "params/lists/page_tree.h"
#include "fixture.h"
#include "params/lists/pages.h"

namespace quillon {

namespace {

// root -> a -> (a1, a2), root -> b; every child linked.
struct Tree {
  PageNode root, a, a1, a2, b;
  Tree() {
    link(&root, &a);
    link(&a, &a1);
    link(&a, &a2);
    link(&root, &b);
  }
  static void link(PageNode* parent, PageNode* child) {
    parent->children.push_back(child);
    child->parent = parent;
    for (auto& set : child->checks) {
      for (PageCheck& c : set) c.linked = c.counted = true;
    }
  }
};

TEST(PageTree, CheckingPropagatesDownAndMixesUp) {
  Tree t;
  setNodeChecked(&t.root, 0, true);
  for (PageNode* n : {&t.root, &t.a, &t.a1, &t.a2, &t.b}) EXPECT_EQ(n->checks[0][0].state, 2);
  setNodeChecked(&t.a1, 0, false);
  EXPECT_EQ(t.a.checks[0][0].state, 1);
  EXPECT_EQ(t.root.checks[0][0].state, 1);
  setNodeChecked(&t.a1, 0, false);  // already unchecked: nothing
  setNodeChecked(&t.a2, 0, false);
  EXPECT_EQ(t.a.checks[0][0].state, 0);
  EXPECT_EQ(t.root.checks[0][0].state, 1);
  EXPECT_EQ(t.root.checks[1][0].state, 0);  // the other set is untouched
}

using PageTreeModel = ParamsFixture;

TEST_F(PageTreeModel, InitFromStoredPairsReportsMissingPages) {
  Tree t;
  PSubLevel* pa = add(new PSubLevel(model.get(), 8, 8, 22001, 1, "A", nullptr, "A"));
  PSubLevel* pb = add(new PSubLevel(model.get(), 8, 8, 22002, 1, nullptr, nullptr, "B"));
  PSubLevel* pa1 = add(new PSubLevel(model.get(), 8, 8, 22003, 2, nullptr, nullptr, "A1"));
  PSubLevel* pa2 = add(new PSubLevel(model.get(), 8, 8, 22004, 2, nullptr, nullptr, "A2"));
  t.a.page = pa;
  t.a.id = 22001;
  t.b.page = pb;
  t.b.id = 22002;
  t.a1.page = pa1;
  t.a1.id = 22003;
  t.a2.page = pa2;
  t.a2.id = 22004;
  PageNode twin;
  t.a.twin = &twin;
  testing::internal::CaptureStderr();
  initViewChecks(&t.a, 3, {{22003, 1}, {22004, 0}}, 0, 2);
  initViewChecks(&t.b, 3, {}, 0, 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.a1.checks[0][3].state, 2);
  EXPECT_EQ(t.a2.checks[0][3].state, 0);
  EXPECT_EQ(t.a.checks[0][3].state, 1);
  EXPECT_EQ(twin.checks[0][3].state, 1);
  EXPECT_EQ(t.b.checks[0][3].state, 2);
  EXPECT_NE(err.find("Couldn't find sublevel "), std::string::npos);
}

}  // namespace

}  // namespace quillon
