/*
 * Receives one RTP stream over two non-blocking UDP sockets and answers it with RTCP receiver
 * reports. poll() drives everything: it empties both sockets into handleRtp() and handleRtcp(),
 * then drops a silent source and sends a report when one is due. The two handlers fill the single
 * source_ record, which sendReport() reads for its report block. create() has to succeed before a
 * group can be joined, and without a joined group no report or BYE is sent. There is no locking,
 * so calls must not overlap.
 */
#include "audio_io/aoip/rtp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "audio_io/device.h"

namespace quillon {

namespace {

struct RtpErrorEntry {
  int32_t code;
  const char* text;
};
constexpr RtpErrorEntry kRtpErrors[] = {
    {kRtpOk, "No error"},
    {kRtpErrSocket, "Cannot create an RTP or RTCP socket"},
    {kRtpErrBindRtp, "Cannot bind the RTP socket to its port"},
    {kRtpErrBindRtcp, "Cannot bind the RTCP socket to its port"},
    {kRtpErrReceiveBuffer, "Cannot set the receive buffer size of the RTP socket"},
    {kRtpErrAlreadyActive, "The RTP session is already active"},
    {kRtpErrNotActive, "The RTP session is not active"},
    {kRtpErrJoin, "Cannot join the multicast group"},
    {kRtpErrPoll, "Polling the RTP sockets failed"},
    {kRtpErrReceive, "Receiving from an RTP socket failed"},
    {kRtpErrTooManyGroups, "Too many multicast groups joined"},
    {kRtpErrBadParameter, "Invalid RTP session parameter"},
};

// The smallest report interval of RFC 3550 6.2 and the compensation of its
// randomised timer (6.3.1: divide by e - 3/2).
constexpr int64_t kMinReportIntervalNs = 5000000000;
constexpr double kTimerCompensation = 1.21828;
// Packets out of sequence a new source may send before another may take over.
constexpr int32_t kMaxProbationFailures = 8;

void write32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Returns a bound, non-blocking descriptor that the caller must close, or -1 with *error set. A
// failure after socket() closes the descriptor first. A receiveBufferBytes of 0 or less keeps the
// system's buffer size.
int openUdpSocket(int32_t port, int32_t receiveBufferBytes, int32_t* error) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = kRtpErrSocket;
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Only the groups this socket joined, not those of every socket on the port.
  const int zero = 0;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
  if (receiveBufferBytes > 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) != 0) {
    close(fd);
    *error = kRtpErrReceiveBuffer;
    return -1;
  }
  // Multicast datagrams reach a socket bound to the wildcard address only;
  // the interface address picks the membership and the sending interface.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // The parity of the port tells which bind failed: create() gives RTP the even port and RTCP the
  // odd one above it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    *error = port % 2 == 0 ? kRtpErrBindRtp : kRtpErrBindRtcp;
    return -1;
  }
  // The read loop in poll() ends when recvfrom() reports an empty queue; a blocking socket would
  // hang there instead.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

bool changeMembership(int fd, uint32_t group, uint32_t interfaceAddress, int option) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(interfaceAddress);
  return setsockopt(fd, IPPROTO_IP, option, &request, sizeof request) == 0;
}

}  // namespace

const char* rtpErrorText(int32_t code) {
  for (const RtpErrorEntry& e : kRtpErrors) {
    if (e.code == code) return e.text;
  }
  return "Unknown RTP error";
}

RtpSession::RtpSession() {
  std::random_device device;
  randomState_ = (uint64_t{device()} << 32) | device();
  // xorshift turns a zero state into zero for ever, so a zero seed is replaced.
  if (randomState_ == 0) randomState_ = 0x9e3779b97f4a7c15ull;
}

RtpSession::~RtpSession() { destroy(); }

uint32_t RtpSession::nextRandom() {
  // xorshift64*: the report timer and the own SSRC need no more.
  randomState_ ^= randomState_ >> 12;
  randomState_ ^= randomState_ << 25;
  randomState_ ^= randomState_ >> 27;
  return static_cast<uint32_t>((randomState_ * 0x2545F4914F6CDD1Dull) >> 32);
}

int64_t RtpSession::now() const { return clock != nullptr ? clock() : monotonicNowNs(); }

// On failure isActive() stays false and create() can be called again; the socket members are set
// only once both sockets are bound. The packet and report counters are not reset, so they run on
// across sessions.
int32_t RtpSession::create(const RtpSessionParams& params) {
  if (isActive()) return kRtpErrAlreadyActive;
  if (params.portBase <= 0 || params.portBase > 65534 || params.portBase % 2 != 0 ||
      params.timestampRate <= 0) {
    return kRtpErrBadParameter;
  }
  params_ = params;
  int32_t error = kRtpOk;
  const int rtp = openUdpSocket(params.portBase, params.receiveBufferBytes, &error);
  if (rtp < 0) return error;
  const int rtcp = openUdpSocket(params.portBase + 1, 0, &error);
  if (rtcp < 0) {
    close(rtp);
    return error;
  }
  if (params.interfaceAddress != 0) {
    in_addr out{};
    out.s_addr = htonl(params.interfaceAddress);
    setsockopt(rtcp, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
  }
  rtpSocket_ = rtp;
  rtcpSocket_ = rtcp;
  ownSsrc_ = nextRandom();
  source_ = Source{};
  groupCount_ = 0;
  char host[40] = {};
  gethostname(host, sizeof host - 1);
  std::snprintf(cname_, sizeof cname_, "quillon@%s", host);
  scheduleReport(now(), true);
  return kRtpOk;
}

int32_t RtpSession::joinMulticastGroup(uint32_t group) {
  if (!isActive()) return kRtpErrNotActive;
  for (int32_t i = 0; i < groupCount_; ++i) {
    if (groups_[i] == group) return kRtpOk;
  }
  if (groupCount_ == kMaxGroups) return kRtpErrTooManyGroups;
  if (!changeMembership(rtpSocket_, group, params_.interfaceAddress, IP_ADD_MEMBERSHIP)) {
    return kRtpErrJoin;
  }
  if (!changeMembership(rtcpSocket_, group, params_.interfaceAddress, IP_ADD_MEMBERSHIP)) {
    changeMembership(rtpSocket_, group, params_.interfaceAddress, IP_DROP_MEMBERSHIP);
    return kRtpErrJoin;
  }
  groups_[groupCount_++] = group;
  return kRtpOk;
}

void RtpSession::leaveAllMulticastGroups() {
  if (!isActive()) return;
  for (int32_t i = 0; i < groupCount_; ++i) {
    changeMembership(rtpSocket_, groups_[i], params_.interfaceAddress, IP_DROP_MEMBERSHIP);
    changeMembership(rtcpSocket_, groups_[i], params_.interfaceAddress, IP_DROP_MEMBERSHIP);
  }
  groupCount_ = 0;
}

void RtpSession::destroy() {
  if (!isActive()) return;
  // The BYE goes first: it needs the open RTCP socket and the group list that the next call
  // empties.
  sendReport(true);
  leaveAllMulticastGroups();
  close(rtpSocket_);
  close(rtcpSocket_);
  rtpSocket_ = rtcpSocket_ = -1;
  source_ = Source{};
}

// A timeout or a signal is not an error: both end in kRtpOk after the source and report checks. A
// failed receive returns at once, so those checks wait for the next call.
int32_t RtpSession::poll(int32_t timeoutMs) {
  if (!isActive()) return kRtpErrNotActive;
  pollfd fds[2] = {{rtpSocket_, POLLIN, 0}, {rtcpSocket_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0) {
    if (errno != EINTR) return kRtpErrPoll;
  }
  for (int32_t k = 0; ready > 0 && k < 2; ++k) {
    if ((fds[k].revents & (POLLERR | POLLNVAL)) != 0) return kRtpErrReceive;
    if ((fds[k].revents & POLLIN) == 0) continue;
    for (;;) {
      sockaddr_in from{};
      socklen_t fromBytes = sizeof from;
      const ssize_t got = recvfrom(fds[k].fd, datagram_, sizeof datagram_, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromBytes);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return kRtpErrReceive;
      }
      const int64_t arrival = now();
      if (k == 0) {
        handleRtp(datagram_, static_cast<int32_t>(got), from, arrival);
      } else {
        handleRtcp(datagram_, static_cast<int32_t>(got), arrival);
      }
    }
  }
  const int64_t t = now();
  // Silence is noticed only inside poll(). With the default limit of 1 s, a source last heard at
  // 10.0 s is dropped by the first call later than 11.0 s.
  if (source_.active && t - source_.lastHeardNs > sourceTimeoutNs) dropSource(false);
  if (t >= nextReportNs_) {
    sendReport(false);
    scheduleReport(t, false);
  }
  return kRtpOk;
}

// header.payload points into datagram_, which the next recvfrom() overwrites, so a hook has to
// copy what it wants to keep.
void RtpSession::handleRtp(const uint8_t* data, int32_t bytes, const sockaddr_in& from,
                           int64_t arrivalNs) {
  RtpHeader header;
  if (!parseRtpPacket(data, bytes, &header) || header.ssrc == ownSsrc_) {
    ++packetsDropped_;
    return;
  }
  if (source_.active && header.ssrc != source_.ssrc) {
    ++foreignPackets_;
    return;
  }
  if (!source_.active) {
    source_ = Source{};
    source_.active = true;
    source_.ssrc = header.ssrc;
    source_.address = from;
    // RFC 3550 A.1: the first packet counts as the first of the probation.
    source_.sequence.start(header.sequence);
    // Storing the number before the first one makes that first packet count as in sequence; for
    // sequence 0 the cast wraps to 65535.
    source_.sequence.maxSeq = static_cast<uint16_t>(header.sequence - 1);
  }
  // Set before the sequence check, so refused packets of this source also hold off the silence
  // timeout.
  source_.lastHeardNs = arrivalNs;
  if (!source_.sequence.update(header.sequence)) {
    ++packetsDropped_;
    // A source that cannot pass probation must not hold the place of one
    // that could.
    if (!source_.validated && ++source_.probationFailures >= kMaxProbationFailures) {
      // No hook is called, since onNewSource() was not reached for it; the next packet of any SSRC
      // but our own can claim the record.
      source_ = Source{};
    }
    return;
  }
  if (!source_.validated) {
    source_.validated = true;
    onNewSource(source_.ssrc, source_.address);
  }
  // Arrival in media clock units for the jitter figure.
  const int64_t arrivalUnits = arrivalNs / 1000 * params_.timestampRate / 1000000;
  // Microseconds first, then the rate: 1,000,000,000 ns at 48,000 Hz is 1,000,000 us and 48,000
  // units. Multiplying nanoseconds by 48,000 would overflow 64 bits after about 53 hours of clock
  // time.
  source_.jitter.update(header.timestamp, arrivalUnits);
  uint32_t extended = source_.sequence.cycles + header.sequence;
  // A late packet from before a wrap belongs to the previous cycle.
  if (header.sequence > source_.sequence.maxSeq &&
      header.sequence - source_.sequence.maxSeq > 0x8000 && source_.sequence.cycles > 0) {
    // With cycles at 65536 and maxSeq at 2, a late 65534 first gives 131070 and then 65534, four
    // before the newest packet at 65538.
    extended -= RtpSequenceState::kSequenceMod;
  }
  onValidatedRtpPacket(header, extended);
}

void RtpSession::handleRtcp(const uint8_t* data, int32_t bytes, int64_t arrivalNs) {
  if (!source_.active) return;
  const RtcpFromSource said = readRtcpFromSource(data, bytes, source_.ssrc);
  if (said.senderReport) {
    source_.lastSrMiddle = said.srMiddle;
    source_.lastSrArrivalNs = arrivalNs;
  }
  if (said.bye) {
    // The hook runs while source_ still holds the figures; dropSource(true) then clears them
    // without onRemoveSource(), so a BYE leads to one hook.
    onByePacket(source_.ssrc);
    dropSource(true);
  }
}

void RtpSession::dropSource(bool bye) {
  const uint32_t ssrc = source_.ssrc;
  const bool validated = source_.validated;
  source_ = Source{};
  if (!bye && validated) onRemoveSource(ssrc);
}

void RtpSession::scheduleReport(int64_t nowNs, bool initial) {
  const double base = static_cast<double>(kMinReportIntervalNs) * (initial ? 0.5 : 1.0);
  // The factor runs from 0.5 to just under 1.5, so reports come about 2.05 to 6.16 s apart and the
  // first after 1.03 to 3.08 s; the spread keeps receivers from reporting in step.
  const double factor = 0.5 + static_cast<double>(nextRandom()) / 4294967296.0;
  nextReportNs_ = nowNs + static_cast<int64_t>(base * factor / kTimerCompensation);
}

void RtpSession::sendReport(bool bye) {
  if (!isActive() || groupCount_ == 0) return;
  uint8_t packet[256];
  int32_t at = 0;
  const bool withBlock = source_.active && source_.validated;
  // Receiver report.
  packet[0] = static_cast<uint8_t>(0x80 | (withBlock ? 1 : 0));
  packet[1] = kRtcpReceiverReport;
  // RTCP lengths count 32-bit words less one: 32 bytes with a block give 7, 8 bytes without give
  // 1.
  const int32_t rrWords = withBlock ? 7 : 1;
  packet[2] = 0;
  packet[3] = static_cast<uint8_t>(rrWords);
  write32(packet + 4, ownSsrc_);
  at = 8;
  if (withBlock) {
    RtpSequenceState& s = source_.sequence;
    write32(packet + at, source_.ssrc);
    // Each call starts a new loss interval, so it must run once per report.
    const uint8_t fraction = s.takeFractionLost();
    // A negative loss keeps its two's complement form in 24 bits: -1 becomes 0xffffff and leaves
    // the fraction byte alone.
    const uint32_t lost = static_cast<uint32_t>(s.cumulativeLost()) & 0xffffff;
    write32(packet + at + 4, (uint32_t{fraction} << 24) | lost);
    write32(packet + at + 8, s.extendedMax());
    write32(packet + at + 12, source_.jitter.value());
    write32(packet + at + 16, source_.lastSrMiddle);
    uint32_t delay = 0;
    if (source_.lastSrArrivalNs != 0) {
      const int64_t since = now() - source_.lastSrArrivalNs;
      delay = static_cast<uint32_t>(since / 1000 * 65536 / 1000000);
    }
    write32(packet + at + 20, delay);
    at += 24;
  }
  // Source description with the CNAME, padded with end items to a whole word.
  const int32_t nameBytes = static_cast<int32_t>(std::strlen(cname_));
  // A 12-character name takes 4 + 2 + 12 + 1 = 19 bytes and is rounded up to 20, so at least one
  // zero byte ends the item list.
  const int32_t chunkBytes = (4 + 2 + nameBytes + 1 + 3) / 4 * 4;
  uint8_t* sdes = packet + at;
  sdes[0] = 0x81;
  sdes[1] = kRtcpSourceDescription;
  sdes[2] = 0;
  sdes[3] = static_cast<uint8_t>(chunkBytes / 4);
  write32(sdes + 4, ownSsrc_);
  sdes[8] = 1;  // CNAME
  sdes[9] = static_cast<uint8_t>(nameBytes);
  std::memcpy(sdes + 10, cname_, static_cast<size_t>(nameBytes));
  std::memset(sdes + 10 + nameBytes, 0, static_cast<size_t>(chunkBytes - 6 - nameBytes));
  at += 4 + chunkBytes;
  if (bye) {
    packet[at] = 0x81;
    packet[at + 1] = kRtcpBye;
    packet[at + 2] = 0;
    packet[at + 3] = 1;
    write32(packet + at + 4, ownSsrc_);
    at += 8;
  }
  for (int32_t i = 0; i < groupCount_; ++i) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(params_.portBase + 1));
    to.sin_addr.s_addr = htonl(groups_[i]);
    sendto(rtcpSocket_, packet, static_cast<size_t>(at), MSG_DONTWAIT,
           reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ++reportsSent_;
}

}  // namespace quillon
