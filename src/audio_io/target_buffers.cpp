#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_targets.h"
#include "runtime/timed_lock.h"
#include "settings/processing_settings.h"

namespace quillon {

PathHooks pathHooks;

namespace {

// Input rings and output rings stay within this many positions: a larger
// size is a fault of the device code, not a reason to allocate gigabytes.
constexpr int32_t kLargestRingPositions = 1 << 22;

void* allocateZeroed(size_t bytes) {
  void* memory = nullptr;
  if (posix_memalign(&memory, 64, bytes) != 0) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(bytes));
    return nullptr;
  }
  std::memset(memory, 0, bytes);
  return memory;
}

// A ring taken over from the buffer in use is still read and written by the
// device's delivery thread and the collect threads until the switch: cleared
// as they access it, one whole element at a time.
template <typename T>
void clearShared(T* ring, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    std::atomic_ref<T>(ring[i]).store(T{}, std::memory_order_relaxed);
}

// The rings of a buffer that was given up: free those too small for the
// buffer now in use, forget those the new one took over.
void releaseBuffer(OutputBuffer& buffer) {
  for (int32_t c = 0; c < kMaxDeviceChannels; ++c) {
    if (buffer.samplesGivenAway[c]) {
      buffer.samples[c] = nullptr;
      buffer.sampleCapacity[c] = 0;
    } else if (buffer.samplesTooSmall[c]) {
      std::free(buffer.samples[c]);
      buffer.samples[c] = nullptr;
      buffer.sampleCapacity[c] = 0;
    }
    if (buffer.flagsGivenAway[c]) {
      buffer.flags[c] = nullptr;
      buffer.flagCapacity[c] = 0;
    } else if (buffer.flagsTooSmall[c]) {
      std::free(buffer.flags[c]);
      buffer.flags[c] = nullptr;
      buffer.flagCapacity[c] = 0;
    }
    buffer.samplesGivenAway[c] = buffer.samplesTooSmall[c] = 0;
    buffer.flagsGivenAway[c] = buffer.flagsTooSmall[c] = 0;
  }
}

// Builds the spare output buffer of `target` for the device's block B and
// switches to it. Called under deviceMutex.
void buildSpareBuffer(SCDevice* device, OutputTarget* target, int32_t block) {
  const int32_t inUse = target->currentBuffer.load(std::memory_order_relaxed);
  const int32_t spareIndex = inUse == 0 ? 1 : 0;
  OutputBuffer& spare = target->buffers[spareIndex];
  OutputBuffer* old = inUse < 0 ? nullptr : &target->buffers[inUse == 0 ? 0 : 1];

  const double seconds = loadSetting(target->bufferSeconds.requested);
  const int64_t rate = device->sampleRate.applied;
  const int64_t fill = std::max<int64_t>(std::llround(static_cast<double>(rate) * seconds), block);
  const int64_t wanted = std::max<int64_t>(rate / 2 + 2 * fill, kOutputRingLeastFrames);
  const int64_t length = static_cast<int64_t>(block) * ((wanted + block - 1) / block);
  if (length <= 0 || length > kLargestRingPositions || fill > length) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n",
                 static_cast<int>(std::min<int64_t>(length * 4, INT32_MAX)));
    return;
  }
  const int32_t L = static_cast<int32_t>(length);
  spare.length = L;
  spare.seconds = static_cast<float>(seconds);
  spare.fillThreshold = static_cast<int32_t>(fill);
  spare.clearDelivery();

  for (int32_t c = 0; c < kMaxDeviceChannels; ++c) {
    if (spare.samplesGivenAway[c]) {
      spare.samples[c] = nullptr;
      spare.sampleCapacity[c] = 0;
    } else if (spare.samples[c] != nullptr && spare.sampleCapacity[c] < L) {
      std::free(spare.samples[c]);
      spare.samples[c] = nullptr;
      spare.sampleCapacity[c] = 0;
    }
    if (spare.flagsGivenAway[c]) {
      spare.flags[c] = nullptr;
      spare.flagCapacity[c] = 0;
    } else if (spare.flags[c] != nullptr && spare.flagCapacity[c] < L) {
      std::free(spare.flags[c]);
      spare.flags[c] = nullptr;
      spare.flagCapacity[c] = 0;
    }
    spare.samplesGivenAway[c] = spare.samplesTooSmall[c] = 0;
    spare.flagsGivenAway[c] = spare.flagsTooSmall[c] = 0;
    spare.channelEnabled[c] = target->selections[c].applied >= 0;
  }
  if (old != nullptr) {
    for (int32_t c = 0; c < kMaxDeviceChannels; ++c) {
      if (old->samples[c] != nullptr && old->sampleCapacity[c] < L) old->samplesTooSmall[c] = 1;
      if (old->flags[c] != nullptr && old->flagCapacity[c] < L) old->flagsTooSmall[c] = 1;
    }
    // Take over the rings of the buffer in use that are long enough.
    int32_t sampleScan = 0;
    int32_t flagScan = 0;
    for (int32_t c = 0; c < kMaxDeviceChannels; ++c) {
      if (!spare.channelEnabled[c]) continue;
      if (spare.samples[c] == nullptr) {
        while (sampleScan < kMaxDeviceChannels &&
               (old->samples[sampleScan] == nullptr || old->samplesTooSmall[sampleScan] ||
                old->samplesGivenAway[sampleScan])) {
          ++sampleScan;
        }
        if (sampleScan < kMaxDeviceChannels) {
          spare.samples[c] = old->samples[sampleScan];
          spare.sampleCapacity[c] = old->sampleCapacity[sampleScan];
          old->samplesGivenAway[sampleScan] = 1;
          ++sampleScan;
        }
      }
      if (spare.flags[c] == nullptr) {
        while (flagScan < kMaxDeviceChannels &&
               (old->flags[flagScan] == nullptr || old->flagsTooSmall[flagScan] ||
                old->flagsGivenAway[flagScan])) {
          ++flagScan;
        }
        if (flagScan < kMaxDeviceChannels) {
          spare.flags[c] = old->flags[flagScan];
          spare.flagCapacity[c] = old->flagCapacity[flagScan];
          old->flagsGivenAway[flagScan] = 1;
          ++flagScan;
        }
      }
    }
  }
  for (int32_t c = 0; c < kMaxDeviceChannels; ++c) {
    if (!spare.channelEnabled[c]) continue;
    if (spare.samples[c] == nullptr) {
      spare.samples[c] =
          static_cast<float*>(allocateZeroed(static_cast<size_t>(L) * sizeof(float)));
      spare.sampleCapacity[c] = spare.samples[c] != nullptr ? L : 0;
    }
    if (spare.flags[c] == nullptr) {
      spare.flags[c] = static_cast<uint8_t*>(allocateZeroed(static_cast<size_t>(L)));
      spare.flagCapacity[c] = spare.flags[c] != nullptr ? L : 0;
    }
    // A channel whose ring could not be allocated stays silent.
    if (spare.samples[c] == nullptr || spare.flags[c] == nullptr) {
      spare.channelEnabled[c] = 0;
      continue;
    }
    clearShared(spare.samples[c], L);
    clearShared(spare.flags[c], L);
  }
  target->currentBuffer.store(spareIndex, std::memory_order_release);
  target->rebuildPending = false;
  target->bufferSeconds.acknowledge();
  // The rings of the old buffer may still be read by a block the delivery
  // thread began before the switch.
  target->releasePending = true;
  target->releaseStamp = device->outputRing->blocksDelivered.load(std::memory_order_acquire);

  InstanceIo* io = target->io;
  if (io != nullptr && io->clockSelection.kind == target->outputGroupIndex() &&
      io->clockSelection.target == target->slot) {
    forEachTarget(*io, [](IoTarget& other) {
      if (other.converter != nullptr) requestTrackerReset(*other.converter);
    });
  }
}

// Whether the device's delivery thread can still be inside a block that
// began before the target's last buffer switch.
bool oldBufferMayBeRead(SCDevice* device, const OutputTarget* target) {
  if (!target->releasePending) return false;
  const int32_t state = device->state.load();
  if (state != kDeviceRunning && state != kDeviceClosing) return false;
  return device->outputRing->blocksDelivered.load(std::memory_order_acquire) ==
         target->releaseStamp;
}

}  // namespace

void maintainDeviceRings(SCDevice* device) {
  SCDeviceManager* manager = device->manager;
  pthread_mutex_t* mutex = manager != nullptr ? &manager->deviceMutex : nullptr;
  auto lock = [mutex] { return mutex == nullptr || mutex_lock_1s(mutex); };
  auto unlock = [mutex] {
    if (mutex != nullptr) pthread_mutex_unlock(mutex);
  };

  if (device->sampleRate.changed()) device->sampleRate.acknowledge();

  if (DeviceInputRing* ring = device->inputRing) {
    const int32_t size = ring->size;
    const bool sizeSane = size > 0 && size <= kLargestRingPositions && (size & (size - 1)) == 0;
    for (int32_t k = 0; k < kMaxDeviceChannels && sizeSane; ++k) {
      if (!ring->channelInUse[k].applied || ring->channelUsers[k].requested < 1) continue;
      const int32_t bytes = size * static_cast<int32_t>(sizeof(float));
      if (ring->channelBufferBytes[k] >= bytes) continue;
      float* fresh = static_cast<float*>(allocateZeroed(static_cast<size_t>(bytes)));
      if (fresh == nullptr) continue;  // silent until a later tick succeeds
      if (!lock()) {
        std::free(fresh);  // without the lock the ring is left alone
        continue;
      }
      float* old = ring->channelBuffer[k];
      ring->channelBuffer[k] = fresh;
      ring->channelBufferBytes[k] = bytes;
      unlock();
      std::free(old);
    }
    bool usersChanged = false;
    for (const auto& users : ring->channelUsers) usersChanged |= users.changed();
    if (usersChanged && lock()) {
      for (auto& users : ring->channelUsers) users.acknowledge();
      unlock();
    }
  }

  DeviceOutputRing* ring = device->outputRing;
  if (ring == nullptr) return;
  for (int32_t j = 0; j < kMaxDeviceChannels; ++j) {
    OutputTarget* target = ring->channelSource[j].requested;
    if (!ring->channelInUse[j].applied || target == nullptr) continue;
    if (!lock()) continue;
    const int32_t state = device->state.load();
    const int32_t block = device->largestBlockSeen.load(std::memory_order_relaxed);
    if ((target->rebuildPending || target->bufferSeconds.changed()) && !target->hasTexts() &&
        (state == kDeviceOpened || state == kDeviceRunning) && block > 0 &&
        !oldBufferMayBeRead(device, target)) {
      buildSpareBuffer(device, target, block);
    }
    if (!oldBufferMayBeRead(device, target)) {
      const int32_t inUse = target->currentBuffer.load(std::memory_order_relaxed);
      releaseBuffer(target->buffers[inUse == 0 ? 1 : 0]);
      target->releasePending = false;
    }
    unlock();
  }

  bool sourcesChanged = false;
  for (const auto& source : ring->channelSource) sourcesChanged |= source.changed();
  if (sourcesChanged && lock()) {
    ring->sourcesChanged.store(0, std::memory_order_relaxed);
    for (auto& source : ring->channelSource) source.acknowledge();
    for (const auto& source : ring->channelSource) {
      if (source.applied != nullptr) ring->sourcesChanged.store(1, std::memory_order_release);
    }
    unlock();
  }
}

// ---------------------------------------------------------------------------
// Input backlog

bool runsOnTheClock(const InputGroup& group, const InputTarget& target) {
  if (target.slot != 0 || !target.inUse() || target.ok) return false;
  for (const InputTarget& other : group.slots) {
    if (other.inUse() && (other.ok || !other.hasTexts())) return false;
  }
  return true;
}

void creditClockEstimate(InputTarget& target, int32_t frames) {
  const int32_t rate = target.sampleRate.requested;
  if (rate > 0) target.estimateReference += static_cast<double>(frames) / rate;
}

int32_t availableInputFrames(InstanceIo& io, int64_t nowNs) {
  int32_t smallest = -1;
  auto count = [&smallest](int32_t frames) {
    smallest = smallest < 0 ? frames : std::min(smallest, frames);
  };
  for (int32_t g = 0; g < kInputGroupCount; ++g) {
    InputGroup* group = io.inputGroup(g);
    if (group == nullptr) continue;
    for (InputTarget& target : group->slots) {
      if (!target.inUse()) continue;
      if (target.ok) {
        SCDevice* device = target.device;
        if (device == nullptr || device->inputRing == nullptr) continue;
        const bool hostIdle =
            device->kind == kPluginDevice && static_cast<SCPluginDevice*>(device)->hostFeeding == 0;
        if (target.resync.load(std::memory_order_acquire)) {
          if (hostIdle) {
            target.available = 0;
            count(0);
          } else {
            target.pending1 = -1;
            target.available = -1;
            target.consumed1 = target.consumed2 = false;
          }
          continue;
        }
        const DeviceInputRing* ring = device->inputRing;
        const int32_t size = ring->size;
        int32_t backlog = ring->writePos.load(std::memory_order_acquire) -
                          target.readPos.load(std::memory_order_relaxed);
        if (backlog < 0) backlog += size;
        target.pending2 = backlog;
        if (hostIdle) {
          target.available = 0;
          count(0);
          continue;
        }
        int32_t frames = backlog;
        if (rateFollowActive(target.converter.get(), target.converterParams) && backlog > 0) {
          // What the follow buffer can produce once it holds the backlog too.
          const ResamplerDesign& design = target.converter->design;
          const int32_t held = ((design.writeIndex - static_cast<int32_t>(design.readPosition)) %
                                    kResamplerFifoFrames +
                                kResamplerFifoFrames) %
                               kResamplerFifoFrames;
          const int32_t filled = std::min(held + backlog, kResamplerFifoFrames - 1);
          const float step = design.step > 0.0f ? design.step : 1.0f;
          frames = std::max(
              static_cast<int32_t>(static_cast<float>(filled - design.halfLength) / step) - 3, 0);
        }
        target.pending1 = frames;
        target.available = frames;
        target.consumed1 = target.consumed2 = frames != 0;
        count(frames);
      } else if (runsOnTheClock(*group, target)) {
        // No device delivers: the group runs on the clock, so that a test
        // tone or silence still flows at the target's rate. The estimate
        // counts the time since the reference, which every chunk taken
        // moves on (creditClockEstimate): what is left is what the clock
        // gave and no chunk took yet.
        if (target.estimateRestart) {
          target.estimateRestart = false;
          target.estimateStampNs = nowNs;
          target.estimateSeconds = 0.0;
          target.estimateReference = 0.0;
        }
        target.estimateSeconds += static_cast<double>(nowNs - target.estimateStampNs) * 1e-9;
        target.estimateStampNs = nowNs;
        const double elapsed = std::max(target.estimateSeconds - target.estimateReference, 0.0);
        if (elapsed <= 1.0) {
          count(static_cast<int32_t>(elapsed * std::max(target.sampleRate.requested, 0) + 0.5));
        } else {
          target.estimateReference = target.estimateSeconds;
          count(0);
        }
      }
    }
  }
  return smallest < 0 ? 0 : smallest;
}

// ---------------------------------------------------------------------------
// Readiness, start alignment and block read: the device's delivery thread.
// Nothing here waits: every lock is only tried.

bool outputTargetReady(SCDevice* device, OutputTarget* target, int32_t channel) {
  if (!target->ok.load(std::memory_order_acquire)) return false;
  OutputBuffer& buffer = target->current();
  if (!buffer.channelEnabled[channel] || !buffer.data.load(std::memory_order_acquire)) return false;
  DeviceOutputRing* ring = device->outputRing;
  SCDeviceManager* manager = device->manager;
  if (!buffer.active.load(std::memory_order_acquire) && manager != nullptr &&
      mutex_try_lock(&manager->deviceMutex)) {
    InstanceIo* io = target->io;
    // The write index the latency figures go with: the frames in flight
    // (the input backlog and what the paths hold) and the frames written
    // move together while the instance runs, so the figures are only right
    // against the write index of the same moment. Read apart, a block the
    // path wrote in between started the output one block late, and a chunk
    // the reader moved in between counted twice: the latency (and so the
    // output's first frames) depended on timing.
    int32_t write = buffer.writeIndex.load(std::memory_order_relaxed);
    if (!ring->outputAligned.load(std::memory_order_relaxed)) {
      ring->latencyFigures[0] = ring->latencyFigures[1] = -1;
      const int32_t ioState = io != nullptr ? io->state.load() : kIoIdle;
      if (io != nullptr && ring->sourcesChanged.load(std::memory_order_acquire) &&
          io->runtime.load() != nullptr && (ioState == kIoRunning || ioState == kIoStopRequested) &&
          pathHooks.queuedFrames != nullptr) {
        const bool lowLatency =
            pathHooks.hasLowLatencyPath != nullptr && pathHooks.hasLowLatencyPath(*io);
        // The figures and the write index of one moment: measured until two
        // measurements in a row agree (a few tries; the instance moves a
        // block in milliseconds).
        struct Figures {
          int32_t write, backlog, queued0, queued1;
          bool taken0, taken1;
          bool operator==(const Figures&) const = default;
        };
        auto measure = [&] {
          Figures f{};
          f.write = buffer.writeIndex.load(std::memory_order_acquire);
          f.backlog = availableInputFrames(*io, monotonicNowNs());
          f.taken0 = pathHooks.queuedFrames(*io, 0, &f.queued0);
          f.taken1 = lowLatency && pathHooks.queuedFrames(*io, 1, &f.queued1);
          return f;
        };
        Figures now = measure();
        for (int32_t attempt = 0; attempt < 8; ++attempt) {
          const Figures again = measure();
          if (again == now && buffer.writeIndex.load(std::memory_order_acquire) == now.write) break;
          now = again;
        }
        write = now.write;
        if (now.taken0) ring->latencyFigures[0] = now.backlog + now.queued0;
        if (!lowLatency) {
          ring->latencyFigures[1] = now.taken0 ? now.backlog : 0;
        } else if (now.taken1) {
          ring->latencyFigures[1] = now.backlog + now.queued1;
        }
      }
      ring->outputAligned.store(ring->latencyFigures[0] != -1 && ring->latencyFigures[1] != -1,
                                std::memory_order_relaxed);
    }
    const bool lqll = target->outputGroupIndex() == kLqllOutput;
    const int32_t d = ring->latencyFigures[lqll ? 1 : 0];
    if (d >= 0 && buffer.length > 0) {
      const int32_t L = buffer.length;
      int32_t x = d;
      for (int32_t c = 0; c < kMaxDeviceChannels; ++c) {
        OutputTarget* other = ring->channelSource[c].applied;
        if (other == nullptr || other == target || other->io != target->io) continue;
        if ((other->outputGroupIndex() == kLqllOutput) != lqll) continue;
        OutputBuffer& otherBuffer = other->current();
        if (!otherBuffer.active.load(std::memory_order_acquire)) continue;
        const int32_t otherFill = otherBuffer.writeIndex.load(std::memory_order_relaxed) -
                                  otherBuffer.readIndex.load(std::memory_order_relaxed);
        x = otherBuffer.fillThreshold - otherFill;
        if (otherBuffer.fillThreshold - otherFill - d > otherBuffer.length / 2) {
          x -= otherBuffer.length;
        }
        break;
      }
      int32_t read = (write - buffer.fillThreshold + x) % L;
      if (read < 0) read += L;
      buffer.readIndex.store(read, std::memory_order_relaxed);
      buffer.fillState = 0;
      while (sem_trywait(&buffer.semaphore) == 0) {
      }
      buffer.active.store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(&manager->deviceMutex);
  }
  const int32_t L = buffer.length;
  int32_t readout = buffer.writeIndex.load(std::memory_order_relaxed) -
                    buffer.readIndex.load(std::memory_order_relaxed);
  if (readout < -L / 2) readout += L;
  buffer.readout.store(readout, std::memory_order_relaxed);
  buffer.readoutValid.store(1, std::memory_order_release);
  return true;
}

bool readOutputBlock(SCDevice* device, int32_t channel, float* out, int32_t stride,
                     int32_t frames) {
  auto silence = [&] {
    for (int32_t k = 0; k < frames; ++k) out[static_cast<int64_t>(k) * stride] = 0.0f;
    return false;
  };
  DeviceOutputRing* ring = device->outputRing;
  if (ring == nullptr || channel < 0 || channel >= kMaxDeviceChannels || frames <= 0) {
    return frames > 0 ? silence() : false;
  }
  OutputTarget* target = ring->channelSource[channel].live();
  if (target == nullptr) return silence();
  target->storeClockRatio(device->clockRatio);
  if (!outputTargetReady(device, target, channel)) return silence();
  OutputBuffer& buffer = target->current();
  float* samples = buffer.samples[channel];
  uint8_t* flags = buffer.flags[channel];
  const int32_t L = buffer.length;
  if (samples == nullptr || flags == nullptr || L <= 0 || buffer.sampleCapacity[channel] < L ||
      frames > L) {
    return silence();
  }
  const int32_t r = buffer.readIndex.load(std::memory_order_relaxed) % L;
  const int32_t n = std::min(frames, kBlendSamples);
  const bool streamStarts = std::atomic_ref<uint8_t>(flags[r]).load(std::memory_order_acquire) != 0;
  const bool blend = !streamStarts && ring->snapshotValid[channel];
  if (blend) {
    ++ring->blendedBlocks;
  } else if (!streamStarts) {
    ++ring->plainBlocks;
  }
  // The block in at most two runs: to the ring's end, then from its start.
  int32_t k = 0;
  for (int32_t at = r; k < frames; at = 0) {
    const int32_t end = k + std::min(frames - k, L - at);
    for (; k < end; ++k, ++at) {
      std::atomic_ref<float> slot(samples[at]);
      float value = slot.load(std::memory_order_acquire);
      if (blend && k < n) {
        // Fades from what would have followed the previous block to what the
        // ring holds now: a moved read index or a rewritten ring does not click.
        const float w = static_cast<float>(k + 1) / static_cast<float>(n + 1);
        value = w * value + (1.0f - w) * ring->snapshot[channel][k];
      }
      out[static_cast<int64_t>(k) * stride] = value;
      slot.store(0.0f, std::memory_order_relaxed);
      std::atomic_ref<uint8_t>(flags[at]).store(0, std::memory_order_relaxed);
    }
  }
  if (streamStarts) {
    ring->snapshotValid[channel] = false;
  } else {
    for (int32_t k = 0; k < n; ++k) {
      ring->snapshot[channel][k] =
          std::atomic_ref<float>(samples[(r + frames + k) % L]).load(std::memory_order_acquire);
    }
    ring->snapshotValid[channel] = true;
  }
  return true;
}

}  // namespace quillon
