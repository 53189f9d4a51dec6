#include "gui/shell/page_controller.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "gui/draw/gui_theme.h"
#include "gui/scopes/notice_widgets.h"
#include "gui/scopes/rds_widget.h"
#include "gui/toolkit/context_menu.h"
#include "gui/toolkit/keyboard_navigation.h"
#include "gui/toolkit/slider.h"
#include "gui/widgets/about_box.h"
#include "gui/widgets/bool_control.h"
#include "gui/widgets/bool_control_large.h"
#include "gui/widgets/bound_label.h"
#include "gui/widgets/close_question.h"
#include "gui/widgets/hex_colour_entry.h"
#include "gui/widgets/number_entry.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/presets/question_panel.h"
#include "gui/widgets/skin_sync.h"
#include "gui/widgets/text_setting_entry.h"
#include "gui/widgets/view_popups.h"
#include "params/messages/queued_changes.h"
#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/services/user_access.h"
#include "params/settings_files/preset_store.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// Rounds of the change list in one frame: a refresh that queues another
// parameter gets it shown in the same frame, a pair that keep queueing
// each other cannot hold the frame.
constexpr int kChangeRounds = 8;
// How long a view taken down waits for a running save to record the group
// still pending: no frame is left to try again, and none is drawn meanwhile.
constexpr int32_t kGroupLockWaitMs = 2000;
// The caption texts: the header face for page and section captions.
constexpr int32_t kPageCaptionSlot = 5;
// A note reads as the captions of the rows it explains.
constexpr int32_t kNoteSlot = 3;
// The bypass band: the header face, with room above and below its words.
constexpr int32_t kBypassFontSlot = 5;
constexpr FrameRecord kBypassFrame{0, 0, 10, 10, 4, 4, 0, 0, 0, 0, -1000, -1000, 0, 0};

// An empty cell: it only takes room in its column.
class SpacerCell : public PlainWidget {
 public:
  explicit SpacerCell(WidgetContext* context) : PlainWidget(context) { setSizePolicy({4, 4}); }
};

// The least a scrolling panel asks of the window: its content scrolls
// beyond it.
const FrameRecord kScrollSideways = [] {
  FrameRecord r;
  r.pointX = 64;
  return r;
}();
const FrameRecord kScrollBothWays = [] {
  FrameRecord r;
  r.pointX = 64;
  r.pointY = 64;
  return r;
}();

// The bottom row of status items: a gap between two items and at the
// row's ends.
const FrameRecord kBottomRowGap = [] {
  FrameRecord r;
  r.insetLeft = 4;
  r.insetRight = 4;
  r.spacingX = 16;
  return r;
}();

// The hide toggles of the side bar: arrow to the line and away from it.
constexpr char32_t kToLine = 0xF34B;
constexpr char32_t kFromLine = 0xF347;

// The status items shown twice, in the side bar and at the bottom, each
// opening its page when pressed (the search box opens nothing).
struct MiniMeterRow {
  int32_t id;
  const char* url;
};
constexpr MiniMeterRow kMiniMeters[] = {
    {ID_CPU_ACTUAL, "/sysconfig/resources"},
    {ID_CPU_GUI, "/sysconfig/resources"},
    {ID_Sc_Input, "/ioconfig/soundcards"},
    {ID_Sc_Input2, "/ioconfig/soundcards"},
    {ID_Sc_Normal, "/ioconfig/soundcards"},
    {ID_Sc_Fm, "/ioconfig/soundcards"},
    {ID_Sc_Lqll, "/ioconfig/soundcards"},
    {ID_BANDPASSMINI_MiniInfo, "/processing/frequency/bandpass"},
    {PARAM_FM_PreemphasisTime_Mini, "/signal/fm_transmitter"},
    {NOSAVEPARAM_SETTINGS_SEARCH_0, ""},
};

void setShown(Widget& w, bool shown) {
  if ((w.hidden == 0) == shown) return;
  w.setVisible(shown);
  w.updateVisibility();
}

int32_t enumValue(Parameter* p) {
  auto* e = dynamic_cast<PEnum*>(p);
  return e != nullptr ? e->liveNow() : 0;
}

int32_t switchValue(Parameter* p) {
  auto* b = dynamic_cast<PBool*>(p);
  return b != nullptr && b->liveNow() != 0 ? 1 : 0;
}

// A top-bar button with its caption shown or left out (its glyph stays).
void showLabel(Widget& w, bool shown) {
  if (auto* large = dynamic_cast<BoolControlLarge*>(&w)) {
    large->setCaptionHidden(!shown);
    return;
  }
  if (auto* button = dynamic_cast<Button*>(&w); button != nullptr && button->label != nullptr)
    setShown(*button->label, shown);
}

}  // namespace

// ------------------------------------------------------------ sub-page bars

// Shows the sub-page bar of the top-level page whose page is current.
class PageController::SubBarSwitch : public PageObserver {
 public:
  explicit SubBarSwitch(PageController& controller) : controller(controller) {}
  void availabilityChanged(NavigatorPage& /*page*/) override {}
  void shownChanged(NavigatorPage& page, bool shown) override {
    // The pages share one scrolling panel; each keeps its own place in it,
    // as it would in a panel of its own: the one left is remembered, the
    // one shown gets its own back (its top the first time), not the place
    // the previous page had (at its end, every page after it opened at its
    // end too).
    Panel& scroll = controller.pageScroll;
    if (!shown) {
      // A page that did not scroll sits at its start.
      places[&page] = {scroll.needs[0] ? scroll.horizontal.PointerHider::position : 0.0f,
                       scroll.needs[1] ? scroll.vertical.PointerHider::position : 0.0f};
      return;
    }
    const auto known = places.find(&page);
    const std::array<float, 2> place =
        known != places.end() ? known->second : std::array<float, 2>{0.0f, 0.0f};
    scroll.horizontal.setPosition01(place[0]);
    scroll.vertical.setPosition01(place[1]);
    // A target left over from the page left behind is not this page's.
    if (scroll.scrollTarget != nullptr && !Widget::isInside(scroll.scrollTarget, &page))
      scroll.scrollTarget = nullptr;
    auto& shell = static_cast<StructurePage&>(page);
    // The page shown now is laid out at the next frame, inside the
    // scrolling panel that keeps its size.
    shell.requestLayout();
    controller.pageScroll.requestLayout();
    StructurePage* top = shell.topPage != nullptr ? shell.topPage : &shell;
    NavigationBar* bar = controller.subBarFor(*top);
    if (bar != nullptr) {
      controller.subBars.setCurrentPage(bar);
      controller.subBars.setVisible(true);
    } else {
      controller.subBars.setVisible(false);
    }
    controller.subBars.updateVisibility();
  }
  void titleChanged(NavigatorPage& /*page*/) override {}
  void searchChanged(NavigatorPage& /*page*/, std::u32string_view /*text*/,
                     int32_t /*flags*/) override {}
  void setFocusable(NavigatorPage& /*page*/, bool /*focusable*/) override {}

  PageController& controller;
  // One bar per top-level page that has sub-pages.
  std::vector<std::pair<StructurePage*, NavigationBar*>> bars;
  // Each page's place in the scrolling panel (sideways, up and down) when
  // it was last left.
  std::unordered_map<const NavigatorPage*, std::array<float, 2>> places;
};

// ------------------------------------------------------------ controller

PageController::PageController(WidgetContext* context, InstanceSession* session)
    : GuiView(context),
      session(session),
      windowRoot(context),
      popups(context),
      rootColumn(context, 1),
      bypassBanner(context, kBypassFontSlot),
      navigator(context),
      topRow(context, 0),
      leftBar(context, &navigator, &topRow, false),
      rightBar(context, &navigator, &topRow, true),
      statusRow(context, 0),
      subBars(context),
      topScroll(context, &topRow),
      subScroll(context, &subBars),
      pageScroll(context, &navigator),
      pageRow(context, 0),
      sideBar(context, this),
      bottomMeters(context, 0),
      keypad(context),
      subBarSwitch_(std::make_unique<SubBarSwitch>(*this)) {
  rootColumn.setDistribution(kFromStart);
  topRow.setDistribution(kFromStart);
  topRow.addChild(&leftBar);
  topRow.addChild(&statusRow);
  topRow.addChild(&rightBar);
  for (Widget* w : {static_cast<Widget*>(&leftBar), static_cast<Widget*>(&statusRow),
                    static_cast<Widget*>(&rightBar)})
    w->updateVisibility();
  topScroll.setFrame(&kScrollSideways);
  subScroll.setFrame(&kScrollSideways);
  pageScroll.setFrame(&kScrollBothWays);
  pageScroll.enableKeyScrolling();
  // The values at the rows' right ends keep clear of the window's edge.
  pageScroll.rightMargin = 4;
  subBars.setVisible(false);
  subBars.updateVisibility();
  bypassBanner.setFrame(&kBypassFrame);
  bypassBanner.setSizePolicy({4, 0});
  bypassBanner.assignText(U"Bypass Quillon: the audio on air is unprocessed");
  bypassBanner.setVisible(false);
  rootColumn.addChild(&bypassBanner);
  rootColumn.addChild(&topScroll);
  rootColumn.addChild(&subScroll);
  pageRow.addChild(&sideBar);
  pageRow.addChild(&pageScroll);
  rootColumn.addChild(&pageRow);
  rootColumn.addChild(&bottomMeters);
  rootColumn.addChild(&keypad);
  // The column gives its spare height to its first stretching child: the
  // pages', not the bars', which keep their own height; the side bar keeps
  // its width.
  topScroll.setSizePolicy({4, 0});
  subScroll.setSizePolicy({4, 0});
  pageRow.setSizePolicy({4, 4});
  pageScroll.setSizePolicy({4, 4});
  sideBar.setSizePolicy({0, 4});
  bottomMeters.setSizePolicy({4, 0});
  // The bottom row's items share its width alike, apart from each other:
  // from its start the first item took all the room left and the others
  // their least, too narrow for their scales' labels.
  bottomMeters.setDistribution(kEqual);
  bottomMeters.setFrame(&kBottomRowGap);
  // Both stay hidden until the settings place them.
  sideBar.setVisible(false);
  bottomMeters.setVisible(false);
  for (Widget* w : {static_cast<Widget*>(&sideBar), static_cast<Widget*>(&pageScroll)})
    w->updateVisibility();
  for (Widget* w : {static_cast<Widget*>(&topScroll), static_cast<Widget*>(&subScroll),
                    static_cast<Widget*>(&pageRow), static_cast<Widget*>(&bottomMeters),
                    static_cast<Widget*>(&keypad), static_cast<Widget*>(&bypassBanner)})
    w->updateVisibility();
  windowRoot.addChild(&rootColumn);
  windowRoot.addChild(&popups);
  rootColumn.updateVisibility();
  popups.updateVisibility();
  popupLayer = &popups;
  tooltipLabel_ = makeTooltipLabel(context, popups);
  tooltip = tooltipLabel_.get();
  // Every control bound from now on explains itself from its menu.
  ParamBinding::setHelpHook(&offerHelpEntry);
  contextMenu_ = makeContextMenu(context, popups);
  contextMenu = contextMenu_.get();
  leftBar.popupLayer = &popups;
  rightBar.popupLayer = &popups;
  root = &windowRoot;
  pageArea = &navigator;
  // Tab and Shift+Tab (and the knob's steps) walk the window's controls,
  // the bars' page items among them: every page is in reach of the keys.
  installKeyboardNavigation(*this, windowRoot);
  applySkin();
}

void PageController::applySkin() {
  rootStyle.background.base = 0xFF202428u;
  // With a theme the window's ground is the skin's background colour.
  if (context != nullptr && context->theme != nullptr)
    rootStyle = context->theme->style(theme_roles::kWindowGround);
  textStyle.backgroundOpacity = 0;
  textStyle.text.base = 0xFFF0F0F0u;
  textStyle.text.set(kStateGreyed, {0xFF808080u, 0});
  clearStyle.backgroundOpacity = 0;
  clearStyle.frameOpacity = 0;
  rootColumn.setStyle(&rootStyle);
  windowRoot.setStyle(&rootStyle);
  // The layer over the pages paints nothing of its own, with or without a
  // theme: unstyled it would fill the window with the root's colour.
  popups.setStyle(&clearStyle);
  // The same red and white in every skin: the warning reads as one.
  bypassStyle.background.base = 0xFFC00000u;
  bypassStyle.frame.base = 0xFFC00000u;
  bypassStyle.text.base = 0xFFFFFFFFu;
  bypassBanner.setStyle(&bypassStyle);
  if (context == nullptr || context->theme == nullptr) return;
  fillBareRowStyles(*context->theme, {19, 21, 22, 23});
}

PageController::~PageController() {
  // The pages emptied below would fall back on other pages as they go (the
  // overview loses its meters first, then the home page is opened): the
  // navigator opens none during the teardown, none is recorded as visited,
  // and the page shown at the stop stays the one the next start opens.
  recordPendingGroup(true);
  closing_ = 1;
  navigator.tearingDown = 1;
  // Parameter widgets first (each leaves its parameter, then its cell),
  // then the containers, the newest first, so a child panel goes before
  // its parent; the pages go with the page area.
  while (!registry.empty()) registry.pop_back();
  aboutBox_.reset();
  while (!panels.empty()) panels.pop_back();
  for (StructurePage* page : pageList) page->removeObserver(subBarSwitch_.get());
  if (root == &windowRoot) root = nullptr;
  popupLayer = nullptr;
  windowRoot.removeChild(&popups, true);
  windowRoot.removeChild(&rootColumn, true);
}

Model* PageController::model() const { return session != nullptr ? session->getModel() : nullptr; }

Parameter* PageController::param(int32_t id) const {
  Model* m = model();
  return m != nullptr && id >= 0 ? m->getParam(id) : nullptr;
}

void PageController::installLogoutHandler() {
  rootColumn.addMessageHandler(static_cast<int>(Msg::CtrlAltP),
                               MessageHandler{this, &PageController::onLogoutCode});
}

int PageController::onLogoutCode(void* controller, void** /*slot*/) {
  return static_cast<PageController*>(controller)->onLogoutMessage();
}

int PageController::onLogoutMessage() {
  if (!inputState().shiftHeld()) return 0;
  // Only the local log-in goes: the view keeps what a logged-out view may
  // see. Protection itself stays as the accounts' owner set it.
  if (session != nullptr && session->userAccess != nullptr) session->userAccess->logOut(0);
  return 1;
}

void PageController::openGroup(int32_t id) {
  if (id == ID_OPEN_ACCOUNT || closing_ != 0) return;
  // The auto-save reads every value under the settings lock on its own
  // thread, and holds it through its file writes and the preset folder's
  // rescan: the last group is a saved value, so it changes under that lock
  // too, but the window never waits for it. The group waits instead, the
  // latest one opened replacing an older, until a frame finds the lock free.
  pendingGroup_ = id;
  groupPending_ = 1;
  recordPendingGroup(false);
}

void PageController::recordPendingGroup(bool waitForSave) {
  if (groupPending_ == 0) return;
  Model* m = model();
  auto* last = m != nullptr ? dynamic_cast<PInt*>(m->getParam(PARAM_DISPLAY_DI_0)) : nullptr;
  if (last == nullptr) {
    groupPending_ = 0;
    return;
  }
  if (waitForSave ? !lockWithin(m->settingsMutex, kGroupLockWaitMs) : !m->settingsMutex.try_lock())
    return;
  last->setValue(pendingGroup_);
  groupPending_ = 0;
  m->settingsMutex.unlock();
}

bool PageController::titleChanged() { return titleDirty_ != 0; }
void PageController::clearTitleChanged() { titleDirty_ = 0; }
std::string PageController::title() { return "Quillon"; }

void PageController::setHelpText(std::string_view caption, std::string_view text) {
  helpCaption.assign(caption);
  helpText.assign(text);
  // Made at the first request: most sessions never ask.
  if (helpPanel_ == nullptr) helpPanel_ = makeHelpPanel(context, popups);
  showHelpPanel(*helpPanel_, helpCaption, helpText);
}

bool PageController::showWarning() {
  Parameter* warning = param(PARAM_WARNING_CROSS);
  if (warning == nullptr) {
    // The close question, answered in the window (or "Always close"); its
    // panel is made at the first request.
    Model* m = model();
    if (m == nullptr) return false;
    if (closeQuestion_ == nullptr) closeQuestion_ = makeCloseQuestion(context, popups, *m);
    return askToClose(*m);
  }
  warning->setVisibleInView(0, true);
  return true;
}

bool PageController::showClosableWarning() {
  Parameter* warning = param(PARAM_WARNING_CLOSE);
  if (warning == nullptr) return false;
  warning->setVisibleInView(0, true);
  return true;
}

void PageController::refreshParameters() {
  // The pages were built on the thread that started the instance; from the
  // first frame on the widgets belong to the thread that runs the frames,
  // and to the new one once a window made again left them to none.
  if (context != nullptr && (!loopBound_ || context->loopThread == std::thread::id())) {
    context->bindToCurrentThread();
    loopBound_ = 1;
  }
  Model* m = model();
  if (m == nullptr) return;
  recordPendingGroup(false);
  // A clear of the recent presets pressed while the store's lock was busy.
  if (session->presetStore != nullptr) session->presetStore->clearRecentIfPending();
  // A load holds the pass lock while it writes the values (through the
  // applier, for as long as it takes): a frame meanwhile keeps what it
  // shows and the next one runs the passes.
  m->updateModelIfFree(session, 0);
  showLayerNotices();
  if (lockListMutex(session->liveDisplayMutex)) {
    for (Parameter* p : session->liveDisplays)
      if (p->shownWidgetCount > 0) p->touchView(0);
    session->liveDisplayMutex.unlock();
  }
  applyQueuedChanges(*session, applying_, kChangeRounds);
  // A skin colour set on its page (or loaded) recolours the window at once.
  if (context != nullptr && context->theme != nullptr &&
      syncSkinFromSettings(*m, *context->theme)) {
    applySkin();
    windowRoot.updateColorsDeep();
  }
  // The settings search marks the pages' names in the navigator's rows
  // whatever the page parameters' own search state.
  if (session->searchText(0) != pageSearch_) {
    pageSearch_ = session->searchText(0);
    for (StructurePage* page : pageList) page->applySearch(pageSearch_, !pageSearch_.empty());
  }
  setNavMenuHidden(false);
  showBypassBanner();
  fitTopBarNames();
  // The About button pressed in the window: each press opens the box once
  // (a press while it shows changes nothing).
  if (session->showAboutRequested.exchange(false)) {
    if (aboutBox_ == nullptr) aboutBox_ = makeAboutPopup(context, popups, *m);
    if (aboutBox_ != nullptr) openAboutPopup(*aboutBox_);
  }
}

void PageController::fitTopBarNames() {
  // A few pixels between two names, so they read as separate buttons.
  constexpr int32_t kNameGap = 8;
  const int32_t room = topScroll.size.x;
  if (room <= 0 || topRow.minSize.x <= 0) return;
  const bool small = leftBar.smallNames();
  const auto names = static_cast<int32_t>(leftBar.items.size() + rightBar.items.size());
  if (!small) {
    const int32_t need = topRow.minSize.x + kNameGap * names;
    if (room >= need) return;
    wideTopBarNeed_ = need;
  } else if (room < wideTopBarNeed_) {
    return;
  }
  leftBar.setSmallNames(!small);
  rightBar.setSmallNames(!small);
  topRow.requestLayout();
}

void PageController::showBypassBanner() {
  const int32_t on = switchValue(param(PARAM_Bypass));
  if (on == bypassShown_) return;
  bypassShown_ = on;
  bypassBanner.setVisible(on != 0);
  bypassBanner.updateVisibility();
  rootColumn.requestLayout();
}

bool PageController::moveFocus(bool forward, Widget* start) {
  return navigator.takeFocus(forward ? 1 : 0, start);
}

void PageController::setNavMenuHidden(bool force) {
  bool moved = false;
  Parameter* hiddenSwitch = param(PARAM_NavMenu_Hidden);
  const int32_t location = enumValue(param(PARAM_NavMenu_Location));
  // Hiding the side bar means something only where it has a place.
  if (hiddenSwitch != nullptr) hiddenSwitch->setAvailable(location != 0);
  if (force || location != navLocation_) {
    navLocation_ = location;
    sideBar.setMode(location);
    // Left of the pages, or right of them.
    NavigationSideBarBase::moveInto(pageRow, location == 2 ? static_cast<Widget*>(&sideBar)
                                                           : static_cast<Widget*>(&pageScroll));
    // Same sizes, other places: the row places its children again.
    pageRow.requestLayout();
    if (pageRow.attached != 0) pageRow.layoutFrame();
    moved = true;
  }
  const int32_t hidden = switchValue(hiddenSwitch);
  if (force || hidden != navHidden_) {
    navHidden_ = hidden;
    moved = true;
  }
  // Shown where it has a place. The switch hides what the bar holds but
  // its toggles (showMiniPanels): hiding the whole bar took the toggle with
  // it, and nothing else in the window shows the bar again.
  if (moved) setShown(sideBar, navLocation_ == 1 || navLocation_ == 2);
  const int32_t mini = enumValue(param(PARAM_MiniInfo_Location));
  if (force || moved || mini != miniLocation_) {
    miniLocation_ = mini;
    showMiniPanels();
  }
  const int32_t o = switchValue(param(PARAM_HideTopBarLabels));
  const int32_t t = switchValue(param(PARAM_HidePresetToo));
  if (force || o != hideLabels_ || t != hidePreset_) {
    hideLabels_ = o;
    hidePreset_ = t;
    // The bar's layout axis: 0, a row, as it is built.
    const uint8_t u = 0;
    const uint8_t p = topBarLabelBytes[2];
    const uint8_t q = topBarLabelBytes[3];
    topBarLabelBytes[0] = static_cast<uint8_t>(o | u);
    topBarLabelBytes[1] = static_cast<uint8_t>(t | u);
    topBarLabelBytes[2] = static_cast<uint8_t>(o | u | p);
    topBarLabelBytes[3] = static_cast<uint8_t>(u | q | (t & o));
    applyTopBarLabels();
  }
}

void PageController::applyTopBarLabels() {
  // The bar's layout sets the last two from the first two (it hides no
  // label for want of room): the buttons' labels go with the first, the
  // preset's name only when both settings hide it.
  topBarLabelBytes[2] = topBarLabelBytes[0];
  topBarLabelBytes[3] = static_cast<uint8_t>(topBarLabelBytes[0] & topBarLabelBytes[1]);
  for (Widget* button : topBarButtons) showLabel(*button, topBarLabelBytes[2] == 0);
  if (presetButton != nullptr) showLabel(*presetButton, topBarLabelBytes[3] == 0);
  statusRow.requestLayout();
}

void PageController::showMiniPanels() {
  // 1: in the side bar while it shows, else at the bottom; 2: always at
  // the bottom; 0: nowhere.
  const bool menuShown = sideBar.hidden == 0 && navHidden_ == 0;
  setShown(sideBar.upperPanel, miniLocation_ == 1 && menuShown);
  setShown(bottomMeters, miniLocation_ == 2 || (miniLocation_ == 1 && !menuShown));
}

void PageController::buildSideBar() {
  if (Parameter* hidden = param(PARAM_NavMenu_Hidden)) {
    sideBar.hideToggle1 =
        std::make_unique<BoolControl>(context, hidden, nullptr, kToLine, kFromLine);
    sideBar.hideToggle2 =
        std::make_unique<BoolControl>(context, hidden, nullptr, kFromLine, kToLine);
    // Alone in the bar while it hides the rest, a toggle keeps its own
    // height at the bar's top.
    sideBar.hideToggle1->setSizePolicy({4, 0});
    sideBar.hideToggle2->setSizePolicy({4, 0});
    sideBar.containerA.setSizePolicy({4, 0});
  }
  // The encoder's programme name, compact: a press opens its page.
  Parameter* rds = sideBar.rdsDisplay == nullptr ? param(OUTPUT_FM_RDS_BOTH) : nullptr;
  if (rds != nullptr) {
    auto name = std::make_unique<RdsWidget>(context, rds, true);
    name->navigator = &navigator;
    sideBar.rdsDisplay = std::move(name);
  }
  sideBar.upperPanel.setDistribution(kFromStart);
  sideBar.attachWidgets();
  // The arrangement that holds the upper panel, where the side bar's mini
  // meters stand.
  sideBar.arrange(true);
}

// Each status item twice: the side bar's and the bottom row's, each with a
// widget of its own (a plain display text has none beside its texts).
void PageController::buildMiniMeters() {
  for (const MiniMeterRow& row : kMiniMeters) {
    Parameter* parameter = param(row.id);
    if (parameter == nullptr) continue;
    for (const bool second : {false, true}) {
      std::unique_ptr<Widget> made;
      if (parameter->kind != TYPE_DISPLAYTEXT || parameter->editableInView(0)) {
        CellOptions cell;
        WidgetOptions look;
        made = createWidget(context, parameter, cell, look);
        if (made != nullptr) handKeypad(*made, *parameter);
      }
      std::unique_ptr<TopBarItem> item =
          makeTopBarItem(context, second, parameter, std::move(made), row.url, true, &navigator);
      CompositeWidget& into = second ? static_cast<CompositeWidget&>(bottomMeters)
                                     : static_cast<CompositeWidget&>(sideBar.upperPanel);
      into.addChild(item.get());
      item->updateVisibility();
      miniItems.push_back(item.get());
      registry.push_back(std::move(item));
    }
  }
}

void PageController::addCounterEntry(Widget* entry) {
  if (entry != nullptr &&
      std::find(searchBoxes.begin(), searchBoxes.end(), entry) == searchBoxes.end())
    searchBoxes.push_back(entry);
}

void PageController::removeCounterEntry(Widget* entry) { std::erase(searchBoxes, entry); }

// ------------------------------------------------------------ cells

Widget* PageController::createWidgetCell(Parameter* parameter, CellOptions& cell,
                                         WidgetOptions& widget) {
  if (parameter == nullptr) return nullptr;
  if (parameter->id == ID_ENUMACTION_ABOUT) {
    widget.menuItemLook = 1;
    widget.iconCode = 0xF05A;
  }
  std::unique_ptr<Widget> made = createWidget(context, parameter, cell, widget);
  if (cell.weight == -1.0f) cell.weight = 0.0f;
  if (made == nullptr) return nullptr;
  handKeypad(*made, *parameter);
  // Texts take the shell's text colour; controls keep their own looks.
  if (auto* text = dynamic_cast<TextWidget*>(made.get()); text != nullptr && text->style == nullptr)
    text->setStyle(&textStyle);
  // A row of texts (a display text's caption and value) takes it too.
  if (auto* row = dynamic_cast<BoxLayout*>(made.get()); row != nullptr && row->style == nullptr)
    for (Widget* child : row->children)
      if (auto* text = dynamic_cast<TextWidget*>(child); text != nullptr && text->style == nullptr)
        text->setStyle(&textStyle);
  registry.push_back(std::move(made));
  return registry.back().get();
}

// The entries numbers are typed into get the keypad: number entries, the
// colour entry's number, and the value entry of every numeric slider but
// the plain float's (which works without one). A text entry (an address,
// a station name, RadioText) gets none: digits alone write no text, and
// the pad would cover the lower fifth of the page while it is typed into.
void PageController::handKeypad(Widget& made, const Parameter& parameter) {
  if (auto* number = dynamic_cast<NumberEntry*>(&made)) {
    number->setKeypad(&keypad);
  } else if (auto* colour = dynamic_cast<HexColourEntry*>(&made)) {
    colour->entry.setKeypad(&keypad);
  } else if (auto* slider = dynamic_cast<Slider*>(&made)) {
    if (parameter.kind != TYPE_FLOAT) slider->textEntry.keyboard = &keypad;
  }
}

bool PageController::isPointerOverKeypad() {
  if (keypad.hidden || keypad.mouseTransparent) return false;
  const Point p = inputState().pointer;
  const Rect& r = keypad.outerRect;
  return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1;
}

Widget* PageController::createSpacerCell() {
  registry.push_back(std::make_unique<SpacerCell>(context));
  return registry.back().get();
}

Widget* PageController::createNoteCell(std::string_view note) {
  auto text = std::make_unique<TextWidget>(context, kNoteSlot);
  text->setStyle(&textStyle);
  text->wrapsInGivenWidth = 1;
  text->setMode(kTextWrapped);
  text->setSizePolicy({4, 3});
  std::u32string shown;
  utf8ToUtf32String(shown, std::string(note).c_str());
  text->assignText(shown);
  registry.push_back(std::move(text));
  return registry.back().get();
}

Widget* PageController::createCaptionPanel(CompositeWidget& container, Parameter* parameter) {
  auto caption = std::make_unique<BoundLabel>(context, kPageCaptionSlot);
  caption->setStyle(&textStyle);
  bindTextToParam(*caption, parameter);
  BoundLabel* raw = ownPanel(std::move(caption));
  container.addChild(raw);
  raw->updateVisibility();
  return raw;
}

// ------------------------------------------------------------ navigator

NavigationBar* PageController::subBarFor(StructurePage& top) {
  for (auto& [page, bar] : subBarSwitch_->bars)
    if (page == &top) return bar;
  return nullptr;
}

StructurePage* PageController::addNavigatorPage(Parameter* page, StructurePage* parent,
                                                const std::string& url,
                                                const NavigationOptions& options) {
  // The url is the page's segment under its parent ("/soundcards" under
  // "/ioconfig"); an address of several segments is the whole path the
  // document gives: the built-in document's sub-pages' paths, and the fixed
  // addresses the status items and the RDS indicator open, which need not
  // extend the parent's ("/sysconfig/resources" under "/global").
  const bool whole = parent == nullptr || url.find('/', 1) != std::string::npos;
  std::string path = whole ? url : parent->url + url;
  auto owned = std::make_unique<StructurePage>(context, page, path);
  StructurePage* shell = owned.get();
  shell->parentPage = parent;
  shell->homepage = options.isHomepage ? 1 : 0;
  navigator.addPage(std::move(owned));
  if (navigator.pageStack.current != shell) shell->setVisible(false);
  shell->updateVisibility();
  pageList.push_back(shell);
  shell->attach();
  shell->addObserver(subBarSwitch_.get());

  // 1 "none", 2 "left", 3 "right", 0 the parent's place (left for a
  // top-level page); a sub-page always stays with its parent.
  int32_t location = options.topBarLocation == 1 ? 0 : options.topBarLocation == 3 ? 2 : 1;
  if (parent != nullptr) location = parent->topBarLocation;
  shell->topBarLocation = location;

  if (parent == nullptr) {
    shell->topPage = nullptr;
    NavigationBar* bar = location == 1 ? &leftBar : location == 2 ? &rightBar : nullptr;
    if (bar != nullptr) {
      const bool icon = options.hasIcon != 0 && options.iconCode != 0;
      bar->addItem(*shell, icon ? static_cast<char32_t>(options.iconCode) : 0, options.iconSlot,
                   !icon || options.renderAsText != 0);
    }
    return shell;
  }
  StructurePage* top = parent->topPage != nullptr ? parent->topPage : parent;
  shell->topPage = top;
  NavigationBar* bar = subBarFor(*top);
  if (bar == nullptr) {
    auto made = std::make_unique<NavigationBar>(context, &navigator, &subBars, true);
    made->popupLayer = &popups;
    bar = ownPanel(std::move(made));
    subBars.addPage(bar);
    bar->updateVisibility();
    subBarSwitch_->bars.emplace_back(top, bar);
    bar->addItem(*top);
  }
  // The bar holds the top page's own sub-pages, each in the same place
  // whatever the preset shows below it; the deeper pages are rows of their
  // branch's drop-down list, each under its parent page.
  if (parent == top) {
    bar->addItem(*shell);
    return shell;
  }
  StructurePage* branch = parent;
  while (branch->parentPage != nullptr && branch->parentPage != top) branch = branch->parentPage;
  if (NavigationItem* item = bar->itemFor(*branch))
    bar->addSubPage(*item, *shell, parent);
  else
    bar->addItem(*shell);
  return shell;
}

// A question is asked in the view whose change raised it (a device chosen
// in a drop-down, a band count), a warning raised by the processing or a
// setting: without a cell either would be shown to nobody and its answers
// never pressed, so each question and closable warning no page holds gets
// one over the pages, made the first time it is shown in the window (a
// panel made earlier would stand hidden among the controls the keys walk).
// The close question has its own, made at its first request.
void PageController::findLayerNotices() {
  if (session == nullptr) return;
  auto hasCell = [&](const Parameter* notice) {
    for (const auto& made : registry) {
      if (auto* panel = dynamic_cast<QuestionPanel*>(made.get());
          panel != nullptr && panel->parameter() == notice)
        return true;
      if (auto* panel = dynamic_cast<WarningNoticeBase*>(made.get());
          panel != nullptr && panel->parameter() == notice)
        return true;
    }
    return false;
  };
  for (Parameter* p : session->popupList)
    if ((p->kind == TYPE_QUESTION || p->kind == TYPE_WARNING) && p->id != PARAM_WARNING_CLOSE &&
        !hasCell(p))
      layerNotices_.push_back({p, nullptr});
}

void PageController::showLayerNotices() {
  for (auto& [notice, panel] : layerNotices_)
    if (panel == nullptr && notice->isActiveInView(0))
      panel = notice->kind == TYPE_WARNING ? makeLayerWarning(context, popups, notice)
                                           : makeLayerQuestion(context, popups, notice);
}

Widget* PageController::addTopBarButton(const std::string& /*caption*/, Parameter* parameter,
                                        char32_t glyph) {
  if (parameter == nullptr) return nullptr;
  CellOptions cell;
  cell.textStyle = 2;
  WidgetOptions options;
  options.iconCode = glyph;
  Widget* made = createWidgetCell(parameter, cell, options);
  if (made == nullptr) return nullptr;
  statusRow.addChild(made);
  made->updateVisibility();
  return made;
}

void PageController::buildTopBar(int32_t mode, int32_t /*flags*/) {
  if (mode == 0) {
    presetButton = addTopBarButton("", param(ID_ENUMACTION_PRESETBREVIK), 0xF0AE);
    for (const auto& [id, glyph] :
         {std::pair<int32_t, char32_t>{NOSAVEPARAM_has_gps_lock, 0xF7C0}, {PARAM_Bypass, 0xF057}})
      if (Widget* made = addTopBarButton("", param(id), glyph)) {
        // A status reads whole ("Bypass", not "..."): the preset's name
        // is what gives way on a narrow bar.
        if (auto* button = dynamic_cast<Button*>(made))
          if (auto* text = dynamic_cast<TextWidget*>(button->label)) text->setMode(kTextUnbounded);
        topBarButtons.push_back(made);
      }
  }
  if (miniItems.empty()) {
    buildSideBar();
    buildMiniMeters();
  }
  // The warning and question items without a cell get theirs on the layer
  // over the pages.
  if (layerNotices_.empty()) findLayerNotices();
  // The last visited page when it is one of the pages, else the start
  // page.
  NavigatorPage* start = nullptr;
  if (auto* last = dynamic_cast<PInt*>(param(PARAM_DISPLAY_DI_0))) {
    // The page's id itself (the float reading is the value's fraction of
    // its span).
    const int64_t id = last->live;
    for (StructurePage* page : pageList)
      if (page->parameter() != nullptr && page->parameter()->id == id) start = page;
  }
  // A first start (no page visited yet) shows the processing overview: the
  // levels are what an operator looks at first.
  if (start == nullptr || !start->isAvailable())
    for (StructurePage* page : pageList)
      if (page->isMeterPage() && page->isAvailable()) start = page;
  if (start == nullptr || !start->isAvailable()) start = navigator.findPageByUrl("/");
  if (start == nullptr && !pageList.empty()) start = pageList.front();
  if (start != nullptr) navigator.openPage(start, true);
  topBarPending = 0;
  topBarBuilt = 1;
  // The meter bars give up the height they held while the bar was built.
  for (StructurePage* page : pageList) {
    page->applyTopBarLayout();
    page->refreshMeterBarState();
  }
  setNavMenuHidden(true);
}

}  // namespace quillon
