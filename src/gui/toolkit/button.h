#pragma once

#include <cstdint>
#include <memory>

#include "gui/toolkit/box_layout.h"

namespace quillon {

class TextWidget;

// The base of the clickable controls: a box that takes the pointer's hover
// with the hand cursor, keeps an enabled and a toggled state, and shows the
// hover, pressed, toggled and disabled looks. Plain buttons act on the press.
class Button : public BoxLayout {
 public:
  Button(WidgetContext* context, uint8_t axis);

  // Stores the toggled pair; the label shows `highlight` for the toggled
  // look. Answers the cursor the button now shows (0 when unchanged).
  virtual int32_t setToggled(bool on, bool highlight);
  virtual bool isEnabled() const { return disabled == 0; }
  virtual void setEnabled(bool enabled);
  virtual int activate() = 0;
  // The primary press: the action at once, when the press leaves the
  // button holding the hover.
  virtual int press();

  void updateHoverState() override;
  // The caption marks the search's matches.
  void setFocusable(std::string_view query, bool match) override;
  void setStateFlags(uint64_t mask, bool on) override;

  // Whether the button is the hover widget with the hover active.
  bool holdsActiveHover() const;

  Widget* label = nullptr;  // the caption child, set by the text layer
  uint8_t toggled = 0;
  uint8_t labelHighlight = 0;
  uint8_t disabled = 0;

 protected:
  // Stores the toggled pair; false when it was unchanged.
  bool storeToggled(bool on, bool highlight);
  // The enabled step shared by every variant; the cursor it shows.
  int32_t applyEnabled(bool enabled, int32_t enabledCursor, int32_t disabledCursor);
};

// The action a labelled button calls: function(argument, 0).
struct ButtonAction {
  void* argument = nullptr;
  void (*function)(void* argument, int32_t value) = nullptr;
};

// A button with an action and a caption: the press shows the pressed look,
// the release over the button runs the action; a release elsewhere does
// nothing. Return, Compose and the knob's push act at once while the button
// holds the hover. Disabled, it shows the X-shaped cursor.
class LabeledButton : public Button {
 public:
  // The kind picks the button's style and frame; with labelFromKind the
  // compact kinds take their own frames.
  LabeledButton(WidgetContext* context, ButtonAction action, int16_t kind, uint8_t axis = 0,
                bool labelFromKind = false);
  ~LabeledButton() override;

  int32_t setToggled(bool on, bool highlight) override;
  void setEnabled(bool enabled) override;
  int activate() override;
  int press() override;
  void setStateFlags(uint64_t mask, bool on) override;

  void setPressedLook(bool on);

  // Makes the caption, which the button owns: one cut-off line, except
  // type 1 (wrapped) and type 2 (never broken); type 0 also gets a frame.
  TextWidget* setLabel(int type, int32_t fontSlot);
  // Takes an icon child the button owns and deletes with itself.
  void adoptIcon(std::unique_ptr<Widget> part);

  ButtonAction action;
  int16_t kind;
  Widget* icon = nullptr;
  uint8_t pressed = 0;
  uint8_t iconOnly = 0;
  uint8_t labelFromKind = 0;

 private:
  static int onRelease(void* button, void** slot);
  std::unique_ptr<Widget> ownedIcon_;
  std::unique_ptr<TextWidget> ownedLabel_;
};

}  // namespace quillon
