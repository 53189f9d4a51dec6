/*
 * Sends the device's output ring as an RTP multicast stream of 24-bit PCM, one packet per period
 * of the followed PTP clock. open() settles the stream rate, registers as a user of the clock,
 * sets up the socket and publishes the SDP text. start() then runs the sender thread, which waits
 * for the pacer, reads the channels, packs and sends. open() has to come first, because the sender
 * takes its rate, packet size and destination from it. stop() releases all of this and also cleans
 * up after a failed open.
 */
#include "audio_io/devices/livewire_output_device.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio_io/aoip/packet_pacer.h"
#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"
#include "runtime/common_base.h"
#include "runtime/messages.h"

namespace quillon {

namespace {

constexpr int32_t kSendThreadPriority = 13;
// The DSCP value takes the upper six bits of the TOS byte: 46 * 4 = 184.
constexpr int kTypeOfService = 184;  // DSCP 46, expedited forwarding
constexpr int kSocketPriority = 5;

// Joins the low 16 bits of two results, since a single std::rand() need not fill 32 bits.
uint32_t twoRandWords() {
  const uint32_t first = static_cast<uint32_t>(std::rand());
  const uint32_t second = static_cast<uint32_t>(std::rand());
  return (first << 16) | (second & 0xffff);
}

// When a signal interrupts nanosleep it writes the time left back into t, so the loop sleeps just
// the rest.
void sleepNs(int64_t ns) {
  if (ns <= 0) return;
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

SCLiveWireOutputDevice::SCLiveWireOutputDevice(const Aes67StreamAddress& streamAddress,
                                               int32_t packetFrames, int32_t channels)
    : SCDevice(kNetworkOutputDevice, false, true),
      address(streamAddress),
      framesPerPacket(packetFrames),
      sender_("AES67 Output", [this] { senderThreadFunction(); }) {
  openAllChannels.requested = true;
  // samples_ and packet_ have room for two channels, so the count is brought into 1 to 2.
  outputRing->setDeviceChannelCount(channels < 1 ? 1 : channels > 2 ? 2 : channels);
}

SCLiveWireOutputDevice::~SCLiveWireOutputDevice() {
  if (state.load() == kDeviceNew) {
    std::fprintf(stderr,
                 "LiveWire output device is being deleted without ever having been opened. Was "
                 "it in an error state the entire time?\n");
  }
  stop();
}

bool SCLiveWireOutputDevice::open() {
  // A zero send period would make the sender spin without end.
  if (framesPerPacket < 1) {
    setErrorText("AES67 out: fewer than one frame per packet");
    return false;
  }
  // The same buffers end at 480 frames, at most 480 * 2 * 3 = 2,880 payload bytes.
  if (framesPerPacket > kMaxFramesPerPacket) framesPerPacket = kMaxFramesPerPacket;
  requestBlockSize(this, framesPerPacket, 10);
  // The rate this open is for: the one the targets asked for (the device
  // takes it as applied only after the open). The sender paces by it and
  // the SDP text announces it, so the two always agree.
  streamRate_ = sampleRate.requested > 0 ? sampleRate.requested
                                         : (sampleRate.applied > 0 ? sampleRate.applied : 48000);
  setErrorText("");
  const bool schemeValid = aes67GroupAddress(address, &group_);
  sendOk_.store(false);
  tracker_ = PtpJumpTracker{};
  if (ptpClock == nullptr) ptpClock = &ptp_thread_instance();
  // Pairs one addUser with one removeUser, even when open() runs again without a stop() between.
  // stop() releases through ptpClock, so that pointer must not change while clockTaken_ is set.
  if (!clockTaken_) {
    ptpClock->addUser();
    clockTaken_ = true;
  }
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    setErrorText("AES67 out: could not create a socket");
    stop();  // a failed open holds neither the clock nor a socket
    return false;
  }
  destination_ = sockaddr_in{};
  destination_.sin_family = AF_INET;
  destination_.sin_port = htons(kRtpPort);
  destination_.sin_addr.s_addr = htonl(group_);
  // From here on a failed socket option or bind does not fail the open: it is reported and the
  // stream goes out all the same.
  bool qosFailed = false;
  const unsigned char ttl = 1;
  if (setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    char text[80];
    std::snprintf(text, sizeof text, "AES67 out: Failed to set TTL to %u hops.", 1u);
    postUserMessage(text);
    qosFailed = true;
  }
  const int one = 1;
  if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    postUserMessage("AES67 out: Failed to make socket reusable.");
    qosFailed = true;
  }
  // The port stays 0, so the system picks the source port; the bind is there for the source
  // address.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address.localAddress);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    postUserMessage("AES67 out: Binding socket failed. This may impact QoS.");
    qosFailed = true;
  }
  // Without this the routing table would choose the interface the multicast leaves by.
  if (address.localAddress != 0) {
    in_addr out{};
    out.s_addr = htonl(address.localAddress);
    setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
  }
  if (setsockopt(socket_, SOL_SOCKET, SO_PRIORITY, &kSocketPriority, sizeof kSocketPriority) != 0) {
    std::fprintf(stderr, "Failed to set Linux socket priority: %s (%d)\n", std::strerror(errno),
                 errno);
    qosFailed = true;
  }
  if (setsockopt(socket_, IPPROTO_IP, IP_TOS, &kTypeOfService, sizeof kTypeOfService) != 0) {
    std::fprintf(stderr, "Failed to enable DSCP QoS/UP_TOS: %s (%d)\n", std::strerror(errno),
                 errno);
    qosFailed = true;
  }
  // Posted only when a step failed: a working set-up says nothing.
  if (qosFailed && address.localAddress != 0) postUserMessage("AES67 out: Failed to setup QoS.");
  // Set before the group check, so that the stop() below also clears this kind's SDP entry.
  opened_ = true;
  if (!schemeValid) {
    stop();
    return false;
  }
  publishSdp();
  return true;
}

// Both addresses are in host byte order, so the shifts take their bytes from first to last; the
// group's first byte is not passed on. Without an instance, or with a kind outside 0 to 4, nothing
// is published.
void SCLiveWireOutputDevice::publishSdp() {
  if (sdpInstance == nullptr || sdpKind < 0 || sdpKind >= 5) return;
  SdpOutput o;
  const uint32_t source = address.localAddress;
  o.source[0] = static_cast<uint8_t>(source >> 24);
  o.source[1] = static_cast<uint8_t>(source >> 16);
  o.source[2] = static_cast<uint8_t>(source >> 8);
  o.source[3] = static_cast<uint8_t>(source);
  o.group[0] = static_cast<uint8_t>(group_ >> 16);
  o.group[1] = static_cast<uint8_t>(group_ >> 8);
  o.group[2] = static_cast<uint8_t>(group_);
  std::snprintf(o.name, sizeof o.name, "%s", streamName);
  o.rate = streamRate_;
  o.channels = outputRing->deviceChannelCount;
  sdpInstance->setSdp(sdpKind, &o);
}

bool SCLiveWireOutputDevice::start() {
  sender_.start();
  sender_.setPriority(kSendThreadPriority);
  sender_.running = true;
  return true;
}

// Can run at any stage and more than once, as the socket, the clock and the SDP entry each have a
// mark that says whether they are held. The sender goes first because it uses the socket and the
// clock: a descriptor closed under it could be reused, and its packets would go to something
// unrelated.
bool SCLiveWireOutputDevice::stop() {
  sendOk_.store(false);
  sender_.stop();
  sender_.running = false;
  if (socket_ >= 0) {
    shutdown(socket_, SHUT_RD);
    close(socket_);
    socket_ = -1;
  }
  if (clockTaken_) {
    ptpClock->removeUser();
    clockTaken_ = false;
  }
  if (opened_ && sdpInstance != nullptr && sdpKind >= 0 && sdpKind < 5) {
    sdpInstance->setSdp(sdpKind, nullptr);
  }
  opened_ = false;
  return true;
}

// A channel without a ready source gives zeros, so the packet keeps its size and the stream its
// pace.
bool SCLiveWireOutputDevice::readChannel(int32_t channel, float* out, int32_t frames) {
  OutputTarget* target = outputRing->channelSource[channel].live();
  if (target == nullptr || !outputTargetReady(this, target, channel)) {
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
    return false;
  }
  readOutputBlock(this, channel, out, 1, frames);
  return true;
}

void SCLiveWireOutputDevice::senderThreadFunction() {
  const uint32_t ssrc = twoRandWords();
  uint16_t sequence = static_cast<uint16_t>(twoRandWords());
  uint32_t timestamp = twoRandWords();
  // Read once, so a change of framesPerPacket has no effect on a running sender.
  const int32_t frames = framesPerPacket;
  const int32_t channels = outputRing->deviceChannelCount;
  const size_t packetBytes = static_cast<size_t>(kRtpHeaderBytes + frames * channels * 3);
  const int32_t rate = streamRate_;
  // 48 frames at 48,000 Hz give 1,000,000 ns; at 44,100 Hz the division cuts to 1,088,435 ns. The
  // product needs 64 bits.
  const uint64_t period =
      static_cast<uint64_t>(frames) * 1000000000ull / static_cast<uint64_t>(rate);
  PacketPacer pacer(static_cast<int64_t>(period));
  const float* channelSamples[kMaxNetworkOutputChannels] = {samples_[0], samples_[1]};
  bool started = false;
  int64_t lastJumpLineNs = 0;
  while (!sender_.stopRequested()) {
    if (manager != nullptr) sender_.applyAffinity("AES67 Output");
    // Sequence number and time stamp move on whether or not the send succeeds, so receivers see a
    // failed send as a lost packet and the later ones keep their place in time.
    writeRtpHeader(packet_, kL24PayloadType, sequence, timestamp, ssrc);
    ++sequence;
    timestamp += static_cast<uint32_t>(frames);
    const PtpReading now = readPtpClock(*ptpClock, tracker_, monotonicNowNs());
    // A line per jump of the followed clock, at most one a second: a host
    // flooding the PTP group with jumps cannot flood the log.
    if (started && now.lockedJump &&
        (lastJumpLineNs == 0 || now.monotonicNs - lastJumpLineNs >= 1000000000)) {
      std::fprintf(stderr, "PTP: Time jump seen.\n");
      lastJumpLineNs = now.monotonicNs;
    }
    started = true;
    // Whole microseconds, as the sleep takes them.
    sleepNs(pacer.nextWait(now.monotonicNs, now.offsetNs, tracker_.jumped) / 1000 * 1000);
    // Read after the wait, so that the samples do not age in samples_ by up to a packet time.
    for (int32_t c = 0; c < channels; ++c) readChannel(c, samples_[c], frames);
    packL24(channelSamples, channels, frames, packet_ + kRtpHeaderBytes);
    const ssize_t sent =
        sendto(socket_, packet_, packetBytes, 0, reinterpret_cast<const sockaddr*>(&destination_),
               sizeof destination_);
    // A failed send does not end the loop. The first error text is kept until open() clears it,
    // while outputLive() turns true again with the next packet that goes out whole.
    if (sent != static_cast<ssize_t>(packetBytes)) {
      if (!hasErrorText()) setErrorText("Sending data failed");
      sendOk_.store(false, std::memory_order_release);
    } else {
      signalBlockReady(outputRing, frames);
      sendOk_.store(true, std::memory_order_release);
      packetsSent_.fetch_add(1, std::memory_order_release);
    }
  }
}

}  // namespace quillon
