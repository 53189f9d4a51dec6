#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The preset store as the presets list record sees it: its mutex, its
// entries in store order (built-in flag and stored text) and the browser's
// way of loading one entry for a view.
struct PresetStoreAccess {
  std::mutex* mutex = nullptr;
  std::function<int32_t()> count;
  std::function<bool(int32_t index)> builtIn;
  std::function<const char*(int32_t index)> storedText;
  std::function<bool(int32_t view, int32_t index)> load;
};

// The shown name of a preset: a user preset's file name (the stored text
// after its last slash or backslash), a built-in preset's whole text.
const char* presetShownName(bool builtIn, const char* stored);

// The JSON side of the preset browser parameter: "enumerate" asks for the
// list of preset names, any other text makes the preset of that name the
// active one. The two fields are shared by all views: the next record of
// any view carries and clears them.
class PresetsRecord {
 public:
  enum : int32_t { kNoError = 0, kNotFound = 1, kLoadFailed = 2 };

  // The request of a view with the value text (null: nothing).
  void request(const PresetStoreAccess& store, int32_t view, const char* text, bool editable);
  // The members of the record: the list, or the value and a pending error.
  void write(const PresetStoreAccess& store, std::string& reply, const char* liveText,
             bool hidden);

  bool listRequested = false;
  int32_t presetError = kNoError;
};
