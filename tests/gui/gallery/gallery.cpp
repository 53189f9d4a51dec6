#include "gallery.h"

#include <algorithm>
#include <string>

#include "gui/text/text_entry.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/context_menu.h"
#include "gui/toolkit/drop_down_button.h"
#include "gui/toolkit/flow_grid.h"
#include "gui/toolkit/group_panel.h"
#include "gui/toolkit/level_meter_bar.h"
#include "gui/toolkit/list_box.h"
#include "gui/toolkit/list_view.h"
#include "gui/toolkit/menu_panel.h"
#include "gui/toolkit/navigation_bar.h"
#include "gui/toolkit/numeric_keypad.h"
#include "gui/toolkit/page_list.h"
#include "gui/toolkit/push_button.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/toolkit/section_panel.h"
#include "gui/toolkit/slider.h"
#include "gui/toolkit/split_panel.h"
#include "params/objects/float_params.h"

namespace quillon::gallery {

namespace {
constexpr char32_t kGear = 0xF013;  // the icon font's gear
}  // namespace

void PlacePanel::assignChildSizes() {
  for (Widget* child : children)
    if (!child->effectivelyHidden) child->constrainSize(child->prefSize);
}

bool PlacePanel::measureChildren() {
  Point extent;
  for (Widget* child : children) {
    extent.x = std::max(extent.x, child->relativePosition.x + child->prefSize.x);
    extent.y = std::max(extent.y, child->relativePosition.y + child->prefSize.y);
  }
  const bool changed = !(extent == measured);
  measured = extent;
  return changed;
}

std::string_view pageName(Page page) {
  switch (page) {
    case Page::Buttons:
      return "buttons";
    case Page::Text:
      return "text";
    case Page::Layouts:
      return "layouts";
    case Page::Slider:
      return "slider";
    case Page::Lists:
      return "lists";
    case Page::Meter:
      return "meter";
    case Page::Keypad:
      return "keypad";
    case Page::Panels:
      return "panels";
    case Page::Tree:
      return "tree";
    case Page::Navigation:
      return "navigation";
    case Page::Group:
      return "group";
    case Page::Section:
      return "section";
    case Page::Menu:
      return "menu";
    case Page::Overlay:
      return "overlay";
    case Page::Scroll:
      return "scroll";
    case Page::ContextMenu:
      return "context-menu";
    case Page::Count:
      break;
  }
  return "";
}

Gallery::Gallery(Point windowSize)
    : fonts("/nonexistent-font-folder/"), model_(new Model(&session_)) {
  fonts.relayout();
  theme.applyColors();
  skin();
  session_.model = model_.get();
  installGlyphPagePainter();
  view.root = &root;
  root.setStyle(&rootStyle);
  // The page paints nothing itself: a widget without a style would fill
  // its area with its parent's colour.
  clearStyle.backgroundOpacity = 0;
  clearStyle.frameOpacity = 0;
  page.setStyle(&clearStyle);
  root.fixedSize = windowSize;
  root.addChild(&page);
  page.updateVisibility();
  layer.fixedSize = windowSize;
  root.addChild(&layer);
  layer.updateVisibility();
}

void Gallery::skin() {
  // The buttons have their faces from the theme; the list rows' styles
  // only blend their hover over the list, so the gallery gives them colours
  // with a look per state to show them apart on the window.
  fillBareRowStyles(theme, {19, 21, 22});
  rootStyle.background.base = 0xFF202428u;
  cellStyle.background.base = 0xFF4A5A3Au;
  cellStyle.frame.base = 0xFF101010u;
  textStyle.background.base = 0xFF303640u;
  textStyle.text.base = 0xFFF0F0F0u;
  panelStyle.background.base = 0xFF34404Cu;
  thumbStyle.background.base = 0xFF8A96A8u;
}

Gallery::~Gallery() {
  clear();
  root.removeChild(&layer, true);
  root.removeChild(&page, true);
}

void Gallery::clear() {
  // Header slots and the view's menu point at widgets about to go.
  if (subPage) subPage->setHeaderSlot(nullptr);
  if (menu) menu->setHeaderSlot(nullptr);
  if (contextMenu) {
    contextMenu->close();
    view.contextMenu = nullptr;
    view.contextMenuOwner = nullptr;
  }
  // The page's widgets leave the tree whole; inside it a container goes
  // before its parts (a destructor touches no other widget).
  while (!page.children.empty()) page.removeChild(page.children.back(), true);
  for (auto& w : owned_) w.reset();
  owned_.clear();
  buttons.clear();
  sliders.clear();
  hoverables.clear();
  dropDown = nullptr;
  listChoice = nullptr;
  tree = nullptr;
  navigator = nullptr;
  navigationBar = nullptr;
  group = nullptr;
  advancedControl = nullptr;
  section = nullptr;
  menu = nullptr;
  subPage = nullptr;
  scroller = nullptr;
  scrolled = nullptr;
  contextMenu = nullptr;
}

void Gallery::show(Page which) {
  clear();
  shown = which;
  switch (which) {
    case Page::Buttons:
      buildButtons();
      break;
    case Page::Text:
      buildText();
      break;
    case Page::Layouts:
      buildLayouts();
      break;
    case Page::Slider:
      buildSliders();
      break;
    case Page::Lists:
      buildLists();
      break;
    case Page::Meter:
      buildMeter();
      break;
    case Page::Keypad:
      buildKeypad();
      break;
    case Page::Panels:
      buildPanels();
      break;
    case Page::Tree:
      buildTree();
      break;
    case Page::Navigation:
      buildNavigation();
      break;
    case Page::Group:
      buildGroup();
      break;
    case Page::Section:
      buildSection();
      break;
    case Page::Menu:
      buildMenu();
      break;
    case Page::Overlay:
      buildOverlay();
      break;
    case Page::Scroll:
      buildScroll();
      break;
    case Page::ContextMenu:
      buildContextMenu();
      break;
    case Page::Count:
      break;
  }
  page.requestLayout();
  // A new page is painted whole, as after an expose.
  root.invalidateRect(root.outerRect);
}

void Gallery::frame(BackBuffer& buffer) {
  if (!root.attached) root.setAttached(true);
  drawWidgetTree(root, buffer);
}

PFloat* Gallery::makeGain(const char* name, float value) {
  auto* p = new PFloat(model_.get(), 8, 8, -10.0f, 10.0f, 1.0f, 0.0f, 1.0f, 1.0f, nextId_++,
                       TYPE_FLOAT, 1, "Key", nullptr, nullptr, name, "%.1f dB", 0, 0);
  p->finishConstruction();
  model_->addItem(p, model_->count());
  p->setValue(value);
  return p;
}

LabeledButton& Gallery::addButton(Point at, std::u32string_view label, int16_t kind) {
  LabeledButton& b = add<LabeledButton>(page, at, ClickAction{}, kind);
  b.setLabel(3, 3)->setText(label);
  b.updateVisibility();
  buttons.push_back(&b);
  hoverables.push_back(&b);
  return b;
}

Slider& Gallery::addSlider(Point at, Point size, const char* name, float value) {
  PFloat* gain = makeGain(name, value);
  std::u32string caption(name, name + std::char_traits<char>::length(name));
  Slider& s = add<Slider>(page, at, caption, true, static_cast<ValueFormatter*>(gain),
                          static_cast<ControlInterface*>(gain));
  s.fixedSize = size;
  s.applyAvailability(true);
  s.updateVisibility();
  s.refreshValue();
  sliders.push_back(&s);
  return s;
}

void Gallery::buildButtons() {
  addButton({20, 20}, U"Plain", 0);
  LabeledButton& toggled = addButton({160, 20}, U"Toggled", 0);
  toggled.setToggled(true, false);
  addButton({300, 20}, U"Kind 1", 1);
  addButton({440, 20}, U"Kind 2", 2);
  PushButton& push = add<PushButton>(page, {20, 80}, ClickAction{}, ButtonRecord{nullptr, 3, 0},
                                     true, button_looks::kIconSlotByKind, kGear);
  push.updateVisibility();
  hoverables.push_back(&push);
  DropDownButton& drop =
      add<DropDownButton>(page, {160, 80}, ButtonRecord{&layer, 1, 0}, U"Stereo", true, 0, 15);
  drop.updateVisibility();
  dropDown = &drop;
  hoverables.push_back(&drop);
  ListChoiceButton& choice =
      add<ListChoiceButton>(page, {340, 80}, ButtonRecord{&layer, 1, 0}, U"Preset A");
  for (const char32_t* text : {U"Preset A", U"Preset B", U"Preset C"})
    choice.choices.addTextItem(text, static_cast<int32_t>(choice.choices.items.size()) + 1);
  choice.updateVisibility();
  listChoice = &choice;
  hoverables.push_back(&choice);
}

void Gallery::buildText() {
  TextWidget& text = add<TextWidget>(page, {20, 20}, 3);
  text.setStyle(&textStyle);
  text.setText(U"Quillon text Ωμέγα Привет");
  text.updateVisibility();
  TextWidget& wrapped = add<TextWidget>(page, {20, 60}, 3);
  wrapped.setStyle(&textStyle);
  wrapped.fixedSize = {240, kNotFixed};
  wrapped.setText(U"A longer paragraph that the widget breaks into lines at its width.");
  wrapped.updateVisibility();
  SimpleLabel& icon = add<SimpleLabel>(page, {300, 20}, 12, kGear);
  icon.setStyle(&textStyle);
  icon.updateVisibility();
  TextEntry& entry = add<TextEntry>(page, {20, 160}, nullptr, false, false);
  entry.setStyle(&textStyle);
  entry.fixedSize = {240, kNotFixed};
  entry.setText(U"Entry text");
  entry.updateVisibility();
}

void Gallery::buildLayouts() {
  // A row box, a column box and a flow grid, each of plain cells.
  BoxLayout& row = add<BoxLayout>(page, {20, 20}, uint8_t{0});
  BoxLayout& column = add<BoxLayout>(page, {20, 80}, uint8_t{1});
  FlowGrid& grid = add<FlowGrid>(page, {300, 20});
  for (int i = 0; i < 4; ++i) {
    Block& cell = own(std::make_unique<Block>(&context, Point{60 + 10 * i, 30}));
    cell.setStyle(&cellStyle);
    row.addChild(&cell);
    cell.updateVisibility();
  }
  for (int i = 0; i < 3; ++i) {
    Block& cell = own(std::make_unique<Block>(&context, Point{120, 20 + 6 * i}));
    cell.setStyle(&cellStyle);
    column.addChild(&cell);
    cell.updateVisibility();
  }
  for (int i = 0; i < 7; ++i) {
    Block& cell = own(std::make_unique<Block>(&context, Point{50, 24}));
    cell.setStyle(&cellStyle);
    grid.addChild(&cell);
    cell.updateVisibility();
  }
  grid.fixedSize = {260, kNotFixed};
  for (Widget* w :
       {static_cast<Widget*>(&row), static_cast<Widget*>(&column), static_cast<Widget*>(&grid)})
    w->updateVisibility();
}

void Gallery::buildSliders() {
  addSlider({20, 20}, {300, 24}, "Gain", 0.0f);
  addSlider({20, 70}, {300, 24}, "Drive", 4.0f);
  addSlider({20, 120}, {200, 24}, "Trim", -6.0f);
}

void Gallery::buildLists() {
  ListBox& list = add<ListBox>(page, {20, 20}, nullptr);
  for (const char32_t* text : {U"Row A", U"Row B", U"Row C", U"Row D"})
    list.addTextItem(text, static_cast<int32_t>(list.items.size()) + 1);
  list.updateVisibility();
}

void Gallery::buildMeter() {
  LevelMeterBar& bar = add<LevelMeterBar>(page, {20, 20});
  bar.addChild(&bar.innerBoxes[0]);
  for (int i = 0; i < 3; ++i) {
    Block& meter = own(std::make_unique<Block>(&context, Point{80, 16}));
    meter.setStyle(&cellStyle);
    bar.innerBoxes[0].addChild(&meter);
    meter.updateVisibility();
    bar.meters.insert(&meter);
  }
  bar.innerBoxes[0].updateVisibility();
  bar.updateVisibility();
}

void Gallery::buildKeypad() {
  // The keypad types into the entry beside it; built hidden, shown here.
  TextEntry& entry = add<TextEntry>(page, {20, 20}, nullptr, false, false);
  entry.setStyle(&textStyle);
  entry.fixedSize = {160, kNotFixed};
  entry.setText(U"12.5");
  entry.updateVisibility();
  NumericKeypad& keypad = add<NumericKeypad>(page, {20, 60});
  keypad.target = &entry;
  keypad.setVisible(true);
}

void Gallery::buildPanels() {
  // A split panel side by side and one stacked, each over two cells.
  for (uint8_t vertical : {uint8_t{0}, uint8_t{1}}) {
    SplitPanel& split = add<SplitPanel>(page, {20 + 460 * vertical, 20}, vertical);
    split.fixedSize = {400, 240};
    for (int i = 0; i < 2; ++i) {
      Block& cell = own(std::make_unique<Block>(&context, Point{120, 60}));
      cell.setStyle(&cellStyle);
      split.addChild(&cell);
      cell.updateVisibility();
    }
    split.updateVisibility();
  }
}

void Gallery::buildTree() {
  // A forest three levels deep, the groups expanded: 1 { 11 { 111, 112 },
  // 12 }, 2.
  ListView& list = add<ListView>(page, {20, 20}, nullptr, false, false);
  list.fixedSize = {260, kNotFixed};
  PageTreeNode* group = list.createEntry(U"Group", 1, nullptr);
  PageTreeNode* inner = list.createEntry(U"Inner group", 11, group);
  for (auto [text, value] : {std::pair{U"Leaf one", 111}, {U"Leaf two", 112}})
    list.createEntry(text, value, inner)->setSelectable(true);
  list.createEntry(U"Member", 12, group)->setSelectable(true);
  list.createEntry(U"Second", 2, nullptr)->setSelectable(true);
  group->setCollapsed(false);
  inner->setCollapsed(false);
  list.updateVisibility();
  tree = &list;
  hoverables.push_back(&list);
}

void Gallery::buildNavigation() {
  // Four pages of one cell each under a main bar (the arrows, then an
  // item per top page); the second item's list holds its page and a
  // sub-page. The bar goes before the navigator whose pages it observes.
  auto navigatorOwned = std::make_unique<PageNavigator>(&context);
  PageNavigator& pages = *navigatorOwned;
  NavigationBar& bar = add<NavigationBar>(page, {20, 20}, &pages, nullptr, false);
  own(std::move(navigatorOwned));
  pages.setPosition({20, 80});
  page.addChild(&pages);
  const char* names[] = {"Input", "Dynamics", "Bands", "Output"};
  for (const char* name : names) {
    NavigatorPage& p =
        pages.addPage(std::make_unique<NavigatorPage>(&context, name, std::string("/") + name));
    Block& cell = own(std::make_unique<Block>(&context, Point{300, 120}));
    cell.setStyle(&cellStyle);
    p.addChild(&cell);
    cell.updateVisibility();
    p.updateVisibility();
  }
  bar.popupLayer = &layer;
  for (int i : {0, 1, 3}) hoverables.push_back(&bar.addItem(*pages.pages[i]));
  bar.addSubPage(*bar.items[1], *pages.pages[2]);
  bar.updateVisibility();
  pages.updateVisibility();
  pages.openPage(pages.pages[0].get(), true);
  navigator = &pages;
  navigationBar = &bar;
}

void Gallery::buildGroup() {
  // A captioned group of two cells and an advanced one, hidden until the
  // disclosure toggle in the header shows it.
  GroupPanel& panel =
      add<GroupPanel>(page, {20, 20}, nullptr, U"Limiter", 0, std::string(), false, 0, nullptr);
  for (bool advanced : {false, false, true}) {
    Block& control = own(std::make_unique<Block>(&context, Point{90, 30}));
    control.setStyle(&cellStyle);
    control.updateVisibility();
    panel.addCell(advanced, false, nullptr)->addControl(&control);
    if (advanced) advancedControl = &control;
  }
  panel.updateVisibility();
  group = &panel;
}

Block& Gallery::addCell(CompositeWidget& into, Point size) {
  Block& cell = own(std::make_unique<Block>(&context, size));
  cell.setStyle(&cellStyle);
  into.addChild(&cell);
  cell.updateVisibility();
  return cell;
}

void Gallery::buildSection() {
  // A section on its own ground: a group panel whose advanced cell the
  // section's show-advanced setting brings out, and a plain cell beside it.
  SectionPanel& panel = add<SectionPanel>(page, {20, 20}, &page);
  panel.setStyle(&panelStyle);
  GroupPanel& inner = own(std::make_unique<GroupPanel>(&context, nullptr, U"Bands", 0,
                                                       std::string(), false, 0, nullptr));
  for (bool advanced : {false, true}) {
    Block& control = own(std::make_unique<Block>(&context, Point{90, 30}));
    control.setStyle(&cellStyle);
    control.updateVisibility();
    inner.addCell(advanced, false, nullptr)->addControl(&control);
  }
  inner.updateVisibility();
  panel.addChild(&inner);
  panel.groupPanels.insert(&inner);
  addCell(panel, {120, 50});
  panel.setAdvancedShown(true);
  panel.updateVisibility();
  section = &panel;
}

void Gallery::buildMenu() {
  // A menu panel: a header of one cell above a column of three.
  MenuPanel& panel = add<MenuPanel>(page, {20, 20}, &page, uint8_t{0});
  panel.setStyle(&panelStyle);
  BoxLayout& header = own(std::make_unique<BoxLayout>(&context, uint8_t{0}));
  addCell(header, {200, 24});
  header.updateVisibility();
  panel.setHeaderSlot(&header);
  for (int i = 0; i < 3; ++i) addCell(panel.column, {200, 30 + 10 * i});
  panel.updateVisibility();
  menu = &panel;
}

void Gallery::buildOverlay() {
  // A menu panel whose overlay shows a sub-page over the panel's cell; the
  // overlay's close button sits in the sub-page's header.
  MenuPanel& panel = add<MenuPanel>(page, {20, 20}, &page, uint8_t{0});
  panel.setStyle(&panelStyle);
  addCell(panel.column, {360, 240});
  OverlayPanel& overlay = *panel.overlayPanel();
  auto sub = std::make_unique<SubPage>(&context, &panel, overlay);
  SubPage& opened = *sub;
  opened.setStyle(&textStyle);
  BoxLayout& header = own(std::make_unique<BoxLayout>(&context, uint8_t{0}));
  addCell(header, {140, 24});
  header.updateVisibility();
  opened.setHeaderSlot(&header);
  addCell(opened.column, {160, 60});
  // The panel frees its sub-pages before its overlay they sit in.
  panel.ownedWidgets.push_back(std::move(sub));
  panel.updateVisibility();
  opened.open();
  menu = &panel;
  subPage = &opened;
}

void Gallery::buildScroll() {
  // A 300 x 200 viewport over a column of eight cells, 480 pixels long:
  // the vertical bar shows.
  BoxLayout& column = own(std::make_unique<BoxLayout>(&context, uint8_t{1}));
  for (int i = 0; i < 8; ++i) addCell(column, {260, 60});
  column.updateVisibility();
  quillon::Panel& panel = add<quillon::Panel>(page, {20, 20}, &column);
  panel.setStyle(&panelStyle);
  panel.fixedSize = {300, 200};
  // The frame lets the panel be shown smaller than its content.
  scrollFrame_.pointX = 0;
  scrollFrame_.pointY = 0;
  panel.setFrame(&scrollFrame_);
  thumbFrame_.minWidth = 8;
  thumbFrame_.minHeight = 8;
  for (PlainWidget* thumb : {&panel.horizontal.thumb, &panel.vertical.thumb}) {
    thumb->setFrame(&thumbFrame_);
    thumb->setStyle(&thumbStyle);
    thumb->updateSizeHints();
  }
  panel.updateVisibility();
  scroller = &panel;
  scrolled = &column;
}

void Gallery::buildContextMenu() {
  // A slider whose right press opens the window's context menu, which goes
  // in last so that it lies above the slider.
  addSlider({20, 20}, {300, 24}, "Gain", 2.0f);
  ContextMenu& m = add<ContextMenu>(page, {0, 0});
  view.contextMenu = &m;
  contextMenu = &m;
}

void Gallery::showMany(int count) {
  clear();
  shown = Page::Count;
  // Rows of a button, a toggled button and a slider: three widgets a row
  // on the page, each with its parts below it.
  int placed = 0;
  for (int row = 0; placed < count; ++row) {
    const int y = 4 + (row % 28) * 30;
    const int x = 4 + (row / 28) * 470;
    addButton({x, y}, U"Button", 0);
    LabeledButton& t = addButton({x + 100, y}, U"Toggle", 0);
    t.setToggled(true, false);
    addSlider({x + 200, y}, {260, 24}, "Level", 0.0f);
    placed += 3;
  }
  page.requestLayout();
  root.invalidateRect(root.outerRect);
}

}  // namespace quillon::gallery
