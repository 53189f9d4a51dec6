#include "gui/widgets/control_group_panel.h"

#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/widgets/bound_label.h"
#include "params/objects/parameter.h"

namespace quillon {

namespace {

constexpr int32_t kGlyphStyleSlot = 14;

}  // namespace

// --- ControlGroupTab ---

ControlGroupTab::ControlGroupTab(WidgetContext* context, ControlGroupPanel& group,
                                 ParamMenuPanel& menu, Parameter* parameter, bool advanced)
    : LabeledButton(context, ClickAction{nullptr, &ControlGroupTab::clicked}, 0),
      group(group),
      menu(menu),
      advanced(advanced),
      indicator(context, kGlyphStyleSlot, kOpenGlyph, kGlyphStyleSlot, kClosedGlyph),
      item_(parameter),
      binding(*this, *this, parameter) {
  action.argument = this;
  setLabel(3, button_looks::labelSlot(0));
  addChild(&indicator);
  indicator.updateVisibility();
  binding.attach();
  if (advanced) setOpen(false);
}

ControlGroupTab::~ControlGroupTab() {
  binding.detach();
  removeChild(&indicator, true);
}

void ControlGroupTab::clicked(void* tab, int32_t /*value*/) {
  static_cast<ControlGroupTab*>(tab)->onClick();
}

void ControlGroupTab::refreshCaption() {
  if (auto* caption = static_cast<TextWidget*>(label); caption && item_)
    fitTextToParam(*caption, *item_);
}

void ControlGroupTab::refreshEnabled() {
  if (item_ == nullptr) return;
  const bool off = !item_->shownEnabled();
  if (off == (parameterDisabled != 0)) return;
  parameterDisabled = off;
  // Only the look: the tab stays clickable.
  setStateFlags(kStateGreyed, off);
  setEnabled(isEnabled());
}

void ControlGroupTab::setOpen(bool on) {
  open = on;
  menu.setVisible(on);
  Button::setStateFlags(kStatePressed, on);
  if (label) label->setStateFlags(kStatePressed, on);
  indicator.setCurrentPage(on ? static_cast<Widget*>(&indicator.first)
                              : static_cast<Widget*>(&indicator.second));
}

bool ControlGroupTab::pointerOnIndicator() const {
  for (const Widget* page : indicator.pages)
    if (!page->mouseTransparent && !page->effectivelyHidden && page->isUnderPointer()) return true;
  return false;
}

void ControlGroupTab::onClick() {
  const bool onIndicator = pointerOnIndicator();
  const bool inView = group.scroller.scrollTarget == &menu;
  if (!open || onIndicator || inView) group.activateTab(*this, onIndicator);
  scrollToMenu();
}

void ControlGroupTab::scrollToMenu() {
  Panel& scroller = group.scroller;
  if (open) {
    if (scroller.scrollTarget != &menu) scroller.scrollIntoView(&menu);
    scroller.scrollTarget = &menu;
  } else if (scroller.scrollTarget == &menu) {
    menu.forgetScrollTargetFromChild();
    scroller.scrollTarget = nullptr;
  }
}

void ControlGroupTab::setStateFlags(uint64_t mask, bool on) {
  LabeledButton::setStateFlags(mask, on);
  // The indicator lights up only under the pointer.
  const bool value = mask == kStateHover ? on && pointerOnIndicator() : on;
  applyStateBits(indicator, mask, value);
  for (Widget* page : indicator.pages) applyStateBits(*page, mask, value);
}

// --- ControlGroupPanel ---

ControlGroupPanel::ControlGroupPanel(WidgetContext* context, Parameter* parameter)
    : BoxLayout(context, 1),
      tabBar(context),
      content(context, 1),
      header(nullptr, context, parameter, 0, "", true, 2),
      body(context, 1),
      scroller(context, &content),
      item_(parameter),
      binding(*this, *this, parameter) {
  tabBar.setSizePolicy({3, 4});
  header.setSizePolicy({0, 4});
  tabBar.hidden = 1;
  for (auto [box, part] : {std::pair<CompositeWidget*, Widget*>{this, &tabBar},
                           {&body, &header},
                           {&body, &scroller},
                           {this, &body}}) {
    box->addChild(part);
    part->updateVisibility();
  }
  content.updateVisibility();
  addExpandable(&header);
  binding.attach();
}

ControlGroupPanel::~ControlGroupPanel() {
  binding.detach();
  for (auto& tab : tabs) tabBar.removeChild(tab.get(), true);
  tabs.clear();
  labels.clear();
  releasePanels();
  body.removeChild(&scroller, true);
  body.removeChild(&header, true);
  removeChild(&body, true);
  removeChild(&tabBar, true);
}

void ControlGroupPanel::refreshEnabled() {
  if (item_ == nullptr) return;
  applyStateBits(*this, kStateGreyed, !item_->shownEnabled());
}

ControlGroupTab& ControlGroupPanel::addTab(Parameter* menuParameter, std::string url,
                                           bool advanced) {
  ParamMenuPanel* menu = own(
      std::make_unique<ParamMenuPanel>(this, context, menuParameter, 0, std::move(url), true, 0));
  content.addChild(menu);
  menu->updateVisibility();
  tabs.push_back(std::make_unique<ControlGroupTab>(context, *this, *menu, menuParameter, advanced));
  ControlGroupTab& tab = *tabs.back();
  tabBar.addChild(&tab);
  tab.updateVisibility();
  refreshSuppression();
  return tab;
}

ParamMenuPanel& ControlGroupPanel::setComplement(Parameter* parameter) {
  Parameter* bound = parameter != nullptr && parameter->kind <= TYPE_WAVE ? parameter : nullptr;
  complement = own(std::make_unique<ParamMenuPanel>(this, context, bound, 0, "", true, 2));
  body.addChild(complement);
  complement->updateVisibility();
  return *complement;
}

Widget* ControlGroupPanel::addLabel(Parameter* parameter) {
  if (labelsColumn == nullptr) labelsColumn = header.addCell(false, false, nullptr);
  std::unique_ptr<Widget> cell;
  if (parameter != nullptr) {
    auto label = std::make_unique<BoundLabel>(context, 3);
    bindTextToParam(*label, parameter);
    cell = std::move(label);
  } else {
    auto spacer = std::make_unique<PlainWidget>(context);
    spacer->mouseTransparent = 1;
    cell = std::move(spacer);
  }
  // The control group's labels keep to their text's width.
  cell->setSizePolicy({2, 3});
  Widget* w = cell.get();
  labels.push_back(std::move(cell));
  labelsColumn->addControl(w);
  return w;
}

void ControlGroupPanel::activateTab(ControlGroupTab& tab, bool toggleOnly) {
  bool otherOpen = false;
  for (auto& t : tabs) otherOpen |= t.get() != &tab && t->open;
  if (!tab.open) {
    tab.setOpen(true);
    if (!toggleOnly)
      for (auto& t : tabs)
        if (t.get() != &tab && t->open) t->setOpen(false);
    return;
  }
  if (otherOpen) {
    if (toggleOnly) {
      tab.setOpen(false);
    } else {
      for (auto& t : tabs)
        if (t.get() != &tab && t->open) t->setOpen(false);
    }
    return;
  }
  restoreDefaultTabs();
}

void ControlGroupPanel::restoreDefaultTabs() {
  for (auto& t : tabs)
    if ((t->open != 0) != t->defaultOpen()) t->setOpen(t->defaultOpen());
}

void ControlGroupPanel::updateTabBar() {
  int visible = 0;
  bool visibleAdvanced = false;
  bool visibleOpen = false;
  for (auto& t : tabs) {
    if (t->hidden || t->suppressed) continue;
    ++visible;
    visibleAdvanced |= t->advanced != 0;
    visibleOpen |= t->open != 0;
  }
  tabBar.setVisible(!tabs.empty() && (visible >= 2 || visibleAdvanced));
  if (!visibleOpen) restoreDefaultTabs();
}

void ControlGroupPanel::setAllExpanded(bool expand) {
  ControlGroupTab* first = nullptr;
  for (auto& t : tabs) {
    if (t->menu.isSuppressed()) continue;
    if ((t->open != 0) != expand) t->setOpen(expand);
    if (first == nullptr) first = t.get();
  }
  ExpandTarget::setAllExpanded(expand);
  if (!expand) restoreDefaultTabs();
  if (first != nullptr && scroller.scrollTarget != &first->menu) {
    scroller.scrollTarget = &first->menu;
    scroller.requestLayout();
  }
}

bool ControlGroupPanel::refreshSuppression() {
  bool anyMenu = false;
  for (auto& t : tabs) {
    const bool off = t->menu.isSuppressed();
    t->setVisible(!off);
    anyMenu |= !off;
  }
  if (tabs.empty()) anyMenu = !header.isSuppressed();
  allMenusSuppressed = !anyMenu;
  updateTabBar();
  return allMenusSuppressed != 0;
}

bool ControlGroupPanel::suppressionChanged(bool previous) {
  refreshSuppression();
  return isSuppressed() != previous;
}

}  // namespace quillon
