#include "gui/toolkit/weighted_layout.h"

#include <algorithm>
#include <cmath>

#include "gui/toolkit/widget.h"

namespace quillon {

namespace {

// The single-precision quotient rounded up: truncated, plus one when the
// quotient exceeds that.
int32_t ceilQuotient(float a, float b) {
  const float q = a / b;
  const auto t = static_cast<int32_t>(q);
  return static_cast<float>(t) < q ? t + 1 : t;
}

}  // namespace

void WeightedLayout::update(int32_t available) {
  int32_t newRest = 0, newMinimum = 0;
  for (const WeightedLine* line : lines) {
    const int32_t w = line->lineWidth();
    if (!line->isShown() || line->cells.empty()) {
      newRest += w;
      continue;
    }
    int32_t fixed = 0, weighted = 0;
    float weightSum = 0;
    for (size_t i = 0; i < line->cells.size(); ++i) {
      const Widget* cell = line->cells[i];
      if (cell->effectivelyHidden) continue;
      const float g = line->weights[i];
      if (g > 0) {
        weighted += cell->minSize.x;
        weightSum += g;
        newMinimum = std::max(newMinimum, ceilQuotient(static_cast<float>(cell->minSize.x), g));
      } else {
        fixed += cell->minSize.x;
      }
    }
    if (weightSum > 0)
      newMinimum = std::max(newMinimum, ceilQuotient(static_cast<float>(w - fixed), weightSum));
    newRest += w - (weighted + fixed);
  }
  if (newMinimum == minimumUnit && newRest == rest && available == availableWidth) return;
  minimumUnit = newMinimum;
  rest = newRest;
  availableWidth = available;
  if (available <= 0) return;

  float total = 0;
  for (const WeightedLine* line : lines) {
    if (!line->isShown()) continue;
    for (size_t i = 0; i < line->cells.size(); ++i)
      if (!line->cells[i]->effectivelyHidden) total += line->weights[i];
  }
  totalWeight = total;
  float u = total > 0 ? static_cast<float>(available - rest) / total : 0.0f;
  u = std::max(static_cast<float>(minimumUnit), u);
  if (unitCap >= 1) u = std::min(u, static_cast<float>(unitCap));
  unit = u;

  for (const WeightedLine* line : lines) {
    if (!line->isShown()) continue;
    for (size_t i = 0; i < line->cells.size(); ++i) {
      Widget* cell = line->cells[i];
      const float g = line->weights[i];
      if (g <= 0 || cell->effectivelyHidden) continue;
      const auto width = static_cast<int32_t>(std::floor(g * u));
      if (width == cell->assignedWidth) continue;
      cell->assignedWidth = width;
      cell->updateLayout();
    }
  }
}

}  // namespace quillon
