#pragma once

#include <memory>
#include <string_view>

namespace quillon {

class CompositeWidget;
class Parameter;
class TextWidget;
class Widget;
struct WidgetContext;

// The view's tooltip label: a text of its own look in the layer above the
// pages, hidden until something shows it (a refused typed value says why
// under its entry, a cut-off text shows itself whole). The caller keeps it
// and names it the view's `tooltip`; it leaves the layer when it goes.
std::unique_ptr<TextWidget> makeTooltipLabel(WidgetContext* context, CompositeWidget& layer);

// The controls' context menu (toolkit ContextMenu) in that layer, hidden
// until a right press on a control opens it; the caller names it the
// view's `contextMenu`. It leaves the layer when it goes.
std::unique_ptr<Widget> makeContextMenu(WidgetContext* context, CompositeWidget& layer);

// A question (kind 32) in that layer: hidden until the question is shown in
// the window's view, then in the upper middle of the window, where the
// operator looks, over whatever page is open; its answers are pressed for
// view 0. It leaves the layer when it goes.
std::unique_ptr<Widget> makeLayerQuestion(WidgetContext* context, CompositeWidget& layer,
                                          Parameter* question);

// A closable warning (kind 42) in that layer, the same way: hidden until
// the warning is shown in the window's view, then over the page in the
// upper middle, its text wrapped to half the window's width; Close hides
// it for view 0 and, with "Don't show this warning again" ticked, makes
// Close the warning's remembered answer (its linked choice keeps it). It
// leaves the layer when it goes.
std::unique_ptr<Widget> makeLayerWarning(WidgetContext* context, CompositeWidget& layer,
                                         Parameter* warning);

// The help panel in that layer: the control's name over its help text,
// wrapped to half the window's width, in the upper middle of the window
// (what "What is this?" in a control's context menu shows). Hidden until
// shown; the next press anywhere or Escape closes it. It leaves the layer
// when it goes.
std::unique_ptr<Widget> makeHelpPanel(WidgetContext* context, CompositeWidget& layer);
void showHelpPanel(Widget& panel, std::string_view caption, std::string_view text);

}  // namespace quillon
