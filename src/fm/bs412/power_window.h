#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// The multiplex power of a stereo pair in the unit of the BS.412 reference:
// the mid (L + R) / 2 and the side (L - R) x 0.35355338 (the subcarrier's
// sidebands carry half the power of the difference signal at half its
// amplitude), summed as powers, divided by the power of the reference sine.
inline float mpxPower(float left, float right, float inverseReference) {
  const float mid = 0.5f * (left + right);
  const float side = (left - right) * 0.35355338f;
  return (mid * mid + side * side) * inverseReference;
}

// A rolling measurement of power over the last 60 s and its fractions
// 60 / 2^k s (k = 0..7): samples are summed in steps of 256, each step is
// kept as a fixed-point integer, and every interval keeps an integer sum of
// its last steps, so the rolling sums never drift however long it runs.
// One writer; the published 60 s level may be read from any thread.
class PowerWindow {
 public:
  static constexpr int32_t kIntervals = 8;
  static constexpr int32_t kStepSamples = 256;
  // 60 s of steps at 384 kHz.
  static constexpr int32_t kCapacity = 90000;

  PowerWindow();
  ~PowerWindow();
  PowerWindow(const PowerWindow&) = delete;
  PowerWindow& operator=(const PowerWindow&) = delete;

  // Sets the intervals up for `rate` and clears them (also when the rate is
  // the same).
  void setUp(float rate);
  float rate() const { return rate_; }
  // One sample's power (reference units).
  void add(double power) {
    partial_ += power;
    if (++inStep_ == kStepSamples) closeStep();
  }
  // Mean power per sample of interval k over the steps it holds so far (0
  // before the first step).
  double level(int32_t k) const;
  // Mean power per sample over interval k's whole length, the time it has
  // not covered yet since the set-up counted as silence: what that interval
  // of output really held when nothing came before the set-up.
  double coveredLevel(int32_t k) const;
  // Mean power per sample over the 60 s, the time before the set-up
  // counted as silence, of all but its oldest interval-k length: what
  // stays of the minute when interval k's length more has gone by.
  double restLevel(int32_t k) const;
  // Steps written since the set-up (saturating at the 60 s length).
  int32_t steps() const { return filled_; }
  int32_t length(int32_t k) const { return lengths_[k]; }
  // The last closed step's mean power per sample.
  double lastStep() const { return lastStep_; }
  // level(0), published at every step for readers on other threads.
  float published() const { return published_.load(std::memory_order_relaxed); }

 private:
  void closeStep();

  int64_t* ring_ = nullptr;
  int32_t lengths_[kIntervals] = {};
  int64_t sums_[kIntervals] = {};
  // Sums of the oldest lengths_[k] steps of the 60 s (unwritten steps 0).
  int64_t oldest_[kIntervals] = {};
  int32_t at_ = 0;      // next step to write
  int32_t filled_ = 0;  // steps written, up to lengths_[0]
  int32_t inStep_ = 0;
  double partial_ = 0.0;
  double lastStep_ = 0.0;
  float rate_ = -1.0f;
  std::atomic<float> published_{0.0f};
};

}  // namespace quillon
