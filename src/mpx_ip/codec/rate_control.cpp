#include "mpx_ip/codec/rate_control.h"

#include <algorithm>

namespace quillon {

RateStep rateControlStep(int32_t latchedVersion, int64_t rate, int32_t m, int32_t codecRate,
                         int64_t used, int64_t& reservoir) {
  const int64_t duration = static_cast<int64_t>(m) * 1000000 / codecRate;
  const int64_t budget = rate * duration / 1000;
  int64_t charged;
  if (latchedVersion <= 1) {
    const int64_t next = std::min(reservoir + budget - used, 10 * rate);
    charged = std::max(used - next, 6 * (used / 8));
    reservoir = next;
  } else {
    const int64_t next = std::min(budget - used + reservoir, 10 * rate);
    // The correction takes the reservoir in five chunks of at most one
    // budget each, the first weighted least.
    int64_t left = next, correction = 0;
    for (int64_t divisor : {32, 16, 8, 4, 2}) {
      const int64_t chunk = std::max(left, -budget);
      correction += chunk / divisor;
      left -= chunk;
    }
    if (used > budget && next > 0) {
      charged = std::max(used - correction, budget);
    } else {
      charged = next < 0 ? used - correction : used;
    }
    reservoir = next;
  }
  return RateStep{budget, charged};
}

}  // namespace quillon
