/*
 * Fades a backup input in and out, plays the test tone and passes finished chunks to the
 * processing ring. For each chunk detectSilence judges the earlier inputs and sets the backup's
 * flags and step, and mixBackup then applies them, so their order matters; both keep their state
 * in InputBackup between chunks. The tone likewise carries its phase and envelope across calls.
 * writeChunkWithRoom blocks until the normal reader leaves room.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio_io/input_chunk.h"
#include "audio_io/model_hooks.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/messages.h"
#include "runtime/process_flags.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

constexpr float kTonePi = 3.1415927f;
constexpr float kToneAmplitude = 1024.0f;
// Half-cycles of the tone's phase: a beep lasts 64 (about 0.2 s), the pause
// before the first beep is the first limit, and the limit doubles up to
// 4096 (about 13 s).
constexpr int32_t kBeepHalfCycles = 64;
constexpr int32_t kFirstLimit = 128;
constexpr int32_t kLongestLimit = 4096;
constexpr int32_t kLastBeepStage = 4;
constexpr int32_t kLongCycle = 3072;

constexpr int32_t kNormalSpaceWaitMs = 751;
constexpr int32_t kLowLatencySpaceWaitMs = 752;

}  // namespace

void detectSilence(InputBackup& b, const float* group, int32_t frames, int32_t channels,
                   int32_t rate) {
  const float r = static_cast<float>(std::max(rate, 1));
  const int32_t values = frames * channels;
  bool signal = false;
  for (int32_t i = 0; i < values; ++i) {
    if (std::fabs(group[i]) > b.threshold) {
      signal = true;
      break;
    }
  }
  if (signal) {
    b.silenceSeconds = 0.0f;
    if (b.engaged && !b.returning) {
      // The step is per frame: 0.5 s at 48000 Hz gives -1/24000. The floor of one frame turns a
      // fade time of 0 into a step of -1 instead of a division by zero. With returning set as
      // engaged falls, readTarget keeps mixing until the fade has run out.
      b.step = -1.0f / std::max(r * b.fadeOutSeconds, 1.0f);
      b.returning = true;
      b.engaged = false;
    }
    return;
  }
  if (b.engaged) return;
  // Silence grows by whole chunks: 480 frames at 48000 Hz add 0.01 s, so a minimum of 0.5 s takes
  // about 50 silent chunks, and a minimum of 0 engages on the first.
  b.silenceSeconds += static_cast<float>(frames) / r;
  if (b.silenceSeconds >= b.minimumSilenceSeconds) {
    // A backup still fading out fades in again from where it is.
    if (!b.returning) b.gain = 0.0f;
    b.returning = false;
    b.engaged = true;
    b.step = 1.0f / std::max(r * b.fadeInSeconds, 1.0f);
  }
}

void mixBackup(InputBackup& b, float* group, int32_t frames, int32_t channels) {
  const int32_t mixed = std::min(channels, 2);
  float gain = b.gain;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < mixed; ++c) group[f * channels + c] += b.buffer[f * channels + c] * gain;
    gain = std::clamp(gain + b.step, 0.0f, 1.0f);
  }
  b.gain = gain;
  // Relies on at least one frame: a fade-in from 0 has then already stepped above 0. With no
  // frames this would clear its step and leave an engaged backup at gain 0.
  if (b.gain <= 0.0f) {
    b.gain = 0.0f;
    b.returning = false;
    b.step = 0.0f;
  }
}

void resetTestTone(TestTone& t) {
  t = TestTone{};
  t.limit = kFirstLimit;
}

void playTestTone(TestTone& t, int32_t rate, float* out, int32_t frames, int32_t channels) {
  // The phase advances by 1000 rad/s and the sine runs at four times that. Wrapping the phase at
  // pi moves the sine by 4 pi, two whole periods, so the wave continues without a jump.
  const float inc = 1000.0f / static_cast<float>(std::max(rate, 1));
  for (int32_t f = 0; f < frames; ++f) {
    t.envelope = std::clamp(t.envelope + t.envelopeStep, 0.0f, 1.0f);
    const float value = std::sin(4.0f * t.phase) * t.envelope * kToneAmplitude;
    for (int32_t c = 0; c < channels; ++c) out[f * channels + c] = value;
    t.phase += inc;
    if (t.phase <= kTonePi) continue;
    t.phase -= kTonePi;
    ++t.halfCycles;
    if (t.halfCycles > t.limit) {
      if (t.stage <= kLastBeepStage) {
        ++t.stage;
        t.limit = std::min(2 * t.limit, kLongestLimit);
        t.phase = 0.0f;
        t.envelope = 0.0f;
        // Full level comes after 4 / inc frames, 192 at 48000 Hz; the clamp above then holds it
        // there.
        t.envelopeStep = inc / 4.0f;
        t.halfCycles = 0;
      }
    } else if (t.halfCycles == kBeepHalfCycles) {
      // Reversing the step starts the fade-out, and the clamp keeps the envelope at 0 until the
      // limit is passed.
      t.envelopeStep = -t.envelopeStep;
    } else if (t.halfCycles == kLongCycle) {
      if (++t.longCount > 1) {
        t.done = true;
        t.longCount = 0;
        t.status |= 1;
      }
    }
  }
}

bool writeChunkWithRoom(InstanceIo& io, InstanceRuntime& rt, const float* const groups[4],
                        const int32_t channels[4], int32_t frames, int32_t rate, bool lowLatency) {
  const bool lowLatencyOn = lowLatencyEnabled != 0;
  for (;;) {
    if (rt.stop.load(std::memory_order_acquire)) {
      io.counters.chunksDroppedAtStop.fetch_add(1);
      return false;
    }
    const int32_t w = rt.writeIndex.load(std::memory_order_relaxed);
    bool timedOut = false;
    while (!ringHasRoom(w, rt.normalReadIndex.load(std::memory_order_acquire), frames)) {
      if (!sem_wait_ms(&rt.semaphores[kNormalSpace], kNormalSpaceWaitMs)) {
        // Read afresh for the text only. An index at or behind w is raised by one ring length, so
        // the printed sum and bound compare without wrapping.
        int32_t r = rt.normalReadIndex.load(std::memory_order_acquire);
        if (r <= w) r += kInputRingSlots;
        char text[256];
        std::snprintf(text, sizeof text,
                      "A piece of audio was ignored due to a timeout. This may have caused an "
                      "audio glitch.\n\nThis may have been caused by a (momentary) spike in CPU "
                      "usage on your pc.\n\n(Values: %d + %d >= %d)\n",
                      w, 2 * frames, r);
        setPendingText(text);
        pendingMessage.state.store(kMessageGlitch);
        io.counters.ringWaits.fetch_add(1);
        timedOut = true;
        break;
      }
      if (rt.stop.load(std::memory_order_acquire)) break;
    }
    // Both cases return to the top: after a timeout the same chunk tries again, and after a stop
    // the drop is counted in that one place.
    if (timedOut || rt.stop.load(std::memory_order_acquire)) continue;
    if (lowLatencyOn) {
      CommonBase* common = io.owner;
      // The low-latency reader gets less patience: one timed-out wait ends the loop and the chunk
      // is written even without room on its side.
      while (!ringHasRoom(w, rt.lqllReadIndex.load(std::memory_order_acquire), frames)) {
        if (common) common->lowLatencyReenabled = 0;
        if (modelHooks.switchOffLowLatency) modelHooks.switchOffLowLatency(io);
        rt.stressedReported = 1;
        if (!sem_wait_ms(&rt.semaphores[kLqllSpace], kLowLatencySpaceWaitMs)) break;
        if (rt.stop.load(std::memory_order_acquire)) break;
      }
      if (common && common->lowLatencyReenabled) rt.stressedReported = 0;
    }
    if (rt.stop.load(std::memory_order_acquire)) continue;
    rt.writeChunk(groups, channels, frames, rate, lowLatencyOn && lowLatency ? 1 : 0);
    io.counters.chunksWritten.fetch_add(1);
    io.counters.framesWritten.fetch_add(frames);
    return true;
  }
}

}  // namespace quillon
