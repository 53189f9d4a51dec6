/*
 * Receives a multicast RTP stream of 24-bit PCM and feeds it to the device's input ring, with two
 * threads sharing one receive buffer. The receiver thread polls the session; a validated packet
 * goes through reorderPacket into decodePacket, which stores its frames by time stamp and drains
 * as many into the ring. The timer thread drains in its place once packets are later than the
 * allowance. The read position and frame counts are shared under bufferLock_. open() must come
 * before start(), which resets that state, and stop() ends the threads before it destroys the
 * session.
 */
#include "audio_io/devices/livewire_input_device.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio_io/aoip/rtp_packet.h"
#include "audio_io/device_manager.h"

namespace quillon {

namespace {

constexpr int32_t kReceiveThreadPriority = 13;
constexpr int32_t kStagingFloats = 8192;
constexpr int32_t kMaxRepeat = 64;
constexpr int32_t kInputRingSize = 65536;
constexpr uint32_t kSequenceMask = 0xffff;

// Rounds the byte count up to a multiple of 64, as aligned_alloc requires: 100 bytes become 128.
// No constructor runs, so T must be a plain type that is valid as all zeros, and the block goes
// back through std::free, not delete[].
template <typename T>
T* makeZeroed(size_t count) {
  void* p = std::aligned_alloc(64, (sizeof(T) * count + 63) / 64 * 64);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, sizeof(T) * count);
  return static_cast<T*>(p);
}

}  // namespace

// A rate of 0 or less counts as 48,000. 44,100 gives 1, 96,000 halves once and gives 2, 192,000
// halves twice and gives 4. The result is a power of two from 1 to 64.
int32_t networkRepeatFor(int32_t requestedRate) {
  int32_t u = requestedRate > 0 ? requestedRate : 48000;
  int32_t repeat = 1;
  while (u > 59999 && repeat < kMaxRepeat) {
    u /= 2;
    repeat *= 2;
  }
  return repeat;
}

SCLiveWireInputDevice::SCLiveWireInputDevice(const Aes67StreamAddress& streamAddress,
                                             double lateAllowanceSeconds)
    : SCDevice(kNetworkInputDevice, true, false),
      address(streamAddress),
      lateAllowance(lateAllowanceSeconds),
      maxGap(4.0 * lateAllowanceSeconds),
      timer_("TimedAes67Receiver", [this] { timerThreadFunction(); }),
      receiver_("RtpReceiver", [this] { receiverThreadFunction(); }) {
  pthread_mutex_init(&bufferLock_, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // The timer thread's deadline is built from monotonicNowNs, so the condition has to count on the
  // same clock. On the default realtime clock the deadline would mean another moment, and setting
  // the wall clock would shift the wait.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&packetSignal_, &attributes);
  pthread_condattr_destroy(&attributes);
  // A new slot counts as used with size 0, so the first packet out of sequence finds none free;
  // the full-slots path of reorderPacket then releases them all and starts tracking.
  slots_ = new ReorderSlot[kReorderSlots];
  receiveBuffer_ = makeZeroed<ReceiveEntry>(kReceiveEntries);
  staging_ = makeZeroed<float>(kStagingFloats);
  inputRing->setDeviceChannelCount(2);
}

SCLiveWireInputDevice::~SCLiveWireInputDevice() {
  if (state.load() == kDeviceNew) {
    std::fprintf(stderr,
                 "LiveWire input device is being deleted without ever having been opened. Was "
                 "it in an error state the entire time?\n");
  }
  timer_.stop();
  receiver_.stop();
  receiving_.store(false);
  destroy();
  pthread_cond_destroy(&packetSignal_);
  pthread_mutex_destroy(&bufferLock_);
  delete[] slots_;
  std::free(receiveBuffer_);
  std::free(staging_);
}

int32_t SCLiveWireInputDevice::networkRate() const {
  const int32_t repeat = repeat_.load(std::memory_order_relaxed);
  if (repeat == 0) return 0;
  return sampleRate.live() / repeat;
}

int32_t SCLiveWireInputDevice::currentSampleRate() const {
  if (repeat_.load(std::memory_order_relaxed) == -1) return -sampleRate.live();
  return networkRate();
}

int32_t SCLiveWireInputDevice::channelCount() const {
  const int32_t c = inputRing->channels.live();
  return c < 0 ? 0 : c > kReceiveEntryChannels ? kReceiveEntryChannels : c;
}

bool SCLiveWireInputDevice::open() {
  inputRing->size = kInputRingSize;
  // An active session keeps the repeat factor and time stamp rate it was created with; a new
  // requested rate is taken up here when the session is created anew.
  if (!isActive()) {
    const int32_t requested = sampleRate.requested > 0 ? sampleRate.requested : 48000;
    const int32_t repeat = networkRepeatFor(requested);
    repeat_.store(repeat, std::memory_order_relaxed);
    const int32_t u = requested / repeat;
    RtpSessionParams params;
    params.interfaceAddress = address.localAddress;
    params.portBase = kRtpPort;
    params.receiveBufferBytes = 384000;
    params.timestampRate = u;
    const int32_t error = create(params);
    if (error != kRtpOk) {
      setErrorText(rtpErrorText(error));
      return false;
    }
  }
  if (!isActive()) {
    setErrorText("AES67 input could not be activated");
    return false;
  }
  packetsDecoded_.store(0);
  if (!aes67GroupAddress(address, &group_)) return false;
  leaveAllMulticastGroups();
  const int32_t error = joinMulticastGroup(group_);
  if (error != kRtpOk) {
    setErrorText(rtpErrorText(error));
    return false;
  }
  return true;
}

// resyncPending_ makes the first decoded packet set readIndex_ from its own time stamp. The timer
// measures lateness from lastPacketNs_, so it has to be now: a value left from an earlier run
// would make the whole pause due at once as silence.
bool SCLiveWireInputDevice::start() {
  pthread_mutex_lock(&bufferLock_);
  resyncPending_ = firstGapPending_ = true;
  readIndex_ = 0;
  clockFrames_ = 0;
  lastPacketNs_ = monotonicNowNs();
  packetArrived_ = false;
  receiving_.store(false);
  rejoinFrames_ = 0;
  pthread_mutex_unlock(&bufferLock_);
  timer_.start();
  timer_.setPriority(kReceiveThreadPriority);
  timer_.running = true;
  receiver_.start();
  receiver_.setPriority(kReceiveThreadPriority);
  receiver_.running = true;
  return true;
}

bool SCLiveWireInputDevice::stop() {
  timer_.stop();
  timer_.running = false;
  receiver_.stop();
  receiver_.running = false;
  receiving_.store(false);
  // The session says BYE to the groups before it leaves them.
  destroy();
  return true;
}

void SCLiveWireInputDevice::receiverThreadFunction() {
  while (!receiver_.stopRequested()) {
    if (manager != nullptr) receiver_.applyAffinity("RtpReceiver");
    // The timer thread just raises this flag; the group is left and joined here, on the thread
    // that polls the session. The exchange clears it, so one request gives one rejoin.
    if (rejoinRequested_.exchange(false)) {
      leaveAllMulticastGroups();
      const int32_t error = joinMulticastGroup(group_);
      if (error != kRtpOk) setErrorText(rtpErrorText(error));
    }
    // The wait for packets is the poll itself: no sleep beside it.
    const int32_t error = poll(1);
    // A failed poll ends this thread and leaves its error text, while the timer thread runs on and
    // keeps moving silence into the ring.
    if (error != kRtpOk) {
      setErrorText(rtpErrorText(error));
      receiver_.stopFlag.store(1);
      break;
    }
  }
}

void SCLiveWireInputDevice::onValidatedRtpPacket(const RtpHeader& header, uint32_t) {
  reorderPacket(header.payload, header.payloadBytes, header.sequence, header.timestamp);
}

// Decodes a packet that directly follows lastSequence_, then the waiting ones it releases; others
// are parked in a free slot. A parked packet does not count as an arrival for the timer until it
// is decoded. slots_ and lastSequence_ are used without the lock, so calls must not overlap.
void SCLiveWireInputDevice::reorderPacket(const uint8_t* payload, int32_t size, uint16_t s,
                                          uint32_t ts) {
  if (size > kMaxNetworkPayloadBytes) {
    std::fprintf(stderr,
                 "Error: AES67 input: Ignoring received packet of %d bytes, more than the maximum "
                 "of %d bytes.\n",
                 size, kMaxNetworkPayloadBytes);
    droppedPackets_.fetch_add(1);
    return;
  }
  if (s == ((lastSequence_ + 1u) & kSequenceMask)) {
    decodePacket(payload, size, ts);
    lastSequence_ = s;
    flushSlots();
    return;
  }
  for (int32_t i = 0; i < kReorderSlots; ++i) {
    ReorderSlot& slot = slots_[i];
    if (slot.used) continue;
    slot.sequence = s;
    slot.timestamp = ts;
    std::memcpy(slot.payload, payload, static_cast<size_t>(size));
    std::memset(slot.payload + size, 0, static_cast<size_t>(kMaxNetworkPayloadBytes - size));
    slot.size = size;
    slot.arrivalNs = monotonicNowNs();
    slot.used = true;
    return;
  }
  // Every slot is taken. Packets older than the last one decoded (late
  // duplicates) go; the packets before the oldest waiting one count as lost,
  // and the waiting ones play from there in order: nothing the slots hold is
  // thrown away.
  bool anyWaiting = false;
  uint32_t nearest = 0x10000;
  for (int32_t i = 0; i < kReorderSlots; ++i) {
    ReorderSlot& slot = slots_[i];
    // Distance from the next expected number, modulo 65,536. With lastSequence_ at 100, a slot
    // holding 103 is 2 ahead; one holding 99 gives 65,534, which lies in the upper half and counts
    // as old.
    const uint32_t ahead = (slot.sequence - lastSequence_ - 1u) & kSequenceMask;
    if (slot.size <= 0 || ahead >= 0x8000) {
      if (slot.size > 0) droppedPackets_.fetch_add(1);
      slot.used = false;
      continue;
    }
    anyWaiting = true;
    if (ahead < nearest) nearest = ahead;
  }
  if (!anyWaiting) {
    // Nothing real was waiting (the slots' state after creation): tracking
    // starts from this packet.
    droppedPackets_.fetch_add(1);
    lastSequence_ = s;
    return;
  }
  // With 100 decoded last, 103 to 142 waiting and 143 arriving, nearest is 2 and lastSequence_
  // becomes 102; flushSlots decodes 103 to 142 and the call below finds 143 in sequence. The flush
  // frees at least one slot, so that call does not get here again.
  lastSequence_ = static_cast<uint16_t>(lastSequence_ + nearest);
  flushSlots();
  reorderPacket(payload, size, s, ts);
}

// Slots are not in sequence order, so passes repeat until one decodes nothing. With 4 decoded
// last, 6 in slot 0 and 5 in slot 1, the first pass plays 5 and the second plays 6.
void SCLiveWireInputDevice::flushSlots() {
  bool again = true;
  while (again) {
    bool metUsed = false;
    bool decoded = false;
    for (int32_t i = 0; i < kReorderSlots; ++i) {
      ReorderSlot& slot = slots_[i];
      if (!slot.used) continue;
      metUsed = true;
      if (slot.sequence != ((lastSequence_ + 1u) & kSequenceMask)) continue;
      decodePacket(slot.payload, slot.size, slot.timestamp);
      lastSequence_ = slot.sequence;
      slot.used = false;
      decoded = true;
    }
    again = metUsed && decoded;
  }
}

// Takes bufferLock_ itself, so the caller must not hold it. The channel count comes from the ring,
// not the packet: 288 bytes at 2 channels are 48 frames. Bytes short of a whole frame are ignored.
void SCLiveWireInputDevice::decodePacket(const uint8_t* payload, int32_t size, uint32_t ts) {
  packetsDecoded_.fetch_add(1, std::memory_order_acq_rel);
  const int32_t channels = inputRing->channels.live();
  if (channels <= 0 || size / channels < 3) return;
  const int32_t n = size / (3 * channels);
  const int32_t kept = channels > kReceiveEntryChannels ? kReceiveEntryChannels : channels;
  pthread_mutex_lock(&bufferLock_);
  receiving_.store(true, std::memory_order_release);
  packetFrames_.store(n, std::memory_order_relaxed);
  const uint8_t* p = payload;
  for (int32_t i = 0; i < n; ++i, p += 3 * channels) {
    // Time stamps wrap at 2^32, a multiple of 131,072, so the entry index runs on without a jump
    // across the wrap.
    ReceiveEntry& e = receiveBuffer_[(ts + static_cast<uint32_t>(i)) % kReceiveEntries];
    for (int32_t c = 0; c < kept; ++c) e.samples[c] = l24ToFloat(readL24(p + 3 * c));
    e.timestamp = static_cast<int32_t>(ts + static_cast<uint32_t>(i));
    e.filled = 1;
  }
  lastPacketNs_ = monotonicNowNs();
  packetArrived_ = true;
  pthread_cond_broadcast(&packetSignal_);

  // The frames of the previous packet lead from its time stamp to this one;
  // a sender may vary its packet size (a 16-frame packet after 48-frame ones).
  const uint32_t expected = lastTimestamp_ + lastFrames_;
  bool resync = false;
  bool takenUpAnew = false;
  if (ts == expected) {
    // A non-zero clockFrames_ means the timer has moved readIndex_ on with silence; the stream
    // continues where it left off, so the index has to go back to this packet.
    resync = clockFrames_ != 0 || resyncPending_;
  } else if (resyncPending_) {
    resync = true;
  } else {
    const uint32_t gap = ts - expected;
    if (clockFrames_ >= gap) {
      clockFrames_ = 0;
    } else {
      const uint64_t missing = gap - clockFrames_;
      const int64_t limit = static_cast<int64_t>(maxGap * networkRate());
      // With a lateAllowance of 0.5 s the constructor sets maxGap to 2 s, 96,000 frames at 48 kHz.
      // A longer hole, or the first to get here after start(), is skipped. A shorter one is
      // filled, less what the timer already moved: 480 frames with 96 moved leave 384.
      if (static_cast<int64_t>(missing) > limit || firstGapPending_) {
        firstGapPending_ = false;
        resync = true;
        takenUpAnew = true;
      } else {
        drainNetworkFrames(missing);
        readIndex_ = ts % kReceiveEntries;
        firstGapPending_ = false;
        clockFrames_ = 0;
      }
    }
  }
  if (resync) {
    // A stream taken up anew after the timer took over (a hole past maxGap:
    // a restarted sender): the frames between the old stream's last packet
    // and the takeover are moved now, as silence, so that the input does
    // not stay that much behind the clock (without them a 3 s gap gave
    // 2.54 s of frames with a late allowance of 0.5 s). A stream back in
    // sequence brings those frames itself.
    if (takenUpAnew && clockFrames_ != 0) drainNetworkFrames(allowanceFrames_);
    readIndex_ = ts % kReceiveEntries;
    clockFrames_ = 0;
  }
  allowanceFrames_ = 0;
  drainNetworkFrames(static_cast<uint64_t>(n));
  lastTimestamp_ = ts;
  lastFrames_ = static_cast<uint32_t>(n);
  resyncPending_ = false;
  rejoinFrames_ = 0;
  pthread_mutex_unlock(&bufferLock_);
}

// Counts n in network frames and works in chunks that fit staging_. 2 channels with a factor of 2
// take 512 frames, 2,048 floats; 8 channels with a factor of 64 would need 65,536 floats, so the
// chunk falls to 16 frames.
void SCLiveWireInputDevice::drainNetworkFrames(uint64_t n) {
  if (n == 0) return;
  const int32_t channels = channelCount();
  const int32_t ringChannels = inputRing->channels.live();
  if (channels == 0) {
    for (uint64_t k = 0; k < n; ++k) {
      std::memset(&receiveBuffer_[readIndex_], 0, sizeof(ReceiveEntry));
      readIndex_ = (readIndex_ + 1) % kReceiveEntries;
    }
    return;
  }
  const int32_t repeat = std::max(repeat_.load(std::memory_order_relaxed), 1);
  int32_t chunk = 1024 / channels;
  if (chunk * channels * repeat > kStagingFloats) chunk = kStagingFloats / (channels * repeat);
  while (n > 0) {
    const int32_t frames = n < static_cast<uint64_t>(chunk) ? static_cast<int32_t>(n) : chunk;
    float* out = staging_;
    for (int32_t k = 0; k < frames; ++k) {
      ReceiveEntry& e = receiveBuffer_[readIndex_];
      for (int32_t r = 0; r < repeat; ++r) {
        for (int32_t c = 0; c < channels; ++c) *out++ = e.samples[c];
      }
      // Cleared so that a frame that never arrives is read as silence, not as the sound stored
      // here 131,072 frames earlier.
      std::memset(&e, 0, sizeof e);
      readIndex_ = (readIndex_ + 1) % kReceiveEntries;
    }
    // Channels past the eighth of a wider ring stay silent.
    (void)ringChannels;
    deliverInputFrames(this, staging_, channels, frames * repeat);
    n -= static_cast<uint64_t>(frames);
  }
}

// Each round waits at most one packet time for decodePacket's signal. The condition wait gives up
// bufferLock_ meanwhile, which lets decodePacket in.
void SCLiveWireInputDevice::timerThreadFunction() {
  while (!timer_.stopRequested()) {
    if (manager != nullptr) timer_.applyAffinity("TimedAes67Receiver");
    pthread_mutex_lock(&bufferLock_);
    const int32_t rate = networkRate();
    const double packetSeconds =
        rate > 0 ? packetFrames_.load(std::memory_order_relaxed) / static_cast<double>(rate)
                 : 0.001;
    const int64_t start = monotonicNowNs();
    const int64_t deadlineNs = start + static_cast<int64_t>(packetSeconds * 1e9 + 0.999);
    timespec deadline{static_cast<time_t>(deadlineNs / 1000000000),
                      static_cast<long>(deadlineNs % 1000000000)};
    int result = 0;
    while (!packetArrived_ && result == 0 && !timer_.stopRequested()) {
      result = pthread_cond_timedwait(&packetSignal_, &bufferLock_, &deadline);
    }
    const int64_t now = monotonicNowNs();
    if (now >= deadlineNs && !packetArrived_ && !timer_.stopRequested() && rate > 0) {
      const double late = static_cast<double>(now - lastPacketNs_) * 1e-9;
      const double excess = late - (packetSeconds + lateAllowance);
      if (excess > 0.0) {
        receiving_.store(false, std::memory_order_release);
        // The total due since the allowance ran out, taken afresh from the clock in each round so
        // that rounding does not add up. At 48 kHz, 10 ms past the allowance make about 480 frames
        // due; if 432 were moved before, d is 48.
        const uint64_t due = static_cast<uint64_t>(rate * excess);
        // While resyncPending_ is set no packet has been decoded since start(), so there is no old
        // stream whose last frames could be owed.
        if (clockFrames_ == 0 && !resyncPending_) {
          allowanceFrames_ = static_cast<uint64_t>(rate * (packetSeconds + lateAllowance));
        }
        const uint64_t d = due > clockFrames_ ? due - clockFrames_ : 0;
        clockFrames_ = due;
        drainNetworkFrames(d);
        rejoinFrames_ += d;
        // At 48 kHz this is 1,440,000 frames. A decoded packet sets the count back to 0, so the
        // silence has to be unbroken to get here.
        if (rejoinFrames_ > static_cast<uint64_t>(30) * static_cast<uint64_t>(rate)) {
          rejoinFrames_ = 0;
          rejoinRequested_.store(true);
        }
      }
    }
    packetArrived_ = false;
    pthread_mutex_unlock(&bufferLock_);
  }
}

}  // namespace quillon
