#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "runtime/services.h"
#include "runtime/threads.h"
#include "runtime/timed_lock.h"

namespace quillon {

class CommonBase;
class Model;
class InstanceSession;
class HttpServer;
class RdsRemoteServer;
struct FmAnalyserState;

// ---------------------------------------------------------------------------
// The input ring between the sound-card thread and the block workers. A
// chunk of n frames takes 2n consecutive slots; lane g holds input group g's
// interleaved values one per slot (c x n of the 2n slots for c channels).
// The chunk's first slot carries its description.
inline constexpr int32_t kInputRingSlots = 262144;
inline constexpr int32_t kInputRingMask = kInputRingSlots - 1;
// The largest chunk a worker takes: 4096 frames of two channels per group.
inline constexpr int32_t kMaxChunkFrames = 4096;
inline constexpr int32_t kMaxChunkValues = 2 * kMaxChunkFrames;

// 24 bytes a slot (the ring is 6 MB, every page of it in use once the ring
// has gone round): the chunk's description packed into one word beside its
// rate, both at its first slot.
struct RingSlot {
  float lane[4];
  int32_t rate;
  // Bit 0: the chunk starts here; bits 1-8 its low-latency byte; from bit 9
  // each group's channel count (0..2) in two bits; from bit 17 the frames
  // (1..4096). Every other slot of a chunk holds 0.
  uint32_t head;

  bool chunkStart() const { return (head & 1u) != 0; }
  uint8_t lowLatency() const { return static_cast<uint8_t>(head >> 1); }
  int32_t channels(int32_t g) const { return static_cast<int32_t>((head >> (9 + 2 * g)) & 3u); }
  int32_t frames() const { return static_cast<int32_t>(head >> 17); }
  // The word of a chunk's first slot; 0 (no chunk starts here, so readers
  // pass it by as they pass a chunk they cannot take) when the frames or a
  // channel count lie outside what a reader takes.
  static uint32_t headWord(int32_t frames, const int32_t channels[4], uint8_t lowLatency);
};
static_assert(sizeof(RingSlot) == 24);

// True when a chunk of `frames` fits between the write index and a reader's
// index (the ring is never filled completely).
bool ringHasRoom(int32_t writeIndex, int32_t readIndex, int32_t frames);

struct InstanceRuntime;
// Copies the chunk that starts at slot `read` into `groups` (each room for
// kMaxChunkValues floats) with its description. False when the slot does not
// start a sane chunk (the ring was flushed or overrun): the reader then
// catches up with the writer.
bool readChunk(const InstanceRuntime& runtime, int32_t read, float* const groups[4],
               int32_t* frames, int32_t channels[4], int32_t* rate, uint8_t* lowLatency);

// The semaphores of the two block workers.
enum WorkerSemaphore : int32_t {
  kNormalData,
  kNormalSpace,
  kNormalIdle,
  kLqllData,
  kLqllSpace,
  kLqllIdle,
  kWorkersEnded,  // posted by each worker as it ends
  kWorkerSemaphoreCount
};

// The per-block entries of the two paths, filled by the processing layer.
// Without them the normal worker passes group 0 through and the low-latency
// worker drops its chunks.
struct BlockEntries {
  void (*normal)(InstanceRuntime& runtime, float* groupSources[4], float* output, int frames,
                 const int channels[4], int rate) = nullptr;
  // `lowLatencyByte` is the chunk's mark from the sound-card thread.
  void (*lowLatency)(InstanceRuntime& runtime, const float* const groups[4], const int channels[4],
                     int frames, int rate, uint8_t lowLatencyByte) = nullptr;
  // Called by tear-down once the stop flag is up: the entries give up the
  // waits they are in and return, so the workers end by themselves.
  void (*release)(InstanceRuntime& runtime) = nullptr;
};
extern BlockEntries blockEntries;

// ---------------------------------------------------------------------------
// The audio part of one processing instance.
struct InstanceRuntime {
  InstanceRuntime();
  ~InstanceRuntime();
  InstanceRuntime(const InstanceRuntime&) = delete;
  InstanceRuntime& operator=(const InstanceRuntime&) = delete;

  // Clears the ring, creates the semaphores and mutexes and starts the normal
  // worker (and the low-latency worker when `lowLatency`). False when a
  // worker could not be started.
  bool startWorkers(bool lowLatency);

  // Writes one chunk at the write index (the caller made sure of the room),
  // then posts both workers' data semaphores. `groups[g]` holds
  // frames x channels[g] values (null: silence).
  void writeChunk(const float* const groups[4], const int32_t channels[4], int32_t frames,
                  int32_t rate, uint8_t lowLatencyByte);

  // Sets `instanceStopping`, stops the workers (the stop flag, the entries'
  // release) and joins them, destroys the semaphores and stops the
  // services. Once per start. A worker is never cancelled (unwinding a
  // thread at an arbitrary wait is unsafe): one that has not left its
  // block after workerJoinMs + workerLeaveMs is left running, and what it
  // uses (the semaphores, the ring, the instance) is kept.
  void tearDown();
  // Whether a worker of an earlier start is still running; reaps those that
  // ended. While one runs, startWorkers refuses and the instance is kept.
  bool workersLeftRunning();

  // Links.
  CommonBase* common = nullptr;
  Model* model = nullptr;
  InstanceSession* session = nullptr;
  HttpServer* webServer = nullptr;
  RdsRemoteServer* rdsServers[4] = {};
  // What startServices last made the services (the supervisor's thread
  // only).
  ServiceWish appliedServices;
  FmAnalyserState* fmAnalyser = nullptr;
  QL_Thread embeddedThread;

  // The ring and its indexes.
  RingSlot* ring = nullptr;
  std::atomic<int32_t> writeIndex{0};
  std::atomic<int32_t> normalReadIndex{0};
  std::atomic<int32_t> lqllReadIndex{0};

  // Workers.
  sem_t semaphores[kWorkerSemaphoreCount];
  pthread_mutex_t normalMutex;
  pthread_mutex_t lqllMutex;
  pthread_t normalWorker = 0;
  pthread_t lqllWorker = 0;
  std::atomic<uint8_t> stop{0};
  std::atomic<uint8_t> ending{0};
  // Set by the session's end when a settings change made in this run could
  // not be written: the program then does not report a clean stop.
  bool settingsUnsaved = false;
  uint8_t stressedReported = 0;
  std::atomic<int64_t> normalChunks{0};  // chunks each worker has taken
  std::atomic<int64_t> lqllChunks{0};
  std::atomic<int32_t> lockTimeouts{0};  // worker rounds deferred on a busy mutex
  // Tear-down's wait for a worker: the first report, then the rest of the
  // bound, long enough for the longest wait a block can be in.
  int32_t workerJoinMs = 2000;
  int32_t workerLeaveMs = 3 * 2000 * kInstrumentedSlowdown;
  pthread_t leftWorkers[2] = {};
  float latencyReadout = 0.0f;

  // State of the normal per-block entry.
  std::atomic<uint8_t> instanceStopping{0};
  std::atomic<uint8_t> rederiveNormal{1};
  std::atomic<uint8_t> rederiveLowLatency{1};
  float rederiveTimer = 0.0f;
  int32_t lastInputRate = 0;
  int32_t lastProcessClock = 0;
  // Frames the normal entry has handed its driver since the start (wraps);
  // read by other threads the way a status counter is.
  std::atomic<int32_t> framesProcessed{0};
  int32_t muteRate = 0;
  float muteTrigger = 0.0f;
  int32_t muteRemaining = 0;

 private:
  void joinWorker(pthread_t* worker);
  bool semaphoresReady_ = false;
  bool started_ = false;  // workers started and not yet torn down
};

// The running instance's runtime (instance 0); null before start-up finished
// and after shutdown.
extern std::atomic<InstanceRuntime*> currentRuntime;

// Bodies of the two block workers (argument: the InstanceRuntime).
void* normalBlockWorker(void* runtime);
void* lqllBlockWorker(void* runtime);

// ---------------------------------------------------------------------------
// The instance table: one slot (instance 0). Web requests hold the lock up
// to 7.5 s; registering and clearing the slot wait for it.
struct InstanceTable {
  InstanceTable();
  pthread_mutex_t lock;
  std::atomic<InstanceSession*> slot{nullptr};
  std::atomic<uint8_t> webServerHoldsLock{0};

  void registerSession(InstanceSession* session);
  void clearSession();
};
extern InstanceTable instanceTable;

}  // namespace quillon
