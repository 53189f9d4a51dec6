#include "gui/toolkit/drop_down_button.h"

#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/icon_buttons.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int16_t kWideStyle = 2;

// Sets the bits on a part unless it shows them already, recolouring an
// attached part; a text's focus look repaints a held selection.
void applyPartBits(Widget& part, uint64_t mask, bool on) {
  if ((part.stateMask & mask) == (on ? mask : 0)) return;
  part.Widget::setStateFlags(mask, on);
}

void applyTextBits(TextWidget& text, uint64_t mask, bool on) {
  const uint64_t before = text.stateMask;
  text.setStateFlags(mask, on);
  if (mask == kStateFocus && before != text.stateMask && text.hasHighlightedState())
    text.invalidateRect(text.outerRect);
}

}  // namespace

DropDownButton::DropDownButton(WidgetContext* context, const ButtonRecord& record,
                               std::u32string_view value, bool withValueText, char32_t iconGlyph,
                               int32_t iconFontSlot)
    : PopupButton(context, record), wideStyle(record.style == kWideStyle) {
  if (withValueText)
    setFrame(wideStyle ? button_looks::wideDropDownFrame() : button_looks::compactDropDownFrame());
  if (iconGlyph) {
    iconLabel = std::make_unique<SimpleLabel>(context, iconFontSlot, iconGlyph);
    iconLabel->fitAxis(record.iconAxis);
    iconLabel->setStyle(button_looks::captionStyle(context->theme, 0));
    addChild(iconLabel.get());
    iconLabel->updateVisibility();
  }
  if (!withValueText) return;
  valueText = std::make_unique<TextWidget>(context, button_looks::labelSlot(record.style));
  valueText->setText(value);
  const int32_t keep = wideStyle ? 3 : 0;
  if (valueText->keepChars != keep) valueText->setKeepChars(keep);
  valueText->setStyle(button_looks::captionStyle(context->theme, 0));
  valueText->setSizePolicy({3, 3});
  addChild(valueText.get());
  valueText->updateVisibility();
  if (wideStyle) valueText->setMode(kTextUnbounded);
  // Beside a value text the icon keeps its natural size.
  if (iconLabel) clearIconFit(*iconLabel);
}

DropDownButton::~DropDownButton() {
  popupList.reset();
  listBox.reset();
  iconLabel.reset();
  valueText.reset();
}

void DropDownButton::setFocusable(std::string_view query, bool match) {
  if (valueText) {
    std::u32string needle;
    utf8ToUtf32(needle, query.data(), query.size(), true);
    lowerInPlace(needle);
    valueText->findText(needle, match ? 1 : 0);
  }
  PopupButton::setFocusable(query, match);
}

void DropDownButton::setCompactMode(bool compact) {
  if (!iconLabel || !valueText) return;
  if (!compactManaged) {
    // From now on the button is as small as its arrow.
    compactManaged = 1;
    needsLayout = 1;
    sizeHintsStale = 1;
    // Both run: the minimum may change with nothing re-measured.
    const bool measured = measureChildren();
    const bool laidOut = updateLayout();
    if ((!measured || !laidOut) && parent) parent->childrenChanged();
  }
  valueText->setVisible(!compact);
  if (compact)
    iconLabel->fitAxis(iconLabel->fittedAxis);
  else
    clearIconFit(*iconLabel);
  if (frameFollows)
    setFrame(compact ? button_looks::compactDropDownFrame() : button_looks::dropDownFrame());
}

void DropDownButton::setStateFlags(uint64_t mask, bool on) {
  applyPartBits(*this, mask, on);
  applyPartBits(popup, mask, on);
  if (iconLabel) applyPartBits(*iconLabel, mask, on);
  if (valueText) applyTextBits(*valueText, mask, on);
}

Point DropDownButton::measureMinimum() {
  if (compactManaged && iconLabel) return iconLabel->minSize;
  return PopupButton::measureMinimum();
}

void DropDownButton::setOpen(bool now) {
  PopupButton::setOpen(now);
  updateMarkedLook();
}

void DropDownButton::updateMarkedLook() {
  const bool marked = chosen || (current && !open);
  setStateFlags(kStateSelected, marked);
}

void DropDownButton::resetSelection() {
  setOpen(false);
  takeHover();
}

// --- ListChoiceButton ---

ListChoiceButton::ListChoiceButton(WidgetContext* context, const ButtonRecord& record,
                                   std::u32string_view value, int16_t textStyle)
    : DropDownButton(context, record, value, true, 0, 0), choices(context, this, textStyle) {
  popup.addChild(&choices);
  choices.updateVisibility();
  setList(&choices, &choices);
}

ListChoiceButton::~ListChoiceButton() {
  setList(nullptr, nullptr);
  popup.removeChild(&choices, true);
}

// --- NavigationItem ---

NavigationItem::NavigationItem(WidgetContext* context, const ButtonRecord& record,
                               std::u32string_view caption, Widget* page, int32_t pageRow,
                               std::unique_ptr<PageRows> pages)
    : DropDownButton(context, record, caption, true, 0, 0),
      page(page),
      pageRow(page ? pageRow : -1),
      pageList(std::move(pages)) {
  noOtherPages = !listOffersOtherPages();
}

bool NavigationItem::listOffersOtherPages() const {
  if (!pageList || pageList->rowsSuppressed() || pageList->rowsHidden()) return false;
  const int32_t rows = pageList->rowCount();
  for (int32_t row = 0; row < rows; ++row)
    if (!pageList->rowSuppressed(row) && row != pageRow) return true;
  return false;
}

bool NavigationItem::isSuppressed() const {
  if (page && !suppressed) return false;
  return noOtherPages != 0;
}

bool NavigationItem::suppressionChanged(bool previous) {
  noOtherPages = !listOffersOtherPages();
  return isSuppressed() != previous;
}

// --- SpinDropDown ---

namespace {

constexpr char32_t kChevronDown = 0xF078;
constexpr char32_t kChevronUp = 0xF077;
constexpr int32_t kChevronSlot = 15;

// Tells a part's parent that the part's size hints changed.
void refreshHints(Widget& part) {
  if (part.updateSizeHints() && part.parent) part.parent->childrenChanged();
}

}  // namespace

SpinDropDown::SpinDropDown(WidgetContext* context, const ButtonRecord& record,
                           std::u32string_view value, int16_t textStyle)
    : PopupButton(context, record),
      valueText(context, button_looks::labelSlot(textStyle)),
      downGlyph(context, kChevronSlot, kChevronDown),
      headerRow(context, 0),
      secondValueText(context, button_looks::labelSlot(textStyle)),
      upGlyph(context, kChevronSlot, kChevronUp),
      choices(context, this, textStyle) {
  setFrame(button_looks::dropDownFrame());
  valueText.setText(value);
  secondValueText.setText(value);
  for (Widget* part : {static_cast<Widget*>(&valueText), static_cast<Widget*>(&downGlyph)}) {
    part->setStyle(button_looks::captionStyle(context->theme, 0));
    addChild(part);
    part->updateVisibility();
  }
  headerRow.setFrame(&headerFrame);
  for (Widget* part : {static_cast<Widget*>(&secondValueText), static_cast<Widget*>(&upGlyph)}) {
    part->setStyle(button_looks::captionStyle(context->theme, 0));
    headerRow.addChild(part);
    part->updateVisibility();
  }
  popup.addChild(&headerRow);
  headerRow.updateVisibility();
  popup.addChild(&choices);
  choices.updateVisibility();
  setList(&choices, &choices);
}

SpinDropDown::~SpinDropDown() {
  setList(nullptr, nullptr);
  popup.removeChild(&choices, true);
  popup.removeChild(&headerRow, true);
  headerRow.removeChild(&upGlyph, true);
  headerRow.removeChild(&secondValueText, true);
  removeChild(&downGlyph, true);
  removeChild(&valueText, true);
}

void SpinDropDown::setValueText(std::u32string_view value) {
  valueText.setText(value);
  secondValueText.setText(value);
}

void SpinDropDown::setFocusable(std::string_view query, bool match) {
  std::u32string needle;
  utf8ToUtf32(needle, query.data(), query.size(), true);
  lowerInPlace(needle);
  for (TextWidget* caption : {label, secondLabel})
    if (caption) caption->findText(needle, match ? 1 : 0);
  PopupButton::setFocusable(query, match);
}

void SpinDropDown::setStateFlags(uint64_t mask, bool on) {
  applyPartBits(*this, mask, on);
  applyPartBits(popup, mask, on);
  applyTextBits(valueText, mask, on);
  applyTextBits(secondValueText, mask, on);
  applyPartBits(downGlyph, mask, on);
  applyPartBits(upGlyph, mask, on);
  if (label) label->setStateFlags(mask, mask == kStateToggled ? labelHighlight != 0 : on);
  if (secondLabel) secondLabel->setStateFlags(mask, on);
}

void SpinDropDown::fitHeader(int32_t height) {
  const int32_t inside = height - (frame ? frame->borderTop + frame->borderBottom : 0);
  if (headerFrame.minWidth == inside && headerFrame.minHeight == inside) return;
  headerFrame.minWidth = inside;
  headerFrame.minHeight = inside;
  refreshHints(headerRow);
}

bool SpinDropDown::updateLayout() {
  if (frame) {
    popupFrame.borderLeft = frame->borderLeft;
    popupFrame.borderRight = frame->borderRight;
    popupFrame.borderTop = frame->borderTop;
    popupFrame.borderBottom = frame->borderBottom;
    refreshHints(popup);
  }
  fitHeader(size.y);
  return PopupButton::updateLayout();
}

void SpinDropDown::adjustRequestedSize(Point& requested) {
  PopupButton::adjustRequestedSize(requested);
  fitHeader(requested.y);
}

void SpinDropDown::setMinimumChars(int32_t count) {
  // Both value texts grow their room (and judge their tooltip again).
  valueText.setMinChars(count);
  secondValueText.setMinChars(count);
}

bool SpinDropDown::pressClosesPopup() { return choicePressClosesPopup(*this, &headerRow); }

bool isPointerOverChoice(const Widget& popup, const Widget* header) {
  if (!popup.isUnderPointer()) return true;
  return header != nullptr && header->isUnderPointer();
}

bool choicePressClosesPopup(const PopupButton& button, const Widget* header) {
  if (!button.popup.isUnderPointer() && containsPoint(button.outerRect, inputState().pointer))
    return false;
  return isPointerOverChoice(button.popup, header);
}

}  // namespace quillon
