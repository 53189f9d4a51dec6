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

namespace quillon {

// The FIFO: frames written and not yet consumed; indexes wrap at its size.
inline constexpr int32_t kResamplerFifoFrames = 32768;
// The output side produces its frames in pieces of at most this many.
inline constexpr int32_t kResamplerPieceFrames = 128;
// Taps on each side of the centre are limited to this many.
inline constexpr int32_t kResamplerMaxHalfLength = 511;
// Window entries kept per design (2h + 1 are used, at most 1023).
inline constexpr int32_t kResamplerWindowEntries = 1024;
// The sinc table: 256 entries per unit of the argument, for arguments from
// -1032 to just below 1032; the value at argument 0 is at kSincCentre.
inline constexpr int32_t kSincStepsPerUnit = 256;
inline constexpr int32_t kSincTableEntries = 528384;
inline constexpr int32_t kSincCentre = 264192;
// Entries of each of the tracker's rings.
inline constexpr int32_t kTrackerRingSize = 1024;

// One converter: its window, the FIFO with its indexes and the step at which
// it is read. The sinc table does not depend on the design, so every design
// points at the one process-wide table (sharedSincTable); the window, which
// depends on the half length, is the design's own.
struct alignas(64) ResamplerDesign {
  // Window value of tap j at index j, j = 0..2h.
  float window[kResamplerWindowEntries] = {};
  // Output side: the interpolated frames of one piece, the left values in the
  // first kResamplerPieceFrames entries, the right values after them.
  float piece[2 * kResamplerPieceFrames] = {};
  // Interleaved (left, right) frames.
  float fifo[2 * kResamplerFifoFrames] = {};
  int32_t halfLength = 0;       // h, taps on each side of the centre
  float cutoff = 0.0f;          // c, scale of the sinc argument (1 passes all)
  float step = 0.0f;            // FIFO frames advanced per produced frame
  int32_t writeIndex = 0;       // next FIFO frame to write, 0..kResamplerFifoFrames - 1
  double readPosition = 0.0;    // position of the next frame to produce, in FIFO frames
  const float* sinc = nullptr;  // the shared sinc table, set by every design
};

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

struct AlignedDeleter {
  void operator()(ResamplerDesign* design) const;
  void operator()(RateTracker* tracker) const;
};
using ResamplerDesignPtr = std::unique_ptr<ResamplerDesign, AlignedDeleter>;
using RateTrackerPtr = std::unique_ptr<RateTracker, AlignedDeleter>;

// The process-wide sinc table (kSincTableEntries floats, sin(pi x) / (pi x)
// at x = (index - kSincCentre) / 256, 1 at the centre), built on the first
// call (a few milliseconds) and never freed. Thread-safe.
const float* sharedSincTable();

// A new design or tracker in the values above (zero FIFO, not yet designed),
// 64-byte aligned. An allocation failure prints "Memory allocation of size %d
// failed.\n" and ends the program. Also builds the sinc table when it does not
// exist yet, so that no block ever waits for it.
ResamplerDesignPtr createResamplerDesign();
RateTrackerPtr createRateTracker();

// Designs the converter from inputRate to outputRate (Hz; valid when both are
// above 0): cut-off ratio min(out/in, 1), step max(in/out, 0.001), half length
// n / cut-off rounded and limited to 1..511 (invalid rates: 1, 1 and n), write
// index and read position 0. With buildTables the window of 2h + 1 taps is
// computed (the sinc table is shared). Not for the audio path: the window costs
// up to a thousand cosines.
void setupResampler(ResamplerDesign& design, int32_t n, bool buildTables, double inputRate,
                    double outputRate);

// Writes frames into the FIFO at the write index and advances it: the left
// values from left[0], left[stride], ..., times gainLeft; the right values
// likewise from right when it is not null (one carried channel otherwise: the
// right values of those frames keep what they held). frames is 0..32,768.
void writeFrames(ResamplerDesign& design, int32_t frames, const float* left, const float* right,
                 ptrdiff_t stride, float gainLeft = 1.0f, float gainRight = 1.0f);
// The same for a tracked target: also adds frames / max(scale value, 1) to the
// fed seconds that start the loop gain's decay.
void writeFrames(RateTracker& tracker, int32_t frames, const float* left, const float* right,
                 ptrdiff_t stride, float gainLeft = 1.0f, float gainRight = 1.0f);

// Frames that can be produced from what the FIFO holds:
// max(trunc(((w - trunc(pos) - h) mod 32768) / step) - 1, 0); 0 while the
// design has no step, and 0 while the distance is 16,384 or more (the read
// side has come closer than h frames to the write index, or passed it).
int32_t producibleFrames(const ResamplerDesign& design);

// Device frames an input target writes for a chunk of n produced frames, so
// that the FIFO holds about one step more than the chunk consumes:
// trunc(step x n - e + 1.5) with e = w - pos - h brought into
// [-16384, 16384].
int32_t framesToTake(const ResamplerDesign& design, int32_t n);

// Produces count frames by interpolation at the read position, advancing it by
// the step per frame (wrapping at the FIFO's size): left[k * stride] and, when
// right is not null, right[k * stride]. The interleaved chunk buffer of an
// input group is (buf, buf + 1, 2); the output side's piece buffer is
// (design.piece, design.piece + kResamplerPieceFrames, 1). An undesigned
// converter (weights summing to 0) produces silence.
void readFrames(ResamplerDesign& design, int32_t count, float* left, float* right,
                ptrdiff_t stride);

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
