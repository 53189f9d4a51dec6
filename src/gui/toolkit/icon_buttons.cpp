/*
 * Runs two buttons that pair an icon with a caption and can shrink to the icon alone. Both measure
 * their parts once before the first switch, then hide or show the caption, fix or free the icon's
 * size and may change the frame. The iconOnly flag they keep makes measureMinimum answer with the
 * icon's own minimum in place of the box's. setCompactCaption and clearIconFit take their parts as
 * arguments, so they are not tied to one button class.
 */
#include "gui/toolkit/icon_buttons.h"

#include "gui/text/text_widget.h"

namespace quillon {

// Undoes fitAxis: the size along the fitted axis is freed and the label laid out again. An icon
// that was not fitted, or whose size is already free, needs no layout.
void clearIconFit(SimpleLabel& icon) {
  if (!icon.fitted) return;
  icon.fitted = 0;
  const int axis = icon.fittedAxis;
  if (icon.fixedSize[axis] == kNotFixed) return;
  icon.fixedSize[axis] = kNotFixed;
  icon.updateLayout();
}

void setCompactCaption(Widget& widget, TextWidget* caption, SimpleLabel* icon, int16_t style,
                       uint8_t& compactReady, bool compact) {
  if (!icon || !caption) return;
  if (!compactReady) {
    // Laid out once as it is, so the switch starts from measured parts.
    compactReady = 1;
    widget.sizeHintsStale = 1;
    widget.needsLayout = 1;
    // Stored apart so that both calls run; joined by && in one condition, a false measureChildren
    // would skip updateLayout.
    const bool measured = widget.measureChildren();
    const bool laidOut = widget.updateLayout();
    if ((!measured || !laidOut) && widget.parent) widget.parent->childrenChanged();
  }
  caption->setVisible(!compact);
  const FrameRecord* frame = nullptr;
  if (compact) {
    const int axis = icon->fittedAxis;
    icon->fitAxis(axis);
    frame = button_looks::iconOnlyFrame();
  } else {
    clearIconFit(*icon);
    frame = button_looks::wideDropDownFrame();
  }
  // The frame changes only for style 2, and an equal frame is not set again.
  if (style == 2 && frame != widget.frame) widget.setFrame(frame);
}

// --- GlyphButton ---

GlyphButton::GlyphButton(WidgetContext* context, ButtonAction action, const Options& options)
    : LabeledButton(context, action, options.kind, options.axis), style(options.style) {
  if (options.glyph) {
    const int32_t slot = options.iconSlot == button_looks::kIconSlotByKind
                             ? button_looks::iconSlot(options.kind)
                             : options.iconSlot;
    auto part = std::make_unique<SimpleLabel>(context, slot, options.glyph);
    SimpleLabel& glyphLabel = *part;
    glyphLabel.setStyle(button_looks::iconStyle(context->theme, options.kind));
    if (options.kind == 0) glyphLabel.setFrame(button_looks::iconFrame());
    glyphLabel.fitAxis(options.axis);
    adoptIcon(std::move(part));
  }
  if (options.withLabel) {
    TextWidget* text = setLabel(1, options.labelSlot);
    text->setSizePolicy({3, 3});
    // Beside a caption the icon keeps its natural size.
    if (SimpleLabel* g = glyph()) clearIconFit(*g);
  }
}

// The cast relies on the constructor adopting nothing but a SimpleLabel; without an icon it gives
// null.
SimpleLabel* GlyphButton::glyph() const { return static_cast<SimpleLabel*>(icon); }

void GlyphButton::setCompactMode(bool compact) {
  auto* caption = static_cast<TextWidget*>(label);
  if (!icon || !caption) return;
  iconOnly = compact;
  setCompactCaption(*this, caption, glyph(), style, compactReady, compact);
}

Point GlyphButton::measureMinimum() {
  if (iconOnly && icon) return icon->minSize;
  return BoxLayout::measureMinimum();
}

// --- IconTextButton ---

IconTextButton::IconTextButton(WidgetContext* context, ButtonAction action, const Options& options)
    : Button(context, options.axis),
      action(action),
      glyphs(context, options.firstSlot, options.firstGlyph, options.secondSlot,
             options.secondGlyph),
      frameFollows(options.frameFollows) {
  addChild(&glyphs);
  glyphs.updateVisibility();
  if (options.glyphsOnly) {
    setSizePolicy({3, 4});
  } else {
    caption = std::make_unique<TextWidget>(context, options.labelSlot);
    caption->setSizePolicy({4, 3});
    label = caption.get();
    addChild(caption.get());
    caption->updateVisibility();
  }
  setFrame(button_looks::labeledFrame(0, false));
}

IconTextButton::~IconTextButton() {
  // label points at the caption, so it is cleared before the caption is freed. glyphs is a member
  // and dies before the base class does, so it must leave the child list here.
  label = nullptr;
  caption.reset();
  removeChild(&glyphs, true);
}

int IconTextButton::activate() {
  // An enabled, hovered button answers 1 even when no function is set.
  if (!isEnabled() || !holdsActiveHover()) return 0;
  if (action.function) action.function(action.argument, 0);
  return 1;
}

void IconTextButton::setStateFlags(uint64_t mask, bool on) {
  Button::setStateFlags(mask, on);
  for (Widget* child : children)
    if (child != label) child->setStateFlags(mask, on);
  for (Widget* page : glyphs.pages) page->setStateFlags(mask, on);
}

void IconTextButton::setCompactMode(bool compact) {
  if (!caption) return;
  if (!compactReady) {
    compactReady = 1;
    sizeHintsStale = 1;
    needsLayout = 1;
    // Both run: the minimum may change with nothing re-measured.
    const bool measured = measureChildren();
    const bool laidOut = updateLayout();
    if ((!measured || !laidOut) && parent) parent->childrenChanged();
  }
  iconOnly = compact;
  caption->setVisible(!compact);
  for (GlyphPage* page : {&glyphs.first, &glyphs.second}) {
    if (compact) {
      // Makes each page square by taking its size across the axis: with axis 0 and a page of 16 by
      // 24, the width is fixed at 24. Both pages are treated, so switching glyphs keeps the form.
      const int32_t across = page->size[1 - axis];
      if (page->fixedSize[axis] != across) {
        page->fixedSize[axis] = across;
        page->updateLayout();
      }
    } else if (page->fixedSize[axis] != kNotFixed) {
      page->fixedSize[axis] = kNotFixed;
      page->updateLayout();
    }
  }
  if (!frameFollows) return;
  const FrameRecord* next =
      compact ? button_looks::compactDropDownFrame() : button_looks::dropDownFrame();
  setFrame(next);
}

Point IconTextButton::measureMinimum() {
  if (iconOnly) return glyphs.minSize;
  return BoxLayout::measureMinimum();
}

}  // namespace quillon
