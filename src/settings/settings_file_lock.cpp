#include "settings/settings_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/settings_text.h"

namespace quillon {

namespace {

// The process id the holder wrote, as "process N"; empty when none.
std::string holderOf(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 ? "process " + std::to_string(pid) : std::string();
}

}  // namespace

SettingsFileLock::Result SettingsFileLock::take(const std::string& path) {
  release();
  holder_.clear();
  reason_.clear();
  lockPath_ = saveTargetOf(path, nullptr) + ".lock";
  // A lock file removed by its holder's stop between this open and the
  // flock would leave this program holding a file nobody else opens: the
  // lock counts only when the path still names the file locked.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      reason_ = lockPath_ + ": " + std::strerror(errno);
      return Result::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) holder_ = holderOf(fd);
      close(fd);
      if (error == EWOULDBLOCK) return Result::Elsewhere;
      reason_ = lockPath_ + ": " + std::strerror(error);
      return Result::Failed;
    }
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && stat(lockPath_.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      const std::string pid = std::to_string(getpid()) + "\n";
      if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The id only names the holder in the other program's message.
      }
      fd_ = fd;
      return Result::Held;
    }
    close(fd);
  }
  reason_ = lockPath_ + ": replaced over and over while it was taken";
  return Result::Failed;
}

void SettingsFileLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: a program that opens it after this finds
  // the name gone and makes its own.
  unlink(lockPath_.c_str());
  close(fd_);
  fd_ = -1;
}

bool removeCutSaveLeftover(const std::string& path, std::string& removed) {
  const std::string target = saveTargetOf(path, nullptr);
  struct stat st;
  if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string fresh = target + ".NEW";
  if (lstat(fresh.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (unlink(fresh.c_str()) != 0) return false;
  removed = fresh;
  return true;
}

}  // namespace quillon
