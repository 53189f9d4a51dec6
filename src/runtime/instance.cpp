/*
 * Carries audio chunks from one writer through a ring to two block workers and manages the life of
 * those threads. writeChunk fills the slots, publishes them by moving the write index and wakes
 * both workers; each worker copies chunks out through its own read index, so both see the same
 * data. The runtime goes through startWorkers, any number of writeChunk calls and tearDown, which
 * raises the stop flag, wakes the threads and joins them within a time limit. A thread that misses
 * the limit is remembered, and blocks a new start until it has ended. The instance table publishes
 * the current session under a lock.
 */
#include "runtime/instance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/services.h"
#include "runtime/timed_lock.h"

namespace quillon {

// The workers read these pointers for each chunk without a lock, so they need to be filled before
// the workers start.
BlockEntries blockEntries;
std::atomic<InstanceRuntime*> currentRuntime{nullptr};
InstanceTable instanceTable;

bool ringHasRoom(int32_t writeIndex, int32_t readIndex, int32_t frames) {
  int64_t r = readIndex;
  // A reader at or behind the writer is moved one lap ahead, so equal indexes mean an empty ring.
  // With write 262000, read 100 and 200 frames, the reader counts as 262244 and 262000 + 400 is
  // not below it: no room. The comparison is strict because a chunk ending exactly at the read
  // index would make a full ring look empty.
  if (r <= writeIndex) r += kInputRingSlots;
  return static_cast<int64_t>(writeIndex) + 2 * static_cast<int64_t>(frames) < r;
}

InstanceRuntime::InstanceRuntime() : embeddedThread("Instance runtime", nullptr) {
  initRecursiveMutex(&normalMutex);
  initRecursiveMutex(&lqllMutex);
}

InstanceRuntime::~InstanceRuntime() {
  tearDown();
  if (workersLeftRunning()) {
    // What the worker reads stays: a leak is better than a worker writing
    // into freed memory.
    std::fprintf(stderr, "A block worker is still running: its ring is kept.\n");
    return;
  }
  pthread_mutex_destroy(&normalMutex);
  pthread_mutex_destroy(&lqllMutex);
  delete[] ring;
}

bool InstanceRuntime::startWorkers(bool lowLatency) {
  if (workersLeftRunning()) {
    std::fprintf(stderr, "A block worker of the last start is still running: not starting.\n");
    return false;
  }
  if (ring == nullptr) ring = new RingSlot[kInputRingSlots];
  // Clears every head word, so no chunk of an earlier start can be taken for a new one.
  std::memset(static_cast<void*>(ring), 0, sizeof(RingSlot) * kInputRingSlots);
  writeIndex = 0;
  normalReadIndex = 0;
  lqllReadIndex = 0;
  stop = 0;
  ending = 0;
  instanceStopping = 0;
  normalChunks = 0;
  lqllChunks = 0;
  for (sem_t& s : semaphores) sem_init(&s, 0, 0);
  semaphoresReady_ = true;
  // Set before the threads are created: after a failed start tearDown still stops a worker that
  // did start and destroys the semaphores.
  started_ = true;

  if (createThreadWithStack(&normalWorker, normalBlockWorker, this, kBlockWorkerStackBytes) != 0) {
    std::fprintf(stderr, "Starting the block worker failed.\n");
    normalWorker = 0;
    return false;
  }
  // The worker enters the registry itself; its priority needs that entry.
  waitForThreadRegistration(normalWorker);
  setThreadPriority(normalWorker, 7);

  if (lowLatency) {
    if (createThreadWithStack(&lqllWorker, lqllBlockWorker, this, kBlockWorkerStackBytes) != 0) {
      std::fprintf(stderr, "Starting the low-latency block worker failed.\n");
      lqllWorker = 0;
      return false;
    }
    setThreadPriority(lqllWorker, 7);
  }
  return true;
}

uint32_t RingSlot::headWord(int32_t frames, const int32_t channels[4], uint8_t lowLatency) {
  if (frames < 1 || frames > kMaxChunkFrames) return 0;
  // For example 512 frames, channels 2, 1, 0, 0 and low-latency byte 1 give 0x04000C03: 512 << 17
  // is 0x04000000, the channel counts add 0x400 and 0x800, the byte 2 and the start bit 1.
  uint32_t word = 1u | (uint32_t{lowLatency} << 1) | (static_cast<uint32_t>(frames) << 17);
  for (int32_t g = 0; g < 4; ++g) {
    if (channels[g] < 0 || channels[g] > 2) return 0;
    word |= static_cast<uint32_t>(channels[g]) << (9 + 2 * g);
  }
  return word;
}

namespace {

// Slots [from, from + count) of the ring in at most two runs, split where
// it wraps: visit(first slot, index of the run's first value, run length).
// A run steps through the slots without masking each index.
template <typename Visit>
void forEachRingRun(int32_t from, int32_t count, Visit visit) {
  // From slot 262140 with a count of 10, visit gets (262140, 0, 4) and then (0, 4, 6).
  int32_t i = 0;
  while (i < count) {
    const int32_t at = (from + i) & kInputRingMask;
    const int32_t run = std::min(count - i, kInputRingSlots - at);
    visit(at, i, run);
    i += run;
  }
}

}  // namespace

// Leaves the slots as they are, since the other worker may still have to read the same chunk. On
// false none of the outputs has been written.
bool readChunk(const InstanceRuntime& rt, int32_t read, float* const groups[4], int32_t* frames,
               int32_t channels[4], int32_t* rate, uint8_t* lowLatency) {
  const RingSlot& head = rt.ring[read];
  // A first slot holds a description the writer checked; any other holds 0.
  if (!head.chunkStart()) return false;
  *frames = head.frames();
  *rate = head.rate;
  *lowLatency = head.lowLatency();
  for (int g = 0; g < 4; ++g) {
    channels[g] = head.channels(g);
    int32_t values = channels[g] * *frames;
    float* out = groups[g];
    forEachRingRun(read, values, [&](int32_t at, int32_t i, int32_t run) {
      const RingSlot* slots = rt.ring + at;
      for (int32_t j = 0; j < run; ++j) out[i + j] = slots[j].lane[g];
    });
  }
  return true;
}

void InstanceRuntime::writeChunk(const float* const groups[4], const int32_t channels[4],
                                 int32_t frames, int32_t rate, uint8_t lowLatencyByte) {
  int32_t w = writeIndex.load(std::memory_order_relaxed);
  int32_t span = 2 * frames;
  RingSlot& head = ring[w];
  head.rate = rate;
  for (int g = 0; g < 4; ++g) {
    const float* from = groups[g];
    // The limit keeps a channel count above 2 from writing past the chunk's own slots. Such a
    // chunk gets a head word of 0 below, and the readers skip it.
    forEachRingRun(w, std::min(channels[g] * frames, span),
                   [&](int32_t at, int32_t i, int32_t run) {
                     RingSlot* slots = ring + at;
                     if (from) {
                       for (int32_t j = 0; j < run; ++j) slots[j].lane[g] = from[i + j];
                     } else {
                       for (int32_t j = 0; j < run; ++j) slots[j].lane[g] = 0.0f;
                     }
                   });
  }
  // Heads left from the previous lap are wiped over the whole span before the new one is set;
  // otherwise an old chunk start could survive in the middle of this chunk.
  forEachRingRun(w, span, [&](int32_t at, int32_t, int32_t run) {
    for (int32_t j = 0; j < run; ++j) ring[at + j].head = 0;
  });
  head.head = RingSlot::headWord(frames, channels, lowLatencyByte);
  // The release store publishes the slots written above and pairs with the workers' acquire load,
  // so it has to follow them.
  writeIndex.store((w + span) & kInputRingMask, std::memory_order_release);
  sem_post(&semaphores[kNormalData]);
  sem_post(&semaphores[kLqllData]);
}

namespace {

struct WorkerBuffers {
  float groups[4][kMaxChunkValues];
  float output[kMaxChunkValues];
};

enum class Path { Normal, LowLatency };

void runWorker(InstanceRuntime& rt, Path path) {
  bool normal = path == Path::Normal;
  sem_t* data = &rt.semaphores[normal ? kNormalData : kLqllData];
  sem_t* space = &rt.semaphores[normal ? kNormalSpace : kLqllSpace];
  sem_t* idle = &rt.semaphores[normal ? kNormalIdle : kLqllIdle];
  pthread_mutex_t* mutex = normal ? &rt.normalMutex : &rt.lqllMutex;
  std::atomic<int32_t>& readIndex = normal ? rt.normalReadIndex : rt.lqllReadIndex;
  std::atomic<int64_t>& taken = normal ? rt.normalChunks : rt.lqllChunks;
  // On the heap because the buffers take 160 KB: five arrays of 8192 floats.
  auto buffers = std::make_unique<WorkerBuffers>();

  while (!rt.stop.load(std::memory_order_acquire)) {
    sem_wait_ms(data, -1);
    if (rt.stop.load(std::memory_order_acquire)) break;
    // One wake-up drains all chunks present, so a later post may find the ring empty and simply
    // end its round.
    for (;;) {
      // The mutex guards the read index against the sound-card thread's
      // flush. When it stays busy the chunk is left in the ring and the
      // wake-up posted again: nothing is read without it.
      if (!mutex_lock_2500ms(mutex)) {
        rt.lockTimeouts.fetch_add(1);
        sem_post(data);
        break;
      }
      int32_t read = readIndex.load(std::memory_order_relaxed);
      int32_t write = rt.writeIndex.load(std::memory_order_acquire);
      if (read == write || rt.stop.load(std::memory_order_acquire)) {
        pthread_mutex_unlock(mutex);
        break;
      }
      int32_t frames = 0, rate = 0, channels[4] = {};
      uint8_t lowLatency = 0;
      float* groups[4] = {buffers->groups[0], buffers->groups[1], buffers->groups[2],
                          buffers->groups[3]};
      bool ok = readChunk(rt, read, groups, &frames, channels, &rate, &lowLatency);
      // A good chunk moves the index by its 2n slots: from 262000 with 512 frames to 263024, which
      // wraps to 880. At a bad slot the length is unknown, so the reader jumps to the write index
      // it saw.
      readIndex.store(ok ? (read + 2 * frames) & kInputRingMask : write, std::memory_order_release);
      // The chunk is already copied, so the mutex is free and the space is reported before the
      // block is processed, however long that takes.
      pthread_mutex_unlock(mutex);
      sem_post(space);
      if (!ok) continue;
      taken.fetch_add(1);
      if (normal) {
        if (blockEntries.normal)
          blockEntries.normal(rt, groups, buffers->output, frames, channels, rate);
        else
          std::memcpy(buffers->output, groups[0], sizeof(float) * frames * channels[0]);
      } else if (blockEntries.lowLatency) {
        blockEntries.lowLatency(rt, groups, channels, frames, rate, lowLatency);
      }
    }
    sem_post(idle);
  }
}

void* workerMain(void* arg, Path path, const char* name) {
  auto* rt = static_cast<InstanceRuntime*>(arg);
  pthread_setname_np(pthread_self(), name);
  threadRegistry.registerSelf();
  runWorker(*rt, path);
  threadRegistry.unregisterSelf();
  sem_post(&rt->semaphores[kWorkersEnded]);
  return nullptr;
}

}  // namespace

void* normalBlockWorker(void* runtime) { return workerMain(runtime, Path::Normal, "Block worker"); }
void* lqllBlockWorker(void* runtime) {
  return workerMain(runtime, Path::LowLatency, "LQLL worker");
}

void InstanceRuntime::joinWorker(pthread_t* worker) {
  if (*worker == 0) return;
  if (!joinThreadTimed(*worker, workerJoinMs)) {
    std::fprintf(stderr,
                 "A block worker did not end in time; waiting for it to leave its block.\n");
    if (!joinThreadTimed(*worker, workerLeaveMs)) {
      std::fprintf(stderr, "A block worker did not leave its block and is left running.\n");
      // Remembers the thread so that workersLeftRunning can join it later; there is one place for
      // each of the two workers.
      for (pthread_t& left : leftWorkers) {
        if (left == 0) {
          left = *worker;
          break;
        }
      }
    }
  }
  *worker = 0;
}

bool InstanceRuntime::workersLeftRunning() {
  bool running = false;
  for (pthread_t& left : leftWorkers) {
    // A wait of 0 only polls. A joined thread's entry is cleared at once, because a thread may be
    // joined only once.
    if (left != 0 && joinThreadTimed(left, 0)) left = 0;
    running |= left != 0;
  }
  return running;
}

void InstanceRuntime::tearDown() {
  instanceStopping = 1;
  if (!started_) return;
  // Makes a second call, such as the destructor's after an explicit tearDown, return early.
  started_ = false;
  if (semaphoresReady_) {
    // The flag goes up before the posts, so a worker woken by them finds it set instead of going
    // back to wait.
    stop.store(1, std::memory_order_release);
    for (int s : {kNormalData, kNormalSpace, kNormalIdle, kLqllData, kLqllSpace, kLqllIdle})
      sem_post(&semaphores[s]);
    if (blockEntries.release) blockEntries.release(*this);
    joinWorker(&normalWorker);
    joinWorker(&lqllWorker);
    // A worker left running still posts them as it ends.
    if (!workersLeftRunning()) {
      for (sem_t& s : semaphores) sem_destroy(&s);
      semaphoresReady_ = false;
    }
  }
  // The workers are gone: nothing starts a service again behind our back.
  stopInstanceServices(*this);
}

InstanceTable::InstanceTable() { initRecursiveMutex(&lock); }

// The slot is written only under the lock: a web request that holds it sees
// either the old or the new session, never one that is being torn down.
void InstanceTable::registerSession(InstanceSession* session) {
  while (!mutex_lock_7500ms(&lock)) {
  }
  slot.store(session);
  pthread_mutex_unlock(&lock);
}

// Once this returns, a request that read the old session under the lock has released the lock. A
// timed-out attempt is repeated without limit, so the caller must not hold anything that the
// lock's owner is waiting for.
void InstanceTable::clearSession() {
  while (!mutex_lock_7500ms(&lock)) {
  }
  slot.store(nullptr);
  pthread_mutex_unlock(&lock);
}

}  // namespace quillon
