#pragma once

#include <algorithm>
#include <cstdint>

#include "blocks/restoration/spectral_worker.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"

namespace quillon {

// Everything one channel's job writes: its buffers, its shaping arrays and
// its detector state. Two channels' jobs run at the same time on their own
// records only.
struct SpectralWorker::Channel {
  static constexpr int32_t kBins = 544;
  static constexpr int32_t kMagnitudes = 2144;

  float T[kWorkFloats];      // time work signal (up to 4N + 512)
  float B[kWorkFloats];      // band spectrum
  float S[kSpectrumFloats];  // input spectrum / shaped result
  float G[kSpectrumFloats];  // generated signal
  float H[kSpectrumFloats];  // exciter: third harmonic
  float Q[kSpectrumFloats];  // exciter: second-harmonic band, input spectrum
  float V[kSpectrumFloats];  // exciter: band signal
  float sub[2 * 2112];       // two 1,024-point sub-frame spectra
  float limitGain[1056];
  float boostGain[1056];
  float holeWeights[kSubFrames][kBins];
  int32_t holeTop[kSubFrames];
  int32_t holeRowCount = 0;
  float referenceMagnitude[kMagnitudes];
  float candidateMagnitude[kMagnitudes];
  float envelopeSource[kMagnitudes];
  float levelRatio[kBins];
  float levelRatioPeak[kBins];
  float excessGate[kBins];
  float power[kBins];
  float logPeak[2080];
  float roughness[40];
  float sortedMagnitude[1056];
  float peakWork[2 * kCurveEntries];  // exciter: magnitudes, then peak gains

  float lowestTopHz = -1.0f;  // of the frame in progress
  // The hole filler's detector state, carried from frame to frame. When
  // the chains' hole fillers share the path's, `own` is this job's copy of
  // it, taken from `shared` and given back around the ordered analysis.
  SpectralDetector own;
  SpectralDetector* det = &own;
  SharedSpectralDetector* shared = nullptr;

  float* fftWork;  // own FFT work area: the channels transform at the same time

  Channel() {
    fftWork = static_cast<float*>(alignedAllocOrDie(kFftWorkBytes));
    std::fill(std::begin(limitGain), std::end(limitGain), 0.0f);
    std::fill(std::begin(boostGain), std::end(boostGain), 1.0f);
    std::fill(std::begin(holeTop), std::end(holeTop), 0);
    for (auto& row : holeWeights) std::fill(std::begin(row), std::end(row), 0.0f);
  }
  ~Channel() { alignedFree(fftWork); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  static void* operator new(size_t size) { return alignedAllocOrDie(size); }
  static void operator delete(void* p) { alignedFree(p); }

  void resetDetector() {
    lowestTopHz = -1.0f;
    *det = SpectralDetector{};
    if (shared) shared->give(own);
  }

  // Spreads the hole weights from sub-frame to sub-frame, halving per row.
  void smoothHoleRows() {
    const int32_t rows = std::clamp(holeRowCount, 0, kSubFrames);
    for (int32_t r = 0; r < rows; ++r) holeWeights[r][512] = 0.0f;
    if (rows < 2) return;
    for (int32_t col = 0; col <= 512; ++col) {
      float y = 0.0f;
      for (int32_t i = 0; i <= rows - 2; ++i) {
        float& w = holeWeights[i][col];
        w = std::max({0.5f * y, w, holeWeights[i + 1][col]});
        y = w;
      }
      // Backward over the forward results; row 0 keeps its forward value.
      float forward[kSubFrames];
      for (int32_t i = 0; i < rows; ++i) forward[i] = holeWeights[i][col];
      y = forward[rows - 2];
      for (int32_t i = rows - 1; i >= 1; --i) {
        holeWeights[i][col] = std::max({0.5f * y, forward[i], forward[i - 1]});
        y = holeWeights[i][col];
      }
    }
  }
};

}  // namespace quillon
