/*
 * Maps float parameters between their stored value, the slider position, the displayed text and
 * the saved text. Slider moves pass through valueFromPosition and typed texts through setFromText,
 * both into setWithWarning; saved texts pass through parseValue, which limits them with
 * nearestShowable. Special texts at either end, such as an "Off", replace the number there and
 * narrow the scale the slider covers. The functions come in pairs that undo each other (position
 * and value, fraction and value, saved text and parse), so a change to one side needs the same
 * change on the other.
 */
#include "params/objects/float_params.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/tilt.h"

namespace quillon {

namespace {

// The largest number a typed or saved text may give a value; past it the
// text is refused.
constexpr float kLargestTypedNumber = 4e19f;

bool textStartsWith(const char* text, const char* prefix) {
  return prefix != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Special values other than 0 and 1 show their text a little beyond them.
float widenedThreshold(float s, float direction) {
  // The two exact cases compare cleanly. Otherwise a low special value of -90 covers values up to
  // about -89.99991, which catches rounding errors from scaling.
  if (s == 0.0f || s == 1.0f) return s;
  return s + direction * std::fabs(s) * 1e-6f;
}

// The characters after `at` up to the end or a blank are all in `allowed`
// (and there is at least one).
bool onlyUntilBlank(const char* at, const char* allowed) {
  if (*at == '\0' || *at == ' ') return false;
  for (; *at != '\0' && *at != ' '; ++at) {
    if (std::strchr(allowed, *at) == nullptr) return false;
  }
  return true;
}

// A '$' in a display format marks the end of a number whose trailing zeros go: "2.50$ dB" becomes
// "2.5 dB", "3.00$ dB" becomes "3 dB", and "100$ Hz" keeps its zeros because it has no decimal
// point. Only the last '$' is handled.
void trimTrailingZerosBeforeDollar(char* text) {
  char* dollar = std::strrchr(text, '$');
  if (dollar == nullptr) return;
  char* end = dollar;
  char* p = dollar;
  while (p > text && p[-1] >= '0' && p[-1] <= '9') --p;
  if (dollar != text && p > text + 1 && p[-1] == '.') {
    char* dot = p - 1;
    while (end > p && end[-1] == '0') --end;
    if (end == p) end = dot;
  }
  std::memmove(end, dollar + 1, std::strlen(dollar + 1) + 1);
}

}  // namespace

PrecisionCode decodePrecision(int32_t code) {
  PrecisionCode result{code, false, false, false};
  // The highest base is tested first, since a higher code would pass the lower tests too. Starting
  // 100 below each base leaves room for negative decimals: 0x11000000 - 1 means -1 decimals with
  // roundNice, and 0x10000001 means one decimal with half steps.
  if (code >= 0x12000000 - 100) {
    result.decimals = code - 0x12000000;
    result.roundSignificant = true;
  } else if (code >= 0x11000000 - 100) {
    result.decimals = code - 0x11000000;
    result.roundNice = true;
  } else if (code >= 0x10000000 - 100) {
    result.decimals = code - 0x10000000;
    result.halfSteps = true;
  }
  return result;
}

std::string plainNumberText(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", x);
  const char* e = std::strchr(text, 'e');
  if (e == nullptr) return text;
  int exponent = std::atoi(e + 1);
  if (exponent < 0) {
    const char* dot = std::strchr(text, '.');
    // The digits after the mantissa's point are added to the exponent so that none is lost:
    // 0.000025 prints as "2.5e-05", which needs 5 + 1 = 6 decimals.
    int mantissaDecimals = dot != nullptr && dot < e ? static_cast<int>(e - dot - 1) : 0;
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df", -exponent + mantissaDecimals);
    std::snprintf(text, sizeof text, format, x);
  } else {
    // Large numbers are printed again from x, not from the shortened mantissa: 1234567 gives
    // "1.23457e+06" first and then "1234567".
    std::snprintf(text, sizeof text, "%.0f", x);
  }
  return text;
}

void tidyDisplayText(char* text) {
  // The '$' has to go first, since the tests below expect a blank or the end right after the
  // digits.
  trimTrailingZerosBeforeDollar(text);
  for (char* p = text; *p != '\0'; ++p) {
    // A sign before a zero is blanked, not removed, so the text keeps its width: "-0.0 dB" becomes
    // " 0.0 dB".
    if ((*p == '+' || *p == '-') && onlyUntilBlank(p + 1, "0.")) *p = ' ';
  }
  for (char* p = text; *p != '\0'; ++p) {
    // A factor of exactly one needs no operator: "x 1.00" loses its x, while "x 1.05" keeps it.
    if ((*p == 'x' || *p == '/') && p[1] == ' ' && p[2] == '1' && p[3] == '.' &&
        (p[4] == '\0' || p[4] == ' ' || onlyUntilBlank(p + 4, "0"))) {
      *p = ' ';
    }
  }
}

// ---- PFloat ----

PFloat::PFloat(Model* model, uint32_t visibilityMask, uint32_t editMask, float minimum,
               float maximum, float fractionSpan, float initial, float curve, float displayFactor,
               int32_t id, int32_t kind, int32_t precisionCode, const char* key,
               const TextPair* sectionNames, const TextPair* entryNames, const char* name,
               const char* format, uint8_t reversed, uint8_t reciprocal)
    : NumericParameter(model, visibilityMask, editMask, id, kind, name, key, sectionNames,
                       entryNames, format),
      minimum(minimum),
      maximum(maximum),
      scaleMin(minimum),
      scaleMax(maximum),
      fractionSpan(fractionSpan),
      curve(std::fabs(curve)),
      displayFactor(displayFactor),
      reversed(reversed),
      reciprocal(reciprocal) {
  itemClass = kItemClass;
  PrecisionCode precision = decodePrecision(precisionCode);
  decimals = precision.decimals;
  halfSteps = precision.halfSteps;
  roundNice = precision.roundNice;
  roundSignificant = precision.roundSignificant;
  // Negative decimals make the grid coarser than one unit: -1 gives 0.1 steps per unit, or one
  // step per ten.
  stepsPerUnit = static_cast<float>(std::pow(10.0, decimals));
  initValue(initial);
}

float PFloat::stepCount() {
  // A reciprocal scale counts 1/v below one and v above it. From 0.25 to 4 that is 4 + 4 - 2 = 6
  // units, three on either side of 1.
  float range = reciprocal ? 1.0f / scaleMin + (scaleMax - 2.0f) : scaleMax - scaleMin;
  float steps = stepsPerUnit * displayFactor * range;
  if (halfSteps) steps *= 2.0f;
  return std::trunc(steps + 0.5f);
}

void PFloat::computeUnits(int32_t* step, int32_t* drag, int32_t* page) {
  // Reads the cached count, which refreshUnits stores just before calling this. The units grow
  // with the count, so that long scales stay quick to cross: 480 steps give 5, 1 and 10, and 5000
  // give 10, 50 and 100 for step, drag and page.
  auto m = static_cast<int64_t>(cachedStepCount);
  if (m <= 63) {
    *step = 1, *drag = 1, *page = 1;
  } else if (m <= 99) {
    *step = 2, *drag = 1, *page = 5;
  } else if (m < 1000) {
    *step = 5, *drag = m >= 500 ? 5 : 1, *page = 10;
  } else if (m <= 14999) {
    *step = 10, *drag = m >= 5000 ? 50 : 10, *page = 100;
  } else {
    *step = 50, *drag = m > 50000 ? 500 : 100, *page = 500;
  }
}

float PFloat::positionFromValue(float v) {
  if (reciprocal) {
    // k is the length of the part below one. From 0.25 to 4 it is 3, so 0.5 lies at (4 - 2) / 6 =
    // 0.333, 1 at 3 / 6 = 0.5 and 4 at 1. The lower bound on v avoids a division by zero.
    float k = 1.0f / scaleMin - 1.0f;
    float p = (v < 1.0f ? 1.0f / scaleMin - 1.0f / std::max(v, 1e-9f) : v - 1.0f + k) /
              (k + scaleMax - 1.0f);
    return std::clamp(p, 0.0f, 1.0f);
  }
  // Values below the scale are raised to 0 here, because a negative base with a fractional
  // exponent would give NaN.
  float x = std::max(0.0f, (v - scaleMin) / (scaleMax - scaleMin));
  float d = std::pow(x, 1.0f / curve);
  // Strongly curved scales are bent again in their lower part, by stages that square the position
  // below a limit and leave the limit itself in place. With a curve of 10, d = 0.375 becomes
  // 0.1875 in the stage below 0.75 and then 0.140625 in the one below 0.25. valueFromPosition
  // undoes the stages in reverse order, so limits and curve bounds must match there.
  if (curve > 5.0f && d < 0.75f) {
    float e = (d * 1.3333334f) * (d * 1.3333334f);
    d = 0.75f * e;
    if (curve > 15.0f) {
      // The tests on e, f and g ask whether d has fallen below the next limit: e < 2/3 means d <
      // 0.5, f < 0.5 means d < 0.25, and g < 0.5 means d < 0.125.
      if (e < 0.6666667f) {
        float f = (2.0f * d) * (2.0f * d);
        d = 0.5f * f;
        if (f < 0.5f) {
          float g = (4.0f * d) * (4.0f * d);
          d = 0.25f * g;
          if (g < 0.5f) d = 0.125f * (8.0f * d) * (8.0f * d);
        }
      }
    } else if (e < 0.33333334f) {
      d = 0.25f * (4.0f * d) * (4.0f * d);
    }
  }
  return std::clamp(reversed ? 1.0f - d : d, 0.0f, 1.0f);
}

float PFloat::valueFromPosition(float p) {
  // The ends of the slider give the exact special values, free of rounding from the curve.
  if (p <= 0.0f && lowText != nullptr) return lowSpecialValue;
  if (p >= 1.0f && highText != nullptr) return highSpecialValue;
  if (reciprocal) {
    // u is the distance from the value 1 in scale units. From 0.25 to 4, position 1/3 gives u = -1
    // and so the value 1/2, 0.5 gives 1, and position 1 gives u = 3 and so 4.
    float u = (1.0f - 1.0f / scaleMin) + p * (scaleMax - 2.0f + 1.0f / scaleMin);
    float v = u >= 0.0f ? u + 1.0f : 1.0f / (1.0f - u);
    return reversed ? 1.0f / v : v;
  }
  if (reversed) p = 1.0f - p;
  auto stage = [&p](float t, float k) {
    // Undoes one squaring stage. It maps 0..t onto itself, so the stages run from the smallest
    // limit up: 0.140625 becomes 0.1875 and then 0.375 for a curve of 10.
    if (p < t) p = t * std::sqrt(p * k);
  };
  if (curve > 15.0f) {
    stage(0.125f, 8.0f);
    stage(0.25f, 4.0f);
    stage(0.5f, 2.0f);
    stage(0.75f, 1.3333334f);
  } else if (curve > 5.0f) {
    stage(0.25f, 4.0f);
    stage(0.75f, 1.3333334f);
  }
  return scaleMin +
         static_cast<float>(std::pow(static_cast<double>(p), static_cast<double>(curve)) *
                            static_cast<double>(scaleMax - scaleMin));
}

void PFloat::setFromPosition(int32_t view, float p) { setWithWarning(view, valueFromPosition(p)); }

bool PFloat::setValue(float v) {
  // Values within the widened threshold become the special value itself, so later comparisons with
  // it are exact.
  if (lowText != nullptr && v <= lowThreshold) {
    v = lowSpecialValue;
  } else if (highText != nullptr && v >= highThreshold) {
    v = highSpecialValue;
  }
  return ValuedParameter::setValue(v);
}

bool PFloat::validate(float v) {
  // This checks the sign, not the range: a scale that starts at 0 or above refuses negative
  // numbers.
  if (minimum >= 0.0f) return v >= 0.0f;
  if (v <= 0.0f || maximum > 0.0f) return true;
  // On a scale that lies wholly at or below zero, a positive number passes only if it is one of
  // the special values.
  return (lowText != nullptr && v == lowSpecialValue) ||
         (highText != nullptr && v == highSpecialValue);
}

float PFloat::valueAsFloat(int32_t) {
  // A scale with a negative minimum has its zero at 0.5: with a span of 24, -12 gives 0, 0 gives
  // 0.5 and 12 gives 1. fromFloat is the inverse.
  return liveNow() / fractionSpan + (minimum < 0.0f ? 0.5f : 0.0f);
}

float PFloat::fromFloat(float f) { return (minimum < 0.0f ? f - 0.5f : f) * fractionSpan; }

bool PFloat::setFromFloat(float f) {
  float v = fromFloat(f);
  // A fraction of 0 may stand for a value the scale does not have, such as 0 on a scale from 20
  // up; it is then ignored instead of stored.
  if (f == 0.0f && (v < minimum || v > maximum)) return false;
  return setValue(v);
}

bool PFloat::specialFromText(const char* text, float* v) const {
  // Only the start has to match, so characters after the special text do not matter. The low text
  // wins if both fit.
  if (lowText != nullptr && textStartsWith(text, lowText)) {
    *v = lowSpecialValue;
    return true;
  }
  if (highText != nullptr && textStartsWith(text, highText)) {
    *v = highSpecialValue;
    return true;
  }
  return false;
}

bool PFloat::setFromText(int32_t view, const char* text, bool) {
  if (text == nullptr || text[0] == '\0') return false;
  float v;
  if (specialFromText(text, &v)) return setWithWarning(view, v);
  const double typed = std::strtod(text, nullptr);
  // Written as a negated range test so that NaN is refused too; the plain comparisons would let it
  // through.
  if (!(typed >= -kLargestTypedNumber && typed <= kLargestTypedNumber)) return false;
  // Takes back the display offset and scaling: with a factor of 1000 and no offset, a typed 250
  // becomes 0.25. A small factor can enlarge the number, so the limit is tested again on the
  // result.
  v = (static_cast<float>(typed) - displayOffset) / (displayFactor * displayScale);
  if (!(v >= -kLargestTypedNumber && v <= kLargestTypedNumber)) return false;
  return setWithWarning(view, v);
}

const char* PFloat::valueText(int32_t view) {
  // Read off the pass lock too (a web reply): the value once, atomically.
  const float v = liveNow();
  bool low = lowText != nullptr && v <= lowThreshold;
  bool high = highText != nullptr && v >= highThreshold;
  if (high) return viewTextf(view, "%s", highText);
  if (low) return viewTextf(view, "%s", lowText);
  return viewTextf(view, "%s", plainNumberText(shown(v)).c_str());
}

float PFloat::roundForDisplay(float v) const {
  // Keeps three significant digits from 10 up: 12345 becomes 12300 and 43.72 becomes 43.7. Smaller
  // and negative values pass unrounded.
  if (roundSignificant) {
    if (v >= 10000.0f) return std::round(v / 100.0f) * 100.0f;
    if (v >= 1000.0f) return std::round(v / 10.0f) * 10.0f;
    if (v >= 100.0f) return std::round(v);
    if (v >= 10.0f) return std::round(v * 10.0f) / 10.0f;
    return v;
  }
  if (roundNice) {
    // The rounding step grows with the value: 730 goes to 750 in steps of 50, and 67 to 65 in
    // steps of 5. Values up to 1, negative ones included, stay as they are.
    if (v > 1000.0f) return std::round(v * 0.01f) * 100.0f;
    if (v > 500.0f) return std::round(v * 0.02f) * 50.0f;
    if (v > 100.0f) return std::round(v * 0.1f) * 10.0f;
    if (v > 50.0f) return std::round(v * 0.2f) * 5.0f;
    if (v > 10.0f) return std::round(v);
    if (v > 5.0f) return std::round(v * 5.0f) * 0.2f;
    if (v > 1.0f) return std::round(v * 10.0f) * 0.1f;
    return v;
  }
  if (halfSteps) return std::round(2.0f * v) * 0.5f;
  return v;
}

const char* PFloat::specialTextOf(float v) const {
  if (lowText != nullptr && v <= lowThreshold) return lowText;
  if (highText != nullptr && v >= highThreshold) return highText;
  return nullptr;
}

const char* PFloat::formatValue(int32_t view, float value) {
  const char* special = specialTextOf(value);
  if (special != nullptr) return viewTextf(view, "%s", special);
  float v = shown(value);
  char* out = viewText(view < 0 ? 0 : view);
  if (reciprocal) {
    char format[sizeof displayFormat + 2];
    const char* prefix = v > 1.0f ? "x " : v < 1.0f ? "/ " : "";
    // Below one, the inverse is shown behind a slash, so 0.5 reads "/ 2" and 2 reads "x 2". The
    // prefix was chosen from the old v, so it has to be picked before this line.
    if (v < 1.0f) v = 1.0f / v;
    if (v == 1.0f && prefix[0] == '\0') v = 1.0f;
    std::snprintf(format, sizeof format, "%s%s", prefix, displayFormat);
    std::snprintf(out, kViewTextLimit, format, static_cast<double>(roundForDisplay(v)));
  } else if (linkActive) {
    // The own value blends between 1 and linkA's value: with linkA at 4, a value of 0.5 gives m =
    // 2.5. The linked numbers are then divided or multiplied by it, and an m of 0 always
    // multiplies.
    float m = (linkA->live - 1.0f) * v + 1.0f;
    float sB = linkB->live * linkFactorB;
    float sC = linkC->live * linkFactorC;
    if (linkDivide && m != 0.0f) {
      sB /= m;
      sC /= m;
    } else {
      sB *= m;
      sC *= m;
    }
    // A linked parameter's format receives four numbers in this order: m, its own value, then
    // those of B and C.
    std::snprintf(out, kViewTextLimit, displayFormat, static_cast<double>(m),
                  static_cast<double>(roundForDisplay(v)), static_cast<double>(sB),
                  static_cast<double>(sC));
  } else {
    std::snprintf(out, kViewTextLimit, displayFormat, static_cast<double>(roundForDisplay(v)));
  }
  tidyDisplayText(out);
  return out;
}

const char* PFloat::settingValueText(int32_t, int32_t, SettingTextArea& area) {
  char number[64];
  // Nine decimals are written and the spare zeros cut, then a bare point: 0.5 is saved as "0.5"
  // and 3 as "3". parseValue relies on these nine decimals for its zero limit.
  std::snprintf(number, sizeof number, "%.09f", static_cast<double>(live));
  size_t n = std::strlen(number);
  while (n > 0 && number[n - 1] == '0') number[--n] = '\0';
  if (n > 0 && number[n - 1] == '.') number[--n] = '\0';
  const char* suffix = nullptr;
  if (lowText != nullptr && live <= lowSpecialValue) suffix = lowText;
  if (highText != nullptr && live >= highSpecialValue) suffix = highText;
  // The special text follows in brackets, as in "-90 (Off)", and parseValue looks for just this
  // form.
  if (suffix != nullptr) return valueTextf(area, "%s (%s)", number, suffix);
  return valueTextf(area, "%s", number);
}

float PFloat::parseValue(const char* text) {
  char marked[31];
  if (lowText != nullptr) {
    joinBounded(marked, sizeof marked, {" (", lowText, ")"});
    // The bracketed text counts for more than the number before it, so a saved "Off" still reads
    // as off if its number has changed since.
    if (std::strstr(text, marked) != nullptr) return lowSpecialValue;
  }
  if (highText != nullptr) {
    joinBounded(marked, sizeof marked, {" (", highText, ")"});
    if (std::strstr(text, marked) != nullptr) return highSpecialValue;
  }
  // A number past what the value may hold (inf, nan, 1e39) reads as the
  // value in force: a damaged file or a request never puts one into the
  // processing.
  const double x = std::strtod(text, nullptr);
  if (!(x >= -kLargestTypedNumber && x <= kLargestTypedNumber)) return live;
  // The saved form holds nine decimals: a smaller number (a subnormal, a
  // negative zero) reads as the zero it is saved as, so that the value
  // survives its own save and load.
  if (std::fabs(x) < 5e-10) return nearestShowable(0.0f);
  // Nor does a number past the range go in: it reads as the range's
  // nearest end.
  return nearestShowable(static_cast<float>(x));
}

bool PFloat::keepsAsRead(float v) const {
  // Special values and both defaults may lie outside the range on purpose, so they are not pulled
  // to an end.
  return (lowText != nullptr && v <= lowThreshold) || (highText != nullptr && v >= highThreshold) ||
         v == defaultValue || v == factoryDefault;
}

float PFloat::nearestShowable(float v) const {
  // std::clamp needs its bounds in order; a range given the wrong way round, or holding NaN,
  // leaves the value alone.
  if (keepsAsRead(v) || !(minimum <= maximum)) return v;
  return std::clamp(v, minimum, maximum);
}

float PFloatDb::nearestShowable(float v) const {
  if (keepsAsRead(v) || (zeroIsMinimum && v == 0.0f) || !(minimum <= maximum)) return v;
  // The range holds the value plus the unity offset, and a whole-dB
  // slider's ends lie up to half a dB (10^(0.5/20)) outside it.
  constexpr double kHalfDb = 1.0592537251772889;
  const double ranged = static_cast<double>(v) + unityOffset;
  // Only positive ends are widened, because this factor would move a negative end inwards and
  // leave a zero unchanged. With an offset of 1 and a maximum of 2 the upper limit is about
  // 2.1185, so 1.1 stays and 1.5 becomes about 1.1185.
  const double low = minimum > 0.0f ? minimum / kHalfDb : minimum;
  const double high = maximum > 0.0f ? maximum * kHalfDb : maximum;
  if (ranged >= low && ranged <= high) return v;
  // The end as a float, rounded towards the inside.
  const double inside = std::clamp(ranged, low, high) - unityOffset;
  float end = static_cast<float>(inside);
  // Conversion to float can round just past the limit, so the result is moved to the next float
  // inside.
  if (static_cast<double>(end) + unityOffset > high) end = std::nextafter(end, -HUGE_VALF);
  if (static_cast<double>(end) + unityOffset < low) end = std::nextafter(end, HUGE_VALF);
  return end;
}

const char* PFloat::liveValueText() {
  // One buffer shared by PFloat objects: the next call overwrites it, and it holds four
  // characters, so 123.45 shows as "123.".
  static char text[5];
  char format[5] = {'%', '.', static_cast<char>('0' + decimals), 'f', '\0'};
  std::snprintf(text, sizeof text, format, static_cast<double>(shown(live)));
  return text;
}

void PFloat::writeJson(RemoteRequest* request, std::string& reply) {
  // Off the pass lock, beside the window's own sets (its place and size).
  int32_t view = request->view;
  // Copied into a string at once, since valueText below writes its text for the same view.
  std::string display = formatValue(view, liveNow());
  appendJsonValueRecord(reply, display.c_str(), valueText(view), "float");
}

void PFloat::updateWidths() {
  int32_t newValueWidth = decimals + 39;
  int32_t displayLength = static_cast<int32_t>(std::strlen(formatValue(0, live)));
  int32_t valueLength = static_cast<int32_t>(std::strlen(valueText(0)));
  // What the display adds around the number is kept and the number gets its full width: "12.5 dB"
  // against "12.5" adds 3, and one decimal gives 40, so 43 in all. Longer special texts widen it
  // further.
  int32_t newTextWidth = displayLength - valueLength + newValueWidth;
  for (const char* special : {lowText, highText}) {
    if (special != nullptr)
      newTextWidth = std::max(newTextWidth, static_cast<int32_t>(std::strlen(special)));
  }
  if (newValueWidth == valueWidth && newTextWidth == textWidth) return;
  // The first measurement only fills in the unknown width and is not reported as a change.
  bool first = textWidth == -1;
  valueWidth = newValueWidth;
  textWidth = newTextWidth;
  if (!first) markChanged();
}

PFloat* PFloat::setMinimum(float x) {
  if (x == minimum) return this;
  minimum = x;
  // A low special value above the minimum starts the scale: with a minimum of -100 and a special
  // value of -90 the slider begins at -90. The stored value is not touched here.
  scaleMin = lowText != nullptr ? std::max(x, lowSpecialValue) : x;
  markChanged();
  return this;
}

PFloat* PFloat::setMaximum(float x) {
  if (x == maximum) return this;
  maximum = x;
  scaleMax = highText != nullptr ? std::min(x, highSpecialValue) : x;
  markChanged();
  return this;
}

PFloat* PFloat::setLowSpecial(const char* text, float value) {
  lowSpecialValue = value;
  lowThreshold = widenedThreshold(value, 1.0f);
  // Only the pointer is kept, so the text has to live as long as the parameter. It must be set
  // before updateWidths, which measures it.
  lowText = text;
  scaleMin = std::max(minimum, value);
  updateWidths();
  markChanged();
  return this;
}

PFloat* PFloat::setHighSpecial(const char* text, float value) {
  highSpecialValue = value;
  // Widened downwards, the mirror of the low end, so values just under the special value already
  // show its text.
  highThreshold = widenedThreshold(value, -1.0f);
  highText = text;
  scaleMax = std::min(maximum, value);
  updateWidths();
  markChanged();
  return this;
}

PFloat* PFloat::setDisplayScale(float factor) {
  if (factor != displayScale) {
    displayScale = factor;
    markChanged();
  }
  return this;
}

PFloat* PFloat::setDisplayOffset(float offset) {
  if (offset != displayOffset) {
    displayOffset = offset;
    markChanged();
  }
  return this;
}

bool PFloat::isInRange() {
  // Both comparisons are strict: a value sitting on a special value counts as out of range, and an
  // end without a special text sets no limit.
  return (lowText == nullptr || live > lowSpecialValue) &&
         (highText == nullptr || live < highSpecialValue);
}

PFloat* PFloat::setDefaultValue(float x) {
  if (x == defaultValue) return this;
  // Asked before the default changes, because the answer can depend on it and reportActiveChange
  // needs the earlier state to compare with.
  bool wasActive = isActive();
  defaultValue = x;
  markChanged();
  reportActiveChange(wasActive);
  return this;
}

PFloat* PFloat::linkDisplay(PFloat* b, PFloat* c, PFloat* a, float factorB, float factorC,
                            bool divide) {
  linkB = b;
  linkC = c;
  linkA = a;
  linkFactorB = factorB;
  linkFactorC = factorC;
  linkDivide = divide;
  // Switched on after the pointers are in place, as formatValue follows all three without testing
  // them. They must not be null and have to live as long as this parameter.
  linkActive = 1;
  markChanged();
  return this;
}

}  // namespace quillon
