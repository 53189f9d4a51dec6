#include "gui/toolkit/flow_grid.h"

#include <algorithm>

namespace quillon {

FlowGrid::FlowGrid(WidgetContext* context) : BoxLayout(context, 1) {}

void FlowGrid::Row::forgetChild(Widget* child) {
  BoxLayout::forgetChild(child);
  if (std::erase(grid.items, child) == 0) return;
  // The rows flow again at the next layout.
  sizeHintsStale = 1;
  grid.sizeHintsStale = 1;
  grid.needsLayout = 1;
}

FlowGrid::~FlowGrid() {
  // The rows go first: their items belong to their owners.
  for (const std::unique_ptr<Row>& row : rows) {
    while (!row->children.empty()) row->removeChild(row->children.back(), true);
    BoxLayout::removeChild(row.get(), true);
  }
}

int32_t FlowGrid::availableAlongRows(int32_t width) const {
  return width - (frame ? frame->horizontal() : 0);
}

void FlowGrid::addChild(Widget* item) {
  if (!item) return;
  items.push_back(item);
  if (rows.size() < items.size()) {
    auto row = std::make_unique<Row>(context, *this);
    row->setFrame(&rowFrame);
    row->setSizePolicy(rowSizePolicy);
    row->setDistribution(rowDistribution);
    BoxLayout::addChild(row.get());
    row->updateVisibility();
    rows.push_back(std::move(row));
  }
  for (const std::unique_ptr<Row>& row : rows) row->children.reserve(items.size());
  if (attached) {
    redistribute(availableAlongRows(size.x));
    return;
  }
  const size_t n = rows.size();
  const size_t index =
      maxPerRow > 0 ? (n + static_cast<size_t>(maxPerRow) - 1) / static_cast<size_t>(maxPerRow) - 1
                    : 0;
  rows[index]->addChild(item);
}

int FlowGrid::removeChild(Widget* item, bool clearParent) {
  const auto found = std::find(items.begin(), items.end(), item);
  if (found == items.end()) return 0;
  items.erase(found);
  for (const std::unique_ptr<Row>& row : rows)
    if (const int removed = row->removeChild(item, clearParent)) return removed;
  return 0;
}

void FlowGrid::setDistribution(int32_t rule) {
  rowDistribution = rule;
  for (const std::unique_ptr<Row>& row : rows) row->setDistribution(rule);
}

bool FlowGrid::setSizePolicy(Point policy) {
  // Rows always stretch along themselves; across they follow the grid.
  rowSizePolicy = {4, policy.y};
  bool changed = false;
  for (const std::unique_ptr<Row>& row : rows) changed |= row->setSizePolicy(rowSizePolicy);
  changed |= Widget::setSizePolicy({policy.x, sizePolicy.y});
  return changed;
}

void FlowGrid::requestLayout() {
  rowFrame.spacingX = frame ? frame->spacingX : 0;
  BoxLayout::requestLayout();
}

void FlowGrid::adjustRequestedSize(Point& requested) {
  if (sizeHintsStale || !(requested == size)) redistribute(availableAlongRows(requested.x));
}

bool FlowGrid::measureChildren() {
  bool changed = BoxLayout::measureChildren();
  Point minimum = contentMin, preferred = contentPreferred;
  int32_t widest = 0;
  for (const Widget* item : items) {
    minimum.x = std::max(minimum.x, item->minSize.x);
    widest = std::max(widest, item->prefSize.x);
    preferred.x += item->prefSize.x;
  }
  if (rowDistribution == kEqual) {
    const int32_t n = maxPerRow > 0 ? std::min(shownItems, maxPerRow) : shownItems;
    preferred.x = n * widest + rowFrame.spacingX * std::max(n - 1, 0);
  }
  changed |= widest != cellWidth || !(minimum == oneRowMin) || !(preferred == oneRowPreferred);
  cellWidth = widest;
  oneRowMin = minimum;
  oneRowPreferred = preferred;
  return changed;
}

bool FlowGrid::anyChildShown() {
  bool changed = BoxLayout::anyChildShown();
  int32_t shown = 0;
  for (const Widget* item : items)
    if (!item->effectivelyHidden) ++shown;
  changed |= shown != shownItems;
  shownItems = shown;
  return changed;
}

void FlowGrid::redistribute(int32_t available) {
  if (rows.empty()) return;
  const int32_t g = rowFrame.spacingX;
  // Items hidden inside a row stay where they are; every other item is
  // placed, and `left` counts the one being tested and those after it.
  auto placed = [](const Widget* item) { return !(item->effectivelyHidden && item->parent); };
  int32_t left = 0;
  for (const Widget* item : items) left += placed(item) ? 1 : 0;
  size_t row = 0;
  int32_t inRow = 0, widest = 0, sum = 0;
  bool first = true;
  for (Widget* item : items) {
    if (!placed(item)) continue;
    const int32_t w = item->prefSize.x;
    if (first) {
      first = false;
      inRow = 1;
      widest = std::max(w, 0);
      sum = w;
    } else {
      const int32_t wider = std::max(widest, w);
      sum += w;
      bool close = false;
      if (inRow != 0 && row + 1 < rows.size()) {
        if (fitByCellWidth) {
          const int32_t divisor = g + cellWidth;
          int32_t n = divisor != 0 ? (available + g) / divisor : 0;
          if (maxPerRow > 0) n = std::min(n, maxPerRow);
          close = n > 0 && inRow >= n;
        } else if (maxPerRow > 0) {
          // Four items left for rows of up to three go two and two.
          close = inRow >= maxPerRow || (inRow + left == 4 && inRow != 1);
        }
        const int32_t needed = rowDistribution == kEqual ? (inRow + 1) * wider : sum;
        close = close || available - inRow * g < needed;
      }
      if (close) {
        ++row;
        inRow = 1;
        widest = w;
        sum = w;
      } else {
        ++inRow;
        widest = wider;
      }
    }
    --left;
    moveToParent(*item, rows[row].get(), &items);
  }
}

}  // namespace quillon
