/*
 * Implements a group panel headed by a parameter, and the container side that owns such panels and
 * expands their groups together. The parameter's refreshes reach the panel through its binding and
 * end in caption text, suppression or grey bits. The container holds owning pointers and plain
 * group pointers side by side, so the plain ones are dropped before the panels are destroyed.
 */
#include "gui/widgets/param_menu_panel.h"

#include "gui/text/text_widget.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

ExpandTarget::~ExpandTarget() { releasePanels(); }

void ExpandTarget::setAllExpanded(bool expand) {
  for (GroupPanel* group : expandableGroups) group->setAdvancedShown(expand);
}

void ExpandTarget::releasePanels() {
  // The groups go with their panels; a later expand-all must not reach them.
  expandableGroups.clear();
  while (!ownedPanels.empty()) {
    // Taken out of the list before it leaves its parent, so the list no longer names a panel that
    // is being destroyed; it dies at the end of this pass.
    std::unique_ptr<Widget> panel = std::move(ownedPanels.back());
    ownedPanels.pop_back();
    if (panel->parent) panel->parent->removeChild(panel.get(), true);
  }
}

ParamMenuPanel::ParamMenuPanel(ExpandTarget* parent, WidgetContext* context, Parameter* parameter,
                               int32_t pageValue, std::string name, bool headerFlag,
                               int32_t headerStyle, PageLinkHost* linkHost, WeightedLayout* aligner,
                               Parameter* owner)
    : GroupPanel(context, linkHost, paramCaptionText(parameter), pageValue, std::move(name),
                 headerFlag, headerStyle, aligner),
      item_(parameter),
      owner_(owner),
      binding(*this, *this, parameter) {
  // The target keeps a plain pointer until releasePanels, and the panel must be alive whenever
  // setAllExpanded runs.
  if (parent != nullptr) parent->addExpandable(this);
  binding.attach();
}

ParamMenuPanel::~ParamMenuPanel() { binding.detach(); }

void ParamMenuPanel::setHidden(bool hidden) {
  // Only a request to hide is looked at again: with an empty visibility mask, an active parameter
  // turns it into showing. A request to show passes unchanged.
  if (hidden && item_ != nullptr && item_->visibilityMask == 0) hidden = !item_->isActiveInView(-1);
  setSuppressed(hidden);
}

void ParamMenuPanel::refreshCaption() {
  if (caption && item_ != nullptr) fitTextToParam(*caption, *item_);
}

void ParamMenuPanel::refreshState() {
  if (item_ == nullptr) return;
  captionDisabled = !item_->shownEnabled();
  const Parameter* source = owner_ != nullptr ? owner_ : item_;
  indicatorDisabled = !source->shownEnabled();
  greyGroupHeader(*this, captionDisabled != 0, indicatorDisabled != 0);
}

void greyGroupHeader(GroupPanel& group, bool captionGrey, bool indicatorGrey) {
  // The panel's own bits only: its header and caption take theirs here.
  if (((group.stateMask & kStateGreyed) != 0) != captionGrey)
    group.BoxLayout::setStateFlags(kStateGreyed, captionGrey);
  applyStateBits(group.header, kStateGreyed, captionGrey);
  if (group.caption) applyStateBits(*group.caption, kStateGreyed, captionGrey);
  if (!group.toggle) return;
  // The toggle and its pages take the indicator's grey, so a group can have a normal caption and a
  // grey indicator, or the reverse.
  applyStateBits(*group.toggle, kStateGreyed, indicatorGrey);
  for (Widget* page : group.toggle->pages) applyStateBits(*page, kStateGreyed, indicatorGrey);
}

bool ParamMenuPanel::isContentShown() const {
  if (effectivelyHidden) return false;
  if (hasAdvanced) return advancedShown != 0;
  return true;
}

bool ParamMenuPanel::isBoundTo(const Parameter* parameter) const {
  // The kind tested is that of the panel's own parameter. Past this line item_ is set, so a null
  // argument gives false.
  if (item_ == nullptr || item_->kind > TYPE_WAVE) return false;
  return parameter == item_;
}

}  // namespace quillon
