#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

namespace quillon {

class QL_Thread;

// Work that a stage hands to the chain's worker channels. The processing
// thread is channel 0 and does its own share; channel c > 0 is a worker
// thread that runs the job named by its record's code with its channel index.
struct ChainJobTarget {
  virtual ~ChainJobTarget() = default;
  // The share of channel `channel` of the job `code`.
  virtual void runJob(int32_t code, int32_t channel) = 0;
};

// One worker channel of a chain: the thread that serves it (null for the
// processing thread's own channel 0), its start and done semaphores and the
// job posted to it.
//
// A posted job is run once, by whoever claims it: the worker when it wakes
// or, with `takeBack` set, the poster once its own share is done and the
// worker has not woken yet (with more busy threads than processors a woken
// worker may wait for a processor longer than the share takes). Only a
// worker that claimed the job posts done. The poster that takes a job back
// takes its start post back too, unless the worker already woke for it
// (and then finds no open job).
struct ChannelRecord {
  QL_Thread* thread = nullptr;
  sem_t start;
  sem_t done;
  int32_t jobCode = 0;
  ChainJobTarget* target = nullptr;  // the object whose job the code names
  uint8_t notRunning = 1;            // set until the worker is started
  uint8_t takeBack = 0;              // the poster may run a share not yet claimed
  // The posted job's number times two, plus one while nobody has claimed it.
  std::atomic<uint32_t> ticket{0};
  // Set by a poster whose next post follows within microseconds (the
  // phases of one stage): the worker then watches the ticket for a while
  // after its job instead of sleeping, since waking it from the semaphore
  // takes about as long as such a share. A worker that claims a job so
  // still takes the job's start post.
  std::atomic<uint8_t> followUp{0};
  // Set by the worker while it waits on `start`: a wake for follow-ups is
  // posted only then, once, so that a worker already up finds no count
  // left to wake it later for nothing.
  std::atomic<uint8_t> asleep{0};
  uint32_t posted = 0;  // the poster's job count

  // Opens the job whose code and target were just written (the poster).
  void open() { ticket.store((++posted << 1) | 1u, std::memory_order_release); }
  // True for the one caller that takes the open job; acquires its code and
  // target.
  bool claim() {
    uint32_t t = ticket.load(std::memory_order_acquire);
    return (t & 1u) != 0 && ticket.compare_exchange_strong(t, t & ~1u, std::memory_order_acq_rel,
                                                           std::memory_order_acquire);
  }
};

// Job codes of the posting objects; a multiband object posts its base + 1
// (first half), + 2 (second half), + 3 (both halves), + 4 (its channel
// link's points) or + 5 (a channel's band sum).
enum ChainJobCode : int32_t {
  kJobDeclipper = 10,
  kJobMultibandNd = 20,
  kJobMultiband1 = 30,
  kJobFinalClipper = 40,
  kJobFinalClipperPart = 41,
  kJobSharedClipper = 42,
  kJobSecondPassClipper = 45,
  kJobDequantizer = 50,
  kJobMultiband2 = 60,
  kJobWena0 = 70,
  kJobWena1 = 71,
  kJobWena2 = 72,
  kJobHoleFiller = 75,
  kJobMultibandPe = 80,
  kJobMultibandBass = 90,
  kJobMultibandMic = 100,
  kJobMultibandAgc = 110,
  kJobBassExciter = 120,
};

// The status text a worker shows while it runs `code` ("ProcessingChain B"
// ...); "ProcessingChain P" for a code outside the table.
const char* chainJobText(int32_t code);

// Posting protocol: the job's share of channels 1..n-1 goes to the workers
// (each follows the caller's priority, followThreadPriority), channel 0
// runs here, then the caller waits for every started worker, or, on a
// record with `takeBack`, runs the share itself when its worker has not
// claimed it yet. With `useWorkers` clear or n < 2 every channel runs
// here. Whoever runs a share, it is the same call with the same channel
// index.
void postChannelJob(ChannelRecord* records, int32_t n, bool useWorkers, int32_t code,
                    ChainJobTarget* target);

// Marks the worker records 1..n-1 as about to get more posts (or no
// longer). With `wake`, a worker asleep is woken at once (a start post
// without a job), so that it is up by the first post.
void expectFollowUps(ChannelRecord* records, int32_t n, bool more, bool wake = false);

// Waits on a semaphore until it is taken; a failed wait is reported and
// repeated.
void semWaitRetry(sem_t* sem);

}  // namespace quillon
