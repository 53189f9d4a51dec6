#pragma once

#include <cstdint>
#include <memory>

#include "clipper/stages/clip2ch.h"

namespace quillon {

class CompositeFilter;
class FftBatch;
class RfSpectrumAnalyzer;

// The MPX mask stage: models the RF spectrum an FM transmitter would
// radiate for the stereo frame and lowers the frame where that spectrum
// exceeds the RF mask (ITU-R SM.1268) the analyser holds. The composite of
// the pair is put together by weighted overlap-add in a ring, raised to 16
// values per frame sample, FM-modulated (4,096 at 16x, full-scale mono, is
// 75 kHz) on a carrier at a quarter of that rate and analysed in 256-point
// Gaussian windows every 8 values; a window over the mask spreads its
// amplitude excess over the 13 frame samples around its centre; the fourth
// root of the excess, smoothed to at most 5e-5 per sample, divides both
// channels. A frame inside the mask passes bit for bit.
class MpxMaskStage {
 public:
  enum : int32_t { kRing = 65536, kExcessMax = 4112, kTail = 48 };

  // One frame: F samples per channel at `rate`, 2^order the FFT frame (F at
  // most 2^order <= 4,096), overlap V, hop H, the weighting windows Wa and
  // Wb (F values each; null: 1.0); `longOverlap` extends the summed part.
  struct Frame {
    int32_t size = 4096;
    int32_t order = 12;
    int32_t overlap = 2048;
    int32_t hop = 2048;
    uint8_t longOverlap = 0;
    float rate = 48000.0f;
    const float* wa = nullptr;
    const float* wb = nullptr;
  };

  MpxMaskStage();
  ~MpxMaskStage();
  MpxMaskStage(const MpxMaskStage&) = delete;
  MpxMaskStage& operator=(const MpxMaskStage&) = delete;

  // Channel 0 at pair[0 .. F), channel 1 at pair[rowStride ..]; both
  // rewritten in place. Needs the shared FFT set-ups.
  void process(const Frame& f, float* pair, int32_t rowStride, CompositeFilter& composite,
               bool compositeFlag);

  // Mask parameters (the "Kelvomask" settings): sides level (dB), move-mask
  // value (dB), fine analysis; maskOffset takes 1 dB off the move-mask value.
  float sidesLevel = 40.0f;
  float moveMask = 0.0f;
  uint8_t fineMode = 0;
  uint8_t maskOffset = 0;
  uint8_t rfPreGainReset = 1;

  // The worst window's E (power over the mask) of the last frame; 0 when
  // none was analysed.
  float lastWorstExcess = 0.0f;

  // The excess E of one transformed 256-point window (unpacked spectrum)
  // over the analyser's mask: the largest |X_k|^2 M[k] over its two bin
  // ranges, or in fine mode 0.66 (P[k] + 0.707 (P[k-1] + P[k+1])) M[k] with
  // the range edges copied outwards; `power` holds 132 floats.
  static float windowExcess(const RfSpectrumAnalyzer& analyzer, const float* spectrum, float* power,
                            bool fineMode);
  // The same test against the mask weights and the two bin ranges of a
  // window of another size (bins: the weights' count, at most 128).
  static float windowExcess(const int32_t* ranges, const float* weights, int32_t bins,
                            const float* spectrum, float* power, bool fineMode);
  // windowExcess of every window of a batch in FftBatch's layout (float j
  // of window t's packed spectrum at spectra[j * lanes + t], lanes 4 or 8),
  // with the bits windowExcess gives each window alone.
  static void windowExcessBatch(const int32_t* ranges, const float* weights, int32_t bins,
                                const float* spectra, int32_t lanes, bool fineMode, float* excess);

  // Whether the two bin ranges, as windowExcess holds them within `bins`,
  // read only bins a batch's outer transform (FftBatch::forwardOuter) of
  // windows of `size` points writes.
  static bool outerBinsOnly(const int32_t* ranges, int32_t bins, int32_t size);
  // The mask weights per bin for FftBatch::forwardOuterPeak of windows of
  // `size` points (size / 2 floats: the weight inside the two ranges, zero
  // elsewhere), and whether its peaks are windowExcessBatch's coarse (not
  // fine) excesses wherever those exceed 1: the ranges read only outer
  // bins and every weight is zero or from the smallest normal float to
  // 2^100 (the transform flushes subnormal products to zero, and with such
  // weights a bin whose weighted power exceeds 1 has a power of over
  // 2^-100, which no subnormal part of it changes).
  static bool peakWeights(const int32_t* ranges, const float* weights, int32_t bins, int32_t size,
                          float* perBin);

  // y[i] = max(x[i], 1)^(1/4) for i < count (two square roots).
  static void fourthRootFloorOne(const float* x, float* y, int32_t count);
  // Its vector form ("CPU NEON"): two 8-bit reciprocal-square-root
  // estimates, four values at a time; count is rounded down to a multiple
  // of 4.
  static void fourthRootFloorOneVec(const float* x, float* y, int32_t count);

  Clip2Ch clip;
  RfSpectrumAnalyzer* analyzer;
  float* rfPreGain;  // per 16x value, before the modulator

 private:
  float* ring_;
  int32_t ringPosition_ = 0;
  float* frame_;
  // The windows are independent (the excess record takes maxima in window
  // order), so they are transformed a batch at a time.
  enum : int32_t { kMaxBatch = 8 };
  std::unique_ptr<FftBatch> batch_;
  float* spectrum_;  // a batch of windows, then their spectra
  float* work_;
  float maskExcess_[kExcessMax + 16] = {};
  float gain_[Clip2Ch::kMaxFrame] = {};
};

}  // namespace quillon
