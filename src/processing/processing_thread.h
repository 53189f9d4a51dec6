#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "dsp/frame_geometry.h"
#include "processing/collect_thread.h"
#include "processing/geometry_words.h"
#include "processing/load_estimate.h"
#include "processing/path_layout.h"
#include "runtime/threads.h"

namespace quillon {

struct CollectThread;
struct ScratchPool;
struct FftBlockPair;

enum GeometryIndex : int32_t { kG0 = 0, kG1, kG2, kG3, kG4, kGeometryCount };

// A thread that runs the chain on the blocks of one slot of a path. It owns
// every buffer one block needs, so several blocks can be in the chain at
// once without sharing per-block memory.
class ProcessingThread final : public QL_Thread {
 public:
  ProcessingThread(CollectThread* owner, int32_t slot);
  ~ProcessingThread() override;

  // Posts order, free, go, delivered and reconfigure so that a thread
  // blocked in any of them wakes and sees its stop flag.
  void onStop() override;

  // Crash hook: releases everything the lost block held (block-order lanes,
  // its input, its collection) and answers whether the crashes escalate.
  bool handleCrash();
  // Restarts the OS thread after a crashed block (the supervisor's round
  // calls it, through CollectThread::restartCrashedThreads).
  void restartAfterCrash();

  CollectThread* owner;
  int32_t slot;
  LoadHistory load;
  // The inline blocks the collect side runs for this slot: when the current
  // one began and the last one ended (CLOCK_MONOTONIC_RAW), and the time
  // between, in seconds; a thread keeps its own on its stack
  // (frame_work.cpp).
  timespec blockStart{}, previousEnd{};
  float idleSeconds = 0.0f;
  sem_t free, go, delivered, order, reconfigure;
  std::atomic<uint8_t> pending{0};
  std::atomic<uint8_t> busy{0};
  int32_t results[kOutputRings] = {};
  std::atomic<uint8_t> resultsValid{0};  // set once a block of this thread was collected
  // Frames of the programme ring (3) its last collected block finished
  // from results[3] on.
  int32_t finishedFrames = 0;
  float* prepared[kPreparedBuffers] = {};
  float* channelBuffers[kChannelBuffers] = {};
  int32_t blockSlot = 0;
  std::atomic<uint8_t> crashed{0};
  clock_t crashTimes[10];
  int32_t crashIndex = 0;
  std::atomic<uint8_t> restartPending{0};
  bool restarting = false;
  int32_t crashCount = 0;
  ScratchPool* pool = nullptr;
  FrameGeometry geometry[kGeometryCount];
  WindowSet* windows[kGeometryCount] = {};
  int32_t readPosition = 0;
  int32_t lastReadPosition = 0;
  std::atomic<uint8_t> blockDone{0};
  GeometryWords geometryCopy{};
  // The path's collect controls as they stood when the block left: the
  // driver rewrites the path's own while blocks run.
  CollectControls controls{};
  float* workspace = nullptr;  // shared work area of the FFT block pairs
  float* fftWork = nullptr;
  // FFT block pairs: 0 and 1 prepare inputs A and C (the output rendering
  // works with 0). 2 to 5 are kept for the output rendering but built only
  // when a rendering uses them: today none does (about 3 MB each).
  static constexpr int32_t kFftPairs = 6;
  static constexpr int32_t kBuiltFftPairs = 2;
  FftBlockPair* fftPairs[kFftPairs] = {};
  // Composite carriers of the current block (generated in block order).
  float* carriers = nullptr;
  int32_t carrierCount = 0;
  // Pilot phase (cycles) after the block's last generated sample, when the
  // live generator made it.
  bool carrierPilotGiven = false;
  float carrierPilotEnd = 0.0f;
  // The SCA subcarriers' samples of the current block at the composite
  // rate (kSideBufferFloats), copied from the driver's side buffer when the
  // block was dispatched: the driver goes on writing the next block's.
  float* side = nullptr;
  int32_t sideCount = 0;

  // Ten crashes within 600 s of processor time escalate.
  static bool crashesEscalate(const clock_t times[10], int32_t nextIndex, int32_t count,
                              clock_t now);
};

}  // namespace quillon
