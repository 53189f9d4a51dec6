#include "audio_io/output_delivery.h"

#include <algorithm>
#include <cstdio>

#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"
#include "processing/collect_thread.h"
#include "processing/path_layout.h"
#include "runtime/common_base.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

constexpr float kDeviceScale = 1.0f / 32768.0f;
constexpr int32_t kRoomWaits = 50;
constexpr int32_t kRoomWaitMs = 10;
// The longest block a collect thread hands over: one channel row.
constexpr int32_t kLongestBlock = kChannelStride;

// Per output group the target's fade of the current block. Each group is
// delivered by one collect thread only (normal and FM by the normal path,
// the low-latency group by its own), so a buffer per group is never shared.
float fadeScratch[kOutputGroups][kLongestBlock];

// The fade-in gains of the block's frames: the gain steps before each frame
// and stops at 1.
const float* fadeGains(OutputTarget& t, int32_t groupIndex, int32_t frames) {
  if (t.fadeGain >= 1.0f) return nullptr;
  float* out = fadeScratch[groupIndex];
  float gain = t.fadeGain;
  for (int32_t f = 0; f < frames; ++f) {
    gain = std::min(gain + t.fadeStep, 1.0f);
    out[f] = gain;
  }
  t.fadeGain = gain;
  return out;
}

// Waits (at most 50 x 10 ms) until the ring has room for `frames` more
// frames above the fill the device keeps; false when it never had.
bool waitForRoom(OutputBuffer& b, int32_t frames) {
  const int32_t length = b.length;
  const int32_t limit = 2 * b.fillThreshold;
  const int32_t mid = limit + (length - limit) / 2;
  for (int32_t i = 0; i < kRoomWaits; ++i) {
    int32_t fill = b.writeIndex.load(std::memory_order_relaxed) -
                   b.readIndex.load(std::memory_order_acquire);
    if (fill < 0) fill += length;
    if (fill > mid) fill -= length;
    if (frames <= limit - fill) return true;
    sem_wait_ms(&b.semaphore, kRoomWaitMs);
    if (!b.active.load(std::memory_order_acquire)) return true;
  }
  return false;
}

void writeFrames(OutputTarget& t, OutputBuffer& b, int32_t channels, const float* block,
                 int32_t stride, int32_t frames, int32_t offset, const float* fade) {
  const int32_t length = b.length;
  int32_t p = static_cast<int32_t>((static_cast<int64_t>(offset) +
                                    b.writeIndex.load(std::memory_order_relaxed)) %
                                   length);
  if (p < 0) p += length;
  int32_t done = 0;
  while (done < frames) {
    const int32_t piece = std::min(frames - done, length - p);
    for (int32_t k = 0; k < kMaxDeviceChannels; ++k) {
      const int32_t s = t.selections[k].applied;
      if (s < 0 || s >= channels || !b.channelEnabled[k]) continue;
      float* ring = b.samples[k];
      if (ring == nullptr || b.sampleCapacity[k] < length) continue;
      const float scale = kDeviceScale * t.gains[s];
      const float* x = block + static_cast<int64_t>(s) * stride + done;
      float* out = ring + p;
      if (fade) {
        const float* g = fade + done;
        for (int32_t i = 0; i < piece; ++i)
          out[i] = std::clamp(x[i] * g[i] * scale, -1.0f, 1.0f);
      } else {
        for (int32_t i = 0; i < piece; ++i) out[i] = std::clamp(x[i] * scale, -1.0f, 1.0f);
      }
    }
    const int32_t w = (b.writeIndex.load(std::memory_order_relaxed) + piece) % length;
    b.writeIndex.store(w, std::memory_order_release);
    p += piece;
    if (p >= length) p -= length;
    done += piece;
  }
}

void writeFromSink(void* context, int32_t channels, const float* buffer, int32_t m, int32_t,
                   int32_t) {
  obtainAudioBuffer(*static_cast<OutputGroup*>(context), channels, buffer, kChannelStride, m, 0);
}

void watchOverflow(void* context, int32_t group, float seconds) {
  auto* io = static_cast<InstanceIo*>(context);
  if (group < 0 || group >= kOutputGroups || io->outputGroups[group] == nullptr) return;
  restartAfterOverflow(*io->outputGroups[group], seconds);
}

}  // namespace

void deliverToTarget(OutputTarget& t, bool fmGroup, bool mayWait, bool* waitAllowed,
                     int32_t channels, const float* block, int32_t stride, int32_t frames,
                     int32_t positionOffset, bool inSync) {
  OutputBuffer& b = t.current();
  if (b.length <= 0) return;
  const float* fade = fadeGains(t, fmGroup ? kFmOutput : t.outputGroupIndex(), frames);
  if (inSync) b.data.store(true, std::memory_order_release);
  if (mayWait && *waitAllowed && b.active.load(std::memory_order_acquire) &&
      !waitForRoom(b, frames)) {
    std::fputs("Obtaining audio buffer timed out, this may cause an audio glitch.\n", stderr);
    if (t.io) t.io->counters.deliveryTimeouts.fetch_add(1);
    *waitAllowed = false;
  }
  writeFrames(t, b, channels, block, stride, frames, positionOffset, fade);
}

void obtainAudioBuffer(OutputGroup& group, int32_t channels, const float* block, int32_t stride,
                       int32_t frames, int32_t positionOffset) {
  InstanceIo* io = group.io;
  if (io == nullptr || frames <= 0 || frames > kLongestBlock) return;
  if (io->state.load(std::memory_order_acquire) >= kIoStopRequested) return;
  channels = std::clamp(channels, 0, kMaxDeviceChannels);
  SCDeviceManager& manager = deviceManagerInstance();
  // Without the mutex the targets may be rebuilt under us: the block is
  // dropped rather than written into rings that are being replaced.
  if (!mutex_lock_1s(&manager.deviceMutex)) {
    io->counters.blocksDropped.fetch_add(1);
    return;
  }
  const bool fmGroup = group.index == kFmOutput;
  const bool synchronised = io->owner == nullptr || io->owner->synchronisedIo != 0;
  const bool inSync = io->resyncState.load(std::memory_order_acquire) == kResyncNone;
  bool waitAllowed = true;
  for (OutputTarget& t : group.slots) {
    if (!t.inUse() || !t.ok.load(std::memory_order_acquire) || t.device == nullptr) continue;
    const DeviceOutputRing* ring = t.device->outputRing;
    const bool mayWait = (ring && ring->deliveryFlag) || (fmGroup && !synchronised);
    int32_t offset = positionOffset;
    if (fmGroup && io->fmDelayEnabled)
      offset += static_cast<int32_t>(static_cast<float>(t.sampleRate.applied) * io->fmDelaySeconds);
    deliverToTarget(t, fmGroup, mayWait, &waitAllowed, channels, block, stride, frames, offset,
                    inSync);
  }
  io->counters.blocksDelivered.fetch_add(1);
  pthread_mutex_unlock(&manager.deviceMutex);
}

void connectCollectThreads(InstanceIo& io, CommonBase& common) {
  auto sinkOf = [&io](int32_t group) {
    return OutputSink{io.outputGroups[group] ? writeFromSink : nullptr, io.outputGroups[group]};
  };
  if (CollectThread* c = common.normalCollect) {
    c->sink = sinkOf(kNormalOutput);
    c->secondSink = sinkOf(kFmOutput);
    c->watchdog = OverflowWatchdog{watchOverflow, &io};
  }
  if (CollectThread* c = common.lowLatencyCollect) {
    c->sink = sinkOf(kLqllOutput);
    c->watchdog = OverflowWatchdog{watchOverflow, &io};
  }
  refreshCollectRouting(io, common);
}

void refreshCollectRouting(InstanceIo& io, CommonBase& common) {
  for (CollectThread* c : {common.normalCollect, common.lowLatencyCollect}) {
    if (c == nullptr) continue;
    for (int32_t g = 0; g < kOutputGroups; ++g) {
      const OutputGroup* group = io.outputGroups[g];
      const uint8_t enabled = group && group->anyInUse.applied ? 1 : 0;
      if (c->routing.groups[g].enabled.load(std::memory_order_relaxed) != enabled)
        c->routing.groups[g].enabled.store(enabled, std::memory_order_relaxed);
    }
    c->routing.routingFlag.store(1, std::memory_order_relaxed);
  }
}

}  // namespace quillon
