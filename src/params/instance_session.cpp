/*
 * Holds the resettable state of one session and saves its changes from a worker thread once
 * editing pauses. A user edit sets the pending flag and posts the semaphore; each post the worker
 * takes starts a new quiet wait, and only a wait that ends without a post runs the save callback.
 * Starting again first stops and joins the previous worker.
 */
#include "params/instance_session.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "params/locks.h"
#include "params/model.h"
#include "params/parameter.h"
#include "params/utf.h"

namespace {

// Waits on the semaphore for at most `ms` milliseconds; true when posted.
bool waitOnSemaphore(sem_t* semaphore, int32_t ms) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // sem_timedwait rejects a nanosecond field of a full second or more: 1500 ms from 10.7 s gives
  // 11 s + 1.2 s, carried to 12.2 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The deadline is absolute, so retrying after a signal doesn't lengthen the wait.
  while (sem_timedwait(semaphore, &deadline) != 0) {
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
  // The worker's default wait uses the semaphore, so the join comes before its destruction.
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

void InstanceSession::setSearchText(int32_t view, const char* utf8) {
  std::u32string& text = viewTexts[view];
  utf8ToUtf32String(text, utf8);
  lowerInPlace(text);
  if (model == nullptr) return;
  for (int32_t i = 0; i < model->count(); ++i) model->at(i)->refreshSearchHit(view);
}

bool InstanceSession::autoSaveRound(const AutoSaveWait& wait,
                                    const std::function<void()>& save) {
  bool posted = wait(kAutoSaveQuietMs);
  if (autoSaveStop) return false;
  // The flag is cleared before saving, so an edit made during the save sets it again and gets its
  // own save.
  if (!posted && autoSavePending.exchange(false)) save();
  return true;
}

void InstanceSession::startAutoSave(std::function<void()> save, AutoSaveWait wait) {
  stopAutoSave();
  if (!wait) wait = [this](int32_t ms) { return waitOnSemaphore(&autoSaveSemaphore, ms); };
  autoSaveStop = false;
  autoSaveThread = std::thread([this, save = std::move(save), wait = std::move(wait)] {
    pthread_setname_np(pthread_self(), "Model AutoSave");
    while (autoSaveRound(wait, save)) {
    }
  });
}

void InstanceSession::stopAutoSave() {
  if (!autoSaveThread.joinable()) return;
  // Set before the post, so the woken round sees it and ends without saving; a save already
  // running finishes before the join returns.
  autoSaveStop = true;
  sem_post(&autoSaveSemaphore);
  autoSaveThread.join();
}
