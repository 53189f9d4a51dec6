#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "processing/path_driver.h"

// Copies source[sourceOffset ..] to ring[writeIndex ..] and advances the
// index; nothing for count <= 0. The caller keeps the run inside the ring.
void copySamples(int32_t count, int32_t sourceOffset, int32_t& writeIndex, const float* source,
                 float* ring);
// The same result, in blocks of four floats when count and both positions
// allow it.
void copySamplesVector(int32_t count, int32_t sourceOffset, int32_t& writeIndex,
                       const float* source, float* ring);

// Re-derive requests, stall check and output mute of the normal entry.
struct EntryState {
  float rederiveTimer = 0.0f;
  int32_t lastInputRate = 0;
  clock_t lastProcessClock = 0;
  int32_t framesProcessed = 0;
  int32_t muteRate = 0;          // -1 forces a re-arm
  float muteTrigger = 0.0f;
  int32_t muteRemaining = 0;
  std::atomic<uint8_t> rederiveNormal{0};
  std::atomic<uint8_t> rederiveLowLatency{0};
};

// Timer (at most one request per 0.022857 s of audio), rate change, the
// instance's request and the stall check, before the guarded call.
struct StallCheck {
  bool on;
  float thresholdSeconds;
};
void noteChunk(EntryState& e, int32_t frames, int32_t rate, bool instanceRequest, StallCheck stall,
               clock_t now);

// Silences the first samples after a rate change, a trigger change or a
// stall; the count is in interleaved samples and spans chunks.
void applyOutputMute(EntryState& e, float* output, int32_t outCount, int32_t rate, float trigger,
                     int32_t muteLength);

// What the normal entry works on: the driver with its input-group copies.
struct NormalEntry {
  EntryState state;
  NormalDriver driver;
  InputGroups groups;
  float muteTriggerValue = 0.0f;
  int32_t muteLength = 2;
  StallCheck stall{false, 1.0f};
  std::atomic<uint8_t>* instanceRequest = nullptr;
  int32_t lastStallCount = 0;
};

// One chunk through the guarded driver: copies the groups in, runs the
// driver, copies group 0 back to `output` and applies the mute. A crash in
// the driver is reported as a block crash under "Modify_samples call
// internal"; the output is then left as the caller filled it and the next
// chunk re-derives.
void runNormalEntry(NormalEntry& entry, const float* const groupSources[4], float* output,
                    int32_t frames, const int32_t channels[4], int32_t rate);
