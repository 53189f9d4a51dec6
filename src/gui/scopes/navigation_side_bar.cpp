/*
 * Holds the side bar's widgets in nested containers and moves the same widgets about instead of
 * building new ones for an arrangement. attachWidgets and arrange place widgets through moveInto,
 * which appends, so the order of their calls is the order of the children. setMode changes what is
 * shown, never where it sits. Both destructors take the parts out of their parents while the
 * containers still exist.
 */
#include "gui/scopes/navigation_side_bar.h"

namespace quillon {

namespace {

void showBarPart(Widget* w, bool shown) {
  if (w == nullptr || (w->hidden == 0) == shown) return;
  w->hidden = shown ? 0 : 1;
  w->updateVisibility();
}

// Takes a widget out of whatever holds it, before it goes.
void leaveParent(Widget* w) {
  if (w != nullptr && w->parent != nullptr) w->parent->removeChild(w, true);
}

}  // namespace

NavigationSideBarBase::NavigationSideBarBase(WidgetContext* context)
    : BoxLayout(context, 1),
      upperPanel(context, 1),
      containerA(context, 1),
      containerB(context, 1),
      containerC(context, 1) {
  addChild(&containerA);
  addChild(&containerB);
  containerA.updateVisibility();
  containerB.updateVisibility();
}

NavigationSideBarBase::~NavigationSideBarBase() {
  // Innermost first: upperPanel may sit in containerC, and that in containerB.
  for (Widget* w : {static_cast<Widget*>(&upperPanel), static_cast<Widget*>(&containerC),
                    static_cast<Widget*>(&containerB), static_cast<Widget*>(&containerA)})
    leaveParent(w);
}

void NavigationSideBarBase::moveInto(CompositeWidget& container, Widget* widget) {
  if (widget == nullptr) return;
  if (widget->parent == &container) {
    // Already last, so nothing moves. Running attachWidgets twice sends each child of containerA
    // to the end in turn, which restores the same order.
    if (!container.children.empty() && container.children.back() == widget) return;
    container.removeChild(widget, true);
  } else if (widget->parent != nullptr) {
    widget->parent->removeChild(widget, true);
  }
  container.addChild(widget);
  widget->updateVisibility();
}

NavigationSideBar::NavigationSideBar(WidgetContext* context, PageController* owner)
    : NavigationSideBarBase(context), owner(owner) {}

NavigationSideBar::~NavigationSideBar() {
  // The toggles and the display are owned here and go after this body but before the base's
  // containers, so they must leave now.
  leaveParent(hideToggle1.get());
  leaveParent(hideToggle2.get());
  leaveParent(rdsDisplay.get());
  // The controller's widgets outlive the bar: they only leave it.
  leaveParent(instanceButton);
  leaveParent(instanceSelector);
  leaveParent(extraWidget);
  leaveParent(optionalWidget);
  leaveParent(navigation1.bar);
  leaveParent(navigation2.bar);
}

void NavigationSideBar::attachWidgets() {
  moveInto(containerA, hideToggle1.get());
  moveInto(containerA, instanceButton);
  moveInto(containerA, navigation1.bar);
  moveInto(containerA, instanceSelector);
  moveInto(containerB, rdsDisplay.get());
}

void NavigationSideBar::arrange(bool second) {
  if (!second) {
    attachWidgets();
    return;
  }
  moveInto(containerC, extraWidget);
  moveInto(containerC, navigation2.bar);
  moveInto(containerC, &upperPanel);
  moveInto(containerC, hideToggle2.get());
  moveInto(containerB, optionalWidget);
  moveInto(containerB, &containerC);
}

void NavigationSideBar::setMode(int32_t location) {
  const uint8_t all = location == 0 ? 1 : 0;
  for (SideNavigation* n : {&navigation1, &navigation2}) {
    // Items are revisited only when showAll changes: going from location 1 to 2 leaves them alone.
    if (n->showAll == all) continue;
    n->showAll = all;
    for (const SideNavigation::Item& item : n->items)
      showBarPart(item.widget, all != 0 || (item.keepShown != nullptr && *item.keepShown != 0));
  }
  // Any other location treats the items as 1 and 2 do but leaves both toggles as they were.
  if (location == 0 || location == 1) {
    showBarPart(hideToggle1.get(), location == 1);
    showBarPart(hideToggle2.get(), false);
  } else if (location == 2) {
    showBarPart(hideToggle1.get(), false);
    showBarPart(hideToggle2.get(), true);
  }
}

}  // namespace quillon
