/*
 * Shows a list manager as a group with a remove button per listed row and an add button after the
 * cells. Clicks reach the group through static callbacks, and the group checks the list's limits
 * again before it asks the list to insert or remove a row. The listener overrides lead to
 * refreshRows, which reads the same limits to enable, grey or hide the buttons. During layout the
 * controls of each row are brought to one height across the columns before the base class assigns
 * sizes.
 */
#include "gui/widgets/list_group_panel.h"

#include <algorithm>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/scroll_panel.h"
#include "params/lists/list_manager.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kButtonGlyphSlot = 15;
constexpr int32_t kListGroupLabelSlot = 3;
constexpr int32_t kHeaderStyle = 3;

PListManager* asList(Parameter* p) {
  return p != nullptr && p->kind == TYPE_LISTMANAGER ? static_cast<PListManager*>(p) : nullptr;
}

}  // namespace

ListRowRemoveButton::ListRowRemoveButton(WidgetContext* context, ListGroupPanel& group, int32_t row)
    : PushButton(context, ClickAction{nullptr, &ListRowRemoveButton::clicked},
                 ButtonRecord{nullptr, 2, 0, 0}, false, kButtonGlyphSlot,
                 ListGroupPanel::kRemoveGlyph),
      group(group),
      row(row) {
  // The callback casts its argument back to ListRowRemoveButton, so the argument must be this
  // button and not the group.
  action.argument = this;
}

void ListRowRemoveButton::clicked(void* button, int32_t /*value*/) {
  auto* b = static_cast<ListRowRemoveButton*>(button);
  b->group.onRemoveClick(b->row);
}

std::unique_ptr<ListGroupPanel> ListGroupPanel::create(ExpandTarget* parent, WidgetContext* context,
                                                       Parameter* parameter, int32_t listedRows,
                                                       bool advanced, PageLinkHost* linkHost,
                                                       WeightedLayout* aligner) {
  PListManager* list = asList(parameter);
  if (list == nullptr) return nullptr;
  return std::make_unique<ListGroupPanel>(parent, context, list, listedRows, advanced, linkHost,
                                          aligner);
}

ListGroupPanel::ListGroupPanel(ExpandTarget* parent, WidgetContext* context, PListManager* manager,
                               int32_t listedRows, bool advanced, PageLinkHost* linkHost,
                               WeightedLayout* aligner)
    : GroupPanel(context, linkHost, paramCaptionText(manager), 0, "", true, kHeaderStyle, aligner),
      list(manager),
      addHolder(context, 0),
      addButton(context, ClickAction{nullptr, &ListGroupPanel::addClicked},
                ButtonRecord{nullptr, 0, 0, 0}, true, kButtonGlyphSlot, kAddGlyph),
      binding(*this, *this, manager) {
  // Stored as a ListGroupPanel pointer, the exact type addClicked casts back to. The class has two
  // bases, so a base pointer stored here could hold a different address.
  addButton.action.argument = this;
  removeColumn = addCell(advanced, false, nullptr);
  // Buttons are made for all listed rows at once, not just those in use; refreshRows hides the
  // rest. With listedRows 10, live 3 and no pinned layout, ten exist and rows 0 to 2 show.
  for (int32_t i = 0; i < listedRows; ++i) {
    removeButtons.push_back(std::make_unique<ListRowRemoveButton>(context, *this, i));
    removeColumn->addControl(removeButtons.back().get());
  }
  addHolder.addChild(&addButton);
  addButton.updateVisibility();
  // Controls enter through the cells; the add button's holder follows them.
  BoxLayout::addChild(&addHolder);
  addHolder.updateVisibility();
  if (advanced) advancedMembers.insert(&addHolder);
  if (parent != nullptr) parent->addExpandable(this);
  refreshRows();
  binding.attach();
}

ListGroupPanel::~ListGroupPanel() {
  // Detaching comes first, so that no listener call walks the buttons while they are being
  // destroyed.
  binding.detach();
  labels.clear();
  advancedMembers.erase(&addHolder);
  addHolder.removeChild(&addButton, true);
  removeChild(&addHolder, true);
  removeButtons.clear();
}

Parameter* ListGroupPanel::parameter() { return asList(list); }

bool ListGroupPanel::canAdd() const {
  return list->editableInView(0) && list->settable && list->live < list->maximum;
}

// With a pinned layout each row's own flag decides, so the shown rows may have gaps; the maximum
// is tested before the flag is read. Otherwise the first live rows show: with live 3, rows 0 to 2.
bool ListGroupPanel::rowShown(int32_t row) const {
  const int64_t r = row;
  if (list->pinnedLayout) return r < list->maximum && list->rowShown[static_cast<size_t>(r)];
  return r < list->live;
}

// Rows below baseRows are never removable, and none is once the list is down to its minimum. With
// minimum 1, baseRows 2 and live 3, row 2 can go if the list's canRemove agrees, while rows 0 and
// 1 stay.
bool ListGroupPanel::rowRemovable(int32_t row) const {
  const int64_t r = row;
  return list->editableInView(0) && list->settable && list->live > list->minimum &&
         r >= list->baseRows && rowShown(row) && list->canRemove(r);
}

void ListGroupPanel::onAddClick() {
  // The live count is the index just past the last row when the rows are not pinned: with live 3,
  // rows 0 to 2 exist and 3 is passed.
  if (canAdd()) list->insertRow(0, list->live);
}

void ListGroupPanel::onRemoveClick(int32_t row) {
  if (rowRemovable(row)) list->removeRow(0, row);
}

void ListGroupPanel::addClicked(void* group, int32_t /*value*/) {
  static_cast<ListGroupPanel*>(group)->onAddClick();
}

void ListGroupPanel::refreshCaption() {
  if (caption) fitTextToParam(*caption, *list);
  std::u32string text;
  utf8ToUtf32String(text, list->addItemLabel);
  if (TextWidget* label = addButton.caption()) {
    // The label's least width is only ever raised here; a larger one already set is kept.
    if (label->minChars < 192) label->setMinChars(192);
    label->setText(text);
  }
}

// The greyed look follows the list's shown state, while taking clicks follows its limits. A full
// list thus has a disabled add button that is not greyed on that account.
void ListGroupPanel::refreshRows() {
  const bool grey = !list->shownEnabled();
  applyStateBits(addButton, kStateGreyed, grey);
  addButton.setEnabled(canAdd());
  for (auto& button : removeButtons) {
    applyStateBits(*button, kStateGreyed, grey);
    button->setEnabled(rowRemovable(button->row));
    button->setSuppressed(!rowShown(button->row));
  }
}

void ListGroupPanel::refreshState() {
  const bool grey = !list->shownEnabled();
  greyGroupHeader(*this, grey, grey);
  refreshRows();
}

// Works in two passes: the first finds the tallest natural height in each row, the second gives it
// to the row's visible controls. Natural heights of 20, 24 and 24 make all three 24; a second call
// with nothing altered finds them equal and returns false, so the layout settles.
bool ListGroupPanel::lineUpRows() {
  // Row i: the i-th control of each cell (a cell's caption is no control).
  std::vector<std::vector<Widget*>> columns;
  size_t rows = 0;
  for (const auto& cell : groupCells) {
    std::vector<Widget*> controls;
    auto* captioned = dynamic_cast<CaptionedCell*>(cell.get());
    for (Widget* child : cell->children)
      if (captioned == nullptr || child != captioned->caption.get()) controls.push_back(child);
    rows = std::max(rows, controls.size());
    columns.push_back(std::move(controls));
  }
  std::vector<int32_t> height(rows, 0);
  for (auto& controls : columns)
    for (size_t i = 0; i < controls.size(); ++i) {
      Widget& w = *controls[i];
      if (w.effectivelyHidden) continue;
      // Its own height, not the one given last time.
      const int32_t given = w.fixedSize.y;
      // The fixed height is lifted for the measurement, since a height given earlier could
      // otherwise be read back as the natural one and the row would not shrink again.
      w.fixedSize.y = kNotFixed;
      Point least, natural;
      w.measureHints(least, natural);
      // Put back so that the second pass compares against the height in force and reports only
      // real changes.
      w.fixedSize.y = given;
      height[i] = std::max(height[i], natural.y);
    }
  bool changed = false;
  for (size_t c = 0; c < columns.size(); ++c) {
    bool cellChanged = false;
    for (size_t i = 0; i < columns[c].size(); ++i) {
      Widget& w = *columns[c][i];
      // A height of 0 means that no visible control in this row asked for any, so nothing is
      // fixed.
      if (w.effectivelyHidden || height[i] <= 0 || w.fixedSize.y == height[i]) continue;
      w.fixedSize.y = height[i];
      w.updateSizeHints();
      w.needsLayout = 1;
      cellChanged = true;
    }
    if (!cellChanged) continue;
    GroupCell& cell = *groupCells[c];
    cell.measureChildren();
    cell.updateSizeHints();
    cell.needsLayout = 1;
    changed = true;
  }
  if (changed) {
    // The body is measured after its cells, because its size is built from theirs.
    body.measureChildren();
    body.updateSizeHints();
    body.needsLayout = 1;
  }
  return changed;
}

void ListGroupPanel::assignChildSizes() {
  // The controls' own heights are known once the group is laid out; a row
  // grown to its tallest control makes the group taller, which its parents
  // learn before the next frame's layout.
  if (lineUpRows()) {
    GroupPanel::measureChildren();
    updateLayout();
  }
  GroupPanel::assignChildSizes();
}

// The labels column is made on the first call. lineUpRows pairs controls by their position in each
// cell, so a row without a name still needs a spacer to keep later labels on their own rows. The
// returned widget stays owned by the panel.
Widget* ListGroupPanel::addLabel(Parameter* parameter) {
  if (labelsColumn == nullptr) labelsColumn = addCell(false, false, nullptr);
  std::unique_ptr<Widget> cell;
  if (parameter != nullptr) {
    auto label = std::make_unique<BoundLabel>(context, kListGroupLabelSlot);
    bindTextToParam(*label, parameter);
    cell = std::move(label);
  } else {
    auto spacer = std::make_unique<PlainWidget>(context);
    spacer->mouseTransparent = 1;
    cell = std::move(spacer);
  }
  Widget* w = cell.get();
  labels.push_back(std::move(cell));
  labelsColumn->addControl(w);
  return w;
}

}  // namespace quillon
