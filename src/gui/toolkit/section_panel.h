#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/flow_grid.h"
#include "gui/toolkit/group_panel.h"

namespace quillon {

// What the view's show-advanced setting reaches: by default the group
// panels it holds.
class AdvancedTarget {
 public:
  virtual ~AdvancedTarget() = default;
  virtual void setAdvancedShown(bool shown);
  virtual void setContentArrangement(int32_t /*rule*/) {}

  std::set<GroupPanel*> groupPanels;
};

// One section of a page: its groups and lists flow in a content box, and
// the show-advanced setting reaches its group panels and nested sections.
// A meter-bar block has a caption panel with a collapse toggle. A section
// never takes the focus itself; its navigation parent is its page.
class SectionPanel : public BoxLayout, public AdvancedTarget {
 public:
  SectionPanel(WidgetContext* context, CompositeWidget* page);
  ~SectionPanel() override;

  bool canTakeFocus() const override { return false; }
  bool isFocusable() const override { return false; }
  bool isSuppressed() const override {
    return suppressed || captionSuppressed || allItemsSuppressed;
  }
  CompositeWidget* navigationParent() const override { return page; }
  bool suppressionChanged(bool previous) override;
  // Children go into the content box.
  void addChild(Widget* child) override { content.addChild(child); }
  int removeChild(Widget* child, bool clearParent) override {
    return content.removeChild(child, clearParent);
  }

  void setAdvancedShown(bool shown) override;
  void setContentArrangement(int32_t rule) override;

  // The meter page's caption panel with its collapse toggle (chevron right
  // collapsed, chevron down expanded), shown expanded; the caption panel
  // is added before the content.
  DisclosureToggle& addCollapseToggle(CompositeWidget& captionPanelWidget);
  void setExpanded(bool on);

  CompositeWidget* page;
  std::vector<std::unique_ptr<Widget>> ownedObjects;
  uint8_t allItemsSuppressed = 1;
  uint8_t captionSuppressed = 0;
  CompositeWidget* captionPanel = nullptr;
  FlowGrid content;
  std::unique_ptr<DisclosureToggle> toggle;
  uint8_t expanded = 1;
  std::set<AdvancedTarget*> nestedTargets;

 private:
  static int onTogglePress(void* section, void** slot);
  static int onToggleKey(void* section, void** slot);
};

}  // namespace quillon
