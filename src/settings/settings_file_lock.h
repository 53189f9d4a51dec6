#pragma once

#include <string>

namespace quillon {

// One running program per settings file: a program that saved over
// another's file would throw away every change the other made. The lock
// is an exclusive flock on "<file>.lock" beside the file a save replaces
// (the end of a chain of links), holding the holder's process id; the
// kernel lets it go when the holder ends, crashed or not, and a clean stop
// removes the file.
class SettingsFileLock {
 public:
  enum class Result {
    Held,       // this program holds it
    Elsewhere,  // another running program holds it
    Failed,     // no lock could be made (a read-only folder): not known
  };

  SettingsFileLock() = default;
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;
  ~SettingsFileLock() { release(); }

  // Takes the lock of the settings file `path`. Elsewhere: `holder` names
  // the other program's process ("process 1234"), when it wrote one.
  Result take(const std::string& path);
  // Removes the lock file and lets the lock go; nothing when not held.
  void release();
  bool held() const { return fd_ >= 0; }
  const std::string& lockPath() const { return lockPath_; }
  const std::string& holder() const { return holder_; }
  const std::string& reason() const { return reason_; }

 private:
  int fd_ = -1;
  std::string lockPath_;
  std::string holder_;
  std::string reason_;
};

// A "<file>.NEW" beside the file a save of `path` replaces, left by a save
// that was cut off (a kill or a power cut before its renames): removed when
// the settings file itself is there, since the save writes that file whole
// or not at all. True, with the removed path, when one was removed.
bool removeCutSaveLeftover(const std::string& path, std::string& removed);

}  // namespace quillon
