/*
 * Builds a captioned box of parameter controls, some of which can stay hidden behind a disclosure
 * toggle. Controls enter through addCell and the cell's addControl, which record them in the
 * panel's advancedMembers set and, with an aligner, in the parallel cells and weights lists.
 * Suppression changes reach the panel through suppressionChanged, where updateAdvancedToggle
 * decides whether a toggle is needed and buildToggle makes it on first need. Input arrives in
 * static handlers that get the panel as data and end in setAdvancedShown or openLink. Destructors
 * unhook widgets and listeners by hand before freeing them.
 */
#include "gui/toolkit/group_panel.h"

#include <algorithm>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/toolkit/search_marking.h"
#include "gui/toolkit/widget_helpers.h"
#include "params/objects/param_listener.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

// The font slot of a caption text style: the buttons' table by kind.
int32_t captionFontSlot(int32_t textStyle) {
  return button_looks::labelSlot(static_cast<int16_t>(textStyle));
}

// Shows the parameter's name in a cell caption; hides the caption with the
// parameter.
class CaptionListener : public ParamListener {
 public:
  CaptionListener(TextWidget& caption, Parameter* parameter) : caption(caption), bound(parameter) {}
  Parameter* parameter() override { return bound; }
  Parameter* ownerParameter() override { return nullptr; }
  void refreshData() override {}
  void refreshCaption() override {
    std::u32string text;
    utf8ToUtf32String(text, bound->name());
    caption.setText(text);
  }
  void refreshValue() override {}
  void refreshEditable(bool /*editable*/) override {}
  void refreshSearch(const std::u32string& text, bool hit) override {
    caption.findText(text, hit ? 1 : 0);
  }
  void setHidden(bool hidden) override { caption.setSuppressed(hidden); }
  void refreshEnabled() override {}

  TextWidget& caption;
  Parameter* bound;
};

}  // namespace

// --- DisclosureToggle ---

bool DisclosureToggle::showPage(int index) {
  // The base takes the expanded glyph as its first page, so index 1 maps to first and index 0 to
  // second.
  Widget* page = index ? static_cast<Widget*>(&first) : static_cast<Widget*>(&second);
  return setCurrentPage(page) != 0;
}

// --- GroupCell ---

GroupCell::GroupCell(WidgetContext* context, GroupPanel& panel, bool advanced, uint8_t axis)
    : BoxLayout(context, axis), panel(panel), advanced(advanced) {}

GroupCell::~GroupCell() = default;

// Reports whether the fresh count changed the cell's own answer. A cell without children counts as
// suppressed, since the loop then never clears the flag.
bool GroupCell::suppressionChanged(bool previous) {
  bool all = true;
  for (const Widget* child : children)
    if (!child->isSuppressedVirtual()) all = false;
  allChildrenSuppressed = all;
  return isSuppressed() != previous;
}

// Registers the control with the panel before it becomes a child. In an advanced cell a control is
// an advanced member even when advancedControl is false, and it starts with the panel's present
// disclosure state. A null control is ignored.
void GroupCell::addControl(Widget* control, bool advancedControl, Parameter* /*parameter*/,
                           float weight) {
  if (!control) return;
  if (advancedControl || advanced) {
    panel.advancedMembers.insert(control);
    control->setVisible(panel.advancedShown);
    panel.updateAdvancedToggle();
  }
  // Qualified because the cell's own addChild leads back to addControl and would recurse without
  // end.
  CompositeWidget::addChild(control);
  if (panel.aligner) {
    // Entry i of weights belongs to entry i of cells, so both lists must grow and shrink together.
    panel.cells.push_back(control);
    panel.weights.push_back(weight);
    panel.reflowColumns();
  }
}

void GroupCell::leaveGroup(Widget* child) {
  if (panel.advancedMembers.erase(child)) panel.updateAdvancedToggle();
  if (!panel.aligner) return;
  const auto at = std::find(panel.cells.begin(), panel.cells.end(), child);
  if (at == panel.cells.end()) return;
  const auto index = at - panel.cells.begin();
  panel.cells.erase(at);
  panel.weights.erase(panel.weights.begin() + index);
  panel.reflowColumns();
}

int GroupCell::removeChild(Widget* child, bool clearParent) {
  const int removed = CompositeWidget::removeChild(child, clearParent);
  if (removed) leaveGroup(child);
  return removed;
}

// A control its owner destroys without removing it must not stay in the
// group's lists, which the next toggle update or column flow would read.
void GroupCell::forgetChild(Widget* child) {
  BoxLayout::forgetChild(child);
  panel.advancedMembers.erase(child);
  const auto at = std::find(panel.cells.begin(), panel.cells.end(), child);
  if (at == panel.cells.end()) return;
  // Weights go first because the iterator is still needed for the index. Unlike leaveGroup, this
  // neither updates the toggle nor reflows the columns.
  panel.weights.erase(panel.weights.begin() + (at - panel.cells.begin()));
  panel.cells.erase(at);
}

// --- CaptionedCell ---

CaptionedCell::CaptionedCell(WidgetContext* context, GroupPanel& panel, bool advanced, uint8_t axis)
    : GroupCell(context, panel, advanced, axis),
      caption(std::make_unique<TextWidget>(context, captionFontSlot(3))) {}

CaptionedCell::~CaptionedCell() {
  // Each parameter was handed a raw pointer to its listener, so it must let go before the
  // listeners are freed.
  for (const std::unique_ptr<ParamListener>& l : listeners)
    if (Parameter* p = l->parameter()) p->detachListener(l.get());
  listeners.clear();
  // The caption goes before the cell: it leaves the cell without the
  // group's bookkeeping, which is being torn down.
  if (caption && caption->parent == this) {
    caption->releaseInteraction();
    BoxLayout::forgetChild(caption.get());
    caption->parent = nullptr;
  }
  caption.reset();
}

// A null parameter leaves captionBound at 0, so the first control added later with a parameter can
// still name the cell.
void CaptionedCell::bindCaption(Parameter* parameter) {
  if (!parameter) return;
  captionBound = 1;
  auto listener = std::make_unique<CaptionListener>(*caption, parameter);
  CaptionListener& l = *listener;
  listeners.push_back(std::move(listener));
  l.refreshCaption();
  parameter->attachListener(&l);
}

void CaptionedCell::addControl(Widget* control, bool advancedControl, Parameter* parameter,
                               float weight) {
  if (!control) return;
  // Only while no parameter is bound: with controls for A and then B, the caption keeps A's name.
  if (parameter && !captionBound) bindCaption(parameter);
  if (panel.cellsShowCaptions && control->sizePolicy.x == 3) compactCaption();
  GroupCell::addControl(control, advancedControl, parameter, weight);
}

void CaptionedCell::compactCaption() {
  caption->setMode(kTextUnbounded);
  caption->setSizePolicy({3, 3});
  setSizePolicy({0, 0});
}

// --- GroupPanel ---

GroupPanel::GroupPanel(WidgetContext* context, PageLinkHost* owner, std::u32string_view captionText,
                       int32_t value, std::string link, bool cellsShowCaptions, int32_t kind,
                       WeightedLayout* aligner)
    : BoxLayout(context, 1),
      owner(owner),
      layoutKind(kind),
      cellsShowCaptions(cellsShowCaptions),
      aligner(aligner),
      value(value),
      link(std::move(link)),
      notKind1(kind != 1),
      header(context, 0),
      body(context, 0) {
  body.setDistribution(kProportional);
  if (kind == 1) {
    header.setDistribution(kFromStart);
    caption = std::make_unique<TextWidget>(context, captionFontSlot(2));
    caption->setMode(kTextCutOffShort);
    caption->setSizePolicy({3, 3});
  } else if (kind != 2) {
    caption = std::make_unique<TextWidget>(context, captionFontSlot(5));
    caption->setMode(kTextCutOff);
    caption->setSizePolicy({0, 3});
  }
  if (caption) {
    caption->setText(captionText);
    header.addChild(caption.get());
    caption->updateVisibility();
  }
  // GroupPanel::addChild does nothing, so the two boxes must go in through the base class.
  CompositeWidget::addChild(&header);
  CompositeWidget::addChild(&body);
  if (aligner) aligner->lines.push_back(this);
  // The this-> matters: the parameter of the same name has been moved from. No link handlers are
  // added when the link is empty or names the page the group already stands on.
  if (!this->link.empty() && (!owner || owner->shownAddress() != this->link)) {
    addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &GroupPanel::onLinkPress});
    for (Msg code : {Msg::Return, Msg::Compose, Msg::Push})
      addMessageHandler(static_cast<int>(code), {this, &GroupPanel::onLinkKey});
    addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &GroupPanel::onLinkMotion});
    enableHover(2);
  }
  updateVisibility();
}

GroupPanel::~GroupPanel() {
  if (aligner) std::erase(aligner->lines, static_cast<WeightedLine*>(this));
  // Members are destroyed in reverse order of declaration, so without this call advancedMembers
  // would be gone before the cells whose panel reference leads to it.
  groupCells.clear();
  // The parts go while the panel still is one: first out of the view, then
  // out of their boxes.
  for (Widget* w :
       {static_cast<Widget*>(toggle.get()), static_cast<Widget*>(caption.get()), spacer.get()}) {
    if (!w) continue;
    w->releaseInteraction();
    if (w->parent) w->parent->forgetChild(w);
    w->parent = nullptr;
  }
  toggle.reset();
  caption.reset();
  spacer.reset();
  // header and body are members and are destroyed ahead of the base class, so its child list must
  // forget them here.
  for (Widget* w : {static_cast<Widget*>(&header), static_cast<Widget*>(&body)}) {
    w->releaseInteraction();
    forgetChild(w);
    w->parent = nullptr;
  }
  advancedMembers.clear();
}

Widget& GroupPanel::toggleHandle() {
  if (layoutKind == 1 && toggle) return *toggle;
  return header;
}

bool GroupPanel::canTakeFocus() const {
  if (!caption || isSuppressed()) return false;
  return focusable || focusCandidate;
}

// allCellsHidden starts at 1, so a panel without cells is suppressed unless its kind is 3.
bool GroupPanel::isSuppressed() const { return suppressed || (allCellsHidden && layoutKind != 3); }

bool GroupPanel::allChildrenHidden() const {
  // With advanced members the group must stay visible even if the body has nothing to show, or its
  // toggle could not be reached.
  if (hasAdvanced || layoutKind == 3) return false;
  return body.effectivelyHidden != 0;
}

bool GroupPanel::suppressionChanged(bool previous) {
  bool all = true;
  for (const std::unique_ptr<GroupCell>& cell : groupCells)
    if (!cell->isSuppressed()) all = false;
  allCellsHidden = all;
  updateAdvancedToggle();
  updateBodyPolicy();
  return isSuppressed() != previous;
}

// The body's second policy value follows the cells' first: it is 4 as soon as one cell that can
// show has a nonzero x policy, and 3 otherwise. A group with only {0, 0} cells gets {4, 3}.
void GroupPanel::updateBodyPolicy() {
  bool stretching = false;
  for (const std::unique_ptr<GroupCell>& cell : groupCells)
    if (!cell->suppressed && !cell->allChildrenSuppressed && cell->sizePolicy.x != 0)
      stretching = true;
  body.setSizePolicy({4, stretching ? 4 : 3});
}

int32_t GroupPanel::lineWidth() const {
  if (!aligner) return -1;
  return frame ? frame->minWidth : 0;
}

bool GroupPanel::isShown() const {
  if (effectivelyHidden) return false;
  if (hasAdvanced) return advancedShown != 0;
  return true;
}

void GroupPanel::reflowColumns() {
  if (!aligner) return;
  // The aligner gets the width inside the frame: a size of 400 with a horizontal frame share of 20
  // gives 380.
  aligner->update(size.x - (frame ? frame->horizontal() : 0));
}

CaptionedCell* GroupPanel::addCell(bool advanced, bool bindCaption, Parameter* parameter) {
  const uint8_t axis = layoutKind == 1 ? 0 : 1;
  auto owned = std::make_unique<CaptionedCell>(context, *this, advanced, axis);
  CaptionedCell* cell = owned.get();
  TextWidget& text = *cell->caption;
  if (!cellsShowCaptions) text.setVisible(false);
  text.setMode(kTextCutOffShort);
  if (bindCaption) cell->bindCaption(parameter);
  // Directly into the box: the caption is no control.
  if (cellsShowCaptions) cell->CompositeWidget::addChild(&text);
  text.updateVisibility();
  if (layoutKind == 1)
    cell->setDistribution(kProportional);
  else
    cell->setSizePolicy({4, 0});
  groupCells.push_back(std::move(owned));
  if (advanced) {
    advancedMembers.insert(cell);
    cell->setVisible(advancedShown);
    updateAdvancedToggle();
  }
  body.addChild(cell);
  updateBodyPolicy();
  return cell;
}

// Runs at most once per panel, when the first unsuppressed advanced member turns up. In kind-1
// groups the toggle takes the events itself; in the others the header does.
void GroupPanel::buildToggle() {
  Widget* handle = nullptr;
  if (layoutKind == 1) {
    toggle = std::make_unique<DisclosureToggle>(context, 12, kGlyphEllipsis, kGlyphChevronLeft);
    handle = toggle.get();
    setStateFlags(kStatePressed, true);
  } else {
    toggle = std::make_unique<DisclosureToggle>(context, 17, kGlyphChevronRight, kGlyphChevronDown);
    handle = &header;
  }
  handle->addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &GroupPanel::onTogglePress});
  for (Msg code : {Msg::Return, Msg::Compose, Msg::Push})
    handle->addMessageHandler(static_cast<int>(code), {this, &GroupPanel::onToggleKey});
  handle->addMessageHandler(static_cast<int>(Msg::PointerMove),
                            {this, &GroupPanel::onToggleMotion});
  handle->enableHover(2);
  if (layoutKind != 1) {
    header.handlers->hoverEnabled = hasAdvanced;
    spacer = std::make_unique<PlainWidget>(context);
    CompositeWidget::addChild(spacer.get());
    spacer->updateVisibility();
  }
  toggle->showPage(0);
  toggle->first.setStateFlags(kStateToggled, flagB);
  toggle->second.setStateFlags(kStateToggled, flagB);
  header.addChild(toggle.get());
  toggle->updateVisibility();
}

// Acts only when the presence of an unsuppressed advanced member has changed. Losing the last one
// hides the toggle but keeps it for later use.
void GroupPanel::updateAdvancedToggle() {
  bool now = false;
  for (const Widget* member : advancedMembers)
    if (!member->isSuppressed()) now = true;
  if (now == static_cast<bool>(hasAdvanced)) return;
  // Stored before buildToggle, which reads it to enable the header's hover.
  hasAdvanced = now;
  if (!toggle && hasAdvanced) buildToggle();
  if (toggle) {
    if (layoutKind == 1) {
      toggle->setVisible(hasAdvanced);
      applyCaptionRule();
    } else {
      header.handlers->hoverEnabled = hasAdvanced;
      toggle->setVisible(hasAdvanced);
      // Outside kind 1, a toggle that comes or goes closes the group.
      setAdvancedShown(false);
    }
  }
  updateVisibility();
}

// In kind-1 groups the caption gives way while advanced members wait behind the toggle:
// hasAdvanced 1 with advancedShown 0 hides it. The panel's own hover follows the caption.
void GroupPanel::applyCaptionRule() {
  if (layoutKind != 1) return;
  const bool show = advancedShown || !hasAdvanced;
  if (caption) caption->setVisible(show);
  if (handlers) handlers->hoverEnabled = show;
}

void GroupPanel::setAdvancedShown(bool shown) {
  if (!toggle) return;
  if (shown == static_cast<bool>(advancedShown)) {
    applyCaptionRule();
    return;
  }
  advancedShown = shown;
  GuiView& v = view();
  // Read before the toggle's focusability changes: losing its candidate
  // flag drops the focus it holds.
  const bool toggleHadFocus = v.focusWidget == toggle.get() && v.focusShown;
  // While closed, the toggle stands in the focus order for matching members behind it; once open,
  // they can take the focus themselves.
  const uint8_t candidate = advancedMatch && !shown;
  if (toggle->focusCandidate != candidate) {
    toggle->focusCandidate = candidate;
    toggle->updateFocusability();
  }
  // Flipping is enough: page and advancedShown both start at 0 and change together here.
  toggle->showPage(toggle->shownPage() ? 0 : 1);
  InputState& input = inputState();
  if (input.eventTarget == toggle.get() && v.hoverWidget) {
    v.hoverActive = 0;
    v.hoverWidget->updateHoverState();
    if (input.cursorIndex != 0) input.setCursor(0);
  }
  // A copy: showing a member may reach back into the set.
  const std::vector<Widget*> members(advancedMembers.begin(), advancedMembers.end());
  for (Widget* member : members) member->setVisible(shown);
  if (layoutKind == 1) {
    setStateFlags(kStatePressed, !shown);
    toggle->setStateFlags(kStatePressed, !shown);
  }
  scrollIntoViewFromChild();
  applyCaptionRule();
  // A focused toggle hands the focus forward. Otherwise closing over a match gives it to the
  // toggle: advancedMatch 1 and shown false make candidate 1.
  if (toggleHadFocus)
    toggle->passFocusToParent(1, nullptr);
  else if (toggle->focusCandidate && !toggle->effectivelyHidden)
    toggle->setFocusWidget();
}

void GroupPanel::finishCells() {
  for (const std::unique_ptr<GroupCell>& cell : groupCells) {
    cell->setSizePolicy({4, 4});
    if (cell->distribution == kEqual) continue;
    cell->setDistribution(kEqual);
    cell->needsLayout = 1;
    if (cell->parent) cell->parent->childrenChanged();
  }
  if (Widget* root = view().root) root->needsLayout = 1;
}

void GroupPanel::setFocusable(std::string_view query, bool match) {
  std::u32string needle = searchTextOf(query);
  lowerInPlace(needle);
  markSearchMatches(*this, caption.get(), needle, match ? 1 : 0);
}

void GroupPanel::updateFocusability() {
  // A suppressed panel keeps its last advancedMatch and toggle state; only the base update runs.
  if (!isSuppressed()) {
    bool match = false;
    for (const Widget* member : advancedMembers)
      if (member->hasFocusableInside()) match = true;
    advancedMatch = match;
    if (toggle) {
      const uint8_t candidate = advancedMatch && !advancedShown;
      toggle->first.setStateFlags(kStateSelected, advancedMatch);
      toggle->second.setStateFlags(kStateSelected, advancedMatch);
      if (toggle->focusCandidate != candidate) {
        toggle->focusCandidate = candidate;
        toggle->updateFocusability();
      }
    }
  }
  CompositeWidget::updateFocusability();
}

// Counts one more stop when the toggle stands in for hidden matches: a base count of 2 becomes 3.
// A panel that is focusable through its own caption adds nothing.
int32_t GroupPanel::focusablesBefore(const Widget* widget) const {
  int32_t before = CompositeWidget::focusablesBefore(widget);
  if (!isFocusable() && advancedMatch && !advancedShown) ++before;
  return before;
}

void GroupPanel::setStateFlags(uint64_t mask, bool on) {
  Widget::setStateFlags(mask, on);
  header.setStateFlags(mask, on);
  if (!caption) return;
  // Exact comparison: a mask that joins focus with another flag takes the ordinary path below. For
  // focus alone the call goes straight to Widget's version, and the caption is repainted only if
  // it has highlights.
  if (mask == kStateFocus) {
    caption->Widget::setStateFlags(kStateFocus, on);
    if (!caption->highlights.empty()) caption->invalidateRect(caption->innerRect);
    return;
  }
  caption->setStateFlags(mask, on);
}

void GroupPanel::openLink() {
  if (owner) owner->openAddress(link);
}

int GroupPanel::onLinkPress(void* data, void** /*slot*/) {
  auto* p = static_cast<GroupPanel*>(data);
  if (!p->takeHoverIfTarget()) return 0;
  p->openLink();
  return 1;
}

int GroupPanel::onLinkKey(void* data, void** /*slot*/) {
  auto* p = static_cast<GroupPanel*>(data);
  if (!holdsActiveHover(*p)) return 0;
  p->openLink();
  return 1;
}

int GroupPanel::onLinkMotion(void* data, void** slot) {
  auto* p = static_cast<GroupPanel*>(data);
  // Asked again at each move, so a link whose page cannot be shown now gets no hover.
  if (!p->owner || !p->owner->canShow(p->link)) return 0;
  return onPointerMotion(p, slot);
}

int GroupPanel::onTogglePress(void* data, void** /*slot*/) {
  auto* p = static_cast<GroupPanel*>(data);
  if (!p->hasAdvanced || !p->toggleHandle().takeHoverIfTarget()) return 0;
  p->flip();
  return 1;
}

int GroupPanel::onToggleKey(void* data, void** /*slot*/) {
  auto* p = static_cast<GroupPanel*>(data);
  if (!holdsActiveHover(p->toggleHandle())) return 0;
  p->flip();
  return 1;
}

int GroupPanel::onToggleMotion(void* data, void** slot) {
  auto* p = static_cast<GroupPanel*>(data);
  if (!p->hasAdvanced) return 0;
  // The panel is the handler's data, but the hover belongs to the header or the toggle, so the
  // handle is passed on.
  return onPointerMotion(&p->toggleHandle(), slot);
}

}  // namespace quillon
