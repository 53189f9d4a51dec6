#pragma once

#include <cstdint>

namespace quillon {

class OutputGroup;
class OutputTarget;
struct OutputBuffer;
struct InstanceIo;
class CommonBase;

// Hands one processed block (processing scale, channel c at c x stride
// floats, at most two channels) to every output target of the group that is
// in use and bound: fade-in, the FM group's channel delay, room in the
// target's output ring (bounded waits), then every mapped device channel
// gets x x 2^-15 x gain, clamped to +-1. The block itself is not changed:
// each target applies its own fade and delay. Nothing is written without
// the device mutex (the block is dropped and counted) or while the
// instance stops. The wait for room (at most 500 ms for the whole block)
// leaves the device mutex free: a reader that stops reading holds up only
// its own output, never the threads that read or change the devices.
void obtainAudioBuffer(OutputGroup& group, int32_t channels, const float* block, int32_t stride,
                       int32_t frames, int32_t positionOffset);

// The part that writes one target (the caller holds the device mutex and
// has waited for room): a ring that may wait and still has no room loses
// the block, and the first such ring of a block clears `waitAllowed` and
// says so.
void deliverToTarget(OutputTarget& target, bool fmGroup, bool mayWait, bool* waitAllowed,
                     int32_t channels, const float* block, int32_t stride, int32_t frames,
                     int32_t positionOffset, bool inSync);

// Points the instance's collect threads at the output groups: their sinks,
// the routing bytes and the overflow watchdog, and switches the instance's
// synchronised I/O on (clock following and the resynchronisation). The groups outlive the
// threads, and a stopping instance's blocks are not delivered, so nothing
// undoes it.
void connectCollectThreads(InstanceIo& io, CommonBase& common);
// Copies the groups' in-use bytes into the collect threads' routing (each
// pass of the sound-card loop).
void refreshCollectRouting(InstanceIo& io, CommonBase& common);

}  // namespace quillon
