#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// What the start-up found in the instance's own settings file, kept for the
// saves of the run. A file that could not be read is never written in that
// run (it may hold the station's settings behind a fault that passes); a
// damaged one is copied byte for byte before the first save replaces it.
// Nor is the file of another running program: one that holds the
// settings file's lock (settings/settings_file_lock.h) when this one
// starts keeps it, and this run saves nothing over it.
struct OwnSettingsFileState {
  bool unreadable = false;
  std::string readPath;  // the file that could not be read (the path or its ".bak")
  std::string reason;    // why
  int64_t skippedSaves = 0;
  bool copyPending = false;
  std::string damagedText;  // the bytes read, until they are copied
  bool inUseElsewhere = false;
  std::string holder;  // "process N", or empty when the holder is not known

  // Forgets what a read found, before the file is read again; whose file
  // it is stays.
  void forgetRead() {
    unreadable = false;
    readPath.clear();
    reason.clear();
    skippedSaves = 0;
    copyPending = false;
    std::string().swap(damagedText);
  }
  bool savesSkipped() const { return unreadable || inUseElsewhere; }
};

// Message-list codes of the settings files: a newer message of a code
// replaces the older one, a success withdraws it.
constexpr int32_t kOwnFileLoadMessage = -40;
constexpr int32_t kOwnFileSaveMessage = -41;
constexpr int32_t kOtherSaveMessage = -42;

}  // namespace quillon
