// The analyser's arithmetic: the composite upsampled, the simulated carrier
// and the short transforms over it, once per hop. A unit of its own so that
// the test preset can build it without the sanitizers' checks (it runs on
// every program run with the FM output on: about a quarter of such a run's
// time under them), while the analyser's set-up and its input stay checked.

#include <algorithm>
#include <cmath>

#include "blocks/rf_spectrum_analyzer.h"
#include "blocks/spectrum_layout.h"
#include "dsp/fft_block.h"

namespace quillon {

void RfSpectrumAnalyzer::analyse() {
  if (!fftReady(sizeLog2) || !fftReady(sizeLog2 + 2) || !fftReady(8) || rate <= 0.0f) return;
  const int32_t n = blockSize;
  const int32_t ramp = n / 8;
  for (int32_t i = 0; i < n; ++i) {
    float w = 1.0f;
    if (i < ramp) {
      w = std::min(1.0f, 8.0f * float(i) / float(n));
    } else if (i >= n - ramp) {
      w = std::min(1.0f, 8.0f * float(n - i) / float(n));
    }
    frame[i] = ring[(ringPosition + i) & blockMask] * w;
  }
  float* work = ownWork_;
  forwardUnpacked(fftSetupTable[sizeLog2], frame, frame, work);
  clearSpectrumTail(n, 4, frame);
  const int32_t m = upsampledLength;
  frame[m] = 0.0f;  // the 4N-point transform's Nyquist value
  inverseUnpacked(fftSetupTable[sizeLog2 + 2], frame, frame, work, 1.0f / float(m));

  // The carrier at a quarter of the upsampled rate, 75 kHz deviation for a
  // composite sample of 32768.
  const double p = double((18750.0f / rate) / 8192.0f);
  double phase = 0.0;
  for (int32_t k = 0; k < m; ++k) {
    carrier[k] = sine[int64_t(phase * 4096.0) & (kSineTable - 1)];
    phase = phase + 0.25 - p * double(frame[k]);
  }

  designGaussianKernel(this, rate * 5.2083333e-6f / (smoothing ? 3.1f : 4.6f));

  std::fill(binPower, binPower + kBins + 1, 0.0f);
  const FftSetup* setup256 = fftSetupTable[8];
  float p2[kBins + 2];
  for (int32_t t = n - 64; t < 3 * n + 64; t += 8) {
    for (int32_t k = 0; k < 256; ++k) analysisFrame[k] = carrier[t + k] * window[k];
    forwardUnpacked(setup256, analysisFrame, analysisFrame, work);
    for (int32_t k = 0; k < kBins; ++k) {
      const float re = analysisFrame[2 * k], im = analysisFrame[2 * k + 1];
      p2[k + 1] = re * re + im * im;
    }
    if (!smoothing) {
      for (int32_t k = 0; k < kBins; ++k) binPower[k] = std::max(binPower[k], p2[k + 1]);
    } else {
      p2[0] = p2[1];
      p2[kBins + 1] = p2[kBins];
      for (int32_t k = 0; k < kBins; ++k) {
        const float v = 0.659979f * (p2[k + 1] + 0.707f * p2[k] + 0.707f * p2[k + 2]);
        binPower[k] = std::max(binPower[k], v);
      }
    }
  }

  const float scale = 2.0f / windowSum;
  auto amplitudeAt = [&](int32_t bin) {
    return bin >= 0 && bin <= kBins ? std::sqrt(binPower[bin]) : 0.0f;
  };
  for (int32_t j = 0; j < 255; ++j) {
    const int32_t d = displayIndex[j];
    const float f = displayFraction[j];
    const float a = scale * (amplitudeAt(d) * (1.0f - f) + amplitudeAt(d + 1) * f);
    display[j + 1] = a;
    peak[j + 1] = std::max(peak[j + 1], a);
  }
  analysisCount.fetch_add(1, std::memory_order_release);
}

}  // namespace quillon
