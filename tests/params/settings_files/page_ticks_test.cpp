#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "params/presets/presets_record.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

void collect(PageNode* node, std::vector<PageNode*>& out) {
  out.push_back(node);
  for (PageNode* child : node->children) collect(child, out);
}

// Every node of the tree, parents before their sub-pages, roots in order.
std::vector<PageNode*> preOrder(const PageSelectionTree& tree) {
  std::vector<PageNode*> out;
  for (PageNode* root : tree.roots) collect(root, out);
  return out;
}

constexpr int32_t kView = 3;

}  // namespace

// The widget's records: four bits per node, four nodes to a word, the
// calls for the roots carrying on where the last one stopped. The preset
// browser sees the same tree.
TEST(PresetStore, PageTicksPackIntoWords) {
  TempFolder home;
  InstanceFixture f(home.path);
  PageSelectionTree& tree = *f.session().pageSelection;
  EXPECT_EQ(f.store->access()->tree, &tree.roots);
  std::vector<PageNode*> nodes = preOrder(tree);
  ASSERT_GE(nodes.size(), 5u);
  ASSERT_GE(tree.roots.size(), 2u);
  // Node k: tick state k % 4; node 1 cannot be chosen, node 2 is hidden.
  for (int32_t k = 0; k < 5; ++k) {
    PageCheck& c = nodes[k]->checks[kIncludeSelection][kView];
    c.state = static_cast<uint16_t>(k % 4);
    c.counted = k != 1;
    c.linked = k != 2;
  }
  const auto wordCount = static_cast<int32_t>(nodes.size() / 4 + 1);
  std::vector<uint16_t> words(wordCount, 0xFFFF);
  std::vector<uint16_t> loadWords(wordCount, 0xFFFF);
  int32_t index = 0, nibble = 0, loadIndex = 0, loadNibble = 0;
  for (PageNode* root : tree.roots) {
    tree.packFlags(kView, root, words.data(), wordCount, index, nibble);
    tree.packLoadFlags(kView, root, loadWords.data(), wordCount, loadIndex, loadNibble);
  }
  // Nibbles 0x2, 0x7, 0x8, 0xE from the low bits up, the fifth node in the
  // low nibble of the second word.
  EXPECT_EQ(words[0], 0xE872);
  EXPECT_EQ(words[1] & 0xF, 0x2);
  EXPECT_EQ(index * 4 + nibble, static_cast<int32_t>(nodes.size()));
  // The load selection is untouched: ticked, selectable and shown.
  EXPECT_EQ(loadWords[0], 0xAAAA);
  // Nothing is written past the words given.
  std::vector<uint16_t> one(2, 0x1234);
  index = nibble = 0;
  for (PageNode* root : tree.roots) tree.packFlags(kView, root, one.data(), 1, index, nibble);
  EXPECT_EQ(one[1], 0x1234);
}

// A tick request ticks a page with its shown sub-pages; a parent with
// unticked sub-pages becomes partly ticked; clear bits change nothing.
TEST(PresetStore, PageTickRequests) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  PageSelectionTree& tree = *f.session().pageSelection;
  std::vector<PageNode*> nodes = preOrder(tree);
  // A root with at least three sub-pages.
  PageNode* parent = nullptr;
  for (PageNode* root : tree.roots)
    if (root->children.size() >= 3) {
      parent = root;
      break;
    }
  ASSERT_NE(parent, nullptr);
  PageNode* first = parent->children[0];
  PageNode* second = parent->children[1];
  PageNode* third = parent->children[2];
  auto state = [](PageNode* n) { return n->checks[kIncludeSelection][kView].state; };
  for (PageNode* n : nodes) n->checks[kIncludeSelection][kView].state = 0;
  third->checks[kIncludeSelection][kView].state = 2;
  third->checks[kIncludeSelection][kView].linked = true;

  auto request = [&](std::vector<PageNode*> ticked) {
    std::vector<uint32_t> words(nodes.size() / 32 + 1, 0);
    for (size_t i = 0; i < nodes.size(); ++i)
      for (PageNode* t : ticked)
        if (nodes[i] == t) words[i / 32] |= 1u << (i % 32);
    int32_t index = 0, bit = 0;
    for (PageNode* root : tree.roots)
      tree.unpackFlags(kView, kIncludeSelection, root, words.data(),
                       static_cast<int32_t>(words.size()), index, bit);
    EXPECT_EQ(index * 32 + bit, static_cast<int32_t>(nodes.size()));
  };
  request({first});
  EXPECT_EQ(state(first), 2);
  std::vector<PageNode*> below;
  collect(first, below);
  for (PageNode* n : below) EXPECT_EQ(state(n), 2) << n->id;
  EXPECT_EQ(state(second), 0);
  EXPECT_EQ(state(third), 2);  // its bit was clear
  EXPECT_EQ(state(parent), 1);
  // The other selection and the other views stay as they were.
  EXPECT_EQ(first->checks[kLoadSelection][kView].state, 2);
  EXPECT_EQ(first->checks[kIncludeSelection][kView + 1].state, 2);

  std::vector<PageNode*> rest(parent->children.begin() + 1, parent->children.end());
  request(rest);
  EXPECT_EQ(state(parent), 2);
  EXPECT_FALSE(tree.isTicked(kView, first->id, kIncludeSelection, false));
}

}  // namespace quillon
