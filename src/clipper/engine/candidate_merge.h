#pragma once

// Merging three clipped candidates of a frame against a reference, sub-frame
// by sub-frame in the spectrum: the bass from one candidate, the mids from
// whichever of two is quieter in each bin, the top from the third, each
// first pulled towards the reference wherever the reference has no peak
// above the band's ceiling.

#include <cstdint>

namespace quillon {

struct FftSetup;

namespace clip {

struct CandidateMerge {
  float rate = 48000.0f;
  const float* envelope = nullptr;  // ceiling envelope, one value per sample
  float levelFactor = 1.0f;         // lambda
  float excessOffset = 0.0f;        // sigma
  float peakWidth = 1.0f;           // delta
  float peakThreshold = 0.5f;       // tau
  float* second = nullptr;          // spectra of the second and third candidate, L + 4 floats
  float* third = nullptr;
  float* peakMax = nullptr;  // running maxima per bin, 2,056 floats each
  float* excessMax = nullptr;
  uint8_t maximaUpdated = 0;
};

// s1, s2, s3: candidate spectra (in/out); s4: the reference spectrum in, the
// merged spectrum out; v: the level (sample amplitude); L: the sub-frame's
// length (spectra in the engine's layout, bins 0 .. L/2).
void mergeCandidateSpectra(CandidateMerge& m, float* s1, float* s2, float* s3, float v, float* s4,
                           int32_t L);

// Sub-frames of L samples every L - ov over T samples of the candidates a,
// b, c and the reference d, each windowed (edges by `window`), merged and
// overlap-added into dst. work: 2,112 + L + 4 floats. Nothing when T < L.
void stftMergeStep(CandidateMerge& m, float* work, const FftSetup* setup, float x, int32_t T,
                   int32_t ov, const float* a, const float* b, const float* c, const float* d,
                   float* dst, const float* window, float* fftWork);

}  // namespace clip
}  // namespace quillon
