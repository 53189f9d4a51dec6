#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/threads.h"

namespace quillon {

// a + b and a - b, held at the ends of int64 instead of wrapping: times and
// offsets a stranger on the PTP group chose meet here.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

inline int64_t saturatingSubtract(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// What one caller of getPtpTime saw at its previous call: the clock state and
// offsets, and the size and direction of their last changes.
struct PtpJumpTracker {
  bool jumped = false;
  uint64_t lastStep = 0;
  bool lastStepDown = true;
  int32_t lastState = -1;
  int64_t lastOffset = -1;
  uint64_t lastRawStep = 0;
  bool lastRawStepDown = true;
  int64_t lastRaw = -1;
};

enum PtpState : int32_t { kPtpIdle = 0, kPtpListening = 1, kPtpLocked = 2 };

// A passive listener to a PTPv2 master's Sync and Follow_Up messages on
// 224.0.1.129 (ports 319 and 320). It keeps the offset of the master's time
// from the local monotonic clock; no delay is measured, so the offset holds
// the one-way network delay, the same for every receiver of a small network.
// It follows one master: domain 0, the sourcePortIdentity of the first Sync;
// a Follow_Up counts only with the sequenceId and source of the Sync before
// it; another master is taken after 3 s without Syncs of the followed one,
// or at once while the followed one has given no time yet.
class PtpClock {
 public:
  static constexpr int32_t kMinMessageBytes = 44;
  static constexpr int64_t kMasterTimeoutNs = 3000000000;

  PtpClock();
  ~PtpClock();
  PtpClock(const PtpClock&) = delete;
  PtpClock& operator=(const PtpClock&) = delete;

  // The latest seconds a stamp may carry: the year 2223. Its time in
  // nanoseconds stays 38 years below INT64_MAX, room for any uptime of the
  // monotonic clock the offset is added to.
  static constexpr uint64_t kMaxStampSeconds = 8000000000;

  // Folds one measurement into the kept offset: the master's time `seconds`
  // (48 bits) and `nanoseconds` against the local arrival time. A stamp
  // with nanoseconds of 10^9 or more, or seconds past kMaxStampSeconds, is
  // counted in `rejected` and changes nothing.
  void aoipTimeOffsetUpdate(int64_t arrivalNs, uint64_t seconds, uint32_t nanoseconds);
  // One received message: `eventPort` for port 319. Applies the checks above.
  void handleMessage(const uint8_t* data, int32_t bytes, int64_t arrivalNs, bool eventPort);
  // The listener's body; `state` 1 once both sockets listen, 0 when one
  // could not be set up.
  void listen();
  // Users of the clock: the first starts "PTP thread", the last stops it.
  void addUser();
  void removeUser();

  std::atomic<int32_t> state{kPtpIdle};
  std::atomic<int64_t> offsetNs{0};
  std::atomic<int64_t> rawOffsetNs{0};
  float weight = 0.0f;
  float meanAbsDeviation = 0.0f;
  float meanSignedDeviation = 0.0f;
  std::atomic<int64_t> lastUpdate{0};
  int32_t users = 0;
  // Ports of the two sockets (tests use others).
  int32_t eventPort = 319;
  int32_t generalPort = 320;
  uint32_t multicastGroup = 0xe0000181;  // 224.0.1.129, host byte order
  QL_Thread thread;

  // Counters of the checks, for status and tests.
  std::atomic<uint32_t> rejected{0};
  std::atomic<uint32_t> masterChanges{0};

 private:
  int eventSocket_ = -1;
  int generalSocket_ = -1;
  bool haveMaster_ = false;
  bool masterGaveTime_ = false;  // a stamp of the followed master was taken
  uint8_t master_[10] = {};
  int64_t lastMasterSyncNs_ = 0;
  int64_t lastSyncArrivalNs_ = 0;
  uint16_t lastSyncSequence_ = 0;
  bool followUpPending_ = false;
};

// The process-wide clock, made on first use; the thread is not started.
PtpClock& ptp_thread_instance();

// What one read of the clock gives: the local monotonic time and the offset
// PTP adds to it (0 unless locked).
struct PtpReading {
  int64_t monotonicNs = 0;
  int64_t offsetNs = 0;
  // The tracker saw a jump of a time in use: the clock was locked at the
  // previous read and at this one. The listener's start (idle, listening,
  // the first lock) is no such jump.
  bool lockedJump = false;
};

// Reads the clock at the monotonic time `monotonicNs` and notes in `tracker`
// the state and offset changes since its previous call.
PtpReading readPtpClock(PtpClock& clock, PtpJumpTracker& tracker, int64_t monotonicNs);

// The local monotonic time plus the offset when the clock is locked
// (saturated); notes the changes in `tracker` as readPtpClock does.
int64_t getPtpTime(PtpClock& clock, PtpJumpTracker& tracker);

}  // namespace quillon
