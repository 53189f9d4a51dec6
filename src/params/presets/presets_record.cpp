/*
 * Handles the JSON side of the preset browser: a request either notes that the list is wanted or
 * finds a preset by its shown name and loads it, and a later write reports the result. The two
 * fields carry that state between the calls. Both paths read the entries under the store's lock.
 */
#include "params/presets/presets_record.h"

#include <cstring>

#include "params/model/locks.h"
#include "params/objects/parameter.h"

namespace quillon {

namespace {

// Names that agree in their first 384 characters count as equal.
constexpr size_t kNameCompare = 384;

}  // namespace

const char* presetShownName(bool builtIn, const char* stored) {
  if (builtIn || stored[0] == '\0') return stored;
  const char* name = stored;
  // The result points into `stored` and lives no longer than it. A user preset "a/b\c" is shown as
  // "c"; one that ends in a slash gives an empty name.
  for (const char* p = stored; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

void PresetsRecord::request(const PresetStoreAccess& store, int32_t view, const char* text,
                            bool editable) {
  if (text == nullptr) return;
  // Tested before the edit right, so a read-only view can still ask for the list.
  if (std::strcmp(text, "enumerate") == 0) {
    listRequested = true;
    return;
  }
  if (!editable || store.mutex == nullptr) return;
  // Entries are never read without the store's lock: a time-out reports
  // the request as not loaded.
  if (!lockWithin(*store.mutex, kStoreLockMs)) {
    presetError = kLoadFailed;
    return;
  }
  int32_t match = -1;
  int32_t n = store.count();
  for (int32_t i = 0; i < n && match < 0; ++i) {
    const char* name = presetShownName(store.builtIn(i), store.storedText(i));
    // The first match in store order wins when several folders hold the same file name.
    if (std::strncmp(text, name, kNameCompare) == 0) match = i;
  }
  // Released before the load, because the store takes its own locks there and a std::mutex must
  // not be locked twice by one thread.
  store.mutex->unlock();
  if (match < 0) {
    presetError = kNotFound;
    return;
  }
  presetError = store.load(view, match) ? kNoError : kLoadFailed;
}

void PresetsRecord::write(const PresetStoreAccess& store, std::string& reply, const char* liveText,
                          bool hidden) {
  // A list that cannot be read under the lock waits for the next record.
  if (listRequested && store.mutex != nullptr && lockWithin(*store.mutex, kStoreLockMs)) {
    listRequested = false;
    appendJsonBounded(reply, ", \"presets\": [", false);
    int32_t n = store.count();
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0) appendJsonBounded(reply, ", ", false);
      appendJsonBounded(reply, "\"", false);
      appendJsonBounded(reply, presetShownName(store.builtIn(i), store.storedText(i)), true);
      appendJsonBounded(reply, "\"", false);
    }
    store.mutex->unlock();
    appendJsonBounded(reply, "]", false);
    // A list record carries no value and no error; a pending error stays for the following record.
    return;
  }
  appendJsonBounded(reply, ", \"value\": \"", false);
  appendJsonBounded(reply, hidden ? "" : liveText, true);
  appendJsonBounded(reply, "\", \"type\": \"active_preset\"", false);
  if (presetError == kNotFound) {
    appendJsonBounded(reply, ", \"PRESET_ERROR\": \"Could not find requested preset\"", false);
  } else if (presetError == kLoadFailed) {
    appendJsonBounded(reply, ", \"PRESET_ERROR\": \"Could not load requested preset\"", false);
  }
  presetError = kNoError;
}

}  // namespace quillon
