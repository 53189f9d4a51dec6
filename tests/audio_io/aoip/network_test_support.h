#pragma once

// Test-side network pieces written apart from the device code: a multicast
// UDP socket, a packet watcher that reads the RTP header and L24 payload by
// itself, a relay that loses and reorders packets, and a recorder of a
// device's input ring.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/aoip/aes67_address.h"
#include "audio_io/device.h"

extern char** environ;

namespace quillon::net_test {

// The test's own packet threads run in real time beside the devices'
// threads, so that a busy machine does not starve them into false losses.
inline void runInRealTime() {
  sched_param p{};
  p.sched_priority = 20;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

inline uint32_t ipv4(const char* text) { return ntohl(inet_addr(text)); }

// A stream address of scheme 2 with the group written as `text`.
inline Aes67StreamAddress scheme2(const char* text) {
  Aes67StreamAddress a;
  a.scheme = 2;
  std::snprintf(a.groupText, sizeof a.groupText, "%s", text);
  return a;
}

inline int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A socket on `port` that joined `group` (host byte order) and sees only it.
inline int multicastReceiver(uint32_t group, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  const int zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
  setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(group);
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
  return fd;
}

struct Datagram {
  int64_t arrivalNs = 0;
  int tos = -1;
  std::vector<uint8_t> bytes;
};

// Waits up to `timeoutMs` for one datagram; false on time-out.
inline bool receive(int fd, Datagram& out, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  uint8_t buffer[2048];
  char control[64];
  iovec io{buffer, sizeof buffer};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(fd, &msg, 0);
  if (got < 0) return false;
  out.arrivalNs = nowNs();
  out.tos = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) out.tos = *CMSG_DATA(c);
  }
  out.bytes.assign(buffer, buffer + got);
  return true;
}

inline void sendTo(int fd, uint32_t group, int port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(group);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The RTP fields the checks read, parsed here from the bytes.
struct Rtp {
  int version, payloadType;
  uint16_t sequence;
  uint32_t timestamp, ssrc;
};
inline Rtp rtpOf(const std::vector<uint8_t>& b) {
  return {b[0] >> 6, b[1] & 0x7f, static_cast<uint16_t>((b[2] << 8) | b[3]),
          (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7],
          (uint32_t{b[8]} << 24) | (uint32_t{b[9]} << 16) | (uint32_t{b[10]} << 8) | b[11]};
}
// Sample `channel` of frame `frame` of an L24 payload, full scale 1.0.
inline double l24Sample(const std::vector<uint8_t>& b, int channels, int frame, int channel) {
  const size_t at = 12 + 3 * (static_cast<size_t>(frame) * channels + channel);
  int32_t v = (b[at] << 16) | (b[at + 1] << 8) | b[at + 2];
  if (v & 0x800000) v -= 0x1000000;
  return v / 8388608.0;
}

// A peer program running beside the test, from its argument list (no
// shell), its output thrown away; ended with SIGTERM when the object goes.
// A sender paced by the clock (FFmpeg's -re; `Pacing::clock`) runs at a
// low real-time priority where the right is given: a sender on the network
// has a machine of its own, and one that shares loaded cores with busy
// processes sends its packets past the receiver's late allowance, gaps no
// receiver can fill. (Not a decoder that runs flat out: at that priority
// it would hold its core from the test.)
enum class Pacing { none, clock };
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& words, Pacing pacing = Pacing::none) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t paced;
    posix_spawnattr_init(&paced);
    if (pacing == Pacing::clock) posix_spawnattr_setflags(&paced, POSIX_SPAWN_SETSCHEDULER);
    posix_spawnattr_setschedpolicy(&paced, SCHED_FIFO);
    sched_param priority{};
    priority.sched_priority = 5;
    posix_spawnattr_setschedparam(&paced, &priority);
    if (posix_spawnp(&pid_, argv[0], &actions, &paced, argv.data(), environ) != 0 &&
        posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&paced);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Peer() { end(); }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the program to end by itself; its exit status or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // True once the program has ended by itself (it is reaped then).
  bool exited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Copies what a device writes into its input ring (per channel, full scale
// 1.0) while it runs.
class RingRecorder {
 public:
  RingRecorder(SCDevice& device, int channels) : device_(device), channels_(channels) {
    samples.resize(static_cast<size_t>(channels));
    last_ = device.inputRing->writePos.load();
    thread_ = std::thread([this] { run(); });
  }
  ~RingRecorder() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void clear() { clear_ = true; }
  size_t frames() const { return frames_.load(); }
  std::vector<std::vector<double>> samples;

 private:
  void run() {
    const DeviceInputRing& ring = *device_.inputRing;
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const int32_t w = ring.writePos.load(std::memory_order_acquire);
      const int32_t mask = ring.size - 1;
      if (clear_.exchange(false)) {
        for (auto& c : samples) c.clear();
        frames_ = 0;
      }
      for (int32_t k = last_; k != w; k = (k + 1) & mask) {
        for (int c = 0; c < channels_; ++c) {
          samples[static_cast<size_t>(c)].push_back(loadRingSample(ring.channelBuffer[c], k) /
                                                    32768.0);
        }
        ++frames_;
      }
      last_ = w;
    }
  }
  SCDevice& device_;
  int channels_;
  int32_t last_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> clear_{false};
  std::atomic<size_t> frames_{0};
  std::thread thread_;
};

// Silent runs of at least `minimum` samples: their lengths.
inline std::vector<size_t> silentRuns(const std::vector<double>& x, size_t minimum) {
  std::vector<size_t> runs;
  size_t n = 0;
  for (double v : x) {
    if (v == 0.0) {
      ++n;
      continue;
    }
    if (n >= minimum) runs.push_back(n);
    n = 0;
  }
  if (n >= minimum) runs.push_back(n);
  return runs;
}

// FFmpeg sending a stereo sine as L24 RTP (payload type 96) to `url`.
inline std::vector<std::string> ffmpegToneSender(
    int frequency, const std::string& url = "rtp://239.69.0.1:5004?pkt_size=300&ttl=1") {
  return {"ffmpeg",
          "-hide_banner",
          "-loglevel",
          "error",
          "-re",
          "-f",
          "lavfi",
          "-i",
          "sine=f=" + std::to_string(frequency) + ":r=48000",
          "-ac",
          "2",
          "-c:a",
          "pcm_s24be",
          "-payload_type",
          "96",
          "-f",
          "rtp",
          url};
}

// The same through FFmpeg's announcing muxer: SAP announcements of the
// stream (session name `title`) to 239.255.255.255, the stream to `url`
// ("sap://group:port?announce_addr=239.255.255.255").
inline std::vector<std::string> ffmpegSapAnnouncer(int frequency, const std::string& title,
                                                   const std::string& url) {
  std::vector<std::string> words = ffmpegToneSender(frequency, url);
  words.insert(words.end() - 3, {"-metadata", "title=" + title});
  words[words.size() - 2] = "sap";
  return words;
}

}  // namespace quillon::net_test
