#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "gui/toolkit/list_box.h"
#include "gui/toolkit/popup_button.h"

namespace quillon {

class NavigationBar;
class NavigatorPage;
class PageList;
class SimpleLabel;
class TextWidget;

// The button that shows the current choice of a list-valued setting and
// opens the list of choices: an optional icon and an optional value text
// on the face, the list in the popup. Style 2 is the wide look (its own
// frame, the value text kept to three characters at least, never cut).
class DropDownButton : public PopupButton {
 public:
  DropDownButton(WidgetContext* context, const ButtonRecord& record, std::u32string_view value,
                 bool withValueText, char32_t iconGlyph, int32_t iconFontSlot);
  ~DropDownButton() override;

  void setFocusable(std::string_view query, bool match) override;
  void setCompactMode(bool compact) override;
  void setStateFlags(uint64_t mask, bool on) override;
  Point measureMinimum() override;
  // Opens or closes, then shows the marked look: marked while chosen, or
  // while current and closed.
  void setOpen(bool open) override;

  void updateMarkedLook();
  // Closes the list and gives the button the hover back.
  void resetSelection();

  std::unique_ptr<Widget> popupList;  // a drop-down list view, when one is made
  std::unique_ptr<ListBox> listBox;   // or the list box
  std::unique_ptr<SimpleLabel> iconLabel;
  std::unique_ptr<TextWidget> valueText;
  uint8_t flagA = 0;
  uint8_t wideStyle;
  uint8_t compactManaged = 0;
  uint8_t frameFollows = 0;
  uint8_t current = 0;  // the navigation bar's current page
  uint8_t chosen = 0;   // the navigation bar's selected item
};

// A drop-down whose popup holds its own list box (the preset pages').
class ListChoiceButton : public DropDownButton {
 public:
  ListChoiceButton(WidgetContext* context, const ButtonRecord& record, std::u32string_view value,
                   int16_t textStyle = 0);
  ~ListChoiceButton() override;

  void setMinimumChars(int32_t count) override { minimumChars = count; }

  ListBox choices;
  int32_t minimumChars = 0;
};

// The rows of a navigation item's page list, as the item reads them.
class PageRows {
 public:
  virtual ~PageRows() = default;
  virtual bool rowsSuppressed() const = 0;
  // The list keeps its rows hidden (its hidden-rows word).
  virtual bool rowsHidden() const = 0;
  virtual int32_t rowCount() const = 0;
  virtual bool rowSuppressed(int32_t row) const = 0;
};

// An entry of the navigation bar: a drop-down for one page (or a group)
// whose list offers the other pages. Without a page of its own it is shown
// only while the list has another page to offer.
class NavigationItem : public DropDownButton {
 public:
  NavigationItem(WidgetContext* context, const ButtonRecord& record, std::u32string_view caption,
                 Widget* page, int32_t pageRow, std::unique_ptr<PageRows> pages);

  bool isSuppressed() const override;
  bool suppressionChanged(bool previous) override;
  // Whether the list shows a row other than the item's own page's.
  bool listOffersOtherPages() const;
  // A navigation bar's item opens its page on a press while its list
  // offers no other page, and the list otherwise.
  void setOpen(bool open) override;

  Widget* page;
  int32_t pageRow;  // the row of the item's page in the list; -1 without a page
  std::unique_ptr<PageRows> pageList;
  uint8_t noOtherPages = 1;
  // The navigation bar's: the bar, the navigator's page the item stands
  // for and the list of its pages, once made (pageList then holds it).
  NavigationBar* bar = nullptr;
  NavigatorPage* navigatorPage = nullptr;
  PageList* pages = nullptr;
};

// The press test of a choice drop-down's open popup: the press closes the
// popup unless it lands on the popup (first part) away from its header
// (second part, may be null), each part hit as `Widget::isUnderPointer`
// hits a widget, so a frameless part is hit only over its children.
bool isPointerOverChoice(const Widget& popup, const Widget* header);
// The popup test of a choice drop-down: off the popup, a press on the face
// is the face's own (its toggle closes), else `isPointerOverChoice`.
bool choicePressClosesPopup(const PopupButton& button, const Widget* header);

// The spin look of an enumerated choice: the face shows the value with a
// chevron down; the popup starts with a header row of the button's height
// that repeats the value with a chevron up (a press on it closes), then the
// list of choices. Both value texts make room for the longest choice.
class SpinDropDown : public PopupButton {
 public:
  SpinDropDown(WidgetContext* context, const ButtonRecord& record, std::u32string_view value,
               int16_t textStyle = 0);
  ~SpinDropDown() override;

  void setFocusable(std::string_view query, bool match) override;
  void setStateFlags(uint64_t mask, bool on) override;
  bool updateLayout() override;
  void adjustRequestedSize(Point& requested) override;
  void setMinimumChars(int32_t count) override;
  bool pressClosesPopup() override;

  void setValueText(std::u32string_view value);

  TextWidget* label = nullptr;  // a caption on the face, when there is one
  TextWidget valueText;
  SimpleLabel downGlyph;
  BoxLayout headerRow;
  FrameRecord headerFrame{};
  TextWidget* secondLabel = nullptr;
  TextWidget secondValueText;
  SimpleLabel upGlyph;
  ListBox choices;

 private:
  // The header row is as high as the face inside its borders.
  void fitHeader(int32_t height);
};

}  // namespace quillon
