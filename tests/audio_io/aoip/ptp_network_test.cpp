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

// The arrival times of the packets a multicast group gets, taken on a
// thread of its own until `finish`.
class ArrivalWatcher {
 public:
  explicit ArrivalWatcher(uint32_t group) {
    arrivals_.reserve(10000);
    thread_ = std::thread([this, group] {
      net_test::runInRealTime();
      const int fd = net_test::multicastReceiver(group, 5004);
      net_test::Datagram d;
      while (!stop_) {
        if (net_test::receive(fd, d, 50)) arrivals_.push_back(d.arrivalNs);
      }
      close(fd);
    });
  }
  ~ArrivalWatcher() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Packets that arrived in [from, from + 1 s); after `finish`.
  int64_t inSecondFrom(int64_t from) const {
    int64_t count = 0;
    for (int64_t a : arrivals_) count += a >= from && a < from + kSecond;
    return count;
  }

 private:
  std::vector<int64_t> arrivals_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The packet rate over the whole seconds [first, last) from `start`, at
// 1,000 packets a second. A schedule that adds packets runs ahead of the
// clock, so the count up to each second's end is at most 10 over nominal.
// A pacer or a watcher held back by a loaded machine (under the thread
// sanitizer a second of 966 and the next of 1,034) only falls behind and
// catches up: no single second is judged from below, the whole span is,
// within 0.2 %. The count from above starts a second before the span: the
// watcher stamps a packet when it reads it, so one held back at the end of
// that second moved its packets into the span (1,027 in its first second
// and 1,000 in each after, under the thread sanitizer on a loaded machine).
void expectPacketRate(const ArrivalWatcher& watcher, int64_t start, int64_t first, int64_t last,
                      const std::string& what) {
  const int64_t before = watcher.inSecondFrom(start + (first - 1) * kSecond);
  std::printf("%s, second %lld: %lld packets (the run-in)\n", what.c_str(),
              static_cast<long long>(first - 1), static_cast<long long>(before));
  int64_t total = 0;
  for (int64_t second = first; second < last; ++second) {
    const int64_t count = watcher.inSecondFrom(start + second * kSecond);
    total += count;
    EXPECT_LE(before + total, 1000 * (second + 2 - first) + 10)
        << what << ": packets from second " << first - 1 << " to the end of second " << second;
    std::printf("%s, second %lld: %lld packets\n", what.c_str(), static_cast<long long>(second),
                static_cast<long long>(count));
  }
  EXPECT_NEAR(static_cast<double>(total), 1000.0 * static_cast<double>(last - first), 10.0)
      << what << ": packets in seconds " << first << " to " << last;
}

// A network output at 48 kHz, 48 frames a packet (1,000 a second), paced
// by `clock`, opened.
bool openPacedOutput(SCLiveWireOutputDevice& output, PtpClock& clock) {
  output.ptpClock = &clock;
  output.sampleRate = {48000, 48000};
  return output.open();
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
// network output never runs ahead of 1,000 packets a second.
// (In the Aes67 suite: it runs with the tests timed against the clock.)
TEST(Aes67, HostileSyncsLeaveTheOutputsPacketRateAlone) {
  QL_RUN_IN_PRIVATE_NETWORK();
  const uint32_t group = net_test::ipv4("239.69.0.5");
  const uint32_t ptpGroup = net_test::ipv4("224.0.1.129");
  PtpClock clock;
  SCLiveWireOutputDevice output(net_test::scheme2("0.5"), 48, 2);
  ASSERT_TRUE(openPacedOutput(output, clock)) << output.errorText;

  ArrivalWatcher watcher(group);
  std::atomic<bool> stop{false};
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
  watcher.finish();
  output.stop();

  // Whole seconds from 1 s (the sender settled) to 7 s.
  expectPacketRate(watcher, start, 1, 7, "hostile Syncs");
  // The three stamps past the bound were refused; the clock follows the
  // master again.
  EXPECT_GE(clock.rejected.load(), 3u);
  EXPECT_EQ(clock.masterChanges.load(), 1u);
  EXPECT_EQ(clock.state.load(), kPtpLocked);
  EXPECT_LT(std::llabs(clock.offsetNs.load() - masterEpoch), 50000000LL);
}

// The followed master's clock jumps 100 and 500 times a second (each Sync
// 0.2 s off the one before, so the kept offset jumps at each): the network
// output keeps its 1,000 packets a second, since a jump only drops what
// the schedule owed. The listener's start (idle, listening, the first lock)
// prints no jump line; the jumps print at most one a second.
TEST(Aes67, ClockJumpsLeaveTheOutputsPacketRateAlone) {
  QL_RUN_IN_PRIVATE_NETWORK();
  const uint32_t group = net_test::ipv4("239.69.0.6");
  const uint32_t ptpGroup = net_test::ipv4("224.0.1.129");
  for (const int32_t jumpsPerSecond : {100, 500}) {
    PtpClock clock;
    SCLiveWireOutputDevice output(net_test::scheme2("0.6"), 48, 2);
    ASSERT_TRUE(openPacedOutput(output, clock)) << output.errorText;
    ArrivalWatcher watcher(group);
    std::atomic<bool> stop{false};
    testing::internal::CaptureStderr();
    const int64_t start = net_test::nowNs();
    output.start();
    // The master from 1 s on, at the output's start the listener idles and
    // listens only.
    const int64_t masterFrom = start + kSecond;
    const int64_t masterEpoch = int64_t{1700000000} * kSecond - start;
    std::thread master([&] {
      net_test::runInRealTime();
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      const int64_t interval = kSecond / jumpsPerSecond;
      uint16_t sequence = 0;
      for (int64_t at = masterFrom; !stop; at += interval) {
        while (!stop && net_test::nowNs() < at)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        const int64_t t = masterEpoch + net_test::nowNs() + (sequence % 2 == 0 ? 0 : 200000000);
        PtpMessage m;
        m.sequence = ++sequence;
        m.seconds = static_cast<uint64_t>(t / kSecond);
        m.nanoseconds = static_cast<uint32_t>(t % kSecond);
        net_test::sendTo(fd, ptpGroup, 319, m.bytes());
      }
      close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(7500));
    stop = true;
    master.join();
    watcher.finish();
    output.stop();
    const std::string log = testing::internal::GetCapturedStderr();

    // Whole seconds from 2 s (the master's jumps going on) to 7 s (the
    // jumps once added a packet each: 45 % more at 500 a second).
    expectPacketRate(watcher, start, 2, 7, std::to_string(jumpsPerSecond) + " jumps a second");
    EXPECT_EQ(clock.state.load(), kPtpLocked);
    EXPECT_EQ(clock.rejected.load(), 0u);
    // One line a second at most while the jumps go on (about 6.5 s of
    // them), and none for the listener's start: the first line comes only
    // after the master's first Sync.
    size_t lines = 0;
    for (size_t at = log.find("PTP: Time jump seen."); at != std::string::npos;
         at = log.find("PTP: Time jump seen.", at + 1))
      ++lines;
    EXPECT_GE(lines, 4u) << log;
    EXPECT_LE(lines, 8u) << log;
  }
}

}  // namespace
}  // namespace quillon
