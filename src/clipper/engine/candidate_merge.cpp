/*
 * Each candidate spectrum is first mixed bin by bin with the reference, then the reference's bins
 * are replaced by those of the chosen candidate, so the reference row ends up holding the result.
 * stftMergeStep wraps this in windowed sub-frames, with transforms either side, and derives each
 * sub-frame's level from the envelope. The per-bin maxima in CandidateMerge carry on from call to
 * call.
 */
#include "clipper/engine/candidate_merge.h"

#include <algorithm>
#include <cmath>

#include "clipper/engine/clip_kernels.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "dsp/window_ops.h"

namespace quillon {
namespace clip {

namespace {

inline float magnitudeOf(const float* s, int32_t j) {
  return std::sqrt(s[2 * j] * s[2 * j] + s[2 * j + 1] * s[2 * j + 1]) + 1e-8f;
}
// Bin 0 counts at half its magnitude in the pulls.
inline float pullMagnitude(const float* s, int32_t j) {
  const float m = magnitudeOf(s, j);
  return j == 0 ? 0.5f * m : m;
}

// Candidate c over bins [s, e) towards the reference r: a bin keeps its
// own value only in proportion to the reference's excess over the ceiling
// there, and only as far as that excess gathers in one peak.
void pullTowardsReference(const CandidateMerge& m, float* c, const float* r, int32_t s, int32_t e,
                          float V) {
  if (s >= e) return;
  const float a0 = m.peakThreshold * m.peakWidth * 0.5f;
  const float span = std::max(std::max(1.0f - m.peakThreshold, 0.01f) * m.peakWidth * 0.5f, 1e-9f);
  // Starting at 1 keeps D and E clear of zero in the divisions below.
  float D = 1.0f, E = 1.0f, M = 1.0f;
  for (int32_t j = s; j < e; ++j) {
    const float cm = pullMagnitude(c, j);
    const float dj = pullMagnitude(r, j) - cm;
    D = std::max(D, dj);
    E += std::max(dj, 0.0f);
    M = std::max(M, cm);
  }
  M = std::max(M, V);
  // With a threshold of 0.5 and a width of 1, a rises from 0 at D / E = 0.25 to 1 at 0.5. One bin
  // with an excess of 99 gives 99 / 100, so a = 1; four bins of 100 each give 100 / 401, so a = 0
  // and the candidate becomes the reference.
  const float a = std::clamp((D / E - a0) / span, 0.0f, 1.0f);
  for (int32_t j = s; j < e; ++j) {
    const float ej = std::max(pullMagnitude(r, j) - M, 0.0f);
    // M is at least the candidate's own magnitude, so ej cannot exceed D and w stays at or below
    // 1.
    const float w = a * std::max(0.0f, (1.0f + m.excessOffset) * ej / D - m.excessOffset);
    for (int32_t q = 2 * j; q < 2 * j + 2; ++q) c[q] = (1.0f - w) * r[q] + w * c[q];
  }
}

void take(CandidateMerge& m, float* s4, const float* from, int32_t j) {
  // Read before the copy below overwrites the reference bin.
  const float before = magnitudeOf(s4, j);
  m.peakMax[j] = std::max(m.peakMax[j], before);
  m.excessMax[j] = std::max(m.excessMax[j], before - magnitudeOf(from, j));
  s4[2 * j] = from[2 * j];
  s4[2 * j + 1] = from[2 * j + 1];
}

void toSpectrum(const FftSetup* setup, float* x, float* fftWork) {
  realFftForward(setup, x, x, fftWork);
  packedToSpectrum(setup->size, x);
}

}  // namespace

void mergeCandidateSpectra(CandidateMerge& m, float* s1, float* s2, float* s3, float v, float* s4,
                           int32_t L) {
  const int32_t half = L / 2;
  const int32_t b45 = std::min(int32_t(4500.0f * float(L) / m.rate), half);
  // For L = 256 at 48 kHz, b45 is 24 and b8 is 6. Below 128 samples b8 equals b45, so s3 supplies
  // no bins.
  const int32_t b8 = L >= 128 ? std::min(int32_t(800.0f * float(L) / m.rate + 2.0f), half) : b45;
  const int32_t lowEnd = std::min(b8, b45);
  const float V = v * float(half);
  // The pulls read s4 as the reference, so they must all come before the first take() writes to
  // it.
  pullTowardsReference(m, s2, s4, 0, b45, V);
  pullTowardsReference(m, s3, s4, lowEnd, b45, V);
  pullTowardsReference(m, s1, s4, 0, half + 1, V);
  for (int32_t j = 0; j < lowEnd; ++j) take(m, s4, s2, j);
  for (int32_t j = lowEnd; j < b45; ++j)
    take(m, s4, magnitudeOf(s2, j) < magnitudeOf(s3, j) ? s2 : s3, j);
  for (int32_t j = b45; j <= half; ++j) take(m, s4, s1, j);
  m.maximaUpdated = 1;
}

void stftMergeStep(CandidateMerge& m, float* work, const FftSetup* setup, float x, int32_t T,
                   int32_t ov, const float* a, const float* b, const float* c, const float* d,
                   float* dst, const float* window, float* fftWork) {
  const int32_t L = setup->size;
  if (T < L) return;
  const int32_t advance = std::max(L - ov, 1);
  float* ref = work + 2112;
  for (int32_t p = 0; p <= T - L; p += advance) {
    const bool notFirst = p > 0, notLast = p < T - L;
    // work holds the windowed envelope just long enough to sum it; candidate a then takes its
    // place.
    applyWindow(work, m.envelope + p, L, ov, notFirst, notLast, window);
    float sum = 0.0f;
    for (int32_t i = 0; i < L; ++i) sum += work[i];
    const float v = 32768.0f * x * sum / float(L) * m.levelFactor;
    applyWindow(work, a + p, L, ov, notFirst, notLast, window);
    applyWindow(m.second, b + p, L, ov, notFirst, notLast, window);
    applyWindow(m.third, c + p, L, ov, notFirst, notLast, window);
    applyWindow(ref, d + p, L, ov, notFirst, notLast, window);
    for (float* s : {work, m.second, m.third, ref}) toSpectrum(setup, s, fftWork);
    mergeCandidateSpectra(m, work, m.second, m.third, v, ref, L);
    spectrumToPacked(L, ref);
    realFftBackward(setup, ref, ref, fftWork);
    const float scale = 1.0f / float(L);
    rowScale(ref, ref, scale, L);
    overlapAddWindow(ref, dst + p, L, ov, notFirst, notLast, window);
  }
}

}  // namespace clip
}  // namespace quillon
