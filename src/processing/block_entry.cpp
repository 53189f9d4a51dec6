#include "processing/block_entry.h"

#include <cstdint>
#include <cstring>

#include "processing/collect_thread.h"
#include "runtime/crash_guard.h"

void copySamples(int32_t count, int32_t sourceOffset, int32_t& writeIndex, const float* source,
                 float* ring) {
  for (int32_t i = 0; i < count; ++i) ring[writeIndex + i] = source[sourceOffset + i];
  if (count > 0) writeIndex += count;
}

void copySamplesVector(int32_t count, int32_t sourceOffset, int32_t& writeIndex,
                       const float* source, float* ring) {
  const bool aligned = (reinterpret_cast<uintptr_t>(source) & 15) == 0 &&
                       (reinterpret_cast<uintptr_t>(ring) & 15) == 0;
  if (count <= 0 || (count & 3) || (sourceOffset & 3) || (writeIndex & 3) || !aligned) {
    copySamples(count, sourceOffset, writeIndex, source, ring);
    return;
  }
  const float* from = source + sourceOffset;
  float* to = ring + writeIndex;
  for (int32_t i = 0; i < count; i += 4) std::memcpy(to + i, from + i, 4 * sizeof(float));
  writeIndex += count;
}

void noteChunk(EntryState& e, int32_t frames, int32_t rate, bool instanceRequest, StallCheck stall,
               clock_t now) {
  bool request = false;
  const float timer = e.rederiveTimer + static_cast<float>(frames) / static_cast<float>(rate);
  if (static_cast<double>(timer) > 0.022857142857142857) {
    e.rederiveTimer = 0.0f;
    request = true;
  } else {
    e.rederiveTimer = timer;
  }
  if (rate != e.lastInputRate) {
    e.lastInputRate = rate;
    request = true;
  }
  request |= instanceRequest;
  const float gap = now > e.lastProcessClock
                        ? static_cast<float>(static_cast<double>(now - e.lastProcessClock) * 1e-6)
                        : 0.0f;
  e.lastProcessClock = now;
  if (stall.on && stall.thresholdSeconds < gap) {
    request = true;
    e.muteRate = -1;
  }
  if (request) {
    e.rederiveNormal.store(1, std::memory_order_release);
    e.rederiveLowLatency.store(1, std::memory_order_release);
  }
}

void applyOutputMute(EntryState& e, float* output, int32_t outCount, int32_t rate, float trigger,
                     int32_t muteLength) {
  if (rate != e.muteRate || trigger != e.muteTrigger) {
    e.muteRate = rate;
    e.muteTrigger = trigger;
    e.muteRemaining = muteLength;
  }
  if (e.muteRemaining > 0 && outCount > 0) {
    const int32_t n = outCount < e.muteRemaining ? outCount : e.muteRemaining;
    std::memset(output, 0, sizeof(float) * n);
    e.muteRemaining -= n;
  }
}

void runNormalEntry(NormalEntry& entry, const float* const groupSources[4], float* output,
                    int32_t frames, const int32_t channels[4], int32_t rate) {
  EntryState& e = entry.state;
  bool request = false;
  if (entry.instanceRequest) request = entry.instanceRequest->exchange(0) != 0;
  noteChunk(e, frames, rate, request, entry.stall, clock());
  // A wait that gave up inside the path counts as a stall: re-arm the mute.
  const int32_t stalls = entry.driver.path->stallCount.load(std::memory_order_relaxed);
  if (stalls != entry.lastStallCount) {
    entry.lastStallCount = stalls;
    e.muteRate = -1;
  }
  runGuarded(
      "Modify_samples call internal",
      [&] {
        if (frames >= 0) e.framesProcessed += frames;
        if (!entry.groups.load(groupSources, frames, channels) && !entry.groups.buffer[0]) {
          return;  // no buffer for the main group: the chunk passes unprocessed
        }
        runNormalDriver(entry.driver, entry.groups, e.rederiveNormal.load() != 0, frames,
                        static_cast<float>(rate));
        e.rederiveNormal.store(0, std::memory_order_release);
        const int32_t outCount = frames * channels[0];
        if (outCount > 0) std::memcpy(output, entry.groups.buffer[0], sizeof(float) * outCount);
        applyOutputMute(e, output, outCount, rate, entry.muteTriggerValue, entry.muteLength);
      },
      CrashLevel::BlockCrash);
  e.lastProcessClock = clock();
}
