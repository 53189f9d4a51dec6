/*
 * Turns integer, decimal and hexadecimal entries into slider positions, shown texts, saved texts,
 * floats and JSON, and reads them back. Input from a slider or typed text ends in setWithWarning,
 * while floats are scaled by fromFloat and go through setValue. PInt keeps the raw value apart
 * from what is shown, which is value * displayFactor + displayOffset; limits and special values
 * refer to the raw one. PDec and PHex reuse this with a range derived from their digit count and
 * replace mainly the reading and printing of digits.
 */
#include "params/objects/int_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quillon {

// ---- PInt ----

PInt::PInt(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t kind,
           int64_t minimum, int64_t maximum, int64_t fractionSpan, int64_t initial, const char* key,
           const TextPair* sectionNames, const TextPair* entryNames, const char* name,
           const char* format)
    : NumericParameter(model, visibilityMask, editMask, id, kind, name, key, sectionNames,
                       entryNames, format),
      minimum(minimum),
      maximum(maximum),
      fractionSpan(fractionSpan) {
  // The class tag and the initial value are set in the body, once the base and the limits exist.
  itemClass = kItemClass;
  initValue(initial);
}

// Gives the raw value as a fraction of the range: with limits 10 and 30, a value of 15 gives 0.25.
float PInt::position(int32_t variant) {
  return static_cast<float>(getValue(variant) - minimum) / static_cast<float>(maximum - minimum);
}

// The slider ends select the special values when these have a text; those may lie outside minimum
// and maximum. Without a text the ends give the plain limits.
void PInt::setFromPosition(int32_t view, float p) {
  int64_t v;
  if (lowText != nullptr && p <= 0.0f) {
    v = lowSpecialValue;
  } else if (highText != nullptr && p >= 1.0f) {
    v = highSpecialValue;
  } else {
    // Adding 0.5 before the cast rounds to the nearest step: with limits 0 and 5, p = 0.5 gives
    // 2.5 + 0.5, so 3.
    v = minimum + static_cast<int32_t>(p * static_cast<float>(maximum - minimum) + 0.5f);
  }
  setWithWarning(view, v);
}

// Only values beyond a special value that has a text are pulled back to it here. Everything else
// is passed on unchanged to the base class.
bool PInt::setValue(int64_t v) {
  if (lowText != nullptr && v < lowSpecialValue) {
    v = lowSpecialValue;
  } else if (highText != nullptr && v > highSpecialValue) {
    v = highSpecialValue;
  }
  return ValuedParameter::setValue(v);
}

// Empty or null text is refused with false and leaves the value alone, so clearing the field does
// not store 0.
bool PInt::setFromText(int32_t view, const char* text, bool) {
  if (text == nullptr || text[0] == '\0') return false;
  // Typed numbers are read as a 32-bit long on every machine: out-of-range
  // text saturates instead of wrapping where long is 64 bits wide.
  const long long typed = std::strtoll(text, nullptr, 10);
  // The clamp comes before the arithmetic, so 5000000000 is taken as 2147483647.
  const int64_t x = std::clamp<long long>(typed, INT32_MIN, INT32_MAX);
  return setWithWarning(view, x / displayFactor - displayOffset);
}

const char* PInt::valueText(int32_t view) {
  return viewTextf(view, "%d", static_cast<int32_t>(shown(liveNow())));
}

// The comparisons include everything beyond a special value, so a value past the end still gets
// the text. Null means the number itself is to be shown.
const char* PInt::specialTextOf(int64_t v) const {
  if (lowText != nullptr && v <= lowSpecialValue) return lowText;
  if (highText != nullptr && v >= highSpecialValue) return highText;
  return nullptr;
}

// The argument width must match the conversion in displayFormat: the hexadecimal kind passes a
// long long, the other kinds a 32-bit int. A format with the wrong conversion would misread the
// argument.
const char* PInt::formatValue(int32_t view, int64_t v) {
  const char* special = specialTextOf(v);
  if (special != nullptr) return viewTextf(view, "%s", special);
  if (kind == TYPE_HEX) return viewTextf(view, displayFormat, static_cast<long long>(shown(v)));
  return viewTextf(view, displayFormat, static_cast<int32_t>(shown(v)));
}

const char* PInt::liveValueText() {
  static char text[8];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(shown(live)));
  return text;
}

// Settings hold the raw value, without factor or offset, so a changed display scale does not alter
// what is saved. PInt::parseValue reads the same decimal form.
const char* PInt::settingValueText(int32_t, int32_t, SettingTextArea& area) {
  return valueTextf(area, "%lld", static_cast<long long>(live));
}

int64_t PInt::parseValue(const char* text) { return std::strtoll(text, nullptr, 10); }

// fractionSpan is the raw value that corresponds to 1.0; fromFloat multiplies by it again.
float PInt::valueAsFloat(int32_t) {
  return static_cast<float>(liveNow()) / static_cast<float>(fractionSpan);
}

int64_t PInt::fromFloat(float f) {
  // The 0.125 makes up for a product that lands just below a whole number: 28.99 becomes 29.115
  // and truncates to 29, while 28.5 still gives 28.
  auto v = static_cast<int64_t>(std::trunc(f * static_cast<float>(fractionSpan) + 0.125f));
  // Limits 0 and -1 are those of a 16-digit hexadecimal entry, where -1 stands for all bits set. A
  // signed clamp would force each value to 0.
  if (minimum == 0 && maximum == -1) return v;
  v = std::min(v, maximum);
  return std::max(v, minimum);
}

bool PInt::setFromFloat(float f) {
  // A float of exactly 0 is ignored when 0 lies outside the range; otherwise fromFloat would clamp
  // it to the nearest limit and overwrite the value.
  if (f == 0.0f && (minimum > 0 || maximum < 0)) return false;
  return setValue(fromFloat(f));
}

void PInt::writeJson(RemoteRequest* request, std::string& reply) {
  // A web worker writes its reply off the pass lock, while the window may
  // set the value (the last page group): one atomic read, as the window's.
  int32_t view = request->view;
  // The text is copied into a string first, because valueText below formats through viewTextf for
  // the same view.
  std::string display = formatValue(view, liveNow());
  appendJsonValueRecord(reply, display.c_str(), valueText(view), "int");
}

// The text width is the entry width plus whatever the format adds around the number: "12 ms"
// against "12" adds 3, so 20 digits give 23. A longer special text widens it further.
void PInt::updateWidths() {
  int32_t displayLength = static_cast<int32_t>(std::strlen(formatValue(0, live)));
  int32_t valueLength = static_cast<int32_t>(std::strlen(valueText(0)));
  int32_t newTextWidth = displayLength - valueLength + digits;
  for (const char* special : {lowText, highText}) {
    if (special != nullptr) {
      newTextWidth = std::max(newTextWidth, static_cast<int32_t>(std::strlen(special)));
    }
  }
  // Stopping here when nothing changed avoids needless refreshes. A textWidth of -1 means no width
  // was worked out yet, and that first time marks no change.
  if (digits == valueWidth && newTextWidth == textWidth) return;
  bool first = textWidth == -1;
  valueWidth = digits;
  textWidth = newTextWidth;
  if (!first) markValueChangedAll();
}

PInt* PInt::setMinimum(int64_t x) {
  minimum = x;
  markValueChangedAll();
  return this;
}

PInt* PInt::setDisplayOffset(int64_t offset) {
  displayOffset = offset;
  markValueChangedAll();
  return this;
}

// Compares before setting, because setDisplayOffset marks all views even for an equal offset.
bool PInt::setRange(int64_t range) {
  if (range == displayOffset) return false;
  setDisplayOffset(range);
  return true;
}

PInt* PInt::setDisplayFactor(int64_t factor) {
  // Zero is ignored because setFromText divides by the factor.
  if (factor == 0) return this;
  displayFactor = factor;
  markValueChangedAll();
  return this;
}

// The text is kept as a pointer, so it must outlive the parameter. Widths are worked out again
// because the special text may be the longest one.
PInt* PInt::setHighSpecial(int64_t value, const char* text) {
  highSpecialValue = value;
  highText = text;
  updateWidths();
  markValueChangedAll();
  return this;
}

// ---- PDec ----

PDec::PDec(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t digitCount,
           int32_t initial, const char* key, const TextPair* sectionNames,
           const TextPair* entryNames, const char* name, const char* format)
    : PInt(model, visibilityMask, editMask, id, TYPE_DEC, 0,
           static_cast<int64_t>(std::pow(10.0, digitCount)) - 1,
           static_cast<int64_t>(std::pow(10.0, digitCount)) - 1, initial, key, sectionNames,
           entryNames, name, format) {
  // Three digits give the range 0 to 999, and a float of 1.0 stands for 999. The base constructor
  // leaves digits at 20, so the real count is set here.
  digits = digitCount;
}

// Skips everything before the first digit and stops after the last one in that run: "ab12c" gives
// 12, and a minus sign is dropped. Text without a digit returns false.
bool PDec::setFromText(int32_t view, const char* text, bool) {
  if (text == nullptr) return false;
  const char* p = text;
  while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return false;
  uint32_t x = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    x = x * 10u + static_cast<uint32_t>(*p - '0');
  return setWithWarning(view, static_cast<int32_t>(x));
}

// Prints the raw value; factor and offset do not apply to this text.
const char* PDec::valueText(int32_t view) {
  return viewTextf(view, "%lld", static_cast<long long>(live));
}

const char* PDec::liveValueText() {
  static char text[8];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(live));
  return text;
}

// ---- PHex ----

namespace {

// The caller must have checked the character with isxdigit. 'b' and 'B' both give 11.
uint64_t hexDigit(char c) {
  const int digit =
      std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
  return static_cast<uint64_t>(digit);
}

}  // namespace

PHex::PHex(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t digitCount,
           int64_t initial, const char* key, const TextPair* sectionNames,
           const TextPair* entryNames, const char* name, const char* format, int16_t colorIndex)
    : PInt(model, visibilityMask, editMask, id, TYPE_HEX, 0,
           digitCount >= 16 ? -1 : static_cast<int64_t>((uint64_t{1} << (4 * digitCount)) - 1),
           digitCount >= 16 ? -1 : static_cast<int64_t>((uint64_t{1} << (4 * digitCount)) - 1),
           initial, key, sectionNames, entryNames, name, format),
      colorIndex(colorIndex) {
  // Each digit takes 4 bits, so 6 digits give a maximum of 0xFFFFFF. Sixteen digits would need a
  // shift by 64, which is undefined, so -1 supplies all bits set; validate compares unsigned for
  // that reason.
  digits = digitCount;
}

// Leading characters that are not hexadecimal digits are skipped, so "#1F" gives 31.
bool PHex::setFromText(int32_t view, const char* text, bool) {
  if (text == nullptr) return false;
  const char* p = text;
  while (*p != '\0' && !std::isxdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return false;
  uint64_t x = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    x = (x << 4) | hexDigit(*p);
  }
  return setWithWarning(view, static_cast<int64_t>(x));
}

const char* PHex::valueText(int32_t view) {
  if (colorIndex == 5) return viewTextf(view, "%llX", static_cast<unsigned long long>(live));
  char format[16];
  // Builds the format from the digit count: 6 digits give "%0.6llX", which prints 0xFF as 0000FF.
  std::snprintf(format, sizeof format, "%%0.%dllX", digits);
  return viewTextf(view, format, static_cast<unsigned long long>(live));
}

const char* PHex::liveValueText() {
  static char text[8];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(live));
  return text;
}

int64_t PHex::parseValue(const char* text) {
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // A decimal read that stops at one of these characters is repeated as a floating-point read:
  // "0x1F" gives 31 and "1e3" gives 1000. The terminator is tested first because strchr would find
  // it too.
  if (end != nullptr && *end != '\0' && std::strchr("xX.eE", *end) != nullptr) {
    return static_cast<int64_t>(std::strtod(text, nullptr));
  }
  return v;
}

// A remote client is shown the value in hexadecimal (valueText) and sends
// it back the same way: the whole text is hexadecimal digits, with an
// optional "0x". Anything else changes nothing.
void PHex::applyJson(RemoteRequest* request, const char* text) {
  if (text == nullptr || !editableInView(request->view)) return;
  const char* p = text;
  while (*p == ' ') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t x = 0;
  int32_t count = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p, ++count) {
    x = (x << 4) | hexDigit(*p);
  }
  while (*p == ' ') ++p;
  // Leading zeros count towards the 16 digits. Checking the whole text before setting means that
  // "12G" leaves the value as it was.
  if (count == 0 || count > 16 || *p != '\0') return;
  setWithWarning(request->view, static_cast<int64_t>(x));
}

bool PHex::setFromFloat(float f) {
  // A float carries 24 significant bits, far too few for 16 digits, so such entries ignore floats.
  if (digits >= 16) return false;
  int64_t v = fromFloat(f);
  // A six-digit value may come back from a float one off. A difference below 2 is therefore
  // treated as no change: 0x123457 does not replace 0x123456.
  if (digits == 6 && std::llabs(v - live) < 2) return false;
  return PInt::setFromFloat(f);
}

}  // namespace quillon
