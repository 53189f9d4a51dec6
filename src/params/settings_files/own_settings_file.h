#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// What the start-up found in the instance's own settings file, kept for the
// saves of the run. A file that could not be read is never written in that
// run (it may hold the station's settings behind a fault that passes); a
// damaged one is copied byte for byte before the first save replaces it.
struct OwnSettingsFileState {
  bool unreadable = false;
  std::string readPath;  // the file that could not be read (the path or its ".bak")
  std::string reason;    // why
  int64_t skippedSaves = 0;
  bool copyPending = false;
  std::string damagedText;  // the bytes read, until they are copied
};

// Message-list codes of the settings files: a newer message of a code
// replaces the older one, a success withdraws it.
constexpr int32_t kOwnFileLoadMessage = -40;
constexpr int32_t kOwnFileSaveMessage = -41;
constexpr int32_t kOtherSaveMessage = -42;

}  // namespace quillon
