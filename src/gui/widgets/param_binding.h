#pragma once

#include <cstdint>
#include <string>

namespace quillon {

class Parameter;
class ParamListener;
class TextWidget;
class Widget;

// The parameter side of a parameter widget: links the widget to the count
// of shown widgets of its parameter and binds the widget's listener to the
// parameter (and its owner parameter). The widget keeps one as its last
// member, so the listener leaves the parameter before any part of the
// widget goes.
class ParamBinding {
 public:
  ParamBinding(Widget& widget, ParamListener& listener, Parameter* parameter);
  ~ParamBinding();
  ParamBinding(const ParamBinding&) = delete;
  ParamBinding& operator=(const ParamBinding&) = delete;

  // Binds the listener and pushes the parameter's caption, value and state
  // to it; once, after the widget is complete.
  void attach();
  // Leaves the parameter's listener sets; the widget stays linked to the
  // count until it goes.
  void detach();
  bool isAttached() const { return attached_; }

  // Run for every widget attached to a parameter: the window's context
  // menu offers "What is this?" on it (the menu installs it; the drawing
  // code links without the menu).
  using HelpHook = void (*)(Widget& widget, Parameter& parameter);
  static void setHelpHook(HelpHook hook);

  // Moves the widget's shown count to another parameter (or none); only a
  // shown widget is counted.
  static void linkShownCount(Widget& widget, Parameter* parameter);

 private:
  Widget& widget_;
  ParamListener& listener_;
  Parameter* parameter_;
  bool attached_ = false;
};

// The parameter's caption, cut to its caption length.
std::string paramCaption(Parameter& parameter);
// The parameter's caption as 32-bit text; empty without a parameter.
std::u32string paramCaptionText(Parameter* parameter);
// Sets or clears the state bits on a part unless it shows them already.
void applyStateBits(Widget& part, uint64_t mask, bool on);
// Gives the text widget the parameter's caption and at least as many
// characters of room as the caption has.
void fitTextToParam(TextWidget& text, Parameter& parameter);

}  // namespace quillon
