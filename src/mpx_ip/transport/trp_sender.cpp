/*
 * Takes finished packets from the packet builder, queues them in a ring and sends them to the
 * listed UDP and RIST destinations. The sender thread empties the ring one packet per wake-up,
 * paces it to the configured byte rate, drops late redundancy packets and protects each packet
 * once before it goes out. A second thread carries out queued requests to add, erase or rebuild
 * destinations, because name lookup and link set-up can block. The two threads share the
 * destination list under its lock, and the slow work of set-up and teardown happens outside that
 * lock.
 */
#include "mpx_ip/transport/trp_sender.h"

#include <algorithm>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mpx_ip/monotonic_clock.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/rist_link.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

void sleepNanoseconds(int64_t ns) {
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // nanosleep writes the time left back into t, so a sleep interrupted by a signal goes on for the
  // rest only.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// A null text becomes an empty one, and a text too long for the field is cut and still terminated.
void copyText(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

// ---------------------------------------------------------------------------

UdpDestination::UdpDestination(TesselConfig& config, const DestinationSettings& settings)
    : config(config), settings(settings) {}

UdpDestination::~UdpDestination() {
  rist.reset();
  if (addresses) freeaddrinfo(addresses);
  closeSocket();
}

// Can be called repeatedly: the descriptor is set to -1, so a second call closes nothing.
void UdpDestination::closeSocket() {
  if (socketFd >= 0) close(socketFd);
  socketFd = -1;
  open = false;
}

bool UdpDestination::openSocket(int wanted) {
  family = wanted;
  socketFd = socket(family, SOCK_DGRAM, 0);
  if (socketFd >= 0 && family == AF_INET6) {
    // With IPV6_V6ONLY off, the IPv6 socket can also reach IPv4 peers through mapped addresses. If
    // the option is refused, the socket is replaced by an IPv4 one and family follows, since the
    // later option and bind calls choose their level from it.
    int off = 0;
    if (setsockopt(socketFd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "IPV6_V6ONLY cannot be turned off, switching to IPV4 only. Error %s (%d)",
                    std::strerror(errno), errno);
      postStatusEvent(config, 1, text);
      if (loggingOn(config)) config.logger.log(TesselLogger::kWarning, "%s", text);
      closeSocket();
      family = AF_INET;
      socketFd = socket(family, SOCK_DGRAM, 0);
    }
  }
  if (socketFd < 0) {
    char text[256];
    std::snprintf(text, sizeof text, "Could not create socket in communication base %s (%d)",
                  std::strerror(errno), errno);
    postStatusEvent(config, 2, text);
    if (loggingOn(config)) config.logger.log(TesselLogger::kError, "%s", text);
    return false;
  }
  // The socket counts as open from here on; the options below only report their failures and do
  // not stop the destination from being used.
  open = true;
  int one = 1;
  if (setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(socketFd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    char text[256];
    std::snprintf(text, sizeof text, "Failed to enable SO_REUSEADDR %s (%d)", std::strerror(errno),
                  errno);
    postStatusEvent(config, 2, text);
    if (loggingOn(config)) config.logger.log(TesselLogger::kError, "%s", text);
  }
  const int ttl = settings.ttl;
  if (family == AF_INET) {
    if (setsockopt(socketFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
      std::fprintf(stderr, "Failed to set multicast TTL to %u hops.\n", ttl);
    }
  } else if (setsockopt(socketFd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl) != 0) {
    std::fprintf(stderr, "Failed to set multicast TTL to %u hops.\n", ttl);
  }
  return true;
}

// Returns false only when the host or port cannot be resolved, and the callers then do not list
// the destination. A socket or RIST link that fails to open still returns true: the destination is
// listed with open false, and send() discards its packets.
bool UdpDestination::prepare() {
  if (loggingOn(config)) {
    config.logger.log(TesselLogger::kInfo, "Adding %s:%s to destinations list with interface %s",
                      settings.host, settings.port, settings.interfaceName);
  }
  if (isRist()) {
    rist = std::make_unique<RistLink>(config, settings);
    // Set before start(), because librist may call the log callback, and through it this function,
    // as soon as the link is starting.
    rist->onReconnect = onReconnect;
    open = rist->start();
    if (settings.interfaceName[0]) bindToInterface(settings.interfaceName);
    return true;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  const int result = getaddrinfo(settings.host, settings.port, &hints, &addresses);
  if (result != 0) {
    char text[256];
    std::snprintf(text, sizeof text, "Failed getting address info: %s", gai_strerror(result));
    postStatusEvent(config, 2, text);
    if (loggingOn(config)) config.logger.log(TesselLogger::kError, "%s", text);
    addresses = nullptr;
    return false;
  }
  // The first resolved address decides the socket family; anything other than IPv6 opens an IPv4
  // socket.
  if (!openSocket(addresses->ai_family == AF_INET6 ? AF_INET6 : AF_INET)) return true;
  int buffer = 4000000;
  if (setsockopt(socketFd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) != 0) {
    char text[256];
    std::snprintf(text, sizeof text, "Failed to set socket send buffer size to %d bytes: %s (%d)",
                  buffer, std::strerror(errno), errno);
    postStatusEvent(config, 2, text);
    if (loggingOn(config)) config.logger.log(TesselLogger::kError, "%s", text);
  }
  int priority = settings.qos ? 5 : 0;
  if (setsockopt(socketFd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority) != 0) {
    if (loggingOn(config)) {
      config.logger.log(TesselLogger::kWarning, "Failed to enable 802.1p QoS %s (%d)",
                        std::strerror(errno), errno);
    }
  } else {
    // 184 is 46 shifted left by two, as DSCP takes the upper six bits of this byte. It is set only
    // after the socket priority was accepted.
    int tos = settings.qos ? 184 : 0;
    const bool v6 = family == AF_INET6;
    if (setsockopt(socketFd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_TCLASS : IP_TOS, &tos,
                   sizeof tos) != 0 &&
        loggingOn(config)) {
      config.logger.log(TesselLogger::kWarning,
                        v6 ? "Failed to enable DSCP QoS/IP_TCLASS %s (%d)"
                           : "Failed to enable DSCP QoS/IP_TOS %s (%d)",
                        std::strerror(errno), errno);
    }
  }
  if (settings.interfaceName[0]) bindToInterface(settings.interfaceName);
  return true;
}

void UdpDestination::bindToInterface(const char* name) {
  auto fail = [&](int64_t kind, TesselLogger::LogLevel level, const char* text) {
    postStatusEvent(config, kind, text);
    if (loggingOn(config)) config.logger.log(level, "%s", text);
  };
  if (!open || socketFd < 0) {
    fail(1, TesselLogger::kWarning, "Socket not open, cannot bind to interface");
    return;
  }
  char address[INET6_ADDRSTRLEN] = {};
  // The index serves only to tell whether the interface exists; the bind itself uses the
  // interface's address.
  const unsigned index = if_nametoindex(name);
  // A short-lived socket of the same family carries the address query, so the sending socket is
  // not involved.
  const int probe = socket(family, SOCK_DGRAM, 0);
  if (probe >= 0) {
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    request.ifr_addr.sa_family = static_cast<sa_family_t>(family);
    if (ioctl(probe, SIOCGIFADDR, &request) == 0) {
      getnameinfo(
          &request.ifr_addr,
          request.ifr_addr.sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
          address, sizeof address, nullptr, 0, NI_NUMERICHOST);
    }
    close(probe);
  }
  char text[256];
  if (index == 0) {
    std::snprintf(text, sizeof text, "Failed to bind to interface %s, interface not found", name);
    fail(2, TesselLogger::kError, text);
    return;
  }
  // The zeroed structure leaves the port at 0, so the system picks the source port.
  sockaddr_storage local{};
  socklen_t size;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&local);
    a->sin6_family = AF_INET6;
    size = sizeof *a;
    if (inet_pton(AF_INET6, address, &a->sin6_addr) < 0) {
      std::snprintf(text, sizeof text, "Failed to convert address for %s/%s: %s (%d)", name,
                    address, std::strerror(errno), errno);
      fail(2, TesselLogger::kError, text);
      return;
    }
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&local);
    a->sin_family = AF_INET;
    size = sizeof *a;
    if (inet_pton(AF_INET, address, &a->sin_addr) < 0) {
      std::snprintf(text, sizeof text, "Failed to convert address for %s/%s: %s (%d)", name,
                    address, std::strerror(errno), errno);
      fail(2, TesselLogger::kError, text);
      return;
    }
  }
  if (bind(socketFd, reinterpret_cast<sockaddr*>(&local), size) == 0) {
    if (loggingOn(config)) {
      config.logger.log(TesselLogger::kInfo, "UDP destination now bound to %s/%s", name, address);
    }
  } else {
    std::snprintf(text, sizeof text, "Failed to bind to %s/%s: %s (%d)", name, address,
                  std::strerror(errno), errno);
    fail(2, TesselLogger::kError, text);
  }
}

void UdpDestination::send(const uint8_t* data, int32_t length, int32_t priority) {
  // Redundancy packets are not sent over RIST, which repairs losses by retransmission.
  if (isRist() && priority == 0) return;
  if (!open) {
    // The warning comes only on the first packet after a working phase; sending stays false until
    // the destination is open again, so a closed one does not fill the log.
    if (sending && loggingOn(config)) {
      config.logger.log(TesselLogger::kWarning, "Discarding packets to send, socket is not open");
    }
    sending = false;
    return;
  }
  sending = true;
  if (rist) {
    rist->send(data, length);
    return;
  }
  if (!addresses) {
    if (loggingOn(config)) {
      config.logger.log(TesselLogger::kWarning, "Trying to send data to invalid UDP destination");
    }
    return;
  }
  ssize_t result = -1;
  // Tries the resolved addresses in order for every packet and stops at the first that accepts it,
  // so one packet goes to at most one address. The error reported below is the one of the last
  // attempt.
  for (addrinfo* a = addresses; a; a = a->ai_next) {
    result = sendto(socketFd, data, static_cast<size_t>(length), 0, a->ai_addr, a->ai_addrlen);
    if (result >= 0) break;
  }
  char text[256];
  if (result < 0) {
    std::snprintf(text, sizeof text, "Error sending data to socket! %s (%d)", std::strerror(errno),
                  errno);
    postStatusEvent(config, 1, text);
    if (loggingOn(config)) config.logger.log(TesselLogger::kWarning, "%s", text);
  } else if (result < length) {
    std::snprintf(text, sizeof text, "Packet only sent partially - sent %u of %u bytes",
                  static_cast<uint32_t>(result), static_cast<uint32_t>(length));
    postStatusEvent(config, 2, text);
    if (loggingOn(config)) config.logger.log(TesselLogger::kError, "%s", text);
  }
}

// ---------------------------------------------------------------------------

TRPSender::TRPSender(TesselConfig& config)
    : builder(config, PacketSink{&TRPSender::sendToSender, this}),
      config(config),
      protector(config),
      ring(std::make_unique<PacketSlot[]>(kRingSlots)),
      requests(std::make_unique<Request[]>(kRequests)) {
  std::memset(ring.get(), 0, sizeof(PacketSlot) * kRingSlots);
  destinations.reserve(256);
  measureStart = lastSendTime = monotonicNanoseconds();
  randomizeStreamIds();
  // The threads start last, since they use the ring, the request slots and the destination list at
  // once.
  sender = std::thread([this] { senderThread(); });
  destinationWorker = std::thread([this] { destinationThread(); });
  applyCodecThreadRule(sender.native_handle(), config.codecCpuMask, config.transportPriorityCode);
  applyCodecThreadRule(destinationWorker.native_handle(), config.codecCpuMask,
                       config.transportPriorityCode);
}

TRPSender::~TRPSender() {
  // The flag must be cleared before the wake-ups: both threads test it right after waiting and
  // would otherwise go back to waiting. Both are joined before the list is cleared, so no thread
  // still uses a destination while it is destroyed.
  running.store(false);
  senderWake.release();
  destinationWake.release();
  sender.join();
  destinationWorker.join();
  std::lock_guard<std::mutex> hold(listLock);
  destinations.clear();
}

void TRPSender::randomizeStreamIds() {
  const double r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
  builder.timeStamp = static_cast<uint64_t>(4294967296.0 * (1.0 / 2147483647.0) * r1);
  builder.sequence = static_cast<uint16_t>((65535.0 / 2147483647.0) * r2);
  const double id = (4294967296.0 / 2147483647.0) * r3;
  // The largest random value gives 4294967296, one more than 32 bits hold, so it is clamped before
  // the conversion. Clearing the two low bits lets the redundancy encoder add 2 to the id without
  // a carry into the higher bits.
  builder.streamId = (id >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(id)) & ~3u;
}

void TRPSender::restartMeasurement() {
  streamBytes.store(0);
  outputBytes.store(0);
  const int64_t now = monotonicNanoseconds();
  measureStart.store(now);
  lastSendTime.store(now);
}

void TRPSender::sendToSender(void* self, const uint8_t* data, uint32_t length, int64_t time,
                             int32_t priority) {
  static_cast<TRPSender*>(self)->send(data, length, time, priority);
}

// The producer side of the ring. The slot at writeIndex is filled without a lock, so calls must
// not overlap. A full ring drops the new packet and keeps the queued ones, and a length above
// kMaxPacket is cut. The time argument is ignored; the slot gets its own queue time for the rate
// limiter.
void TRPSender::send(const uint8_t* data, uint32_t length, int64_t, int32_t priority) {
  const uint32_t n = std::min<uint32_t>(length, kMaxPacket);
  if (count.load(std::memory_order_acquire) >= kRingSlots) {
    if (loggingOn(config)) {
      config.logger.log(TesselLogger::kCritical,
                        "Could not put packet of %u bytes in buffer - rate limiter buffer full!",
                        length);
    }
    return;
  }
  PacketSlot& slot = ring[writeIndex];
  std::memcpy(slot.data, data, n);
  std::memset(slot.data + n, 0, kMaxPacket - n);
  slot.length = n;
  slot.priority = priority;
  slot.queueTime = monotonicNanoseconds();
  writeIndex = (writeIndex + 1) % kRingSlots;
  // Counted only after the slot is filled: the release here pairs with the acquire loads in the
  // sender thread, which then sees the complete packet.
  count.fetch_add(1, std::memory_order_release);
  senderWake.post();
}

// Each queued packet posts one wake-up and each pass uses one, so every path must remove one
// packet or post the wake-up back. With a limit set, next holds the earliest time for the
// following packet.
void TRPSender::senderThread() {
  const ThreadRegistration registration;
  int64_t next = monotonicNanoseconds();
  bool limiting = false;
  int32_t dropped = 0;
  while (running.load()) {
    senderWake.wait();
    if (!running.load()) break;
    const int32_t r = config.rateLimitBytesPerSecond.load(std::memory_order_relaxed);
    if (r <= 0) {
      if (limiting && loggingOn(config)) {
        config.logger.log(TesselLogger::kInfo, "Rate limiter disabled");
      }
      if (count.load(std::memory_order_acquire) > 0) sendLoop();
      limiting = false;
      continue;
    }
    if (!limiting) {
      if (loggingOn(config)) {
        config.logger.log(TesselLogger::kInfo, "Enabling rate limiter: max %u bytes per second",
                          static_cast<uint32_t>(r));
      }
      limiting = true;
    }
    int64_t now = monotonicNanoseconds();
    const int32_t queuedPackets = count.load(std::memory_order_acquire);
    if (queuedPackets <= 0) continue;
    // Only a priority 0 packet at the head can be dropped; stream packets wait for their turn
    // however long the queue is.
    if (ring[readIndex].priority == 0) {
      int64_t queued = 0;
      for (int32_t i = 0; i < queuedPackets; ++i)
        queued += ring[(readIndex + i) % kRingSlots].length;
      // The bytes of the redundancy packets for one block: 2 packets at 320 kbps and a block of
      // 0.02 s give 2 x 320 x 125 x 0.02 = 1600.
      const float product = static_cast<float>(config.redundancyPackets.load()) *
                            static_cast<float>(config.bitrateKbps.load()) * 125.0f *
                            (static_cast<float>(config.blockLength) /
                             static_cast<float>(config.hostSampleRate.load()));
      // The time allowed in milliseconds, one and a half times what those bytes need at the limit
      // plus about 51. For 1600 bytes at 50,000 bytes per second that is 48 + 50.99, cut to 98.
      const auto budget =
          static_cast<int64_t>(std::fma(1500.0f, product / static_cast<float>(r), 50.99f));
      const int64_t deadline =
          ring[(readIndex + queuedPackets - 1) % kRingSlots].queueTime + budget * 1000000;
      // When the queue would be empty at the full rate. With 10,000 bytes queued at 50,000 per
      // second this is 200 ms away; if the newest packet has just arrived and is allowed 98 ms,
      // the head is dropped.
      const int64_t finish = now + static_cast<int64_t>(static_cast<double>(queued) / r * 1e9);
      if (deadline < finish) {
        readIndex = (readIndex + 1) % kRingSlots;
        count.fetch_sub(1, std::memory_order_acq_rel);
        ++dropped;
        droppedByLimiter.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      // Drops are summed up in one line, written when a redundancy packet next gets through.
      if (dropped > 0) {
        if (loggingOn(config)) {
          config.logger.log(TesselLogger::kInfo,
                            "Bit rate exceeded - rate limiter dropped %d lower-priority packets",
                            dropped);
        }
        dropped = 0;
      }
    }
    const int64_t wait = next - now;
    // A wait above 100 ms is taken for a jump of the clock: the schedule restarts from now instead
    // of holding the stream.
    if (wait > 100000000) {
      char text[256];
      std::snprintf(text, sizeof text, "Unexpected clock value (NTP sync?), offset %lld",
                    static_cast<long long>(wait));
      postStatusEvent(config, 3, text);
      if (loggingOn(config)) config.logger.log(TesselLogger::kCritical, "%s", text);
      next = now;
      // The packet stays at the head; look at it again at once.
      senderWake.post();
      continue;
    }
    if (wait >= 1) sleepNanoseconds(wait);
    const uint32_t bytes = count.load(std::memory_order_acquire) > 0 ? sendLoop() : 0;
    const auto dt = static_cast<int64_t>(static_cast<double>(bytes) / r * 1e9);
    // While packets remain, the schedule advances from its own last value, so a sleep that ran
    // long is made up and the average rate holds. With an empty queue it starts from the current
    // time, so idle time does not build up into a burst. 1000 bytes at 50,000 per second move it
    // by 20 ms.
    if (count.load(std::memory_order_acquire) > 0) {
      next += dt;
    } else {
      next = monotonicNanoseconds() + dt;
    }
  }
}

// Must be called with at least one packet queued. Returns the queued length even when protection
// yields nothing to send, so the pacing treats such a packet like a sent one.
uint32_t TRPSender::sendLoop() {
  const PacketSlot& slot = ring[readIndex];
  const uint32_t queuedLength = slot.length;
  const int32_t priority = slot.priority;
  // The packet is copied out before the count goes down, because from then on the producer may
  // overwrite the slot.
  std::memcpy(sendBuffer, slot.data, queuedLength);
  readIndex = (readIndex + 1) % kRingSlots;
  count.fetch_sub(1, std::memory_order_acq_rel);
  const int32_t length = protector.protect(sendBuffer, static_cast<int32_t>(queuedLength));
  // Held over the whole round of sends, so the destination thread cannot remove a destination that
  // is in use.
  std::lock_guard<std::mutex> hold(listLock);
  if (length > 0) {
    for (Listed& d : destinations) {
      if (d.destination->isRist() && priority == 0) continue;
      d.destination->send(sendBuffer, length, priority);
      // Counted per destination, while streamBytes below counts each packet once: a 1000-byte
      // packet to two destinations adds 2016 here and 1008 there.
      outputBytes.fetch_add(length + 8, std::memory_order_relaxed);
    }
  }
  const int64_t now = monotonicNanoseconds();
  const int64_t elapsed = (now - lastSendTime.load()) / 1000000;
  lastSendTime.store(now);
  // More than 2000 ms between two packets starts a new measurement, so that a long silence is not
  // part of the measured span.
  if (elapsed > 2000) restartMeasurement();
  if (length > 0) streamBytes.fetch_add(length + 8, std::memory_order_relaxed);
  return queuedLength;
}

// ---------------------------------------------------------------------------

int32_t TRPSender::queueRequest(const DestinationSettings* settings, int32_t eraseId,
                                bool reconnect) {
  // Requests can come from several threads, librist's among them, so writers take turns here. The
  // destination thread does not take this lock; it sees a slot through its id, where a negative id
  // means the slot is free.
  std::lock_guard<std::mutex> hold(requestLock);
  Request& r = requests[requestWrite];
  if (r.id.load(std::memory_order_acquire) >= 0) {
    if (loggingOn(config)) {
      config.logger.log(TesselLogger::kError,
                        settings ? "Destination buffer full, cannot add more destinations"
                                 : "Destination buffer full, cannot change more destinations");
    }
    return -1;
  }
  int32_t id;
  r.reconnect = reconnect;
  if (settings) {
    r.settings = *settings;
    r.erase = false;
    id = nextId++;
  } else {
    r.settings = DestinationSettings{};
    r.erase = !reconnect;
    id = eraseId;
  }
  // The id is stored last with release order, so that the destination thread, which loads it with
  // acquire, finds the other fields complete.
  r.id.store(id, std::memory_order_release);
  requestWrite = (requestWrite + 1) % kRequests;
  destinationWake.post();
  return id;
}

int32_t TRPSender::addDestination(const char* host, const char* port, int32_t ttl, int32_t ristMode,
                                  const char* interfaceName, bool qos, const char* ristUrl) {
  DestinationSettings s;
  copyText(s.host, sizeof s.host, host);
  copyText(s.port, sizeof s.port, port);
  s.ttl = ttl;
  s.ristMode = ristMode;
  copyText(s.interfaceName, sizeof s.interfaceName, interfaceName);
  s.qos = qos;
  copyText(s.ristUrl, sizeof s.ristUrl, ristUrl);
  // The id comes back before the destination exists. Set-up runs later on the destination thread,
  // and its failure shows only in the log and status events; -1 means that the request queue was
  // full.
  return queueRequest(&s, -1);
}

void TRPSender::eraseDestination(int32_t id) {
  if (id < 0) return;
  queueRequest(nullptr, id);
}

// Only queues the request, since it is called from inside librist's log callback while the log
// slot's lock is held. Destroying the link there would wait for that same lock in its destructor.
void TRPSender::reconnectDestination(int32_t id) {
  if (id < 0) return;
  queueRequest(nullptr, id, true);
}

// A new destination from the old one's settings takes its place and id;
// the old one goes after the swap, outside the list lock.
void TRPSender::rebuild(int32_t id) {
  DestinationSettings settings;
  {
    std::lock_guard<std::mutex> hold(listLock);
    auto it = std::find_if(destinations.begin(), destinations.end(),
                           [id](const Listed& l) { return l.id == id; });
    if (it == destinations.end()) return;
    settings = it->destination->settingsCopy();
  }
  auto fresh = std::make_unique<UdpDestination>(config, settings);
  fresh->onReconnect = [this, id] { reconnectDestination(id); };
  // If the new destination cannot be prepared, the old one stays listed and in use.
  if (!fresh->prepare()) return;
  std::unique_ptr<UdpDestination> old;
  {
    std::lock_guard<std::mutex> hold(listLock);
    for (Listed& l : destinations) {
      if (l.id == id) {
        // The old link's destructor clears the log slot only if it still points to that link, so
        // the new link, which took the slot in prepare(), keeps receiving log lines.
        old = std::move(l.destination);
        l.destination = std::move(fresh);
        break;
      }
    }
  }
  if (old) reconnects.fetch_add(1);
}

int32_t TRPSender::destinationCount() {
  std::lock_guard<std::mutex> hold(listLock);
  return static_cast<int32_t>(destinations.size());
}

void TRPSender::destinationThread() {
  const ThreadRegistration registration;
  int32_t readAt = 0;
  while (running.load()) {
    destinationWake.wait();
    if (!running.load()) break;
    Request& r = requests[readAt];
    readAt = (readAt + 1) % kRequests;
    const int32_t id = r.id.load(std::memory_order_acquire);
    // An erase that was cancelled together with its add leaves a negative id; its wake-up is still
    // used up here, so readAt keeps in step with the writer.
    if (id < 0) continue;
    if (r.reconnect) {
      // The rebuild needs nothing but the id, so the slot is freed before the slow work.
      r.id.store(-1, std::memory_order_release);
      rebuild(id);
      continue;
    }
    if (r.erase) {
      // Declared outside the locked scope, so the destination is destroyed after the lock is
      // released and the sender is not held up by the teardown.
      std::unique_ptr<UdpDestination> gone;
      {
        std::lock_guard<std::mutex> hold(listLock);
        for (auto it = destinations.begin(); it != destinations.end(); ++it) {
          if (it->id == id) {
            gone = std::move(it->destination);
            destinations.erase(it);
            break;
          }
        }
      }
      if (!gone && loggingOn(config)) {
        config.logger.log(TesselLogger::kError, "Attempted to erase non-existent destination %d",
                          id);
      }
      r.id.store(-1, std::memory_order_release);
      continue;
    }
    // An erase of the same id already queued behind cancels both.
    const int32_t waiting = destinationWake.pending();
    bool cancelled = false;
    // Looks only at requests already posted and not yet taken, starting at the one after this add.
    // A match saves a set-up that would be undone at once.
    for (int32_t n = 0; n < waiting && !cancelled; ++n) {
      Request& later = requests[(readAt + n) % kRequests];
      if (later.erase && later.id.load(std::memory_order_acquire) == id) {
        later.id.store(-1, std::memory_order_release);
        cancelled = true;
      }
    }
    if (cancelled) {
      r.id.store(-1, std::memory_order_release);
      continue;
    }
    auto destination = std::make_unique<UdpDestination>(config, r.settings);
    destination->onReconnect = [this, id] { reconnectDestination(id); };
    // Runs without the list lock, so the sender keeps serving the other destinations during a slow
    // name lookup.
    const bool listed = destination->prepare();
    // Freed only now, because the slot's settings were needed for the set-up; a writer may reuse
    // it from here on.
    r.id.store(-1, std::memory_order_release);
    if (!listed) continue;
    {
      std::lock_guard<std::mutex> hold(listLock);
      destinations.insert(destinations.begin(), Listed{id, std::move(destination)});
    }
    // A pause between two set-ups, cut short at shutdown.
    for (int32_t i = 0; i < 100 && running.load(); ++i) sleepNanoseconds(10000000);
  }
}

}  // namespace quillon
