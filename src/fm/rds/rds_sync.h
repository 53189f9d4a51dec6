#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace quillon {

class CommonBase;
class QL_Thread;
class RdsModulator;

// The RDS timing of an external reference: input group 3 ("RDS Input") at a
// composite rate above 120 kHz. `process` runs on the block worker: moving
// sums over half a bit (rate / 2,375 samples) of the reference's first
// channel; the strongest change between two neighbouring half-bit sums
// marks the middle of a biphase symbol, which gives the bit phase. The
// "RdsSync" thread object keeps its two semaphores (the first posted once).
//
// Once the timing is known, `process` is the sole producer of the RDS
// modulator's ring: one sample per reference frame (the composite rate is
// the input rate above 120 kHz) with the pilot, the subcarrier, the RDS
// carrier of its own clock and the stream-0 envelope whose bits start where
// the reference's do. The composite step takes the ring's samples before
// its own generator; while the chunks are synchronised it takes no RDS
// bits itself, so the encoder keeps one reader.
class RdsSync {
 public:
  enum : int32_t { kMaxWindow = 512 };
  RdsSync();
  ~RdsSync();
  RdsSync(const RdsSync&) = delete;
  RdsSync& operator=(const RdsSync&) = delete;

  // Starts the thread on its small stack with priority 0x80000014.
  void start();
  void stop();
  void process(CommonBase* instance, const float* samples, int32_t frames, int32_t channels,
               float rate);
  // The same with the modulator whose ring it fills (null: timing only).
  void processInto(RdsModulator* modulator, const float* samples, int32_t frames, int32_t channels,
                   float rate);
  // Samples from the last bit start to the end of the last chunk, or -1
  // while no timing is known; the bit period in samples.
  int32_t bitPhase() const { return bitPhase_.load(std::memory_order_relaxed); }
  float bitPeriod() const { return period_; }
  std::atomic<int64_t> chunks{0};

 private:
  std::unique_ptr<QL_Thread> thread_;
  sem_t semaphores_[2];
  float rate_ = 0.0f, period_ = 0.0f;
  int32_t window_ = 0;
  // The reference's last 2 x window samples and their running sums.
  float history_[2 * kMaxWindow] = {};
  int32_t position_ = 0;
  double sumNew_ = 0.0, sumOld_ = 0.0;
  // Per position within a bit: the accumulated |difference| of the sums.
  float score_[2 * 4 * kMaxWindow] = {};
  int64_t sampleCount_ = 0;
  std::atomic<int32_t> bitPhase_{-1};
  // The ring producer's own carrier clock and bit state.
  double pilotPhase_ = 0.0;    // pilot cycles, 0 <= phase < 4
  double bitPosition_ = -1.0;  // samples into the current bit (negative: none yet)
  int32_t coded_ = 0;
  float amplitude_ = 1.0f;
  void produce(RdsModulator& m, int32_t frames);
};

}  // namespace quillon
