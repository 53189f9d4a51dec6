#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "audio_io/aoip/rtp_packet.h"

namespace quillon {

// Error codes of the RTP session (negative); rtpErrorText names them.
enum RtpError : int32_t {
  kRtpOk = 0,
  kRtpErrSocket = -1,
  kRtpErrBindRtp = -2,
  kRtpErrBindRtcp = -3,
  kRtpErrReceiveBuffer = -4,
  kRtpErrAlreadyActive = -5,
  kRtpErrNotActive = -6,
  kRtpErrJoin = -7,
  kRtpErrPoll = -8,
  kRtpErrReceive = -9,
  kRtpErrTooManyGroups = -10,
  kRtpErrBadParameter = -11,
};
// The text of an error code; "Unknown RTP error" for a code not in the table.
const char* rtpErrorText(int32_t code);

struct RtpSessionParams {
  uint32_t interfaceAddress = 0;  // host byte order; 0 = any interface
  int32_t portBase = kRtpPort;    // RTP on it, RTCP on the next port
  int32_t receiveBufferBytes = 384000;
  int32_t timestampRate = 48000;  // the media clock, for the jitter figure
};

// A receive-only RTP session of RFC 3550 over UDP/IPv4 multicast, polled on
// the caller's thread. It follows one sender: the first source whose packets
// pass probation after the start; packets of other sources are dropped until
// that one has been silent for `sourceTimeoutNs` (or said BYE), when the next
// source may take its place. Receiver reports and the closing BYE go to the
// joined groups only, never to a sender's own address.
class RtpSession {
 public:
  static constexpr int32_t kMaxGroups = 4;
  static constexpr int32_t kDatagramBytes = 65536;

  RtpSession();
  virtual ~RtpSession();
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  // Opens and binds both sockets. kRtpOk or an error code.
  int32_t create(const RtpSessionParams& params);
  bool isActive() const { return rtpSocket_ >= 0; }
  // `group` in host byte order; the port of the session.
  int32_t joinMulticastGroup(uint32_t group);
  void leaveAllMulticastGroups();
  // Reads every datagram waiting (waiting at most `timeoutMs` for the first),
  // calls the hooks on this thread, and sends a receiver report when due.
  int32_t poll(int32_t timeoutMs);
  // Sends BYE to the groups and closes the sockets.
  void destroy();

  // Figures for status and tests.
  uint32_t ownSsrc() const { return ownSsrc_; }
  bool hasSource() const { return source_.active; }
  uint32_t sourceSsrc() const { return source_.ssrc; }
  uint64_t packetsDropped() const { return packetsDropped_; }
  uint64_t foreignPackets() const { return foreignPackets_; }
  uint64_t reportsSent() const { return reportsSent_; }
  const RtpSequenceState& sequenceState() const { return source_.sequence; }

  // How long the followed source may be silent before it is dropped.
  int64_t sourceTimeoutNs = 1000000000;
  // The clock of the session (monotonic nanoseconds); tests may replace it.
  int64_t (*clock)() = nullptr;

 protected:
  // A packet of the followed source that passed the checks: the payload, the
  // extended sequence number and its time stamp.
  virtual void onValidatedRtpPacket(const RtpHeader& header, uint32_t extendedSequence) {
    (void)header;
    (void)extendedSequence;
  }
  virtual void onNewSource(uint32_t ssrc, const sockaddr_in& from) {
    (void)ssrc;
    (void)from;
  }
  virtual void onByePacket(uint32_t ssrc) { (void)ssrc; }
  virtual void onRemoveSource(uint32_t ssrc) { (void)ssrc; }

 private:
  struct Source {
    bool active = false;
    bool validated = false;
    int32_t probationFailures = 0;
    uint32_t ssrc = 0;
    sockaddr_in address{};
    RtpSequenceState sequence;
    RtpJitter jitter;
    int64_t lastHeardNs = 0;
    uint32_t lastSrMiddle = 0;  // middle 32 bits of the last SR's NTP time
    int64_t lastSrArrivalNs = 0;
  };

  int64_t now() const;
  void handleRtp(const uint8_t* data, int32_t bytes, const sockaddr_in& from, int64_t arrivalNs);
  void handleRtcp(const uint8_t* data, int32_t bytes, int64_t arrivalNs);
  void dropSource(bool bye);
  void sendReport(bool bye);
  void scheduleReport(int64_t nowNs, bool initial);
  uint32_t nextRandom();

  RtpSessionParams params_;
  int rtpSocket_ = -1;
  int rtcpSocket_ = -1;
  uint32_t groups_[kMaxGroups] = {};
  int32_t groupCount_ = 0;
  uint32_t ownSsrc_ = 0;
  uint64_t randomState_ = 0;
  Source source_;
  int64_t nextReportNs_ = 0;
  uint64_t packetsDropped_ = 0;
  uint64_t foreignPackets_ = 0;
  uint64_t reportsSent_ = 0;
  char cname_[64] = {};
  uint8_t datagram_[kDatagramBytes];
};

}  // namespace quillon
