#pragma once

#include <atomic>
#include <cstdio>
#include <cstring>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/remote_request.h"

namespace quillon {

// A scalar value field written by the model (under the pass lock) and read
// by the window without it: each access is one relaxed atomic, so a reader
// sees the old or the new value whole. The value classes' `assign` stores
// through it; the window reads the live value with `liveNow`.
template <typename T>
inline void storeValue(T* dst, T v) {
  std::atomic_ref<T>(*dst).store(v, std::memory_order_relaxed);
}
template <typename T>
inline T loadValue(const T& src) {
  return std::atomic_ref<T>(const_cast<T&>(src)).load(std::memory_order_relaxed);
}

// Value variants: 0 and 1 the construction default, 2 the value last loaded
// from a settings file, 3 and 4 the factory default, 5 the live value.
enum ValueVariant : int32_t {
  VARIANT_DEFAULT_COPY = 0,
  VARIANT_DEFAULT = 1,
  VARIANT_LOADED = 2,
  VARIANT_FACTORY_COPY = 3,
  VARIANT_FACTORY = 4,
  VARIANT_LIVE = 5,
};

// Shows the modification warning `warningId` in a view and marks the
// instance modified, which restarts the auto-save quiet period.
void warnOnModify(Parameter* param, int32_t warningId, int32_t view);

// A parameter that holds a value of type T: the live value, its three
// stored variants, the per-view edit rights of remote views, the names it
// is stored under and its key. Each value type supplies equals, assign,
// parseValue, fromFloat and the texts.
template <typename T>
class ValuedParameter : public Parameter {
 public:
  ValuedParameter(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                  int32_t kind, const char* name, const char* key, const TextPair* sectionNames,
                  const TextPair* entryNames)
      : Parameter(model, visibilityMask, editMask, id, kind, name) {
    copyPair(&sections, sectionNames, sectionText);
    copyPair(&entries, entryNames, entryText);
    std::memset(keyText, 0, sizeof keyText);
    if (key != nullptr) std::strncpy(keyText, key, 8);
  }

  // ---- value operations, in slot order ----
  virtual T getValue(int32_t variant) {
    switch (variant) {
      case 0:
      case 1:
        return defaultValue;
      case 2:
        return unlockedRead(lastLoaded);
      case 3:
      case 4:
        return factoryDefault;
      default:
        // The window reads the live value for display without the pass
        // lock.
        return unlockedRead(live);
    }
  }
  virtual bool setValue(T v) {
    if (equals(live, v) || !settable) return false;
    return assignLive(v);
  }
  virtual bool setWithWarning(int32_t view, T v) {
    if (!validate(v)) return false;
    return setValueForView(view, v);
  }
  virtual const char* formatValue(int32_t view, T v) = 0;
  virtual bool isOwnKind() = 0;
  virtual bool equals(T a, T b) = 0;
  virtual void assign(T* dst, T v) = 0;
  virtual T parseValue(const char* text) = 0;
  virtual bool setFromText(const char* text) { return setValue(parseValue(text)); }
  virtual T fromFloat(float x) = 0;
  virtual bool setFromFloat(float x) { return setValue(fromFloat(x)); }
  virtual bool validate(T) { return true; }

  // ---- base slots the template implements ----
  void updateViewMembership(int32_t view = kAllViews) override {
    Parameter::updateViewMembership(view);
    refreshEditRights(editRight, remoteEditable, view);
  }
  bool checkStoredVariant() override {
    if (enabled || !hasFactoryDefault || !equals(getValue(5), factoryDefault)) return false;
    restoreVariant(-1, 1, 0);
    return true;
  }
  const char* variantText(int32_t view, int32_t variant) override {
    return formatValue(view, getValue(variant));
  }
  bool styleBitA() override { return markBits == 2 || markBits == 3; }
  bool styleBitB() override { return markBits == 1 || markBits == 3; }
  Parameter* setStyle(int32_t style) override {
    markBits = style;
    return this;
  }
  bool restoreVariant(int32_t view, int32_t variant, int32_t byUser) override {
    if (!settable || markBits == 0) return false;
    if (variant == 4 && equals(factoryDefault, defaultValue)) {
      lastSetVariant = 4;
      return false;
    }
    if (variant == 3 || variant == 4) storeLastLoaded(factoryDefault);
    if (variant == 0) storeLastLoaded(defaultValue);
    bool changed = setValue(variant == 1 ? defaultValue : lastLoaded);
    if (changed && byUser) warnOnModify(this, warningId, view);
    lastSetVariant = variant;
    return changed;
  }
  bool matchesVariant(int32_t variant) override {
    if (lastSetVariant == variant) return true;
    // The window asks this (a control's marks for "differs from the
    // default" and "from the loaded value") without the pass lock while a
    // web request sets the value.
    if (equals(unlockedRead(live), getValue(variant))) return true;
    if (lastSetVariant == 5) return false;
    return equals(getValue(lastSetVariant), getValue(variant));
  }
  bool loadsFrom(bool wholeSettings) override {
    return loadedAlways || (wholeSettings && loadedFromFullSettings);
  }
  bool loadsForView(bool wholeSettings, int32_t view) override {
    return loadsFrom(wholeSettings) && (view < 0 || editRight.test(view));
  }
  Parameter* setLoadedAlways(bool on) override {
    loadedAlways = on;
    return this;
  }
  Parameter* setLoadedFromFullSettings(bool on) override {
    loadedFromFullSettings = on;
    return this;
  }
  bool editableInView(int32_t view) override {
    return remoteEditable && (view < 0 || editRight.test(view));
  }
  Parameter* setRemoteEditable(bool on) override {
    if (remoteEditable != on) {
      remoteEditable = on;
      markEditableChanged(-1);
    }
    return this;
  }
  void markEditableChanged(int32_t view) override { markEditFlags(editRightChanged, view); }
  bool takeEditableChanged(int32_t view) override { return editRightChanged.take(view); }
  const char* sectionName() override { return sectionText; }
  const TextPair* sectionPair() override { return &sections; }
  const TextPair* entryPair(int32_t) override { return &entries; }
  int valueCount() override { return 1; }
  const char* entryName(int32_t) override { return entryText; }
  bool isSaved() override { return saved; }
  bool savedForView(int32_t view) override { return saved && (view < 0 || visible.test(view)); }
  Parameter* setSaveMode(bool on) override {
    saved = on;
    return this;
  }
  int loadSetting(int32_t, const char* text) override {
    bool result = setFromText(text);
    if (equals(lastLoaded, live)) {
      lastSetVariant = 2;
      return result;
    }
    bool wasActive = isActive();
    assign(&lastLoaded, live);
    if (!result) markValueChangedAll();
    reportActiveChange(wasActive);
    lastSetVariant = 2;
    return result;
  }
  bool hasValue() override { return true; }
  const char* key() override { return keyText; }
  bool excluded() override { return excludeFlag && saved; }
  Parameter* setExcluded(bool on) override {
    excludeFlag = on;
    return this;
  }
  int applyFloatValue(int32_t index, float x) override {
    int32_t m = lastSetVariant;
    if (m != 5 && x != valueAsFloat(index)) m = 5;
    bool result = setFromFloat(x);
    lastSetVariant = m;
    return result;
  }
  bool conditionBlocks() override {
    T v = getValue(5);
    return equals(v, defaultValue) && equals(lastLoaded, v);
  }
  void writeJson(RemoteRequest* request, std::string& reply) override {
    appendJsonBounded(reply, ", \"value_text\": \"", false);
    appendJsonBounded(reply, variantText(request->view, 5), true);
    appendJsonBounded(reply, "\"", false);
  }
  void applyJson(RemoteRequest* request, const char* text) override {
    if (text == nullptr) return;
    T v = parseValue(text);
    if (!editableInView(request->view)) return;
    setWithWarning(request->view, v);
  }

  // ---- non-virtual members ----
  // The unconditional tail of setValue.
  bool assignLive(T v) {
    bool wasActive = isActive();
    assign(&live, v);
    markValueChangedAll();
    reportActiveChange(wasActive);
    return true;
  }
  void storeLastLoaded(T v) {
    if (equals(lastLoaded, v)) return;
    bool wasActive = isActive();
    assign(&lastLoaded, v);
    markValueChangedAll();
    reportActiveChange(wasActive);
  }
  ValuedParameter* setFactoryDefault(T v) {
    if (equals(factoryDefault, v)) return this;
    hasFactoryDefault = true;
    assign(&factoryDefault, v);
    markValueChangedAll();
    return this;
  }
  bool setValueForView(int32_t view, T v) {
    if (!setValue(v)) return false;
    warnOnModify(this, warningId, view);
    return true;
  }
  ValuedParameter* setWarningId(int32_t warning) {
    warningId = warning;
    return this;
  }

  // The live value as a thread without the pass lock reads it (the window,
  // for display).
  T liveNow() const requires std::is_scalar_v<T> { return loadValue(live); }
  // A value field the pass writes (through `assign`), read off the pass:
  // one atomic load for a scalar.
  static T unlockedRead(const T& field) {
    if constexpr (std::is_scalar_v<T>)
      return loadValue(field);
    else
      return field;
  }

  T live{};
  T defaultValue{};
  T factoryDefault{};
  T lastLoaded{};
  bool remoteEditable = true;
  int32_t markBits = 3;
  // Set by the passes under their lock, read by a load or save that holds
  // only the settings lock.
  StateFlag saved{true};
  bool loadedAlways = true;
  bool loadedFromFullSettings = false;
  TextPair sections;
  TextPair entries;
  char sectionText[101];
  char entryText[101];
  char keyText[9];
  bool excludeFlag = true;
  int32_t warningId = -1;
  bool hasFactoryDefault = false;

 protected:
  // Stores the four value fields at construction.
  void initValue(T v) {
    assign(&live, v);
    assign(&defaultValue, v);
    assign(&factoryDefault, v);
    assign(&lastLoaded, v);
  }
  // Formats into the caller's area.
  template <typename... Args>
  static const char* valueTextf(SettingTextArea& area, const char* format, Args... args) {
    std::snprintf(area.text, kValueTextSize, format, args...);
    return area.text;
  }
  // Formats into the view's reply buffer.
  template <typename... Args>
  const char* viewTextf(int32_t view, const char* format, Args... args) {
    char* out = viewText(view < 0 ? 0 : view);
    std::snprintf(out, kViewTextLimit, format, args...);
    return out;
  }

 private:
  static void copyPair(TextPair* dst, const TextPair* src, char* written) {
    if (src != nullptr) {
      *dst = *src;
    } else {
      setPair(dst, nullptr, nullptr);
    }
    const char* text = dst->second[0] != '\0' ? dst->second : dst->first;
    std::memset(written, 0, 101);
    std::strncpy(written, text, 100);
  }
};

}  // namespace quillon
