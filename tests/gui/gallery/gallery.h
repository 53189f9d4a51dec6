#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/shell/back_buffer.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/frame_record.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/popup_layer.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"

namespace quillon {

class ContextMenu;
class DropDownButton;
class GroupPanel;
class LabeledButton;
class ListChoiceButton;
class ListView;
class MenuPanel;
class NavigationBar;
class PageNavigator;
class OverlayPanel;
class Panel;
class PFloat;
class SectionPanel;
class Slider;
class SubPage;

namespace gallery {

// A container whose children keep the places they are given and take
// their preferred sizes: the gallery's pages and the popup layer.
class PlacePanel : public CompositeWidget {
 public:
  explicit PlacePanel(WidgetContext* context) : CompositeWidget(context) {}
  void assignChildSizes() override;
  bool measureChildren() override;
  Point measureMinimum() override { return {}; }
  Point measurePreferred() override { return measured; }

  Point measured;
};

// A leaf of a fixed size: layout cells and the stand-in meters.
class Block : public Widget {
 public:
  Block(WidgetContext* context, Point measured) : Widget(context), measured(measured) {}
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return measured; }
  Point measurePreferred() override { return measured; }

  Point measured;
};

enum class Page : uint8_t {
  Buttons,
  Text,
  Layouts,
  Slider,
  Lists,
  Meter,
  Keypad,
  Panels,
  Tree,
  Navigation,
  Group,
  Section,
  Menu,
  Overlay,
  Scroll,
  ContextMenu,
  Count
};

std::string_view pageName(Page page);

// One window's widgets for looking at the toolkit: a root that fills the
// window with a page panel under a popup layer, and one page of widgets
// at a time. The tests and the gallery program share it.
class Gallery {
 public:
  explicit Gallery(Point windowSize);
  ~Gallery();
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  // Removes the shown page and builds another.
  void show(Page page);
  // Layout, dirty spans and repaint into the buffer.
  void frame(BackBuffer& buffer);
  // A page of `count` plain and toggled buttons and sliders in rows, for
  // the timing of a full page.
  void showMany(int count);
  // A gain setting from -10 to 10 in the gallery's settings.
  PFloat* makeGain(const char* name, float value);

  // The page's widgets the tests drive.
  std::vector<LabeledButton*> buttons;
  DropDownButton* dropDown = nullptr;
  ListChoiceButton* listChoice = nullptr;
  std::vector<Slider*> sliders;
  std::vector<Widget*> hoverables;  // in the page's Tab order
  ListView* tree = nullptr;
  PageNavigator* navigator = nullptr;
  NavigationBar* navigationBar = nullptr;
  GroupPanel* group = nullptr;
  Widget* advancedControl = nullptr;
  SectionPanel* section = nullptr;
  MenuPanel* menu = nullptr;  // on the menu and overlay pages
  SubPage* subPage = nullptr;
  quillon::Panel* scroller = nullptr;
  Widget* scrolled = nullptr;  // the scroll panel's content
  ContextMenu* contextMenu = nullptr;
  Page shown = Page::Count;

  FontSet fonts;  // the built-in faces at 96 DPI
  GuiTheme theme;
  GuiView view{&context};
  WidgetContext context{&fonts, &theme, &view};
  Style rootStyle;
  Style clearStyle;  // the page: no paint of its own
  Style cellStyle;   // the layout pages' cells
  Style textStyle;   // free-standing text
  Style panelStyle;  // the panels' own ground behind their cells
  Style thumbStyle;  // the scroll bars' thumbs
  PlacePanel root{&context};
  PlacePanel page{&context};
  PopupLayer layer{&context};

 private:
  template <class W, class... Args>
  W& add(CompositeWidget& parent, Point at, Args&&... args) {
    auto widget = std::make_unique<W>(&context, std::forward<Args>(args)...);
    W& w = *widget;
    w.setPosition(at);
    owned_.push_back(std::move(widget));
    parent.addChild(&w);
    return w;
  }
  template <class W>
  W& own(std::unique_ptr<W> widget) {
    W& w = *widget;
    owned_.push_back(std::move(widget));
    return w;
  }
  void clear();
  void skin();
  LabeledButton& addButton(Point at, std::u32string_view label, int16_t kind);
  Slider& addSlider(Point at, Point size, const char* name, float value);
  void buildButtons();
  void buildText();
  void buildLayouts();
  void buildSliders();
  void buildLists();
  void buildMeter();
  void buildKeypad();
  void buildPanels();
  void buildTree();
  void buildNavigation();
  void buildGroup();
  void buildSection();
  void buildMenu();
  void buildOverlay();
  void buildScroll();
  void buildContextMenu();
  Block& addCell(CompositeWidget& into, Point size);

  InstanceSession session_;
  std::unique_ptr<Model> model_;
  std::vector<std::unique_ptr<Widget>> owned_;  // children before parents
  int32_t nextId_ = 1;
  FrameRecord thumbFrame_;
  FrameRecord scrollFrame_;
};

}  // namespace gallery
}  // namespace quillon
