/*
 * Turns received Sync and Follow_Up datagrams into a steered offset between a PTP master's time
 * and the local monotonic clock. The listener thread polls two sockets and hands each datagram to
 * handleMessage, which follows one master, pairs two-step Syncs with their Follow_Ups and passes
 * accepted stamps on to be folded into the offset. The result is published through atomics, with
 * `state` stored last. Readers load `state` first and bring their own PtpJumpTracker, so one
 * reader's change detection does not disturb another's.
 */
#include "audio_io/aoip/ptp_clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio_io/device.h"

namespace quillon {

namespace {

constexpr int32_t kPtpThreadPriority = 13;
// Compared with the change between two reads through one tracker, not between two measurements:
// small steps can add up to a jump when the reads are far apart.
constexpr int64_t kJumpThresholdNs = 5000000;
constexpr uint64_t kStepThresholdNs = 100000000;  // 0.1 s: the offset jumps
// A floor under the step limit: a difference of up to 10 us is taken in full, however small the
// mean deviation has become.
constexpr uint64_t kMinimumStepNs = 10000;

constexpr uint8_t kSync = 0;
constexpr uint8_t kFollowUp = 8;

// |a - b| exactly, whatever the two values: the difference of two offsets a
// stranger on the PTP group chose may not fit in 64 signed bits.
uint64_t distance(int64_t a, int64_t b) {
  return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

bool stampInRange(uint64_t seconds, uint32_t nanoseconds) {
  return seconds <= PtpClock::kMaxStampSeconds && nanoseconds < 1000000000u;
}

// Refused messages, said on standard error: the first at once, then at
// most one line a minute with the count since the last line, so a flood
// cannot fill the log.
void reportRefusals(uint32_t rejected, uint32_t* reported, int64_t nowNs, int64_t* lastLineNs) {
  if (rejected == *reported) return;
  // Zero in `lastLineNs` means no line was written yet. Refusals held back here are not lost,
  // because `reported` moves only when a line is written.
  if (*lastLineNs != 0 && nowNs - *lastLineNs < 60000000000LL) return;
  std::fprintf(stderr,
               "PTP: %u message(s) refused (malformed, another master, or a time stamp of zero "
               "or past the year 2223)\n",
               rejected - *reported);
  *reported = rejected;
  *lastLineNs = nowNs;
}

int openPtpSocket(int32_t port, uint32_t group) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // Lets another program on this machine that also sets the option bind the same port. The result
  // is not checked; bind below decides.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  // With no interface named, the system picks the one on which the group is joined.
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The 80-bit time stamp at bytes 34..43: 48-bit seconds, 32-bit nanoseconds.
void readTimestamp(const uint8_t* m, uint64_t* seconds, uint32_t* nanoseconds) {
  uint64_t s = 0;
  for (int32_t i = 34; i < 40; ++i) s = (s << 8) | m[i];
  *seconds = s;
  *nanoseconds = (uint32_t{m[40]} << 24) | (uint32_t{m[41]} << 16) | (uint32_t{m[42]} << 8) | m[43];
}

}  // namespace

PtpClock::PtpClock() : thread("PTP thread", [this] { listen(); }) {}

// The listener works on this object's members, so it is stopped before they are destroyed.
PtpClock::~PtpClock() { thread.stop(); }

void PtpClock::aoipTimeOffsetUpdate(int64_t arrivalNs, uint64_t seconds, uint32_t nanoseconds) {
  if (!stampInRange(seconds, nanoseconds)) {
    rejected.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The range check above keeps this inside int64: at most 8,000,000,000 s, about 8.0e18 ns,
  // against a limit of about 9.2e18.
  const int64_t ptpNs = static_cast<int64_t>(seconds * 1000000000ull + nanoseconds);
  const int64_t raw = saturatingSubtract(ptpNs, arrivalNs);
  rawOffsetNs.store(raw, std::memory_order_relaxed);
  const int64_t kept = offsetNs.load(std::memory_order_relaxed);
  const uint64_t d = distance(raw, kept);
  uint64_t step = d;
  // The first measurement after a start, and a difference of 0.1 s or more, is taken whole: `step`
  // stays `d` and the averages begin again from zero.
  if (d >= kStepThresholdNs || state.load(std::memory_order_relaxed) != kPtpLocked) {
    weight = 0.0f;
    meanAbsDeviation = 0.0f;
    meanSignedDeviation = 0.0f;
  } else {
    // The averages start at zero and would read too low at first. `weight` grows by the same rule
    // towards 1, so dividing by it corrects that; it is at least 0.025 here, never zero. First
    // pass with d = 1 ms: the mean is 25 us, the larger bound a quarter of it, 6.25 us, and
    // divided by 0.025 this gives a limit of 250 us.
    weight = 0.975f * weight + 0.025f;
    meanAbsDeviation = 0.975f * meanAbsDeviation + 0.025f * static_cast<float>(d);
    // Positive while the kept offset lies at or above the measurement. The signed mean can
    // therefore raise the limit only after a run of such measurements, and the offset may come
    // down in larger steps than it goes up.
    const float s = kept < raw ? -meanAbsDeviation : meanAbsDeviation;
    meanSignedDeviation = 0.975f * meanSignedDeviation + 0.025f * s;
    const float a = 2.0f * meanSignedDeviation;
    const float b = 0.25f * meanAbsDeviation;
    const float limitF = (a > b ? a : b) / weight;
    uint64_t limit = limitF > 0.0f ? static_cast<uint64_t>(limitF) : 0;
    if (limit < kMinimumStepNs) limit = kMinimumStepNs;
    if (step > limit) step = limit;
  }
  // The step never passes the measurement, so the moved offset lies between
  // the kept one and it: the sum in modular arithmetic is exact.
  const uint64_t keptBits = static_cast<uint64_t>(kept);
  const int64_t moved = static_cast<int64_t>(raw >= kept ? keptBits + step : keptBits - step);
  offsetNs.store(moved, std::memory_order_relaxed);
  lastUpdate.store(arrivalNs, std::memory_order_relaxed);
  // Stored last with release: a reader that acquires kPtpLocked from this store also sees the
  // offset written above.
  state.store(kPtpLocked, std::memory_order_release);
}

// Every refusal returns before the followed master or the pending Sync is changed, so a bad
// message only raises `rejected`. Well-formed messages of other types, or arriving on the other
// port, fall through without being counted.
void PtpClock::handleMessage(const uint8_t* m, int32_t bytes, int64_t arrivalNs, bool onEventPort) {
  // PTPv2 only, whole header and time stamp, domain 0.
  if (m == nullptr || bytes < kMinMessageBytes || (m[1] & 0x0f) != 2 || m[4] != 0) {
    rejected.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const uint8_t type = m[0] & 0x0f;
  const uint8_t* source = m + 20;  // sourcePortIdentity, 10 bytes
  const uint16_t sequence = static_cast<uint16_t>((m[30] << 8) | m[31]);
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;
  readTimestamp(m, &seconds, &nanoseconds);
  const bool zeroStamp = seconds == 0 && nanoseconds == 0;
  const bool twoStep = (m[6] & 0x02) != 0;
  // A stamp that is no time (all zero, or out of range) is refused before
  // it can take the master or answer a Sync; a two-step Sync's own stamp is
  // not used.
  const bool usesStamp =
      (type == kSync && onEventPort && !twoStep) || (type == kFollowUp && !onEventPort);
  if (usesStamp && (zeroStamp || !stampInRange(seconds, nanoseconds))) {
    rejected.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (type == kSync && onEventPort) {
    // The whole 10-byte identity is compared, so two ports of one clock count as different
    // masters.
    const bool same = haveMaster_ && std::memcmp(source, master_, 10) == 0;
    if (!same) {
      // Only a master that gives time holds the slot: a two-step sender
      // whose Follow_Ups are refused does not keep the real master out.
      if (haveMaster_ && masterGaveTime_ && arrivalNs - lastMasterSyncNs_ < kMasterTimeoutNs) {
        rejected.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      std::memcpy(master_, source, 10);
      if (haveMaster_) masterChanges.fetch_add(1, std::memory_order_relaxed);
      haveMaster_ = true;
      masterGaveTime_ = false;
      followUpPending_ = false;
    }
    lastMasterSyncNs_ = arrivalNs;
    // Kept for the Follow_Up, which brings the time of this Sync in a later datagram.
    lastSyncArrivalNs_ = arrivalNs;
    lastSyncSequence_ = sequence;
    followUpPending_ = twoStep;
    if (!twoStep) {
      aoipTimeOffsetUpdate(arrivalNs, seconds, nanoseconds);
      // The stamp passed the range test above, so the update cannot have refused it.
      masterGaveTime_ = true;
    }
  } else if (type == kFollowUp && !onEventPort) {
    if (!followUpPending_ || !haveMaster_ || std::memcmp(source, master_, 10) != 0 ||
        sequence != lastSyncSequence_) {
      rejected.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // Cleared on the first match, so a repeated Follow_Up is refused and each Sync gives at most
    // one measurement.
    followUpPending_ = false;
    // The stamp belongs to the Sync, so it is set against the Sync's arrival and not the
    // Follow_Up's.
    aoipTimeOffsetUpdate(lastSyncArrivalNs_, seconds, nanoseconds);
    masterGaveTime_ = true;
  }
}

void PtpClock::listen() {
  // Each start forgets the master followed before, so the first acceptable Sync chooses anew.
  haveMaster_ = false;
  masterGaveTime_ = false;
  followUpPending_ = false;
  eventSocket_ = openPtpSocket(eventPort, multicastGroup);
  generalSocket_ = openPtpSocket(generalPort, multicastGroup);
  state.store(eventSocket_ >= 0 && generalSocket_ >= 0 ? kPtpListening : kPtpIdle);
  uint8_t message[1024];
  // Starts from the present count, so refusals of an earlier run are not reported in this one.
  uint32_t reported = rejected.load();
  int64_t lastReportNs = 0;
  while (!thread.stopRequested()) {
    reportRefusals(rejected.load(), &reported, monotonicNowNs(), &lastReportNs);
    // poll ignores a negative descriptor, so a socket that could not be opened is skipped while
    // the other is still served.
    pollfd fds[2] = {{eventSocket_, POLLIN, 0}, {generalSocket_, POLLIN, 0}};
    // Short waits so that a stop is seen without closing the sockets under
    // the poll.
    const int ready = ::poll(fds, 2, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (!thread.stopRequested()) std::fprintf(stderr, "PTP: select() failed: %d\n", errno);
      break;
    }
    if (ready == 0) continue;
    if (fds[0].fd >= 0 && (fds[0].revents & POLLIN) != 0) {
      const ssize_t got = recv(eventSocket_, message, sizeof message, 0);
      // Read right after recv: any delay before this point goes into the measured offset.
      const int64_t arrival = monotonicNowNs();
      if (got < 0) {
        if (!thread.stopRequested()) std::fprintf(stderr, "PTP: recvfrom() failed: %d\n", errno);
        break;
      }
      handleMessage(message, static_cast<int32_t>(got), arrival, true);
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) {
      const ssize_t got = recv(generalSocket_, message, sizeof message, 0);
      if (got < 0) {
        if (!thread.stopRequested()) {
          std::fprintf(stderr, "PTP: recvfrom() for Follow_Up failed: %d\n", errno);
        }
        continue;
      }
      // Arrival 0 is a filler: nothing received on the general port uses its own arrival time.
      handleMessage(message, static_cast<int32_t>(got), 0, false);
    }
  }
  if (eventSocket_ >= 0) close(eventSocket_);
  if (generalSocket_ >= 0) close(generalSocket_);
  eventSocket_ = generalSocket_ = -1;
}

// The count is a plain integer without a lock, so calls of addUser and removeUser must not
// overlap.
void PtpClock::addUser() {
  if (users++ == 0) {
    thread.start();
    thread.setPriority(kPtpThreadPriority);
  }
}

void PtpClock::removeUser() {
  // A call with no users left does nothing, so the count cannot go below zero.
  if (users > 0 && --users == 0) thread.stop();
}

// The language makes a local static once, even when several threads make the first call together.
PtpClock& ptp_thread_instance() {
  static PtpClock clock;
  return clock;
}

// Each read is compared with the values the same tracker stored last, then replaces them, so a
// tracker belongs to one reader. A fresh tracker holds state -1, which no clock state equals: its
// first read sets `jumped`, but not `lockedJump`.
PtpReading readPtpClock(PtpClock& clock, PtpJumpTracker& tracker, int64_t monotonicNs) {
  const int32_t state = clock.state.load(std::memory_order_acquire);
  const int64_t o = clock.offsetNs.load(std::memory_order_relaxed);
  const int64_t r = clock.rawOffsetNs.load(std::memory_order_relaxed);
  PtpReading reading;
  reading.monotonicNs = monotonicNs;
  reading.offsetNs = state == kPtpLocked ? o : 0;
  // Any change of state is a jump; with the state unchanged, offsets 5 ms apart are not one and 6
  // ms apart are.
  tracker.jumped = state != tracker.lastState ||
                   distance(o, tracker.lastOffset) > static_cast<uint64_t>(kJumpThresholdNs);
  // Must be worked out before `lastState` is overwritten below.
  reading.lockedJump = tracker.jumped && state == kPtpLocked && tracker.lastState == kPtpLocked;
  if (o != tracker.lastOffset) {
    tracker.lastStep = distance(o, tracker.lastOffset);
    tracker.lastStepDown = tracker.lastOffset >= o;
  }
  tracker.lastState = state;
  tracker.lastOffset = o;
  if (r != tracker.lastRaw) {
    tracker.lastRawStep = distance(r, tracker.lastRaw);
    tracker.lastRawStepDown = tracker.lastRaw >= r;
  }
  tracker.lastRaw = r;
  return reading;
}

int64_t getPtpTime(PtpClock& clock, PtpJumpTracker& tracker) {
  const PtpReading reading = readPtpClock(clock, tracker, monotonicNowNs());
  return saturatingAdd(reading.monotonicNs, reading.offsetNs);
}

}  // namespace quillon
