#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "gui/toolkit/box_layout.h"

namespace quillon {

// The side bar of level meters, as far as it adapts itself: compact stages
// when the width it is offered is too small, a filter that shows only the
// meters whose source is active, and the regrouping of three of its parts.
// The meters themselves and the bar's contents are its builder's.
class LevelMeterBar : public BoxLayout {
 public:
  explicit LevelMeterBar(WidgetContext* context);

  // Chooses the compact stages for the offered width.
  void adjustRequestedSize(Point& requested) override;

  virtual void showOnlyActive(bool on);
  virtual void regroup(bool grouped);
  // Hands the stages to the meters and arranges the boxes.
  void applyCompact();
  void chooseStages(int32_t width);

  // A filtered element and the active byte of its source.
  void addFiltered(int list, Widget* element, const uint8_t* sourceActive);

  std::set<Widget*> meters;
  uint8_t compactPreferred = 0;
  uint8_t compactMorePreferred = 0;
  uint8_t compact = 0;
  uint8_t compactMore = 0;
  Widget* wideMeter = nullptr;
  std::array<BoxLayout, 2> innerBoxes;
  std::array<uint8_t, 2> onlyActiveAll{1, 1};
  std::array<std::vector<Widget*>, 2> elementLists;
  std::map<Widget*, const uint8_t*> sources;
  PlainContainer outerContainer;
  BoxLayout groupedBox;
  PlainContainer singleContainer;
  Widget* firstGroupedPart = nullptr;
  Widget* secondGroupedPart = nullptr;
  Widget* singlePart = nullptr;

 private:
  bool fits(int32_t width) const;
  void remeasureBar();
};

}  // namespace quillon
