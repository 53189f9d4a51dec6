#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mpx_ip/transport/rist_link.h"
#include "stream_fixture.h"

extern char** environ;

namespace quillon {

using namespace streamtest;

namespace {

// The first program of that name on the search path.
std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= all.size()) {
    const size_t end = std::min(all.find(':', at), all.size());
    const std::string candidate = all.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// The RIST receiver of the tools, started without a shell and ended by
// its process id.
class RistReceiver {
 public:
  RistReceiver(const std::string& program, const std::string& input, const std::string& output) {
    std::vector<std::string> args = {program, "-i", input, "-o", output, "-S", "0", "-v", "2"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  }
  ~RistReceiver() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  pid_t pid = -1;
};

int32_t freeUdpPort() {
  UdpCollector probe;
  return probe.port;  // closed again: free for the tools
}

}  // namespace

// Packets to a RIST destination come out of the tools' receiver as the
// same datagrams that a plain UDP destination of the same sender gets:
// mode 21 (the sender calls the listening receiver) and mode 22 (the
// sender listens, the receiver calls).
TEST(MpxOverIp, RistLoopback) {
  const std::string program = findProgram("ristreceiver");
  ASSERT_FALSE(program.empty()) << "ristreceiver (package rist-tools) is needed";
  for (int32_t mode : {21, 22}) {
    SCOPED_TRACE(mode);
    TesselConfig config;
    config.logger.enabled = false;
    config.streamVersion = 3;
    UdpCollector direct, viaRist;
    const int32_t ristPort = freeUdpPort();
    const std::string out = "udp://127.0.0.1:" + std::to_string(viaRist.port);
    const std::string in = mode == 21 ? "rist://@127.0.0.1:" + std::to_string(ristPort)
                                      : "rist://127.0.0.1:" + std::to_string(ristPort);
    RistReceiver receiver(program, in, out);
    ASSERT_GT(receiver.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TRPSender sender(config);
    char port[16];
    std::snprintf(port, sizeof port, "%d", direct.port);
    sender.addDestination("127.0.0.1", port, 1, 0, "", false, "");
    std::snprintf(port, sizeof port, "%d", ristPort);
    sender.addDestination("127.0.0.1", port, 1, mode, "", false, "");
    waitForDestinations(sender, 2);
    AudioSource source(&config.logger, kInputRate, 38400);
    EncoderCycle cycle(source, config, sender, false);
    const int32_t blocks = 200;  // about 2 s, paced like real time
    const auto start = std::chrono::steady_clock::now();
    for (int32_t b = 0; b < blocks; ++b) {
      const auto frames = makeFrames(Tones{}, static_cast<int64_t>(b) * kBlock, kBlock);
      writeFrames(source, frames.data(), kBlock);
      cycle.encodeCycle(kBlock, kInputRate);
      std::this_thread::sleep_until(start + std::chrono::microseconds(10625 * (b + 1)));
    }
    direct.collect(blocks, 1000);
    viaRist.collect(blocks, 2000);
    ASSERT_EQ(direct.packets.size(), static_cast<size_t>(blocks));
    // The link takes a moment to come up; from its first packet on every
    // one arrives, in order and unchanged.
    ASSERT_GT(viaRist.packets.size(), static_cast<size_t>(blocks / 2));
    const auto first =
        std::find(direct.packets.begin(), direct.packets.end(), viaRist.packets.front());
    ASSERT_NE(first, direct.packets.end());
    const auto offset = static_cast<size_t>(first - direct.packets.begin());
    std::printf("mode %d: %zu of %d packets through RIST, from packet %zu on\n", mode,
                viaRist.packets.size(), blocks, offset);
    ASSERT_EQ(viaRist.packets.size(), direct.packets.size() - offset);
    for (size_t i = 0; i < viaRist.packets.size(); ++i) {
      ASSERT_EQ(viaRist.packets[i], direct.packets[offset + i]) << i;
    }
  }
}

}  // namespace quillon

namespace quillon {

// Nine "Socket error!" lines in a row change nothing, the tenth asks for
// the link rebuilt; any other line starts the count again.
TEST(RistLink, TenSocketErrorsInARowReconnect) {
  TesselConfig config;
  config.logger.enabled = false;
  DestinationSettings settings;
  std::snprintf(settings.host, sizeof settings.host, "%s", "127.0.0.1");
  std::snprintf(settings.port, sizeof settings.port, "%s", "9");
  settings.ristMode = 21;
  RistLink link(config, settings);
  int32_t asked = 0;
  link.onReconnect = [&] { ++asked; };
  for (int32_t i = 0; i < 9; ++i) link.onLog(3, "[ERROR] Socket error!\n");
  EXPECT_EQ(asked, 0);
  link.onLog(5, "Peer connected");
  for (int32_t i = 0; i < 9; ++i) link.onLog(3, "Socket error!");
  EXPECT_EQ(asked, 0);
  link.onLog(3, "Socket error!");
  EXPECT_EQ(asked, 1);
  for (int32_t i = 0; i < 10; ++i) link.onLog(3, "Socket error!");
  EXPECT_EQ(asked, 2);
}

// A destination rebuilt in place keeps its id and goes on receiving; an
// erase of that id afterwards removes it (no second copy stays behind).
TEST(TransportDestinations, ReconnectKeepsTheDestination) {
  TesselConfig config;
  config.logger.enabled = false;
  UdpCollector collector;
  TRPSender sender(config);
  char port[16];
  std::snprintf(port, sizeof port, "%d", collector.port);
  const int32_t id = sender.addDestination("127.0.0.1", port, 1, 0, "", false, "");
  waitForDestinations(sender, 1);
  sender.reconnectDestination(id);
  for (int i = 0; i < 300 && sender.reconnects.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(sender.reconnects.load(), 1);
  EXPECT_EQ(sender.destinationCount(), 1);
  const uint8_t packet[8] = {3, 0, 1, 2, 3, 4, 5, 6};
  sender.send(packet, sizeof packet, 0, 1);
  collector.collect(1, 1000);
  ASSERT_EQ(collector.packets.size(), 1u);
  sender.eraseDestination(id);
  for (int i = 0; i < 300 && sender.destinationCount() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(sender.destinationCount(), 0);
}

}  // namespace quillon
