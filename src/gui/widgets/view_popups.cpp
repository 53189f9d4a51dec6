#include "gui/widgets/view_popups.h"

#include "gui/draw/gui_theme.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/context_menu.h"
#include "gui/toolkit/gui_view.h"
#include "gui/widgets/presets/question_panel.h"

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

class LayerQuestion : public QuestionPanel {
 public:
  LayerQuestion(WidgetContext* context, CompositeWidget& layer, Parameter* question)
      : QuestionPanel(context, question), layer_(layer) {
    if (context->theme) setStyle(&context->theme->style(theme_roles::kTooltip));
    setFrame(&kQuestionFrame);
    layer.addChild(this);
    // A question already shown when its panel is made was shown by the
    // binding's first push, before this class could place it.
    if (!suppressed) place();
    updateVisibility();
  }
  ~LayerQuestion() override { layer_.removeChild(this, true); }

  void setHidden(bool hidden) override {
    if (!hidden) place();
    QuestionPanel::setHidden(hidden);
  }
  // In the upper middle of the window, where the operator looks.
  void place() { setPosition(Point{layer_.size.x / 4, layer_.size.y / 5}); }

 private:
  CompositeWidget& layer_;
};

}  // namespace

std::unique_ptr<Widget> makeLayerQuestion(WidgetContext* context, CompositeWidget& layer,
                                          Parameter* question) {
  return std::make_unique<LayerQuestion>(context, layer, question);
}

std::unique_ptr<Widget> makeContextMenu(WidgetContext* context, CompositeWidget& layer) {
  return std::make_unique<LayerContextMenu>(context, layer);
}

std::unique_ptr<TextWidget> makeTooltipLabel(WidgetContext* context, CompositeWidget& layer) {
  return std::make_unique<TooltipLabel>(context, layer);
}

}  // namespace quillon
