#include "audio_io/overseer.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/model_hooks.h"
#include "runtime/threads.h"
#include "runtime/timed_lock.h"
#include "settings/processing_settings.h"

namespace quillon {

SoundCardLibraryHooks soundCardLibraryHooks;

namespace {

void overseerSleepMs(int64_t ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void initialiseLibrary() {
  if (soundCardLibraryHooks.initialise != nullptr) soundCardLibraryHooks.initialise();
}

void terminateLibrary() {
  if (soundCardLibraryHooks.terminate != nullptr) soundCardLibraryHooks.terminate();
}

// One line in the program's log when an enabled target cannot use its
// device: its device is missing or reports an error. Each text once, until
// the target reports another.
void reportTargetText(IoTarget& target) {
  char text[kTargetTextBytes];
  loadSharedText(target.hasError() ? target.errorText : target.deviceText, kTargetTextBytes, text,
                 sizeof text);
  if (text[0] == 0 || std::strncmp(text, target.reportedText, kTargetTextBytes) == 0) return;
  std::snprintf(target.reportedText, kTargetTextBytes, "%s", text);
  const char* group = target.group != nullptr ? target.group->name() : "I/O";
  if (target.slot > 0)
    std::fprintf(stderr, "%s %d: %s\n", group, target.slot + 1, text);
  else
    std::fprintf(stderr, "%s: %s\n", group, text);
}

// Binds a target that the configuration handed over to the device its
// record selects. Called with the device mutex held.
void bindTarget(IoTarget& target, SCDeviceManager& manager) {
  const int32_t id = target.deviceNumber.requested;
  if (id < 0) target.setErrorText("Sound card not detected");
  SCDevice* device = manager.device(id);
  if (target.deviceNumber.changed()) target.deviceNumber.acknowledge();
  if (device != target.device) target.deviceChanged = 1;
  target.device = device;
  if (device == nullptr) {
    target.streamingDevice = 1;
    IoTarget::clearText(target.deviceText);
    reportTargetText(target);
    return;
  }
  target.streamingDevice = device->kind == kStreamingOutputDevice;
  target.setDeviceText(device->errorText);
  if (target.converter == nullptr && device->kind != kStreamingOutputDevice &&
      target.group != nullptr && target.group->followsClock()) {
    // Handed over under the pass's hold of the device mutex: the sound-card
    // loop and the collect threads look the converter up under it.
    target.converter = createRateTracker();  // ends the program when memory is out
  }
  target.storeClockRatio(device->clockRatio);
  target.attach();
  reportTargetText(target);
}

// What a pass rewrites in the targets: the stop, the detaching of the
// targets handed over and their binding. Called with the device mutex held.
// True when the instance's targets are live (their groups built, the
// instance running or stopping): the pass then finishes them at its end.
bool rewriteTargets(SCDeviceManager& manager, InstanceIo* io) {
  if (io != nullptr && io->state == kIoStopped) {
    io->state = kIoStopping;
    applyIoConfiguration(*io, false);
    io->resyncState = 0;
    io->restartFlags[0] = 0;
    forEachTarget(*io, [](IoTarget& target) {
      if (target.phase == kPhaseRequested) target.phase = kPhaseApplying;
      target.clearSelection();
      if (target.device != nullptr && target.phase == kPhaseApplying) target.detach();
      if (target.phase == kPhaseApplying) target.phase = kPhaseDone;
    });
    applyIoConfiguration(*io, false);
  }

  const int32_t state = io != nullptr ? io->state.load() : kIoIdle;
  const bool live = state >= kIoRunning && state <= kIoStopping;
  if (io != nullptr && live) {
    forEachTarget(*io, [](IoTarget& target) {
      if (target.phase == kPhaseRequested) target.phase = kPhaseApplying;
    });
    // The phase first: the configuration step writes a target's fields
    // while its phase is idle and hands it over by the phase (atomic), so
    // only a target handed over may be read here.
    forEachTarget(*io, [](IoTarget& target) {
      if (target.phase == kPhaseApplying && target.device != nullptr) target.detach();
    });
  }
  if (io != nullptr && state == kIoRunning) {
    forEachTarget(*io, [&manager](IoTarget& target) {
      if (target.phase == kPhaseApplying && target.enabled.requested) bindTarget(target, manager);
    });
  }
  return io != nullptr && live;
}

// Every device with channels in use reopens, or with `soundCardsOnly` only
// those of the sound-card library.
void markDevicesForReopen(SCDeviceManager& manager, bool soundCardsOnly) {
  for (auto& slot : manager.devices) {
    SCDevice* device = slot.load();
    if (device == nullptr || (soundCardsOnly && device->kind != kSoundCardDevice)) continue;
    device->needsReopen = device->channelsInUse() > 0;
  }
}

void closeAll(SCDeviceManager& manager) {
  for (auto& slot : manager.devices) {
    if (SCDevice* device = slot.load()) closeIfNeeded(device);
  }
}

void restartLibrary(SCDeviceManager& manager, int64_t nowNs) {
  if (soundCardLibraryHooks.terminate == nullptr || soundCardLibraryHooks.terminate()) {
    if (soundCardLibraryHooks.clearEnumerationCache != nullptr) {
      soundCardLibraryHooks.clearEnumerationCache();
    }
    // A card library brought up again too soon after a stream closed finds
    // the card still busy.
    const int64_t closed = manager.lastStreamCloseTime.load();
    if (closed != 0 && nowNs - closed < 5000000000LL) {
      overseerSleepMs(5000 - (nowNs - closed) / 1000000);
      manager.lastStreamCloseTime = 0;
    }
    initialiseLibrary();
  }
  InstanceIo* io = manager.instance.load();
  if (io != nullptr && io->state == kIoRunning && modelHooks.buildDeviceLists != nullptr) {
    modelHooks.buildDeviceLists(*io, 0);
  }
  for (int32_t i = manager.firstSlot; i < kDeviceSlots; ++i) {
    SCDevice* device = manager.devices[i].load();
    if (device != nullptr && device->kind == kSoundCardDevice &&
        soundCardLibraryHooks.markAbsent != nullptr) {
      soundCardLibraryHooks.markAbsent(*device);
    }
  }
}

// Tells the pages of every target on a device that it opened.
void reportOpened(SCDevice& device) {
  if (modelHooks.deviceOpened == nullptr) return;
  const int32_t rate = device.sampleRate.requested;
  const int32_t block = device.largestBlockSeen.load();
  if (DeviceInputRing* ring = device.inputRing) {
    for (auto& slot : ring->readers) {
      InputTarget* reader = slot.load();
      if (reader != nullptr && reader->config != nullptr) {
        modelHooks.deviceOpened(*reader->config, rate, block, -1, 0.0f);
      }
    }
  }
  if (DeviceOutputRing* ring = device.outputRing) {
    OutputTarget* previous = nullptr;
    for (const auto& source : ring->channelSource) {
      OutputTarget* target = source.requested;
      if (target == nullptr || target == previous || target->config == nullptr) continue;
      previous = target;
      // The sound-card loop sets the length meanwhile (updateDevice).
      modelHooks.deviceOpened(*target->config, rate, block, -1,
                              loadSetting(target->bufferSeconds.requested));
    }
  }
}

}  // namespace

void overseerStart(SCDeviceManager& manager) {
  manager.lastDeviceTick = 0;
  initialiseLibrary();
}

void overseerPass(SCDeviceManager& manager, int64_t nowNs, bool stopping) {
  InstanceIo* io = manager.instance.load();

  // Targets are rewritten only under the device mutex: the sound-card loop,
  // the collect threads and the pages read them under it. A mutex that
  // cannot be had in a second leaves every target as it is (the stop and
  // the handed-over targets wait in their phases for the next pass), so the
  // devices are still looked after while a stuck holder keeps it.
  bool live = false;
  if (mutex_lock_1s(&manager.deviceMutex)) {
    live = rewriteTargets(manager, io);
    pthread_mutex_unlock(&manager.deviceMutex);
  }

  manager.tickDevices(nowNs);

  if (!stopping) {
    if (manager.restartRequested.exchange(false)) {
      manager.devicesChanged = 0;
      markDevicesForReopen(manager, false);
      closeAll(manager);
      restartLibrary(manager, nowNs);
    } else if (manager.devicesChanged.exchange(0) != 0) {
      manager.restartRequested = false;
      // A device made for one target leaves the others alone: an FFmpeg
      // process reopened would start its input file again or overwrite its
      // output file. The sound cards share one library and reopen together.
      markDevicesForReopen(manager, true);
      closeAll(manager);
    } else if (soundCardLibraryHooks.rescanDue != nullptr &&
               soundCardLibraryHooks.rescanDue(manager, nowNs)) {
      // A card that cannot come back through its own reopen (a JACK server
      // restarted, a card missing from the list) comes back through the
      // library's restart, as the "Restart sound cards" button does it.
      markDevicesForReopen(manager, true);
      closeAll(manager);
      restartLibrary(manager, nowNs);
    } else {
      closeAll(manager);
    }
  } else {
    closeAll(manager);
  }

  for (auto& slot : manager.devices) {
    SCDevice* device = slot.load();
    if (device == nullptr) continue;
    if (device->state == kDeviceRunning && device->hasErrorText() && !device->needsReopen &&
        nowNs - device->startedAtNs > 20000999999LL) {
      device->needsReopen = true;
    }
    if (device->state == kDeviceWanted && device->channelsInUse() > 0 &&
        device->mayRetryOpen(nowNs) && openDevice(device, nowNs)) {
      reportOpened(*device);
    }
    // The ring upkeep acknowledges what the configuration step asks for
    // (under the device mutex) and allocates, but waits for nothing: it runs
    // under the mutex too. Without it within 1 s it waits for the next pass.
    if (mutex_lock_1s(&manager.deviceMutex)) {
      device->maintainRings();
      pthread_mutex_unlock(&manager.deviceMutex);
    }
  }
  for (auto& slot : manager.devices) {
    SCDevice* device = slot.load();
    if (device != nullptr && device->state == kDeviceOpened) startOpenedDevice(device, nowNs);
  }

  // Only a pass that had the mutex above handed targets over (Applying) or
  // went on with a stop (Stopping). The stop's last configuration step
  // rewrites the targets too: without the mutex the instance stays Stopping
  // and the next pass ends the stop.
  if (live) {
    forEachTarget(*io, [](IoTarget& target) {
      if (target.phase == kPhaseApplying) target.phase = kPhaseDone;
    });
    if (io->state == kIoStopping && mutex_lock_1s(&manager.deviceMutex)) {
      applyIoConfiguration(*io, false);
      io->state = kIoDisabled;
      pthread_mutex_unlock(&manager.deviceMutex);
      sem_post(&io->stateSemaphore);
    }
  }
}

void overseerExit(SCDeviceManager& manager) {
  // The last tick reads the instance's targets and unlinks idle devices
  // from them: not while an instance is being opened or closed. A holder
  // that keeps the mutex past a second leaves them as they are: the
  // process ends anyway.
  if (mutex_lock_1s(&manager.instanceMutex)) {
    manager.tickDevices(monotonicNowNs());
    pthread_mutex_unlock(&manager.instanceMutex);
  }
  terminateLibrary();
}

void runOverseer(SCDeviceManager& manager, QL_Thread& thread, sem_t* started) {
  if (thread.restartCount.load() == 0) {
    overseerStart(manager);
    if (started != nullptr) sem_post(started);
  }
  while (!thread.stopRequested()) {
    const int32_t* affinity = manager.overseerAffinity.load();
    if (affinity != nullptr && thread.handle != 0) {
      applyCpuAffinity(thread.handle, affinity, &thread.affinityRestricted);
    }
    sem_wait_ms(&manager.overseerWake, 1000);
    if (thread.stopRequested()) break;
    overseerPass(manager, monotonicNowNs(), thread.stopRequested());
  }
  overseerExit(manager);
}

void SCDeviceManager::overseerLoop() { runOverseer(*this, overseer, &startSemaphore); }

}  // namespace quillon
