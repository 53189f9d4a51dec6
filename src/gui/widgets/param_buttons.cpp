/*
 * Joins a parameter to a toolkit button, as a template over the button class that two concrete
 * buttons derive from. Refreshes from the parameter set the greyed and input-disabled bytes, and
 * these together decide the cursor, the hover look and whether the button activates. A click goes
 * the other way: it tries the press at once and, when that is not possible, leaves a mark that the
 * next value refresh acts on. The concrete constructors attach the listener as their last step.
 */
#include "gui/widgets/param_buttons.h"

#include "gui/text/text_widget.h"
#include "gui/toolkit/cursor_shapes.h"
#include "gui/toolkit/gui_view.h"
#include "params/objects/button_press.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"

namespace quillon {

bool runButtonAction(Parameter* parameter, int32_t view) {
  if (parameter == nullptr || !parameter->enabled) return false;
  if (parameter->kind != TYPE_BUTTON && parameter->kind != TYPE_SELFBUTTON) return false;
  auto* button = static_cast<PButton*>(parameter);
  // The view is asked only after the kind check, because the cast to PButton holds for these two
  // kinds alone.
  if (!button->editableInView(view)) return false;
  button->press(view);
  return true;
}

// The header text styles are the buttons' compact family, with its slots.
bool isHeaderTextStyle(int32_t textStyle) {
  return button_looks::compactFamily(static_cast<int16_t>(textStyle));
}

int32_t fontSlotForTextStyle(int32_t textStyle) {
  return button_looks::labelSlot(static_cast<int16_t>(textStyle));
}

template <class Base>
template <class... Args>
ParamButtonPart<Base>::ParamButtonPart(Parameter* parameter, Parameter* owner, Args&&... args)
    : Base(std::forward<Args>(args)...),
      item_(parameter),
      owner_(owner),
      binding(*this, *this, parameter) {}

template <class Base>
ParamButtonPart<Base>::~ParamButtonPart() {
  binding.detach();
}

template <class Base>
void ParamButtonPart<Base>::refreshCaption() {
  auto* caption = static_cast<TextWidget*>(this->label);
  if (caption == nullptr || item_ == nullptr) return;
  fitTextToParam(*caption, *item_);  // re-wraps only a changed text
}

template <class Base>
void ParamButtonPart<Base>::refreshEnabled() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  // Without an owner the second byte follows the parameter's own state, so both bytes then change
  // together.
  const bool ownerGrey = owner_ != nullptr ? !owner_->shownEnabled() : grey;
  if (grey != (greyed != 0) || ownerGrey != (ownerGreyed != 0)) {
    greyed = grey;
    ownerGreyed = ownerGrey;
    this->setStateFlags(kStateGreyed, grey);
    // Greying does not disable the widget: the enabled state follows inputDisabled alone, while
    // allowsHoverLook keeps a greyed button from activating.
    this->setEnabled(!inputDisabled);
  }
  applyCursor();
}

template <class Base>
void ParamButtonPart<Base>::clicked(void* self, int32_t /*value*/) {
  static_cast<ParamButtonPart*>(self)->pressForWindow();
}

template <class Base>
void ParamButtonPart<Base>::pressForWindow() {
  Parameter* p = item_;
  // Cleared before the try and set again only when the press could not run, so a press that
  // succeeded is not repeated by the next refreshValue.
  pressWaiting = 0;
  if (p == nullptr || (p->kind != TYPE_BUTTON && p->kind != TYPE_SELFBUTTON)) return;
  if (pressButtonIfFree(*static_cast<PButton*>(p), 0)) return;
  pressWaiting = 1;
  // The change mark and the queued change bring the listener back to refreshValue, which finds
  // pressWaiting set and tries again.
  p->valueChanged.put(kLocalView, 1);
  p->queueChange();
}

template <class Base>
void ParamButtonPart<Base>::refreshValue() {
  if (pressWaiting != 0) pressForWindow();
}

template <class Base>
void ParamButtonPart<Base>::refreshEditable(bool editable) {
  // A modal button (kind 7) and any kind that is not an action or a link
  // always takes input.
  const int32_t kind = item_ != nullptr ? item_->kind : TYPE_BUTTON;
  // With editable false, a TYPE_BUTTON or TYPE_LINK parameter becomes input-disabled, while a
  // TYPE_SELFBUTTON one is turned back to editable here.
  if (kind != TYPE_BUTTON && kind != TYPE_LINK) editable = true;
  inputDisabled = !editable;
  this->setEnabled(editable);
  applyCursor();
}

template <class Base>
void ParamButtonPart<Base>::applyCursor() {
  if (!this->handlers) this->handlers = std::make_unique<MessageHandlerTable>();
  this->handlers->cursor = allowsHoverLook() ? kHandCursor : kForbiddenCursor;
  // The look may have to go at once when the button holds the hover.
  updateHoverState();
}

template <class Base>
void ParamButtonPart<Base>::refreshSearch(const std::u32string& text, bool hit) {
  if (auto* caption = static_cast<TextWidget*>(this->label)) caption->findText(text, hit ? 1 : 0);
}

template <class Base>
void ParamButtonPart<Base>::updateHoverState() {
  this->setStateFlags(kStateHover, allowsHoverLook() && this->holdsActiveHover());
}

template <class Base>
int ParamButtonPart<Base>::activate() {
  // A zero return means the press was not taken; the toolkit's own activation runs only with the
  // hover held and neither byte set.
  if (!allowsHoverLook() || !this->holdsActiveHover()) return 0;
  return Base::activate();
}

// The template bodies live in this source file and the header declares these two instances extern,
// so a further base class needs its own line here and there.
template class ParamButtonPart<PushButton>;
template class ParamButtonPart<GlyphButton>;

// The click argument is cast to the ParamButtonPart base before it becomes a void pointer, since
// clicked casts it back to exactly that type. With several base classes another pointer type could
// carry a different address.
ParamPushButton::ParamPushButton(WidgetContext* context, Parameter* parameter, Parameter* owner,
                                 int16_t kind)
    : ParamButtonPart<PushButton>(parameter, owner, context,
                                  ClickAction{static_cast<ParamButtonPart<PushButton>*>(this),
                                              &ParamButtonPart<PushButton>::clicked},
                                  ButtonRecord{nullptr, kind, 0, 0}, true,
                                  button_looks::kIconSlotByKind, 0) {
  attachListener();
}

namespace {

GlyphButton::Options glyphOptions(const ParamButton::Look& look) {
  GlyphButton::Options o;
  o.kind = 0;
  o.axis = look.axis;
  o.glyph = look.glyph;
  o.iconSlot = look.iconSlot;
  o.withLabel = look.caption;
  o.labelSlot = fontSlotForTextStyle(look.textStyle);
  return o;
}

}  // namespace

ParamButton::ParamButton(WidgetContext* context, Parameter* parameter, Parameter* owner,
                         const Look& look)
    : ParamButtonPart<GlyphButton>(parameter, owner, context,
                                   ClickAction{static_cast<ParamButtonPart<GlyphButton>*>(this),
                                               &ParamButtonPart<GlyphButton>::clicked},
                                   glyphOptions(look)) {
  // A caption without an icon keeps its own size.
  if (look.glyph == 0 && label != nullptr) label->setSizePolicy({3, 3});
  attachListener();
}

}  // namespace quillon
