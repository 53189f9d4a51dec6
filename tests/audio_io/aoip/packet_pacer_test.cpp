#include "audio_io/aoip/packet_pacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace quillon {
namespace {

// A sender that sleeps exactly what the pacer says and sends in no time:
// the send times of `packets` packets, with the offset PTP adds at each
// read given by `offsetAt` (packet index) and the jump flag by `jumpAt`.
std::vector<int64_t> sendTimes(int64_t period, int32_t packets,
                               const std::function<int64_t(int32_t)>& offsetAt,
                               const std::function<bool(int32_t)>& jumpAt) {
  PacketPacer pacer(period);
  int64_t t = 5000000000;  // a monotonic clock some seconds after boot
  std::vector<int64_t> sent;
  for (int32_t i = 0; i < packets; ++i) {
    t += pacer.nextWait(t, offsetAt(i), jumpAt(i));
    sent.push_back(t);
  }
  return sent;
}

TEST(PacketPacer, PtpSteersTheMonotonicScheduleByABoundedShare) {
  // 48 frames at 48 kHz: 1 ms a packet; at most 1 ms / 500 = 2,000 ns of
  // correction per packet.
  const int64_t period = 1000000;
  const int64_t slack = 2000;
  auto never = [](int32_t) { return false; };
  struct Case {
    const char* what;
    std::function<int64_t(int32_t)> offset;
    std::function<bool(int32_t)> jump;
    int64_t firstInterval;  // between packets 1 and 2
    int64_t lastInterval;   // between the last two
    int64_t span;           // from packet 1 to packet 4,001
  };
  const Case cases[] = {
      {"a steady offset: one period", [](int32_t) { return int64_t{123456789}; }, never, period,
       period, 4000 * period},
      // The master's clock 100 ppm fast: 100 ns more offset per packet,
      // every packet 100 ns earlier.
      {"100 ppm of drift is followed exactly", [](int32_t i) { return int64_t{100} * i; }, never,
       period - 100, period - 100, 4000 * (period - 100)},
      // 4 ms of offset at packet 10, no jump (below 5 ms): paid back 2 us a
      // packet over 2,000 packets.
      {"a 4 ms step spread over 2,000 packets",
       [](int32_t i) { return i >= 10 ? int64_t{4000000} : 0; }, never, period, period,
       4000 * period - 4000000},
      // The offset at the ends of int64, every read: the schedule moves by
      // its bound at most.
      {"offsets at the ends of int64", [](int32_t i) { return i % 2 == 0 ? INT64_MAX : INT64_MIN; },
       never, period - slack, period - slack, 4000 * period},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> t = sendTimes(period, 4001, c.offset, c.jump);
    EXPECT_EQ(t[2] - t[1], c.firstInterval) << c.what;
    EXPECT_EQ(t[4000] - t[3999], c.lastInterval) << c.what;
    EXPECT_NEAR(static_cast<double>(t[4000] - t[0]), static_cast<double>(c.span), 2.0 * slack)
        << c.what;
    for (size_t i = 1; i < t.size(); ++i) {
      ASSERT_LE(t[i] - t[i - 1], period + slack) << c.what << " " << i;
      ASSERT_GE(t[i] - t[i - 1], period - slack) << c.what << " " << i;
    }
  }
}

// A jump the tracker reports drops the debt and keeps the schedule: however
// many jumps come and whatever their size, the packets stay one period
// apart (a jump that restarted the schedule one period from its read sent
// two packets at once: 500 jumps a second raised the rate by half).
TEST(PacketPacer, JumpsNeitherAddNorTakePackets) {
  const int64_t period = 1000000;
  struct Case {
    const char* what;
    std::function<int64_t(int32_t)> offset;
    std::function<bool(int32_t)> jump;
  };
  const Case cases[] = {
      {"one jump to the end of int64",
       [](int32_t i) { return i >= 5 ? int64_t{-9000000000000000000} : 0; },
       [](int32_t i) { return i == 5; }},
      {"a jump every other packet (500 a second)",
       [](int32_t i) { return (i / 2) % 2 == 0 ? int64_t{0} : int64_t{200000000}; },
       [](int32_t i) { return i > 0 && i % 2 == 0; }},
      {"a jump at every packet", [](int32_t i) { return int64_t{7000000} * (i % 3); },
       [](int32_t i) { return i > 0; }},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> t = sendTimes(period, 3001, c.offset, c.jump);
    for (size_t i = 1; i < t.size(); ++i) ASSERT_EQ(t[i] - t[i - 1], period) << c.what << " " << i;
  }
}

// A sender held back (5.5 periods late) sends the packets it owes at once,
// without a wait, until it has caught up; then one a period again. A jump
// seen at the late read changes nothing of that.
TEST(PacketPacer, ASenderThatFellBehindCatchesUpWithoutWaiting) {
  const int64_t period = 1000000;
  for (const bool jump : {false, true}) {
    PacketPacer pacer(period);
    int64_t t = 5000000000;
    EXPECT_EQ(pacer.nextWait(t, 0, false), 0);
    t += 5 * period + period / 2;  // the thread was not run for a while
    std::vector<int64_t> waits;
    for (int32_t i = 0; i < 8; ++i) {
      const int64_t wait = pacer.nextWait(t, jump ? 300000000 : 0, jump && i == 0);
      waits.push_back(wait);
      t += wait;
    }
    EXPECT_EQ(waits, (std::vector<int64_t>{0, 0, 0, 0, 0, period / 2, period, period})) << jump;
  }
}

}  // namespace
}  // namespace quillon
