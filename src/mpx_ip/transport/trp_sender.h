#pragma once

#include <netdb.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mpx_ip/counting_semaphore.h"
#include "mpx_ip/transport/packet_builder.h"
#include "mpx_ip/transport/stream_protector.h"

namespace quillon {

struct TesselConfig;
class RistLink;

// What a destination request carries (texts cut to their fields).
struct DestinationSettings {
  char host[256] = {};
  char port[16] = {};
  int32_t ttl = 1;
  int32_t ristMode = 0;  // 0 plain UDP; 11, 21, 22, 23 RIST
  char ristUrl[257] = {};
  char interfaceName[65] = {};
  bool qos = false;
};

// One destination of the stream: a UDP socket with its resolved addresses,
// or a RIST link.
class UdpDestination {
 public:
  UdpDestination(TesselConfig& config, const DestinationSettings& settings);
  ~UdpDestination();
  UdpDestination(const UdpDestination&) = delete;
  UdpDestination& operator=(const UdpDestination&) = delete;

  // Resolves and opens; false when the name cannot be resolved (the
  // destination is then dropped).
  bool prepare();
  // Sends one packet; for a RIST link `priority` 0 packets are skipped.
  void send(const uint8_t* data, int32_t length, int32_t priority);
  bool isRist() const { return settings.ristMode != 0; }
  bool isOpen() const { return open; }
  const DestinationSettings& settingsCopy() const { return settings; }
  // Handed to a RIST link before `prepare`: asks for the link rebuilt.
  std::function<void()> onReconnect;

 private:
  bool openSocket(int family);
  void closeSocket();
  void bindToInterface(const char* name);

  TesselConfig& config;
  DestinationSettings settings;
  addrinfo* addresses = nullptr;
  int family = AF_INET;
  int socketFd = -1;
  bool open = false;
  bool sending = true;
  std::unique_ptr<RistLink> rist;
};

// The outgoing end of the transport: a ring of 256 packets filled by the
// encoder thread, a sender thread that paces (optional rate limiter that
// drops redundancy packets first), protects and sends each packet to every
// destination, and a destination thread that applies queued add and erase
// requests (resolving names and opening sockets may block, so the host
// only queues them).
class TRPSender {
 public:
  static constexpr int32_t kRingSlots = 256;
  static constexpr int32_t kRequests = 64;

  explicit TRPSender(TesselConfig& config);
  ~TRPSender();
  TRPSender(const TRPSender&) = delete;
  TRPSender& operator=(const TRPSender&) = delete;

  // Queues one packet (at most 2,048 bytes; a full ring drops it).
  void send(const uint8_t* data, uint32_t length, int64_t time, int32_t priority);
  // Headers, the send and the redundancy group of one coded block.
  int32_t sendBlock(const StreamBlock& block, int32_t* rtpHeaderLength = nullptr) {
    return builder.sendBlock(block, rtpHeaderLength);
  }
  // Queue requests; add returns the new id or -1 when the queue is full.
  int32_t addDestination(const char* host, const char* port, int32_t ttl, int32_t ristMode,
                         const char* interfaceName, bool qos, const char* ristUrl);
  void eraseDestination(int32_t id);
  // The destination rebuilt from its settings under the same id (a RIST
  // link that keeps failing); queued like the others.
  void reconnectDestination(int32_t id);
  int32_t destinationCount();
  // How many destinations were rebuilt so far.
  std::atomic<int32_t> reconnects{0};

  // New random stream start values (time stamp, sequence, identifier).
  void randomizeStreamIds();
  // Clears both byte counters and restarts their measurement.
  void restartMeasurement();

  std::atomic<int64_t> streamBytes{0};
  std::atomic<int64_t> outputBytes{0};
  std::atomic<int64_t> measureStart{0};
  std::atomic<int64_t> lastSendTime{0};
  std::atomic<int32_t> droppedByLimiter{0};

  PacketBuilder builder;

 private:
  struct PacketSlot {
    uint8_t data[kMaxPacket];
    uint32_t length;
    int32_t priority;
    int64_t queueTime;
  };
  struct Request {
    DestinationSettings settings;
    std::atomic<int32_t> id{-1};
    bool erase = false;
    bool reconnect = false;
  };
  struct Listed {
    int32_t id;
    std::unique_ptr<UdpDestination> destination;
  };

  static void sendToSender(void* self, const uint8_t* data, uint32_t length, int64_t time,
                           int32_t priority);
  void senderThread();
  uint32_t sendLoop();
  void destinationThread();
  int32_t queueRequest(const DestinationSettings* settings, int32_t eraseId,
                       bool reconnect = false);
  void rebuild(int32_t id);

  TesselConfig& config;
  StreamEncryptor protector;
  std::unique_ptr<PacketSlot[]> ring;
  int32_t readIndex = 0, writeIndex = 0;
  std::atomic<int32_t> count{0};
  std::mutex listLock;
  std::vector<Listed> destinations;
  std::atomic<bool> running{true};
  CountingSemaphore senderWake;
  CountingSemaphore destinationWake;
  std::mutex requestLock;
  std::unique_ptr<Request[]> requests;
  int32_t requestWrite = 0;
  int32_t nextId = 0;
  uint8_t sendBuffer[kMaxPacket + 16];
  std::thread sender;
  std::thread destinationWorker;
};

}  // namespace quillon
