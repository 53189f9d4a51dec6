/*
 * Measures the true sample rate of an audio input against the monotonic clock, and carries pilot
 * phases and resampled streams for the external demodulated kind of source. Sample counts gather
 * in windows of about one nominal second, and each accepted window passes through a fast and then
 * a slow filter to give the published rate. A new nominal rate restarts the filters and discards
 * the window under way. Resets and filter restarts are handed over through atomic flags. The phase
 * ring and the resamplers are emptied together when the resampler rate changes.
 */
#include "mpx_ip/audio_source.h"

#include <algorithm>
#include <cstring>

#include "dsp/aligned.h"
#include "mpx_ip/aligned_object.h"
#include "mpx_ip/monotonic_clock.h"
#include "mpx_ip/tessel_logger.h"
#include "mpx_ip/tessel_output.h"
#include "processing/path_layout.h"

namespace quillon {

namespace {

// These names only appear in log lines: the short report of a full buffer uses the first, the
// short report of an empty one the second.
constexpr const char* kInputRingName = "AudioSource.inputBuffer";
constexpr const char* kPhaseRingName = "ExternalAudioSource.pilotPhaseBuffer";
// A window should last about one second, so anything outside 0.5 to 1.5 seconds is taken for a
// clock jump or a stall and not measured.
constexpr int64_t kShortestSecond = 500000000, kLongestSecond = 1500000000;

bool logging(TesselLogger::Logger* logger) {
  return logger && logger->enabled.load(std::memory_order_relaxed);
}

}  // namespace

AudioSource::AudioSource(TesselLogger::Logger* logger, int32_t hostSampleRate, int32_t codecRate)
    : logger(logger),
      hostSampleRate(hostSampleRate),
      codecRate(codecRate),
      nominal(hostSampleRate),
      resetRate(hostSampleRate),
      lastTime(monotonicNanoseconds()) {
  // The filters average seconds per sample, not samples per second. Starting from 48000, sum /
  // weight is 1 / 48000, about 20.8 microseconds.
  fast.weight = 1.0;
  fast.sum = 1.0 / nominal;
  fast.skip = 10;
}

// Both filters start again from the nominal rate; the fast one keeps the
// skips it has left. The window under way holds samples of the old rate
// timed as if they were of the new one: the next call starts a new window.
void AudioSource::restartMeasurement() {
  windowStale = true;
  fast.weight = 1.0;
  fast.sum = 1.0 / nominal;
  slow.weight = 0.0;
  slow.sum = 0.0;
  slow.skip = 0;
  // Zero stands for a rate not yet known.
  measured.store(0.0, std::memory_order_relaxed);
}

void AudioSource::setNominalRate(int32_t rate) {
  // Zero and negative rates are ignored because the filters restart from 1.0 / nominal.
  if (rate == nominal || rate <= 0) return;
  nominal = rate;
  restartMeasurement();
}

void AudioSource::measureSampleRate(double samples, int64_t now) {
  // The window under way is of the nominal rate: it still counts.
  if (filterRestartPending.exchange(false, std::memory_order_acquire)) {
    // Unlike restartMeasurement(), this sets the fast filter's skips back to 10 and leaves the
    // last published rate in place until another window is accepted.
    fast.weight = 1.0;
    fast.sum = 1.0 / nominal;
    fast.skip = 10;
    slow.weight = slow.sum = 0.0;
    slow.skip = 0;
  }
  // The samples of this call came in before now, so they are not counted in the window that starts
  // here.
  if (windowStale) {
    windowStale = false;
    lastTime = now;
    accumulated = 0.0;
    return;
  }
  accumulated += samples;
  // The window closes on the first block that reaches the nominal count. At 48000 with blocks of
  // 1024 that is the 47th, with 48128 samples. The division below uses this real count, so the
  // overshoot does not skew the result.
  if (static_cast<uint64_t>(accumulated) < static_cast<uint64_t>(nominal)) return;
  const int64_t interval = now - lastTime;
  const double seconds = static_cast<double>(interval) * 1e-9;
  if (interval > kLongestSecond || interval < kShortestSecond) {
    if (logging(logger)) {
      logger->log(TesselLogger::kWarning,
                  "System time offset detected, time difference is %f in sample rate measurement",
                  seconds);
    }
  } else {
    fast.update(seconds / accumulated);
    // The slow filter smooths the fast one's average. Its weight / sum inverts seconds per sample
    // into a rate.
    if (fast.weight > 0.0) slow.update(fast.sum / fast.weight);
    measured.store(slow.weight > 0.0 ? slow.weight / slow.sum : 0.0, std::memory_order_relaxed);
  }
  // A rejected window is restarted too, so one clock jump does not spoil the next window.
  lastTime = now;
  accumulated = 0.0;
}

void AudioSource::setResamplerRate(int32_t rate) {
  if (rate == resamplerRate) return;
  resamplerRate = rate;
  // What is still queued belongs to the old rate.
  clearRings();
}

// Compares with the rate at the last reset made here, so several changes between two calls cause
// one reset, and going from 48000 to 44100 and back causes none.
void AudioSource::resetOnRateChange() {
  if (nominal == resetRate) return;
  resetRate = nominal;
  reset();
}

void AudioSource::reset() {
  ring.written.exchange(0);
  ring.taken.exchange(0);
  pthread_mutex_lock(&ring.lock);
  ring.pending = 0;
  pthread_mutex_unlock(&ring.lock);
  // The flags are raised last, so a thread that sees resetPending set also finds the ring counters
  // already restarted.
  rdsRestartPending.store(true);
  resetPending.store(true);
}

void AudioSource::reportBufferTooFull(TesselLogger::Logger* logger, uint32_t requested,
                                      const char* name, uint32_t written) {
  if (!logging(logger)) return;
  logger->log(TesselLogger::kError, "Buffer too full: cannot write %u samples @ %s (writing %u)",
              requested, name, written);
}

void AudioSource::reportBufferEmpty(TesselLogger::Logger* logger, uint32_t requested,
                                    const char* name, uint32_t read, uint32_t sliding) {
  if (!logging(logger)) return;
  logger->log(TesselLogger::kError,
              "Buffer empty, but %u samples requested @ %s (reading %u instead, sliding size %u)",
              requested, name, read, sliding);
}

void AudioSource::reportBufferTooFull(uint32_t requested, uint32_t written) {
  reportBufferTooFull(logger, requested, kInputRingName, written);
}

void AudioSource::reportBufferEmpty(uint32_t requested, uint32_t read, uint32_t sliding) {
  reportBufferEmpty(logger, requested, kPhaseRingName, read, sliding);
}

// A source without an owner has nothing to push and reports success.
bool AudioSource::pushSettings(int32_t blockRate) {
  if (!owner) return true;
  owner->setHostSampleRate(blockRate);
  return owner->pushSettings();
}

void AudioSource::requestReset() {
  if (owner) {
    owner->requestReset();
  } else {
    resetPending.store(true);
  }
}

void AudioSource::logError(const char* text) {
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  if (logging(logger)) logger->log(TesselLogger::kError, "%s", text);
}

ExternalDemodulatedAudioSource::ExternalDemodulatedAudioSource(TesselLogger::Logger* logger,
                                                               int32_t hostSampleRate,
                                                               int32_t codecRate)
    : AudioSource(logger, hostSampleRate, codecRate), phases(allocZeroedFloats(kPhaseRing)) {}

ExternalDemodulatedAudioSource::~ExternalDemodulatedAudioSource() {
  for (tessel::Resampler* r : resamplers) deleteAligned(r);
  alignedFree(phases);
}

void ExternalDemodulatedAudioSource::clearRings() {
  for (tessel::Resampler* r : resamplers) {
    if (r) r->clear();
  }
  phasesWritten.exchange(0);
  phasesRead.exchange(0);
}

bool ExternalDemodulatedAudioSource::makeResamplers() {
  // The first resampler alone decides whether the set exists. If it could not be made, the next
  // call deletes the others and tries all of them again.
  if (resamplers[0]) return true;
  // A resampler that cannot be had stays null: its stream reads as silence
  // (without the first, the chunk makes no frames).
  for (tessel::Resampler*& r : resamplers) {
    deleteAligned(r);
    r = newAligned<tessel::Resampler>(logger);
  }
  return true;
}

// Samples for a stream out of range or without a resampler are dropped silently.
void ExternalDemodulatedAudioSource::resample(int32_t stream, const float* x, int32_t n) {
  if (stream >= 0 && stream < kResamplers && resamplers[stream]) resamplers[stream]->write(x, n);
}

int32_t ExternalDemodulatedAudioSource::readResampled(int32_t stream, float* out, int32_t max) {
  if (stream < 0 || stream >= kResamplers || !resamplers[stream]) return 0;
  return resamplers[stream]->read(out, max);
}

// Both counters only grow between clears, and the remainder gives the place in the ring. With a
// ring of 8, 14 written and 9 read, 3 places are free: of 5 phases, two go to places 6 and 7, one
// to place 0, and the result is 3. The count n must not be negative, since it is compared as
// unsigned.
int32_t ExternalDemodulatedAudioSource::writePhases(const float* x, int32_t n) {
  const uint64_t w = phasesWritten.load(std::memory_order_relaxed);
  const uint64_t free = phasesRead.load(std::memory_order_relaxed) + kPhaseRing - w;
  const int32_t k = static_cast<int32_t>(std::min<uint64_t>(free, static_cast<uint64_t>(n)));
  const int32_t at = static_cast<int32_t>(w % kPhaseRing);
  const int32_t first = std::min(k, kPhaseRing - at);
  std::memcpy(phases + at, x, sizeof(float) * first);
  std::memcpy(phases, x + first, sizeof(float) * (k - first));
  phasesWritten.store(w + static_cast<uint64_t>(k), std::memory_order_relaxed);
  return k;
}

// A short read returns fewer than n and leaves the rest of out untouched, so the caller has to use
// the returned count.
int32_t ExternalDemodulatedAudioSource::readPhases(float* out, int32_t n) {
  const uint64_t r = phasesRead.load(std::memory_order_relaxed);
  const uint64_t available = phasesWritten.load(std::memory_order_relaxed) - r;
  const int32_t k = static_cast<int32_t>(std::min<uint64_t>(available, static_cast<uint64_t>(n)));
  const int32_t at = static_cast<int32_t>(r % kPhaseRing);
  const int32_t first = std::min(k, kPhaseRing - at);
  std::memcpy(out, phases + at, sizeof(float) * first);
  std::memcpy(out + first, phases, sizeof(float) * (k - first));
  phasesRead.store(r + static_cast<uint64_t>(k), std::memory_order_relaxed);
  return k;
}

}  // namespace quillon
