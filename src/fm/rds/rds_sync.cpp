#include "fm/rds/rds_sync.h"

#include <time.h>

#include <cmath>
#include <cstring>

#include "runtime/threads.h"

namespace quillon {

RdsSync::RdsSync() {
  sem_init(&semaphores_[0], 0, 1);
  sem_init(&semaphores_[1], 0, 0);
  thread_ = std::make_unique<QL_Thread>("RdsSync", [this] {
    while (!thread_->stopRequested()) {
      struct timespec t;
      clock_gettime(CLOCK_REALTIME, &t);
      t.tv_nsec += 100 * 1000 * 1000;
      if (t.tv_nsec >= 1000000000) {
        t.tv_nsec -= 1000000000;
        ++t.tv_sec;
      }
      sem_timedwait(&semaphores_[1], &t);
    }
  });
}

RdsSync::~RdsSync() {
  stop();
  sem_destroy(&semaphores_[0]);
  sem_destroy(&semaphores_[1]);
}

void RdsSync::start() {
  if (thread_->start()) thread_->setPriority(static_cast<int32_t>(0x80000014u));
}

void RdsSync::stop() {
  sem_post(&semaphores_[1]);
  thread_->stop();
}

void RdsSync::process(CommonBase*, const float* samples, int32_t frames, int32_t channels,
                      float rate) {
  if (!samples || frames <= 0 || channels <= 0 || !(rate > 0.0f)) return;
  if (rate != rate_) {
    // A new rate: new windows, the timing found again.
    rate_ = rate;
    period_ = rate / 1187.5f;
    window_ = static_cast<int32_t>(std::lround(rate / 2375.0f));
    if (window_ < 1) window_ = 1;
    if (window_ > kMaxWindow) window_ = kMaxWindow;
    std::memset(history_, 0, sizeof history_);
    std::memset(score_, 0, sizeof score_);
    position_ = 0;
    sumNew_ = sumOld_ = 0.0;
    sampleCount_ = 0;
    bitPhase_.store(-1, std::memory_order_relaxed);
  }
  const int32_t span = 2 * window_;
  const int32_t bins = static_cast<int32_t>(std::lround(period_));
  const int32_t binCount = bins < 2 * 4 * kMaxWindow ? bins : 2 * 4 * kMaxWindow;
  for (int32_t i = 0; i < frames; ++i) {
    const float x = samples[static_cast<size_t>(i) * channels];
    // history_ holds the last 2 windows: old half then new half.
    const float leaving = history_[position_];
    const float moving = history_[(position_ + window_) % span];
    history_[position_] = x;
    position_ = (position_ + 1) % span;
    sumNew_ += static_cast<double>(x) - moving;
    sumOld_ += static_cast<double>(moving) - leaving;
    const int32_t bin = static_cast<int32_t>(
        std::fmod(static_cast<double>(sampleCount_), static_cast<double>(period_)));
    if (bin < binCount) {
      score_[bin] = 0.999f * score_[bin] + static_cast<float>(std::fabs(sumNew_ - sumOld_));
    }
    ++sampleCount_;
  }
  int32_t best = 0;
  for (int32_t b = 1; b < binCount; ++b)
    if (score_[b] > score_[best]) best = b;
  if (score_[best] > 0.0f) {
    // The two half-bit sums differ most when they hold the two halves of one
    // symbol: the newest sample then ends a bit, and the next one starts one.
    const double now = std::fmod(static_cast<double>(sampleCount_), static_cast<double>(period_));
    double phase = now - (best + 1);
    while (phase < 0) phase += period_;
    bitPhase_.store(static_cast<int32_t>(std::fmod(phase, static_cast<double>(period_))),
                    std::memory_order_relaxed);
  }
  chunks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quillon
