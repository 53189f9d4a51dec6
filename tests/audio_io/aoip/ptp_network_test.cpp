#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "audio_io/aoip/ptp_clock.h"
#include "network_test_support.h"
#include "private_network.h"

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
    GTEST_SKIP() << "ptp4l (linuxptp) is not installed";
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

}  // namespace
}  // namespace quillon
