#include <time.h>

#include <cstdio>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"

namespace quillon {

namespace {

void sleepOneMs() {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

// Waits up to 10 s for the instance to go quiet (Idle or Disabled).
void waitForInstanceDisabled(const InstanceIo& io) {
  const int64_t start = monotonicNowNs();
  bool announced = false;
  for (;;) {
    const int32_t state = io.state.load();
    if (state == kIoIdle || state == kIoDisabled) return;
    const int64_t elapsedMs = (monotonicNowNs() - start) / 1000000;
    if (elapsedMs > 1000 && !announced) {
      std::printf("Waining for instance %d to enter Disabled state...\n", io.instanceNumber + 1);
      std::fflush(stdout);
      announced = true;
    }
    if (elapsedMs > 10000) {
      std::fprintf(stderr,
                   "Instance %d did not enter Disabled state after %d seconds, aborting wait.\n",
                   io.instanceNumber + 1, 10);
      std::fflush(stderr);
      return;
    }
    timespec ts{0, 50000000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace

void SCDeviceManager::shutdown() {
  active = false;
  if (InstanceIo* io = instance.load()) waitForInstanceDisabled(*io);

  overseer.stopFlag.store(1, std::memory_order_seq_cst);
  processingThread.stopFlag.store(1, std::memory_order_seq_cst);
  // Wake both threads until they have seen their stop flags.
  while (processingThread.running && !processingThread.finished.load() &&
         !processingThread.cancelled) {
    sem_post(&audioEvent);
    sleepOneMs();
  }
  while (overseer.running && !overseer.finished.load()) {
    sem_post(&overseerWake);
    sleepOneMs();
  }

  for (int32_t i = firstSlot; i < kDeviceSlots; ++i) {
    delete devices[i].exchange(nullptr, std::memory_order_acq_rel);
  }

  if (InstanceIo* io = instance.exchange(nullptr)) {
    destroyIoGroups(*io);
    delete io;
  }

  processingThread.stop();
  overseer.stop();
  // A later start (the program started again in the same process) brings
  // both threads up anew; without this it returned at once and the new
  // instance was never run.
  restartRequested.store(false);
  started_ = false;
}

bool SCDeviceManager::isDeviceInUse(int32_t hostApiType) {
  InstanceIo* io = instance.load();
  if (io == nullptr) return false;
  bool inUse = false;
  forEachTarget(*io, [&](IoTarget& target) {
    if (inUse || !target.enabled.requested || target.device == nullptr) return;
    inUse = target.device->kind == kSoundCardDevice && target.device->hostApiType() == hostApiType;
  });
  return inUse;
}

}  // namespace quillon
