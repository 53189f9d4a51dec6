/*
 * Runs up to two channels of overlapping frames through a long FIR filter, either by FFT or by
 * summing the taps directly. Samples a frame shares with the next are provisional: the FFT path
 * later feeds only the correction to them, while the direct path winds its delay line back and
 * feeds them again. Before any transform, process rebuilds the kernel spectrum if needed and sizes
 * the tail that fftChannel carries. Both paths lean on stores left by the previous frame, so
 * frames must come in order.
 */
#include "blocks/phase/fir_engine.h"

#include <algorithm>
#include <cstring>

#include "blocks/zeroed_floats.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"

namespace quillon {

namespace {

int32_t floorLog2(int64_t v) {
  int32_t k = 0;
  while ((int64_t{1} << (k + 1)) <= v) ++k;
  return k;
}

// Packed spectrum ([0] DC, [1] Nyquist, then pairs) times another, in place.
// The real part adds the negated product (the same bits): a product
// subtracted in one lane and added in the next is what GCC's vectoriser
// fuses into one rounding (scripts/check-fused-addsub.sh).
void multiplySpectra(float* x, const float* k, int32_t m) {
  x[0] *= k[0];
  x[1] *= k[1];
  for (int32_t j = 1; j < m / 2; ++j) {
    const float re = x[2 * j] * k[2 * j] + -x[2 * j + 1] * k[2 * j + 1];
    const float im = x[2 * j] * k[2 * j + 1] + x[2 * j + 1] * k[2 * j];
    x[2 * j] = re;
    x[2 * j + 1] = im;
  }
}

}  // namespace

template <int32_t T, int32_t O>
FirEngine<T, O>::FirEngine()
    : taps_(zeroedFloats(size_t(T), "FirEngine")),
      kernel_(zeroedFloats(size_t(kLargest + 32), "FirEngine")),
      work_(zeroedFloats(size_t(kLargest + 32), "FirEngine")) {
  for (int32_t c = 0; c < 2; ++c) {
    previous_[c] = zeroedFloats(size_t(kFrame), "FirEngine");
    lines_[c] = zeroedFloats(size_t(T), "FirEngine");
    savedLines_[c] = zeroedFloats(size_t(T), "FirEngine");
    fed_[c] = zeroedFloats(size_t(kLargest + 32), "FirEngine");
    tail_[c] = zeroedFloats(size_t(kLargest + 32), "FirEngine");
  }
  reset();
}

template <int32_t T, int32_t O>
FirEngine<T, O>::~FirEngine() {
  alignedFree(taps_);
  alignedFree(kernel_);
  alignedFree(work_);
  for (int32_t c = 0; c < 2; ++c) {
    alignedFree(previous_[c]);
    alignedFree(lines_[c]);
    alignedFree(savedLines_[c]);
    alignedFree(fed_[c]);
    alignedFree(tail_[c]);
  }
}

template <int32_t T, int32_t O>
void FirEngine<T, O>::reset() {
  for (int32_t c = 0; c < 2; ++c) {
    std::memset(previous_[c], 0, sizeof(float) * kFrame);
    std::memset(fed_[c], 0, sizeof(float) * kLargest);
    std::memset(tail_[c], 0, sizeof(float) * kLargest);
  }
  std::memset(work_, 0, sizeof(float) * kLargest);
  countdown_ = 0;
}

template <int32_t T, int32_t O>
void FirEngine<T, O>::setTaps(const float* values, int32_t count) {
  count_ = std::clamp(count, 0, T);
  std::copy(values, values + count_, taps_);
  tapsChanged_ = true;
}

// The filter is linear, so a sample fed as 0.3 and now estimated at 0.5 needs only 0.2 more: the
// carried tail already holds the response to 0.3.
template <int32_t T, int32_t O>
void FirEngine<T, O>::fftChannel(const FrameGeometry& g, const FftWorkspace* ws, float* x,
                                 int32_t c) {
  const int32_t n = g.size, v = g.overlap, a = n - v;
  const WindowSet& w = *g.windows;
  float* b = previous_[c];
  float* p = fed_[c];
  float* q = tail_[c];
  float* d = work_;
  if (!g.longOverlap) {
    // Reads what the previous frame left in slots a to n, so it must run before the last loop
    // overwrites them.
    for (int32_t i = 0; i < v; ++i) d[i] = w.Wc[i] * x[i] + w.Wc[a + i] * b[a + i] - p[a + i];
    for (int32_t i = v; i < a; ++i) d[i] = x[i];
    for (int32_t i = a; i < n; ++i) {
      b[i] = x[i];
      p[i] = w.Wi[i] * x[i];
      d[i] = p[i];
    }
  } else {
    // Slot a + i of the previous frame is sample i of this one. The stores shift in place, so i
    // must ascend: each slot is read before it is overwritten.
    for (int32_t i = 0; i < n; ++i) {
      const float sum = w.Wc[i] * x[i] + (i < v ? b[a + i] : 0.0f);
      b[i] = sum;
      const float value = sum * w.Wr[i];
      d[i] = value - (i < v ? p[a + i] : 0.0f);
      p[i] = value;
    }
  }
  // The response is n + count_ - 1 samples long; the zeros up to M keep it from wrapping onto the
  // frame's start.
  std::fill(d + n, d + size_ + 2, 0.0f);
  const FftSetup* setup = fftSetupForSize(size_);
  realFftForward(setup, d, d, ws->work);
  multiplySpectra(d, kernel_, size_);
  realFftBackward(setup, d, d, ws->work);
  const float scale = 1.0f / float(size_);
  rowScale(d, d, scale, size_);
  std::fill(d + size_, d + size_ + 8, 0.0f);  // the tail may be rounded past M
  // The old tail is added before the new one is cut, since a long response can ring across several
  // frames. The cut starts at a, where the next frame begins.
  rowAdd(d, q, tailLength_);
  std::copy(d + a, d + a + tailLength_, q);
  for (int32_t i = 0; i < n; ++i) x[i] = d[i] * w.Wo[i];
}

template <int32_t T, int32_t O>
void FirEngine<T, O>::directChannel(const FrameGeometry& g, float* x, int32_t c) {
  const int32_t n = g.size, v = g.overlap, a = n - v;
  const WindowSet& w = *g.windows;
  float* b = previous_[c];
  float* line = lines_[c];
  int32_t pos = position_[c];
  int32_t savedPos = pos;
  const int32_t l = count_;
  for (int32_t i = 0; i < n; ++i) {
    // The next frame continues from sample A.
    if (i == a) {
      // The samples from here on come again with new estimates, so the ring is saved before them
      // and put back after the loop.
      std::memcpy(savedLines_[c], line, sizeof(float) * T);
      savedPos = pos;
    }
    float value;
    if (!g.longOverlap) {
      if (i < v) {
        value = w.Wc[i] * x[i] + w.Wc[a + i] * b[a + i];
      } else if (i < a) {
        value = x[i];
      } else {
        b[i] = x[i];
        value = w.Wi[i] * x[i];
      }
    } else {
      const float sum = w.Wc[i] * x[i] + (i < v ? b[a + i] : 0.0f);
      b[i] = sum;
      value = sum * w.Wr[i];
    }
    line[pos] = value;
    float y = 0.0f;
    // Starts at the oldest value, which taps_[0] weighs. With T = 12288, l = 100 and pos = 10, k
    // is -89 and wraps to 12199.
    int32_t k = pos - (l - 1);
    if (k < 0) k += T;
    for (int32_t j = 0; j < l; ++j) {
      y += taps_[j] * line[k];
      if (++k == T) k = 0;
    }
    x[i] = y * w.Wo[i];
    if (++pos == T) pos = 0;
  }
  if (a < n) {
    std::memcpy(line, savedLines_[c], sizeof(float) * T);
    pos = savedPos;
  }
  position_[c] = pos;
}

template <int32_t T, int32_t O>
void FirEngine<T, O>::process(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                              float* rows, int32_t channels, uint8_t* toggle, bool direct,
                              float key) {
  const int32_t n = g.size, v = g.overlap, a = n - v;
  channels = std::clamp(channels, 0, 2);
  if (!g.windows || n > kFrame || n < 8 || channels == 0) return;
  const bool down = toggle && *toggle;
  if (toggle) *toggle ^= 1;
  auto channelAt = [&](int32_t k) { return down ? channels - 1 - k : k; };
  if (direct) {
    for (int32_t k = 0; k < channels; ++k) {
      const int32_t c = channelAt(k);
      directChannel(g, rows + c * kChannelRowStride, c);
    }
    return;
  }
  if (!ws || !ws->work) return;
  // Doubling and subtracting one turns the floor into a ceiling: n + count_ = 8192 gives 16383 and
  // order 13, 8193 gives 16385 and order 14.
  const int32_t order = std::min(O, floorLog2(2 * int64_t(n + count_) - 1));
  order_ = order;
  size_ = 1 << order;
  if (!fftSetupForSize(size_)) return;
  if (size_ != kernelSize_ || key != kernelKey_ || tapsChanged_) {
    kernelSize_ = size_;
    kernelKey_ = key;
    tapsChanged_ = false;
    std::fill(kernel_, kernel_ + size_ + 2, 0.0f);
    for (int32_t i = 0; i < count_ && i < size_; ++i) kernel_[i] = taps_[count_ - 1 - i];
    realFftForward(fftSetupForSize(size_), kernel_, kernel_, ws->work);
    // For n = 4096 the threshold is 1536: an advance of 2048 starts the transition, one of 1024
    // does not.
    if (a > 3 * n / 8) countdown_ = size_;
  }
  float* passed = nullptr;
  if (countdown_ > 0) {
    countdown_ = std::max(0, countdown_ - a);
    // fftChannel overwrites the rows but must still run to fill its state, so the input is set
    // aside. M = 16384 with an advance of 2048 makes eight such frames. Without scratch the
    // filtered output goes out instead.
    passed = pool ? claim_ss(pool) : nullptr;
    if (passed)
      for (int32_t c = 0; c < channels; ++c)
        std::memcpy(passed + c * kChannelRowStride, rows + c * kChannelRowStride,
                    sizeof(float) * size_t(n));
  }
  // Shifted by a, the response still reaches count_ + v - 1 samples. Rounding up to eight turns
  // 5049 into 5056.
  int32_t tail = std::min(count_ + v, size_ - a);
  tail = (tail + 7) / 8 * 8;
  // The stored tail no longer fits the taps or the geometry, so both channels restart from
  // silence, even one not in use now.
  if (tail != tailLength_) {
    tailLength_ = tail;
    for (int32_t c = 0; c < 2; ++c) {
      std::memset(previous_[c], 0, sizeof(float) * size_t(n));
      std::memset(fed_[c], 0, sizeof(float) * size_t(n));
      std::memset(tail_[c], 0, sizeof(float) * size_t(tail));
    }
  }
  for (int32_t k = 0; k < channels; ++k) {
    const int32_t c = channelAt(k);
    fftChannel(g, ws, rows + c * kChannelRowStride, c);
  }
  if (passed) {
    for (int32_t c = 0; c < channels; ++c)
      std::memcpy(rows + c * kChannelRowStride, passed + c * kChannelRowStride,
                  sizeof(float) * size_t(n));
    release_ss(pool, &passed);
  }
}

// The tap limit plus the 4,096-sample frame equals the largest transform in both cases (12,288 +
// 4,096 = 16,384), so the order cap never cuts a response short.
template class FirEngine<12288, 14>;
template class FirEngine<61440, 16>;

}  // namespace quillon
