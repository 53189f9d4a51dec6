/*
 * Recovers the bit timing of a reference signal and uses it to fill a modulator's ring with
 * carriers and bits aligned to that reference. Each chunk passes through processInto, which
 * updates the half-bit sums and the score table, stores the bit phase, and only then lets produce
 * write the ring from it. The running state is plain members without a lock, so chunks must come
 * from one thread at a time; the bit phase is atomic for other readers.
 */
#include "fm/rds/rds_sync.h"

#include <time.h>

#include <cmath>
#include <cstring>

#include "dsp/turn_sine.h"
#include "fm/rds/rds_control.h"
#include "fm/rds/rds_encoder.h"
#include "fm/rds/rds_modulator.h"
#include "runtime/common_base.h"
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
      // sem_timedwait rejects a nanosecond field of 1,000,000,000 or more, so the overflow is
      // carried into the seconds.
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

void RdsSync::process(CommonBase* instance, const float* samples, int32_t frames, int32_t channels,
                      float rate) {
  processInto(instance && instance->rds ? &instance->rds->modulator : nullptr, samples, frames,
              channels, rate);
}

void RdsSync::processInto(RdsModulator* modulator, const float* samples, int32_t frames,
                          int32_t channels, float rate) {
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
    pilotPhase_ = 0.0;
    bitPosition_ = -1.0;
  }
  const int32_t span = 2 * window_;
  const int32_t bins = static_cast<int32_t>(std::lround(period_));
  const int32_t binCount = bins < 2 * 4 * kMaxWindow ? bins : 2 * 4 * kMaxWindow;
  for (int32_t i = 0; i < frames; ++i) {
    const float x = samples[static_cast<size_t>(i) * channels];
    // history_ holds the last 2 windows: old half then new half.
    const float leaving = history_[position_];
    // Half a span ahead lies the oldest sample of the new half. It now passes to the old half, so
    // it leaves one sum and enters the other without either window being summed again.
    const float moving = history_[(position_ + window_) % span];
    history_[position_] = x;
    position_ = (position_ + 1) % span;
    sumNew_ += static_cast<double>(x) - moving;
    sumOld_ += static_cast<double>(moving) - leaving;
    const int32_t bin = static_cast<int32_t>(
        std::fmod(static_cast<double>(sampleCount_), static_cast<double>(period_)));
    // Rounding the period down leaves a partial last bin, such as bin 161 at a period of 161.3,
    // which is skipped. A bin is visited about once a bit, so the 0.999 decay forgets over roughly
    // 1,000 bits, some 0.8 s.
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
    // sampleCount_ is already one past the newest sample, hence best + 1: with best 160, now 10
    // and a period of 161.68, -151 becomes phase 10.
    double phase = now - (best + 1);
    while (phase < 0) phase += period_;
    bitPhase_.store(static_cast<int32_t>(std::fmod(phase, static_cast<double>(period_))),
                    std::memory_order_relaxed);
  }
  if (modulator && modulator->ring && rate > 120000.0f) produce(*modulator, frames);
  chunks.fetch_add(1, std::memory_order_relaxed);
}

void RdsSync::produce(RdsModulator& m, int32_t frames) {
  const int32_t phase = bitPhase_.load(std::memory_order_relaxed);
  if (phase < 0) return;
  const double period = static_cast<double>(period_);
  // The chunk's first frame lies `frames` samples before the end, where the
  // bit is `phase` samples old: the bit position the chunk starts with.
  // Until the first chunk with timing the producer follows it at once;
  // later the position runs on and is pulled a sample at a time.
  double start = std::fmod(static_cast<double>(phase) - frames, period);
  // fmod keeps the sign of the dividend: phase 10 with 512 frames gives -502, which reduces to
  // about -17 and becomes 144.7 at a period of 161.68.
  if (start < 0) start += period;
  if (bitPosition_ < 0.0) {
    bitPosition_ = start;
  } else {
    double error = start - bitPosition_;
    // Takes the shorter way round the bit: from 160 to 2 the error is -158, which becomes about
    // +3.7, so the position moves forward by one sample.
    if (error > period / 2) error -= period;
    if (error < -period / 2) error += period;
    bitPosition_ += error > 1.0 ? 1.0 : (error < -1.0 ? -1.0 : error);
    if (bitPosition_ < 0.0) bitPosition_ += period;
    if (bitPosition_ >= period) bitPosition_ -= period;
  }
  const double increment = 19000.0 / static_cast<double>(rate_);
  for (int32_t i = 0; i < frames; ++i) {
    const uint32_t write = m.ringWrite.load(std::memory_order_relaxed);
    const uint32_t next = (write + 1) % kRdsRingSamples;
    // One slot stays empty so that equal indices mean an empty ring. Returning before the clocks
    // advance uses up no encoder bit for a slot that is not written.
    if (next == m.ringRead.load(std::memory_order_acquire)) return;  // full: the rest waits
    pilotPhase_ += increment;
    if (pilotPhase_ >= 4.0) pilotPhase_ -= 4.0;
    bitPosition_ += 1.0;
    if (bitPosition_ >= period) {
      bitPosition_ -= period;
      const int32_t d = m.encoder ? m.encoder->nextBit(0) & 1 : 0;
      // Differential coding: a 1 flips the level and a 0 keeps it, so bits 1, 0, 1 from level 0
      // give 1, 1, 0.
      coded_ ^= d;
      amplitude_ = coded_ ? 1.0f : -1.0f;
    }
    double s1, c1, s2, c2, s3, c3;
    sinCosTurns(pilotPhase_ - std::floor(pilotPhase_), &s1, &c1);
    sinCosTurns(2.0 * pilotPhase_ - std::floor(2.0 * pilotPhase_), &s2, &c2);
    sinCosTurns(3.0 * pilotPhase_ - std::floor(3.0 * pilotPhase_), &s3, &c3);
    double se, ce;
    sinCosTurns(bitPosition_ / period, &se, &ce);
    float* v = m.ring + static_cast<size_t>(write) * kRdsRingValues;
    v[0] = static_cast<float>(s1);
    v[1] = static_cast<float>(s2);
    v[2] = static_cast<float>(c2);
    v[3] = static_cast<float>(s3);
    v[4] = amplitude_ * static_cast<float>(se);
    v[5] = static_cast<float>(pilotPhase_);
    // The release store follows the six values, so a reader that acquires the new index also sees
    // them.
    m.ringWrite.store(next, std::memory_order_release);
  }
}

}  // namespace quillon
