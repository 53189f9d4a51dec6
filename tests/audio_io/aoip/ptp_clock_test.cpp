#include "audio_io/aoip/ptp_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../audio_io_helpers.h"
#include "audio_io/aoip/aes67_address.h"
#include "ptp_message.h"

namespace quillon {
namespace {

void deliver(PtpClock& clock, const PtpMessage& m, int64_t arrivalNs) {
  const std::vector<uint8_t> b = m.bytes();
  clock.handleMessage(b.data(), static_cast<int32_t>(b.size()), arrivalNs, m.type == 0);
}

TEST(Ptp, MessagesThatMoveTheClockAndMessagesThatDoNot) {
  // Each case starts from a clock locked by a one-step Sync of master 1:
  // offset = 1000 s - 5 s of local time.
  struct Case {
    const char* what;
    std::vector<PtpMessage> messages;  // one every 100 ms of local time
    int64_t offsetChange;              // of the kept offset, ns
  };
  auto sync = [](uint64_t s, uint32_t ns, uint16_t seq, bool twoStep = false, uint8_t id = 1) {
    PtpMessage m;
    m.seconds = s;
    m.nanoseconds = ns;
    m.sequence = seq;
    m.twoStep = twoStep;
    m.sourceId = id;
    return m;
  };
  auto follow = [](uint64_t s, uint32_t ns, uint16_t seq, uint8_t id = 1) {
    PtpMessage m;
    m.type = 8;
    m.seconds = s;
    m.nanoseconds = ns;
    m.sequence = seq;
    m.sourceId = id;
    return m;
  };
  // Local time of message i is 5 s + (i + 1) x 100 ms; master time moves
  // with it plus `extra` ns.
  auto at = [](int i, int64_t extra) {
    const int64_t t = 1000 * kSecond + (i + 1) * 100000000LL + extra;
    return std::pair<uint64_t, uint32_t>(t / kSecond, static_cast<uint32_t>(t % kSecond));
  };
  auto syncAt = [&](int i, int64_t extra, bool twoStep = false, uint8_t id = 1, int seq = -1) {
    auto [s, ns] = at(i, extra);
    return sync(s, ns, static_cast<uint16_t>(seq < 0 ? i + 10 : seq), twoStep, id);
  };
  auto followAt = [&](int i, int64_t extra, int seq, uint8_t id = 1) {
    auto [s, ns] = at(i, extra);
    return follow(s, ns, static_cast<uint16_t>(seq), id);
  };
  PtpMessage v1 = syncAt(0, 150000000);
  v1.version = 1;
  PtpMessage domain3 = syncAt(0, 150000000);
  domain3.domain = 3;
  PtpMessage shortOne = syncAt(0, 150000000);
  shortOne.length = 43;
  const std::vector<Case> cases = {
      {"one-step Sync 150 ms away jumps", {syncAt(0, 150000000)}, 150000000},
      {"two-step Sync alone changes nothing", {syncAt(0, 150000000, true)}, 0},
      {"two-step Sync and its Follow_Up",
       {syncAt(0, 0, true), followAt(0, 150000000, 10)},
       150000000},
      {"Follow_Up of another sequence", {syncAt(0, 0, true), followAt(0, 150000000, 11)}, 0},
      {"Follow_Up of another source", {syncAt(0, 0, true), followAt(0, 150000000, 10, 2)}, 0},
      {"Follow_Up with a zero stamp", {syncAt(0, 0, true), follow(0, 0, 10)}, 0},
      {"PTPv1 ignored", {v1}, 0},
      {"wrong domain ignored", {domain3}, 0},
      {"short packet ignored", {shortOne}, 0},
      {"second master ignored", {syncAt(0, 150000000, false, 2)}, 0},
      // 50 ms away right after a jump: weight 0.025, mean deviation
      // 1.25 ms, limit 0.25 x 1.25 ms / 0.025 = 12.5 ms.
      {"smoothed step", {syncAt(0, 150000000), syncAt(1, 200000000)}, 162500000},
  };
  for (const Case& c : cases) {
    PtpClock clock;
    deliver(clock, sync(1000, 0, 1), 5 * kSecond);
    ASSERT_EQ(clock.state.load(), kPtpLocked) << c.what;
    ASSERT_EQ(clock.offsetNs.load(), 995 * kSecond) << c.what;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      deliver(clock, c.messages[i], 5 * kSecond + (static_cast<int64_t>(i) + 1) * 100000000LL);
    }
    EXPECT_EQ(clock.offsetNs.load() - 995 * kSecond, c.offsetChange) << c.what;
  }
}

TEST(Ptp, StampsPastTheYear2223AreRefused) {
  // Any host on the group may send these. From a clock locked at 995 s of
  // offset, each is refused with the clock as it was, or (the bound itself)
  // taken exactly; a normal Sync 150 ms away afterwards jumps to it at once.
  struct Case {
    const char* what;
    uint64_t seconds;
    uint32_t nanoseconds;
    int64_t arrivalNs;
    bool twoStep;  // the stamp comes in the Follow_Up
    bool taken;
  };
  // The bound: the year 2223, its time in nanoseconds at least 30 years
  // (of 365.25 days) below INT64_MAX.
  const uint64_t bound = 8000000000;
  static_assert(PtpClock::kMaxStampSeconds == bound);
  static_assert(INT64_MAX / kSecond - static_cast<int64_t>(bound) > 30 * 31557600);
  const Case cases[] = {
      {"48-bit seconds all ones", (uint64_t{1} << 48) - 1, 0, 6 * kSecond, false, false},
      {"the same in a Follow_Up", (uint64_t{1} << 48) - 1, 0, 6 * kSecond, true, false},
      {"past the bound, late arrival", 9223372037, 0, 1000000 * kSecond, false, false},
      {"0.85 s below INT64_MAX", 9223372035, 999999999, 6 * kSecond, false, false},
      {"the bound, last nanosecond", bound, 999999999, 6 * kSecond, false, true},
      {"one past the bound", bound + 1, 0, 6 * kSecond, false, false},
      {"nanoseconds of a whole second", 1000, 1000000000, 6 * kSecond, false, false},
      {"nanoseconds all ones", 1000, 0xFFFFFFFFu, 6 * kSecond, true, false},
  };
  for (const Case& c : cases) {
    PtpClock clock;
    PtpMessage m;
    m.seconds = 1000;
    deliver(clock, m, 5 * kSecond);
    ASSERT_EQ(clock.offsetNs.load(), 995 * kSecond);
    const uint32_t rejectedBefore = clock.rejected.load();
    m.sequence = 1;
    m.twoStep = c.twoStep;
    m.seconds = c.twoStep ? 0 : c.seconds;
    m.nanoseconds = c.twoStep ? 0 : c.nanoseconds;
    deliver(clock, m, c.arrivalNs);
    if (c.twoStep) {
      PtpMessage f;
      f.type = 8;
      f.sequence = 1;
      f.seconds = c.seconds;
      f.nanoseconds = c.nanoseconds;
      deliver(clock, f, 0);
    }
    EXPECT_EQ(clock.state.load(), kPtpLocked) << c.what;
    if (c.taken) {
      // Seconds x 10^9 + nanoseconds - arrival, each step checked (no
      // 128-bit type on 32-bit ARM).
      int64_t expected = 0;
      const bool fits = !__builtin_mul_overflow(c.seconds, kSecond, &expected) &&
                        !__builtin_add_overflow(expected, int64_t{c.nanoseconds}, &expected) &&
                        !__builtin_sub_overflow(expected, c.arrivalNs, &expected);
      ASSERT_TRUE(fits) << c.what;
      EXPECT_EQ(clock.offsetNs.load(), expected) << c.what;
      EXPECT_EQ(clock.rejected.load(), rejectedBefore) << c.what;
    } else {
      EXPECT_EQ(clock.offsetNs.load(), 995 * kSecond) << c.what;
      EXPECT_EQ(clock.rawOffsetNs.load(), 995 * kSecond) << c.what;
      EXPECT_EQ(clock.rejected.load(), rejectedBefore + 1) << c.what;
    }
    PtpJumpTracker tracker;
    getPtpTime(clock, tracker);
    PtpMessage normal;
    normal.sequence = 2;
    normal.seconds = 1002;
    normal.nanoseconds = 150000000;
    deliver(clock, normal, 7 * kSecond);
    EXPECT_EQ(clock.offsetNs.load(), 995 * kSecond + 150000000) << c.what;
    getPtpTime(clock, tracker);
    EXPECT_TRUE(tracker.jumped) << c.what;
  }
}

TEST(Ptp, AnotherMasterAfterThreeSecondsOfSilence) {
  PtpClock clock;
  PtpMessage m;
  m.seconds = 1000;
  m.sourceId = 1;
  deliver(clock, m, 5 * kSecond);
  m.sourceId = 2;
  m.seconds = 2000;
  deliver(clock, m, 5 * kSecond + 2900000000LL);  // 2.9 s: still ignored
  EXPECT_EQ(clock.offsetNs.load(), 995 * kSecond);
  deliver(clock, m, 8 * kSecond + 100000000LL);  // 3.1 s: taken
  EXPECT_EQ(clock.offsetNs.load(), 2000 * kSecond - 8 * kSecond - 100000000LL);
  EXPECT_EQ(clock.masterChanges.load(), 1u);
}

// A stranger on the group whose Syncs carry no time (a zero stamp, in the
// Sync or in its Follow_Up) never holds the free master slot: the real
// master, starting 0.5 s after it, is followed from its first Sync while
// the stranger goes on sending every 80 ms.
TEST(Ptp, AStrangerWithoutTimeLeavesTheMasterSlotFree) {
  struct Case {
    const char* what;
    bool twoStep;
  };
  const Case cases[] = {{"zero one-step Syncs", false}, {"zero Follow_Ups", true}};
  for (const Case& c : cases) {
    PtpClock clock;
    auto stranger = [&](int64_t at, uint16_t sequence) {
      PtpMessage m;
      m.sourceId = 9;
      m.sequence = sequence;
      m.twoStep = c.twoStep;
      deliver(clock, m, at);
      if (c.twoStep) {
        m.type = 8;
        deliver(clock, m, 0);
      }
    };
    uint16_t sequence = 0;
    int64_t t = 5 * kSecond;
    for (; t < 5 * kSecond + 500000000; t += 80000000) stranger(t, ++sequence);
    EXPECT_EQ(clock.state.load(), kPtpIdle) << c.what;
    int32_t masterSyncs = 0;
    int32_t masterRefused = 0;
    for (int64_t master = 5 * kSecond + 500000000; master < 9 * kSecond; master += 125000000) {
      for (; t < master; t += 80000000) stranger(t, ++sequence);
      PtpMessage m;
      m.sourceId = 1;
      m.sequence = static_cast<uint16_t>(++masterSyncs);
      m.seconds = static_cast<uint64_t>((master + 995 * kSecond) / kSecond);
      m.nanoseconds = static_cast<uint32_t>((master + 995 * kSecond) % kSecond);
      const uint32_t refusedBefore = clock.rejected.load();
      deliver(clock, m, master);
      masterRefused += clock.rejected.load() != refusedBefore;
    }
    EXPECT_EQ(masterRefused, 0) << c.what << ", of " << masterSyncs << " master Syncs";
    EXPECT_EQ(clock.state.load(), kPtpLocked) << c.what;
    EXPECT_EQ(clock.offsetNs.load(), 995 * kSecond) << c.what;
    EXPECT_GE(clock.rejected.load(), 40u) << c.what << ": the stranger's messages";
  }
}

TEST(Ptp, StepNeverBelowTenMicroseconds) {
  PtpClock clock;
  PtpMessage m;
  m.seconds = 1000;
  deliver(clock, m, 5 * kSecond);
  // Many measurements 1 ms away: each moves the offset by at least 10 us
  // while it is further than that, and never past the measurement.
  int64_t previous = clock.offsetNs.load();
  for (int i = 1; i <= 200; ++i) {
    m.seconds = 1000 + static_cast<uint64_t>(i);
    m.nanoseconds = 1000000;
    m.sequence = static_cast<uint16_t>(i);
    deliver(clock, m, (5 + i) * kSecond);
    const int64_t now = clock.offsetNs.load();
    const int64_t target = 995 * kSecond + 1000000;
    EXPECT_LE(now, target);
    if (previous < target) {
      EXPECT_GE(now - previous, std::min<int64_t>(10000, target - previous));
    }
    previous = now;
  }
  EXPECT_EQ(previous, 995 * kSecond + 1000000);
}

TEST(Ptp, JumpTrackerNotesStateAndOffsetChanges) {
  PtpClock clock;
  PtpJumpTracker t;
  getPtpTime(clock, t);
  EXPECT_TRUE(t.jumped);  // a new tracker differs from every state
  getPtpTime(clock, t);
  EXPECT_FALSE(t.jumped);
  clock.state = kPtpLocked;
  clock.offsetNs = 4000000;
  getPtpTime(clock, t);
  EXPECT_TRUE(t.jumped);  // the state changed
  EXPECT_EQ(t.lastStep, 4000000u);
  EXPECT_FALSE(t.lastStepDown);
  clock.offsetNs = 9000001;  // 5,000,001 ns later
  getPtpTime(clock, t);
  EXPECT_TRUE(t.jumped);
  clock.offsetNs = 4000001;  // exactly 5 ms back: no jump
  getPtpTime(clock, t);
  EXPECT_FALSE(t.jumped);
  EXPECT_EQ(t.lastStep, 5000000u);
  EXPECT_TRUE(t.lastStepDown);
  clock.rawOffsetNs = -7;
  getPtpTime(clock, t);
  EXPECT_EQ(t.lastRawStep, 7u);  // from 0, which the first call noted
  EXPECT_TRUE(t.lastRawStepDown);
}

// What the network output says "PTP: Time jump seen." for: a jump of the
// clock while it is locked, not the listener's start.
TEST(Ptp, OnlyALockedClockJumps) {
  struct Step {
    int32_t state;
    int64_t offset;
    bool jumped;
    bool lockedJump;
  };
  const Step steps[] = {
      {kPtpIdle, 0, true, false},                // a new tracker
      {kPtpListening, 0, true, false},           // the sockets listen
      {kPtpLocked, 995 * kSecond, true, false},  // the first lock
      {kPtpLocked, 995 * kSecond + 4000000, false, false},
      {kPtpLocked, 995 * kSecond + 200000000, true, true},
      {kPtpListening, 995 * kSecond + 200000000, true, false},  // listening again
  };
  PtpClock clock;
  PtpJumpTracker tracker;
  for (const Step& step : steps) {
    clock.state = step.state;
    clock.offsetNs = step.offset;
    const PtpReading r = readPtpClock(clock, tracker, 7 * kSecond);
    EXPECT_EQ(tracker.jumped, step.jumped) << step.state << " " << step.offset;
    EXPECT_EQ(r.lockedJump, step.lockedJump) << step.state << " " << step.offset;
  }
}

TEST(Aes67Address, GroupsOfTheFourSchemes) {
  struct Case {
    int32_t scheme;
    int32_t groupByte;
    uint16_t stream;
    const char* text;
    bool valid;
    uint32_t group;
  };
  const Case cases[] = {
      {1, 0, 0x1234, "", true, 0xefc01234},    // 239.192.18.52
      {2, 0, 0, "3.7", true, 0xef450307},      // 239.69.3.7
      {2, 0, 0, "5", true, 0xef450500},        // 239.69.5.0
      {2, 0, 0, "0.1", true, 0xef450001},      // 239.69.0.1
      {2, 0, 0, "300.1", true, 0xef452c01},    // 300 x 256 + 1 = 0x12c01
      {2, 0, 0, "9999999", true, 0xef457f00},  // no overflow: 9,999,999 x 256
      {2, 0, 0, "a.5", true, 0xef450005},      // x 0, y after the dot
      {0, 77, 0x0102, "", true, 0xef4d0102},   // 239.77.1.2
      {3, 0, 0xfffe, "", true, 0xef01fffe},    // 239.1.255.254
      {4, 0, 1, "", false, 0},
      {-1, 0, 1, "", false, 0},
  };
  for (const Case& c : cases) {
    Aes67StreamAddress a;
    a.scheme = c.scheme;
    a.groupByte = c.groupByte;
    a.streamNumber = c.stream;
    std::strncpy(a.groupText, c.text, sizeof a.groupText - 1);
    uint32_t group = 0;
    EXPECT_EQ(aes67GroupAddress(a, &group), c.valid) << c.scheme << " " << c.text;
    if (c.valid) {
      EXPECT_EQ(group, c.group) << c.scheme << " " << c.text;
    }
  }
}

}  // namespace
}  // namespace quillon
