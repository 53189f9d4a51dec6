#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gui/toolkit/drop_down_button.h"
#include "gui/toolkit/list_box.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class PEnum;

// The rows of a choice parameter's options in a drop-down's list: one row
// per shown option, and a last "no value" row when the parameter accepts
// none. The row of the live value is marked (never for the reset menus);
// picking a row sends its value to the parameter for the local view, even
// when it did not change.
class ChoiceRowList : public ListBox {
 public:
  ChoiceRowList(WidgetContext* context, ListOwner* owner, PEnum* item, int16_t textStyle = 0);

  // The options changed: rows are made again, known values reusing their row.
  void rebuildRows();
  // The value changed: the chosen value and the marked row follow it.
  void selectLiveValue();
  // A row was picked; true when its value differs from the chosen one.
  bool commitSelection() override;
  void refreshActive();
  void setDisabledLook(bool editable);

  TextItem* rowFor(int32_t value) const;
  int32_t rowCount() const { return static_cast<int32_t>(items.size()); }
  // A run-time list's pass lock was busy: the value's refresh is asked for
  // again at the next frame.
  void readAgainLater();

  PEnum* item;
  uint8_t markSelection;
  uint8_t greyed = 0;
  // A row picked while the pass lock was busy, sent at a later frame.
  uint8_t pickWaiting = 0;
  int32_t waitingPick = 0;
};

// What both choice buttons share: the listener of their choice parameter
// (an owner parameter locks the button), the list and its refreshes.
class ChoiceBinding : public QuietListener {
 public:
  ChoiceBinding(Widget& button, ChoiceRowList& rows, Parameter* parameter, Parameter* owner);
  ~ChoiceBinding() override;

  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  void refreshData() override { rows_.rebuildRows(); }
  void setHidden(bool hidden) override { button_.setSuppressed(hidden); }
  void refreshEnabled() override;

  // Owner greyed (or the parameter without one): the button is locked.
  uint8_t locked = 0;

 protected:
  void attach() { binding.attach(); }

  Widget& button_;
  ChoiceRowList& rows_;
  Parameter* item_;
  Parameter* owner_;
  ParamBinding binding;
};

// A choice parameter as a glyph that opens its list (the top bar's action
// menus): no caption, no value text.
class ChoiceIconButton : public DropDownButton, public ChoiceBinding {
 public:
  ChoiceIconButton(WidgetContext* context, Parameter* parameter, Parameter* owner, char32_t glyph,
                   int32_t iconSlot);
  ~ChoiceIconButton() override;

  void refreshValue() override { rows.selectLiveValue(); }
  void refreshEditable(bool editable) override;
  // A locked button does not open.
  void setOpen(bool open) override;
  // The popup holds the list alone: no header closes it.
  bool pressClosesPopup() override { return choicePressClosesPopup(*this, nullptr); }

  ChoiceRowList rows;
};

// A choice parameter on a settings page: caption and current choice with a
// chevron; open, the same header with the chevron up and the list below.
class EnumListChoice : public SpinDropDown, public ChoiceBinding {
 public:
  EnumListChoice(WidgetContext* context, Parameter* parameter, Parameter* owner = nullptr,
                 bool compact = false, int16_t textStyle = 0);
  ~EnumListChoice() override;

  void refreshCaption() override;
  void refreshValue() override;
  void refreshEditable(bool editable) override;
  void setOpen(bool open) override;

  void refreshValueText();

  std::unique_ptr<TextWidget> closedCaption;
  std::unique_ptr<TextWidget> openCaption;
  ChoiceRowList rows;
};

// The menus whose rows are actions: no row is ever marked.
bool isResetMenu(int32_t id);

}  // namespace quillon
