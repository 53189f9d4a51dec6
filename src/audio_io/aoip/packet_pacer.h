#pragma once

#include <cstdint>

namespace quillon {

// The send schedule of a network output. Packets are timed on the local
// monotonic clock, one period apart; PTP only steers that schedule: each
// change of the offset it adds is owed to the schedule and paid back at
// most kCorrectionShare-th of a period per packet (2,000 ppm, twenty times
// what two free-running quartz clocks drift apart), so no offset a host on
// the group can make the clock take moves the packet rate by more than
// that. A jump the tracker reports drops what is owed and leaves the
// schedule as it was, so jumps neither add packets nor take any away.
class PacketPacer {
 public:
  static constexpr int64_t kCorrectionShare = 500;
  // Owed corrections beyond this are dropped: the tracker reports anything
  // larger as a jump, so only a run of near-jumps can pile up that much.
  static constexpr int64_t kMaxOwedNs = 1000000000;

  explicit PacketPacer(int64_t periodNs);

  // The wait before the next packet goes out, in nanoseconds (0: send now),
  // at monotonic time `monotonicNs`, with `offsetNs` the offset PTP adds now
  // and `jumped` what the jump tracker said at this read.
  int64_t nextWait(int64_t monotonicNs, int64_t offsetNs, bool jumped);

  int64_t periodNs() const { return period_; }
  // The monotonic time the next packet is due (valid after a first wait).
  int64_t dueNs() const { return next_; }
  int64_t owedNs() const { return owed_; }

 private:
  int64_t period_;
  int64_t maxStep_;
  bool started_ = false;
  int64_t next_ = 0;
  int64_t lastOffset_ = 0;
  int64_t owed_ = 0;
};

}  // namespace quillon
