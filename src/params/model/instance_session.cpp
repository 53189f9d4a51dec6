/*
 * Runs the session's auto-save and its setup and teardown. A change sets the pending flag and
 * posts the semaphore; the post ends the thread's current wait, so the quiet period starts over,
 * and a wait that runs out saves if the flag is set. Stopping wakes the thread through the same
 * semaphore. destroy stops a started instance before it releases the GUI state and ends the
 * thread, and the destructor ends the thread before destroying the semaphore it waits on.
 */
#include "params/model/instance_session.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"

namespace quillon {

namespace {

// Waits on the semaphore for at most `ms` milliseconds; true when posted.
bool waitOnSemaphore(sem_t* semaphore, int32_t ms) {
  // sem_timedwait takes an absolute deadline on the realtime clock, not a duration.
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // tv_nsec must stay below one billion or sem_timedwait rejects the deadline. 1500 ms added at
  // 0.7 s into a second gives 1.2 billion, which carries over to 2 s and 0.2 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(semaphore, &deadline) != 0) {
    // A signal only interrupts the wait; the deadline is absolute, so waiting again does not
    // lengthen it.
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool lockListMutex(std::mutex& mutex) { return lockWithin(mutex, 1000); }

InstanceSession::InstanceSession() {
  sem_init(&autoSaveSemaphore, 0, 0);
  reset();
}

InstanceSession::~InstanceSession() {
  stopAutoSave();
  sem_destroy(&autoSaveSemaphore);
}

void InstanceSession::postCommand(bool pending) {
  autoSavePending = pending;
  sem_post(&autoSaveSemaphore);
}

void InstanceSession::markModifiedByUser() {
  modified = true;
  postCommand(true);
}

void InstanceSession::markViewObjectsChanged(int32_t view) {
  for (uint8_t* bytes : viewObjects) {
    bytes[view] = 1;
    bytes[view + 1] = 1;
  }
}

void InstanceSession::reset() {
  modified = false;
  changeList.clear();
  liveDisplays.clear();
  slowWaveDisplays.clear();
  popupList.clear();
  miniList.clear();
  buttonList.clear();
  presetStore = nullptr;
  boundCount = 0;
  processing = nullptr;
  model = nullptr;
  runtimeHolder = nullptr;
  started = false;
  for (std::u32string& text : viewTexts) {
    text.clear();
    text.reserve(192);
  }
}

void InstanceSession::destroy() {
  if (started && stopInstance) stopInstance(*this);
  started = false;
  clearState();
  stopAutoSave();
}

void InstanceSession::clearState() {
  if (guiState != nullptr && releaseGuiState != nullptr) releaseGuiState(guiState);
  guiState = nullptr;
}

bool InstanceSession::autoSaveRound(const AutoSaveWait& wait, const std::function<void()>& save) {
  bool posted = wait(kAutoSaveQuietMs);
  if (autoSaveThread.stopRequested()) return false;
  // The exchange clears the flag before the save starts, so a change made while the file is being
  // written sets it again and gets a save after a later quiet period.
  if (!posted && autoSavePending.exchange(false)) {
    save();
#if defined(__GLIBC__)
    // Writing the file builds its whole text in memory: hand the freed pages
    // back, or the first save leaves the process about 1.2 MB larger for
    // good (the saving thread's own arena).
    malloc_trim(0);
#endif
  }
  return true;
}

void InstanceSession::startAutoSave(std::function<void()> save, AutoSaveWait wait) {
  // Ends the thread of an earlier start before its body is replaced below.
  stopAutoSave();
  if (!wait) wait = [this](int32_t ms) { return waitOnSemaphore(&autoSaveSemaphore, ms); };
  autoSaveThread.body = [this, save = std::move(save), wait = std::move(wait)] {
    while (autoSaveRound(wait, save)) {
    }
  };
  if (autoSaveThread.start()) autoSaveThread.setPriority(kAutoSavePriority);
}

void InstanceSession::stopAutoSave() {
  if (autoSaveThread.handle == 0) return;
  // The stop flag is raised before the wake-up so the round that wakes ends.
  autoSaveThread.stopFlag.store(1, std::memory_order_release);
  sem_post(&autoSaveSemaphore);
  autoSaveThread.stop();
}

void instanceFolderPath(char* path, int32_t number) {
  const size_t size = 256;
  size_t length = strnlen(path, size - 1);
  path[length] = '\0';
  // The extension comes off first so the folder name can follow the base: "/a/base.rc" with number
  // 2 becomes "/a/base.instances/instance_003.rc", and with number 0 it ends as "/a/base.rc"
  // again.
  if (length > 2 && std::strcmp(path + length - 3, ".rc") == 0) path[length - 3] = '\0';
  auto append = [&](const char* text) {
    size_t used = std::strlen(path);
    std::snprintf(path + used, size - used, "%s", text);
  };
  if (number > 0) {
    append(".instances");
    mkdir(path, 0770);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "/instance_%03d", number + 1);
    append(suffix);
  }
  append(".rc");
}

}  // namespace quillon
