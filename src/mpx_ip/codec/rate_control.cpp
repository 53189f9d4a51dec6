#include "mpx_ip/codec/rate_control.h"

#include <algorithm>

namespace quillon {

RateStep rateControlStep(int32_t latchedVersion, int64_t rate, int32_t m, int32_t codecRate,
                         int64_t used, int64_t& reservoir, bool variable) {
  const int64_t duration = static_cast<int64_t>(m) * 1000000 / codecRate;
  const int64_t budget = rate * duration / 1000;
  int64_t charged;
  if (latchedVersion == 0) {
    // The older codec keeps the debt: over the budget it grows, credit is
    // kept down to ten times the rate.
    const int64_t next = std::max(reservoir + used - budget, -10 * rate);
    charged = std::max(used + next, 3 * (used / 4));
    reservoir = next;
  } else if (latchedVersion <= 1) {
    const int64_t next = std::min(reservoir + budget - used, 10 * rate);
    charged = std::max(used - next, 6 * (used / 8));
    reservoir = next;
  } else {
    const int64_t next = std::min(budget - used + reservoir, variable ? 0 : 10 * rate);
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

namespace {

// A level above 8,192 is first halved towards 8,192; then every step from
// the largest power of two below the level down to 32 halves it towards
// the step.
constexpr int32_t kFirstStep = 4096;
constexpr int32_t kLastStep = 32;
constexpr int32_t kPreStep = 8192;

int32_t firstStep(int32_t level) {
  if (level > kPreStep) return kFirstStep;
  for (int32_t t = kFirstStep; t >= kLastStep; t /= 2) {
    if (level > t) return t;
  }
  return 0;
}

}  // namespace

int32_t noiseLevelCode(int32_t level) {
  int32_t v = level;
  const int32_t start = firstStep(v);
  if (v > kPreStep) v = v / 2 + kFirstStep;
  for (int32_t t = start; t >= kLastStep && start > 0; t /= 2) v = v / 2 + t / 2;
  return v & 0xFF;
}

int32_t noiseLevelOfCode(int32_t code) {
  int32_t v = code;
  // A floor of 0 would leave silence with a zero quantiser step.
  if (v <= 0) return 1;
  if (v <= kLastStep) return v;
  // Each step maps the octave above it onto 16 codes above 32.
  const int32_t octaves = (v - kLastStep - 1) / 16;
  int32_t t = kLastStep;
  for (int32_t k = 0; k <= octaves && t <= kFirstStep; ++k, t *= 2) v = 2 * (v - t / 2);
  if (octaves >= 8) v = 2 * (v - kFirstStep);
  return v;
}

}  // namespace quillon
