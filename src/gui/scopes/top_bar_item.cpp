#include "gui/scopes/top_bar_item.h"

#include <cstdio>
#include <stdexcept>

#include "gui/scopes/compact_meter.h"
#include "gui/text/text_helpers.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/page_navigator.h"
#include "params/displays/meters.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kTopBarTextSlot = 1;

CompactMeter* compactMeterIn(Widget& w) {
  if (auto* meter = dynamic_cast<CompactMeter*>(&w)) return meter;
  if (auto* c = dynamic_cast<CompositeWidget*>(&w))
    for (Widget* child : c->children)
      if (CompactMeter* meter = compactMeterIn(*child)) return meter;
  return nullptr;
}

// Between a side bar item's caption and its reading: a long caption ("Web/HD
// output buffer usage") otherwise runs into the reading beside it.
constexpr FrameRecord kReadingGap{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1000, -1000, 10, 0};

}  // namespace

TopBarItem::TopBarItem(WidgetContext* context, bool secondBar, Parameter* parameter,
                       std::string address, PageNavigator* navigator)
    // Both bars stand an item's texts over its widget: the side bar is
    // narrow, so its captions keep their whole names; in the bottom row a
    // caption, its reading and a meter with its scale's labels side by side
    // ran into each other and into the next item ("CPU usage65.2 %").
    : BoxLayout(context, 1),
      secondBar(secondBar ? 1 : 0),
      address(std::move(address)),
      innerBox(context, 0),
      caption(context, kTopBarTextSlot),
      valueText(context, kTopBarTextSlot),
      param_(parameter),
      navigator_(navigator),
      binding(*this, *this, parameter) {}

TopBarItem::~TopBarItem() {
  binding.detach();
  if (cell) removeChild(cell.get(), true);
  innerBox.removeChild(&valueText, true);
  innerBox.removeChild(&caption, true);
  removeChild(&innerBox, true);
}

template <Msg Code>
void TopBarItem::addHandler() {
  addMessageHandler(static_cast<int>(Code), {this, [](void* self, void**) -> int {
                                               return onMessage(*static_cast<TopBarItem*>(self),
                                                                static_cast<int>(Code));
                                             }});
}

std::unique_ptr<TopBarItem> makeTopBarItem(WidgetContext* context, bool secondBar,
                                           Parameter* parameter, std::unique_ptr<Widget> cell,
                                           const char* address, bool withTexts,
                                           PageNavigator* navigator) {
  if (address == nullptr)
    throw std::logic_error("basic_string: construction from null is not valid");
  auto item = std::make_unique<TopBarItem>(context, secondBar, parameter, address, navigator);
  TopBarItem& t = *item;
  if (withTexts) {
    t.caption.assignText(paramCaptionText(parameter));
    t.caption.setSizePolicy({4, 3});
    if (!secondBar) {
      t.caption.setMode(kTextCutOffShort);
      t.keepWholeName();
    }
    t.innerBox.addChild(&t.caption);
    t.caption.updateVisibility();
    t.valueText.setMinChars(TopBarItem::kValueChars);
    t.valueText.setSizePolicy({2, 3});
    t.valueText.setMode(0);
    t.valueText.hidden = 1;
    t.innerBox.addChild(&t.valueText);
    t.valueText.updateVisibility();
    t.innerBox.setDistribution(kFromStart);
    t.innerBox.setFrame(&kReadingGap);
    t.addChild(&t.innerBox);
    t.innerBox.updateVisibility();
  } else {
    t.setSizePolicy({4, 3});
  }
  // Items take the height they need; in the side bar the room left stays
  // below them, in the bottom row the items share its width.
  t.setSizePolicy({4, 0});
  if (cell) {
    // The item's value text shows a meter's reading: the meter's own caption
    // keeps only its error text.
    if (withTexts && parameter != nullptr && parameter->kind == TYPE_DISPLAYONE)
      if (CompactMeter* meter = compactMeterIn(*cell); meter != nullptr && meter->caption) {
        meter->caption->showsReading = 0;
        // The side bar keeps the width of its steady texts: a device's
        // report ("Invalid input channel(s) selected: 4, 3") that comes and
        // goes as the device restarts moved the pages and an open list
        // sideways under the pointer.
        if (!secondBar) meter->caption->wrapTitleInGivenWidth();
      }
    t.cell = std::move(cell);
    t.addChild(t.cell.get());
    t.cell->updateVisibility();
    if (parameter != nullptr && parameter->kind == TYPE_BANDPASSMINI && secondBar)
      t.setSizePolicy({0, 3});
  }
  if (t.clickable()) {
    t.addHandler<Msg::LeftPress>();
    t.addHandler<Msg::Return>();
    t.addHandler<Msg::Compose>();
    t.addHandler<Msg::Push>();
    t.addMessageHandler(static_cast<int>(Msg::PointerMove), {&t, &Widget::onPointerMotion});
    t.enableHover(2);
  }
  t.binding.attach();
  return item;
}

void TopBarItem::open() {
  if (navigator_ != nullptr) navigator_->openUrl(address);
}

int TopBarItem::onMessage(TopBarItem& item, int code) {
  const GuiView& v = item.view();
  if (static_cast<Msg>(code) == Msg::LeftPress && !item.takeHoverIfTarget()) return 0;
  if (v.hoverWidget != &item || v.hoverActive == 0) return 0;
  item.open();
  return 1;
}

void TopBarItem::refreshCaption() {
  if (param_ == nullptr) return;
  const int32_t length = param_->nameLength();
  if (caption.minChars < length) caption.setMinChars(length);
  setUtf8(caption, param_->name());
  if (secondBar == 0) keepWholeName();
}

void TopBarItem::keepWholeName() {
  // The least the side bar gives its caption is the whole name: it is never
  // cut to "...".
  const auto length = static_cast<int32_t>(caption.text.size());
  if (caption.keepChars < length) caption.setKeepChars(length);
}

void TopBarItem::refreshValue() {
  if (param_ == nullptr || param_->kind != TYPE_DISPLAYONE) return;
  auto& meter = static_cast<PDisplayOne&>(*param_);
  // A meter with a format shows its reading as text.
  if (meter.displayFormat[0] == '\0') return;
  char text[kValueChars + 1] = {};
  meter.readingText(0, text, sizeof text);
  setUtf8(valueText, text);
  if (valueText.hidden != 0) {
    valueText.hidden = 0;
    valueText.updateVisibility();
  }
}

void TopBarItem::refreshEnabled() {
  if (param_ == nullptr) return;
  const bool grey = !param_->shownEnabled();
  for (Widget* w : {static_cast<Widget*>(this), static_cast<Widget*>(&caption),
                    static_cast<Widget*>(&valueText)}) {
    if (((w->stateMask & kStateGreyed) != 0) == grey) continue;
    w->setStateFlags(kStateGreyed, grey);
    if (w->attached != 0) w->updateColors();
  }
}

void TopBarItem::refreshSearch(const std::u32string& text, bool /*hit*/) { applySearch(text, 1); }

void TopBarItem::applySearch(std::u32string_view term, int32_t flags) {
  const bool searching = (flags & 1) != 0 && !term.empty();
  caption.findText(term, searching ? 1 : 0);
  caption.invalidateRect(caption.outerRect);
  const uint8_t can = searching && !caption.highlights.empty() ? 1 : 0;
  if (can != focusable) {
    focusable = can;
    releaseFocusIfLost();
  }
}

void TopBarItem::setStateFlags(uint64_t mask, bool on) {
  BoxLayout::setStateFlags(mask, on);
  for (TextWidget* t : {&caption, &valueText}) {
    const bool changes = (t->stateMask & mask) != (on ? mask : 0);
    t->setStateFlags(mask, on);
    if (changes && mask == kStateFocus && !t->highlights.empty()) t->invalidateRect(t->outerRect);
  }
}

}  // namespace quillon
