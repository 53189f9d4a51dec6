#pragma once

// The view object behind the window's content: it owns the widget tree
// (top bar, page area, the pages and every widget built for a parameter),
// knows the instance's session and model, builds the cells of the pages
// and, once a frame, brings the model's changes into the widgets.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/draw/gui_theme.h"
#include "gui/scopes/navigation_side_bar.h"
#include "gui/scopes/top_bar_item.h"
#include "gui/shell/widget_factory.h"
#include "gui/text/navigation_options.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/messages.h"
#include "gui/toolkit/navigation_bar.h"
#include "gui/toolkit/numeric_keypad.h"
#include "gui/toolkit/page_navigator.h"
#include "gui/toolkit/page_stack.h"
#include "gui/toolkit/popup_layer.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/widgets/structure_page.h"

namespace quillon {

class AboutBox;
class InstanceSession;
class Model;
class Parameter;
class PageController;

// The view of one instance. Widgets it builds are owned by its registry;
// panels and sections by its panel list; pages by its page area.
class PageController : public GuiView {
 public:
  PageController(WidgetContext* context, InstanceSession* session);
  ~PageController() override;

  // A pointer over the shown keypad counts as inside the edit it serves.
  bool isPointerOverKeypad() override;
  bool isTopBarPending() override { return topBarPending != 0; }
  bool isTopBarBuilt() override { return topBarBuilt != 0; }
  void installLogoutHandler() override;
  void openGroup(int32_t id) override;
  bool titleChanged() override;
  void clearTitleChanged() override;
  std::string title() override;
  void setHelpText(std::string_view caption, std::string_view text) override;
  bool showWarning() override;
  bool showClosableWarning() override;
  // The frame's update: the model's update for view 0, the live displays
  // that have shown widgets, then every queued parameter to its widgets.
  void refreshParameters() override;
  bool moveFocus(bool forward, Widget* start) override;
  // Where the navigation side bar stands (none, left, right) and where the
  // mini meters show (nowhere, in the side bar or at the bottom while it
  // is hidden, always at the bottom); each applied when its setting
  // changed, or always when forced.
  void setNavMenuHidden(bool force) override;
  // The settings search boxes of the pages, each registered for its life.
  void addCounterEntry(Widget* entry) override;
  void removeCounterEntry(Widget* entry) override;
  std::vector<Widget*> searchBoxes;

  // Message code 29: the local view's log-in is cleared (never more rights
  // than a logged-out view has); only with a Shift key held.
  int onLogoutMessage();
  static int onLogoutCode(void* controller, void** slot);

  // The cell of a parameter: the widget the factory makes, entered into
  // the registry. Null without a parameter or when the kind shows nothing.
  Widget* createWidgetCell(Parameter* parameter, CellOptions& cell, WidgetOptions& widget);
  // A plain empty cell (an entry whose widget id is -1), registered.
  Widget* createSpacerCell();
  // A registered line of text wrapped in its row's width: what an entry's
  // value does once it leaves the window.
  Widget* createNoteCell(std::string_view note);
  // A caption naming the parameter, placed first in the container.
  Widget* createCaptionPanel(CompositeWidget& container, Parameter* parameter);

  // The page object of a structure page in the page area and the top bar.
  StructurePage* addNavigatorPage(Parameter* page, StructurePage* parent, const std::string& url,
                                  const NavigationOptions& options);
  // Status widgets of the top bar (mode 0) and the opening of the start
  // page; the top bar is complete afterwards.
  void buildTopBar(int32_t mode, int32_t flags);
  // A labelled button on the top bar's right side for a parameter.
  Widget* addTopBarButton(const std::string& caption, Parameter* parameter, char32_t glyph);

  // Takes ownership of a panel or section the builder made.
  template <class W>
  W* ownPanel(std::unique_ptr<W> panel) {
    W* raw = panel.get();
    panels.push_back(std::move(panel));
    return raw;
  }

  InstanceSession* session;
  Model* model() const;
  Parameter* param(int32_t id) const;

  // The window's colours: the root's background, the texts the shell
  // makes (captions, placeholders) and the containers that paint nothing.
  Style rootStyle;
  Style textStyle;
  Style clearStyle;
  // Gives the theme's control styles the colours they lack and the shell's
  // own widgets their styles.
  void applySkin();

  std::string helpCaption;
  std::string helpText;
  uint8_t topBarPending = 1;
  uint8_t topBarBuilt = 0;

  // The widget tree: a column of the top row, the sub-page bars and the
  // page area, each in its scrolling panel.
  // The window's root: the pages' column with the popup layer over it.
  PlainContainer windowRoot;
  PopupLayer popups;
  BoxLayout rootColumn;
  // A red band across the window's top while "Bypass Quillon" is on: the
  // audio on air is then unprocessed, whatever page is open.
  TextWidget bypassBanner;
  Style bypassStyle;
  int32_t bypassShown_ = -1;
  void showBypassBanner();
  // The top bar's page names drop to its smaller text while the window is
  // too narrow for them whole at their own size (the preset's name has
  // given way by then), and come back when it is wide enough again.
  void fitTopBarNames();
  // Before the bars, which register with it (and leave it first).
  PageNavigator navigator;
  BoxLayout topRow;
  NavigationBar leftBar;
  NavigationBar rightBar;
  BoxLayout statusRow;
  PageStack subBars;
  // The bars scroll sideways when they are wider than the window, the
  // pages up and down when they are longer.
  Panel topScroll;
  Panel subScroll;
  Panel pageScroll;
  // The page area with the navigation side bar beside it.
  BoxLayout pageRow;
  NavigationSideBar sideBar;
  // The mini meters at the bottom of the window; their twins stand in the
  // side bar's upper panel.
  BoxLayout bottomMeters;
  // Built by buildTopBar, in pairs: the side bar's item, then the bottom's.
  std::vector<TopBarItem*> miniItems;
  // The top bar's buttons and, apart, its preset button; their labels
  // follow the four label bytes: the buttons', the preset's and the two the
  // bar's own layout keeps (set from the settings by setNavMenuHidden).
  std::vector<Widget*> topBarButtons;
  Widget* presetButton = nullptr;
  uint8_t topBarLabelBytes[4] = {0, 0, 0, 0};
  // The on-screen keypad below the pages: the entries built for the
  // parameters type through it while they are edited.
  NumericKeypad keypad;
  std::vector<StructurePage*> pageList;
  // Widgets made for parameters (cells, spacers, top-bar widgets).
  std::vector<std::unique_ptr<Widget>> registry;
  // Panels, sections, captions and bars the builders made.
  std::vector<std::unique_ptr<Widget>> panels;

 private:
  class SubBarSwitch;
  uint8_t titleDirty_ = 1;
  uint8_t loopBound_ = 0;
  // The top bar's least width with its names at their own size, kept
  // while they are small.
  int32_t wideTopBarNeed_ = 0;
  // Set while the view is taken down: no page opened then is recorded.
  uint8_t closing_ = 0;
  // The group opened last and not yet recorded as the last visited: the
  // settings lock was busy with a save or a load when it was opened. Only
  // the thread that runs the frames touches it.
  int32_t pendingGroup_ = 0;
  uint8_t groupPending_ = 0;
  // Records the pending group when the settings lock is free; a view taken
  // down waits for it a bounded time (no later frame would).
  void recordPendingGroup(bool waitForSave);
  // The change list taken out for applying (kept for its capacity).
  std::vector<Parameter*> applying_;
  // The search text the pages' rows were last marked for.
  std::u32string pageSearch_;
  std::unique_ptr<SubBarSwitch> subBarSwitch_;
  // The settings last applied by setNavMenuHidden (-1: not yet).
  int32_t navLocation_ = -1;
  int32_t miniLocation_ = -1;
  int32_t navHidden_ = -1;
  int32_t hideLabels_ = -1;
  int32_t hidePreset_ = -1;
  void applyTopBarLabels();
  NavigationBar* subBarFor(StructurePage& top);
  void buildSideBar();
  void buildMiniMeters();
  void showMiniPanels();
  void handKeypad(Widget& made, const Parameter& parameter);
  friend class SubBarSwitch;
  // The view's tooltip label in the popup layer (a refused value's reason).
  std::unique_ptr<TextWidget> tooltipLabel_;
  // The controls' context menu, above everything in the popup layer.
  std::unique_ptr<Widget> contextMenu_;
  // The help panel "What is this?" opens, made at its first use.
  std::unique_ptr<Widget> helpPanel_;
  // The close question in the popup layer.
  std::unique_ptr<Widget> closeQuestion_;
  // The model's other questions and its closable warnings that no page
  // holds, each with its panel in the popup layer once it was shown in the
  // window.
  std::vector<std::pair<Parameter*, std::unique_ptr<Widget>>> layerNotices_;
  void findLayerNotices();
  void showLayerNotices();
  // The about box in the popup layer, made at the first request.
  std::unique_ptr<AboutBox> aboutBox_;
};

}  // namespace quillon
