#include "audio_io/aoip/packet_pacer.h"

#include <algorithm>

#include "audio_io/aoip/ptp_clock.h"

namespace quillon {

PacketPacer::PacketPacer(int64_t periodNs)
    : period_(std::max<int64_t>(periodNs, 1)),
      maxStep_(std::max<int64_t>(period_ / kCorrectionShare, 1)) {}

int64_t PacketPacer::nextWait(int64_t monotonicNs, int64_t offsetNs, bool jumped) {
  if (!started_) {
    // The first packet goes at once.
    started_ = true;
    next_ = saturatingAdd(monotonicNs, period_);
    lastOffset_ = offsetNs;
    owed_ = 0;
    return 0;
  }
  if (jumped) {
    // A jump is no debt: the offset it brought is taken as it stands and
    // what was owed is dropped. The schedule runs on the monotonic clock,
    // which did not jump, so this packet keeps its time (a restart that set
    // the schedule one period from now sent two packets at once, the one
    // due then and this one).
    owed_ = 0;
  } else {
    // PTP time running ahead of the monotonic clock by d makes every later
    // packet due d earlier on it.
    owed_ = std::clamp(saturatingAdd(owed_, saturatingSubtract(offsetNs, lastOffset_)), -kMaxOwedNs,
                       kMaxOwedNs);
  }
  lastOffset_ = offsetNs;
  const int64_t step = std::clamp(owed_, -maxStep_, maxStep_);
  owed_ -= step;
  next_ = saturatingSubtract(next_, step);
  const int64_t wait = saturatingSubtract(next_, monotonicNs);
  next_ = saturatingAdd(next_, period_);
  return wait > 0 ? wait : 0;
}

}  // namespace quillon
