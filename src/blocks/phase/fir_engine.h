#pragma once

#include <cstdint>

namespace quillon {

struct FftWorkspace;
struct FrameGeometry;
struct ScratchPool;

// A long FIR kernel run as a streaming filter over up to two channels of
// overlapping frames: each frame's output is the kernel applied to the
// latest estimate of every input sample. The FFT path feeds each frame's
// increments (what changed against the values fed by the previous frame)
// through one FFT of M = the smallest power of two not below N + L (at most
// 2^MaxOrder) and carries the tail; the direct path sums the taps over a
// delay line and gives the same output. After a kernel change the FFT path
// passes its input through for M samples while its state fills, when the
// advance is above 3N/8.
template <int32_t MaxTaps, int32_t MaxOrder>
class FirEngine {
 public:
  static constexpr int32_t kMaxTaps = MaxTaps;
  static constexpr int32_t kLargest = 1 << MaxOrder;
  static constexpr int32_t kFrame = 4096;

  FirEngine();
  ~FirEngine();
  FirEngine(const FirEngine&) = delete;
  FirEngine& operator=(const FirEngine&) = delete;

  // Clears the stores and the transition; taps, delay lines and the kernel stay.
  void reset();
  // The taps: h[d] = taps[count - 1 - d] is the response d samples late.
  // Marks the kernel for a rebuild.
  void setTaps(const float* values, int32_t count);
  float* taps() { return taps_; }
  int32_t tapCount() const { return count_; }

  // Filters `channels` (1 or 2) planar rows of the frame in place. `key`
  // rebuilds the kernel when it differs from the last one.
  void process(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows,
               int32_t channels, uint8_t* toggle, bool direct, float key);

  int32_t fftSize() const { return size_; }
  int32_t transitionLeft() const { return countdown_; }

 private:
  void fftChannel(const FrameGeometry& g, const FftWorkspace* ws, float* x, int32_t c);
  void directChannel(const FrameGeometry& g, float* x, int32_t c);

  int32_t count_ = 0;
  float* taps_;
  float* previous_[2];  // b: raw samples (running sums) of the previous frame
  float* lines_[2];
  float* savedLines_[2];
  int32_t position_[2] = {0, 0};
  float* kernel_;
  float* work_;
  float* fed_[2];   // p: values fed for the samples the next frame repeats
  float* tail_[2];  // q: output tail carried to the next frame
  int32_t order_ = -1, size_ = -1;
  bool tapsChanged_ = false;
  int32_t kernelSize_ = -1;
  float kernelKey_ = -1.0f;
  int32_t tailLength_ = -1;
  int32_t countdown_ = 0;
};

// The phase equaliser's engine: up to 12,288 taps, FFTs up to 16,384.
using PhaseEqualizerFir = FirEngine<12288, 14>;
// The stereo reverb's engine: up to 61,440 taps, FFTs up to 65,536.
using StereoReverbFir = FirEngine<61440, 16>;

extern template class FirEngine<12288, 14>;
extern template class FirEngine<61440, 16>;

}  // namespace quillon
