#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../audio_io_helpers.h"
#include "audio_io/aoip/ptp_clock.h"
#include "audio_io/devices/livewire_output_device.h"
#include "network_test_support.h"
#include "private_network.h"
#include "ptp_message.h"

namespace quillon {
namespace {

using net_test::Peer;
using private_network::runProgram;

int64_t realtimeNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// ptp4l as the only master, in a second namespace behind a veth pair: the
// listener locks and its time follows the master's real-time clock.
TEST(Ptp, LocksToPtp4l) {
  QL_RUN_IN_PRIVATE_NETWORK();
  if (runProgram({"sh", "-c", "command -v ptp4l >/dev/null"}) != 0) {
    QL_SKIP_WITHOUT("ptp4l (linuxptp) is not installed");
  }
  // The master's namespace: a process that only waits, and the veth's far end.
  Peer holder({"unshare", "-n", "--", "sleep", "60"});
  ASSERT_TRUE(holder.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string pid = std::to_string(holder.pid());
  auto inMaster = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"nsenter", "-t", pid, "-n", "--"});
    return runProgram(words);
  };
  ASSERT_EQ(runProgram({"ip", "link", "add", "qlptp0", "type", "veth", "peer", "name", "qlptp1"}),
            0);
  ASSERT_EQ(runProgram({"ip", "link", "set", "qlptp1", "netns", pid}), 0);
  ASSERT_EQ(runProgram({"ip", "addr", "add", "10.77.0.1/24", "dev", "qlptp0"}), 0);
  ASSERT_EQ(runProgram({"ip", "link", "set", "qlptp0", "up"}), 0);
  ASSERT_EQ(runProgram({"ip", "route", "add", "224.0.1.129/32", "dev", "qlptp0"}), 0);
  ASSERT_EQ(inMaster({"ip", "link", "set", "lo", "up"}), 0);
  ASSERT_EQ(inMaster({"ip", "addr", "add", "10.77.0.2/24", "dev", "qlptp1"}), 0);
  ASSERT_EQ(inMaster({"ip", "link", "set", "qlptp1", "up"}), 0);

  char folder[] = "/tmp/ql-ptp-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string config = std::string(folder) + "/master.cfg";
  std::ofstream(config) << "[global]\nmasterOnly 1\nlogSyncInterval -3\nlogAnnounceInterval -2\n"
                           "announceReceiptTimeout 2\ndomainNumber 0\n";
  Peer master({"nsenter", "-t", pid, "-n", "--", "ptp4l", "-i", "qlptp1", "-S", "-f", config});
  ASSERT_TRUE(master.started());

  PtpClock clock;
  clock.addUser();
  const int64_t start = net_test::nowNs();
  while (clock.state.load() != kPtpLocked && net_test::nowNs() - start < 10000000000LL) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(clock.state.load(), kPtpLocked);
  // Let the kept offset settle on the master's Syncs (eight a second).
  std::this_thread::sleep_for(std::chrono::seconds(2));
  PtpJumpTracker tracker;
  const int64_t before = realtimeNs();
  const int64_t ptp = getPtpTime(clock, tracker);
  const int64_t after = realtimeNs();
  const int64_t difference = ptp - (before + after) / 2;
  EXPECT_LT(std::llabs(difference), 1000000)
      << "PTP time minus the real-time clock: " << difference << " ns";
  clock.removeUser();
  master.end();
  holder.end();
  std::remove(config.c_str());
  rmdir(folder);
}

// A host on the group sends Syncs: with no master on the network a stamp
// 0.85 s below INT64_MAX, then one of the year 2223 (taken: it becomes the
// master), the first again; the real master, sending eight Syncs a second
// from 3 s on, is taken 3 s after the host's last Sync taken; then the host
// copies the master's identity: the first stamp again, then the year 2223
// (taken at once, the master's next Sync 125 ms later jumps back). The
// network output keeps 1,000 packets a second within 1 % all along.
// (In the Aes67 suite: it runs with the tests timed against the clock.)
TEST(Aes67, HostileSyncsLeaveTheOutputsPacketRateAlone) {
  QL_RUN_IN_PRIVATE_NETWORK();
  const uint32_t group = net_test::ipv4("239.69.0.5");
  const uint32_t ptpGroup = net_test::ipv4("224.0.1.129");
  PtpClock clock;
  SCLiveWireOutputDevice output(net_test::scheme2("0.5"), 48, 2);
  output.ptpClock = &clock;
  output.sampleRate = {48000, 48000};
  ASSERT_TRUE(output.open()) << output.errorText;

  std::vector<int64_t> arrivals;
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    net_test::runInRealTime();
    const int fd = net_test::multicastReceiver(group, 5004);
    net_test::Datagram d;
    while (!stop) {
      if (net_test::receive(fd, d, 50)) arrivals.push_back(d.arrivalNs);
    }
    close(fd);
  });
  const int64_t start = net_test::nowNs();
  const int64_t masterEpoch = int64_t{1700000000} * kSecond - start;
  std::thread peers([&] {
    net_test::runInRealTime();
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct Hostile {
      int64_t atNs;
      uint8_t sourceId;
      uint64_t seconds;
      uint32_t nanoseconds;
    };
    const Hostile hostile[] = {{1500000000, 9, 9223372035, 999999999},
                               {2500000000, 9, 7999999999, 0},
                               {3000000000, 9, 9223372035, 999999999},
                               {6000000000, 1, 9223372035, 999999999},
                               {6500000000, 1, 7999999999, 0}};
    size_t next = 0;
    uint16_t sequence = 0;
    int64_t nextSync = start + 3 * kSecond;
    while (!stop) {
      const int64_t now = net_test::nowNs();
      if (next < std::size(hostile) && now - start >= hostile[next].atNs) {
        PtpMessage m;
        m.sequence = sequence;
        m.sourceId = hostile[next].sourceId;
        m.seconds = hostile[next].seconds;
        m.nanoseconds = hostile[next].nanoseconds;
        net_test::sendTo(fd, ptpGroup, 319, m.bytes());
        ++next;
      }
      if (now - start >= 3 * kSecond && now >= nextSync) {
        const int64_t t = masterEpoch + now;
        PtpMessage m;
        m.sequence = ++sequence;
        m.seconds = static_cast<uint64_t>(t / kSecond);
        m.nanoseconds = static_cast<uint32_t>(t % kSecond);
        net_test::sendTo(fd, ptpGroup, 319, m.bytes());
        nextSync += 125000000;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
  });
  output.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(7500));
  stop = true;
  peers.join();
  watcher.join();
  output.stop();

  // Whole seconds from 1 s (the sender settled) to 7 s.
  for (int64_t second = 1; second < 7; ++second) {
    int64_t count = 0;
    for (int64_t a : arrivals) {
      if (a - start >= second * kSecond && a - start < (second + 1) * kSecond) ++count;
    }
    EXPECT_NEAR(static_cast<double>(count), 1000.0, 10.0) << "packets in second " << second;
    std::printf("second %lld: %lld packets\n", static_cast<long long>(second),
                static_cast<long long>(count));
  }
  // The three stamps past the bound were refused; the clock follows the
  // master again.
  EXPECT_GE(clock.rejected.load(), 3u);
  EXPECT_EQ(clock.masterChanges.load(), 1u);
  EXPECT_EQ(clock.state.load(), kPtpLocked);
  EXPECT_LT(std::llabs(clock.offsetNs.load() - masterEpoch), 50000000LL);
}

}  // namespace
}  // namespace quillon
