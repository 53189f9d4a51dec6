#pragma once

#include <cstdint>
#include <string>

#include "gui/toolkit/icon_buttons.h"
#include "gui/toolkit/push_button.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

// Runs an action parameter's press for a view: nothing when it is switched
// off or the view may not press it; otherwise its action under the
// instance's action mutex and the settings update. True when it ran.
bool runButtonAction(Parameter* parameter, int32_t view);

// What the two parameter buttons share on top of their toolkit button: the
// greyed, owner-greyed and input-disabled bytes, the hover look only while
// neither greyed nor disabled, the cursor (X shape when greyed or disabled,
// else the hand), the caption from the parameter and the press through
// runButtonAction for the local view.
template <class Base>
class ParamButtonPart : public Base, public QuietListener {
 public:
  template <class... Args>
  ParamButtonPart(Parameter* parameter, Parameter* owner, Args&&... args);
  ~ParamButtonPart() override;

  Parameter* parameter() override { return item_; }
  Parameter* ownerParameter() override { return owner_; }
  void refreshCaption() override;
  void refreshEditable(bool editable) override;
  void refreshSearch(const std::u32string& text, bool hit) override;
  void setHidden(bool hidden) override { this->setSuppressed(hidden); }
  void refreshEnabled() override;

  // A press kept while the passes were busy runs at a later frame.
  void refreshValue() override;

  bool allowsHoverLook() const { return !greyed && !inputDisabled; }
  void updateHoverState() override;
  int activate() override;

  // The click: the press for the local view, run now when the pass lock is
  // free and otherwise kept (one press, however often clicked meanwhile)
  // and tried again at each frame until it ran; the window never waits for
  // a load or a save.
  static void clicked(void* self, int32_t value);
  void pressForWindow();

  uint8_t greyed = 0;
  uint8_t ownerGreyed = 0;
  uint8_t inputDisabled = 0;
  uint8_t pressWaiting = 0;

 protected:
  // Binds and attaches the listener; the derived class calls it once its
  // parts are complete.
  void attachListener() { binding.attach(); }
  void applyCursor();

 private:
  Parameter* item_;
  Parameter* owner_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

// An action parameter (kinds 6 and 7) as a framed push button with its
// caption: the factory's normal choice.
class ParamPushButton : public ParamButtonPart<PushButton> {
 public:
  ParamPushButton(WidgetContext* context, Parameter* parameter, Parameter* owner = nullptr,
                  int16_t kind = 0);
};

// An action or link parameter as the toolkit's glyph button: an icon and a
// caption beside it. The factory uses it for the menu-item look; the about
// box and the preset pages use it for their link and icon buttons.
class ParamButton : public ParamButtonPart<GlyphButton> {
 public:
  struct Look {
    int16_t textStyle = 0;
    bool caption = true;
    char32_t glyph = 0;  // 0: no icon
    int32_t iconSlot = button_looks::kIconSlotByKind;
    uint8_t axis = 0;
  };
  ParamButton(WidgetContext* context, Parameter* parameter, Parameter* owner, const Look& look);
};

// Text styles 2 to 4 are the header styles.
bool isHeaderTextStyle(int32_t textStyle);
// The font slot of a layout text style.
int32_t fontSlotForTextStyle(int32_t textStyle);

extern template class ParamButtonPart<PushButton>;
extern template class ParamButtonPart<GlyphButton>;

}  // namespace quillon
