/*
 * Carries samples between the device threads and the targets, and takes each device through
 * opening, running, closing and reopening. tickDevices() has updateState() count the wanted
 * channels and choose the next state; closeIfNeeded(), openDevice() and startOpenedDevice() carry
 * that choice out. While a device runs, deliverInputFrames() fills the input ring and
 * signalBlockReady() advances and wakes the output targets. Positions and counters cross threads
 * as atomics, whereas closing rewrites rings and texts under the manager's deviceMutex after the
 * device has stopped. Delivered blocks also reset the no-data time that the watchdog adds up.
 */
#include "audio_io/device.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/model_hooks.h"
#include "runtime/messages.h"
#include "runtime/timed_lock.h"

namespace quillon {

const char* const kOutOfRangeInputMessage =
    "Input device is returning out-of-range audio samples.\nThis may point at a driver error. "
    "Please choose a different sound card, or a different way of communicating with the sound "
    "card (MME, Wasapi, Kernel Streaming, DirectSound, ASIO).\nFor now, we will replace any bad "
    "values with silence to prevent errors to occur.";

namespace {

void copyText(char* to, const char* from) { storeSharedText(to, kDeviceTextBytes, from); }

}  // namespace

// ---------------------------------------------------------------------------
// Rings

void DeviceRing::setDeviceChannelCount(int32_t count) {
  deviceChannelCount = count;
  // A ring nobody uses stays at a request of 0, so learning the count does not open it; -1 leaves
  // the request as it was.
  if (device->openAllChannels.requested && count != -1 && channels.requested > 0) {
    channels.requested = count;
  }
}

DeviceInputRing::~DeviceInputRing() { freeChannelBuffers(); }

// The delivery thread must have stopped. Pointer and byte count are cleared together, since
// deliverFrames() checks both before it writes; a second call finds only nulls.
void DeviceInputRing::freeChannelBuffers() {
  for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
    std::free(channelBuffer[i]);
    channelBuffer[i] = nullptr;
    channelBufferBytes[i] = 0;
  }
}

void DeviceInputRing::setDeviceChannelCount(int32_t count) {
  const bool changed = count != deviceChannelCount;
  DeviceRing::setDeviceChannelCount(count);
  if (!changed) return;
  // The records of the targets reading this device offer the new channels.
  for (auto& slot : readers) {
    InputTarget* reader = slot.load(std::memory_order_acquire);
    if (reader == nullptr || reader->config == nullptr) continue;
    reader->config->deviceChannelCount = count == -1 ? kMaxDeviceChannels : count;
    if (modelHooks.channelChoicesChanged != nullptr)
      modelHooks.channelChoicesChanged(*reader->config);
  }
}

void DeviceInputRing::resyncTargets(bool updateLargest, bool updateSettled) {
  const int32_t largest = device->largestBlockSeen.load(std::memory_order_relaxed);
  for (auto& slot : readers) {
    InputTarget* reader = slot.load(std::memory_order_acquire);
    if (reader == nullptr) continue;
    if (updateLargest) reader->deviceBlock.store(largest, std::memory_order_relaxed);
    if (updateSettled) reader->settledBlock.store(largest, std::memory_order_relaxed);
  }
}

bool DeviceInputRing::addReader(InputTarget* target) {
  for (auto& slot : readers) {
    if (slot.load(std::memory_order_relaxed) == target) return true;
  }
  for (auto& slot : readers) {
    // Renewed for every slot, because a failed exchange overwrites it with the slot's content. The
    // exchange lets one of two threads win a free slot; with all slots taken the target is
    // refused.
    InputTarget* empty = nullptr;
    if (slot.compare_exchange_strong(empty, target, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void DeviceInputRing::removeReader(InputTarget* target) {
  for (auto& slot : readers) {
    InputTarget* expected = target;
    slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
}

int32_t DeviceInputRing::readerCount() const {
  int32_t count = 0;
  for (const auto& slot : readers) count += slot.load(std::memory_order_acquire) != nullptr;
  return count;
}

bool DeviceInputRing::hasReaders() const { return readerCount() > 0; }

void DeviceOutputRing::resyncTargets(bool updateLargest, bool updateSettled) {
  const int32_t largest = device->largestBlockSeen.load(std::memory_order_relaxed);
  for (const auto& source : channelSource) {
    OutputTarget* target = source.live();
    if (target == nullptr) continue;
    if (updateLargest) target->deviceBlock.store(largest, std::memory_order_relaxed);
    if (updateSettled) target->settledBlock.store(largest, std::memory_order_relaxed);
    if (updateLargest || updateSettled)
      target->blockSizesChanged.store(1, std::memory_order_relaxed);
  }
}

// ---------------------------------------------------------------------------
// Device base

SCDevice::SCDevice(int32_t deviceKind, bool hasInput, bool hasOutput) : kind(deviceKind) {
  if (hasInput) inputRing = new DeviceInputRing(this);
  if (hasOutput) outputRing = new DeviceOutputRing(this);
  rings[0] = inputRing;
  rings[1] = outputRing;
  const int64_t now = monotonicNowNs();
  lastReopenAttemptNs = now;
  startedAtNs = now;
  manager = &deviceManagerInstance();
}

SCDevice::~SCDevice() {
  delete inputRing;
  delete outputRing;
}

bool SCDevice::offersStereoLimit(int32_t) { return false; }
bool SCDevice::refreshLatency() { return false; }
bool SCDevice::statusText(char*, int32_t) { return false; }
bool SCDevice::latencyCompatible(const IoTarget*) const { return true; }

void SCDevice::setErrorText(const char* text) { copyText(errorText, text); }

// Sums what the users ask for, while channelsOpen() sums what the device was last opened with.
int32_t SCDevice::channelsInUse() const {
  int32_t total = 0;
  for (const DeviceRing* ring : rings) {
    if (ring != nullptr) total += ring->channels.requested;
  }
  return total;
}

int32_t SCDevice::channelsOpen() const {
  int32_t total = 0;
  for (const DeviceRing* ring : rings) {
    if (ring != nullptr) total += ring->channels.applied;
  }
  return total;
}

// Requested and applied users both count, so a device that is being left is kept until the change
// has been taken over.
bool SCDevice::referenced() const {
  bool inputUsed = false;
  bool outputUsed = false;
  if (inputRing != nullptr) {
    for (const auto& users : inputRing->channelUsers) {
      inputUsed |= users.applied > 0 || users.requested > 0;
    }
  }
  if (outputRing != nullptr) {
    for (const auto& source : outputRing->channelSource) {
      outputUsed |= source.applied != nullptr || source.requested != nullptr;
    }
  }
  switch (kind) {
    case kSoundCardDevice:
    case kFfmpegDevice:
      return inputUsed || outputUsed;
    case kNetworkInputDevice:
      return inputUsed;
    case kNetworkOutputDevice:
    case kStreamingOutputDevice:
      return outputUsed;
    case kPluginDevice:
      return true;  // never removed
    default:
      // Kinds 1 and 7 are never created; treat an unknown one as an input.
      return kind == 1 || inputUsed;
  }
}

bool SCDevice::applyTargetFormat(IoTarget* target) {
  sampleRate.requested = target->sampleRate.requested;
  // The lower bound of 1.0 avoids a division by zero for a rate of 0; 48,000 Hz gives about 20.8
  // us.
  secondsPerSample = 1.0 / std::max(static_cast<double>(target->sampleRate.requested), 1.0);
  // Asked before the loop acknowledges the latency values. In the loop only the sample rate, entry
  // 0, can turn the result true.
  bool result = target->latencyChanged();
  WatchedValue<int32_t>* values[3] = {&target->sampleRate, &target->latencyMode,
                                      &target->latencyFrames};
  for (int32_t i = 0; i < 3; ++i) {
    if (values[i]->changed()) {
      values[i]->acknowledge();
      result = result || i == 0;
    }
    if (i == 0) target->formatPending = 0;
  }
  return result;
}

// True when the device already has the target's rate or when no other user asks for a different
// one, so that the rate can be switched. The target's own entry cannot object, as it carries the
// same rate.
bool SCDevice::rateCompatible(const IoTarget* target) const {
  const int32_t rate = target->sampleRate.requested;
  if (sampleRate.requested == rate) return true;
  if (inputRing != nullptr) {
    for (const auto& slot : inputRing->readers) {
      const InputTarget* reader = slot.load(std::memory_order_acquire);
      if (reader != nullptr && reader->sampleRate.requested != rate) return false;
    }
  }
  if (outputRing != nullptr) {
    for (const auto& source : outputRing->channelSource) {
      if (source.requested != nullptr && source.requested->sampleRate.requested != rate) {
        return false;
      }
    }
  }
  return true;
}

void SCDevice::watchdogStep(int32_t elapsedMs, bool showTimeout) {
  if (state != kDeviceRunning || hasErrorText()) return;
  // fetch_add() returns the old value, so the step is added again; the delivery thread sets the
  // counter back to 0 with each block. With a limit of 5000 and ticks of 100 ms, 5000 still passes
  // and 5100 asks for a reopen. A limit of 0 or less switches the check off.
  const int32_t without = msWithoutData.fetch_add(elapsedMs) + elapsedMs;
  if (without > dataTimeoutMs && dataTimeoutMs > 0) {
    ++timeoutReopenCount;
    if (showTimeout) {
      char text[kDeviceTextBytes];
      std::snprintf(text, sizeof(text), "Device timed out - reopen attempt %d", timeoutReopenCount);
      setErrorText(text);
    }
    needsReopen = true;
  } else if (dataSeen) {
    // Only data from the current run ends the count of attempts, so a device that reopens but
    // stays silent counts on.
    timeoutReopenCount = 0;
  }
}

// Rebuilds each ring's requested count from its users. *changed is only ever set here, so the
// caller must pass it in as false.
int32_t SCDevice::recountChannels(bool* changed) {
  int32_t total = 0;
  for (DeviceRing* ring : rings) {
    if (ring == nullptr) continue;
    ring->channels.requested = 0;
    bool ringChanged = false;
    for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
      const bool wanted = ring->channelWanted(i);
      const bool isOpen = ring->channelOpen(i) || ring->channelInUse[i].applied;
      if (wanted) ++ring->channels.requested;
      ringChanged |= isOpen != wanted;
    }
    // A device opened with every channel changes only when its channel count does.
    if (openAllChannels.requested && ring->channels.requested > 0 &&
        ring->deviceChannelCount != -1) {
      // With 8 channels offered and 2 wanted, 8 are requested, and wanting a third changes
      // nothing.
      ring->channels.requested = ring->deviceChannelCount;
      ringChanged = ring->channels.applied != ring->deviceChannelCount;
    }
    *changed |= ringChanged;
    total += ring->channels.requested;
  }
  return total;
}

void SCDevice::updateState(int32_t elapsedMs) {
  watchdogStep(elapsedMs, true);
  bool changed = false;
  const int32_t total = recountChannels(&changed);
  const bool valid = selectionValid();
  moveState(total, valid, changed ? true : formatChanged());
  if (total > 0 && !valid) setErrorText("Invalid device selected");
}

// Only moves the state or raises needsReopen; the device itself is stopped in closeIfNeeded(). A
// device in closing stays there until that has run.
void SCDevice::moveState(int32_t total, bool valid, bool reopen) {
  switch (state.load()) {
    case kDeviceIdle:
    case kDeviceNew:
      if (valid && total > 0) state = kDeviceWanted;
      break;
    case kDeviceWanted:
      if (total <= 0 || !valid) {
        state = kDeviceIdle;
        // After the state change, because resetRings() frees the channel buffers only for an idle
        // device.
        resetRings(this);
      }
      break;
    case kDeviceOpened:
    case kDeviceRunning:
      if (total <= 0) {
        state = kDeviceClosing;
      } else if (reopen) {
        needsReopen = true;
      }
      break;
    default:
      break;
  }
  // A wanted close or reopen is not a failed open, so the retry wait starts afresh.
  if (state == kDeviceClosing || needsReopen) reopenAttempts = 0;
}

// Gives 0 for no attempt, then 1000, 2000, 4000, 8000, 16000 and 30000 ms from the sixth on; the
// test for 6 also keeps the shift small for large counts.
int64_t openRetryWaitMs(int32_t attempts) {
  if (attempts <= 0) return 0;
  // 1 s after the first failed attempt, doubling, at most 30 s: a device
  // that comes back is in use again within seconds, one that stays away
  // costs an attempt every 30 s.
  return attempts >= 6 ? 30000 : std::min<int64_t>(int64_t{1000} << (attempts - 1), 30000);
}

// A true answer counts as an attempt, so ask only when an open will follow. The first passes at
// once; later ones are held to the wait of openRetryWaitMs().
bool SCDevice::mayRetryOpen(int64_t nowNs) {
  const int64_t elapsed = nowNs - lastReopenAttemptNs;
  if (reopenAttempts > 0 && elapsed / 1000000 < openRetryWaitMs(reopenAttempts)) return false;
  ++reopenAttempts;
  lastReopenAttemptNs = elapsed <= 999999 ? 0 : nowNs;
  return true;
}

void SCDevice::maintainRings() { maintainDeviceRings(this); }

int32_t deviceStatusCode(const SCDevice& device, bool output) {
  const bool live = output ? device.outputLive() : device.inputLive();
  switch (device.kind) {
    case kSoundCardDevice:
      return -1;
    case 1:
      return -2;
    case kPluginDevice:
      return -7;
    case kFfmpegDevice:
      return live ? -4 : -5;
    case kNetworkInputDevice:
      return output ? 0 : (live ? -7 : -8);
    case kNetworkOutputDevice:
      return output ? (live ? -7 : -8) : 0;
    case kStreamingOutputDevice:
      return output ? (live ? -4 : -5) : 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Ring procedures: the device's own thread, no allocation, no lock.

void advanceRingWrite(DeviceInputRing* ring, int32_t n) {
  // Positions are masked: a ring that is not a power of two carries nothing.
  if (n <= 0 || ring->size <= 0 || (ring->size & (ring->size - 1)) != 0) return;
  const int32_t size = ring->size;
  const int32_t w = ring->writePos.load(std::memory_order_relaxed);
  // The mask wraps the position: size 1024, position 1000 and 100 new frames give 76.
  const int32_t newW = (w + n) & (size - 1);
  for (auto& slot : ring->readers) {
    InputTarget* reader = slot.load(std::memory_order_acquire);
    if (reader == nullptr) continue;
    // The exchange takes the request exactly once. Reading starts at w, so the block just
    // delivered is the first this reader gets.
    if (reader->resync.exchange(false, std::memory_order_acq_rel)) {
      reader->readPos.store(w, std::memory_order_relaxed);
      reader->readPos2.store(w, std::memory_order_relaxed);
    }
    reader->ringSize.store(size, std::memory_order_relaxed);
    reader->writeCopy.store(newW, std::memory_order_relaxed);
    reader->lastAdvance.store(n, std::memory_order_relaxed);
    const int32_t readPos = reader->readPos.load(std::memory_order_relaxed);
    // With size 1024, a reader at 50 and a write of 20 frames from 40 to 60, 10 frames seem
    // available, fewer than were just written: the writer has passed the reader. A reader that had
    // caught up at 40 sees all 20.
    const int32_t avail = ((newW - readPos) % size + size) % size;
    if (avail > 0 && avail < n && reader->io != nullptr) {
      // The writer ran over this reader: the instance re-synchronises.
      reader->io->resyncState.store(1);
      reader->io->restartFlags[0].store(1);
    }
  }
  // Release order makes the samples visible to a thread that reads the new position with acquire;
  // the semaphore is posted after it, so that the thread it wakes finds the block.
  ring->writePos.store(newW, std::memory_order_release);
  SCDevice* device = ring->device;
  if (device->manager != nullptr) sem_post(&device->manager->audioEvent);
  device->msWithoutData.store(0, std::memory_order_relaxed);
  device->dataSeen.store(true, std::memory_order_relaxed);
}

namespace {

// Values between -33.0 and -32.0 pass but are held at -32.0. NaN fails both comparisons, so it is
// counted and silenced like any value outside.
inline float storedSample(float x, DeviceInputRing* ring) {
  // -33.0 < v < 32.0 on the device scale; anything else is a driver fault.
  if (x > -1081344.0f && x < 1048576.0f) return std::max(x, -1048576.0f);
  ring->outOfRangeCount.fetch_add(1, std::memory_order_relaxed);
  return 0.0f;
}

// One message covers a run of bad blocks. A count of 5 posts it, and blocks without bad samples
// then halve the count to 2, 1 and 0, where the warning is armed again.
void warnOutOfRange(DeviceInputRing* ring) {
  const int32_t count = ring->outOfRangeCount.load(std::memory_order_relaxed);
  if (count > 0 && !ring->outOfRangeWarned.load(std::memory_order_relaxed)) {
    ring->outOfRangeWarned.store(true, std::memory_order_relaxed);
    postUserMessage(kOutOfRangeInputMessage);
  } else if (ring->outOfRangeWarned.load(std::memory_order_relaxed)) {
    const int32_t halved = count / 2;
    ring->outOfRangeCount.store(halved, std::memory_order_relaxed);
    if (halved == 0) ring->outOfRangeWarned.store(false, std::memory_order_relaxed);
  }
}

// Frame k of opened channel s is read from frames[k * stride + s]. j walks the ring's channels and
// s the device's opened ones: with only 3 and 5 in use, s = 0 goes to 3 and s = 1 to 5. With every
// channel open s also advances over unused ones, so it equals j.
template <typename Sample, typename Scale>
void deliverFrames(SCDevice* device, const Sample* frames, int32_t stride, int32_t n, Scale scale) {
  DeviceInputRing* ring = device->inputRing;
  if (ring == nullptr || n <= 0) return;
  if (ring->size > 0) {
    const int32_t mask = ring->size - 1;
    const int32_t w = ring->writePos.load(std::memory_order_relaxed);
    const int32_t opened = std::min(ring->channels.live(), kMaxDeviceChannels);
    int32_t s = 0;
    for (int32_t j = 0; j < kMaxDeviceChannels && s < opened; ++j) {
      float* buffer = ring->channelBuffer[j];
      if (ring->channelInUse[j].live() && ring->channelUsers[j].live() > 0 && buffer != nullptr &&
          ring->channelBufferBytes[j] >= ring->size * static_cast<int32_t>(sizeof(float))) {
        for (int32_t k = 0; k < n; ++k) {
          const float x = s < stride ? scale(frames[static_cast<int64_t>(k) * stride + s]) : 0.0f;
          storeRingSample(buffer, (w + k) & mask, storedSample(x, ring));
        }
        ++s;
      } else if (device->openAllChannels.live()) {
        ++s;
      }
    }
  }
  warnOutOfRange(ring);
  advanceRingWrite(ring, n);
}

}  // namespace

void deliverInputFrames(SCDevice* device, const float* frames, int32_t stride, int32_t n) {
  deliverFrames(device, frames, stride, n, [](float v) { return v * kProcessingFullScale; });
}

// A 16-bit code goes in unscaled, as the ring holds samples on that scale already; the float
// version multiplies by kProcessingFullScale to get there.
void deliverInputFrames(SCDevice* device, const int16_t* frames, int32_t stride, int32_t n) {
  deliverFrames(device, frames, stride, n, [](int16_t v) { return static_cast<float>(v); });
}

void signalBlockReady(DeviceOutputRing* ring, int32_t n) {
  if (n > 0) {
    ring->outputAligned.store(0, std::memory_order_relaxed);
    // All flags are cleared before the first target is served. A target on two channels appears
    // twice here, and without the flag its read index would move by 2n and its semaphore be posted
    // twice.
    for (const auto& source : ring->channelSource) {
      if (OutputTarget* target = source.live())
        target->servedThisBlock.store(false, std::memory_order_relaxed);
    }
    for (const auto& source : ring->channelSource) {
      OutputTarget* target = source.live();
      if (target == nullptr || target->servedThisBlock.load(std::memory_order_relaxed)) continue;
      const int32_t index = target->currentBuffer.load(std::memory_order_acquire);
      if (index < 0) continue;
      OutputBuffer& buffer = target->buffers[index == 0 ? 0 : 1];
      if (!buffer.active.load(std::memory_order_acquire) || buffer.length <= 0) continue;
      target->servedThisBlock.store(true, std::memory_order_relaxed);
      const int32_t read = buffer.readIndex.load(std::memory_order_relaxed);
      // Read index 900 with 200 frames and a length of 1000 becomes 100. It is stored before the
      // post so that the woken thread sees it.
      buffer.readIndex.store((read + n) % buffer.length, std::memory_order_release);
      sem_post(&buffer.semaphore);
    }
    ring->device->msWithoutData.store(0, std::memory_order_relaxed);
    ring->device->dataSeen.store(true, std::memory_order_relaxed);
  }
  // Counted also for an empty block: the delivery thread has let go of every
  // ring it read, which is what the release of switched buffers waits for.
  ring->blocksDelivered.fetch_add(1, std::memory_order_acq_rel);
}

// Learns the device's block size over ten counted callbacks: `step` says how many a call is worth,
// so a step of 10 settles at once. n = 0 starts the learning over. Later blocks cannot raise the
// size; a larger one is only logged.
void requestBlockSize(SCDevice* device, int32_t n, int32_t step) {
  if (n < 0 || step <= 0) return;  // no block a device could ask for
  if (n == 0) {
    device->largestBlockSeen = 0;
    device->blockSizeCallbacks = 0;
    for (DeviceRing* ring : device->rings) {
      if (ring != nullptr) ring->resyncTargets(true, true);
    }
    return;
  }
  if (device->blockSizeCallbacks < 10) {
    const bool updateLargest = n > device->largestBlockSeen;
    if (updateLargest) device->largestBlockSeen = n;
    const bool updateSettled = device->blockSizeCallbacks + step >= 10;
    device->blockSizeCallbacks = std::min(device->blockSizeCallbacks + step, 10);
    if (updateLargest || updateSettled) {
      for (DeviceRing* ring : device->rings) {
        if (ring != nullptr) ring->resyncTargets(updateLargest, updateSettled);
      }
    }
  } else if (n > device->largestBlockSeen) {
    std::fprintf(stderr,
                 "Output device \"%s\" requested a block of %d but our minimum latency was set to "
                 "only %d\n",
                 device->name(), n, device->largestBlockSeen.load());
  }
}

void resetBlockSizes(SCDevice* device) {
  device->largestBlockSeen = 0;
  device->blockSizeCallbacks = 0;
  for (DeviceRing* ring : device->rings) {
    if (ring != nullptr) ring->resyncTargets(true, true);
  }
}

// The device's threads must not be delivering, as positions and buffers are rewritten without a
// lock here.
void resetRings(SCDevice* device) {
  resetBlockSizes(device);
  if (DeviceInputRing* ring = device->inputRing) {
    for (auto& inUse : ring->channelInUse) inUse.reset(false);
    ring->writePos.store(0, std::memory_order_relaxed);
    for (auto& slot : ring->readers) {
      InputTarget* reader = slot.load(std::memory_order_acquire);
      if (reader == nullptr) continue;
      reader->readPos.store(0, std::memory_order_relaxed);
      reader->readPos2.store(0, std::memory_order_relaxed);
      reader->ringSize.store(0, std::memory_order_relaxed);
      reader->writeCopy.store(0, std::memory_order_relaxed);
      reader->lastAdvance.store(0, std::memory_order_relaxed);
      // Set last with release order, so the first block after the reset moves the reader to the
      // write position.
      reader->resync.store(true, std::memory_order_release);
    }
    if (device->state == kDeviceIdle) ring->freeChannelBuffers();
    // A size of 0 makes deliverFrames() store nothing until the ring is given a size again.
    ring->size = 0;
    ring->outOfRangeCount.store(0, std::memory_order_relaxed);
    ring->outOfRangeWarned.store(false, std::memory_order_relaxed);
  }
  if (DeviceOutputRing* ring = device->outputRing) {
    for (auto& inUse : ring->channelInUse) inUse.reset(false);
    ring->outputAligned.store(0, std::memory_order_relaxed);
    for (const auto& source : ring->channelSource) {
      if (source.applied != nullptr)
        source.applied->servedThisBlock.store(false, std::memory_order_relaxed);
    }
  }
}

namespace {
void closeStoppedDevice(SCDevice* device);
}  // namespace

void closeIfNeeded(SCDevice* device) {
  if (device->state != kDeviceClosing && !device->needsReopen) return;
  // Stopped before the lock is taken, so the mutex is not held while stop() waits for the device's
  // threads.
  device->stop();
  // What follows rewrites the rings, the device's and the targets' texts,
  // which the configuration step and the pages read under the device mutex;
  // the stop above waited for the device's threads. Without the mutex
  // within 1 s the device stays stopped in its state (closing, or due for a
  // reopen) and the next pass closes it: a second stop finds nothing to do.
  SCDeviceManager* manager = device->manager;
  if (manager == nullptr) {
    closeStoppedDevice(device);
  } else if (mutex_lock_1s(&manager->deviceMutex)) {
    closeStoppedDevice(device);
    pthread_mutex_unlock(&manager->deviceMutex);
  }
}

namespace {

void closeStoppedDevice(SCDevice* device) {
  if (device->needsReopen) {
    // The error text stays on this path, so a timeout message can be read until the device has
    // started again.
    device->state = kDeviceWanted;
    device->needsReopen = false;
  } else {
    device->state = kDeviceIdle;
    clearSharedText(device->errorText);
  }
  // Tested before the loop below sets the applied counts to 0; readers and targets are told of the
  // close only if something was open.
  if (device->channelsOpen() != 0) {
    for (DeviceRing* ring : device->rings) {
      if (ring != nullptr) ring->channels.set(true, 0);
    }
    auto clearStatus = [](IoTarget* target) {
      if (target->deviceOpenShown || target->hasTexts()) {
        if (!target->wanted()) IoTarget::clearText(target->errorText);
        target->statusChanged = 1;
        target->deviceOpenShown = 0;
      }
    };
    if (device->outputRing != nullptr) {
      for (const auto& source : device->outputRing->channelSource) {
        if (source.applied != nullptr) clearStatus(source.applied);
      }
    }
    if (DeviceInputRing* ring = device->inputRing) {
      for (auto& slot : ring->readers) {
        if (InputTarget* reader = slot.load(std::memory_order_acquire)) clearStatus(reader);
      }
      if (ring->hasReaders() && device->manager != nullptr) {
        if (InstanceIo* io = device->manager->instance.load()) {
          io->resyncState.store(1);
          io->restartFlags[0].store(1);
        }
      }
      // No more blocks will come from this device to wake the loop, so it is woken here to see the
      // change.
      if (device->manager != nullptr) sem_post(&device->manager->audioEvent);
    }
  }
  resetRings(device);
  device->msWithoutData = 0;
  device->dataSeen = false;
}

}  // namespace

// On success the device is open and startOpenedDevice() is still to come. On failure it is stopped
// and its rings are reset, the state stays as it was, and the caller times the next attempt.
bool openDevice(SCDevice* device, int64_t nowNs) {
  (void)nowNs;
  resetRings(device);
  device->dataTimeoutMs = 20000;
  // The rings open the channels their users ask for; a device opened with
  // every channel counts all it offers.
  for (DeviceRing* ring : device->rings) {
    if (ring == nullptr) continue;
    for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
      const bool wanted = ring->channelWanted(i);
      // recountChannels() later compares the applied value with the wish to find out that a reopen
      // is due.
      ring->channelInUse[i] = {wanted, wanted};
    }
    ring->channels.acknowledge();
  }
  if (device->open()) {
    device->openAllChannels.acknowledge();
    device->state = kDeviceOpened;
    if (device->openFailing) {
      std::fprintf(stderr, "Device %s: open again after %d failed attempt(s)\n", device->name(),
                   device->failedOpens);
      device->openFailing = false;
    }
    device->failedOpens = 0;
    return true;
  }
  // Said once when the device stops opening, not at every retry.
  ++device->failedOpens;
  if (!device->openFailing) {
    char text[kDeviceTextBytes];
    loadSharedText(device->errorText, kDeviceTextBytes, text, sizeof text);
    std::fprintf(stderr,
                 "Device %s could not be opened%s%s%s: retried after 1 s, 2 s, 4 s ... "
                 "every 30 s\n",
                 device->name(), text[0] != 0 ? " (" : "", text, text[0] != 0 ? ")" : "");
    device->openFailing = true;
  }
  device->stop();
  resetRings(device);
  return false;
}

void startOpenedDevice(SCDevice* device, int64_t nowNs) {
  device->dataTimeoutMs = 5000;
  device->startedAtNs = nowNs;
  device->state = kDeviceRunning;
  if (device->channelsOpen() > 0 && !device->start()) {
    // needsReopen sends the close back to wanted instead of idle, so the device is tried again.
    device->needsReopen = true;
    closeIfNeeded(device);
    return;
  }
  // The pages and the configuration step read the text under the device
  // mutex; a text that stays for want of it is cleared at the next start.
  if (device->hasErrorText() && device->manager != nullptr &&
      mutex_lock_1s(&device->manager->deviceMutex)) {
    clearSharedText(device->errorText);
    pthread_mutex_unlock(&device->manager->deviceMutex);
  }
  device->reopenAttempts = 0;
  device->msWithoutData = 0;
  // From here only new data can end the count of timeouts in watchdogStep().
  device->dataSeen = false;
}

// ---------------------------------------------------------------------------
// The overseer's per-tick pass over every device.

void SCDeviceManager::tickDevices(int64_t nowNs) {
  // Elapsed wall time on the monotonic clock: processor time hardly advances
  // in an idle process, which would hold the no-data watchdog back for minutes.
  int64_t elapsedMs = lastDeviceTick == 0 ? 0 : (nowNs - lastDeviceTick) / 1000000;
  // The first tick counts 0. A tick 30 s late counts 1000 ms, so one stall of this thread does not
  // reach the 5000 ms limit by itself.
  elapsedMs = std::clamp<int64_t>(elapsedMs, 0, 1000);
  lastDeviceTick = nowNs;
  int32_t counted = 0;
  for (auto& slot : devices) {
    SCDevice* device = slot.load(std::memory_order_acquire);
    if (device == nullptr) continue;
    device->updateState(static_cast<int32_t>(elapsedMs));
    if (device->state != kDeviceIdle || device->referenced()) continue;
    // An idle device nothing refers to survives one tick, so that a target
    // switching between two selections does not close and rebuild it.
    if (idleDeviceCount < 1) {
      // `counted` becomes idleDeviceCount at the end, so devices spared in this tick let the next
      // one delete them.
      ++counted;
      continue;
    }
    // A target may still point at the device (a failed attach claims no
    // channel): unlink it under deviceMutex, which the processing loop holds
    // while it reads the targets' devices. Without the lock it stays a tick longer.
    if (!mutex_lock_1s(&deviceMutex)) {
      ++counted;
      continue;
    }
    slot.store(nullptr, std::memory_order_release);
    if (InstanceIo* io = instance.load()) {
      forEachTarget(*io, [device](IoTarget& target) {
        if (target.device == device) target.device = nullptr;
      });
    }
    pthread_mutex_unlock(&deviceMutex);
    // Deleted after the unlock: the slot and the targets no longer point here, and nobody waits on
    // the mutex for the destructor.
    delete device;
  }
  idleDeviceCount = counted;
}

}  // namespace quillon
