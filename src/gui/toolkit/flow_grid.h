#pragma once

#include <memory>
#include <vector>

#include "gui/toolkit/box_layout.h"

namespace quillon {

// Items in rows that wrap: a column of row boxes, the items placed one after
// another along a row until it is full. How many share a row is decided again
// whenever the width offered to the grid changes. The grid holds as many rows
// as items; rows without items take no room.
class FlowGrid : public BoxLayout {
 public:
  explicit FlowGrid(WidgetContext* context);
  ~FlowGrid() override;

  // The items (not the rows) are what callers add and remove.
  void addChild(Widget* item) override;
  int removeChild(Widget* item, bool clearParent) override;
  void setDistribution(int32_t rule) override;
  bool setSizePolicy(Point policy) override;
  void requestLayout() override;
  void adjustRequestedSize(Point& requested) override;
  bool measureChildren() override;
  bool anyChildShown() override;

  // Places the items in rows for `available` pixels along the rows.
  void redistribute(int32_t available);

  // A row: an item destroyed by its owner leaves the grid's list too.
  class Row : public BoxLayout {
   public:
    Row(WidgetContext* context, FlowGrid& grid) : BoxLayout(context, 0), grid(grid) {}
    void forgetChild(Widget* child) override;
    FlowGrid& grid;
  };

  std::vector<std::unique_ptr<Row>> rows;
  std::vector<Widget*> items;
  FrameRecord rowFrame;
  int32_t shownItems = 0;
  Point oneRowMin;
  Point oneRowPreferred;
  int32_t maxPerRow = 0;  // 0 or less: no limit
  bool fitByCellWidth = false;
  int32_t cellWidth = 0;
  Point rowSizePolicy{4, 4};
  int32_t rowDistribution = kFromEnd;

 private:
  int32_t availableAlongRows(int32_t width) const;
};

}  // namespace quillon
