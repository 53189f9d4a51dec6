#include "gui/widgets/meter_bar_panel.h"

#include <algorithm>

#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kMeterPanelMessageSlot = 3;
constexpr int32_t kRows = 7;

// The frame of a page's meter bar: rows of at least 20 px, and seven of
// them as its size value, the height it may give up to the page's sections
// (carried in the record's further height word, which also lets the bar be
// shown smaller than its menus: they scroll in it). The meter page's bars
// are the page itself and give nothing up.
constexpr FrameRecord kPageBarFrame = [] {
  FrameRecord r;
  r.minHeight = 20;
  r.pointY = kRows * r.minHeight;
  return r;
}();

}  // namespace

MeterBarPanel::MeterBarPanel(WidgetContext* context, bool meterPage)
    : MeterBarColumn(context),
      Panel(context, &column),
      onMeterPage(meterPage),
      message(context, kMeterPanelMessageSlot) {
  std::u32string text;
  utf8ToUtf32String(text, kNoMeteringText);
  message.setText(text);
  message.setSizePolicy({0, 3});
  message.setMode(kTextPlain);
  column.addChild(&message);
  message.updateVisibility();
  column.setSizePolicy({4, 4});
  setSizePolicy({4, 4});
  if (!onMeterPage) setFrame(&kPageBarFrame);
  loadFrameSizes();
  column.updateVisibility();
  refreshMessage();
}

void MeterBarPanel::loadFrameSizes() {
  minimumRowHeight = frame != nullptr ? frame->minHeight : 0;
  const int32_t s = frame != nullptr ? std::max(frame->pointY, 0) : 0;
  if (s == sizeValue) return;
  sizeValue = s;
  setRequestedSize(requestedSize);
}

MeterBarPanel::~MeterBarPanel() {
  menus.clear();
  releasePanels();
  column.removeChild(&message, true);
  removeChild(&column, true);
}

ParamMenuPanel* MeterBarPanel::addMenu(std::unique_ptr<ParamMenuPanel> menu) {
  ParamMenuPanel* m = own(std::move(menu));
  addExpandable(m);
  menus.push_back(m);
  column.addChild(m);
  m->updateVisibility();
  refreshMessage();
  updateVisibility();
  return m;
}

bool MeterBarPanel::refreshMessage() {
  bool anyShown = false;
  for (ParamMenuPanel* m : menus) anyShown |= !m->isSuppressed();
  message.setVisible(!anyShown);
  hiddenOnMeterPage = !anyShown && onMeterPage;
  return anyShown;
}

bool MeterBarPanel::suppressionChanged(bool previous) {
  refreshMessage();
  return isSuppressed() != previous;
}

bool MeterBarPanel::takeFocus(int direction, Widget* from) {
  return onMeterPage && Panel::takeFocus(direction, from);
}

bool MeterBarPanel::passFocusToParent(int direction, Widget* from) {
  return onMeterPage && Panel::passFocusToParent(direction, from);
}

void MeterBarPanel::updateFocusability() {
  if (!onMeterPage) {
    // Off the meter page the bar offers nothing to the focus walk.
    focusableTotal = 0;
    hasFocusable = 0;
    releaseFocusIfLost();
    return;
  }
  Panel::updateFocusability();
}

CompositeWidget* MeterBarPanel::navigationParent() const { return onMeterPage ? parent : nullptr; }

void MeterBarPanel::setRequestedSize(int32_t value) {
  const int32_t s = sizeValue;
  int32_t hint = s;
  if (value == -1) {
    requestedSize = -1;
    setSizePolicy({3, 4});
  } else if (value >= 0) {
    requestedSize = std::clamp(value, 0, s);
    if (resizing) {
      setSizePolicy({3, 4});
    } else {
      setSizePolicy({3, 0});
      if (secondSize != -1) {
        secondSize = std::clamp(secondSize, 0, s);
        hint = s - secondSize;
      } else {
        hint = s - requestedSize;
      }
    }
  }
  if (hint != contentHint) {
    contentHint = hint;
    column.fixedSize.y = hint;
    column.requestLayout();
  }
}

int32_t MeterBarPanel::rowHeightFor(int32_t height) const {
  const Insets insets = frameInsets();
  return std::max(minimumRowHeight, (height - insets.top - insets.bottom) / kRows);
}

}  // namespace quillon
