#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/context_menu_rows.h"

namespace quillon {

class ContextMenu;
class Parameter;

// One row of the context menu: an icon, the caption and a detail text (the
// value a reset brings back). The opener gives it the action of the
// control the menu is open for.
class ContextMenuEntry : public LabeledButton {
 public:
  ContextMenuEntry(WidgetContext* context, ContextMenu* menu, int32_t index, int32_t group,
                   int32_t iconStyle, char32_t glyph, std::u32string_view captionText);
  ~ContextMenuEntry() override;

  // The hover, pressed, focus and disabled looks spread onto the icon, the
  // caption and the detail text.
  void setStateFlags(uint64_t mask, bool on) override;

  // The click: closes the menu, then runs the action.
  static void onClicked(void* entry, int32_t value);

  int32_t index;
  int32_t group;
  ContextMenu* menu;
  void* actionData = nullptr;
  MessageFunction actionFn = nullptr;
  TextWidget detailText;
  BoxLayout captionBox;
  std::unique_ptr<TextWidget> caption;
  std::unique_ptr<SimpleLabel> icon;
};

// The window's one context menu: six fixed entries in four groups with a
// separator between groups, hidden until a control's right press opens it
// (openContextMenu) with the entries that control offers.
class ContextMenu : public BoxLayout, public ContextMenuRows {
 public:
  static constexpr int32_t kLoadedRow = 0;
  static constexpr int32_t kFactoryRow = 1;
  static constexpr int32_t kTypeRow = 2;
  static constexpr int32_t kPasteRow = 3;
  static constexpr int32_t kCopyRow = 4;
  static constexpr int32_t kHelpRow = 5;

  explicit ContextMenu(WidgetContext* context);
  ~ContextMenu() override;

  void addEntry(int32_t index, int32_t iconStyle, char32_t glyph, bool enabled,
                std::u32string_view captionText, bool sameGroup);
  // Hides the menu and its separators; false when it was closed already.
  bool close();

  // ContextMenuRows
  int32_t rowId(int row) const override { return row; }
  int rowGroup(int row) const override;
  void showRow(int row, const MessageHandler& action, const std::string& text,
               bool disabled) override;
  void hideRow(int row) override;
  void hideSeparators() override;
  void showSeparator(int group) override;
  Widget& menuWidget() override { return *this; }

  std::array<ContextMenuEntry*, 6> entries{};
  int32_t groupCounter = -1;
  std::vector<Widget*> separators;
  ContextMenuEntry* highlighted = nullptr;
  FrameRecord menuFrame;
  FrameRecord separatorFrame;
  FrameRecord entryFrame;
  FrameRecord captionFrame;  // keeps a row's value apart from its caption

 private:
  static int onLeftPress(void* menu, void** slot);
  static int onRightPress(void* menu, void** slot);
  static int onClosePopups(void* menu, void** slot);
};

// Offers "What is this?" on a control whose parameter has a help text:
// choosing it shows the text in the view's help panel. The row joins the
// part of the control that opens its menu (a slider's bar, an entry's
// field: the first shown part that offers rows already), else the control
// itself; offered once however often the control is bound.
void offerHelpEntry(Widget& control, Parameter& parameter);

}  // namespace quillon
