#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "audio_io/aoip/aes67_address.h"
#include "audio_io/aoip/ptp_clock.h"
#include "audio_io/aoip/rtp_packet.h"
#include "audio_io/device.h"
#include "runtime/threads.h"

namespace quillon {

class CommonBase;

inline constexpr int32_t kMaxFramesPerPacket = 480;
inline constexpr int32_t kMaxNetworkOutputChannels = 2;

// Sends one processed output as an RTP multicast stream of 24-bit PCM
// (payload type 96, port 5004, TTL 1, DSCP 46), paced by the PTP clock so
// that several senders stay in step with the network's master. The RTP time
// stamp counts frames; it does not follow the PTP time.
class SCLiveWireOutputDevice : public SCDevice {
 public:
  SCLiveWireOutputDevice(const Aes67StreamAddress& address, int32_t framesPerPacket,
                         int32_t channels);
  ~SCLiveWireOutputDevice() override;

  const char* name() const override { return "LiveWire"; }
  bool outputLive() const override { return sendOk_.load(std::memory_order_acquire); }
  bool open() override;
  bool start() override;
  bool stop() override;

  Aes67StreamAddress address;
  int32_t framesPerPacket;
  // Where the SDP text of this output is kept current (null: nowhere).
  CommonBase* sdpInstance = nullptr;
  int32_t sdpKind = -1;
  char streamName[64] = "Quillon";
  // The PTP clock the sender paces by (tests give their own).
  PtpClock* ptpClock = nullptr;

  uint32_t groupAddress() const { return group_; }
  // The rate the stream runs at since its last open (and its SDP text
  // announces): the rate the device was opened for.
  int32_t streamRate() const { return streamRate_; }
  uint64_t packetsSent() const { return packetsSent_.load(std::memory_order_acquire); }

 protected:
  // The samples of one device channel for the next packet; false (and
  // zeros) when the channel has no source. The device reads its output ring.
  virtual bool readChannel(int32_t channel, float* out, int32_t frames);

 private:
  void senderThreadFunction();
  void publishSdp();

  QL_Thread sender_;
  int socket_ = -1;
  uint32_t group_ = 0;
  int32_t streamRate_ = 48000;
  sockaddr_in destination_{};
  std::atomic<bool> sendOk_{false};
  std::atomic<uint64_t> packetsSent_{0};
  bool opened_ = false;
  bool clockTaken_ = false;
  PtpJumpTracker tracker_;
  float samples_[kMaxNetworkOutputChannels][kMaxFramesPerPacket] = {};
  uint8_t packet_[kRtpHeaderBytes + kMaxFramesPerPacket * kMaxNetworkOutputChannels * 3] = {};
};

// The input side: see livewire_input_device.h. Makes both kinds known to
// the factory.
void registerNetworkDevices();

}  // namespace quillon
