#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"

namespace quillon {

// A device whose open and start results the test chooses, counting calls.
class FakeDevice : public SCDevice {
 public:
  FakeDevice(int32_t kind, bool hasInput, bool hasOutput, SCDeviceManager* owner)
      : SCDevice(kind, hasInput, hasOutput) {
    manager = owner;
  }
  const char* name() const override { return "fake"; }
  bool open() override {
    ++opens;
    if (inputRing != nullptr) inputRing->size = ringSize;
    return openResult;
  }
  bool start() override {
    ++starts;
    return startResult;
  }
  bool stop() override {
    ++stops;
    return true;
  }
  bool selectionValid() const override { return valid; }

  int32_t ringSize = 1024;
  bool openResult = true;
  bool startResult = true;
  bool valid = true;
  int32_t opens = 0;
  int32_t starts = 0;
  int32_t stops = 0;
};

inline int32_t semaphoreValue(sem_t* sem) {
  int value = 0;
  sem_getvalue(sem, &value);
  return value;
}

// Takes every pending post of a semaphore.
inline void drainSemaphore(sem_t* sem) {
  while (sem_trywait(sem) == 0) {
  }
}

// Holds a mutex on a thread of its own until released, as a holder that
// is stuck (a driver call that never returns) would. `whileHeld` runs over
// and over meanwhile: what that holder reads under the mutex, so that the
// thread sanitizer sees a write that does not take it.
class MutexHolder {
 public:
  explicit MutexHolder(pthread_mutex_t* mutex, std::function<void()> whileHeld = {}) {
    sem_init(&held_, 0, 0);
    thread_ = std::thread([this, mutex, whileHeld = std::move(whileHeld)] {
      pthread_mutex_lock(mutex);
      sem_post(&held_);
      while (!release_.load()) {
        if (whileHeld) whileHeld();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      pthread_mutex_unlock(mutex);
    });
    while (sem_wait(&held_) != 0) {
    }
  }
  ~MutexHolder() {
    release();
    sem_destroy(&held_);
  }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;
  // Returns once the mutex is free again.
  void release() {
    if (!thread_.joinable()) return;
    release_ = true;
    thread_.join();
  }

 private:
  sem_t held_;
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// An instance record with its seven groups.
struct TestInstance {
  TestInstance() : io(std::make_unique<InstanceIo>()) { buildIoGroups(*io); }
  ~TestInstance() { destroyIoGroups(*io); }
  InputTarget& input(int32_t group, int32_t slot) { return *io->inputGroup(group)->target(slot); }
  OutputTarget& output(int32_t group, int32_t slot) {
    return *io->outputGroup(group)->target(slot);
  }
  std::unique_ptr<InstanceIo> io;
};

// Gives a device's input ring buffers of `size` positions for the channels
// in use (what the overseer's upkeep does after an open).
inline void openInputChannels(SCDevice& device, int32_t size, std::initializer_list<int32_t> used,
                              int32_t openedChannels) {
  DeviceInputRing& ring = *device.inputRing;
  ring.size = size;
  for (int32_t c : used) {
    ring.channelInUse[c] = {true, true};
    ring.channelUsers[c] = {1, 1};
  }
  ring.channels = {openedChannels, openedChannels};
  maintainDeviceRings(&device);
}

}  // namespace quillon
