#include "audio_io/output_delivery.h"

#include <algorithm>
#include <cstdio>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/rate_follow.h"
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
// The FM group's delay line: the target's composite buffer.
constexpr int32_t kFmDelayFrames = kCompositeBufferBytes / static_cast<int32_t>(sizeof(float));

// Per output group the block as one target hears it (its fade-in and the FM
// group's channel delay applied), two channels. Each group is delivered by
// one collect thread only (normal and FM by the normal path, the
// low-latency group by its own), so a buffer per group is never shared.
float targetBlock[kOutputGroups][2][kLongestBlock];

// The FM group's channel delay of one target: L frames (L = 0 with invert
// acts as one frame), polarity -1 when inverted; other lengths leave the
// channel alone.
bool delayApplies(const OutputTarget& t, bool fmGroup, int32_t channels) {
  if (!fmGroup || !t.delayEnabled || t.compositeBuffer == nullptr) return false;
  if (t.delayChannel < 0 || t.delayChannel >= channels) return false;
  const int32_t length = t.delayFrames;
  return (length > 0 && length < kFmDelayFrames) || (length == 0 && t.delayInvert);
}

void applyDelay(OutputTarget& t, float* channel, int32_t frames) {
  const float polarity = t.delayInvert ? -1.0f : 1.0f;
  const int32_t length = t.delayFrames;
  int32_t pos = t.delayPos;
  if (pos < 0 || pos >= std::max(length, 1)) pos = 0;
  float* line = t.compositeBuffer;
  for (int32_t f = 0; f < frames; ++f) {
    const float out = line[pos];
    line[pos] = polarity * channel[f];
    channel[f] = out;
    if (++pos >= length) pos = 0;
  }
  t.delayPos = pos;
}

// The block as this target hears it: the collect thread's buffer itself,
// or, with a fade-in running or a channel delay, the target's own copy.
const float* blockForTarget(OutputTarget& t, int32_t groupIndex, bool fmGroup, int32_t channels,
                            const float* block, int32_t* stride, int32_t frames) {
  const bool delay = delayApplies(t, fmGroup, channels);
  if (t.fadeGain >= 1.0f && !delay) return block;
  const int32_t carried = std::min(channels, 2);
  float(*work)[kLongestBlock] = targetBlock[groupIndex];
  for (int32_t c = 0; c < carried; ++c)
    std::copy_n(block + static_cast<int64_t>(c) * *stride, frames, work[c]);
  if (delay) applyDelay(t, work[t.delayChannel], frames);
  if (t.fadeGain < 1.0f) {
    float gain = t.fadeGain;
    for (int32_t f = 0; f < frames; ++f) {
      gain = std::min(gain + t.fadeStep, 1.0f);
      for (int32_t c = 0; c < carried; ++c) work[c][f] *= gain;
    }
    t.fadeGain = gain;
  }
  *stride = kLongestBlock;
  return work[0];
}

// Whether the ring has room for `frames` more frames above the fill the
// device keeps (twice its threshold). Past the middle between that limit and
// the ring's length the reader is ahead of the writer (after an alignment).
bool hasRoom(const OutputBuffer& b, int32_t frames) {
  const int32_t length = b.length;
  const int32_t limit = 2 * b.fillThreshold;
  const int32_t mid = limit + (length - limit) / 2;
  int32_t fill =
      b.writeIndex.load(std::memory_order_relaxed) - b.readIndex.load(std::memory_order_acquire);
  if (fill < 0) fill += length;
  if (fill > mid) fill -= length;
  return frames <= limit - fill;
}

bool deliverable(const OutputTarget& t) {
  return t.inUse() && t.ok.load(std::memory_order_acquire) && t.device != nullptr;
}

bool targetMayWait(const OutputTarget& t, bool fmGroup, bool synchronised) {
  const DeviceOutputRing* ring = t.device->outputRing;
  return (ring && ring->deliveryFlag) || (fmGroup && !synchronised);
}

// The frames a block of `frames` gives this target: with clock following
// at most what the converter holds now and the block at its step, plus the
// frame its rounding may add (the exact count is known once the block is in
// the converter, which happens only when it is delivered).
int32_t framesForRoom(OutputTarget& t, int32_t frames) {
  if (!rateFollowActive(t.converter.get(), t.converterParams)) return frames;
  const ResamplerDesign& design = t.converter->design;
  const float step = design.step > 0.0f ? design.step : 1.0f;
  return producibleFrames(design) + static_cast<int32_t>(static_cast<float>(frames) / step) + 2;
}

// A target of the group that may wait and has no room for the block yet
// (the caller holds the device mutex), or null.
OutputBuffer* bufferWithoutRoom(OutputGroup& group, bool synchronised, int32_t frames) {
  const bool fmGroup = group.index == kFmOutput;
  for (OutputTarget& t : group.slots) {
    if (!deliverable(t) || !targetMayWait(t, fmGroup, synchronised)) continue;
    OutputBuffer& b = t.current();
    if (b.length <= 0 || !b.active.load(std::memory_order_acquire)) continue;
    if (!hasRoom(b, framesForRoom(t, frames))) return &b;
  }
  return nullptr;
}

enum class RoomWait { kDone, kMutexLost, kStopping };

// Waits until every target that may wait has room for the block, for at
// most 500 ms of time, with the device mutex released while it waits (the
// caller holds it before and, unless the mutex was lost, after): a reader
// that stops taking blocks must not hold up the overseer, the sound-card
// loop or a settings pass that reads the devices' state. After the wait the
// targets are looked at afresh, since the overseer may have rebuilt them
// meanwhile. The time, not the number of semaphore takes, bounds the wait:
// the device posts once per block whether or not a writer waits, so posts
// pile up while the ring has room, and counting them would end the wait at
// once and overwrite unread frames.
RoomWait waitForRoom(OutputGroup& group, pthread_mutex_t& mutex, bool synchronised,
                     int32_t frames) {
  const int64_t deadline = monotonicNowNs() + int64_t{kRoomWaits} * kRoomWaitMs * 1000000;
  for (;;) {
    OutputBuffer* full = bufferWithoutRoom(group, synchronised, frames);
    if (full == nullptr) return RoomWait::kDone;
    const int64_t left = deadline - monotonicNowNs();
    if (left <= 0) return RoomWait::kDone;  // the delivery finds it full and drops the block
    pthread_mutex_unlock(&mutex);
    // The semaphore is the target's own and lives as long as the group.
    sem_wait_ms(&full->semaphore,
                static_cast<int32_t>(std::min<int64_t>(kRoomWaitMs, (left + 999999) / 1000000)));
    if (group.io->state.load(std::memory_order_acquire) >= kIoStopRequested)
      return RoomWait::kStopping;
    if (!mutex_lock_1s(&mutex)) return RoomWait::kMutexLost;
  }
}

// Writes `count` frames of the source channels (channel s at s x stride)
// at ring position p: every mapped device channel, scaled and clamped.
void writePiece(const OutputTarget& t, OutputBuffer& b, int32_t channels, const float* source,
                int32_t stride, int32_t p, int32_t count) {
  for (int32_t k = 0; k < kMaxDeviceChannels; ++k) {
    const int32_t s = t.selections[k].applied;
    if (s < 0 || s >= channels || !b.channelEnabled[k]) continue;
    float* ring = b.samples[k];
    if (ring == nullptr || b.sampleCapacity[k] < b.length) continue;
    const float scale = kDeviceScale * t.gains[s];
    const float* x = source + static_cast<int64_t>(s) * stride;
    float* out = ring + p;
    // The device's delivery thread reads the ring as it is written.
    for (int32_t i = 0; i < count; ++i)
      std::atomic_ref<float>(out[i]).store(std::clamp(x[i] * scale, -1.0f, 1.0f),
                                           std::memory_order_relaxed);
  }
}

int32_t advanceWrite(OutputBuffer& b, int32_t piece) {
  const int32_t w = (b.writeIndex.load(std::memory_order_relaxed) + piece) % b.length;
  b.writeIndex.store(w, std::memory_order_release);
  return w;
}

int32_t firstPosition(const OutputBuffer& b, int32_t offset) {
  int32_t p = static_cast<int32_t>(
      (static_cast<int64_t>(offset) + b.writeIndex.load(std::memory_order_relaxed)) % b.length);
  return p < 0 ? p + b.length : p;
}

void writeFrames(const OutputTarget& t, OutputBuffer& b, int32_t channels, const float* block,
                 int32_t stride, int32_t frames, int32_t offset) {
  int32_t p = firstPosition(b, offset);
  for (int32_t done = 0; done < frames;) {
    const int32_t piece = std::min(frames - done, b.length - p);
    writePiece(t, b, channels, block + done, stride, p, piece);
    advanceWrite(b, piece);
    p = (p + piece) % b.length;
    done += piece;
  }
}

// With clock following the block goes through the target's converter: in
// at the block's pace, out at the device clock's, in pieces of 128 frames.
void writeFollowing(OutputTarget& t, OutputBuffer& b, int32_t channels, int32_t produced,
                    int32_t offset) {
  ResamplerDesign& design = t.converter->design;
  int32_t p = firstPosition(b, offset);
  for (int32_t done = 0; done < produced;) {
    const int32_t piece = std::min({produced - done, b.length - p, kResamplerPieceFrames});
    readFrames(design, piece, design.piece, design.piece + kResamplerPieceFrames, 1);
    writePiece(t, b, std::min(channels, 2), design.piece, kResamplerPieceFrames, p, piece);
    advanceWrite(b, piece);
    p = (p + piece) % b.length;
    done += piece;
  }
}

// A block the ring has no room for is left out, for this target only; with
// clock following its frames are taken from the converter all the same, so
// that the converter stays in step with the blocks that follow.
void dropBlock(OutputTarget& t, bool following, int32_t count) {
  if (following) {
    ResamplerDesign& design = t.converter->design;
    for (int32_t done = 0; done < count; done += kResamplerPieceFrames) {
      readFrames(design, std::min(count - done, kResamplerPieceFrames), design.piece,
                 design.piece + kResamplerPieceFrames, 1);
    }
  }
  if (t.io) t.io->counters.framesDroppedFull.fetch_add(count, std::memory_order_relaxed);
}

// The MPX power limit holds for what goes on air: the normal path's power
// measurement hears the gain its outputs applied after it (a fade-in after a
// start). The FM output carries the multiplex whenever it is in use (the
// output stage measures its power there too), else the programme output
// feeds the transmitter's encoder; of several outputs the loudest counts.
void reportCarriedGain(InstanceIo& io, int32_t group, float gain) {
  CollectThread* c = io.owner != nullptr ? io.owner->normalCollect : nullptr;
  if (c == nullptr || c->measures.carriedGain == nullptr) return;
  if (group == kNormalOutput) {
    const OutputGroup* fm = io.outputGroups[kFmOutput];
    if (fm != nullptr && fm->anyInUse.live()) return;
  } else if (group != kFmOutput) {
    return;
  }
  c->measures.carriedGain(c->measures.context, gain);
}

void writeFromSink(void* context, int32_t channels, const float* buffer, int32_t m, int32_t,
                   int32_t) {
  obtainAudioBuffer(*static_cast<OutputGroup*>(context), channels, buffer, kChannelStride, m, 0);
}

// Frames a path has been given and not yet handed out: the start alignment
// of the output rings reads them.
bool queuedFrames(InstanceIo& io, int32_t path, int32_t* frames) {
  CommonBase* common = io.owner;
  CollectThread* c =
      common ? (path == 0 ? common->normalCollect : common->lowLatencyCollect) : nullptr;
  if (c == nullptr) return false;
  *frames = c->pendingSamples.load(std::memory_order_acquire);
  return true;
}

bool hasLowLatencyPath(InstanceIo& io) {
  return io.owner != nullptr && io.owner->lowLatencyCollect != nullptr;
}

// The watch reads the targets' devices and settings, which the sound-card
// loop and the overseer rewrite under the device mutex: it runs only while
// it holds the mutex and, on the collect thread, never waits for it (a
// skipped reading only delays a restart by its block).
void watchOverflow(void* context, int32_t group, float seconds) {
  auto* io = static_cast<InstanceIo*>(context);
  if (group < 0 || group >= kOutputGroups || io->outputGroups[group] == nullptr) return;
  SCDeviceManager& manager = deviceManagerInstance();
  if (!mutex_try_lock(&manager.deviceMutex)) return;
  restartAfterOverflow(*io->outputGroups[group], seconds);
  pthread_mutex_unlock(&manager.deviceMutex);
}

}  // namespace

void deliverToTarget(OutputTarget& t, bool fmGroup, bool mayWait, bool* waitAllowed,
                     int32_t channels, const float* block, int32_t stride, int32_t frames,
                     int32_t positionOffset, bool inSync) {
  OutputBuffer& b = t.current();
  if (b.length <= 0) return;
  const int32_t groupIndex = fmGroup ? static_cast<int32_t>(kFmOutput) : t.outputGroupIndex();
  const float* source = blockForTarget(t, std::clamp(groupIndex, 0, kOutputGroups - 1), fmGroup,
                                       channels, block, &stride, frames);
  if (inSync) b.data.store(true, std::memory_order_release);
  const bool following = rateFollowActive(t.converter.get(), t.converterParams);
  int32_t count = frames;
  if (following) {
    writeFrames(*t.converter, frames, source, channels >= 2 ? source + stride : nullptr, 1);
    count = producibleFrames(t.converter->design);
  }
  // A reader that has stopped taking blocks must not lose what it has not
  // read yet: past the wait (obtainAudioBuffer's) the new block is dropped,
  // never written over the unread frames.
  if (mayWait && b.active.load(std::memory_order_acquire) && !hasRoom(b, count)) {
    if (*waitAllowed) {
      std::fputs("Obtaining audio buffer timed out, this may cause an audio glitch.\n", stderr);
      if (t.io) t.io->counters.deliveryTimeouts.fetch_add(1);
      *waitAllowed = false;
    }
    dropBlock(t, following, count);
    return;
  }
  if (following) {
    writeFollowing(t, b, channels, count, positionOffset);
  } else {
    writeFrames(t, b, channels, source, stride, frames, positionOffset);
  }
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
  switch (waitForRoom(group, manager.deviceMutex, synchronised, frames)) {
    case RoomWait::kDone:
      break;
    case RoomWait::kStopping:
      return;
    case RoomWait::kMutexLost:
      io->counters.blocksDropped.fetch_add(1);
      return;
  }
  const bool inSync = io->resyncState.load(std::memory_order_acquire) == kResyncNone;
  bool waitAllowed = true;
  float carried = -1.0f;
  for (OutputTarget& t : group.slots) {
    if (!deliverable(t)) continue;
    const bool mayWait = targetMayWait(t, fmGroup, synchronised);
    int32_t offset = positionOffset;
    const float advance = fmGroup ? io->fmDelaySeconds.load(std::memory_order_relaxed) : 0.0f;
    if (advance != 0.0f)
      offset += static_cast<int32_t>(static_cast<float>(t.sampleRate.applied) * advance);
    deliverToTarget(t, fmGroup, mayWait, &waitAllowed, channels, block, stride, frames, offset,
                    inSync);
    carried = std::max(carried, std::min(t.fadeGain, 1.0f));
  }
  if (carried >= 0.0f) reportCarriedGain(*io, group.index, carried);
  io->counters.blocksDelivered.fetch_add(1);
  pthread_mutex_unlock(&manager.deviceMutex);
}

void connectCollectThreads(InstanceIo& io, CommonBase& common) {
  installIoConfigurationHooks();
  // The instance keeps its inputs and outputs in step: each pass of the
  // sound-card loop picks the output clock the following targets track, and
  // a device restart or a reader overrun flushes the input ring and fades
  // the outputs in again. Whether a target follows is its own setting.
  common.synchronisedIo = 1;
  pathHooks.queuedFrames = queuedFrames;
  pathHooks.hasLowLatencyPath = hasLowLatencyPath;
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
      const uint8_t enabled = group && group->anyInUse.live() ? 1 : 0;
      if (c->routing.groups[g].enabled.load(std::memory_order_relaxed) != enabled)
        c->routing.groups[g].enabled.store(enabled, std::memory_order_relaxed);
    }
    c->routing.routingFlag.store(1, std::memory_order_relaxed);
  }
}

}  // namespace quillon
