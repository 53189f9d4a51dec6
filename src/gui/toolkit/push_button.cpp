/*
 * Assembles a button from an icon and a caption, moves both into the inner box `content`, and
 * passes state changes on to them. The base class keeps the icon and label pointers and deletes
 * the parts, while `content` is a plain member that only hosts them. The destructor therefore has
 * to undo the constructor's parenting.
 */
#include "gui/toolkit/push_button.h"

#include <memory>

#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/icon_buttons.h"

namespace quillon {

namespace {

// Sets the bits on a part unless it shows them already; an attached part
// recolours (Widget::setStateFlags does).
void applyBits(Widget& part, uint64_t mask, bool on) {
  // All bits of the mask must match to skip: with mask 3, a part showing only 1 is still updated
  // when switching on.
  if ((part.stateMask & mask) == (on ? mask : 0)) return;
  // The qualified call bypasses the virtual override; for the button itself a virtual call would
  // recurse endlessly.
  part.Widget::setStateFlags(mask, on);
}

}  // namespace

PushButton::PushButton(WidgetContext* context, ButtonAction action, const ButtonRecord& record,
                       bool labelFromKind, int32_t iconSlot, char32_t iconCode)
    : LabeledButton(context, action, record.kind, 0, labelFromKind), content(context, 0) {
  const int16_t kind = record.kind;
  if (iconCode) {
    const int32_t slot =
        iconSlot == button_looks::kIconSlotByKind ? button_looks::iconSlot(kind) : iconSlot;
    auto part = std::make_unique<SimpleLabel>(context, slot, iconCode);
    if (kind == 0) part->setFrame(button_looks::iconFrame());
    part->setStyle(button_looks::iconStyle(context->theme, kind));
    // Taken before the move, which leaves `part` null.
    SimpleLabel& g = *part;
    adoptIcon(std::move(part));
    g.fitAxis(record.iconAxis);
  }
  if (labelFromKind) {
    TextWidget* text = setLabel(0, button_looks::labelSlot(kind));
    if (!button_looks::compactFamily(kind))
      text->setStyle(button_looks::captionStyle(context->theme, kind));
    if (SimpleLabel* g = glyph()) clearIconFit(*g);
  }
  setFrame(button_looks::pushFrame(kind));
  setStyle(button_looks::pushStyle(context->theme));
  content.setStyle(button_looks::pushContentStyle(context->theme));
  // The icon first, then the caption, side by side in the inner box.
  for (Widget* part : {icon, label}) {
    if (!part) continue;
    moveToParent(*part, &content);
    part->updateVisibility();
  }
  content.setSizePolicy({3, 3});
  addChild(&content);
  content.updateVisibility();
}

// As a member, `content` is destroyed before the base destructor runs, so it must hold no parts by
// then.
PushButton::~PushButton() {
  // The parts are the base's to delete; the inner box leaves first.
  for (Widget* part : {icon, label})
    if (part && part->parent == &content) content.removeChild(part, true);
  removeChild(&content, true);
}

// Unchecked cast: the icon must stay the SimpleLabel adopted in the constructor, or null.
SimpleLabel* PushButton::glyph() const { return static_cast<SimpleLabel*>(icon); }

TextWidget* PushButton::caption() const { return static_cast<TextWidget*>(label); }

void PushButton::setStateFlags(uint64_t mask, bool on) {
  applyBits(*this, mask, on);
  if (label) {
    if (mask == kStateToggled) {
      // The caption follows labelHighlight here, not `on`. The test is for exactly this bit; a
      // combined mask takes the last branch.
      label->setStateFlags(mask, labelHighlight != 0);
    } else if (mask == kStateFocus) {
      // Saved first, so that the repaint happens only when the bits really changed.
      const uint64_t before = label->stateMask;
      label->setStateFlags(mask, on);
      if (before != label->stateMask && caption()->hasHighlightedState())
        label->invalidateRect(label->outerRect);
    } else {
      label->setStateFlags(mask, on);
    }
  }
  if (icon) icon->setStateFlags(mask, on);
  content.setStateFlags(mask, on);
}

}  // namespace quillon
