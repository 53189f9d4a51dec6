#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/flow_grid.h"
#include "gui/toolkit/page_stack.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/param_menu_panel.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class ControlGroupPanel;

// One tab of a control group: a caption and a two-glyph indicator (open,
// closed) above the tab's menu, which shows only while the tab is open.
class ControlGroupTab : public LabeledButton, public QuietListener {
 public:
  ControlGroupTab(WidgetContext* context, ControlGroupPanel& group, ParamMenuPanel& menu,
                  Parameter* parameter, bool advanced);
  ~ControlGroupTab() override;

  Parameter* parameter() override { return item_; }
  void refreshCaption() override;
  void refreshEnabled() override;

  void setOpen(bool open);
  bool defaultOpen() const { return !advanced; }
  // A press: on the indicator it toggles this tab alone; elsewhere it
  // activates the tab once its menu is in view, else only brings it there.
  void onClick();
  void scrollToMenu();
  void setStateFlags(uint64_t mask, bool on) override;

  static constexpr char32_t kOpenGlyph = 0xF424;
  static constexpr char32_t kClosedGlyph = 0xF422;

  ControlGroupPanel& group;
  ParamMenuPanel& menu;
  const uint8_t advanced;
  uint8_t open = 1;
  uint8_t parameterDisabled = 0;
  GlyphSwitch indicator;

 private:
  static void clicked(void* tab, int32_t value);
  bool pointerOnIndicator() const;

  Parameter* item_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

// A control group: a bar of tabs, one per menu, over a scrolling area that
// holds the menus of the open tabs (several may be open), a header menu
// for the group's own parameter and an optional complement menu always
// shown below. Expand-all opens every shown tab; collapse-all brings the
// default tabs back (advanced ones closed).
class ControlGroupPanel : public BoxLayout, public ExpandTarget, public QuietListener {
 public:
  ControlGroupPanel(WidgetContext* context, Parameter* parameter);
  ~ControlGroupPanel() override;

  Parameter* parameter() override { return item_; }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override;

  // A tab with its menu for the menu's parameter; advanced tabs start closed.
  ControlGroupTab& addTab(Parameter* menuParameter, std::string url, bool advanced);
  ParamMenuPanel& setComplement(Parameter* parameter);
  // One cell of the labels row in the header: the parameter's name, or an
  // empty cell for none.
  Widget* addLabel(Parameter* parameter);

  void activateTab(ControlGroupTab& tab, bool toggleOnly);
  void updateTabBar();
  void restoreDefaultTabs();
  void setAllExpanded(bool expand) override;
  // Tabs follow their menus' suppression; with every tab menu suppressed
  // the whole group is.
  bool refreshSuppression();
  bool isSuppressed() const override { return suppressed || allMenusSuppressed; }
  bool suppressionChanged(bool previous) override;

  FlowGrid tabBar;
  BoxLayout content;
  ParamMenuPanel header;
  BoxLayout body;
  Panel scroller;
  ParamMenuPanel* complement = nullptr;
  std::vector<std::unique_ptr<ControlGroupTab>> tabs;
  CaptionedCell* labelsColumn = nullptr;
  std::vector<std::unique_ptr<Widget>> labels;
  uint8_t allMenusSuppressed = 1;

 private:
  Parameter* item_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
