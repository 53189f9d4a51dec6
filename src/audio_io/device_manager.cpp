#include "audio_io/device_manager.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "audio_io/device.h"
#include "audio_io/io_targets.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

constexpr int32_t kOverseerPriority = static_cast<int32_t>(0x80000014);  // nice 0
constexpr int32_t kProcessingPriority = 9;                               // SCHED_FIFO 9

// How long the end of an instance waits for each thread to let go of it. The
// loop answers within one pass (at most a 250 ms wait plus a chunk); the
// overseer within its one-second period.
constexpr int32_t kStopAcknowledgeMs = 5000;

ThreadFlags defaultStackFlags() {
  ThreadFlags flags;
  flags.defaultStack = true;
  return flags;
}

}  // namespace

InstanceIo::InstanceIo() { sem_init(&stateSemaphore, 0, 0); }

InstanceIo::~InstanceIo() {
  destroyIoGroups(*this);
  sem_destroy(&stateSemaphore);
}

SCDeviceManager::SCDeviceManager()
    : overseer(
          "OverseerThread", [this] { overseerLoop(); }, defaultStackFlags()),
      processingThread(
          "SCProcessingThread", [this] { processingLoop(); }, defaultStackFlags()) {
  initRecursiveMutex(&deviceMutex);
  initRecursiveMutex(&processingMutex);
  initRecursiveMutex(&instanceMutex);
  sem_init(&audioEvent, 0, 0);
  sem_init(&overseerWake, 0, 0);
  sem_init(&startSemaphore, 0, 0);
}

SCDeviceManager::~SCDeviceManager() {
  if (active.load()) shutdown();
  processingThread.stop();
  overseer.stop();
  for (std::atomic<SCDevice*>& slot : devices) delete slot.exchange(nullptr);
  sem_destroy(&audioEvent);
  sem_destroy(&overseerWake);
  sem_destroy(&startSemaphore);
  pthread_mutex_destroy(&deviceMutex);
  pthread_mutex_destroy(&processingMutex);
  pthread_mutex_destroy(&instanceMutex);
}

void SCDeviceManager::start() {
  if (started_) return;
  started_ = true;
  instance.store(nullptr);
  morePending = false;
  instanceCount = 0;
  idleDeviceCount = 0;
  firstSlot = 0;
  if (overseer.start()) overseer.setPriority(kOverseerPriority);
  // The loop may not touch a device before the sound-card library is up.
  sem_wait_ms(&startSemaphore, -1);
  if (processingThread.start()) processingThread.setPriority(kProcessingPriority);
  active = true;
}

SCDeviceManager& deviceManagerInstance() {
  // Never destroyed: device threads and driver callbacks may still reach it
  // while the process exits. Shutdown closes the devices first.
  static SCDeviceManager* manager = new SCDeviceManager();
  return *manager;
}

InstanceIo* openInstanceIo(SCDeviceManager& m) {
  const bool locked = mutex_lock_1s(&m.instanceMutex);
  InstanceIo* io = m.instance.load(std::memory_order_acquire);
  if (io == nullptr) {
    auto* made = new (std::nothrow) InstanceIo();
    if (made == nullptr) {
      std::fprintf(stderr, "Memory allocation of size %d failed.\n",
                   static_cast<int>(sizeof(InstanceIo)));
      std::exit(1);
    }
    // Published by exchange: an opener that went on without the mutex (a
    // close holds it while it waits for the threads) must not put a second
    // record over the first.
    if (m.instance.compare_exchange_strong(io, made, std::memory_order_acq_rel)) {
      io = made;
    } else {
      delete made;
    }
  }
  m.instanceCount.fetch_add(1);
  if (locked) pthread_mutex_unlock(&m.instanceMutex);
  return io;
}

void beginInstanceIo(InstanceIo& io) {
  io.state = kIoDisabled;
  sem_post(&io.stateSemaphore);
  io.runtime.store(nullptr);
  io.resyncState = kResyncNone;
  io.restartFlags[0] = 0;
  io.restartFlags[1] = 0;
  io.state = kIoIdle;
  if (io.inputGroups[0] == nullptr) buildIoGroups(io);
}

void markInstanceIoReady(InstanceIo& io, InstanceRuntime& runtime) {
  if (runtime.common && runtime.common->sampleRate > 0) io.startRate = runtime.common->sampleRate;
  io.runtime.store(&runtime, std::memory_order_release);
  io.state.store(kIoStarting, std::memory_order_release);
}

void closeInstanceIo(SCDeviceManager& m, InstanceIo& io) {
  const bool locked = mutex_lock_1s(&m.instanceMutex);
  // The affinity settings live in the instance's processing object, which
  // goes once this returns. Both threads let go of them first: each reads
  // the setting at the top of a pass and acknowledges the stop below only
  // in a later step, so once both have acknowledged neither still reads it.
  m.overseerAffinity.store(nullptr);
  m.processingAffinity.store(nullptr);
  m.instanceCount.fetch_sub(1);
  int32_t expected = kIoStarting;
  if (!io.state.compare_exchange_strong(expected, kIoStopped) && expected < kIoStopRequested)
    io.state = kIoStopRequested;
  // The loop lets go of the runtime when it acknowledges the stop; without
  // a running loop nobody else holds it.
  int32_t waited = 0;
  while (io.state.load() == kIoStopRequested && waited < kStopAcknowledgeMs) {
    if (!m.processingThread.handle) {
      io.runtime.store(nullptr);
      io.state = kIoStopped;
      break;
    }
    sem_post(&m.audioEvent);
    usleep(10000);
    waited += 10;
  }
  if (io.state.load() == kIoStopRequested)
    std::fprintf(stderr, "The sound-card loop did not release the instance in time.\n");
  io.runtime.store(nullptr);
  // The semaphore may still hold the post of the start-up's pass through
  // Disabled: the state, not the count, says when the overseer is done.
  waited = 0;
  while (io.state.load() != kIoDisabled && waited < kStopAcknowledgeMs && m.overseer.handle) {
    sem_post(&m.overseerWake);
    sem_wait_ms(&io.stateSemaphore, 100);
    waited += 100;
  }
  while (sem_trywait(&io.stateSemaphore) == 0) {
  }
  if (locked) pthread_mutex_unlock(&m.instanceMutex);
}

}  // namespace quillon
