#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/threads.h"

namespace quillon {
namespace Discovery {

inline constexpr int32_t kMaxStreams = 1024;
inline constexpr int32_t kMaxListed = 1023;
inline constexpr int32_t kMaxSenders = 1023;
inline constexpr int32_t kDatagramBytes = 32768;
inline constexpr int32_t kStreamNumbers = 65536;  // two bytes of a group

enum SourceKind : int32_t { kLivewire = 0, kSap = 1, kMdns = 2, kNoKind = 3 };

// One stream the network announced.
struct DiscoveredStream {
  int32_t senderAddress[4] = {};  // octets, most significant first
  int32_t streamNumber = 0;       // the sort key
  char name[17] = {};
  uint8_t stale = 0;     // not refreshed for more than 300 s at the last rebuild
  int32_t lastSeen = 0;  // wall-clock seconds
  int32_t kind = kNoKind;
  uint32_t group = 0;  // the SAP announcement's multicast group (host order); 0 unknown
};

class DiscoveryReceiver;

// One announcement source: its multicast socket and its retry state.
class DiscoverySocket {
 public:
  DiscoverySocket(DiscoveryReceiver* owner, int32_t kind, const char* group, int32_t port);
  const char* sourceName() const;
  // Leaves the group and closes the socket when there is one; the next
  // pass opens it again.
  void dropMembership();
  bool open(uint32_t interfaceAddress);
  // Reads one datagram when the socket was ready.
  void doReceive(bool ready);

  DiscoveryReceiver* owner;
  int32_t kind;
  char groupAddress[16] = {};
  int32_t port;
  std::atomic<bool> enabled{false};
  std::atomic<bool> needsOpen{true};
  int socket = 0;
  bool failed = false;
  int32_t retryMs = 1500;
  int64_t lastAttemptMs = 0;
};

// The process-wide listener to Livewire advertisements, SAP announcements
// and mDNS (read and dropped), with the list of streams they name.
class DiscoveryReceiver {
 public:
  DiscoveryReceiver();
  ~DiscoveryReceiver();
  DiscoveryReceiver(const DiscoveryReceiver&) = delete;
  DiscoveryReceiver& operator=(const DiscoveryReceiver&) = delete;

  // Stores the interface (network byte order) and restarts the thread.
  void restartDiscovery(uint32_t interfaceAddressNetworkOrder);
  void setDiscoverySources(bool livewire, bool sap, bool mdns);
  void stop();
  // Copies the entries of one kind: selector 1 Livewire, 2 mDNS, 3 SAP.
  // `destination` has room for kMaxStreams entries.
  int32_t listDiscoveredStreams(DiscoveredStream* destination, int32_t selector);
  // Grows whenever the list is rebuilt or emptied.
  int32_t discoveredStreamCount();
  // The group of the SAP-announced stream with this number (host order),
  // 0 when no announcement named one. Takes no lock: the configuration step
  // asks on every pass of the sound-card loop.
  uint32_t announcedGroupOf(int32_t streamNumber) const;
  bool running() const { return thread.handle != 0; }

  // The datagram handlers (the thread's, public for tests): `now` is the
  // wall-clock second of arrival.
  void handleLivewire(const uint8_t* data, int32_t bytes, int32_t now);
  void handleSap(const uint8_t* data, int32_t bytes, int32_t now);

  QL_Thread thread;
  DiscoverySocket sockets[3];
  char errorText[256] = {};
  // The ports the sources listen on (tests use others).
  std::atomic<uint32_t> interfaceAddress{0};  // network byte order

 private:
  friend class DiscoverySocket;
  void run();
  void onStop();
  void wake();
  // Under the list lock: keeps the entries that stay, ages them, appends
  // `added`, sorts, publishes.
  void rebuild(int32_t now, const DiscoveredStream* added, int32_t addedCount,
               bool (*replaced)(const DiscoveredStream&, const DiscoveredStream&),
               const DiscoveredStream& key);
  // Under the list lock, after the list changed: stores each listed
  // number's announced group, then clears the numbers no longer listed, so
  // a number listed before and after never reads 0 in between.
  void publishGroups();

  int32_t count_ = 0;
  int32_t senderCount_ = 0;
  int32_t senders_[kMaxSenders][5] = {};
  int32_t changeCount_ = 0;
  DiscoveredStream streams_[kMaxStreams];
  DiscoveredStream scratch_[kMaxStreams];
  DiscoveredStream added_[kMaxListed];  // the records of one advertisement
  std::atomic<uint32_t> groupOfNumber_[kStreamNumbers] = {};
  int32_t publishedNumbers_[kMaxStreams] = {};  // ascending, those with a group
  int32_t publishedCount_ = 0;
  int32_t nextNumbers_[kMaxStreams] = {};
  std::atomic<bool> restartRequested_{false};
  pthread_mutex_t listLock_;
  // Written by stop(): ends the thread's wait at once, so that it leaves
  // by itself and is joined without a time-out.
  int wakeFd_ = -1;
  uint8_t datagram_[kDatagramBytes];
};

// The receiver, made by the program's static set-up on first use.
DiscoveryReceiver& aes67ReceiveThread();

// Reads the name (s=) and the stream number (c=, third and fourth octet of
// the group) from the SDP text of a SAP datagram, starting at byte 50; and
// when `group` is given, the whole group when c= names one plainly
// ("a.b.c.d", each 0..255), else 0.
void scanSapText(const uint8_t* data, int32_t bytes, char name[17], int32_t* streamNumber,
                 uint32_t* group = nullptr);

}  // namespace Discovery
}  // namespace quillon
