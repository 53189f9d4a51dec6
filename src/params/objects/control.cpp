/*
 * Turns numeric values into stepped control positions, and parameters into the texts, flags and
 * word records that widgets and web clients use. Dragging and stepping both refresh the cached
 * step count and units, let offsetPosition pick a place on the grid, and pass it to
 * setFromPosition, which the parameter class supplies. Text entry runs from applyCommand through
 * applyTextCommand to setFromText. Variant numbers tie the parts together: 5 is the value in
 * force, 1 the default and 2 the loaded value. The owner pointer must be set before the marks,
 * resets or texts are asked for.
 */
#include "params/objects/control.h"

#include <algorithm>
#include <cstring>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

// ---- ValueFormatter ----

bool ValueFormatter::styleBitA() { return owner->styleBitA(); }
bool ValueFormatter::styleBitB() { return owner->styleBitB(); }

void ValueFormatter::computeUnits(int32_t* step, int32_t* drag, int32_t* page) {
  *step = 1;
  *drag = 1;
  *page = 10;
}

void ValueFormatter::appendExtraValue(int16_t* out, int32_t& index) {
  // The units may be stale if the range changed since the last drag or step, so they are brought
  // up to date before they are sent.
  refreshUnits();
  out[index++] = static_cast<int16_t>(stepUnit);
  out[index++] = static_cast<int16_t>(dragUnit);
  out[index++] = static_cast<int16_t>(pageUnit);
}

void ValueFormatter::refreshUnits() {
  float n = stepCount();
  if (n == cachedStepCount) return;
  // Stored before computeUnits runs, because an override may derive its units from
  // cachedStepCount, as PFloat does. The initial -1 makes the first call compute them.
  cachedStepCount = n;
  computeUnits(&stepUnit, &dragUnit, &pageUnit);
}

// Moves the value in force by delta steps and gives the new position, or false when nothing would
// move. It divides by cachedStepCount, so callers refresh that first and leave when it is 0.
bool ValueFormatter::offsetPosition(float delta, int32_t unit, float* newPosition) {
  float n = cachedStepCount;
  float p = position(5);
  float cur = roundHalfAway(p * n);
  float target = cur + delta;
  if (target <= 0) {
    target = 0;
  } else if (roundHalfAway(n) <= target) {
    target = roundHalfAway(n);
  } else {
    float u = static_cast<float>(unit);
    float r = target - u * std::trunc(target / u);
    // Off the grid, a move of at least one unit lands on the multiple it has just passed; a
    // smaller one stays where it is. With unit 10, 43 plus 10 gives 53 and then 50, while 47 minus
    // 10 gives 37 and then 40. From 43, plus 3 stays 46.
    if (r != 0) {
      if (delta < 0) {
        if (cur - u >= target) target = target + u - r;
      } else if (delta == 0) {
        return false;
      } else if (target >= u + p * n) {
        target = target - r;
      }
    }
  }
  if (target == cur) return false;
  *newPosition = std::clamp(target / n, 0.0f, 1.0f);
  return true;
}

void ValueFormatter::dragTo(int32_t view, int32_t mode, float to) {
  refreshUnits();
  float n = cachedStepCount;
  if (n == 0) return;
  float d = to - position(5);
  int32_t unit = 1;
  if (mode == 1) {
    // Fine drag: the whole travel covers only dragUnit steps. With 1000 steps and a drag unit of
    // 10, half the travel moves 5 steps instead of 500, and unit 1 keeps the result unsnapped.
    d = d * static_cast<float>(dragUnit) / n;
  } else if (mode == 2) {
    unit = pageUnit;
  } else if (mode == 0) {
    unit = dragUnit;
  }
  float moved;
  if (offsetPosition(roundHalfAway(d * n), unit, &moved)) setFromPosition(view, moved);
}

void ValueFormatter::stepBy(int32_t view, int32_t count, int32_t mode) {
  refreshUnits();
  if (cachedStepCount == 0) return;
  int32_t unit = stepUnit;
  float delta = static_cast<float>(stepUnit) * static_cast<float>(count);
  // Mode 1 counts single steps whatever the units are, mode 2 counts pages, and any other mode
  // counts stepUnit.
  if (mode == 1) {
    unit = 1;
    delta = static_cast<float>(count);
  } else if (mode == 2) {
    unit = pageUnit;
    delta = static_cast<float>(pageUnit) * static_cast<float>(count);
  }
  float moved;
  if (offsetPosition(delta, unit, &moved)) setFromPosition(view, moved);
}

void ValueFormatter::appendPositions(int16_t* out, int32_t& index) {
  float n = stepCount();
  appendInt32(out, index, static_cast<int32_t>(n));
  // Adding 0.5 before the cast rounds to the nearest step, which holds because positions are never
  // negative. The value in force goes first, then the loaded one.
  appendInt32(out, index, static_cast<int32_t>(position(5) * n + 0.5f));
  appendInt32(out, index, static_cast<int32_t>(position(2) * n + 0.5f));
}

// ---- ControlInterface ----

void appendWordText(int16_t* out, int32_t& index, const char* text, int32_t maxLength) {
  int32_t length = static_cast<int32_t>(strnlen(text, static_cast<size_t>(maxLength)));
  out[index++] = static_cast<int16_t>(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (int32_t i = 0; i < length; i += 2) {
    // An odd last byte is paired with zero: "abc" becomes the words 3, 0x6162 and 0x6300.
    int32_t low = i + 1 < length ? bytes[i + 1] : 0;
    out[index++] = static_cast<int16_t>((bytes[i] << 8) | low);
  }
}

ControlInterface::ControlInterface(const char* format) {
  std::memset(displayFormat, 0, sizeof displayFormat);
  std::memset(untranslatedFormat, 0, sizeof untranslatedFormat);
  if (format != nullptr) {
    // Copying at most 47 characters into the cleared 48 bytes keeps the closing zero, however long
    // the format is.
    std::strncpy(displayFormat, format, 47);
    std::strncpy(untranslatedFormat, format, 47);
  }
}

const char* ControlInterface::shortText(int32_t variant, int32_t* length) {
  const char* text = owner->variantText(0, variant);
  std::memset(shortTextBuffer, 0, sizeof shortTextBuffer);
  std::strncpy(shortTextBuffer, text, 12);
  size_t shown = std::strlen(text);
  if (textWidth >= 0) shown = std::min(shown, static_cast<size_t>(textWidth));
  // The dots replace characters 10 to 12 when more than 12 would be shown: "Low frequency boost"
  // becomes "Low frequ...". A narrower textWidth counts first, so a text limited to 12 or fewer
  // gets no dots.
  if (shown > 12) std::memcpy(shortTextBuffer + 9, "...", 3);
  *length = std::min(textWidth, 12);
  return shortTextBuffer;
}

bool ControlInterface::styleBitA() { return owner->styleBitA(); }
bool ControlInterface::styleBitB() { return owner->styleBitB(); }
bool ControlInterface::showsDefaultMark() { return owner->editableInView(0) && owner->styleBitA(); }
bool ControlInterface::differsFromDefault() {
  return showsDefaultMark() && !owner->matchesVariant(1);
}
bool ControlInterface::showsLoadedMark() { return owner->editableInView(0) && owner->styleBitB(); }
bool ControlInterface::differsFromLoaded() {
  return showsLoadedMark() && !owner->matchesVariant(2);
}

bool ControlInterface::resetToDefault() {
  owner->restoreAndMarkModified(0, 1);
  return true;
}

bool ControlInterface::resetToLoaded() {
  owner->restoreAndMarkModified(0, 2);
  return true;
}

void ControlInterface::setAlert(bool on) {
  // Setting the same state again queues no update.
  if (alert == on) return;
  alert = on;
  owner->valueChanged.putViews(1);
  owner->queueIfBound();
  owner->lastSetVariant = 5;
}

const char* ControlInterface::utf8Text(const std::u32string& text) {
  // The result lives in view 0's text buffer, so a second call overwrites the first text; copy it
  // to keep it.
  char* out = owner->model->viewTextBuffer(0);
  utf32ToUtf8(out, kViewTextLimit, text);
  return out;
}

void ControlInterface::translateFormat(const TranslationTable& table) {
  // Translation starts from untranslatedFormat, so a change of language does not build on an
  // earlier translation. When it reports no change, the parameter is left alone.
  if (!translateText(table, displayFormat, sizeof displayFormat, untranslatedFormat, KEYMODE_FORMAT,
                     owner->translatable)) {
    return;
  }
  owner->finishConstruction();
  owner->markValueChangedAll();
}

bool ControlInterface::updateTextWidth() {
  // The 2 stands for a two-character conversion such as "%s", whose place the value takes: "%s Hz"
  // with a value width of 10 gives 5 + 10 - 2 = 13.
  int32_t w = static_cast<int32_t>(strnlen(displayFormat, 48)) + valueWidth - 2;
  if (w == textWidth) return false;
  textWidth = w;
  // A width of -1 still means unknown, so there is nothing to show again.
  if (w != -1) owner->markValueChangedAll();
  return true;
}

const char* ControlInterface::displayText(int32_t view) { return owner->variantText(view, 5); }

void ControlInterface::appendDescriptorTail(int16_t* out, int32_t& index) {
  out[index++] = static_cast<int16_t>(valueWidth & 0xFFFF);
  out[index++] = is_password ? 1 : 0;
  // This word is inverted: 1 says that the password is not stored.
  out[index++] = static_cast<int16_t>(1 - (store_password ? 1 : 0));
  out[index++] = supports_newline ? 1 : 0;
  out[index++] = styleBitB() ? 1 : 0;
  appendInt32(out, index, linked != nullptr ? linked->id : -1);
}

void ControlInterface::appendExtraValue(int16_t* out, int32_t& index) {
  appendDescriptorTail(out, index);
}

void ControlInterface::appendTexts(int32_t view, int16_t* out, int32_t& index) {
  appendWordText(out, index, displayText(view), kViewTextLimit);
  // A password's value text goes out empty, but its length word is still written, so the fields
  // after it keep their places.
  appendWordText(out, index, is_password ? "" : valueText(view), kViewTextLimit);
  bool editable = owner->editableInView(view);
  int32_t flags = 0;
  if (editable && styleBitB()) flags |= 1;
  // Bits 2 and 16 (differs from the loaded value, differs from the default) can only stand beside
  // their mark bits 1 and 8. Bit 4 is the alert.
  if ((flags & 1) && !owner->matchesVariant(2)) flags |= 2;
  if (alert) flags |= 4;
  if (editable && styleBitA()) flags |= 8;
  if ((flags & 8) && !owner->matchesVariant(1)) flags |= 16;
  out[index++] = static_cast<int16_t>(flags);
  // The reader learns from bits 1 and 8 which texts follow: the loaded one first, then the
  // default. Flags of 9 mean that both follow and the value equals both.
  if (flags & 1) appendWordText(out, index, owner->variantText(view, 2), 12);
  if (flags & 8) appendWordText(out, index, owner->variantText(view, 1), 12);
}

bool ControlInterface::applyCommand(int32_t view, int32_t kind, const int32_t* words,
                                    int32_t count) {
  if (kind == 3) return applyTextCommand(view, words, count);
  if (kind != 98 && kind != 99) return false;
  int32_t variant = kind == 98 ? 1 : 2;
  bool marked = kind == 98 ? styleBitA() : styleBitB();
  // A reset needs an editable view and a visible mark, and is refused when the value already
  // equals the variant, so it cannot mark the session as modified for nothing.
  if (!owner->editableInView(view) || !marked || owner->matchesVariant(variant)) return false;
  bool changed = owner->restoreVariant(view, variant, 1);
  if (changed && owner->session != nullptr) owner->session->modified = true;
  return changed;
}

bool ControlInterface::applyTextCommand(int32_t view, const int32_t* words, int32_t count) {
  if (count < 2) return false;
  // Words 1..count hold the kind, the length and the characters; a length
  // beyond what the record carries is cut to it.
  int32_t n = std::min({words[2], count - 2, 2048});
  // A known textWidth also limits the entry. A negative length from the record simply leaves the
  // text empty, since the loop below does not run.
  if (textWidth >= 0) n = std::min(n, textWidth);
  std::u32string text;
  for (int32_t i = 0; i < n; ++i) text.push_back(static_cast<char32_t>(words[3 + i]));
  if (!owner->editableInView(view) || owner->kind == 40) return false;
  // Room for 2048 characters of four UTF-8 bytes each, plus the closing zero.
  char utf8[8193];
  utf32ToUtf8(utf8, sizeof utf8, text);
  return setFromText(view, utf8, true);
}

}  // namespace quillon
