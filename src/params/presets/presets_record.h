#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

struct PageNode;

// How long the presets list waits for the store's mutex, in milliseconds.
inline constexpr int32_t kStoreLockMs = 10000;

// One stored preset as the preset browser shows it.
struct PresetEntryInfo {
  bool builtIn = false;
  int32_t lastLoaded = -1;  // -1: never loaded
  int64_t created = 0;      // seconds; 0 for built-in presets
  const char* stored = "";  // full path of a user preset, file name of a built-in one
  const char* name = "";
  const char* author = "";
  const char* description = "";
};

// The preset store as the presets list record sees it: its mutex, its
// entries in store order (built-in flag and stored text) and the browser's
// way of loading one entry for a view.
//
// The browser's commands reach the store through the remaining members;
// `entry` and `pages` are called with the mutex held, the commands
// without it (the store takes its own locks). `tree` is the instance's
// page-selection tree (its top nodes).
struct PresetStoreAccess {
  std::mutex* mutex = nullptr;
  std::function<int32_t()> count;
  std::function<bool(int32_t index)> builtIn;
  std::function<const char*(int32_t index)> storedText;
  std::function<bool(int32_t view, int32_t index)> load;
  std::function<PresetEntryInfo(int32_t index)> entry;
  // The pages a preset holds, as (page id, 1 or 0) pairs.
  std::function<std::vector<std::pair<int32_t, int32_t>>(int32_t index)> pages;
  std::function<bool(int32_t view, const char* name, const char* author, const char* description)>
      saveNew;
  std::function<bool(int32_t index, const char* name, const char* author, const char* description)>
      editInfo;
  std::function<bool(int32_t view, int32_t index)> remove;
  // The window's preset browser tells which entry it shows (its stored
  // text), or none (empty): a settings export names its file after it.
  std::function<void(const char* stored)> select;
  // ... and whether it lists the recently loaded presets: emptying that
  // list moves its selection to the current settings' empty entry.
  std::function<void(bool recentlyLoaded)> listMode;
  std::vector<PageNode*>* tree = nullptr;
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
  void write(const PresetStoreAccess& store, std::string& reply, const char* liveText, bool hidden);

  bool listRequested = false;
  int32_t presetError = kNoError;
};

}  // namespace quillon
