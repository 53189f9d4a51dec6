#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mpx_ip/audio_source.h"
#include "mpx_ip/encoder_cycle.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/trp_sender.h"
#include "support/tone_table.h"

namespace quillon::streamtest {

inline constexpr int32_t kInputRate = 192000;
inline constexpr int32_t kBlock = 2040;

// A UDP socket on 127.0.0.1 that collects whatever arrives.
class UdpCollector {
 public:
  UdpCollector() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  ~UdpCollector() { close(fd); }
  // Receives until `count` datagrams came or nothing came for `quietMs`.
  void collect(size_t count, int quietMs = 1500) {
    while (packets.size() < count) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) return;
      uint8_t buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) packets.emplace_back(buffer, buffer + n);
    }
  }
  int fd;
  int port;
  std::vector<std::vector<uint8_t>> packets;
};

// Feeds frames into the source's ring as the processing feed does. A
// running encoder thread may still be reading the frames a lap behind:
// the write waits until it has taken them (the feed itself would reset
// the source instead, which these tests do not want).
inline void writeFrames(AudioSource& source, const EncoderInputFrame* frames, int32_t n) {
  EncoderInputRing& r = source.ring;
  const uint64_t w = r.written.load(std::memory_order_relaxed);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.taken.load(std::memory_order_acquire) + kEncoderRingFrames - w <
         static_cast<uint64_t>(n)) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << "the encoder took no frames for 20 s: the ring stays full";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int32_t i = 0; i < n; ++i) r.frames[(w + i) % kEncoderRingFrames] = frames[i];
  r.written.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
  pthread_mutex_lock(&r.lock);
  r.pending += n;
  pthread_mutex_unlock(&r.lock);
  pthread_cond_broadcast(&r.ready);
}

// Three tones: main 1, main 2 and the side signal.
struct Tones {
  double a1 = 0.5, f1 = 1000.0;
  double a2 = 0.3, f2 = 700.0;
  double as = 0.1, fs = 2000.0;
  double rds = 0.0;  // amplitude of a biphase RDS stream 0 of rdsBit()
  // Amplitudes of streams 1 to 3, of rdsBitOf(k, ...), and where in time
  // every stream's bits start (seconds).
  double rdsMore[3] = {};
  double rdsStart = 0.0;
};

// The data bits of the test's RDS stream, bit k from a hash of k.
inline uint8_t rdsBit(int64_t k) {
  return static_cast<uint8_t>((static_cast<uint64_t>(k) * 2654435761u >> 13) & 1u);
}

// Bit k of RDS stream `stream` (stream 0: rdsBit).
inline uint8_t rdsBitOf(int32_t stream, int64_t k) { return rdsBit(k + 7919 * stream); }

// One period of the sine of `hz` at the input rate, kept for the thread's
// later blocks (the tests feed tens of seconds, block by block).
inline const ToneTable& inputSine(double hz) {
  thread_local std::map<double, ToneTable> tables;
  auto it = tables.find(hz);
  if (it == tables.end()) it = tables.emplace(hz, ToneTable(hz, kInputRate)).first;
  return it->second;
}

inline std::vector<EncoderInputFrame> makeFrames(const Tones& t, int64_t first, int32_t n) {
  std::vector<EncoderInputFrame> frames(n);
  const ToneTable &s1 = inputSine(t.f1), &s2 = inputSine(t.f2), &ss = inputSine(t.fs);
  for (int32_t i = 0; i < n; ++i) {
    const double time = static_cast<double>(first + i) / kInputRate;
    EncoderInputFrame& f = frames[i];
    f = EncoderInputFrame{};
    f.channel0 = static_cast<float>(t.a1 * s1.at(first + i));
    f.channel1 = static_cast<float>(t.a2 * s2.at(first + i));
    f.correction = static_cast<float>(t.as * ss.at(first + i));
    // 19 kHz pilot cycles modulo 4, reduced in integers.
    f.pilotPhase = static_cast<float>(static_cast<double>(19000 * (first + i) % (4 * kInputRate)) /
                                      kInputRate);
    f.reserved = 1.0f;
    for (int32_t k = 0; k < 4; ++k) {
      const double a = k == 0 ? t.rds : t.rdsMore[k - 1];
      if (a <= 0.0) continue;
      // Biphase: a full sine period per bit, its sign the bit's.
      const double bits = 1187.5 * (time - t.rdsStart);
      const double sign = rdsBitOf(k, static_cast<int64_t>(std::floor(bits))) ? 1.0 : -1.0;
      f.data[k] = static_cast<float>(a * sign * std::sin(2 * M_PI * (bits - std::floor(bits))));
    }
  }
  return frames;
}

inline void waitForDestinations(TRPSender& sender, int32_t count) {
  for (int i = 0; i < 300 && sender.destinationCount() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The sender's one destination: the collector's port on 127.0.0.1.
inline void sendToCollector(TRPSender& sender, const UdpCollector& collector) {
  char port[16];
  std::snprintf(port, sizeof port, "%d", collector.port);
  sender.addDestination("127.0.0.1", port, 1, 0, "", false, "");
  waitForDestinations(sender, 1);
}

inline const uint8_t kKeyBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The codec's output of a run: per block and signal the encoder's own
// reconstruction, and the input samples at the codec rate.
struct StreamRun {
  std::vector<std::vector<double>> expected[3];
  std::vector<double> input[3];
  std::vector<std::vector<uint8_t>> packets;
};

// Called before block b is written into the source's ring.
using BlockHook = std::function<void(int32_t b, EncoderCycle& cycle, AudioSource& source)>;

// Codes `blocks` blocks of the tones synchronously (no encoder thread) and
// collects the packets that reach a UDP socket; `wanted` packets expected.
inline void runStream(TesselConfig& config, const Tones& tones, int32_t blocks, size_t wanted,
                      StreamRun& run, bool mono = false, const BlockHook& hook = {}) {
  UdpCollector collector;
  TRPSender sender(config);
  sendToCollector(sender, collector);
  AudioSource source(&config.logger, kInputRate, 38400);
  EncoderCycle cycle(source, config, sender, false);
  for (int32_t b = 0; b < blocks; ++b) {
    const auto frames = makeFrames(tones, static_cast<int64_t>(b) * kBlock, kBlock);
    for (int32_t i = 0; i < kBlock; i += 5) {
      const float m = mono ? (frames[i].channel0 + frames[i].channel1) * 0.5f : 0.0f;
      run.input[0].push_back(mono ? m : frames[i].channel0);
      run.input[1].push_back(mono ? m : frames[i].channel1);
      run.input[2].push_back(frames[i].correction);
    }
    if (hook) hook(b, cycle, source);
    writeFrames(source, frames.data(), kBlock);
    cycle.encodeCycle(kBlock, kInputRate);
    if (!cycle.reconstruction(0)) return;
    for (int32_t k = 0; k < 3; ++k) {
      const double* y = cycle.reconstruction(k);
      run.expected[k].emplace_back(y, y + 408);
    }
    // Pace the sender a little: its ring holds 256 packets.
    if (b % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  collector.collect(wanted);
  run.packets = std::move(collector.packets);
}

}  // namespace quillon::streamtest
