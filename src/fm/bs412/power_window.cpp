#include "fm/bs412/power_window.h"

#include <algorithm>
#include <cmath>

#include "dsp/aligned.h"

namespace quillon {

namespace {

// Fixed point of a step's mean power: 2^30 per reference unit. Steps are
// limited to 10,000 reference units (+40 dB, far above any output), so
// 90,000 of them stay below 2^60.
constexpr double kFixedScale = 1073741824.0;
constexpr double kStepLimit = 1.0e4 * PowerWindow::kStepSamples;

}  // namespace

PowerWindow::PowerWindow() {
  ring_ = static_cast<int64_t*>(alignedAllocOrDie(sizeof(int64_t) * kCapacity, "power window"));
  std::fill(ring_, ring_ + kCapacity, 0);
}

PowerWindow::~PowerWindow() { alignedFree(ring_); }

void PowerWindow::setUp(float rate) {
  rate_ = rate;
  const double steps = rate > 0.0f ? 60.0 * rate / kStepSamples : 1.0;
  for (int32_t k = 0; k < kIntervals; ++k) {
    const double n = std::floor(steps / static_cast<double>(1 << k) + 0.5);
    lengths_[k] = static_cast<int32_t>(std::clamp(n, 1.0, static_cast<double>(kCapacity)));
    sums_[k] = 0;
    oldest_[k] = 0;
  }
  std::fill(ring_, ring_ + kCapacity, 0);
  at_ = 0;
  filled_ = 0;
  inStep_ = 0;
  partial_ = 0.0;
  lastStep_ = 0.0;
  published_.store(0.0f, std::memory_order_relaxed);
}

void PowerWindow::closeStep() {
  const double sum = std::isfinite(partial_) ? std::clamp(partial_, 0.0, kStepLimit) : kStepLimit;
  const auto value = static_cast<int64_t>(std::llround(sum * kFixedScale / kStepSamples));
  lastStep_ = sum / kStepSamples;
  partial_ = 0.0;
  inStep_ = 0;
  const int32_t n0 = lengths_[0];
  for (int32_t k = 0; k < kIntervals; ++k) {
    // The step that leaves interval k is the one lengths_[k] steps back.
    if (filled_ >= lengths_[k]) {
      int32_t out = at_ - lengths_[k];
      if (out < 0) out += n0;
      sums_[k] -= ring_[out];
    }
    sums_[k] += value;
  }
  // The minute's oldest stretch of each length moves on by one step: the
  // step at at_ leaves the minute, the one lengths_[k] after it joins (for
  // the whole minute, the new step in the same slot).
  for (int32_t k = 0; k < kIntervals; ++k) oldest_[k] -= ring_[at_];
  ring_[at_] = value;
  for (int32_t k = 0; k < kIntervals; ++k) {
    int32_t in = at_ + lengths_[k];
    if (in >= n0) in -= n0;
    oldest_[k] += ring_[in];
  }
  at_ = at_ + 1 == n0 ? 0 : at_ + 1;
  filled_ = std::min(filled_ + 1, n0);
  published_.store(static_cast<float>(level(0)), std::memory_order_relaxed);
}

double PowerWindow::level(int32_t k) const {
  const int32_t n = std::min(filled_, lengths_[k]);
  return n > 0 ? static_cast<double>(sums_[k]) / kFixedScale / n : 0.0;
}

double PowerWindow::restLevel(int32_t k) const {
  return static_cast<double>(sums_[0] - oldest_[k]) / kFixedScale / lengths_[0];
}

double PowerWindow::coveredLevel(int32_t k) const {
  return static_cast<double>(sums_[k]) / kFixedScale / lengths_[k];
}

}  // namespace quillon
