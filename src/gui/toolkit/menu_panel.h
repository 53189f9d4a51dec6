#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/page_stack.h"
#include "gui/toolkit/scroll_panel.h"

namespace quillon {

class MenuPanel;
class OverlayPanel;

// A group of a menu panel that collapses and expands with the others and
// follows the panel's stacking.
class MenuGroup {
 public:
  virtual ~MenuGroup() = default;
  virtual void setStackingRule(int32_t rule) = 0;
  virtual void setGroupExpanded(bool /*expanded*/) {}
};

// A column of a menu panel's rows, stacked by a distribution rule.
class StackPanel : public BoxLayout, public MenuGroup {
 public:
  explicit StackPanel(WidgetContext* context) : BoxLayout(context, 1) {}
  void setStackingRule(int32_t rule) override { setDistribution(rule); }
};

// The menu panel's content column: its entries count in the panel's focus
// order, after the panel's header.
class MenuColumn : public BoxLayout {
 public:
  MenuColumn(WidgetContext* context, MenuPanel& menu) : BoxLayout(context, 1), menu(menu) {}
  int32_t focusablesBefore(const Widget* widget) const override;
  MenuPanel& menu;
};

// A page of controls: a scrolling content column inside a frame, on a
// host that also carries the page's overlay for sub-menus once one is
// asked for. It owns what is built into it, keeps the groups that collapse
// and expand together, and is suppressed while neither its header nor its
// column offers anything shown. Its header's entries come first in focus
// order.
class MenuPanel : public PlainContainer {
 public:
  MenuPanel(WidgetContext* context, CompositeWidget* container, uint8_t variant);
  ~MenuPanel() override;

  bool takeFocus(int direction, Widget* from) override;
  void updateFocusability() override;
  void setStateFlags(uint64_t mask, bool on) override;
  bool isSuppressed() const override {
    return suppressed || (availabilityControlled && unavailable);
  }
  bool suppressionChanged(bool previous) override;
  int32_t focusablesBefore(const Widget* widget) const override { return focusPositionOf(widget); }

  virtual void setHorizontal(uint8_t level);
  virtual int32_t stackingValue() const { return horizontal; }
  virtual void updateEmptyFlags();
  virtual OverlayPanel* createOverlay();

  // The number of focusable widgets of the page before child.
  int32_t focusPositionOf(const Widget* child) const;
  OverlayPanel* overlayPanel();
  StackPanel* addStackPanel();
  void expandGroups(bool expanded);
  // The header stands above the scrolling content; its entries come first
  // in focus order.
  void setHeaderSlot(CompositeWidget* header);
  // The sub-page the panel's overlay shows, or null.
  MenuPanel* openSubPage() const;

  uint8_t variant;
  CompositeWidget* container;
  MenuColumn column;
  Panel scroller;
  BoxLayout frame;
  PlainContainer overlayHost;
  std::unique_ptr<OverlayPanel> overlay;
  uint8_t horizontal = 0;
  uint8_t unavailable = 0;
  uint8_t availabilityControlled = 1;
  CompositeWidget* headerSlot = nullptr;
  std::string title;
  std::vector<std::unique_ptr<Widget>> ownedWidgets;
  std::set<MenuGroup*> groups;
  Widget* navigator = nullptr;
  uint8_t kindFlag = 0;

 private:
  static int onCollapseAll(void* panel, void** slot);
  static int onExpandAll(void* panel, void** slot);
  bool pointerOver() const;
};

// The pop-over of a page's sub-menus: a stack of sub-pages (none shown
// until one opens) and a close button that sits in the open page's header.
class OverlayPanel : public PlainContainer {
 public:
  explicit OverlayPanel(WidgetContext* context);
  ~OverlayPanel() override;

  // Moves the close button into target's header, or back to the overlay.
  void placeCloseButton(CompositeWidget* target);
  MenuPanel* openPage() const;
  // Closes the open page; its result, 0 without one.
  int closeOpenPage();

  SimpleLabel closeButton;
  PageStack stack;

 private:
  static int onPress(void* overlay, void** slot);
  static int onCloseKey(void* overlay, void** slot);
};

// A menu panel shown in an overlay when an entry opens it, one at a time.
// Closing it gives the focus and the hover back to the widget that opened
// it.
class SubPage : public MenuPanel {
 public:
  SubPage(WidgetContext* context, CompositeWidget* page, OverlayPanel& host);
  ~SubPage() override;

  void releaseFromContext() override;
  bool passFocusToParent(int direction, Widget* from) override;
  void updateFocusability() override;
  bool suppressionChanged(bool previous) override;
  CompositeWidget* navigationParent() const override { return opener; }
  OverlayPanel* createOverlay() override;

  // 0 when the page did not become the open page.
  virtual int open();
  virtual int close();

  OverlayPanel& host;
  CompositeWidget* opener = nullptr;

 private:
  static int onEscape(void* page, void** slot);
  int32_t lastFocusableCount = 0;
  uint8_t closing = 0;
};

// A row that opens a sub-page: the focus passes through the row into the
// sub-page and back out of it.
class PageEntryRow : public BoxLayout {
 public:
  PageEntryRow(WidgetContext* context, SubPage* subPage)
      : BoxLayout(context, 0), subPage(subPage) {}

  void releaseFromContext() override;
  bool takeFocus(int direction, Widget* from) override;
  bool passFocusToParent(int direction, Widget* from) override;
  void updateFocusability() override;

  virtual void openSubPage();

  SubPage* subPage;
  // The direction of the last hand-over into the sub-page; -1 none.
  int lastHandOver = -1;

 private:
  void dropFocus();
};

}  // namespace quillon
