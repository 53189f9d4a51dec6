/*
 * Drives a SectionPanel under a text world's root: where added widgets land, when the section
 * hides itself and how far setAdvancedShown reaches. SectionWorld owns the leaves and group panels
 * that the tests lend to the section. Added widgets go into its content box, while the caption of
 * a collapse toggle becomes a direct child in front of that box.
 */
#include "gui/toolkit/section_panel.h"

#include <memory>
#include <vector>

#include "text_fixture.h"

namespace quillon::widget_test {
namespace {

using text_test::TextWorld;

// A section under the root of a text world; the root stands for its page.
struct SectionWorld {
  SectionWorld() : section(&world.context, &world.root) {
    section.setPosition({5, 5});
    world.root.addChild(&section);
    section.updateVisibility();
  }
  // Runs before the members are destroyed, so the root lets go of the section while both still
  // exist.
  ~SectionWorld() {
    if (section.parent) world.root.removeChild(&section, true);
  }
  Leaf& item(Point size = {20, 10}) {
    items.push_back(std::make_unique<Leaf>(&world.context, size));
    items.back()->updateVisibility();
    return *items.back();
  }
  // A group panel with one plain and one advanced control.
  GroupPanel& group() {
    groups.push_back(
        std::make_unique<GroupPanel>(&world.context, nullptr, U"G", 0, "", false, 0, nullptr));
    GroupPanel& g = *groups.back();
    g.addCell(false, false, nullptr)->addControl(&item());
    g.addCell(true, false, nullptr)->addControl(&item());
    return g;
  }

  TextWorld world;
  // Both lists stand before section, so their widgets outlive it. Holding them by pointer keeps
  // the references handed out good when a list grows.
  std::vector<std::unique_ptr<Leaf>> items;
  std::vector<std::unique_ptr<GroupPanel>> groups;
  SectionPanel section;
};

TEST(SectionPanel, WidgetsGoIntoTheContentBox) {
  SectionWorld w;
  Leaf& a = w.item();
  w.section.addChild(&a);
  EXPECT_EQ(w.section.children, (std::vector<Widget*>{&w.section.content}));
  EXPECT_EQ(w.section.content.items, (std::vector<Widget*>{&a}));
  ASSERT_NE(a.parent, nullptr);
  // The item's direct parent is a wrapper between it and the content box, hence the two steps up.
  EXPECT_EQ(a.parent->parent, &w.section.content);
  EXPECT_EQ(w.section.navigationParent(), &w.world.root);
  EXPECT_FALSE(w.section.canTakeFocus());
  EXPECT_EQ(w.section.removeChild(&a, true), 1);
  EXPECT_TRUE(w.section.content.items.empty());
  EXPECT_EQ(a.parent, nullptr);
}

TEST(SectionPanel, HiddenWhileItHoldsNoShownItem) {
  SectionWorld w;
  EXPECT_TRUE(w.section.isSuppressed());
  EXPECT_TRUE(w.section.effectivelyHidden);
  Leaf& a = w.item();
  Leaf& b = w.item();
  w.section.addChild(&a);
  w.section.addChild(&b);
  EXPECT_FALSE(w.section.effectivelyHidden);
  // One shown item is enough to keep the section in view; it hides only once b is suppressed too.
  a.setSuppressed(true);
  EXPECT_FALSE(w.section.effectivelyHidden);
  b.setSuppressed(true);
  EXPECT_TRUE(w.section.isSuppressed());
  EXPECT_TRUE(w.section.effectivelyHidden);
  a.setSuppressed(false);
  EXPECT_FALSE(w.section.effectivelyHidden);
}

TEST(SectionPanel, ShowAdvancedReachesGroupsAndNestedSections) {
  SectionWorld w;
  GroupPanel& outerGroup = w.group();
  w.section.addChild(&outerGroup);
  w.section.groupPanels.insert(&outerGroup);
  SectionPanel inner(&w.world.context, &w.world.root);
  GroupPanel& innerGroup = w.group();
  inner.addChild(&innerGroup);
  inner.groupPanels.insert(&innerGroup);
  w.section.addChild(&inner);
  w.section.nestedTargets.insert(&inner);

  // The two groups are reached by different routes: outerGroup stands in this section's
  // groupPanels, innerGroup in those of inner, itself one of the nestedTargets.
  w.section.setAdvancedShown(true);
  EXPECT_TRUE(outerGroup.advancedShown);
  EXPECT_TRUE(innerGroup.advancedShown);
  // Cell 1 is the advanced one, which group() adds second.
  EXPECT_FALSE(innerGroup.groupCells[1]->effectivelyHidden);
  w.section.setAdvancedShown(false);
  EXPECT_FALSE(innerGroup.advancedShown);
  EXPECT_TRUE(innerGroup.groupCells[1]->effectivelyHidden);
  // Without a toggle the section itself stays expanded.
  EXPECT_TRUE(w.section.expanded);
  // inner is a local and dies before w, so it leaves the section while both are alive.
  w.section.removeChild(&inner, true);
}

TEST(SectionPanel, MeterBlockCollapsesWithItsToggle) {
  SectionWorld w;
  w.section.addChild(&w.item());
  BoxLayout caption(&w.world.context, 0);
  DisclosureToggle& toggle = w.section.addCollapseToggle(caption);
  EXPECT_EQ(w.section.children.front(), &caption);
  EXPECT_EQ(toggle.shownGlyph(), kGlyphChevronDown);

  // With a toggle the same call also folds the section: the content hides and the y part of
  // sizePolicy falls from 4 to 0, until opening it restores both.
  w.section.setAdvancedShown(false);
  EXPECT_FALSE(w.section.expanded);
  EXPECT_EQ(toggle.shownGlyph(), kGlyphChevronRight);
  EXPECT_TRUE(w.section.content.effectivelyHidden);
  EXPECT_EQ(w.section.sizePolicy, (Point{4, 0}));
  // Still shown: the caption panel stays.
  EXPECT_FALSE(w.section.effectivelyHidden);

  // The toggle's keys act while it holds an active hover, not while
  // another widget does.
  Leaf& other = w.item();
  w.section.addChild(&other);
  other.enableHover();
  ASSERT_TRUE(other.takeHover());
  EXPECT_EQ(toggle.handleMessage(static_cast<int>(Msg::Return)), 0);
  EXPECT_FALSE(w.section.expanded);
  toggle.takeHover();
  EXPECT_EQ(toggle.handleMessage(static_cast<int>(Msg::Return)), 1);
  EXPECT_TRUE(w.section.expanded);
  EXPECT_EQ(toggle.shownGlyph(), kGlyphChevronDown);
  EXPECT_FALSE(w.section.content.effectivelyHidden);
  EXPECT_EQ(w.section.sizePolicy, (Point{4, 4}));
  // The section's own removeChild works on the content box, but the caption is a direct child, so
  // the base class's version is named. It must go before the local caption is destroyed.
  w.section.BoxLayout::removeChild(&caption, true);
}

}  // namespace
}  // namespace quillon::widget_test
