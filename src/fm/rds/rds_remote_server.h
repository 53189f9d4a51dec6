#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/ipv4_whitelist.h"

namespace quillon {

class QL_Thread;
struct RdsControl;
struct UecpSettings;

// One RDS remote-control input: UECP frames or ASCII command lines over TCP
// or UDP on its port. The "UECP main thread" listens (TCP: accepts one
// connection at a time and hands it to the "UECP worker thread"; UDP: takes
// the datagrams itself). Peers outside the instance's IPv4 whitelist
// (127.0.0.1 always admitted) are refused. Bad frames and lines are dropped
// and counted; the connection stays. A TCP peer silent for 60 s is
// dropped so that it cannot hold the input.
class RdsRemoteServer {
 public:
  enum : int32_t { kMaxAsciiLine = 8192 + 16, kIdleSeconds = 60 };
  RdsRemoteServer(int32_t input, RdsControl& rds, UecpSettings& settings);
  ~RdsRemoteServer();
  RdsRemoteServer(const RdsRemoteServer&) = delete;
  RdsRemoteServer& operator=(const RdsRemoteServer&) = delete;

  // Whether it serves the input's present mode, transport and port.
  bool matches() const;
  // The CPU-affinity setting for both threads (the crash guard refreshes it).
  void applyAffinity(const int32_t* setting);
  int32_t boundPort() const { return boundPort_.load(std::memory_order_acquire); }

  // Bytes of one connection or datagram into the input's parser (public for
  // the tests and the UDP path).
  void take(const uint8_t* data, size_t n);
  void endStream();

 private:
  void listenLoop();
  void workerLoop();
  bool admitted(uint32_t peer);
  void line(const char* text, size_t n);

  const int32_t input_, mode_, transport_, port_;
  RdsControl& rds_;
  UecpSettings& settings_;
  Ipv4Whitelist whitelist_;
  std::atomic<int32_t> listenFd_{-1}, handoffFd_{-1};
  std::atomic<int32_t> boundPort_{0};
  std::unique_ptr<QL_Thread> main_, worker_;
  // Parser state of the current stream.
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The instance's four servers follow the settings: an enabled input gets a
// server for its mode, transport and port; a changed one is rebuilt, a
// disabled one stopped.
void ensureRdsRemoteServers(RdsRemoteServer* servers[4], RdsControl& rds, UecpSettings& settings);
void stopRdsRemoteServers(RdsRemoteServer* servers[4]);

}  // namespace quillon
