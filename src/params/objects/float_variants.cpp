/*
 * Converts specialised float settings between three forms: the stored value, a slider position
 * from 0 to 1, and text. positionFromValue and valueFromPosition work as a pair, so a change to
 * one curve needs the matching change in the other. formatValue fills the display format, while
 * valueText gives a bare number or special text. The dB variant picks its scale once, in the
 * constructor, and falls back to the PFloat mapping when the range does not qualify. The FM-hiss
 * class at the end has no value and just turns a flag byte into a change mark.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/tilt.h"
#include "params/objects/float_params.h"

namespace quillon {

namespace {

// Rounds x to a whole dB relative to `reference`.
float wholeDb(float x, float reference) {
  // The factor is 20/ln(10), so d is in dB. Adding or subtracting 0.5 before truncating rounds
  // halves away from zero: 0.5 against reference 1 is -6.02 dB, becomes -6, and returns about
  // 0.5012.
  float d = std::log(x / reference) * 8.68588924f;
  float k = d < 0.0f ? std::trunc(d - 0.5f) : std::trunc(d + 0.5f);
  return static_cast<float>(std::pow(10.0, static_cast<double>(k) * 0.05)) * reference;
}

}  // namespace

// ---- PFloatDb ----

PFloatDb::PFloatDb(Model* model, uint32_t visibilityMask, uint32_t editMask, float minimum,
                   float maximum, float fractionSpan, float initial, float curve, float reference,
                   float displayFactor, int32_t id, int32_t precisionCode, const char* key,
                   const TextPair* sectionNames, const TextPair* entryNames, const char* name,
                   const char* format)
    : PFloat(model, visibilityMask, editMask, minimum, maximum, fractionSpan, initial, curve,
             displayFactor, id, TYPE_FLOATDB, precisionCode, key, sectionNames, entryNames, name,
             format, 0, 0),
      reference(reference) {
  float working = reference;
  // A reference of 0 means the value is a deviation from unity gain. The offset of 1 turns it into
  // a linear gain before any logarithm is taken, so a value of -0.5 is a gain of 0.5.
  if (reference == 0.0f) {
    unityOffset = 1.0f;
    working = 1.0f;
  }
  float lo = minimum + unityOffset;
  float hi = maximum + unityOffset;
  if (lo == 0.0f) {
    lo = working * 9.628295629227068e-06f;
    zeroIsMinimum = 1;
  }
  lo = wholeDb(lo, working);
  hi = wholeDb(hi, working);
  // The limits lie just outside -100 dB and +42 dB, so float error cannot reject those two whole
  // steps. Beyond them wholeDbScale stays 0 and the range and mapping remain those of PFloat.
  if (lo < working * 9.6186677e-06f || hi > working * 128.128f) return;
  wholeDbScale = 1;
  if (lo != this->minimum) this->minimum = scaleMin = lo;
  if (hi != this->maximum) {
    this->maximum = hi;
    scaleMax = highText != nullptr ? std::min(hi, highSpecialValue) : hi;
  }
  refreshLogs();
}

// The factor is 1/ln(2), giving base-2 logarithms. The slider mapping reads the two scale values,
// so they must be refreshed whenever scaleMin or scaleMax changes.
void PFloatDb::refreshLogs() {
  log2Min = std::log(minimum) * 1.442695f;
  log2Max = std::log(maximum) * 1.442695f;
  log2ScaleMin = std::log(scaleMin) * 1.442695f;
  log2ScaleMax = std::log(scaleMax) * 1.442695f;
}

float PFloatDb::stepCount() {
  if (!wholeDbScale) return PFloat::stepCount();
  // The range in dB times the steps per dB: a scale from 0.01 to 1 spans 40 dB, which gives 400
  // steps with one decimal, or 800 with halfSteps. The 1e-6 floor avoids dividing by zero.
  double steps =
      std::pow(10.0, decimals) * 8.685889638065035 *
      std::log(static_cast<double>(scaleMax) / std::max(static_cast<double>(scaleMin), 1e-6));
  if (halfSteps) steps *= 2.0;
  return static_cast<float>(std::round(steps));
}

// Units are counted in slider steps. With one decimal on the whole-dB scale and no halfSteps, a
// step of 5 is 0.5 dB and a page of 10 is 1 dB.
void PFloatDb::computeUnits(int32_t* step, int32_t* drag, int32_t* page) {
  auto m = static_cast<int64_t>(cachedStepCount);
  if (decimals <= 0) {
    *step = 1, *drag = 1, *page = 5;
  } else if (decimals == 1) {
    *step = 5, *drag = m > 500 ? 5 : 1, *page = 10;
  } else {
    *step = 10, *drag = m > 5000 ? 50 : 10, *page = 100;
  }
}

float PFloatDb::positionFromValue(float v) {
  float x = v + unityOffset;
  if (!wholeDbScale) return PFloat::positionFromValue(x);
  if (x == 0.0f) return 0.0f;
  // Linear in the logarithm: on a scale from 0.01 to 1, a gain of 0.1 sits at 0.5. Gains outside
  // the scale are clamped to its ends.
  float p = (std::log(x) * 1.442695f - log2ScaleMin) / (log2ScaleMax - log2ScaleMin);
  return std::clamp(p, 0.0f, 1.0f);
}

float PFloatDb::valueFromPosition(float p) {
  if (!wholeDbScale) return PFloat::valueFromPosition(p);
  if (p == 0.0f && lowText != nullptr) return lowSpecialValue;
  // At the right end the special value is returned, except for this one text, where the position
  // yields the top of the scale instead. The comparison is on the exact wording, so changing the
  // text changes the behaviour.
  if (p == 1.0f && highText != nullptr) {
    if (std::strcmp(highText, "as much as needed") != 0) return highSpecialValue;
    return scaleMax - unityOffset;
  }
  if (zeroIsMinimum) {
    float n = stepCount();
    if (n > 0.0f && p < 0.5f / n) return 0.0f - unityOffset;
  }
  if (p <= 0.0f) return scaleMin - unityOffset;
  if (p >= 1.0f) return scaleMax - unityOffset;
  double exponent = log2ScaleMin + static_cast<double>(p) * (log2ScaleMax - log2ScaleMin);
  return static_cast<float>(std::pow(2.0, exponent)) - unityOffset;
}

const char* PFloatDb::formatValue(int32_t view, float value) {
  const char* special = specialTextOf(value);
  if (special != nullptr) return viewTextf(view, "%s", special);
  float b = reference > 0.0f ? value / reference : value + 1.0f;
  double db = -100.0;
  // Zero or negative gain keeps the -100 dB preset, since it has no logarithm. With halfSteps the
  // level is rounded to the nearest 0.5, so -3.3 becomes -3.5.
  if (b > 0.0f) {
    double level = std::max(static_cast<double>(b * displayScale + displayOffset), 1e-9);
    db = std::max(-100.0, std::log(level) * 8.68588951744621);
    if (halfSteps) db = db > 0 ? std::trunc(2 * db + 0.5) * 0.5 : std::trunc(2 * db - 0.5) * 0.5;
  }
  char* out = viewText(view < 0 ? 0 : view);
  std::snprintf(out, kViewTextLimit, displayFormat, db, static_cast<double>(shown(value)));
  // Blanks the sign of a number that printed as zero, so "-0.0 dB" becomes " 0.0 dB" while "-0.5
  // dB" is kept. The number must end at a space or the end of the text to be recognised.
  for (char* p = out; *p != '\0'; ++p) {
    if ((*p == '+' || *p == '-')) {
      const char* q = p + 1;
      bool zero = *q != '\0' && *q != ' ';
      for (; *q != '\0' && *q != ' '; ++q) zero = zero && (*q == '0' || *q == '.');
      if (zero) *p = ' ';
    }
  }
  return out;
}

const char* PFloatDb::valueText(int32_t view) {
  const float v = liveNow();  // a web reply reads it off the pass lock
  const char* special = nullptr;
  // The high text is tested first here, the reverse of specialTextOf, so it wins if both
  // thresholds match.
  if (highText != nullptr && v >= highThreshold)
    special = highText;
  else if (lowText != nullptr && v <= lowThreshold)
    special = lowText;
  if (special != nullptr) return viewTextf(view, "%s", special);
  float b = reference > 0.0f ? v / reference : v + 1.0f;
  float db = -99.0f;
  if (b > 0.0f)
    db = std::max(-99.0f, std::log(std::max(b * displayScale + displayOffset, 1e-9f)) * 8.685889f);
  return viewTextf(view, "%s", plainNumberText(db).c_str());
}

bool PFloatDb::setFromText(int32_t view, const char* text, bool) {
  if (text == nullptr || text[0] == '\0') return false;
  float v;
  // Special texts must be tried before strtod, which would read a text without a leading number as
  // 0.
  if (specialFromText(text, &v)) return setWithWarning(view, v);
  double d = std::strtod(text, nullptr);
  // Written as a negated range test so that NaN, which fails every comparison, is rejected along
  // with infinities.
  if (!(d >= -4e19 && d <= 4e19)) return false;
  float g = static_cast<float>(std::pow(10.0, d * 0.05));
  // unityOffset + reference is the reference itself, or 1 when it is 0. With displayScale 1 and
  // displayOffset 0, typing -6 stores about 0.501 for reference 1 and about -0.499 for reference
  // 0.
  v = (g * (unityOffset + reference) - (unityOffset + displayOffset)) / displayScale;
  return setWithWarning(view, v);
}

// ---- PFloatInvDisp ----

PFloatInvDisp::PFloatInvDisp(Model* model, uint32_t visibilityMask, uint32_t editMask,
                             float minimum, float maximum, float fractionSpan, float initial,
                             float curve, float reference, float displayFactor, int32_t id,
                             int32_t precisionCode, const char* key, const TextPair* sectionNames,
                             const TextPair* entryNames, const char* name, const char* format)
    : PFloat(model, visibilityMask, editMask, minimum, maximum, fractionSpan, initial, curve,
             displayFactor, id, TYPE_FLOATINVDISP, precisionCode, key, sectionNames, entryNames,
             name, format, 0, 0),
      reference(reference) {}

// Passes two numbers to the format, value first. The 1e-6 floor keeps the quotient finite for a
// value of zero; displayScale, displayOffset and the special texts play no part here.
const char* PFloatInvDisp::formatValue(int32_t view, float value) {
  return viewTextf(view, displayFormat, static_cast<double>(value * displayFactor),
                   static_cast<double>(reference / std::max(value, 1e-6f)));
}

// ---- PFloatRev ----

PFloatRev::PFloatRev(Model* model, uint32_t visibilityMask, uint32_t editMask, float minimum,
                     float maximum, float fractionSpan, float initial, float curve,
                     float displayFactor, int32_t id, int32_t precisionCode, const char* key,
                     const TextPair* sectionNames, const TextPair* entryNames, const char* name,
                     const char* format)
    : PFloat(model, visibilityMask, editMask, minimum, maximum, fractionSpan, initial, curve,
             displayFactor, id, TYPE_FLOATREV, precisionCode, key, sectionNames, entryNames, name,
             format, 0, 0) {}

float PFloatRev::positionFromValue(float v) {
  // Position 0 corresponds to the value 1, so the ends match the scale when scaleMin is 1. With a
  // scale from 1 to 5, the value 2 gives 1.25 * 0.5 = 0.625, and valueFromPosition(0.625) returns
  // 2. v must not be zero.
  return (scaleMax / (scaleMax - scaleMin)) * (1.0f - 1.0f / v);
}

float PFloatRev::valueFromPosition(float p) {
  if (p == 0.0f && lowText != nullptr) return lowSpecialValue;
  if (p == 1.0f && highText != nullptr) return highSpecialValue;
  return 1.0f / (1.0f + (p / scaleMax) * (scaleMin - scaleMax));
}

// ---- PTilt ----

namespace {

// "+1,200 µs" style part text of a tilt value, or "DISABLED".
std::string tiltPartText(float x) {
  if (std::fabs(x) > 4.5f) return "DISABLED";
  char digits[31];
  std::snprintf(digits, sizeof digits, "%+.0f", static_cast<double>(x) * 1000000.0);
  std::string text = digits;
  // The sign is always printed, so more than 4 characters means at least four digits. The second
  // test counts the first comma: "+4500000" becomes "+4500,000", then "+4,500,000".
  if (text.size() > 4) text.insert(text.size() - 3, ",");
  if (text.size() > 8) text.insert(text.size() - 7, ",");
  text += " \xC2\xB5s";
  // The limit is in bytes and the micro sign takes two, so "+4,500,000 µs" fits exactly.
  if (text.size() > 14) text.resize(14);
  return text;
}

}  // namespace

PTilt::PTilt(Model* model, uint32_t visibilityMask, uint32_t editMask, float bound,
             float fractionSpan, float initial, int32_t id, int32_t precisionCode, const char* key,
             const TextPair* sectionNames, const TextPair* entryNames, const char* name,
             const char* format, Tilt* tiltFilter)
    : PFloat(model, visibilityMask, editMask, -bound, bound, fractionSpan, initial, 1.0f, 1.0f, id,
             TYPE_TILT, precisionCode, key, sectionNames, entryNames, name, format, 0, 0),
      tiltFilter(tiltFilter) {}

void PTilt::computeUnits(int32_t* step, int32_t* drag, int32_t* page) {
  *step = 10;
  *drag = 50;
  *page = 100;
}

// The magnitude is 5 * f^13, where f falls from 1 at the centre to about 0.588 at either end. The
// centre therefore gives 5 s, which counts as disabled, and the ends reach the 0.005 s floor; the
// left half is negative.
float PTilt::valueFromPosition(float p) {
  double t = std::fabs(2.0 * p - 1.0);
  double f = 1.0 - t * 0.4123711340206186;
  double f2 = f * f;
  double f3 = f2 * f;
  double f5 = f2 * f3;
  double v = std::max(5.0 * (f5 * f5 * f3), 0.005);
  return static_cast<float>(p < 0.5f ? -v : v);
}

float PTilt::positionFromValue(float v) {
  // Inverts the 13th power, with 2.425 as the reciprocal of the factor in valueFromPosition. A
  // value of 0.5 gives a of about 0.394 and position 0.697; -0.5 gives 0.303.
  double a = (1.0 - std::pow(std::fabs(0.2 * v), 0.07692307692307693)) * 2.425;
  return static_cast<float>((v < 0 ? 1.0 - a : 1.0 + a) * 0.5);
}

// Zero is stored as 5, the disabled centre position; left as zero, it would map to about 1.71, off
// the slider.
bool PTilt::setValue(float v) { return PFloat::setValue(v == 0.0f ? 5.0f : v); }

const char* PTilt::valueText(int32_t view) {
  if (std::fabs(liveNow()) > 4.5f) return viewTextf(view, "%s", "");
  return PFloat::valueText(view);
}

const char* PTilt::formatValue(int32_t view, float value) {
  // The format may name the filter's effective time constant before the
  // setting; without a filter the setting stands for both, so a two-part
  // format never reads a missing argument.
  const std::string setting = tiltPartText(value);
  if (tiltFilter == nullptr)
    return viewTextf(view, displayFormat, setting.c_str(), setting.c_str());
  // Runs before effectiveTimeConstant is read for the first part of the text; keep this order.
  tiltFilter->computeCoefficient();
  return viewTextf(view, displayFormat, tiltPartText(tiltFilter->effectiveTimeConstant).c_str(),
                   setting.c_str());
}

// ---- PFmHiss ----

void PFmHiss::touchView(int32_t) {
  // The flag is cleared before the change is marked, so a report made during the marking stays set
  // for the next call. The view argument is ignored.
  if (newDataFlag == nullptr || *newDataFlag == 0) return;
  *newDataFlag = 0;
  markValueChangedAll();
}

}  // namespace quillon
