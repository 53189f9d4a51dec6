#include "audio_io/aoip/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/timed_lock.h"

namespace quillon {
namespace Discovery {

namespace {

constexpr int32_t kRetryCeilingMs = 600000;
constexpr int32_t kStaleSeconds = 300;
constexpr int32_t kForgetSeconds = 900;
constexpr int32_t kLivewireIgnoredBytes = 87;
constexpr int32_t kLivewireRecordStart = 126;
constexpr int32_t kLivewireRecordBytes = 108;
constexpr int32_t kSapTextStart = 50;

int64_t wallMs() {
  timeval t{};
  gettimeofday(&t, nullptr);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

void setError(char* errorText, const char* format, const char* a, int32_t b, int error) {
  std::snprintf(errorText, 256, format, a, b, std::strerror(error), error);
}

bool sameSender(const int32_t* a, const int32_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

}  // namespace

// ---------------------------------------------------------------------------
DiscoverySocket::DiscoverySocket(DiscoveryReceiver* receiver, int32_t sourceKind, const char* group,
                                 int32_t groupPort)
    : owner(receiver), kind(sourceKind), port(groupPort), lastAttemptMs(wallMs()) {
  std::snprintf(groupAddress, sizeof groupAddress, "%s", group);
}

const char* DiscoverySocket::sourceName() const {
  switch (kind) {
    case kLivewire:
      return "Livewire";
    case kSap:
      return "Ravenna";
    case kMdns:
      return "Dante";
    default:
      return "UNKNOWN DISCOVERY TYPE";
  }
}

void DiscoverySocket::dropMembership() {
  if (socket > 0) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = inet_addr(groupAddress);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request) != 0 &&
        owner->errorText[0] == 0) {
      std::snprintf(owner->errorText, sizeof owner->errorText, "IP_DROP_MEMBERSHIP failed. %s (%d)",
                    std::strerror(errno), errno);
    }
    shutdown(socket, SHUT_RD);
    close(socket);
    socket = -1;
  }
  needsOpen = true;
}

bool DiscoverySocket::open(uint32_t interfaceAddress) {
  dropMembership();
  char* error = owner->errorText;
  error[0] = 0;
  lastAttemptMs = wallMs();
  needsOpen = false;
  auto fail = [this] {
    failed = true;
    if (retryMs < kRetryCeilingMs) retryMs *= 2;
    if (socket > 0) close(socket);
    socket = -1;
    return false;
  };
  socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    std::snprintf(error, 256, "Creating socket failed. %s (%d)", std::strerror(errno), errno);
    return fail();
  }
  const int one = 1;
  if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    std::snprintf(error, 256, "Making the port reusable failed. %s (%d)", std::strerror(errno),
                  errno);
    return fail();
  }
  const int zero = 0;
  setsockopt(socket, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = interfaceAddress;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    setError(error, "Binding to multicast address %s:%d failed. %s (%d)", groupAddress, port,
             errno);
    return fail();
  }
  ip_mreq request{};
  request.imr_multiaddr.s_addr = inet_addr(groupAddress);
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    std::snprintf(error, 256, "IGMP join failed. %s (%d)", std::strerror(errno), errno);
    return fail();
  }
  failed = false;
  retryMs = 1500;
  return true;
}

void DiscoverySocket::doReceive(bool ready) {
  if (!enabled || socket <= 0 || !ready) return;
  uint8_t* buffer = owner->datagram_;
  std::memset(buffer, 0, kDatagramBytes);
  const ssize_t got = recv(socket, buffer, kDatagramBytes, MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    std::snprintf(owner->errorText, sizeof owner->errorText, "RECV failed. %s (%d)",
                  std::strerror(errno), errno);
    std::fprintf(stderr, "%s: %s\n", sourceName(), owner->errorText);
    return;
  }
  if (got == 0) return;
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  if (kind == kLivewire) owner->handleLivewire(buffer, static_cast<int32_t>(got), now);
  if (kind == kSap) owner->handleSap(buffer, static_cast<int32_t>(got), now);
  // mDNS datagrams are read and dropped.
}

// ---------------------------------------------------------------------------
DiscoveryReceiver::DiscoveryReceiver()
    : thread(
          "AES67 receive", [this] { run(); }, ThreadFlags{}),
      sockets{{this, kLivewire, "239.192.255.3", 4001},
              {this, kSap, "239.255.255.255", 9875},
              {this, kMdns, "224.0.0.251", 5353}} {
  pthread_mutex_init(&listLock_, nullptr);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    std::fprintf(stderr, "AES67 receive: no wake-up event (%s); a stop waits out the poll\n",
                 std::strerror(errno));
  }
}

DiscoveryReceiver::~DiscoveryReceiver() {
  stop();
  if (wakeFd_ >= 0) close(wakeFd_);
  pthread_mutex_destroy(&listLock_);
}

void DiscoveryReceiver::onStop() {
  for (DiscoverySocket& s : sockets) s.dropMembership();
}

void DiscoveryReceiver::wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // Only a full counter refuses the write, and that wakes the thread too.
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void DiscoveryReceiver::stop() {
  thread.stopFlag.store(1);
  wake();
  thread.stop();
  // The sockets belong to the thread while it runs: closed once it ended.
  onStop();
}

void DiscoveryReceiver::restartDiscovery(uint32_t interfaceAddressNetworkOrder) {
  restartRequested_ = true;
  stop();
  // Set while no thread runs: the receive thread reads it when it opens its
  // sockets, and a restart must open them all on the new interface.
  interfaceAddress.store(interfaceAddressNetworkOrder);
  thread.start();
}

void DiscoveryReceiver::setDiscoverySources(bool livewire, bool sap, bool mdns) {
  const bool wanted[3] = {livewire, sap, mdns};
  for (int32_t i = 0; i < 3; ++i) {
    if (sockets[i].enabled == wanted[i]) continue;
    sockets[i].enabled = wanted[i];
    sockets[i].needsOpen = true;
  }
}

int32_t DiscoveryReceiver::listDiscoveredStreams(DiscoveredStream* destination, int32_t selector) {
  const int32_t kind = selector == 1   ? kLivewire
                       : selector == 2 ? kMdns
                       : selector == 3 ? kSap
                                       : -1;
  if (kind < 0 || !mutex_lock_100ms(&listLock_)) return 0;
  int32_t copied = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (streams_[i].kind == kind) destination[copied++] = streams_[i];
  }
  pthread_mutex_unlock(&listLock_);
  return copied;
}

int32_t DiscoveryReceiver::discoveredStreamCount() {
  if (!mutex_lock_100ms(&listLock_)) return -1;
  const int32_t c = changeCount_;
  pthread_mutex_unlock(&listLock_);
  return c;
}

uint32_t DiscoveryReceiver::announcedGroupOf(int32_t streamNumber) const {
  if (streamNumber < 0 || streamNumber >= kStreamNumbers) return 0;
  return groupOfNumber_[streamNumber].load(std::memory_order_acquire);
}

void DiscoveryReceiver::publishGroups() {
  // The list is sorted by number: each number's entries are one run. A
  // Livewire advertisement of the number comes first, as in the lists.
  int32_t next = 0;
  for (int32_t i = 0; i < count_;) {
    const int32_t number = streams_[i].streamNumber;
    uint32_t group = 0;
    bool livewire = false;
    for (; i < count_ && streams_[i].streamNumber == number; ++i) {
      const DiscoveredStream& e = streams_[i];
      if (e.kind == kLivewire) livewire = true;
      if (e.kind == kSap && group == 0) group = e.group;
    }
    if (livewire || group == 0 || number < 0 || number >= kStreamNumbers) continue;
    if (groupOfNumber_[number].load(std::memory_order_relaxed) != group)
      groupOfNumber_[number].store(group, std::memory_order_release);
    nextNumbers_[next++] = number;
  }
  // Both lists ascend: one walk finds the numbers that lost their group.
  int32_t k = 0;
  for (int32_t i = 0; i < publishedCount_; ++i) {
    const int32_t number = publishedNumbers_[i];
    while (k < next && nextNumbers_[k] < number) ++k;
    if (k == next || nextNumbers_[k] != number)
      groupOfNumber_[number].store(0, std::memory_order_release);
  }
  std::copy(nextNumbers_, nextNumbers_ + next, publishedNumbers_);
  publishedCount_ = next;
}

void DiscoveryReceiver::rebuild(int32_t now, const DiscoveredStream* added, int32_t addedCount,
                                bool (*replaced)(const DiscoveredStream&, const DiscoveredStream&),
                                const DiscoveredStream& key) {
  // Without the lock the list stays as it is: the next announcement
  // rebuilds it.
  if (!mutex_lock_100ms(&listLock_)) return;
  int32_t n = 0;
  for (int32_t i = 0; i < count_; ++i) {
    const DiscoveredStream& e = streams_[i];
    if (replaced(e, key)) continue;
    const int32_t age = now - e.lastSeen;
    if (age >= kForgetSeconds) continue;
    scratch_[n] = e;
    scratch_[n].stale = age > kStaleSeconds ? 1 : 0;
    ++n;
  }
  for (int32_t k = 0; k < addedCount && n < kMaxListed; ++k) scratch_[n++] = added[k];
  std::stable_sort(scratch_, scratch_ + n,
                   [](const DiscoveredStream& a, const DiscoveredStream& b) {
                     return a.streamNumber < b.streamNumber;
                   });
  std::copy(scratch_, scratch_ + n, streams_);
  for (int32_t i = n; i < kMaxStreams; ++i) streams_[i] = DiscoveredStream{};
  count_ = n;
  ++changeCount_;
  publishGroups();
  pthread_mutex_unlock(&listLock_);
}

void DiscoveryReceiver::handleLivewire(const uint8_t* d, int32_t bytes, int32_t now) {
  // The sender's address and announcement word must lie in what arrived.
  if (bytes == kLivewireIgnoredBytes || bytes < 73) return;
  int32_t sender[4] = {d[69], d[70], d[71], d[72]};
  const int32_t word = static_cast<int32_t>((uint32_t{d[53]} << 24) | (uint32_t{d[54]} << 16) |
                                            (uint32_t{d[55]} << 8) | d[56]);
  int32_t known = -1;
  for (int32_t i = 0; i < senderCount_; ++i) {
    if (sameSender(senders_[i], sender)) known = i;
  }
  if (known >= 0) {
    if (senders_[known][4] == word) return;
    senders_[known][4] = word;
  } else if (senderCount_ < kMaxSenders) {
    std::copy(sender, sender + 4, senders_[senderCount_]);
    senders_[senderCount_][4] = word;
    ++senderCount_;
  }
  // Only whole stream records are listed: a record cut short by the end of
  // the datagram has fields that were never received.
  DiscoveredStream* added = added_;
  int32_t addedCount = 0;
  for (int32_t k = 0; addedCount < kMaxListed; ++k) {
    const int32_t record = kLivewireRecordStart + kLivewireRecordBytes * k;
    if (record + kLivewireRecordBytes > bytes) break;
    DiscoveredStream& e = added[addedCount++];
    e = DiscoveredStream{};
    std::copy(sender, sender + 4, e.senderAddress);
    e.streamNumber = (d[record + 77] << 8) | d[record + 78];
    std::memcpy(e.name, d + record + 92, 16);
    e.name[16] = 0;
    e.lastSeen = now;
    e.kind = kLivewire;
  }
  DiscoveredStream key;
  std::copy(sender, sender + 4, key.senderAddress);
  rebuild(
      now, added, addedCount,
      [](const DiscoveredStream& e, const DiscoveredStream& k) {
        return e.kind == kLivewire && sameSender(e.senderAddress, k.senderAddress);
      },
      key);
}

// The c= line's address "a.b.c.d" (up to a "/" or the line's end) in host
// byte order: four decimal octets of 0..255, 0 for anything else.
uint32_t strictGroupAddress(const uint8_t* d, int32_t at, int32_t end) {
  uint32_t address = 0;
  int32_t octets = 0;
  while (octets < 4) {
    int32_t digits = 0;
    uint32_t octet = 0;
    for (; at < end && d[at] >= '0' && d[at] <= '9' && digits < 3; ++at, ++digits)
      octet = octet * 10 + static_cast<uint32_t>(d[at] - '0');
    if (digits == 0 || octet > 255) return 0;
    address = (address << 8) | octet;
    ++octets;
    if (octets < 4) {
      if (at >= end || d[at] != '.') return 0;
      ++at;
    }
  }
  return at == end || d[at] == '/' ? address : 0;
}

void scanSapText(const uint8_t* d, int32_t bytes, char name[17], int32_t* streamNumber,
                 uint32_t* group) {
  name[0] = 0;
  *streamNumber = 0;
  if (group != nullptr) *group = 0;
  int32_t pos = kSapTextStart;
  while (pos < bytes - 2) {
    // One line: from pos to the next CR LF (or the end of what arrived).
    int32_t end = pos;
    while (end + 1 < bytes && !(d[end] == '\r' && d[end + 1] == '\n')) ++end;
    if (end + 1 >= bytes) end = bytes;
    if (end - pos >= 2 && d[pos] == 's' && d[pos + 1] == '=') {
      const int32_t length = std::min(end - pos - 2, 15);
      std::memcpy(name, d + pos + 2, static_cast<size_t>(length));
      name[length] = 0;
    } else if (end - pos >= 2 && d[pos] == 'c' && d[pos + 1] == '=') {
      int32_t at = pos + 2;
      for (int32_t spaces = 0; at < end && spaces < 2; ++at) spaces += d[at] == ' ' ? 1 : 0;
      if (group != nullptr) *group = strictGroupAddress(d, at, end);
      int32_t dots = 0;
      int64_t third = 0;
      int64_t fourth = 0;
      bool overflow = false;
      for (; at < end; ++at) {
        const uint8_t c = d[at];
        if (c == '.') {
          ++dots;
        } else if (c == '/') {
          if (dots == 3) {
            const int64_t v = third * 256 + fourth;
            *streamNumber = overflow || v > INT_MAX || v < INT_MIN ? 0 : static_cast<int32_t>(v);
          }
          break;
        } else if (dots == 2 || dots == 3) {
          // Any other byte counts as a digit, as senders' texts are taken;
          // a run too long for an int gives stream number 0.
          int64_t& octet = dots == 2 ? third : fourth;
          octet = octet * 10 + (static_cast<int32_t>(c) - '0');
          if (octet > INT_MAX || octet < INT_MIN) {
            overflow = true;
            octet = 0;
          }
        }
      }
    }
    pos = end + 2;
  }
}

void DiscoveryReceiver::handleSap(const uint8_t* d, int32_t bytes, int32_t now) {
  if (bytes < 8) return;
  DiscoveredStream e;
  e.senderAddress[0] = d[4];
  e.senderAddress[1] = d[5];
  e.senderAddress[2] = d[6];
  e.senderAddress[3] = d[7];
  scanSapText(d, bytes, e.name, &e.streamNumber, &e.group);
  e.lastSeen = now;
  e.kind = kSap;
  rebuild(
      now, &e, 1,
      [](const DiscoveredStream& x, const DiscoveredStream& k) {
        return x.kind == kSap && x.streamNumber == k.streamNumber;
      },
      e);
}

void DiscoveryReceiver::run() {
  thread.setPriority(static_cast<int32_t>(0x80000023u));
  while (!thread.stopRequested()) {
    thread.applyAffinity("AES67 receive");
    const bool restart = restartRequested_.load();
    for (DiscoverySocket& s : sockets) {
      if (s.enabled && (restart || s.needsOpen)) s.open(interfaceAddress);
    }
    if (restart) {
      if (mutex_lock_100ms(&listLock_)) {
        count_ = 0;
        ++changeCount_;
        publishGroups();
        pthread_mutex_unlock(&listLock_);
        restartRequested_ = false;
      }
    }
    // The sockets that are open, then the wake-up event.
    pollfd fds[4];
    int32_t watched = 0;
    int32_t index[3];
    for (int32_t i = 0; i < 3; ++i) {
      DiscoverySocket& s = sockets[i];
      if (s.enabled && !s.failed && s.socket > 0) {
        fds[watched] = {s.socket, POLLIN, 0};
        index[watched++] = i;
      }
    }
    // With no socket to read, the wait lasts until the next retry.
    int32_t wait = 1000;
    if (watched == 0) {
      for (const DiscoverySocket& s : sockets) {
        if (s.enabled && s.failed) wait = std::max(wait, s.retryMs);
      }
    }
    nfds_t count = static_cast<nfds_t>(watched);
    if (wakeFd_ >= 0) fds[count++] = {wakeFd_, POLLIN, 0};
    const int64_t before = wallMs();
    const int ready = count > 0 ? ::poll(fds, count, wait) : ::poll(nullptr, 0, wait);
    if (ready < 0 && errno != EINTR) {
      restartRequested_ = true;
      for (DiscoverySocket& s : sockets) s.failed = true;
      usleep(200000);
      continue;
    }
    if (wakeFd_ >= 0 && ready > 0 && (fds[watched].revents & POLLIN) != 0) {
      uint64_t posted = 0;
      [[maybe_unused]] const ssize_t got = read(wakeFd_, &posted, sizeof posted);
    }
    if (watched > 0) {
      for (int32_t k = 0; ready > 0 && k < watched; ++k) {
        sockets[index[k]].doReceive((fds[k].revents & POLLIN) != 0);
      }
      continue;
    }
    for (DiscoverySocket& s : sockets) {
      if (s.enabled && s.failed && before - s.lastAttemptMs >= s.retryMs) s.needsOpen = true;
    }
  }
}

DiscoveryReceiver& aes67ReceiveThread() {
  static DiscoveryReceiver receiver;
  return receiver;
}

}  // namespace Discovery
}  // namespace quillon
