#include "gui/shell/builtin_structure.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui/shell/interface_structure.h"
#include "params/instance_model.h"

namespace quillon {
namespace {

int countPages(const std::vector<std::unique_ptr<PageRecord>>& pages) {
  int n = 0;
  for (const auto& p : pages) n += 1 + countPages(p->subPages);
  return n;
}

// The window reads the document made from the default model: pages nest,
// the home page leads, the meter page holds its bar, the system page shows
// the main instance, and the reader reports nothing.
TEST(BuiltinStructure, TheWindowReadsTheDocumentOfTheModel) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  const BuiltinStructureText builtin = builtinStructureText(*instance.model);
  EXPECT_EQ(builtin("QLA_Front.json"), "");
  const std::string text = builtin("SA.json");
  testing::internal::CaptureStderr();
  auto structure = readInterfaceStructure(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ASSERT_GT(structure->pages.size(), 3u);
  EXPECT_GT(countPages(structure->pages), static_cast<int>(structure->pages.size()));
  const PageRecord& home = *structure->pages[0];
  EXPECT_EQ(home.page.id, 23044);
  EXPECT_EQ(home.url, "/");
  EXPECT_TRUE(home.navigation.isHomepage);
  EXPECT_TRUE(home.navigation.home);

  ASSERT_NE(structure->meterPage, nullptr);
  EXPECT_EQ(structure->meterPage->page.id, 24499);
  EXPECT_EQ(structure->meterPage->navigation.topBarLocation, 2);
  EXPECT_TRUE(structure->meterPage->navigation.forceToTopBar);
  EXPECT_FALSE(structure->meterPage->navigation.renderAsText);
  EXPECT_TRUE(structure->meterPage->navigation.hasIcon);
  ASSERT_EQ(structure->meterPage->meterBars.size(), 1u);
  EXPECT_EQ(structure->meterPage->meterBars[0]->title.id, 22111);
  EXPECT_EQ(structure->meterPage->meterBars[0]->menus.at(0)->menu.id, 22320);

  const PageRecord* system = nullptr;
  std::function<void(const std::vector<std::unique_ptr<PageRecord>>&)> find =
      [&](const auto& pages) {
        for (const auto& p : pages) {
          if (p->url == "/sysconfig") system = p.get();
          find(p->subPages);
        }
      };
  find(structure->pages);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->page.instanceSelector, 0);

  // Loaded by name, with no file of that name in the working folder, the
  // built-in text gives the same tree.
  auto loaded = loadInterfaceStructure("SA.json", builtin);
  EXPECT_EQ(countPages(loaded->pages), countPages(structure->pages));
  structure.reset();
  loaded.reset();
  destroyInstanceModel(instance);
}

}  // namespace
}  // namespace quillon
