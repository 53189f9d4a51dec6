/*
 * Builds a back or forward button from an icon and a caption it owns, and drives the view's shared
 * tooltip while the button is hovered. The view's tooltipTarget records whose tip is showing, so a
 * button hides only its own and clears the record when it is destroyed.
 */
#include "gui/toolkit/navigation_arrow.h"

#include <algorithm>

#include "gui/text/icon_names.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/search_marking.h"

namespace quillon {

namespace {

// Indexed by direction, 0 back and 1 forward; the views point at literals, so a returned text
// stays valid.
constexpr std::u32string_view kTooltips[2] = {U"Previous page (Alt + Left)",
                                              U"Next page (Alt + Right)"};
// The caption's text font slot.
constexpr int32_t kArrowCaptionSlot = 3;

}  // namespace

std::u32string_view NavigationArrowButton::tooltipText(bool forward) {
  return kTooltips[forward ? 1 : 0];
}

NavigationArrowButton::NavigationArrowButton(WidgetContext* context, bool forward,
                                             ClickAction onClick)
    : LabeledButton(context, onClick, 0, 0), isForward(forward ? 1 : 0) {
  iconPart = std::make_unique<SimpleLabel>(context, fontSlotForStyle(kIconStyle, 0),
                                           forward ? kForwardGlyph : kBackGlyph);
  caption = std::make_unique<TextWidget>(context, kArrowCaptionSlot);
  // Plain pointers for the base class; the unique_ptrs keep ownership, so the destructor nulls
  // these before it frees the parts.
  icon = iconPart.get();
  label = caption.get();
  addChild(iconPart.get());
  addChild(caption.get());
  iconPart->updateVisibility();
  caption->updateVisibility();
}

NavigationArrowButton::~NavigationArrowButton() {
  // The caption, then the icon, leave before the button part goes.
  GuiView* v = context->view;
  // The view would otherwise keep a pointer to a destroyed button.
  if (v != nullptr && v->tooltipTarget == this) v->tooltipTarget = nullptr;
  label = nullptr;
  icon = nullptr;
  caption.reset();
  iconPart.reset();
}

void NavigationArrowButton::updateHoverState() {
  GuiView& v = view();
  const bool hovered = isEnabled() && v.hoverWidget == this && v.hoverActive;
  // The button's step reaches the caption and the icon.
  setStateFlags(kStateHover, hovered);
  TextWidget* tip = v.tooltip;
  if (tip == nullptr) return;
  if (hovered) {
    v.tooltipTarget = this;
    tip->setText(tooltipText(isForward != 0));
    // Shown first: a hidden label keeps the size it had when hidden.
    if (tip->hidden) tip->setVisible(true);
    // The height is needed for placing the tip, so the hints are refreshed after the text changes.
    tip->updateSizeHints();
    const int32_t tipHeight = tip->prefSize.y;
    Point at;
    if (inputState().eventTarget == this) {
      // The tip sits above the pointer: pointer y 300 and height 20 give 280.
      at = Point{inputState().pointer.x, inputState().pointer.y - tipHeight};
    } else {
      const int32_t height = outerRect.y1 - outerRect.y0;
      // Hovered without the pointer, the tip is centred on the button's height: 40 against 20
      // shifts it by 10, and a taller tip starts at the top edge.
      at = Point{outerRect.x0, outerRect.y0 + std::max(0, height - tipHeight) / 2};
    }
    // The position is relative to the parent's origin, while at is in the coordinates of the
    // pointer and outerRect.
    const Point parentOrigin = tip->parent != nullptr ? tip->parent->childrenOrigin : Point{};
    tip->setPosition(at - parentOrigin);
  } else if (v.tooltipTarget == this && !tip->hidden) {
    tip->setVisible(false);
  }
}

void NavigationArrowButton::setFocusable(std::string_view query, bool match) {
  markSearchMatches(*this, caption.get(), searchTextOf(query), match ? 1 : 0);
}

}  // namespace quillon
