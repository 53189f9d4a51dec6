#pragma once

#include <semaphore.h>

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
struct ChannelRecord {
  QL_Thread* thread = nullptr;
  sem_t start;
  sem_t done;
  int32_t jobCode = 0;
  ChainJobTarget* target = nullptr;  // the object whose job the code names
  uint8_t notRunning = 1;            // set until the worker is started
};

// Job codes of the posting objects; a multiband object posts its base + 1
// (first half), + 2 (second half) or + 3 (both halves).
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
// (each takes the caller's priority), channel 0 runs here, then the caller
// waits for every started worker. With `useWorkers` clear or n < 2 every
// channel runs here.
void postChannelJob(ChannelRecord* records, int32_t n, bool useWorkers, int32_t code,
                    ChainJobTarget* target);

// Waits on a semaphore until it is taken; a failed wait is reported and
// repeated.
void semWaitRetry(sem_t* sem);

}  // namespace quillon
