#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "runtime/threads.h"

namespace quillon {

class SCDevice;
class InputGroup;
class OutputGroup;
struct InstanceRuntime;
struct IoConfiguration;
class CommonBase;

// The device table: a device's slot index is its device number.
inline constexpr int32_t kDeviceSlots = 1024;
inline constexpr int32_t kInputGroups = 4;
inline constexpr int32_t kOutputGroups = 3;
inline constexpr int32_t kInputGroupCount = kInputGroups;
inline constexpr int32_t kOutputGroupCount = kOutputGroups;
// One pass of the sound-card loop moves at most this many frames; a group
// carries at most four interleaved channels.
inline constexpr int32_t kChunkFramesMax = 2048;
inline constexpr int32_t kChunkChannelsMax = 4;
inline constexpr int32_t kChunkValues = kChunkFramesMax * kChunkChannelsMax;

// The instance I/O record's state machine. The supervisor's start-up walks
// Disabled -> Idle -> Starting; the sound-card loop takes Starting to
// Running and acknowledges a stop (StopRequested -> Stopped); the overseer
// completes it (Stopped -> Stopping -> Disabled, posting stateSemaphore).
enum IoState : int32_t {
  kIoIdle = 0,
  kIoStarting = 1,
  kIoRunning = 2,
  kIoStopRequested = 3,
  kIoStopped = 4,
  kIoStopping = 5,
  kIoDisabled = 6,
};

// Input/output re-synchronisation after a device restart: requested by the
// overseer or a device, acknowledged by the loop, then (with synchronised
// I/O) the input ring is flushed once input arrives and both paths are
// re-aligned before the outputs fade in again.
enum ResyncState : int32_t {
  kResyncNone = 0,
  kResyncRequested = 1,
  kResyncAcknowledged = 2,
  kResyncInputArriving = 3,
  kResyncFlushed = 4,
};

// The output whose clock the following targets lock to, rebuilt by every
// pass of the sound-card loop.
struct ClockSelection {
  bool followingOff = false;
  int32_t kind = 3;     // output group kind, 3 = none
  int32_t target = -1;  // index in the group
  float fillScale = 0.0f;
  float baseFill = 0.0f;
  double processingRate = 0.0;
};

// The beeping test tone a group plays while none of its inputs is active.
// Lives with the group (only its first target plays it); reset with the
// group's targets.
struct TestTone {
  float envelope = 0.0f;
  float envelopeStep = 0.0f;
  float phase = 0.0f;
  int32_t halfCycles = 0;
  int32_t limit = 0;
  int32_t stage = 0;
  int32_t longCount = 0;
  bool done = false;
  uint8_t status = 0;
};

// Counters of the device path, for tests and diagnostics.
struct IoCounters {
  std::atomic<int64_t> chunksWritten{0};
  std::atomic<int64_t> framesWritten{0};
  std::atomic<int64_t> chunksDroppedAtStop{0};
  std::atomic<int64_t> ringWaits{0};          // input ring full: a 751 ms wait timed out
  std::atomic<int64_t> blocksDropped{0};      // output blocks not delivered: deviceMutex busy
  std::atomic<int64_t> blocksDelivered{0};    // output blocks handed to a group
  std::atomic<int64_t> deliveryTimeouts{0};   // an output ring stayed full for 500 ms
  std::atomic<int64_t> framesDroppedFull{0};  // output frames left out: their ring was full
  std::atomic<int64_t> loopLockMisses{0};     // a loop pass skipped: a manager mutex was busy
};

// The I/O record of one processing instance: its state, its seven groups,
// the clock selection, the re-synchronisation state and the chunk buffers.
struct alignas(64) InstanceIo {
  InstanceIo();
  ~InstanceIo();
  InstanceIo(const InstanceIo&) = delete;
  InstanceIo& operator=(const InstanceIo&) = delete;

  int32_t instanceNumber = 0;
  int32_t instanceNumber2 = 0;
  std::atomic<int32_t> state{kIoIdle};
  sem_t stateSemaphore;
  bool settingsLoadFailed = false;
  // "Regular Input", "SCA Input", "VOXIL Input", "RDS Input".
  InputGroup* inputGroups[kInputGroups] = {};
  // "Normal output", "FM output", "LQLL output".
  OutputGroup* outputGroups[kOutputGroups] = {};
  // The FM output's diversity advance in seconds (0: none): the passes set
  // it while the collect threads deliver.
  std::atomic<float> fmDelaySeconds{0.0f};
  ClockSelection clockSelection;
  std::atomic<InstanceRuntime*> runtime{nullptr};
  std::atomic<int32_t> resyncState{kResyncNone};
  std::atomic<uint8_t> restartFlags[2] = {};
  TestTone tones[kInputGroups];
  IoCounters counters;
  // The instance's processing object (set once the session exists) and its
  // I/O settings (the records the configuration step pushes).
  CommonBase* owner = nullptr;
  IoConfiguration* configuration = nullptr;
  // The instance's rate when the loop took it over: the rate of the chunks
  // while the regular input has no bound target to tell its own.
  int32_t startRate = 48000;
  // The rate and the group widths of the last chunk: a chunk built without
  // the device mutex is silence of that shape.
  int32_t chunkRate = 0;
  int32_t chunkChannels[kInputGroups] = {};
  // The input meters' state as last handed to the model (-1: never).
  int8_t shownMeterState = -1;
  // Per path (normal, low-latency) the latency its last re-alignment
  // accounted for.
  int32_t pathLatency[2] = {};
  int32_t lastPathLatency[2] = {};
  bool lastPathLatencyValid[2] = {};
  alignas(64) float chunkBuffers[kInputGroups][kChunkValues] = {};
  // Where a target's frames are folded to mono or follow a clock before
  // they reach the group buffer.
  alignas(64) float chunkScratch[kChunkValues] = {};

  InputGroup* inputGroup(int32_t index) const {
    return index >= 0 && index < kInputGroups ? inputGroups[index] : nullptr;
  }
  OutputGroup* outputGroup(int32_t index) const {
    return index >= 0 && index < kOutputGroups ? outputGroups[index] : nullptr;
  }
};

// The process-wide owner of every audio device and of the two threads that
// move audio between the devices and the instance: the "OverseerThread"
// (binding, opening, reopening) and the "SCProcessingThread" (input chunks).
class SCDeviceManager {
 public:
  SCDeviceManager();
  ~SCDeviceManager();
  SCDeviceManager(const SCDeviceManager&) = delete;
  SCDeviceManager& operator=(const SCDeviceManager&) = delete;

  // Starts the overseer, waits until it has initialised the sound-card
  // library, then starts the sound-card loop. Once per process.
  void start();
  // Closes every device and ends both threads (device_shutdown.cpp).
  void shutdown();
  // Whether a sound-card host API type is in use by any device.
  bool isDeviceInUse(int32_t hostApiType);

  // The bodies of the two threads.
  void overseerLoop();    // overseer.cpp
  void processingLoop();  // processing_loop.cpp
  // One pass of the sound-card loop; false when the loop should end.
  bool processingPass();

  // The device table (device_factory.cpp, device.cpp): puts a device into
  // the first free slot (its number, -1 when full), finds a device's slot,
  // and the overseer's per-tick device update at the monotonic `nowNs`.
  int32_t addDevice(SCDevice* device);
  int32_t slotOf(const SCDevice* device) const;
  void tickDevices(int64_t nowNs);

  // Builds one chunk from the input targets of `io` and writes it into the
  // instance's input ring (input_chunk.cpp). `frames` is 1..2048.
  void readInputChunk(InstanceIo& io, bool lowLatency, int32_t frames);

  // The device in a slot; null for a number outside 0..1023 or an empty
  // slot.
  SCDevice* device(int32_t number) const {
    if (number < 0 || number >= kDeviceSlots) return nullptr;
    return devices[number].load(std::memory_order_acquire);
  }

  QL_Thread overseer;
  QL_Thread processingThread;
  pthread_mutex_t deviceMutex;
  pthread_mutex_t processingMutex;
  pthread_mutex_t instanceMutex;
  sem_t audioEvent;
  sem_t overseerWake;
  sem_t startSemaphore;
  std::atomic<int64_t> lastStreamCloseTime{0};  // monotonic ns, 0 = none
  int64_t lastDeviceTick = 0;                   // monotonic ns of the overseer's device update
  int32_t firstSlot = 0;
  std::atomic<SCDevice*> devices[kDeviceSlots] = {};
  std::atomic<InstanceIo*> instance{nullptr};
  std::atomic<int32_t> instanceCount{0};
  std::atomic<int32_t> idleDeviceCount{0};
  bool morePending = false;
  // The last chunk came from an input group running on the clock: no
  // device posts audioEvent then, so the loop wakes on a short wait of its
  // own and takes the clock's frames in chunks well below an output ring's
  // threshold, not in 250 ms bursts that empty the output rings between.
  bool inputsOnTheClock = false;
  std::atomic<bool> active{false};
  std::atomic<bool> restartRequested{false};
  std::atomic<int32_t> devicesChanged{0};
  // Affinity settings bound while an instance runs (null: none).
  std::atomic<const int32_t*> overseerAffinity{nullptr};
  std::atomic<const int32_t*> processingAffinity{nullptr};

 private:
  bool started_ = false;
};

// The manager, created on first use.
SCDeviceManager& deviceManagerInstance();

// The instance slot (instance 0). openInstanceIo allocates the record when
// the slot is empty, counts the instance and returns the record;
// closeInstanceIo ends the instance's device side: it uncounts it, requests
// the stop (Starting goes straight to Stopped), waits until the loop has let
// go of the instance's runtime and the overseer has disabled the record, and
// unbinds the thread affinities.
InstanceIo* openInstanceIo(SCDeviceManager& manager);
void closeInstanceIo(SCDeviceManager& manager, InstanceIo& io);

// Start-up steps of the record: entry (Disabled, semaphore posted, runtime
// and re-synchronisation cleared, Idle) with the groups built, and the hand
// over to the sound-card loop (Starting).
void beginInstanceIo(InstanceIo& io);
void markInstanceIoReady(InstanceIo& io, InstanceRuntime& runtime);

}  // namespace quillon
