/*
 * Prepares, for each block, the limits and factors for clipping it. run copies the block and its
 * peak signal in, refreshes windows and weight curves when their keys change, and derives a
 * transient gain from what a plain clip would remove. The block's spectrum then yields the
 * factors, and these shape the block's limit spectrum and the per-frame limit rows. The steps hand
 * results on through member arrays, so their order matters: peakSpectrum, for one, serves the
 * intermodulation step first and is scratch for the frame analyses afterwards.
 */
#include "clipper/engine/drive_section.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/spectrum_layout.h"
#include "dsp/vfp_rows.h"
#include "dsp/window_design.h"

namespace quillon {
namespace clip {

namespace {

// The window design, then the square root of every value (the analysis and
// the synthesis each take half of it).
void designRootWindow(float* w, int32_t size, int32_t overlap) {
  designWindowPow171(w, size, overlap);
  for (int32_t i = 0; i < size; ++i) w[i] = std::sqrt(w[i]);
}

float magnitudeAt(const float* x, int32_t k) {
  return std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
}

}  // namespace

DriveSection::DriveSection(float* shortRows, float* longRows)
    : shortFrameLimits(shortRows), longFrameLimits(longRows) {
  std::memset(workingFrame, 0, sizeof(workingFrame));
  std::memset(referenceStore, 0, sizeof(referenceStore));
  std::memset(limitSpectrum, 0, sizeof(limitSpectrum));
}

void DriveSection::buildWindows(int32_t N, int32_t overlapN, int32_t windowOrder) {
  if (windowKey_[0] != N || windowKey_[1] != overlapN || windowKey_[2] != windowOrder) {
    windowKey_[0] = N;
    windowKey_[1] = overlapN;
    windowKey_[2] = windowOrder;
    designRootWindow(windowN, N, overlapN);
    // The order is held to 1 .. 12 because the array has 4096 values in use; a shorter window is
    // followed by zeros, so order 10 gives 1024 window values and zeros from 1024 on.
    const int32_t L = 1 << std::clamp(windowOrder, 1, 12);
    designRootWindow(bandSectionWindow, L, L / 2);
    std::fill(bandSectionWindow + L, bandSectionWindow + 4096, 0.0f);
  }
  if (longWindowKey_[0] != 1024 || longWindowKey_[1] != 512) {
    longWindowKey_[0] = 1024;
    longWindowKey_[1] = 512;
    designRootWindow(window1024, 1024, 512);
  }
}

void DriveSection::buildWeights(const DriveSettings& s, int32_t n, float rate, int32_t N) {
  const float key[5] = {s.dirtyBass, s.dirtyMids, s.dirtyHighs, rate, s.highsBrilliance};
  if (weightN_ == n && std::equal(key, key + 5, weightKey_) && weightSparkling_ == s.sparklingHighs)
    return;
  weightN_ = n;
  std::copy(key, key + 5, weightKey_);
  weightSparkling_ = s.sparklingHighs;
  BandWeights w{rate, s.dirtyBass, s.dirtyMids, s.dirtyHighs, s.clipperMode};
  // The brilliance raises the high weight in full for the block curve and by half for the 1024
  // curve; the N curve gets none. A block of 1024 samples (order 10) gets it only when
  // smallFilter1024 is 1, which lowers the threshold to 9.
  const float d = s.sparklingHighs ? s.highsBrilliance : 0.0f;
  const int32_t order = int32_t(std::log2(float(n)) + 0.5f);
  BandWeights raised = w;
  raised.high = w.high + (order > 10 - s.smallFilter1024 ? d : 0.0f);
  buildBandWeightCurve(bandWeightsBlock, n, raised);
  buildBandWeightCurve(bandWeightsN, N, w);
  raised.high = w.high + d / 2.0f;
  buildBandWeightCurve1024(bandWeights1024, raised);
}

void overshootSums(const float* env, const float* x, int32_t windows, float* se, float* sx) {
  // Window k covers quarters k and k + 1 of 256 samples: each quarter's
  // terms are formed once (they were twice, once for each window over
  // them), then every window adds its 512 terms in sample order.
  float envTerms[2][256], removedTerms[2][256];
  auto terms = [&](int32_t quarter) {
    float* te = envTerms[quarter % 2];
    float* tx = removedTerms[quarter % 2];
    for (int32_t j = 0; j < 256; ++j) {
      const int32_t i = 256 * quarter + j;
      const float e = env ? env[i] : 1.0f;
      const float v = x[i];
      // Zero while the sample lies within the envelope, else the part a plain clip takes off: v =
      // 40,000 with e = 1 gives -7,232. The sign is lost in the square.
      const float removed = std::clamp(v, -32768.0f * e, 32768.0f * e) - v;
      te[j] = e * e;
      tx[j] = removed * removed;
    }
  };
  if (windows > 0) terms(0);
  for (int32_t k = 0; k < windows; ++k) {
    terms(k + 1);
    // Two rows suffice because quarter k + 1 overwrites quarter k - 1, which no later window
    // reads. For k = 1, quarter 2 has just replaced quarter 0 in row 0, so the older quarter is
    // row 1 and must be added first.
    const int32_t a = k % 2, b = 1 - a;
    se[k] = sumInOrder(sumInOrder(0.0f, envTerms[a], 256), envTerms[b], 256);
    sx[k] = sumInOrder(sumInOrder(0.0f, removedTerms[a], 256), removedTerms[b], 256);
  }
}

// Rates each window of 512 samples by the RMS of what clipping removes over the RMS of the
// envelope, and returns the weighted peak. Blocks under 512 samples give 0, which leaves the
// transient gain at 1. A block of 1024 has 3 windows; one of 4096 has 15, the size of the arrays.
float DriveSection::transientOvershoot(const DriveSettings& s, int32_t n,
                                       const float* peakSignal) const {
  if (n < 512) return 0.0f;
  float A[15] = {}, B[15] = {}, se[15], sx[15];
  const int32_t windows = std::min((n - 512) / 256 + 1, 15);
  const float* e = s.limitEnvelope;
  overshootSums(e, peakSignal, windows, se, sx);
  for (int32_t k = 0; k < windows; ++k) {
    // A window without envelope has no ratio: it counts as no overshoot.
    A[k] = se[k] > 0.0f ? std::sqrt((sx[k] + 1.0f) / se[k]) : 0.0f;
    // The weight uses the envelope at the window's middle: it is at least 1/3 and reaches 1 once
    // the envelope is 4/9 or more.
    B[k] = std::min(std::sqrt(e ? e[256 * k + 256] : 1.0f) + 1.0f / 3.0f, 1.0f);
  }
  float M = 0.0f;
  for (int32_t k = 0; k < windows; ++k) M = std::max(M, A[k] * B[k]);
  float D = M;
  for (int32_t k = 0; k < windows; ++k) {
    if (!(A[k] > M)) continue;
    // Lets a window with a low weight count for more when its raw overshoot stands well above M.
    // With a single window of A = 3 and B = 0.5, M is 1.5, t is 2 + 0.5 - 2 = 0.5 and D becomes
    // 2.25.
    const float t = std::clamp(A[k] / M + B[k] - 2.0f, 0.0f, 1.0f);
    D = std::max(D, A[k] * t + M * (1.0f - t));
  }
  return D;
}

// Returns 0 .. 1 from the upper bins: near 0 when a few peaks stand over a very low rest, 1 when
// the spectrum is dense. It is also 1 when not wanted, without bins to measure or in silence, so
// that the blend in run stays neutral.
float DriveSection::noisiness(const DriveSettings& s, int32_t n, float rate,
                              const float* spectrum) const {
  const bool wanted =
      !s.noisinessOff &&
      (s.protectTones || (s.clipperMode == 0 && s.airyHighsShort + s.airyHighsLong > 0.0f));
  if (!wanted) return 1.0f;
  const int32_t m = n / 2;
  // The first bin is rounded up to a multiple of 8: a rate of 48,000 and n = 2048 give 106, then
  // 112.
  const int32_t k0 = (int32_t(5000.0f / std::max(rate, 5000.0f) * float(n / 2)) + 7) & ~7;
  if (m <= k0) return 1.0f;
  float peak = 0.0f;
  for (int32_t k = k0; k < m; ++k) peak = std::max(peak, magnitudeAt(spectrum, k));
  int32_t quiet = 0;
  float sum = 0.0f;
  for (int32_t k = k0; k < m; ++k) {
    const float a = magnitudeAt(spectrum, k);
    if (a < peak / 16.0f) {
      ++quiet;
      sum += a;
    }
  }
  if (!(peak > 0.0f) || quiet == 0) return 1.0f;
  const float T = float(m - k0);
  // Each measure runs from 0 to 1 over one doubling: sparse as the share of loud bins goes from
  // 1/16 to 1/8, level as the quiet bins' mean goes from 1/64 to 1/32 of the peak. The larger one
  // decides.
  const float sparse = std::min(16.0f * (T - float(quiet)) / T - 1.0f, 1.0f);
  const float level = std::min(64.0f * sum / (float(quiet) * peak) - 1.0f, 1.0f);
  return std::clamp(std::max(sparse, level), 0.0f, 1.0f);
}

bool DriveSection::run(DriveSettings& s, int32_t n, float rate, float* spectrum,
                       const float* frameSignal, const float* peakSignal, float* side,
                       float* fftWork, DriveResults& r) {
  // The power-of-two test comes before the order is derived, and both refusals leave the results
  // and the member arrays untouched.
  if (n < 256 || n > kMaxBlock || (n & (n - 1)) != 0) return false;
  const int32_t order = int32_t(std::log2(float(n)) + 0.5f);
  if (!fftReady(order)) return false;
  const int32_t m = n / 2;
  const int32_t stageOrder = std::clamp(s.stageOrder, 7, 9);
  const int32_t N = 1 << stageOrder;
  // 1. The block and its reference in.
  bandGains[0] = bandGains[1] = bandGains[2] = s.bandGainInit;
  peakDensityFactor = 1.4142f;
  // Starts above zero so that a silent block still reports a positive energy.
  r.referenceEnergy = 0.1f;
  for (int32_t i = 0; i < n; ++i) {
    frame[i] = frameSignal[i];
    referenceStore[i] = peakSignal[i];
    r.referenceEnergy += peakSignal[i] * peakSignal[i];
  }
  // 2. Drive results.
  r.overlapN = N / 2;
  if (s.shortcuts) {
    if (order == 10 || order == 12) r.overlapN = 64;
    if (order == 11) r.overlapN = 32;
  }
  r.overlap1024 = 512;
  // Below strictness 6 the band count is 2 .. 7 and so stays inside the table; strictness 3 gives
  // 5 bands, 3 of them derived. From 6 on the table is not read.
  r.bandCount = std::max(s.strictness, 0) + 2;
  if (s.strictness < 6) {
    static constexpr int32_t kDerived[8] = {0, 0, 1, 2, 3, 3, 4, 4};
    coarseStepFlag = 0;
    r.derivedCount = kDerived[r.bandCount];
  } else {
    coarseStepFlag = 1;
    r.derivedCount = 0;
  }
  // 3., 4. Windows and band weights, when their inputs changed.
  buildWindows(N, r.overlapN, s.windowOrder);
  buildWeights(s, n, rate, N);
  // 5. Transient gain: how much a plain clip at the envelope would remove.
  const float D = transientOvershoot(s, n, peakSignal);
  // Logarithmic in the overshoot: D = 10,000 with suddenChanges = 1 gives 1 + 0.63 x 0.301, about
  // 1.19.
  transientGain = 1.0f + 0.63f * s.suddenChanges * std::log10(1.0f + D / 10000.0f);
  std::fill(transientGainTable, transientGainTable + m + 1, transientGain);
  // 6. Controlled-distortion tables.
  const DistortionTables tables{distortionBlock, distortionN, distortion1024, n, N};
  const bool controlled = s.controlledDistortion && s.distortionCurve != nullptr;
  refreshDistortionTables(tables, distortionCache, controlled, s.distortionCurve,
                          s.distortionCurveChanged, s.imdSensitivity);
  // 7. The block's spectrum.
  forwardUnpacked(fftSetupTable[order], frame, spectrum, fftWork);
  // 8., 9. Intermodulation adjustment, weighted by the peak signal's
  // spectrum when asked.
  if (controlled && distortionCache.active && s.imdSensitivity > 0.0f) {
    IntermodulationInputs in;
    in.spectrum = spectrum;
    in.curve = s.distortionCurve;
    in.rate = rate;
    in.sensitivity = s.imdSensitivity;
    in.threshold = s.imdThreshold;
    if (s.imdSideSwitch) {
      forwardUnpacked(fftSetupTable[order], peakSignal, peakSpectrum, fftWork);
      in.peakSpectrum = peakSpectrum;
    }
    adjustForIntermodulation(tables, distortionCache, in, imdMeasure, &peakDensityFactor);
  }
  // 10. Factors.
  const float E = noisiness(s, n, rate, spectrum);
  const float e1 = s.protectTones ? E : 1.0f;
  // softFocus pulls the factor from the noisiness towards 1: with 0.5 and a noisiness of 0.4 it is
  // 0.7.
  const float a = s.softFocus + (s.clipperMode ? e1 : E) * (1.0f - s.softFocus);
  factors.noisiness = E;
  factors.spread = a * s.sparklingMultiplier;
  factors.floor = s.clipperMode ? a * s.sparklingMultiplier : a;
  // Without protectTones e1 is 1, so the share cannot fall below 1. With it, punch 1, brilliance 1
  // and a noisiness of 0.3 give max(0.5, 0.3) = 0.5.
  factors.highsShare =
      s.sparklingHighs ? std::max(s.sparklingPunch / (s.highsBrilliance + 1.0f), e1) : 0.0f;
  factors.weight = s.onlyLoudHighs ? highBandExcess(spectrum, n, rate) : 1.0f;
  // 11.-13. The whole block's limit spectrum.
  BlockLimitInputs b;
  b.spectrum = spectrum;
  b.transientGain = transientGainTable;
  b.distortion = distortionBlock;
  b.bandWeights = bandWeightsBlock;
  b.n = n;
  b.rate = rate;
  b.bandFactor = factors.weight;
  b.highsShare = factors.highsShare;
  b.bassShapeStrength = s.bassShapeStrength;
  b.bassShapeMaxFrequency = s.bassShapeMaxFrequency;
  b.evenHarmonics = s.evenHarmonics;
  b.evenUpTo = s.evenUpTo;
  b.evenNoneAbove = s.evenNoneAbove;
  b.evenGeneration = s.evenGeneration;
  b.evenLimitEffect = s.evenLimitEffect;
  b.cutoffSwitch = s.cutoffSwitch;
  b.cutoffFrequency = s.cutoffFrequency;
  buildBlockLimit(b, limitSpectrum, bassShapeMask, side);
  // 14. The limit step, then the frame analyses.
  FloorSettings floor;
  floor.rate = rate;
  floor.variant = s.clipperMode;
  floor.large = s.airyHighsLong;
  floor.small = s.airyHighsShort;
  floor.peakWeight = s.airyHighsSensitivity;
  floor.raise = s.airyHighsSafety;
  // Has to follow buildBlockLimit, since it works on the spectrum built there.
  raiseLimitFloor(floor, n / 32, m, limitSpectrum, factors.floor, floorBands);
  if (side != nullptr) raiseLimitFloor(floor, n / 32, m, side, factors.floor, floorBands);
  FrameLimitInputs f;
  f.reference = referenceStore;
  f.n = n;
  f.rate = rate;
  f.spreadFactor = factors.spread;
  f.floorFactor = factors.floor;
  f.harmonic = s.bassShapeStrength > 0.0f ? 1 : 0;
  f.bassShapeStrength = s.bassShapeStrength;
  f.bassShapeMaxFrequency = s.bassShapeMaxFrequency;
  f.harmonicHoldRange = s.harmonicHoldRange;
  f.prominenceWidth = s.prominenceWidth;
  f.prominenceRatio = s.prominenceRatio;
  f.cutoffSwitch = s.cutoffSwitch;
  f.cutoffFrequency = s.cutoffFrequency;
  f.evenHarmonics = s.evenHarmonics;
  f.evenUpTo = s.evenUpTo;
  f.evenNoneAbove = s.evenNoneAbove;
  f.evenGeneration = s.evenGeneration;
  f.evenLimitEffect = s.evenLimitEffect;
  f.floor = floor;
  // The frame analyses work in the peak spectrum's row (read by the
  // intermodulation step above only), so that `spectrum` keeps the block's
  // spectrum for the kernel that runs next on the same frame.
  const FrameLimitScratch scratch{peakSpectrum,  magnitudes, prominence,
                                  bassShapeMask, fftWork,    &floorBands};
  // Blocks too small for this test still return true, but run leaves both row arrays as they were,
  // so a caller cannot take success as a sign of fresh rows.
  if (order > 10 - s.smallFilter1024 && fftReady(stageOrder)) {
    f.weightFactor = s.bassSplit ? 2.0f : factors.weight;
    f.bassSplit = s.bassSplit;
    f.overlap = r.overlapN;
    f.window = windowN;
    f.bandWeights = bandWeightsN;
    f.distortion = distortionN;
    analyseFrames(f, fftSetupTable[stageOrder], shortFrameLimits, kShortStride, kShortRows,
                  scratch);
    // Frames of 1024 are added only from 4096 samples on and never with the bass split. f is
    // reused, so each field that depends on the frame size or the split must be set again here.
    if (order > 11 && !s.bassSplit && fftReady(10)) {
      f.weightFactor = factors.weight;
      f.bassSplit = 0;
      f.overlap = r.overlap1024;
      f.window = window1024;
      f.bandWeights = bandWeights1024;
      f.distortion = distortion1024;
      analyseFrames(f, fftSetupTable[10], longFrameLimits, kLongStride, kLongRows, scratch);
    }
  }
  return true;
}

}  // namespace clip
}  // namespace quillon
