#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/timed_lock.h"

namespace quillon {

// Sizes shared by the two processing paths.
enum : int32_t {
  kNormalRingFrames = 175616,
  kLowLatencyRingFrames = 3072,
  kNormalSlots = 7,
  kLowLatencySlots = 3,
  kNormalOrderSlots = 8,
  kLowLatencyOrderSlots = 4,
  kChannelStride = 25088,        // floats from channel 0 to channel 1 of a block buffer
  kChannelBufferFloats = 50176,  // two channels
  kChannelBuffers = 7,           // inputs A, B, C, outputs 3..6
  kPreparedStride = 4224,
  kPreparedFloats = 8448,
  kPreparedBuffers = 4,
  kSideBufferFloats = 25088,
  kOutputRings = 4,
};

enum ChannelBufferIndex : int32_t {
  kInputA = 0,
  kInputB = 1,
  kInputC = 2,
  kOutputFm = 3,     // ring 0
  kOutputFm2 = 4,    // ring 1
  kOutputMain = 5,   // ring 3: the finished programme
  kOutputThird = 6,  // ring 2
};

// A bounded wait of a real-time thread on another thread's progress: long
// enough for any block, short enough that a lost block cannot hold audio.
constexpr int32_t kStallWaitMs = 2000 * kInstrumentedSlowdown;

// A zero-filled 64-byte aligned float buffer of a construction path; a
// failed allocation ends the program after the allocation message.
float* allocZeroedFloats(size_t floats);

}  // namespace quillon
