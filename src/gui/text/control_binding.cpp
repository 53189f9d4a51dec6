#include "gui/text/control_binding.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "params/objects/control.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"

namespace quillon {

std::string ControlEntryBinding::editText() {
  const char* text = control_.localValueText();
  return text ? text : "";
}

bool ControlEntryBinding::commit(const char* utf8) {
  if (control_.setFromLocalText(utf8, false)) return true;
  // The parser also answers false when nothing changes: the value's own
  // text typed again, or an edit closed unchanged, is no refusal.
  return !masked() && editText() == utf8;
}

namespace {

std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notBlank));
  s.erase(std::find_if(s.rbegin(), s.rend(), notBlank).base(), s.end());
  return s;
}

bool sameWords(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The number a shown text starts with ("150 Hz", " 0.0 dB (100.0%)");
// false for a special text ("off", "none").
bool leadingNumber(const char* text, double& number) {
  if (text == nullptr) return false;
  char* end = nullptr;
  number = std::strtod(text, &end);
  return end != text && std::isfinite(number);
}

// The unit the value text shows after its number ("Hz" of "150 Hz").
std::string unitOf(const char* shown) {
  if (shown == nullptr) return {};
  char* end = nullptr;
  (void)std::strtod(shown, &end);
  if (end == shown) return {};
  std::string rest = trimmed(end);
  const size_t bracket = rest.find(" (");
  if (bracket != std::string::npos) rest.resize(bracket);
  return rest;
}

struct Ends {
  bool known = false;
  double low = 0, high = 0;
  std::string lowText, highText;
  const char* specialLow = nullptr;
  const char* specialHigh = nullptr;
};

// The ends of the parameter's range as its own value texts show them.
Ends shownEnds(Parameter* p) {
  Ends e;
  auto take = [&e](const char* lowText, const char* highText) {
    e.lowText = lowText != nullptr ? lowText : "";
    e.highText = highText != nullptr ? highText : "";
    double a = 0, b = 0;
    if (!leadingNumber(e.lowText.c_str(), a) || !leadingNumber(e.highText.c_str(), b)) return;
    e.known = true;
    e.low = std::min(a, b);
    e.high = std::max(a, b);
    if (a > b) std::swap(e.lowText, e.highText);
  };
  if (auto* f = dynamic_cast<PFloat*>(p)) {
    // Each text is copied before the next is formatted: they share the
    // view's text buffer.
    std::string low = f->formatValue(0, f->minimum);
    take(low.c_str(), f->formatValue(0, f->maximum));
    e.specialLow = f->lowText;
    e.specialHigh = f->highText;
  } else if (auto* i = dynamic_cast<PInt*>(p)) {
    std::string low = i->formatValue(0, i->minimum);
    take(low.c_str(), i->formatValue(0, i->maximum));
  }
  return e;
}

}  // namespace

bool NumericEntryBinding::commit(const char* utf8) {
  reason_.clear();
  if (accepting_ && !accepting_()) {
    reason_ = "This setting is disabled: its value stays as it is.";
    return false;
  }
  const std::string typed = trimmed(utf8);
  if (typed == trimmed(editText().c_str())) return ControlEntryBinding::commit(utf8);
  Parameter* p = control_.owner;
  const Ends ends = shownEnds(p);
  // A special text of the parameter ("off") is taken as it is.
  for (const char* special : {ends.specialLow, ends.specialHigh})
    if (special != nullptr && sameWords(typed, trimmed(special)))
      return ControlEntryBinding::commit(utf8);
  double number = 0;
  char* end = nullptr;
  number = std::strtod(typed.c_str(), &end);
  const std::string unit = unitOf(control_.localDisplayText());
  const std::string rest = end != nullptr ? trimmed(end) : std::string();
  if (end == typed.c_str() || !std::isfinite(number) || (!rest.empty() && !sameWords(rest, unit))) {
    reason_ = "\"" + typed + "\" is not a number" + (unit.empty() ? "" : " (of " + unit + ")") +
              ": the value stays as it is.";
    return false;
  }
  if (ends.known) {
    // A typed figure may carry more digits than the ends' texts show.
    const double slack = (ends.high - ends.low) * 1e-6;
    if (number < ends.low - slack || number > ends.high + slack) {
      reason_ = typed + " is out of range: from " + trimmed(ends.lowText.c_str()) + " to " +
                trimmed(ends.highText.c_str()) + ".";
      return false;
    }
  }
  if (ControlEntryBinding::commit(utf8)) return true;
  reason_ = "\"" + typed + "\" is not a valid value here.";
  return false;
}

bool ControlEntryBinding::masked() const { return control_.is_password != 0; }

int32_t ControlEntryBinding::widthChars() const {
  return control_.textWidth > 0 ? control_.textWidth : 0;
}

bool ControlEntryBinding::storedAvailable(int32_t variant) {
  return variant == 1 ? control_.showsDefaultMark() : control_.showsLoadedMark();
}

bool ControlEntryBinding::differsFromStored(int32_t variant) {
  return variant == 1 ? control_.differsFromDefault() : control_.differsFromLoaded();
}

std::string ControlEntryBinding::storedText(int32_t variant) {
  if (masked() || !control_.owner) return {};
  const char* text = control_.owner->variantText(0, variant);
  return text ? text : "";
}

bool ControlEntryBinding::restoreStored(int32_t variant) {
  return variant == 1 ? control_.resetToDefault() : control_.resetToLoaded();
}

}  // namespace quillon
