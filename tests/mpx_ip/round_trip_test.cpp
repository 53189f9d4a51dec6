#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "mpx_ip/audio_source.h"
#include "mpx_ip/encoder_cycle.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/trp_sender.h"
#include "test_decoder.h"

namespace quillon {

namespace {

constexpr int32_t kInputRate = 192000;
constexpr int32_t kBlock = 2040;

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

// Feeds frames into the source's ring as the processing feed does.
void writeFrames(AudioSource& source, const EncoderInputFrame* frames, int32_t n) {
  EncoderInputRing& r = source.ring;
  const uint64_t w = r.written.load();
  for (int32_t i = 0; i < n; ++i) r.frames[(w + i) % kEncoderRingFrames] = frames[i];
  r.written.fetch_add(static_cast<uint64_t>(n));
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
};

std::vector<EncoderInputFrame> makeFrames(const Tones& t, int64_t first, int32_t n) {
  std::vector<EncoderInputFrame> frames(n);
  for (int32_t i = 0; i < n; ++i) {
    const double time = static_cast<double>(first + i) / kInputRate;
    EncoderInputFrame& f = frames[i];
    f = EncoderInputFrame{};
    f.channel0 = static_cast<float>(t.a1 * std::sin(2 * M_PI * t.f1 * time));
    f.channel1 = static_cast<float>(t.a2 * std::sin(2 * M_PI * t.f2 * time));
    f.correction = static_cast<float>(t.as * std::sin(2 * M_PI * t.fs * time));
    f.pilotPhase = static_cast<float>(std::fmod(19000.0 * time, 4.0));
    f.reserved = 1.0f;
  }
  return frames;
}

void waitForDestinations(TRPSender& sender, int32_t count) {
  for (int i = 0; i < 300 && sender.destinationCount() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Case {
  int32_t version;
  bool protect;
  bool mono;
  int32_t redundancyGroup, redundancy;
};

const uint8_t kKeyBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

// Blocks coded by the encoder cycle, sent through the transport to a UDP
// socket and rebuilt by the test's receiver: every decoded sample equals
// the encoder's own reconstruction bit for bit, and the tones come back
// within -40 dB of what went in (the side signal within the noise of its
// step floor).
TEST(MpxOverIp, RoundTrip) {
  const Case cases[] = {
      {2, false, false, 0, 0}, {1, false, false, 0, 0}, {2, true, false, 0, 0},
      {2, false, true, 0, 0},  {2, true, false, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " protect " << c.protect
                                    << " mono " << c.mono);
    TesselConfig config;
    config.logger.enabled = false;
    config.streamVersion = c.version;
    config.mono = c.mono;
    config.protectionEnabled = c.protect;
    config.redundancyGroupPackets = c.redundancyGroup;
    config.redundancyPackets = c.redundancy;
    std::snprintf(config.newKeyText, sizeof config.newKeyText, "%s",
                  "000102030405060708090a0b0c0d0e0f");
    UdpCollector collector;
    TRPSender sender(config);
    char port[16];
    std::snprintf(port, sizeof port, "%d", collector.port);
    sender.addDestination("127.0.0.1", port, 1, 0, "", false, "");
    waitForDestinations(sender, 1);
    AudioSource source(&config.logger, kInputRate, 38400);
    EncoderCycle cycle(source, config, sender, false);

    const Tones tones;
    const int32_t blocks = 120;  // more than one reset interval
    std::vector<std::vector<double>> expected[3];
    std::vector<double> input[3];
    for (int32_t b = 0; b < blocks; ++b) {
      const auto frames = makeFrames(tones, static_cast<int64_t>(b) * kBlock, kBlock);
      for (int32_t i = 0; i < kBlock; i += 5) {
        const float m = c.mono ? (frames[i].channel0 + frames[i].channel1) * 0.5f : 0.0f;
        input[0].push_back(c.mono ? m : frames[i].channel0);
        input[1].push_back(c.mono ? m : frames[i].channel1);
        input[2].push_back(frames[i].correction);
      }
      writeFrames(source, frames.data(), kBlock);
      cycle.encodeCycle(kBlock, kInputRate);
      const Encoder<double, 0>* codec = cycle.doubleCodec();
      ASSERT_NE(codec, nullptr);
      for (int32_t k = 0; k < 3; ++k) {
        expected[k].emplace_back(codec->reconstructed[k], codec->reconstructed[k] + 408);
      }
      // Pace the sender a little: the ring holds 256 packets.
      if (b % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const size_t perGroup = c.redundancyGroup > 0 ? c.redundancyGroup + c.redundancy : 1;
    const size_t wanted = c.redundancyGroup > 0
                              ? blocks + (blocks / c.redundancyGroup) * c.redundancy
                              : static_cast<size_t>(blocks);
    (void)perGroup;
    collector.collect(wanted);
    ASSERT_EQ(collector.packets.size(), wanted);

    testdecoder::Receiver receiver(c.protect ? kKeyBytes : nullptr);
    for (const auto& p : collector.packets) {
      receiver.take(p.data(), static_cast<int32_t>(p.size()));
    }
    EXPECT_EQ(receiver.dropped, 0);
    const std::vector<testdecoder::Block> decoded = receiver.finish();
    ASSERT_EQ(decoded.size(), static_cast<size_t>(blocks));
    EXPECT_TRUE(decoded[0].reset);
    int32_t resets = 0;
    for (int32_t b = 0; b < blocks; ++b) {
      resets += decoded[b].reset;
      for (int32_t i = 0; i < 408; ++i) {
        ASSERT_EQ(decoded[b].main1[i], expected[0][b][i]) << b << " " << i;
        if (!c.mono) {
          ASSERT_EQ(decoded[b].main2[i], expected[1][b][i]) << b << " " << i;
        }
        ASSERT_EQ(decoded[b].side[i], expected[2][b][i]) << b << " " << i;
      }
    }
    // One reset packet a second: 120 blocks of 10.625 ms give two or three.
    EXPECT_GE(resets, 2);
    EXPECT_LE(resets, 3);
    // Error against the input after the first second (the predictors
    // settle), relative to each signal's power.
    for (int32_t k = 0; k < 3; ++k) {
      if (c.mono && k == 1) continue;
      double signal = 0, error = 0;
      for (int32_t b = 94; b < blocks; ++b) {
        for (int32_t i = 0; i < 408; ++i) {
          const double x = input[k][b * 408 + i];
          const double y = k == 0 ? decoded[b].main1[i] : k == 1 ? decoded[b].main2[i] : decoded[b].side[i];
          signal += x * x;
          error += (x - y) * (x - y);
        }
      }
      const double db = 10 * std::log10(error / signal);
      std::printf("version %d signal %d: error %.1f dB\n", c.version, k, db);
      if (k < 2) {
        EXPECT_LT(db, -40.0) << k;
      } else {
        // The side signal is coded no finer than its step floor of 0.02:
        // about the noise of uniform rounding with that step (a wrong
        // reconstruction would be near the signal's own 0.07).
        const double rms = std::sqrt(error / (408.0 * (blocks - 94)));
        EXPECT_LT(rms, 1.25 * 0.02 / std::sqrt(12.0));
      }
    }
  }
}

}  // namespace quillon
