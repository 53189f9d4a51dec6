#include <algorithm>
#include <cstring>

#include "audio_io/device_manager.h"
#include "audio_io/input_chunk.h"
#include "audio_io/io_targets.h"
#include "audio_io/model_hooks.h"
#include "audio_io/rate_follow.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

enum class Mode { Overwrite, Add };

// A target is active when it is in use and either carries audio or has no
// problem to show.
bool targetActive(const IoTarget& t) {
  return t.inUse() && (t.ok.load(std::memory_order_acquire) || !t.hasTexts());
}

bool anyTargetActive(InputGroup& group) {
  for (const InputTarget& t : group.slots)
    if (targetActive(t)) return true;
  return false;
}

// The processing channels a group carries in the chunk: the regular input
// always two; another group only while one of its inputs is enabled, so
// that a group nobody configured adds nothing to the paths.
int32_t groupChannels(InputGroup& group) {
  if (group.index == kRegularInput) return 2;
  for (const InputTarget& t : group.slots)
    if (t.wanted()) return 2;
  return 0;
}

// Device frames a clock-following target may take for one chunk: the
// converter keeps them within half its FIFO.
constexpr int32_t kLargestTake = kResamplerFifoFrames / 2;

// Reads m frames of the target's device channels, `skip` frames after its
// first read position, into `dest` (interleaved, `channels` wide) with its
// gains.
void readDeviceFrames(InputTarget& t, DeviceInputRing& ring, float* dest, int32_t channels,
                      int32_t skip, int32_t m, Mode mode) {
  const int32_t size = ring.size;
  const int32_t start = t.readPos.load(std::memory_order_acquire);
  const bool readable = size > 0 && start >= 0 && start < size;
  const int32_t p =
      readable ? static_cast<int32_t>((static_cast<int64_t>(start) + skip) % size) : 0;
  const int32_t first = readable ? std::min(m, size - p) : 0;
  for (int32_t c = 0; c < channels; ++c) {
    const int32_t d = c == 0 ? t.left.applied : t.right.applied;
    const float* b = nullptr;
    if (readable && d >= 0 && d < kMaxDeviceChannels &&
        (ring.channelWanted(d) || ring.channelOpen(d)) &&
        ring.channelBufferBytes[d] >= static_cast<int32_t>(sizeof(float)) * size)
      b = ring.channelBuffer[d];
    if (b == nullptr) {
      if (mode == Mode::Overwrite)
        for (int32_t f = 0; f < m; ++f) dest[f * channels + c] = 0.0f;
      continue;
    }
    const float k = t.gains[c == 0 ? 0 : 1];
    if (mode == Mode::Overwrite) {
      for (int32_t f = 0; f < first; ++f) dest[f * channels + c] = loadRingSample(b, p + f) * k;
      for (int32_t f = first; f < m; ++f) dest[f * channels + c] = loadRingSample(b, f - first) * k;
    } else {
      for (int32_t f = 0; f < first; ++f) dest[f * channels + c] += loadRingSample(b, p + f) * k;
      for (int32_t f = first; f < m; ++f)
        dest[f * channels + c] += loadRingSample(b, f - first) * k;
    }
  }
}

// Reads one target into its group buffer (or, for a backup input, into the
// backup's own buffer, mixed in at its fading gain). A mono target's frames
// are folded in the scratch buffer first.
void readTarget(InstanceIo& io, InputGroup& group, InputTarget& t, float* groupBuffer,
                int32_t channels, int32_t n, bool* backupClear, bool* backupEngaged) {
  const int32_t rate = std::max(t.sampleRate.applied, 1);
  InputBackup* backup = t.backup && t.backup->enabled ? t.backup.get() : nullptr;
  float* dest = groupBuffer;
  Mode mode = t.slot == 0 ? Mode::Overwrite : Mode::Add;
  if (backup) {
    detectSilence(*backup, groupBuffer, n, channels, rate);
    if (group.index == kRegularInput) {
      *backupClear = !backup->engaged;
      *backupEngaged = backup->engaged;
    }
    std::fill_n(backup->buffer, n * channels, 0.0f);
    dest = backup->buffer;
    mode = Mode::Overwrite;
  } else if (group.index == kRegularInput && t.slot > 0) {
    *backupClear = true;
    *backupEngaged = true;
  }
  t.storeClockRatio(t.device->clockRatio);
  DeviceInputRing& ring = *t.device->inputRing;
  const bool following = rateFollowActive(t.converter.get(), t.converterParams);
  const bool fold = t.mono && channels >= 2;
  const bool staged = following || fold;
  float* target = staged ? io.chunkScratch : dest;
  const Mode readMode = staged ? Mode::Overwrite : mode;
  if (following) {
    // The device's frames go through the converter, a chunk's worth at a
    // time, and exactly n frames come out at the processing clock.
    const int32_t m = std::clamp(t.framesToTake < 0 ? n : t.framesToTake, 0, kLargestTake);
    for (int32_t done = 0; done < m;) {
      const int32_t piece = std::min(m - done, kChunkFramesMax);
      readDeviceFrames(t, ring, target, channels, done, piece, Mode::Overwrite);
      writeFrames(*t.converter, piece, target, channels >= 2 ? target + 1 : nullptr, channels);
      done += piece;
    }
    std::fill_n(target, n * channels, 0.0f);
    readFrames(t.converter->design, n, target, channels >= 2 ? target + 1 : nullptr, channels);
  } else {
    const int32_t m = std::clamp(t.framesToTake < 0 ? n : t.framesToTake, 0, n);
    readDeviceFrames(t, ring, target, channels, 0, m, readMode);
    if (m < n && readMode == Mode::Overwrite)
      std::fill(target + m * channels, target + n * channels, 0.0f);
  }
  if (fold) {
    for (int32_t f = 0; f < n; ++f) {
      float* v = io.chunkScratch + f * channels;
      v[0] = v[1] = (v[0] + v[1]) * 0.5f;
    }
  }
  if (staged) {
    const int32_t values = n * channels;
    if (mode == Mode::Overwrite) {
      std::copy_n(io.chunkScratch, values, dest);
    } else {
      for (int32_t i = 0; i < values; ++i) dest[i] += io.chunkScratch[i];
    }
  }
  t.statusBits |= 3;
  if (backup && (backup->engaged || backup->returning))
    mixBackup(*backup, groupBuffer, n, channels);
}

void writeSilentChunk(InstanceIo& io, InstanceRuntime& rt, bool lowLatency, int32_t n) {
  const float* buffers[kInputGroups] = {};
  int32_t channels[kInputGroups] = {};
  for (int32_t g = 0; g < kInputGroups; ++g) {
    // The regular input is always in the chunk (groupChannels).
    channels[g] = g == kRegularInput ? 2 : io.chunkChannels[g];
    if (channels[g] == 0) continue;
    std::fill_n(io.chunkBuffers[g], n * channels[g], 0.0f);
    buffers[g] = io.chunkBuffers[g];
  }
  const int32_t rate = io.chunkRate > 0 ? io.chunkRate : io.startRate;
  writeChunkWithRoom(io, rt, buffers, channels, n, rate, lowLatency);
}

}  // namespace

void SCDeviceManager::readInputChunk(InstanceIo& io, bool lowLatency, int32_t n) {
  InstanceRuntime* rt = io.runtime.load(std::memory_order_acquire);
  if (rt == nullptr || rt->ending.load(std::memory_order_acquire)) return;
  n = std::clamp(n, 0, kChunkFramesMax);
  if (n == 0) return;
  // The targets' devices, rings and texts are read under the device mutex,
  // which the overseer rebinds targets under; the wait for room in the
  // processing ring below is outside it. Without it within 1 s the targets
  // are not read: the time the chunk stands for must not be lost, so it goes
  // out as silence of the last chunk's shape.
  if (!mutex_lock_1s(&deviceMutex)) {
    writeSilentChunk(io, *rt, lowLatency, n);
    return;
  }
  bool backupClear = true, backupEngaged = false;
  int32_t channels[kInputGroups] = {};
  const float* buffers[kInputGroups] = {};
  for (int32_t g = 0; g < kInputGroups; ++g) {
    InputGroup* group = io.inputGroups[g];
    if (group == nullptr) continue;
    const int32_t ch = groupChannels(*group);
    if (ch == 0) continue;
    float* b = io.chunkBuffers[g];
    for (InputTarget& t : group->slots) {
      DeviceInputRing* ring = t.device ? t.device->inputRing : nullptr;
      if (t.inUse() && t.ok.load(std::memory_order_acquire) && ring && !t.resync.load()) {
        readTarget(io, *group, t, b, ch, n, &backupClear, &backupEngaged);
      } else if (t.slot == 0) {
        // The first slot starts the group's buffer even when it carries
        // nothing itself: silence while any input is active, else the test
        // tone; the later slots add onto it.
        if (anyTargetActive(*group)) {
          t.statusBits |= 3;
          std::fill_n(b, n * ch, 0.0f);
        } else {
          const int32_t rate = t.sampleRate.applied > 0 ? t.sampleRate.applied : io.startRate;
          playTestTone(io.tones[g], rate, b, n, ch);
        }
      }
    }
    channels[g] = ch;
    buffers[g] = b;
  }
  if (io.owner) {
    io.owner->backupClear = backupClear ? 1 : 0;
    io.owner->backupEngaged = backupEngaged ? 1 : 0;
  }
  // The chunk carries the rate the regular input runs at (the processing
  // side re-derives its settings when it changes); the processing object's
  // own figure is the workers' to rewrite.
  int32_t rate = io.startRate;
  if (InputGroup* regular = io.inputGroups[kRegularInput]) {
    for (const InputTarget& t : regular->slots) {
      if (t.inUse() && t.ok.load(std::memory_order_acquire) && t.sampleRate.applied > 0) {
        rate = t.sampleRate.applied;
        break;
      }
    }
  }
  pthread_mutex_unlock(&deviceMutex);
  io.chunkRate = rate;
  std::copy_n(channels, kInputGroups, io.chunkChannels);
  // The input meters show a backup input that took over; the model hears
  // of changes only (under the model's own lock, so not under the device
  // mutex).
  const int8_t meterState = !backupClear && backupEngaged ? 1 : 0;
  if (io.shownMeterState != meterState) {
    io.shownMeterState = meterState;
    if (modelHooks.inputMeterState != nullptr) modelHooks.inputMeterState(io, meterState != 0);
  }
  writeChunkWithRoom(io, *rt, buffers, channels, n, rate, lowLatency);
}

}  // namespace quillon
