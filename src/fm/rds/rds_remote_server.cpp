#include "fm/rds/rds_remote_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "fm/rds/rds_control.h"
#include "fm/rds/uecp.h"
#include "fm/rds/uecp_settings.h"
#include "runtime/threads.h"

namespace quillon {

struct RdsRemoteServer::Parser {
  UecpFrameReader frames;
  char line[kMaxAsciiLine + 1];
  size_t length = 0;
  bool overlong = false;    // the current line passed the limit: dropped to its end
  uint8_t datagram[65536];  // off the listener's small stack
};

namespace {

void closeFd(std::atomic<int32_t>& fd) {
  const int32_t f = fd.exchange(-1);
  if (f >= 0) {
    shutdown(f, SHUT_RDWR);
    close(f);
  }
}

// The longest wait on the sockets: stop() and a hand-over post the thread's
// wake-up, so this only bounds the idle check (and a stop's delay should the
// system refuse the wake-up's descriptor, still within the join's limit).
constexpr int32_t kWaitMs = 250;

int64_t monotonicSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec;
}

}  // namespace

RdsRemoteServer::RdsRemoteServer(int32_t input, RdsControl& rds, UecpSettings& settings)
    : input_(input),
      mode_(settings.inputs[input].mode.load()),
      transport_(settings.inputs[input].transport.load()),
      port_(settings.inputs[input].port.load()),
      rds_(rds),
      settings_(settings),
      parser_(std::make_unique<Parser>()) {
  ThreadFlags flags;
  flags.joinTimeoutMs = 1000;
  main_ = std::make_unique<QL_Thread>(
      "UECP main thread", [this] { listenLoop(); }, flags);
  worker_ = std::make_unique<QL_Thread>(
      "UECP worker thread", [this] { workerLoop(); }, flags);
  // The socket is opened here, so that the caller knows the port at once.
  const int32_t type = transport_ == UecpSettings::kUdp ? SOCK_DGRAM : SOCK_STREAM;
  const int32_t fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        (type == SOCK_DGRAM || listen(fd, 4) == 0) &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      listenFd_.store(fd);
      boundPort_.store(ntohs(a.sin_port), std::memory_order_release);
    } else {
      std::fprintf(stderr, "Error: opening RDS input %d on port %d failed!\n", input_ + 1, port_);
      close(fd);
    }
  }
  main_->start();
  if (transport_ != UecpSettings::kUdp) worker_->start();
}

RdsRemoteServer::~RdsRemoteServer() {
  main_->stop();
  worker_->stop();
  // Every wait of theirs lasts at most kWaitMs and gives up on the stop:
  // threads their joins left running end soon, and the sockets and the
  // parser they use go after them.
  main_->waitUntilEnded();
  worker_->waitUntilEnded();
  closeFd(listenFd_);
  closeFd(handoffFd_);
  settings_.inputs[input_].connected.store(0);
}

bool RdsRemoteServer::matches() const {
  const UecpSettings::Input& in = settings_.inputs[input_];
  return in.mode.load() == mode_ && in.transport.load() == transport_ && in.port.load() == port_;
}

void RdsRemoteServer::applyAffinity(const int32_t* setting) {
  for (QL_Thread* t : {main_.get(), worker_.get()}) {
    if (t->handle) applyCpuAffinity(t->handle, setting, &t->affinityRestricted);
  }
}

bool RdsRemoteServer::admitted(uint32_t peer) {
  whitelist_.refresh(settings_.whitelist.load(std::memory_order_acquire));
  return whitelist_.allows(peer);
}

void RdsRemoteServer::listenLoop() {
  const int32_t fd = listenFd_.load();
  if (fd < 0) return;
  uint8_t* datagram = parser_->datagram;
  while (!main_->stopRequested()) {
    short ready = 0;
    if (main_->wake.wait(kWaitMs, fd, POLLIN, &ready) || !(ready & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (transport_ == UecpSettings::kUdp) {
      const ssize_t n = recvfrom(fd, datagram, sizeof parser_->datagram, 0,
                                 reinterpret_cast<sockaddr*>(&peer), &len);
      if (n <= 0) continue;
      if (!admitted(ntohl(peer.sin_addr.s_addr))) {
        settings_.inputs[input_].refusedCounter.fetch_add(1);
        continue;
      }
      settings_.inputs[input_].connected.store(1);
      // Each datagram stands alone.
      take(datagram, static_cast<size_t>(n));
      endStream();
      continue;
    }
    const int32_t c = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (!admitted(ntohl(peer.sin_addr.s_addr)) || handoffFd_.load() >= 0) {
      // Outside the whitelist, or the input already serves a peer.
      settings_.inputs[input_].refusedCounter.fetch_add(1);
      close(c);
      continue;
    }
    handoffFd_.store(c, std::memory_order_release);
    worker_->wake.post();
  }
}

void RdsRemoteServer::workerLoop() {
  uint8_t buffer[4096];
  while (!worker_->stopRequested()) {
    const int32_t fd = handoffFd_.load(std::memory_order_acquire);
    if (fd < 0) {
      // The listener posts the wake-up when it hands a connection over.
      worker_->wake.wait(kWaitMs);
      continue;
    }
    settings_.inputs[input_].connected.store(1);
    int64_t lastData = monotonicSeconds();
    while (!worker_->stopRequested()) {
      short ready = 0;
      // A post here is the stop's (or a hand-over's seen early): the loop's
      // condition decides.
      if (worker_->wake.wait(kWaitMs, fd, POLLIN, &ready)) continue;
      if (ready == 0) {
        if (monotonicSeconds() - lastData >= kIdleSeconds) break;
        continue;
      }
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      lastData = monotonicSeconds();
      take(buffer, static_cast<size_t>(n));
    }
    endStream();
    closeFd(handoffFd_);
    settings_.inputs[input_].connected.store(0);
    if (settings_.revertOnClose.load()) rds_.revertLive();
  }
}

void RdsRemoteServer::take(const uint8_t* data, size_t n) {
  UecpSettings::Input& in = settings_.inputs[input_];
  Parser& p = *parser_;
  if (mode_ == UecpSettings::kModeUecp) {
    p.frames.feed(
        data, n,
        [&](const uint8_t* frame, size_t length) {
          if (applyUecpFrame(frame, length, input_, rds_, settings_) == UecpResult::kTaken) {
            in.packetCounter.fetch_add(1);
          } else {
            in.refusedCounter.fetch_add(1);
          }
        },
        [&] { in.refusedCounter.fetch_add(1); });
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n') {
      if (p.overlong) {
        p.overlong = false;
      } else if (p.length > 0) {
        line(p.line, p.length);
      }
      p.length = 0;
      continue;
    }
    if (p.overlong) continue;
    if (p.length >= kMaxAsciiLine) {
      p.overlong = true;
      p.length = 0;
      in.refusedCounter.fetch_add(1);
      continue;
    }
    p.line[p.length++] = c;
  }
}

void RdsRemoteServer::endStream() {
  Parser& p = *parser_;
  // A last ASCII line without its end still counts (a datagram, nc -N).
  if (mode_ == UecpSettings::kModeAscii && !p.overlong && p.length > 0) line(p.line, p.length);
  p.length = 0;
  p.overlong = false;
  p.frames = UecpFrameReader();
}

void RdsRemoteServer::line(const char* text, size_t n) {
  UecpSettings::Input& in = settings_.inputs[input_];
  if (applyAsciiLine(text, n, input_, rds_, settings_) == AsciiResult::kTaken) {
    in.packetCounter.fetch_add(1);
  } else {
    in.refusedCounter.fetch_add(1);
  }
}

void ensureRdsRemoteServers(RdsRemoteServer* servers[4], RdsControl& rds, UecpSettings& settings) {
  for (int32_t k = 0; k < UecpSettings::kInputs; ++k) {
    const UecpSettings::Input& in = settings.inputs[k];
    const bool wanted = in.enable.load() && in.port.load() > 0 && in.port.load() < 65536;
    if (servers[k] && (!wanted || !servers[k]->matches())) {
      delete servers[k];
      servers[k] = nullptr;
    }
    if (wanted && !servers[k]) servers[k] = new RdsRemoteServer(k, rds, settings);
  }
}

void stopRdsRemoteServers(RdsRemoteServer* servers[4]) {
  for (int32_t k = 0; k < UecpSettings::kInputs; ++k) {
    delete servers[k];
    servers[k] = nullptr;
  }
}

}  // namespace quillon
