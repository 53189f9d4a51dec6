#pragma once

#include <cstdint>

#include "gui/draw/gui_theme.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/item_selection.h"
#include "gui/toolkit/push_button.h"

namespace quillon {

class PopupButton;

// The floating panel a popup button opens: a column in the button's layer,
// painted above the pages and never clipped by the button's parents.
class PopupPanel : public BoxLayout {
 public:
  PopupPanel(WidgetContext* context, PopupButton& owner);

  void positionChildren() override;
  bool measureChildren() override;

  PopupButton& owner;
};

// A button that owns a popup and opens it below or beside itself. While it
// is open the button shows its hover look; the popup closes on a second
// press, a press outside it, Escape, an activation key inside it, the
// keyboard's hover or focus leaving the button, the button scrolling out of
// view or leaving the screen, and with the button.
class PopupButton : public BoxLayout, public ListOwner {
 public:
  enum Placement : int32_t { kAtStart = 0, kAtEnd = 1, kAtPointer = 2 };

  PopupButton(WidgetContext* context, const ButtonRecord& record,
              int32_t verticalPlacement = kAtEnd);
  ~PopupButton() override;

  void releaseFromContext() override;
  void updateHoverState() override;
  bool hoverFromChild(int direction, Widget* from) override;
  bool passFocusToParent(int direction, Widget* from) override;
  void setStateFlags(uint64_t mask, bool on) override;
  void updateChildColors() override;
  void positionChanged() override;
  void adjustRequestedSize(Point& requested) override;
  void positionChildren() override;
  bool measureChildren() override;
  void inheritedStateChanged() override;

  virtual void setOpen(bool open);                     // 85
  void setMinimumChars(int32_t /*count*/) override {}  // 86
  virtual bool pressClosesPopup();                     // 87
  virtual void closePopup();                           // 88
  virtual int32_t contentWidth();                      // 89
  virtual void afterClose() {}                         // 90

  // Moves the open popup to the button; closes it when less than a quarter
  // of the button, or not its top or left edge, is still in view.
  void placePopup();
  // The popup's width: the button's, or the content's when wider.
  void updatePopupWidth(int32_t buttonWidth);
  // Attaches the list shown in the popup (its rows' selection and widget).
  void setList(ItemSelection* selection, Widget* widget);

  bool isListOpen() const override { return open != 0; }
  void closeList() override { closePopup(); }
  void listChanged() override;
  Widget& ownerWidget() override { return *this; }

  bool holdsActiveHover() const;

  int16_t styleKind;
  int32_t horizontalPlacement = kAtStart;
  int32_t verticalPlacement = kAtEnd;
  Style popupStyle;
  FrameRecord popupFrame{};
  PopupPanel popup;
  CompositeWidget* layer;
  ItemSelection* list = nullptr;
  Widget* listWidget = nullptr;
  int32_t minimumPopupWidth = 0;
  uint8_t open = 0;
  uint8_t labelHighlight = 0;

 protected:
  // Toggles through setOpen; true when that closed the popup.
  bool toggle();

 private:
  static int onPress(void* button, void** slot);
  static int onActivateKey(void* button, void** slot);
  static int onEscape(void* button, void** slot);
  static int onPopupPress(void* button, void** slot);
  static int onPopupKey(void* button, void** slot);
};

}  // namespace quillon
