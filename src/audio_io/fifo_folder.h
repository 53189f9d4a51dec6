#pragma once

#include <string>

namespace quillon {

// The folder a device's named pipes live in. The user's runtime folder
// (XDG_RUNTIME_DIR) is private to the user already; without it the pipes go
// into a folder of their own made with mkdtemp under /tmp (mode 0700), never
// straight into the shared /tmp, where another user could create or swap a
// pipe of the same name first.
class FifoFolder {
 public:
  FifoFolder() = default;
  ~FifoFolder() { release(); }
  FifoFolder(const FifoFolder&) = delete;
  FifoFolder& operator=(const FifoFolder&) = delete;

  // Chooses the folder (making the private one when needed). False, with
  // `error` filled, when the private folder cannot be made.
  bool prepare(std::string& error);
  // Removes the private folder (it must be empty by then: the pipes are
  // unlinked first) and forgets the choice.
  void release();

  const std::string& path() const { return path_; }
  bool ownsFolder() const { return owned_; }

 private:
  std::string path_;
  bool owned_ = false;
};

}  // namespace quillon
