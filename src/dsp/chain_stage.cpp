/*
 * Supplies the stages' default pass-through and the two-step set-up in which a constructor may
 * leave its large buffers to a later prepare call.
 */
#include "dsp/chain_stage.h"

#include <cstring>
#include <mutex>

#include "dsp/fft_block.h"

namespace quillon {

void ChainStage::process(StageCall& call) {
  if (!call.in || !call.out || call.in == call.out) return;
  if (call.pairs) {
    // n pairs are 2n floats in one run, so one copy does.
    std::memmove(call.out, call.in, sizeof(float) * 2 * static_cast<size_t>(call.n));
    return;
  }
  for (int32_t c = 0; c < call.channels; ++c) {
    std::memmove(call.out + c * kChannelRowStride, call.in + c * kChannelRowStride,
                 sizeof(float) * static_cast<size_t>(call.n));
  }
}

namespace {

// Counted per thread, so a scope open on one thread does not defer stages built on another.
thread_local int32_t deferringScopes = 0;

// Serialises preparations: two settings threads may ask for the same stage.
std::mutex& preparationLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

DeferredBuffers::DeferredBuffers() { ++deferringScopes; }
DeferredBuffers::~DeferredBuffers() { --deferringScopes; }

bool ChainStage::deferBuffers() {
  if (deferringScopes <= 0) return false;
  // Marks the stage not ready until prepare has allocated.
  ready_.store(0, std::memory_order_relaxed);
  return true;
}

void ChainStage::prepare() {
  if (ready()) return;
  std::lock_guard<std::mutex> hold(preparationLock());
  // Another thread may have finished while this one waited for the lock; without this second test
  // the buffers would be allocated twice.
  if (ready()) return;
  allocateBuffers();
  // The audio side acquires this before it first touches the buffers.
  ready_.store(1, std::memory_order_release);
}

void clearRows(float* rows, int32_t channels, int32_t n) {
  for (int32_t c = 0; c < channels; ++c) {
    std::memset(rows + c * kChannelRowStride, 0, sizeof(float) * static_cast<size_t>(n));
  }
}

}  // namespace quillon
