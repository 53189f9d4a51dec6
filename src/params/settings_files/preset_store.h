#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "params/presets/presets_record.h"
#include "settings/settings_text.h"

namespace quillon {

class InstanceSession;
class Model;

// Field capacities of a preset's texts, in bytes (UTF-8, cut between
// characters).
constexpr size_t kPresetNameCapacity = 64;
constexpr size_t kPresetDescriptionCapacity = 384;
constexpr size_t kPresetFormatCapacity = 256;
constexpr size_t kPresetSoftwareCapacity = 32;
constexpr size_t kPresetFolderCapacity = 256;
// The active-preset slots: configuration, microphone, repair, processing,
// transmitter.
constexpr int32_t kPresetSlotCount = 5;
constexpr int32_t kProcessingSlot = 3;

// One preset the store knows: a built-in text or a file of the preset
// folder, with the metadata of its "[Preset info]" section.
struct PresetEntry {
  uint8_t tag = 0;
  bool builtIn = false;
  int32_t index = -1;     // in the built-in table, -1 for a file
  int32_t position = -1;  // in the shown list, -1 when not shown
  int32_t id = 0;         // 24-bit identity from the shown name
  int32_t activation = -1;
  std::string path;  // full path of a file, the file name of a built-in text
  std::string name, author, description, format;
  std::string softwareVersion, softwareName, softwareClass;
  bool present = true;
  bool deleted = false;
  int64_t date = 0;
  std::string dateTimeText, dateText;
  // The pages the preset holds, as (page id, 1 or 0), from its contents keys.
  std::vector<std::pair<int32_t, int32_t>> pages;

  void init(uint8_t tag, int32_t index);
  void setPath(std::string_view text);
  // A built-in entry's whole path; a file's name after the last slash or
  // backslash.
  const char* displayName() const;
  void setDate(int64_t seconds);
  void setActivation(int32_t n) { activation = n; }
  std::string activationText() const { return std::to_string(activation); }
  const char* internalText() const { return builtIn ? "Yes" : "No"; }
};

// The 24-bit identity of a shown name: h = c + 37 h over its bytes.
int32_t presetId(std::string_view shownName);

// The presets of one instance: the built-in texts and the ".qls" files of
// its preset folder, the five active-preset slots and the activation
// counter. `lock` guards the lists, the counter and the entries' flags.
class PresetStore {
 public:
  PresetStore(std::string folder, const BuiltInPresets* builtIns);
  ~PresetStore();

  // Creates one entry per built-in text and reads its "[Preset info]";
  // `model` may be null (then no page contents are read).
  void addBuiltInEntries(Model* model);
  // Rebuilds the shown list: user files by date (newest first, equal dates
  // in scan order), then the built-in texts in table order. Returns the
  // shown entry whose path is `path` (null: none asked or none found).
  PresetEntry* rescan(const char* path = nullptr);
  PresetEntry* findByPath(std::string_view path);
  PresetEntry* findById(int32_t id);
  PresetEntry* findByDisplayName(std::string_view name);
  // Activation numbers: the next one for an entry, or raising the counter
  // to a number read back.
  void markActivated(PresetEntry* entry);
  // Sets an entry's activation number under the list lock, which the
  // list's readers hold.
  void setActivation(PresetEntry& entry, int32_t n);
  void raiseActivationCounter(int32_t n) {
    if (n > activationCounter) activationCounter = n;
  }
  // Makes the entry (or none) the active preset of a slot in the model.
  void setActivePreset(PresetEntry* entry, int32_t slot);
  void refreshActiveSlot(int32_t slot);
  void refreshActiveSlots();
  // Marks the preset browser changed for every view (list contents too when
  // `listDiffers`).
  void markPresetMenuChanged(bool listDiffers);
  // "Clear recent presets": no entry keeps its activation number, the
  // counter starts again, a browser listing the recent presets loses its
  // selection, and the settings are marked changed (the list lives in the
  // settings file). The window's thread asks with `waitMs` 0 and never
  // waits: a store lock held by a rescan or a load keeps the request,
  // carried out by a later frame (clearRecentIfPending) or by the rescan
  // that held the lock. True when done now.
  bool clearRecent(int32_t waitMs);
  bool clearRecentIfPending();
  bool clearRecentPending() const { return clearRecentAsked_.load(std::memory_order_acquire); }

  // The presets browser's view of the store.
  PresetStoreAccess* access() { return &access_; }

  InstanceSession* owner = nullptr;
  std::string folder;  // ends in "/"
  const BuiltInPresets* builtIns;
  PresetEntry currentInfo;
  // The preset being described in the save dialog: name, author,
  // description; saving gives it its date and path.
  PresetEntry newPreset;
  // The stored text (path) of the entry the window's preset browser shows,
  // empty for none or for the current settings' pseudo entry.
  std::string browserSelection;
  // Whether that browser lists the recently loaded presets.
  bool browserShowsRecent = false;
  // Guards the two above; held only while one is read or set (after
  // `lock` when both are held).
  std::mutex selectionMutex;
  std::vector<PresetEntry*> shown;
  std::vector<std::unique_ptr<PresetEntry>> all;
  int32_t activationCounter = 0;
  std::recursive_timed_mutex lock;

 private:
  // The shown entry at a place of the list, null outside it.
  PresetEntry* listedEntry(int32_t i);
  PresetStoreAccess access_;
  std::atomic<bool> clearRecentAsked_{false};
  // With `lock` held.
  void clearRecentLocked();
  // The list lock (the access's mutex): guards `shown` and what the
  // list's readers copy of its entries (texts, activation). Held only
  // while they are copied or changed, never across a file; taken after
  // `lock` when both are held.
  std::mutex accessMutex_;
  void fillAccess();
};

// Fills an entry from the "Preset info" section of a map (defaults for
// missing keys; a Name "Imported from Quillon" becomes the file's name).
void readPresetInfo(Model* model, std::string_view path, const SettingsMap& map, PresetEntry& entry,
                    bool builtIn);

// A fresh preset path in `folder`: author "_-_" name "_-_" UTC date and
// time ".qls", other characters than letters, digits and "@!#()" made
// "_"; ".1" ... ".999" before ".qls" when the name is taken. `time` -1 is
// now.
std::string makeUniquePresetPath(std::string_view folder, std::string_view author,
                                 std::string_view name, int64_t time);

// Copies a settings file into the preset folder under a fresh name (its
// "[Preset info]" completed, guarded keys left out) and lists it. A text
// without any section is refused.
bool importPresetFile(InstanceSession& session, const char* path);
// Saves the pages ticked in the include selection of `view` as a new
// preset described by the store's new-preset record, and makes it the
// active preset of the slots whose pages it holds.
bool saveSelectedPagesPreset(InstanceSession& session, int32_t view);

}  // namespace quillon
