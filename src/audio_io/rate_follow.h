#pragma once

// Rate following: a target whose device runs on another clock than the
// processing path converts between the two rates through a FIFO of stereo
// frames, read by windowed-sinc interpolation at a step that a control loop
// (the rate tracker) derives from the fill of the target's buffer.
//
// Nothing here knows a device: the callers (the input and output targets,
// later the loudness meters) pass plain numbers. Designing the tables and
// creating a tracker allocate and may take milliseconds; writing, reading and
// tracking allocate nothing, take no lock and give the same bits on x86-64 and
// 32-bit ARM.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/resampler_design.h"

namespace quillon {

// Entries of each of the tracker's rings.
inline constexpr int32_t kTrackerRingSize = 1024;

// Values of a target's converter that the settings may change (mode, tap
// count, gains, limits, reference value) and the figures the tracker reports
// (estimate to corrected ratio), which the resample status display reads.
struct ConverterParams {
  // 0 decide on every call, 1 always track, 2 never track; any other value
  // keeps the last decision (decideTracking).
  int32_t mode = 0;
  float minimumGain = 0.005f;     // a_min: lower bound of the loop gain and least correction
  int32_t tapCount = 16;          // half length of the tables at ratio 1
  float loopGain = 1.0f;          // g: 2 after a reset, then decays; 1 while not tracking
  float gainScale = 0.1f;         // scale of the loop gain
  float factorLimit = 0.01f;      // L: the correction factor stays within 1/(1+L) .. 1+L
  float ratioMargin = 0.001f;     // M: the corrected ratio stays within 1/(1+L+M) .. 1+L+M
  float referenceValue = 0.0f;    // subtracted from every measurement; a change resets
  float estimate = 1.0f;          // the last trimmed mean of the measurements
  float correctionFactor = 1.0f;  // f, the last correction factor
  float clockRatio = 1.0f;        // r, the last clock ratio used
  float ratioQuotient = 1.0f;     // corrected ratio / f
  float fillMeasure = 1.0f;       // the last fill measure
  uint8_t tracking = 0;           // rate following is on
  float correctedRatio = 0.0f;    // r x f within its limits
};

// A target's converter buffer: the design with its FIFO and the rate
// tracker's state. Created once per target (createRateTracker) and kept when
// the target is bound to another device.
struct alignas(64) RateTracker {
  ResamplerDesign design;
  // The next trackRate resets the tracker; set at creation and by
  // requestTrackerReset when the output-clock selection changes.
  std::atomic<bool> resetRequest{true};
  int64_t lastUpdateNs = 0;    // monotonic clock at the last update
  float fedSeconds = 0.0f;     // seconds of audio written into the FIFO since the reset
  int32_t updateCount = 0;     // steps counted once 20 s have been fed
  float startValue = 2.0f;     // smallest deviation seen since the warm-up
  float lastReference = 0.0f;  // the reference value of the last update
  bool ringFull = false;       // the measurement ring has wrapped since the reset
  bool firstFill = true;       // the fill change is being ramped in
  int32_t ringIndex = 0;       // i, 0..kTrackerRingSize - 1
  float measurements[kTrackerRingSize] = {};
  float sorted[2][kTrackerRingSize] = {};  // the measurements in ascending order
  float fills[kTrackerRingSize] = {};      // the fill measures of the last 1024 steps
  float factors[kTrackerRingSize] = {};    // the correction factors of the last 1024 steps
  int32_t sortedInUse = 0;                 // which sorted copy is current
  int32_t tapsInUse = 0;                   // the tap count the tables were designed with
  std::atomic<bool> rebuildRequest{true};  // the next trackRate designs the tables
  float scaleValue = 0.0f;                 // v of the last update (the target's rate)
};

struct TrackerDeleter {
  void operator()(RateTracker* tracker) const;
};
using RateTrackerPtr = std::unique_ptr<RateTracker, TrackerDeleter>;

// A new tracker in the values above (zero FIFO, not yet designed), 64-byte
// aligned; an allocation failure ends the program as createResamplerDesign.
RateTrackerPtr createRateTracker();

// The same for a tracked target: also adds frames / max(scale value, 1) to the
// fed seconds that start the loop gain's decay.
void writeFrames(RateTracker& tracker, int32_t frames, const float* left, const float* right,
                 ptrdiff_t stride, float gainLeft = 1.0f, float gainRight = 1.0f);

// One control step of a tracking target, once per processing block: v the
// scale value (the target's sample rate), y the fill measure (0.5 at the
// nominal fill), z the fill scale, r0 the clock ratio of the reference device
// to this target's device (taken as 1 outside 0.5..2). Designs the tables when
// asked or when the tap count changed, resets on a request, a changed
// reference value or a pause of more than 10 s, and writes the design's
// cut-off ratio and step, which the interpolation uses from its next frame.
// Reads the monotonic clock; trackRateAt takes the time instead.
void trackRate(RateTracker& tracker, ConverterParams& params, float v, float y, float z, double r0);
void trackRateAt(RateTracker& tracker, ConverterParams& params, float v, float y, float z,
                 double r0, int64_t nowNs);

// Asks the next trackRate of this tracker to reset (any thread).
inline void requestTrackerReset(RateTracker& tracker) {
  tracker.resetRequest.store(true, std::memory_order_relaxed);
}

// Rate following is active for a target with a converter buffer whose
// tracking flag is on.
inline bool rateFollowActive(const RateTracker* tracker, const ConverterParams& params) {
  return tracker != nullptr && params.tracking != 0;
}

// The tracking decision of a target's converter: mode 1 tracks, mode 2 does
// not, mode 0 takes `automatic` (the caller's comparison of the two devices),
// any other mode keeps `current`.
bool decideTracking(int32_t mode, bool current, bool automatic);

// Fill measure and fill scale of an input target from its backlog (device
// frames waiting in its ring), its rate v and the reference output's base
// fill and fill scale (seconds): with baseFill >= 0 and fillScale > 0,
// y = (backlog / v + baseFill) / fillScale x 0.5; otherwise y = 0.5 and a
// fill scale not above 0 becomes 1.
struct FillMeasure {
  float fill;
  float scale;
};
FillMeasure inputFillMeasure(int32_t backlogFrames, float v, float baseFill, float fillScale);

// Clock ratio of the reference device to this target's device (both the
// devices' own clock ratios): their quotient when both are above 0, else 1.
double clockRatioOf(double referenceRatio, double ownRatio);

// A target that does not track: estimate, correction factor, clock ratio,
// ratio quotient and fill measure 1, tracking flag off, loop gain 1.
void stopTracking(ConverterParams& params);

}  // namespace quillon
