/*
 * Keeps a choice by value and by option key together, so that a selection can outlive the option
 * it names. Values from the program go through setValue to refreshDetected, which looks them up in
 * the list and decides whether they count as listed; texts go through parseValue first, and
 * setFromText then remembers the text even if no option matched. Two sets of flags, optionsChanged
 * and valueChanged, tell the views and the pass what to fetch, and appendChangedValue uses them
 * up. Methods that walk the list or touch the remembered key mostly hold an OptionsLock, and they
 * nest, so that lock must allow the same thread to take it again.
 */
#include "params/objects/enum_param.h"

#include <atomic>
#include <cstring>

#include "params/objects/options_lock.h"
#include "processing/multiband_views.h"

namespace quillon {

namespace {

const char kNoValueText[] = "(No value selected)";

void copyKey(char* dest, const char* text) {
  // The target must hold 257 bytes: up to 256 characters and the zero set below.
  std::strncpy(dest, text, 256);
  dest[256] = '\0';
}

}  // namespace

void maskAlsaHwNumbers(char* text) {
  char* p = text;
  while ((p = std::strstr(p, "hw:")) != nullptr) {
    char* q = p + 3;
    char* first = q;
    while (*q >= '0' && *q <= '9') ++q;
    // Without digits followed by a comma this is no device pair; the search goes on behind "hw:"
    // and leaves the text as it is.
    if (q == first || *q != ',') {
      p += 3;
      continue;
    }
    char* second = ++q;
    while (*q >= '0' && *q <= '9') ++q;
    if (q == second) {
      p += 3;
      continue;
    }
    p[3] = '*';
    p[4] = ',';
    p[5] = '*';
    // The masked form is never longer than the original, since both numbers have at least one
    // digit: "hw:12,3 x" becomes "hw:*,* x". The tail, with its closing zero, moves left or stays.
    std::memmove(p + 6, q, std::strlen(q) + 1);
    p += 6;
  }
}

PEnum::PEnum(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, OptionList* list,
             uint8_t keepUnknown, int32_t range, int32_t initial, const char* key,
             const TextPair* sectionNames, const TextPair* entryNames, const char* name,
             uint8_t reserved)
    : ValuedParameter(model, visibilityMask, editMask, id, TYPE_ENUM, name, key, sectionNames,
                      entryNames),
      keepUnknown(keepUnknown),
      optionList(list),
      range(range),
      notInList(list == nullptr ? 1 : 0),
      reserved(reserved) {
  itemClass = kItemClass;
  initValue(initial);
  // Both texts must be terminated before refreshDetected, which starts by copying rememberedKey.
  rememberedKey[0] = '\0';
  notDetectedText[0] = '\0';
  if (settable && !(initial == kNoOption && list == nullptr)) refreshDetected(initial);
  // Setting the initial value is no change the pass has to react to, so its flag is dropped again.
  valueChanged.put(kPassView, 0);
  setNotDetected(rememberedKey[0] != '\0' ? rememberedKey : nullptr);
  if (id == kResetMenuId || id == kResetMenu2Id) {
    // The two reset menus trigger an action and hold no setting, so they stay out of saving.
    saved = false;
    loadedAlways = false;
  }
}

void PEnum::forgetRememberedKey() {
  rememberedKey[0] = '\0';
  setNotDetected(nullptr);
}

void PEnum::setNotDetected(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    std::strcpy(notDetectedText, kNoValueText);
  } else {
    // 240 characters of the name plus the 15 of the suffix and the zero make 256 bytes, which fit
    // the 257 of the buffer.
    std::snprintf(notDetectedText, sizeof notDetectedText, "%.240s (not detected)", name);
  }
}

void PEnum::markListStateChanged() {
  // The options are marked for the pass as well as the views, but the value only for the views;
  // refreshDetected and setAllVariants decide separately whether the pass sees a new value.
  optionsChanged.putAll(1);
  queueIfBound();
  valueChanged.putViews(1);
  queueIfBound();
  lastSetVariant = 5;
}

// Selects a value and settles whether it counts as listed. A known entry is taken with its key, an
// unknown value is kept if keepUnknown is set, and otherwise the default replaces it. True means
// that the value or the listed state changed.
bool PEnum::refreshDetected(int32_t value) {
  OptionsLock options(*this);
  char keptKey[257];
  copyKey(keptKey, rememberedKey);
  bool passFlagWasSet = valueChanged.test(kPassView);
  bool changed = false;
  bool newNotInList;
  int32_t n = currentCount();
  int32_t limit = optionList != nullptr ? optionList->entryLimit() : 0;
  int32_t found = -1;
  if (optionList == nullptr && !keepUnknown) return false;
  if (optionList != nullptr && value != kNoOption) {
    // The search covers entryLimit() entries, which can reach past the count() entries on offer,
    // so an option that is not offered now can still supply its key.
    for (int32_t i = 0; i < limit && found < 0; ++i) {
      if (optionList->item(i).value == value) found = i;
    }
  }
  if (found >= 0) {
    OptionEntry& entry = optionList->item(found);
    if (live != value && settable) changed = assignLive(value);
    copyKey(rememberedKey, entry.key());
    setNotDetected(entry.shownText());
    // With 3 options on offer and a match at index 4, the value and key are taken, yet the choice
    // counts as not in the list.
    newNotInList = found >= n;
  } else if (keepUnknown) {
    if (live != value && settable) changed = assignLive(value);
    newNotInList = true;
  } else {
    // With no options to fall back on, or for a reset menu, the value stays as it was.
    if (n <= 0 || id == kResetMenuId || id == kResetMenu2Id) return false;
    if (live != defaultValue && settable) changed = assignLive(defaultValue);
    rememberedKey[0] = '\0';
    setNotDetected(nullptr);
    newNotInList = false;
  }
  if (newNotInList != (notInList != 0)) {
    notInList = newNotInList;
    markListStateChanged();
    changed = true;
  }
  // If the key is the same as before, the same option is still selected even when its number or
  // listed state moved. The pass then need not act, but a flag raised before this call is left
  // standing.
  if (changed && !passFlagWasSet && std::strcmp(rememberedKey, keptKey) == 0) {
    valueChanged.put(kPassView, 0);
  }
  return changed;
}

bool PEnum::setValue(int32_t v) {
  if (!settable) return false;
  // While the choice is already unlisted, "no option" is stored directly; a lookup could replace
  // it with the default.
  if (v == kNoOption && notInList) {
    if (live == kNoOption) return false;
    return assignLive(kNoOption);
  }
  return refreshDetected(v);
}

// Finds the value for a saved key, including entries not on offer at the moment. Trailing blanks
// do not count, and no match gives kNoOption.
int32_t PEnum::parseValue(const char* text) {
  OptionsLock options(*this);
  size_t a = std::strlen(text);
  while (a > 0 && text[a - 1] == ' ') --a;
  int32_t limit = optionList != nullptr ? optionList->entryLimit() : 0;
  for (int32_t i = 0; i < limit; ++i) {
    OptionEntry& entry = optionList->item(i);
    // Comparing the lengths as well keeps a key from matching a longer one that starts the same
    // way.
    if (entry.value != kNoOption && std::strlen(entry.key()) == a &&
        std::strncmp(entry.key(), text, a) == 0) {
      return entry.value;
    }
  }
  // ALSA card numbers can change between starts, so such names get a second search with the
  // numbers masked: "Card hw:1,0 (ALSA)" then finds "Card hw:2,0 (ALSA)". The first match wins.
  if (std::strstr(text, " (ALSA)") == nullptr) return kNoOption;
  char wanted[257];
  std::snprintf(wanted, sizeof wanted, "%.*s", static_cast<int>(std::min<size_t>(a, 256)), text);
  maskAlsaHwNumbers(wanted);
  for (int32_t i = 0; i < limit; ++i) {
    OptionEntry& entry = optionList->item(i);
    char candidate[257];
    copyKey(candidate, entry.key());
    maskAlsaHwNumbers(candidate);
    if (std::strcmp(candidate, wanted) == 0) {
      std::fprintf(stderr,
                   "Parsing .qls settings: Could not find exact match for \"%s\", using match "
                   "with different hw value instead: \"%s\".\n",
                   text, entry.key());
      return entry.value;
    }
  }
  return kNoOption;
}

bool PEnum::setFromText(const char* text) {
  OptionsLock options(*this);
  bool result = setValue(parseValue(text));
  // This comes after setValue, because a successful lookup overwrites rememberedKey with the
  // entry's key. The text given is then restored as the remembered name, so a device that is
  // absent, or was matched under another number, keeps the name it was stored with.
  if (std::strncmp(rememberedKey, text, 256) != 0) {
    copyKey(rememberedKey, text);
    setNotDetected(text[0] != '\0' ? text : nullptr);
  }
  return result;
}

const char* PEnum::formatValue(int32_t view, int32_t v) {
  OptionsLock options(*this);
  int32_t n = currentCount();
  const char* text = notDetectedText;
  // The window formats without the pass lock: one reading of the value.
  const int32_t now = liveNow();
  if (n <= 0) {
    // With no options, only the unlisted value in force and "no option" have a text of their own;
    // other numbers are reported as invalid.
    if (v != kNoOption && !(v == now && notInList)) text = "ENUM INVALID";
  } else if (v != kNoOption) {
    for (int32_t i = 0; i < n; ++i) {
      OptionEntry& entry = optionList->item(i);
      if (entry.value != v) continue;
      // The number may match an option while the choice counts as unlisted; the remembered name is
      // then shown instead of that option's text.
      if (v == now && notInList) break;
      text = (entry.shown & 0xFF) == 0 ? "" : entry.shownText();
      break;
    }
  }
  return viewTextf(view, "%s", text);
}

PEnum* PEnum::setOptionList(OptionList* list) {
  if (list == optionList) return this;
  // The atomic store means that a thread reading the pointer atomically sees either the old list
  // or the new one, never a mixture.
  std::atomic_ref<OptionList*>(optionList).store(list, std::memory_order_relaxed);
  setAllVariants();
  return this;
}

// Finds the selection again after the list has changed: by name if one is remembered or unknown
// values are kept, otherwise by number. A name survives a list whose numbers have been handed out
// anew.
void PEnum::setAllVariants() {
  OptionsLock options(*this);
  markListStateChanged();
  bool passFlagWasSet = valueChanged.test(kPassView);
  bool changed = false;
  if (optionList != nullptr && range != 0) {
    if (keepUnknown || rememberedKey[0] != '\0') {
      char key[257];
      // A copy is passed, so the text being loaded stays intact even if the load rewrites
      // rememberedKey.
      copyKey(key, rememberedKey);
      changed = loadSetting(0, key) != 0;
    } else if (live != kNoOption) {
      changed = setValue(live);
    }
  }
  // Finding the selection again is not a new value for the pass; it already learns of the new list
  // through optionsChanged.
  if (changed && !passFlagWasSet) valueChanged.put(kPassView, 0);
}

const char* PEnum::optionText(OptionList* list, int32_t index) {
  if (list != nullptr && index >= 0 && index < list->count()) return list->item(index).shownText();
  return notDetectedText;
}

const char* PEnum::selectedText(OptionList* list) {
  if (!notInList && list != nullptr) {
    const int32_t value = liveNow();
    for (int32_t i = 0; i < list->count(); ++i) {
      // This is the key used for saving, not the translated text. An unlisted choice returns its
      // remembered key below, so an absent device is saved under its own name.
      if (list->item(i).value == value) return list->item(i).key();
    }
  }
  return rememberedKey;
}

void PEnum::markOptionsChanged(int32_t view, uint8_t flag) {
  if (view < 0) {
    optionsChanged.putViews(1);
    // The bits are added to those already waiting for the pass, so an earlier reason is not lost
    // before the pass has taken it.
    optionsChanged.orBits(kPassView, flag);
    valueChanged.putViews(1);
    queueIfBound();
  } else if (view == kPassView) {
    optionsChanged.orBits(kPassView, flag);
  } else {
    optionsChanged.put(view, 1);
    valueChanged.put(view, 1);
    optionsChanged.orBits(kPassView, flag);
    if (view == 0) queueIfBound();
  }
  lastSetVariant = 5;
}

int PEnum::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                            RecordContext*) {
  if (count < 1) return 0;
  // The low half comes first: words of 5 and 1 give 65541, and 55537 with 65535 gives -9999, no
  // option.
  int64_t s = static_cast<int64_t>(words[1]) + 65536 * static_cast<int64_t>(words[2]);
  int32_t value = s >= 0 ? static_cast<int32_t>(s)
                         : static_cast<int32_t>(static_cast<uint32_t>(s + 9999999999LL));
  if (!editableInView(request->view)) return 0;
  return setWithWarning(request->view, value);
}

void PEnum::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                               int32_t* pos) {
  int32_t view = request->view;
  bool options;
  // The flags are taken before the value is read, so a change that arrives in between raises its
  // flag again and goes out next time. A record with options also carries the value, hence the
  // second take.
  if (optionsChanged.take(view)) {
    valueChanged.take(view);
    options = true;
  } else if (context != nullptr && context->sendAll) {
    valueChanged.take(view);
    options = true;
  } else if (valueChanged.take(view)) {
    options = false;
  } else {
    return;
  }
  OptionsLock held(*this);
  out[(*pos)++] = static_cast<int16_t>(live & 0xFFFF);
  out[(*pos)++] = static_cast<int16_t>((static_cast<uint32_t>(live) >> 16) & 0xFFFF);
  if (!options) return;
  int32_t n = currentCount();
  // An unlisted choice adds one entry at the end, with the value kNoOption, flags of 0xFFFF and
  // the "(not detected)" text, so the client has something to show as selected.
  int32_t total = n + (notInList ? 1 : 0);
  out[(*pos)++] = static_cast<int16_t>(total);
  for (int32_t i = 0; i < total; ++i) {
    bool extra = i >= n;
    int32_t value = extra ? kNoOption : optionList->item(i).value;
    out[(*pos)++] = static_cast<int16_t>(value & 0xFFFF);
    out[(*pos)++] = static_cast<int16_t>((static_cast<uint32_t>(value) >> 16) & 0xFFFF);
    out[(*pos)++] = static_cast<int16_t>(extra ? 0xFFFF : optionList->item(i).flags & 0xFFFF);
    out[(*pos)++] = static_cast<int16_t>(extra ? 1 : ((optionList->item(i).shown & 0xFF) != 0));
    const char* text = extra ? notDetectedText : optionList->item(i).shownText();
    int32_t limit = extra ? 256 : optionList->item(i).shownLength();
    int32_t length = static_cast<int32_t>(strnlen(text, static_cast<size_t>(limit)));
    out[(*pos)++] = static_cast<int16_t>(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (int32_t k = 0; k < length; k += 2) {
      out[(*pos)++] = static_cast<int16_t>((bytes[k] << 8) | bytes[k + 1]);
    }
  }
}

void PEnum::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  out[(*pos)++] = (id == kResetMenuId || id == kResetMenu2Id) ? 1 : 0;
}

void PEnum::applyTranslation() {
  Parameter::applyTranslation();
  // The names in the language choice stay as they are, whatever language is in use.
  if (id == kLanguageChoiceId || optionList == nullptr) return;
  // Entries past the current count are translated too, so they are ready when they come on offer.
  for (int32_t i = 0; i < optionList->entryLimit(); ++i) {
    optionList->item(i).translate(model->translations, translatable);
  }
  optionsChanged.putViews(1);
  valueChanged.putViews(1);
  queueIfBound();
  lastSetVariant = 5;
}

void PEnum::exportTranslation(FILE* file, ExportedKeys& exported) {
  if (!translatable) return;
  Parameter::exportTranslation(file, exported);
  if (id == kLanguageChoiceId || optionList == nullptr) return;
  for (int32_t i = 0; i < optionList->entryLimit(); ++i) {
    optionList->item(i).exportTranslation(file, exported, model->translations);
  }
}

bool PEnum::restoreVariant(int32_t view, int32_t variant, int32_t byUser) {
  // Cleared first, so the name of the choice being left cannot show for the restored one.
  std::strcpy(notDetectedText, kNoValueText);
  return ValuedParameter::restoreVariant(view, variant, byUser);
}

bool PEnum::savedForView(int32_t view) {
  OptionsLock options(*this);
  bool result = ValuedParameter::savedForView(view);
  // Without options there is nothing worth saving, unless the choice keeps unknown values and with
  // them a name.
  if (result && currentCount() <= 0) return keepUnknown != 0;
  return result;
}

const char* PEnum::settingValueText(int32_t, int32_t, SettingTextArea& area) {
  OptionsLock options(*this);
  return valueTextf(area, "%.255s", selectedText(optionList));
}

const char* PEnum::liveValueText() {
  if (notInList) return notDetectedText;
  // The window asks without the pass lock while a web request's pass sets
  // the value: one whole read of it, the old value or the new.
  const int32_t value = liveNow();
  for (int32_t i = 0; i < currentCount(); ++i) {
    if (optionList->item(i).value == value) return optionList->item(i).shownText();
  }
  return notDetectedText;
}

void PEnum::writeJson(RemoteRequest* request, std::string& reply) {
  OptionsLock options(*this);
  std::string display = variantText(request->view, 5);
  SettingTextArea area;  // the worker's own: the saver may be formatting meanwhile
  appendJsonValueRecord(reply, display.c_str(), settingValueText(0, 0, area), "enum");
}

bool PEnum::setWithWarning(int32_t view, int32_t v) {
  bool result = validate(v) && setValueForView(view, v);
  if (id == kResetMenuId || id == kResetMenu2Id) {
    // The reset runs whatever the set returned, so picking the entry already in force resets
    // again. It reads live after the set, as the chosen entry selects the scope.
    model->resetScope(live, 0, 1, 1, view);
    if (model->hooks.resetMultibandStates) model->hooks.resetMultibandStates(kMultibandResetMenu);
  }
  return result;
}

int32_t PEnum::fromFloat(float x) {
  // Undoes valueAsFloat. The cast cuts towards zero, so the 0.125 makes up for rounding: with a
  // range of 10, 0.3 may come back as 2.9999998 and still gives 3.
  float v = static_cast<float>(range) * x + (x >= 0 ? 0.125f : -0.125f);
  return static_cast<int32_t>(v);
}

bool PEnum::setFromFloat(float x) {
  int32_t v = fromFloat(x);
  if (v == live) return false;
  // A number from outside carries no name, so the old one must not remain as "(not detected)" if
  // the new value is not found.
  rememberedKey[0] = '\0';
  std::strcpy(notDetectedText, kNoValueText);
  return setValue(v);
}

}  // namespace quillon
