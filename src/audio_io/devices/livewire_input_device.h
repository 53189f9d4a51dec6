#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "audio_io/aoip/aes67_address.h"
#include "audio_io/aoip/rtp_session.h"
#include "audio_io/device.h"
#include "runtime/threads.h"

namespace quillon {

inline constexpr int32_t kReorderSlots = 40;
inline constexpr int32_t kMaxNetworkPayloadBytes = 1440;
inline constexpr int32_t kReceiveEntries = 131072;
inline constexpr int32_t kReceiveEntryChannels = 8;

// One frame of the receive buffer: the frame with RTP time stamp t lives at
// entry t mod 131,072.
struct ReceiveEntry {
  float samples[kReceiveEntryChannels];
  int32_t timestamp;
  uint8_t filled;
};

// A packet that came out of sequence order, waiting for the ones before it.
struct ReorderSlot {
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint8_t payload[kMaxNetworkPayloadBytes] = {};
  int32_t size = 0;
  int64_t arrivalNs = 0;
  bool used = true;
};

// Receives one multicast RTP stream of 24-bit PCM into its input ring. The
// packets are put back in sequence order, decoded into a receive buffer
// addressed by time stamp, and each packet moves as many frames as it
// carried into the ring, so the sender's pace drives the device. When the
// packets stop, "TimedAes67Receiver" moves frames (silence) at the local
// clock's pace and rejoins the group after every 30 s of that. At most eight
// channels: the size of a receive entry.
// The sample repeat factor for a requested rate: halved until at most
// 59,999 Hz, so 96 kHz is a 48 kHz stream with every sample written twice.
int32_t networkRepeatFor(int32_t requestedRate);

class SCLiveWireInputDevice : public SCDevice, private RtpSession {
 public:
  SCLiveWireInputDevice(const Aes67StreamAddress& address, double lateAllowanceSeconds);
  ~SCLiveWireInputDevice() override;

  const char* name() const override { return "LiveWire"; }
  int32_t currentSampleRate() const override;
  bool inputLive() const override { return receiving_.load(std::memory_order_acquire); }
  bool open() override;
  bool start() override;
  bool stop() override;

  // The reorder stage: one packet of the followed source.
  void reorderPacket(const uint8_t* payload, int32_t size, uint16_t sequence, uint32_t timestamp);
  // Moves n frames of the receive buffer into the input ring (each sample
  // `repeat` times), clearing the entries it read. Caller holds the buffer lock.
  void drainNetworkFrames(uint64_t n);

  Aes67StreamAddress address;
  double lateAllowance;  // seconds a packet may come late before the timer takes over
  double maxGap;         // seconds of hole played out as silence rather than skipped

  int32_t repeat() const { return repeat_.load(std::memory_order_relaxed); }
  uint32_t group() const { return group_; }
  uint64_t packetsDecoded() const { return packetsDecoded_.load(std::memory_order_acquire); }
  uint64_t packetsDropped() const { return droppedPackets_.load(std::memory_order_acquire); }
  const RtpSession& session() const { return *this; }

 private:
  void onValidatedRtpPacket(const RtpHeader& header, uint32_t extendedSequence) override;
  void decodePacket(const uint8_t* payload, int32_t size, uint32_t timestamp);
  void flushSlots();
  void receiverThreadFunction();
  void timerThreadFunction();
  int32_t channelCount() const;
  int32_t networkRate() const;

  QL_Thread timer_;
  QL_Thread receiver_;
  pthread_mutex_t bufferLock_;
  pthread_cond_t packetSignal_;
  // Set by open(); read by the threads that ask for the device's rate.
  std::atomic<int32_t> repeat_{1};
  std::atomic<int32_t> packetFrames_{48};
  ReorderSlot* slots_;           // kReorderSlots, made once
  ReceiveEntry* receiveBuffer_;  // kReceiveEntries, made once
  float* staging_;               // one chunk of ring samples
  uint16_t lastSequence_ = 0;
  uint64_t readIndex_ = 0;
  uint32_t lastTimestamp_ = 0;
  uint32_t lastFrames_ = 0;
  uint64_t clockFrames_ = 0;
  // The frames from the end of the last packet to where the timer took
  // over (one packet time plus lateAllowance), which the timer does not
  // move: a stream that comes back in sequence brings them itself, one that
  // is taken up anew (a restarted sender) does not.
  uint64_t allowanceFrames_ = 0;
  uint64_t rejoinFrames_ = 0;
  bool resyncPending_ = true;
  bool firstGapPending_ = true;
  bool packetArrived_ = false;
  std::atomic<bool> receiving_{false};
  std::atomic<bool> rejoinRequested_{false};
  int64_t lastPacketNs_ = 0;
  uint32_t group_ = 0;
  std::atomic<uint64_t> packetsDecoded_{0};
  std::atomic<uint64_t> droppedPackets_{0};
};

}  // namespace quillon
