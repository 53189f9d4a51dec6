#include "gui/widgets/view_popups.h"

#include <algorithm>

#include "gui/draw/gui_theme.h"
#include "gui/scopes/notice_widgets.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/context_menu.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/page_stack.h"
#include "gui/widgets/bool_control.h"
#include "gui/widgets/presets/question_panel.h"
#include "params/model/instance_session.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kTooltipFontSlot = 3;
// A frame of one pixel and a little room around the words.
constexpr FrameRecord kTooltipFrame{0, 0, 5, 5, 3, 3, 1, 1, 1, 1, -1000, -1000, 0, 0};
constexpr FrameRecord kQuestionFrame{0, 0, 12, 12, 8, 8, 1, 1, 1, 1, -1000, -1000, 8, 6};

class TooltipLabel : public TextWidget {
 public:
  TooltipLabel(WidgetContext* context, CompositeWidget& layer)
      : TextWidget(context, kTooltipFontSlot), layer_(layer) {
    if (context->theme) setStyle(&context->theme->style(theme_roles::kTooltip));
    setFrame(&kTooltipFrame);
    mouseTransparent = 1;
    layer.addChild(this);
    setVisible(false);
    updateVisibility();
  }
  ~TooltipLabel() override { layer_.removeChild(this, true); }

 private:
  CompositeWidget& layer_;
};

class LayerContextMenu : public ContextMenu {
 public:
  LayerContextMenu(WidgetContext* context, CompositeWidget& layer)
      : ContextMenu(context), layer_(layer) {
    layer.addChild(this);
    setVisible(false);
    updateVisibility();
  }
  ~LayerContextMenu() override {
    if (view().contextMenu == this) view().contextMenu = nullptr;
    layer_.removeChild(this, true);
  }

 private:
  CompositeWidget& layer_;
};

// Where a notice over the pages stands: in the upper middle of the window,
// where the operator looks, at most half the window wide.
Point noticePlace(const CompositeWidget& layer) { return {layer.size.x / 4, layer.size.y / 5}; }
int32_t noticeWidth(const CompositeWidget& layer) { return std::max(layer.size.x / 2, 1); }

// A notice panel in the layer over the pages, placed where the operator
// looks each time it shows. The most derived class joins the layer once
// it is complete.
template <class Notice>
class OverPages : public Notice {
 public:
  OverPages(WidgetContext* context, CompositeWidget& layer, Parameter* item)
      : Notice(context, item), layer_(layer) {
    if (context->theme) this->setStyle(&context->theme->style(theme_roles::kTooltip));
    this->setFrame(&kQuestionFrame);
  }
  ~OverPages() override { layer_.removeChild(this, true); }

  void setHidden(bool hidden) override {
    if (!hidden) this->setPosition(noticePlace(layer_));
    Notice::setHidden(hidden);
  }

 protected:
  void joinLayer() {
    layer_.addChild(this);
    // A notice already shown when its panel is made was shown by the
    // binding's first push, before this class could place it.
    if (!this->suppressed) this->setPosition(noticePlace(layer_));
    this->updateVisibility();
  }
  CompositeWidget& layer_;
};

class LayerQuestion : public OverPages<QuestionPanel> {
 public:
  LayerQuestion(WidgetContext* context, CompositeWidget& layer, Parameter* question)
      : OverPages(context, layer, question) {
    joinLayer();
  }
};

// The box of a check: empty or ticked, in the icon font.
class CheckTicks : public PageStack {
 public:
  explicit CheckTicks(WidgetContext* context)
      : PageStack(context),
        off_(context, BoolControl::kCheckOffSlot, BoolControl::kCheckOff),
        on_(context, button_looks::iconSlot(0), BoolControl::kCheckOn) {
    for (SimpleLabel* glyph : {&off_, &on_}) {
      addPage(glyph);
      glyph->updateVisibility();
    }
    setCurrentPage(&off_);
  }
  ~CheckTicks() override {
    removeChild(&on_, true);
    removeChild(&off_, true);
  }
  void show(bool ticked) {
    SimpleLabel* page = ticked ? &on_ : &off_;
    if (current != page) setCurrentPage(page);
  }

 private:
  SimpleLabel off_;
  SimpleLabel on_;
};

class LayerWarning : public OverPages<WarningNotice> {
 public:
  LayerWarning(WidgetContext* context, CompositeWidget& layer, Parameter* warning)
      : OverPages(context, layer, warning) {
    // The check reads as the settings' check boxes do: its box, ticked or
    // empty, before its words.
    if (checkButton) {
      auto ticks = std::make_unique<CheckTicks>(context);
      ticks_ = ticks.get();
      checkButton->adoptIcon(std::move(ticks));
      // The words after the box.
      if (Widget* words = checkButton->label) {
        checkButton->removeChild(words, true);
        checkButton->addChild(words);
        words->updateVisibility();
      }
      checkButton->action = ClickAction{this, &LayerWarning::onCheck};
    }
    // The binding's first push came before the check button had its label.
    refreshTitle();
    refreshMessage();
    joinLayer();
  }

  // Close (and the check with it) as the notice's own click, then the
  // notice follows the warning's state in the window's view at once: the
  // click takes the view's state change the press left (making it a value
  // change), which would otherwise never reach the notice's visibility.
  // A ticked check changes a saved setting (the linked choice takes the
  // remembered Close at the next value pass) as any control the operator
  // sets does: the settings file is due for a save, or the tick would be
  // lost at the next start.
  int onClick() override {
    const bool remembers = checked != 0 && checkButton != nullptr;
    const int handled = WarningNotice::onClick();
    if (item_ != nullptr) setHidden(!item_->isActiveInView(0));
    if (remembers && item_ != nullptr && item_->session != nullptr)
      item_->session->markModifiedByUser();
    return handled;
  }
  // The message wraps at the notice's width: unbounded, a long warning
  // would ask for one line as wide as all its words. The message is given
  // that width before the notice measures its column, so the notice asks
  // for the height of the wrapped lines (a wrapped text learns its height
  // only from the width it is given).
  bool measureChildren() override {
    Point room{contentWidth(), message.size.y};
    message.adjustRequestedSize(room);
    return WarningNotice::measureChildren();
  }
  Point measurePreferredVirtual() override {
    Point preferred = WarningNotice::measurePreferredVirtual();
    preferred.x = std::min(preferred.x, contentWidth());
    return preferred;
  }

 private:
  static void onCheck(void* notice, int32_t /*value*/) {
    auto* self = static_cast<LayerWarning*>(notice);
    self->toggleCheck();
    if (self->ticks_ != nullptr) self->ticks_->show(self->checked != 0);
  }
  int32_t contentWidth() const {
    const Insets f = frameInsets();
    return std::max(noticeWidth(layer_) - f.left - f.right, 1);
  }
  CheckTicks* ticks_ = nullptr;
};

constexpr int32_t kHelpTitleSlot = 4;  // the bold face of the tooltip's size

class HelpPanel : public BoxLayout {
 public:
  HelpPanel(WidgetContext* context, CompositeWidget& layer)
      : BoxLayout(context, 1),
        title(context, kHelpTitleSlot),
        message(context, kTooltipFontSlot),
        layer_(layer) {
    if (context->theme) {
      setStyle(&context->theme->style(theme_roles::kTooltip));
      for (TextWidget* t : {&title, &message})
        t->setStyle(&context->theme->style(theme_roles::kTooltip));
    }
    setFrame(&kQuestionFrame);
    setDistribution(kFromStart);
    setSizePolicy({0, 0});
    message.setWrapped();
    for (TextWidget* t : {&title, &message}) {
      addChild(t);
      t->updateVisibility();
    }
    addMessageHandler(static_cast<int>(Msg::Escape), {this, &HelpPanel::onClose});
    addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &HelpPanel::onClose});
    addMessageHandler(static_cast<int>(Msg::RightPress), {this, &HelpPanel::onClose});
    layer.addChild(this);
    setVisible(false);
    updateVisibility();
  }
  ~HelpPanel() override {
    removeChild(&message, true);
    removeChild(&title, true);
    layer_.removeChild(this, true);
  }

  void show(std::string_view caption, std::string_view text) {
    std::u32string wide;
    utf8ToUtf32String(wide, std::string(caption).c_str());
    title.setText(wide);
    wide.clear();
    utf8ToUtf32String(wide, std::string(text).c_str());
    message.setText(wide);
    setPosition(noticePlace(layer_));
    setVisible(true);
    updateVisibility();
    requestLayout();
  }

  // As the warnings' text: wrapped at the panel's width, given before the
  // column is measured (a wrapped text learns its height from its width).
  bool measureChildren() override {
    Point room{contentWidth(), message.size.y};
    message.adjustRequestedSize(room);
    return BoxLayout::measureChildren();
  }
  Point measurePreferredVirtual() override {
    Point preferred = BoxLayout::measurePreferredVirtual();
    preferred.x = std::min(preferred.x, contentWidth());
    return preferred;
  }

  TextWidget title;
  TextWidget message;

 private:
  // Any press or Escape closes the panel; a press elsewhere goes on to
  // the widget under the pointer.
  static int onClose(void* data, void** /*slot*/) {
    auto* self = static_cast<HelpPanel*>(data);
    if (self->hidden) return 0;
    const bool onPanel = self->isUnderPointer();
    self->setVisible(false);
    self->updateVisibility();
    return onPanel ? 1 : 0;
  }
  int32_t contentWidth() const {
    const Insets f = frameInsets();
    return std::max(noticeWidth(layer_) - f.left - f.right, 1);
  }
  CompositeWidget& layer_;
};

}  // namespace

std::unique_ptr<Widget> makeHelpPanel(WidgetContext* context, CompositeWidget& layer) {
  return std::make_unique<HelpPanel>(context, layer);
}

void showHelpPanel(Widget& panel, std::string_view caption, std::string_view text) {
  if (auto* help = dynamic_cast<HelpPanel*>(&panel)) help->show(caption, text);
}

std::unique_ptr<Widget> makeLayerQuestion(WidgetContext* context, CompositeWidget& layer,
                                          Parameter* question) {
  return std::make_unique<LayerQuestion>(context, layer, question);
}

std::unique_ptr<Widget> makeLayerWarning(WidgetContext* context, CompositeWidget& layer,
                                         Parameter* warning) {
  return std::make_unique<LayerWarning>(context, layer, warning);
}

std::unique_ptr<Widget> makeContextMenu(WidgetContext* context, CompositeWidget& layer) {
  return std::make_unique<LayerContextMenu>(context, layer);
}

std::unique_ptr<TextWidget> makeTooltipLabel(WidgetContext* context, CompositeWidget& layer) {
  return std::make_unique<TooltipLabel>(context, layer);
}

}  // namespace quillon
