#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/icon_buttons.h"
#include "gui/toolkit/menu_panel.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/param_buttons.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class Model;

// A menu page bound to a parameter: greyed with it; the base of the about
// box and of the question pages.
class ParamMenuPage : public MenuPanel, public QuietListener {
 public:
  ParamMenuPage(WidgetContext* context, CompositeWidget* container, Parameter* parameter);
  ~ParamMenuPage() override;

  Parameter* parameter() override { return item_; }
  void refreshEnabled() override;

  bool isBoundTo(int32_t id) const;

 protected:
  void attachListener() { binding.attach(); }

  Parameter* item_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

// A parameter's current value as a read-only line of text.
class ValueText : public TextWidget, public QuietListener {
 public:
  ValueText(WidgetContext* context, int32_t fontSlot, Parameter* parameter);
  ~ValueText() override;

  Parameter* parameter() override { return item_; }
  void refreshValue() override;
  // A display text tells its widgets of a new text as new data.
  void refreshData() override { refreshValue(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }

 private:
  Parameter* item_;
  ParamBinding binding;
};

// A button that opens one fixed web address when released over it.
class LinkButton : public GlyphButton {
 public:
  LinkButton(WidgetContext* context, char32_t glyph, std::string address);
  std::string address;

 private:
  static void open(void* button, int32_t value);
};

// The about page: the program's name and version, its notice and thanks,
// its running time, two social pages, and a scrolling column of the notices
// of the libraries the program uses. It has no website row: the program has
// no web page of its own to send an operator to, and the maker's item
// (kWebsiteId) is only what the box is made with, as the other two are.
class AboutBox : public ParamMenuPage {
 public:
  static constexpr int32_t kAboutId = 20375;
  static constexpr int32_t kUptimeId = 22262;
  static constexpr int32_t kWebsiteId = 24172;

  AboutBox(WidgetContext* context, CompositeWidget* container, Parameter* about, Parameter* uptime);
  ~AboutBox() override;

  // Made only when the model has all three of its parameters.
  static std::unique_ptr<AboutBox> create(WidgetContext* context, CompositeWidget* container,
                                          Model& model);

  TextWidget* addNotice(const char* utf8);
  bool updateLayout() override;

  BoxLayout content;
  BoxLayout leftColumn;
  TextWidget title;
  TextWidget noticeText;
  ValueText uptime;
  BoxLayout linkRow;
  LinkButton firstLink;
  LinkButton secondLink;
  BoxLayout noticesColumn;
  Panel noticesScroller;
  std::vector<std::unique_ptr<TextWidget>> notices;
  FrameRecord columnFrame;
  FrameRecord noticesFrame;
};

// The about box of the window, in the layer above the pages and hidden
// until opened; Escape or a press beside it closes it. Null when the model
// lacks one of its parameters.
std::unique_ptr<AboutBox> makeAboutPopup(WidgetContext* context, CompositeWidget& layer,
                                         Model& model);
// Shows it in the middle of its layer; false when it shows already.
bool openAboutPopup(AboutBox& box);

}  // namespace quillon
