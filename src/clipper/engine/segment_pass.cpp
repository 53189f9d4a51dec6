#include "clipper/engine/segment_pass.h"

#include <algorithm>
#include <cmath>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/band_masks.h"
#include "dsp/vfp_rows.h"

namespace quillon {
namespace clip {

namespace {

constexpr int32_t kSegment = 32;
constexpr float kEdgeHz = 400.0f;

// Attack within a segment, release over four; the overshoot measure over a
// quarter period of the edge frequency.
GainLimiterSettings settingsFor(float rate) {
  GainLimiterSettings s;
  s.bassHz = kEdgeHz;
  s.attackMs = 1000.0f * float(kSegment) / rate;
  s.releaseMs = 4.0f * s.attackMs;
  return s;
}

}  // namespace

int32_t segmentPassCount(int32_t level) {
  static constexpr int32_t kPasses[] = {10, 8, 6, 5, 4};
  return level <= 0 ? kPasses[0] : (level <= 4 ? kPasses[level] : 2);
}

void segmentPass(const FrameFilterContext& c, GainLimiterState& state, const SegmentPassWork& w,
                 float* x, int32_t n, int32_t cpuLimitLevel) {
  const int32_t segments = n / kSegment, working = segments - 4;
  if (n < 288 || working < 1 || c.setup == nullptr || c.setup->size != n) return;
  const float weight = 1.0f / float(working);
  const GainLimiterSettings settings = settingsFor(c.rate);
  const GainLimiterWork work{w.overshoot, w.measure, w.gain};
  const MaskGeometry g = c.geometry();
  state.counter = 0;
  float* band = w.band;
  // The part from the edge up (a plain split, so that an unchanged part
  // adds back to exactly what it was); x keeps the rest. Every pass leaves
  // the part above the edge again, so it is split off only once.
  bandpassFrame(c, x, band, kEdgeHz, kEdgeHz, -1.0f, -1.0f);
  rowSubtract(x, band, n);
  for (int32_t pass = 0, passes = segmentPassCount(cpuLimitLevel); pass < passes; ++pass) {
    float mean = 0.0f, top = 0.0f;
    for (int32_t m = 0; m < segments; ++m) {
      float peak = 0.0f;
      for (int32_t i = m * kSegment; i < (m + 1) * kSegment; ++i)
        peak = std::max(peak, std::fabs(band[i]));
      top = std::max(top, peak);
      if (m >= 2 && m < segments - 2) mean += weight * peak;
    }
    // Nothing over the ceiling: the limiter would change nothing.
    if (!(mean > 0.0f) || !(top > 2.0f * mean)) break;
    gainLimitStep(state, settings, work, band, nullptr, 1, 2.0f * mean, n, n / 2, c.rate);
    forwardUnpacked(c.setup, band, band, c.fftWork);
    applyShapedRiseMask(g, band, kEdgeHz, kEdgeHz);
    inverseUnpacked(c.setup, band, band, c.fftWork, 1.0f / float(n));
  }
  rowAdd(x, band, n);
}

}  // namespace clip
}  // namespace quillon
