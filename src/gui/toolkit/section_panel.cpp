/*
 * Builds a page section whose items live in an inner content box and can be folded away by an
 * optional toggle. The show-advanced setting passes through the section to its group panels, then
 * its nested targets, and finally folds or unfolds the section itself. Toggle presses and keys end
 * in the same setExpanded call, which keeps the flag, the glyph and the content's visibility in
 * step.
 */
#include "gui/toolkit/section_panel.h"

#include <algorithm>
#include <vector>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/widget_helpers.h"

namespace quillon {

void AdvancedTarget::setAdvancedShown(bool shown) {
  // A copy: a panel may leave the set while it re-lays out.
  const std::vector<GroupPanel*> panels(groupPanels.begin(), groupPanels.end());
  for (GroupPanel* panel : panels) panel->setAdvancedShown(shown);
}

SectionPanel::SectionPanel(WidgetContext* context, CompositeWidget* page)
    : BoxLayout(context, 1), page(page), content(context) {
  // The qualified call is needed: this class's own addChild would put the content box into itself.
  BoxLayout::addChild(&content);
  updateVisibility();
}

SectionPanel::~SectionPanel() {
  if (toggle) {
    toggle->releaseInteraction();
    // The toggle sits in the caption panel, which must drop its pointer before the toggle is
    // destroyed.
    if (toggle->parent) toggle->parent->removeChild(toggle.get(), true);
    toggle.reset();
  }
  nestedTargets.clear();
  groupPanels.clear();
  content.releaseInteraction();
  forgetChild(&content);
  content.parent = nullptr;
  // Cleared by hand while content still exists; automatic member destruction would reach content
  // first.
  ownedObjects.clear();
}

bool SectionPanel::suppressionChanged(bool previous) {
  // Stays true for an empty content box, so a section without items is suppressed.
  bool all = true;
  for (const Widget* item : content.items)
    if (!item->isSuppressedVirtual()) all = false;
  allItemsSuppressed = all;
  captionSuppressed = captionPanel && captionPanel->isSuppressedVirtual();
  return isSuppressed() != previous;
}

void SectionPanel::setAdvancedShown(bool shown) {
  AdvancedTarget::setAdvancedShown(shown);
  const std::vector<AdvancedTarget*> nested(nestedTargets.begin(), nestedTargets.end());
  for (AdvancedTarget* target : nested) target->setAdvancedShown(shown);
  // Only a section with a toggle folds here, overriding whatever the user last chose.
  if (toggle) setExpanded(shown);
}

void SectionPanel::setExpanded(bool on) {
  expanded = on;
  if (toggle && toggle->shownPage() != (on ? 1 : 0)) toggle->showPage(on ? 1 : 0);
  content.setVisible(on);
  setSizePolicy(on ? Point{4, 4} : Point{4, 0});
}

void SectionPanel::setContentArrangement(int32_t rule) {
  content.setDistribution(rule);
  content.needsLayout = 1;
  if (!content.offscreen) childrenChanged();
}

DisclosureToggle& SectionPanel::addCollapseToggle(CompositeWidget& captionPanelWidget) {
  captionPanel = &captionPanelWidget;
  if (!toggle) {
    toggle = std::make_unique<DisclosureToggle>(context, 17, kGlyphChevronRight, kGlyphChevronDown);
    // Page 1 matches the initial value of expanded, so setExpanded need not run here.
    toggle->showPage(1);
    toggle->addMessageHandler(static_cast<int>(Msg::LeftPress),
                              {this, &SectionPanel::onTogglePress});
    for (Msg code : {Msg::Return, Msg::Compose, Msg::Push})
      toggle->addMessageHandler(static_cast<int>(code), {this, &SectionPanel::onToggleKey});
    toggle->addMessageHandler(static_cast<int>(Msg::PointerMove),
                              {toggle.get(), &Widget::onPointerMotion});
    toggle->enableHover(2);
    captionPanelWidget.addChild(toggle.get());
    toggle->updateVisibility();
  }
  // The caption panel stands above the content.
  if (captionPanelWidget.parent != this) {
    BoxLayout::addChild(&captionPanelWidget);
    // Moves the last child to the front: content, caption becomes caption, content.
    std::rotate(children.begin(), children.end() - 1, children.end());
    sizeHintsStale = 1;
    needsLayout = 1;
    childrenChanged();
  }
  return *toggle;
}

int SectionPanel::onTogglePress(void* data, void** /*slot*/) {
  auto* s = static_cast<SectionPanel*>(data);
  s->toggle->takeHoverIfTarget();
  if (!holdsActiveHover(*s->toggle)) return 0;
  s->setExpanded(!s->expanded);
  return 1;
}

int SectionPanel::onToggleKey(void* data, void** /*slot*/) {
  auto* s = static_cast<SectionPanel*>(data);
  // Unlike a press, a key does not try to take the hover first; without it the key goes unhandled.
  if (!holdsActiveHover(*s->toggle)) return 0;
  s->setExpanded(!s->expanded);
  return 1;
}

}  // namespace quillon
