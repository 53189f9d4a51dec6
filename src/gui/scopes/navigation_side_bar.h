#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/toolkit/box_layout.h"

namespace quillon {

class PageController;

// A back/forward bar of the side bar and its page items: an item stays
// shown while its page's own flag is set, or while the bar shows all.
struct SideNavigation {
  struct Item {
    Widget* widget = nullptr;
    const uint8_t* keepShown = nullptr;  // the page record's flag
  };
  Widget* bar = nullptr;
  uint8_t showAll = 1;
  std::vector<Item> items;
};

// The base of the side bar: the containers it arranges its widgets in.
class NavigationSideBarBase : public BoxLayout {
 public:
  explicit NavigationSideBarBase(WidgetContext* context);
  ~NavigationSideBarBase() override;

  // Puts the widget last in the container: taken from another parent,
  // moved to the end of this one, or simply appended.
  static void moveInto(CompositeWidget& container, Widget* widget);

  BoxLayout upperPanel;
  BoxLayout containerA;
  Widget* optionalWidget = nullptr;
  BoxLayout containerB;
  BoxLayout containerC;
  SideNavigation navigation1;
  SideNavigation navigation2;
};

// The side bar beside the pages: its navigation and status widgets in one
// of two arrangements, parts of it shown by where the navigation menu is.
class NavigationSideBar : public NavigationSideBarBase {
 public:
  explicit NavigationSideBar(WidgetContext* context, PageController* owner = nullptr);
  ~NavigationSideBar() override;

  void attachWidgets();
  virtual void arrange(bool second);
  // Location 0 shows every item and neither toggle; 1 the first toggle;
  // 2 the second.
  virtual void setMode(int32_t location);

  PageController* owner;
  // The bar owns the toggles and the RDS display; the instance widgets are
  // the page controller's.
  std::unique_ptr<Widget> hideToggle1;
  std::unique_ptr<Widget> hideToggle2;
  Widget* instanceButton = nullptr;
  Widget* instanceSelector = nullptr;
  Widget* extraWidget = nullptr;
  std::unique_ptr<Widget> rdsDisplay;
};

}  // namespace quillon
