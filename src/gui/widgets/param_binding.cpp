/*
 * Ties a widget to its parameter in two separate ways: a link to the parameter's count of shown
 * widgets, held from construction to destruction, and a listener registration that lasts from
 * attach to detach. Detaching twice does no harm, so a widget may detach in its own destructor
 * before the binding's destructor does so again. The free functions turn a parameter's name into
 * caption text and skip state changes a widget already shows.
 */
#include "gui/widgets/param_binding.h"

#include <algorithm>
#include <cstring>

#include "gui/text/text_widget.h"
#include "gui/toolkit/widget.h"
#include "params/objects/param_listener.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {
ParamBinding::HelpHook helpHook = nullptr;
}  // namespace

void ParamBinding::setHelpHook(HelpHook hook) { helpHook = hook; }

ParamBinding::ParamBinding(Widget& widget, ParamListener& listener, Parameter* parameter)
    : widget_(widget), listener_(listener), parameter_(parameter) {
  linkShownCount(widget, parameter);
}

ParamBinding::~ParamBinding() {
  detach();
  linkShownCount(widget_, nullptr);
}

void ParamBinding::attach() {
  if (attached_ || parameter_ == nullptr) return;
  attached_ = true;
  parameter_->attachListener(&listener_);
  // The hook is read at this moment, so a widget attached before setHelpHook ran gets no help
  // entry.
  if (parameter_->id > 0 && helpHook != nullptr) helpHook(widget_, *parameter_);
}

void ParamBinding::detach() {
  if (!attached_) return;
  attached_ = false;
  parameter_->detachListener(&listener_);
}

void ParamBinding::linkShownCount(Widget& widget, Parameter* parameter) {
  int32_t* count = parameter != nullptr ? &parameter->shownWidgetCount : nullptr;
  if (widget.onScreenCounter == count) return;
  // The toolkit counts on showing and hiding; a widget shown now moves its
  // one from the old count to the new.
  const bool shown = !widget.offscreen;
  if (shown && widget.onScreenCounter != nullptr) --*widget.onScreenCounter;
  widget.onScreenCounter = count;
  if (shown && count != nullptr) ++*count;
}

std::string paramCaption(Parameter& parameter) {
  const char* name = parameter.name();
  const int length = std::max(parameter.nameLength(), 0);
  // The shorter of the two ends wins: "Gain" with length 10 gives "Gain", with length 2 it gives
  // "Ga".
  return std::string(name, strnlen(name, static_cast<size_t>(length)));
}

std::u32string paramCaptionText(Parameter* parameter) {
  std::u32string text;
  if (parameter != nullptr) utf8ToUtf32String(text, paramCaption(*parameter).c_str());
  return text;
}

void applyStateBits(Widget& part, uint64_t mask, bool on) {
  // A half-set mask counts as a difference both ways: with mask 6 and state 2, the masked value 2
  // equals neither 6 nor 0.
  if ((part.stateMask & mask) != (on ? mask : 0)) part.setStateFlags(mask, on);
}

void fitTextToParam(TextWidget& text, Parameter& parameter) {
  std::u32string caption;
  utf8ToUtf32String(caption, paramCaption(parameter).c_str());
  // The room is counted in 32-bit characters, not in UTF-8 bytes.
  if (text.setMinChars(static_cast<int32_t>(caption.size()))) text.requestRemeasure();
  text.setText(caption);
}

}  // namespace quillon
