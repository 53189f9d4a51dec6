/*
 * Adapts a bar of meters to the width it is offered by trying up to two compact stages.
 * adjustRequestedSize starts chooseStages, which sets compact and compactMore and calls
 * applyCompact after each change; that remeasures the bar, so the next fits check sees the new
 * sizes. Apart from this, a filter hides elements by their source bytes, and regroup moves parts
 * between containers.
 */
#include "gui/toolkit/level_meter_bar.h"

#include "gui/toolkit/composite_widget.h"

namespace quillon {

LevelMeterBar::LevelMeterBar(WidgetContext* context)
    : BoxLayout(context, 1),
      innerBoxes{BoxLayout(context, 1), BoxLayout(context, 1)},
      outerContainer(context),
      groupedBox(context, 1),
      singleContainer(context) {}

void LevelMeterBar::adjustRequestedSize(Point& requested) { chooseStages(requested.x); }

// The wide meter may give up what it has over its minimum before the bar
// counts as too narrow.
bool LevelMeterBar::fits(int32_t width) const {
  // With a bar preferring 300 and a wide meter preferring 120 with a minimum of 80, extra is 40: a
  // width of 260 fits, 259 does not.
  const int32_t extra = wideMeter ? wideMeter->prefSize.x - wideMeter->minSize.x : 0;
  return !(width < prefSize.x - extra);
}

void LevelMeterBar::remeasureBar() {
  sizeHintsStale = 1;
  if (measureChildren()) updateSizeHints();
}

void LevelMeterBar::applyCompact() {
  for (Widget* meter : meters) meter->setCompactMode(meter == wideMeter ? compactMore : compact);
  // The wide meter follows compactMore and the others follow compact, so the bar is tight only
  // once both stages are on, or the first alone when there is no wide meter.
  const bool tight = compact && (!wideMeter || compactMore);
  setDistribution(tight ? kProportional : kFromStart);
  for (BoxLayout& box : innerBoxes) box.setDistribution(tight ? kProportional : kFromEnd);
  remeasureBar();
}

void LevelMeterBar::chooseStages(int32_t width) {
  if (compact || compactMore) {
    // The stages in force may no longer be needed: back to the preferred
    // ones before deciding anew.
    compact = compactPreferred;
    compactMore = compactPreferred && compactMorePreferred;
    applyCompact();
    if (compact) {
      if (compactMore) return;
      compactMore = !fits(width);
      applyCompact();
      return;
    }
  }
  compact = !fits(width);
  applyCompact();
  if (compactMore) return;
  compactMore = compact && !fits(width);
  applyCompact();
}

void LevelMeterBar::addFiltered(int list, Widget* element, const uint8_t* sourceActive) {
  if (list < 0 || list > 1 || !element) return;
  elementLists[static_cast<size_t>(list)].push_back(element);
  sources[element] = sourceActive;
}

void LevelMeterBar::showOnlyActive(bool on) {
  const uint8_t all = !on;
  for (size_t list = 0; list < 2; ++list) {
    // The source bytes are read only when the flag flips; repeating a call with the same value
    // does not pick up sources that changed in between.
    if (onlyActiveAll[list] == all) continue;
    onlyActiveAll[list] = all;
    for (Widget* element : elementLists[list]) {
      const auto source = sources.find(element);
      const bool active = source != sources.end() && source->second && *source->second;
      const bool hide = !(all || active);
      if (static_cast<bool>(element->hidden) == hide) continue;
      element->hidden = hide;
      element->updateVisibility();
    }
  }
}

namespace {

void moveToEnd(Widget* widget, CompositeWidget& container) {
  if (!widget) return;
  if (!container.children.empty() && container.children.back() == widget) return;
  if (widget->parent) widget->parent->removeChild(widget, true);
  container.addChild(widget);
}

}  // namespace

void LevelMeterBar::regroup(bool grouped) {
  // The order of the calls fixes the order of the parts. If the box already holds first and
  // second, first moves behind second, then second moves behind first, which restores the same
  // order.
  if (grouped) {
    moveToEnd(firstGroupedPart, groupedBox);
    moveToEnd(secondGroupedPart, groupedBox);
    moveToEnd(&groupedBox, outerContainer);
  } else {
    moveToEnd(singlePart, singleContainer);
  }
}

}  // namespace quillon
