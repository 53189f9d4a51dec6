#pragma once

// Forward real FFTs of several windows of one size at once, one window per
// vector lane: the Kelvo mask's thousands of independent 256-point windows
// per frame fill every lane with no moves across lanes. Window w of a batch
// gets the bits realFftForward gives it alone (fft_batch_kernels.h), in every
// form.
//
// Layouts: the input holds sample i of window w at in[i * windows() + w],
// the output float j of window w's ordered spectrum (DC, Nyquist, then
// (re, im) of bins 1 to N/2-1) at out[j * windows() + w]. Out may be in.
// Values below the smallest normal float count as zero inside the transform,
// as in realFftForward.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/fft/fft_forms.h"

namespace quillon {

namespace fft {
struct Plan;
}

class FftBatch {
 public:
  // Any size the single transform takes (N = 2^a 3^b 5^c 7^d, a multiple of
  // 16) in an available form; otherwise valid() is false and windows() 0.
  // Allocates: not for an audio thread.
  explicit FftBatch(int32_t size, FftForm form = fftDefaultForm());
  ~FftBatch();
  FftBatch(const FftBatch&) = delete;
  FftBatch& operator=(const FftBatch&) = delete;

  bool valid() const { return run_ != nullptr; }
  int32_t size() const { return size_; }
  // Windows per call: 8 in the AVX2 form, 4 in the others.
  int32_t windows() const { return windows_; }
  // Floats of the work area forward and backward need (two batches of N).
  size_t workFloats() const { return 2 * size_t(size_) * size_t(windows_); }

  void forward(const float* in, float* out, float* work) const;
  // forward for a caller that reads only the bins up to N/8 and from 3N/8
  // on: those get forward's bits, the floats of the others are left
  // unspecified (half the last pass's real steps left out).
  void forwardOuter(const float* in, float* out, float* work) const;
  // The peak of forwardOuter's spectra's weighted bin powers, without the
  // spectra: peak[t] = the largest (re^2 + im^2) x weights[k] over window
  // t's bins k (from +0, NaNs passed over; bin 0 the DC term alone), with
  // weights for bins 0 to N/2 - 1 that are zero from N/8 + 1 to 3N/8 - 1.
  // The bits of that reduction over forwardOuter's output wherever no square
  // and no weighted power lies below the smallest normal float (those count
  // as zero here, as inside the transform; a flushed value is only ever
  // smaller), so wherever the reduction exceeds 1 with weights of at most
  // 2^100, for a finite input. In the x86-64 and NEON forms: hasOuterPeak()
  // says whether this form has it.
  bool hasOuterPeak() const { return outerPeak_ != nullptr; }
  void forwardOuterPeak(const float* in, const float* weights, float* peak, float* work) const;
  // The inverse of windows() spectra in the output layout of forward, each
  // window's N samples (unscaled: N times the signal) in the input layout:
  // window w gets the bits realFftBackward gives it alone. Out may be in.
  void backward(const float* in, float* out, float* work) const;

  // Moves between windows and the batch layout, no arithmetic: in[i *
  // windows() + t] = sources[t][i] and dests[t][i] = out[i * windows() + t],
  // for i < count (a multiple of 4).
  void gather(const float* const* sources, int32_t count, float* in) const;
  void scatter(const float* out, int32_t count, float* const* dests) const;

  // The input of windows() windows of size() samples, window t from
  // sources[t], each sample times its weight: in[i * windows() + t] =
  // sources[t][i] * weights[i] (IEEE products: no flushing here).
  void loadWeighted(const float* const* sources, const float* weights, float* in) const;

 private:
  using Run = void (*)(const fft::Plan& plan, const float* in, float* out, float* work);
  using Peak = void (*)(const fft::Plan& plan, const float* in, const float* weights, float* peak,
                        float* work);
  using Load = void (*)(int32_t size, const float* const* sources, const float* weights, float* in);
  using Gather = void (*)(int32_t count, const float* const* sources, float* in);
  using Scatter = void (*)(int32_t count, const float* out, float* const* dests);
  int32_t size_;
  int32_t windows_;
  Run run_;
  Run outer_;
  Run back_;
  Peak outerPeak_;
  Load load_;
  Gather gather_;
  Scatter scatter_;
  std::unique_ptr<fft::Plan> plan_;
};

}  // namespace quillon
