#pragma once

#include <cstdint>
#include <vector>

namespace quillon {

class Widget;

// One line of a panel laid out with weights: its cells and one weight per
// cell (0 keeps the cell's minimum width).
class WeightedLine {
 public:
  virtual ~WeightedLine() = default;
  // The width the line itself takes; -1 when its owner keeps no layout.
  virtual int32_t lineWidth() const { return 0; }
  virtual bool isShown() const { return true; }

  std::vector<Widget*> cells;
  std::vector<float> weights;
};

// The common width unit of a panel's weighted cells, so that cells of
// equal weight line up over all its lines.
class WeightedLayout {
 public:
  // Recomputes the unit for the available width and gives each shown
  // weighted cell floor(weight x unit) as its assigned width. Nothing is
  // done when the lines' needs and the width are as last time.
  void update(int32_t available);

  std::vector<WeightedLine*> lines;
  float totalWeight = 0;
  int32_t rest = 0;
  int32_t minimumUnit = 0;
  int32_t unitCap = 0;  // below 1: no cap
  int32_t availableWidth = 0;
  float unit = 0;
};

}  // namespace quillon
