#pragma once

// The spectral limit of one clip pass: the frame's spectrum held under the
// limit spectra at three resolutions (the whole frame, short sub-frames and,
// for long frames, 1,024-point sub-frames), with an optional refinement that
// pulls down single bins standing out against a reference magnitude
// spectrum around a reference peak the frame has lost.

#include <cstdint>
#include <memory>
#include <vector>

namespace quillon {

class FftBatch;
struct FftSetup;

namespace clip {

// Batched transforms for the sub-frames (128 to 1,024 points): a pass's
// sub-frames all read the one frame and only add into the other, so a batch
// of them is transformed at once, each with its single transform's bits,
// and added in order. Allocates: built with the engine, not per block.
class SubFrameBatches {
 public:
  SubFrameBatches();
  ~SubFrameBatches();
  SubFrameBatches(const SubFrameBatches&) = delete;
  SubFrameBatches& operator=(const SubFrameBatches&) = delete;

  // The batch of size L, or null where there is none.
  const FftBatch* forSize(int32_t L) const;
  int32_t windows() const { return windows_; }
  // Window t's samples and then its spectrum (1,024 + 4 floats each).
  float* lane(int32_t t) { return lanes_.data() + size_t(t) * kLaneFloats; }
  float* batch() { return batch_.data(); }
  float* work() { return work_.data(); }

  static constexpr int32_t kMinOrder = 7, kMaxOrder = 10, kLaneFloats = 1028;

 private:
  std::unique_ptr<FftBatch> sizes_[kMaxOrder - kMinOrder + 1];
  int32_t windows_ = 0;
  std::vector<float> lanes_, batch_, work_;
};

// The refinement's taper and its working magnitudes.
struct RefinementState {
  float taper[129] = {};
  int32_t taperWidth = -1;
  float maxWidth = 4.0f;
  float* magnitudes = nullptr;     // at least n / 2 + 1 floats
  const uint8_t* flags = nullptr;  // per bin: takes part in the measure
};

struct RefineContext {
  float rate = 48000.0f;
  int32_t frameLength = 0;  // the engine's N (the refinement width's grid)
  uint8_t gainLimiter = 0;
  uint8_t fast = 0;
};

// spectrum (n + 2 floats) limited bin by bin to k x limit; keepDC restores bin
// 0. With ref (bin magnitudes, or null) and the gain limiter off, bins from
// 150 Hz up to f are then refined.
void limitSpectrumRefined(const RefineContext& c, RefinementState& st, float* spectrum,
                          const float* limit, const float* ref, float k, float f, int32_t n,
                          uint8_t keepDC);

// What one pass reads of the engine.
struct StftLimitContext {
  RefineContext refine;
  RefinementState* refinement = nullptr;
  const FftSetup* setupN = nullptr;
  float* fftWork = nullptr;
  float* buffers[2] = {};              // the ping-pong frames (N + 4 floats or more)
  SubFrameBatches* batches = nullptr;  // null: one sub-frame at a time
  const float* limitSpectrum = nullptr;
  const float* referenceMagnitudes = nullptr;
  uint8_t dcLimit = 0, lastPassesBoost = 0, refinementOn = 0, referenceKind = 0;
  uint8_t subFrameRate = 0, continuation = 0, lateSubFrame = 0;
  // Short sub-frames.
  const FftSetup* setupShort = nullptr;
  const float* shortWindow = nullptr;
  const float* shortLimits = nullptr;  // rows of 544 floats
  float shortScaleOffset = 0.35f;      // "Time spread Short"
  // 1,024-point sub-frames.
  const FftSetup* setup1024 = nullptr;
  const float* window1024 = nullptr;
  const float* limits1024 = nullptr;  // rows of 2,080 floats
  float scaleOffset1024 = 0.35f;      // "Time spread Medium"
  int32_t passLimit1024 = 0;
};

// One pass on the frame in buffer b (its spectrum when preSpectral): the
// whole-frame limit while pass < passes, then the short sub-frames (into
// buffer 1 - b) and the 1,024-point sub-frames (back into b) where they
// apply. Returns the buffer holding the result. buf: N + 4 floats of
// scratch.
int32_t stftLimitStep(const StftLimitContext& x, float* buf, int32_t pass, int32_t b, float c,
                      int32_t passes, int32_t overlap1024, int32_t overlapS, int32_t passLimit,
                      uint8_t preSpectral, uint8_t noRef);
// The buffer stftLimitStep(x, ..., pass, b, ..., passLimit, ...) leaves its
// result in, without running it.
int32_t stftLimitStepBuffer(const StftLimitContext& x, int32_t pass, int32_t b, int32_t passLimit);

}  // namespace clip
}  // namespace quillon
