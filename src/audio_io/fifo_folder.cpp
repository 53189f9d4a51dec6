/*
 * Picks the folder for named pipes: the user's runtime folder is only borrowed, while one made
 * under /tmp is owned and removed again on release.
 */
#include "audio_io/fifo_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillon {

bool FifoFolder::prepare(std::string& error) {
  // Resets owned_ as well, so a borrowed folder chosen next is not one that release would try to
  // remove.
  release();
  const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeFolder != nullptr && runtimeFolder[0] != '\0') {
    path_ = runtimeFolder;
    return true;
  }
  char folder[] = "/tmp/quillon-pipes-XXXXXX";
  if (mkdtemp(folder) == nullptr) {  // mkdtemp makes it with mode 0700
    error = std::string("Cannot make a folder for the FFmpeg pipes: ") + std::strerror(errno);
    return false;
  }
  path_ = folder;
  owned_ = true;
  return true;
}

void FifoFolder::release() {
  if (owned_) rmdir(path_.c_str());
  owned_ = false;
  path_.clear();
}

}  // namespace quillon
