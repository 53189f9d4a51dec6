#include "gui/toolkit/context_menu.h"

#include <algorithm>
#include <memory>
#include <string>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/toolkit/widget_helpers.h"
#include "params/objects/parameter.h"
#include "params/texts/help_texts.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kTextFontSlot = 3;
constexpr int32_t kSolidIconStyle = 15;
// The theme records of the menu, its separators, entries, entry texts and
// entry icons.
constexpr int kMenuStyle = 11;
constexpr int kSeparatorStyle = 148;
constexpr int kEntryStyle = 17;
constexpr int kEntryTextStyle = 24;
constexpr int kEntryIconStyle = 31;

// The focus bit alone: flipped when it differs and the widget recoloured;
// a widget showing something is repainted for it.
void applyFocusBit(Widget& w, bool on, bool showsSomething) {
  if (((w.stateMask & kStateFocus) != 0) == on) return;
  w.stateMask ^= kStateFocus;
  if (w.attached) w.updateColors();
  if (showsSomething) w.invalidateRect(w.innerRect);
}

int noAction(void*, void**) { return 0; }

}  // namespace

// --- entries ---

ContextMenuEntry::ContextMenuEntry(WidgetContext* context, ContextMenu* menu, int32_t index,
                                   int32_t group, int32_t iconStyle, char32_t glyph,
                                   std::u32string_view captionText)
    : LabeledButton(context, {this, &ContextMenuEntry::onClicked}, 0, 0),
      index(index),
      group(group),
      menu(menu),
      actionFn(&noAction),
      detailText(context, kTextFontSlot),
      captionBox(context, 0) {
  setStyle(themeStyle(context, kEntryStyle));
  setFrame(&menu->entryFrame);
  if (glyph != 0) {
    icon = std::make_unique<SimpleLabel>(context, iconStyle, glyph);
    icon->mouseTransparent = 1;
    icon->setStyle(themeStyle(context, kEntryIconStyle));
    LabeledButton::icon = icon.get();
    addChild(icon.get());
  }
  caption = std::make_unique<TextWidget>(context, kTextFontSlot);
  caption->setText(captionText);
  caption->setStyle(themeStyle(context, kEntryTextStyle));
  caption->setSizePolicy({4, 3});
  caption->mouseTransparent = 1;
  detailText.setStyle(themeStyle(context, kEntryTextStyle));
  detailText.mouseTransparent = 1;
  captionBox.mouseTransparent = 1;
  captionBox.setFrame(&menu->captionFrame);
  captionBox.setDistribution(kFromStart);
  captionBox.addChild(caption.get());
  captionBox.addChild(&detailText);
  addChild(&captionBox);
  for (Widget* w : {static_cast<Widget*>(caption.get()), static_cast<Widget*>(&detailText),
                    static_cast<Widget*>(&captionBox), static_cast<Widget*>(icon.get())})
    if (w) w->updateVisibility();
  // The right button presses and clicks an entry as the left one does.
  addMessageHandler(static_cast<int>(Msg::RightPress),
                    handlers->find(static_cast<int>(Msg::LeftPress))->handler);
  addMessageHandler(static_cast<int>(Msg::RightRelease),
                    handlers->find(static_cast<int>(Msg::LeftRelease))->handler);
}

ContextMenuEntry::~ContextMenuEntry() {
  // The caption and the icon are owned here but are children of members
  // and of this entry: they leave the tree before they go.
  LabeledButton::icon = nullptr;
  caption.reset();
  icon.reset();
}

void ContextMenuEntry::setStateFlags(uint64_t mask, bool on) {
  Widget::setStateFlags(mask, on);
  if (icon) {
    if (mask == kStatePressed)
      icon->setStateFlags(mask, pressed != 0);
    else if (mask == kStateFocus)
      applyFocusBit(*icon, on, icon->glyphCode != 0);
    else
      icon->setStateFlags(mask, on);
  }
  if (caption) caption->setStateFlags(mask, on);
  if (mask == kStatePressed)
    detailText.setStateFlags(mask, pressed != 0);
  else if (mask == kStateFocus)
    applyFocusBit(detailText, on, !detailText.text.empty());
  else
    detailText.setStateFlags(mask, on);
}

void ContextMenuEntry::onClicked(void* data, int32_t /*value*/) {
  auto* entry = static_cast<ContextMenuEntry*>(data);
  if (entry->view().hoverWidget == entry) entry->clearHover();
  entry->menu->close();
  entry->actionFn(entry->actionData, nullptr);
}

// --- the menu ---

ContextMenu::ContextMenu(WidgetContext* context) : BoxLayout(context, 1) {
  // A border and an inset around the entries: the point where the menu
  // opens is the menu's own, so a second right press there is the menu's
  // repeat and never a press on whatever entry comes first.
  menuFrame.borderLeft = menuFrame.borderRight = menuFrame.borderTop = menuFrame.borderBottom = 1;
  menuFrame.insetLeft = menuFrame.insetRight = menuFrame.insetTop = menuFrame.insetBottom = 3;
  setFrame(&menuFrame);
  separatorFrame.minHeight = 3;
  separatorFrame.insetTop = separatorFrame.insetBottom = 1;
  entryFrame.insetLeft = entryFrame.insetRight = 6;
  entryFrame.insetTop = entryFrame.insetBottom = 3;
  entryFrame.spacingX = 8;
  // The widest row's value would otherwise touch its caption ("value-8.3
  // dB"); the narrower rows get the gap from their stretching caption.
  captionFrame.spacingX = 16;
  setStyle(themeStyle(context, kMenuStyle));
  hidden = 1;
  updateVisibility();
  setFloating(true);
  setSizePolicy({0, 0});
  setDistribution(kFromStart);
  addEntry(kLoadedRow, kSolidIconStyle, U'\uF0E2', true, U"Reset to last loaded value", false);
  addEntry(kFactoryRow, kSolidIconStyle, U'\uF0E2', true, U"Reset to factory default", true);
  addEntry(kTypeRow, kSolidIconStyle, U'\uF304', true, U"Type a value", false);
  addEntry(kPasteRow, kSolidIconStyle, U'\uF0EA', true, U"Paste from clipboard", false);
  addEntry(kCopyRow, kSolidIconStyle, U'\uF0C5', true, U"Copy to clipboard", true);
  addEntry(kHelpRow, kSolidIconStyle, U'\uF059', true, U"What is this?", false);
  addMessageHandler(static_cast<int>(Msg::Escape), {this, &ContextMenu::onClosePopups});
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &ContextMenu::onLeftPress});
  addMessageHandler(static_cast<int>(Msg::RightPress), {this, &ContextMenu::onRightPress});
}

ContextMenu::~ContextMenu() {
  GuiView* v = context->view;
  if (v && v->contextMenu == this) v->contextMenu = nullptr;
  for (Widget* separator : separators) delete separator;
  separators.clear();
  for (ContextMenuEntry*& entry : entries) {
    delete entry;
    entry = nullptr;
  }
}

void ContextMenu::addEntry(int32_t index, int32_t iconStyle, char32_t glyph, bool enabled,
                           std::u32string_view captionText, bool sameGroup) {
  if (index < 0 || index >= static_cast<int32_t>(entries.size()) || entries[index]) return;
  if (!sameGroup && ++groupCounter > 0) {
    auto* separator = new PlainWidget(context);
    separator->setStyle(themeStyle(context, kSeparatorStyle));
    separator->setFrame(&separatorFrame);
    separator->setSizePolicy({4, 0});
    separator->hidden = 1;
    separators.push_back(separator);
    addChild(separator);
    separator->updateVisibility();
  }
  auto* entry = new ContextMenuEntry(context, this, index, std::max(groupCounter, 0), iconStyle,
                                     glyph, captionText);
  if (!enabled) entry->setEnabled(false);
  entries[index] = entry;
  addChild(entry);
  entry->updateVisibility();
}

bool ContextMenu::close() {
  if (hidden) return false;
  hidden = 1;
  updateVisibility();
  if (GuiView* v = context->view; v && v->contextMenu == this) v->contextMenuOwner = nullptr;
  if (ContextMenuEntry* h = highlighted) {
    highlighted = nullptr;
    h->takeHover();
  }
  hideSeparators();
  return true;
}

int ContextMenu::rowGroup(int row) const {
  return row >= 0 && row < static_cast<int>(entries.size()) && entries[row] ? entries[row]->group
                                                                            : -1;
}

void ContextMenu::showRow(int row, const MessageHandler& action, const std::string& text,
                          bool disabled) {
  if (row < 0 || row >= static_cast<int>(entries.size()) || !entries[row]) return;
  ContextMenuEntry& entry = *entries[row];
  entry.actionFn = action.function ? action.function : &noAction;
  entry.actionData = action.data;
  std::u32string detail;
  utf8ToUtf32(detail, text.c_str(), text.size(), true);
  entry.detailText.setText(detail);
  if (entry.isEnabled() == disabled) entry.setEnabled(!disabled);
  entry.setVisible(true);
}

void ContextMenu::hideRow(int row) {
  if (row >= 0 && row < static_cast<int>(entries.size()) && entries[row]) entries[row]->hide();
}

void ContextMenu::hideSeparators() {
  for (Widget* separator : separators)
    if (!separator->hidden) separator->hide();
}

void ContextMenu::showSeparator(int group) {
  if (group >= 0 && group < static_cast<int>(separators.size()))
    separators[static_cast<size_t>(group)]->setVisible(true);
}

int ContextMenu::onLeftPress(void* data, void** /*slot*/) {
  auto* menu = static_cast<ContextMenu*>(data);
  if (menu->takeHoverIfTarget()) return menu->view().hoverWidget == menu ? 1 : 0;
  menu->close();
  return 0;
}

int ContextMenu::onRightPress(void* data, void** /*slot*/) {
  auto* menu = static_cast<ContextMenu*>(data);
  const InputState& in = inputState();
  const Point pressed = in.pressPosition[2].x != -1000 || in.pressPosition[2].y != -1000
                            ? in.pressPosition[2]
                            : in.pointer;
  // A second right press where the menu opened repeats the first entry.
  if (menu->relativePosition == pressed && menu->takeHoverIfTarget()) {
    ContextMenuEntry* first = menu->entries[kLoadedRow];
    if (first && !first->hidden && first->isEnabled()) {
      if (menu->view().hoverWidget == first) first->clearHover();
      menu->close();
      first->actionFn(first->actionData, nullptr);
      return 1;
    }
  }
  return menu->close() ? 1 : 0;
}

int ContextMenu::onClosePopups(void* data, void** /*slot*/) {
  return static_cast<ContextMenu*>(data)->close() ? 1 : 0;
}

namespace {

// What the help entry needs when it is chosen: the control (for its view)
// and the parameter whose text it shows. Kept with the control's handlers.
struct HelpAction : OwnedHandlerObject {
  Widget* control = nullptr;
  Parameter* parameter = nullptr;
};

int showHelp(void* data, void** /*slot*/) {
  auto* help = static_cast<HelpAction*>(data);
  help->control->view().setHelpText(help->parameter->name(), helpText(help->parameter->id));
  return 1;
}

bool offersRow(const Widget& w, int32_t rowId) {
  if (!w.handlers) return false;
  for (const auto& owned : w.handlers->ownedObjects)
    if (const auto* item = dynamic_cast<const ContextMenuItem*>(owned.get()))
      if (rowId < 0 || item->rowId == rowId) return true;
  return false;
}

// The part of a control whose right press opens the menu: the control when
// it offers rows, else its first shown part (depth first) that does.
Widget* menuHost(Widget& w) {
  if (offersRow(w, -1)) return &w;
  if (auto* composite = dynamic_cast<CompositeWidget*>(&w))
    for (Widget* child : composite->children)
      if (child != nullptr && child->hidden == 0)
        if (Widget* host = menuHost(*child); host != nullptr && offersRow(*host, -1)) return host;
  return &w;
}

}  // namespace

void offerHelpEntry(Widget& control, Parameter& parameter) {
  const char* text = helpText(parameter.id);
  if (!text || !*text) return;
  Widget* host = menuHost(control);
  if (offersRow(*host, ContextMenu::kHelpRow)) return;
  auto help = std::make_unique<HelpAction>();
  help->control = host;
  help->parameter = &parameter;
  host->addContextMenu(ContextMenu::kHelpRow, {help.get(), &showHelp});
  host->handlers->ownedObjects.push_back(std::move(help));
}

}  // namespace quillon
