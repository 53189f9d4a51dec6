#pragma once

#include <cstdint>

namespace quillon {

struct InstanceRuntime;
class ProcessingInstance;

// Copies source[sourceOffset ..] to ring[writeIndex ..] and advances the
// index; nothing for count <= 0. The caller keeps the run inside the ring.
void copySamples(int32_t count, int32_t sourceOffset, int32_t& writeIndex, const float* source,
                 float* ring);
// The same result, in blocks of four floats when count and both positions
// allow it.
void copySamplesVector(int32_t count, int32_t sourceOffset, int32_t& writeIndex,
                       const float* source, float* ring);

// Timer (at most one request per 0.022857 s of audio), rate change, the
// instance's request and the stall check, before the guarded call.
struct StallCheck {
  bool on;
  float thresholdSeconds;
};
void noteChunk(InstanceRuntime& rt, int32_t frames, int32_t rate, bool instanceRequest,
               StallCheck stall, int32_t now);

// Silences the first samples after a rate change, a trigger change or a
// stall; the count is in interleaved samples and spans chunks.
void applyOutputMute(InstanceRuntime& rt, float* output, int32_t outCount, int32_t rate,
                     float trigger, int32_t muteLength);

// The guarded part of the normal entry: copies the groups in, runs the
// driver, copies group 0 back to `output` and applies the mute. A crash in
// the driver is a block crash under "Modify_samples call internal"; the
// output is then left as the caller filled it and the next chunk
// re-derives.
void callModifySamplesInternal(InstanceRuntime& rt, ProcessingInstance& instance,
                               float* groupSources[4], float* output, int frames,
                               const int channels[4], int rate);

// The normal path's per-chunk entry (the normal block worker's hook).
void Modify_samples(InstanceRuntime& rt, float* groupSources[4], float* output, int frames,
                    const int channels[4], int rate);
// The low-latency path's per-chunk entry (the low-latency worker's hook).
void lowLatencySamples(InstanceRuntime& rt, const float* const groups[4], const int channels[4],
                       int frames, int rate, uint8_t lowLatencyByte);
// Hands both entries to the block workers.
void installProcessingEntries();

}  // namespace quillon
