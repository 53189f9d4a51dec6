/*
 * Splits a stereo frame into ten FFT bands, drives a gain per band and channel sample by sample,
 * and joins the bands again. process takes a snapshot of the settings and calls run, which
 * rebuilds the band layout when needed, overlap-adds the band signals for detection, restores the
 * saved gain state, and hands over to sampleLoop and then recombine. Because frames overlap, the
 * state carried to the next frame is the one saved at the frame advance, not the one at the
 * frame's end. Gain, detector and stereo arrays count bands from 1, while settings, edges and
 * buffers count from 0.
 */
#include "blocks/dynamics/mb2_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/common/block_pattern.h"
#include "blocks/dynamics/spectral_fade.h"
#include "blocks/stereo/side_boost.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/stereo.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kB = Mb2Stage::kBands;
constexpr int32_t kWeightRoom = 2560;  // bins 0 .. N/2 + 7 for N up to 4,096
// A spectrum of n/2 + 1 complex bins takes n + 2 floats, which the 16 spare floats cover at the
// largest frame size.
constexpr int32_t kMb2SpecRoom = Mb2Stage::kMaxSize + 16;
// Floats per band in frames_, runs_ and outs_: one frame of interleaved left/right samples. It is
// also the stride from band to band.
constexpr int32_t kPairs = 2 * Mb2Stage::kMaxSize;

// Neighbourhood factors of the level estimate.
constexpr float kNeighbourhood[kB] = {0.21857925f, 0.21857925f, 0.21857925f, 0.21857925f,
                                      0.23845010f, 0.25832093f, 0.27819178f, 0.31793347f,
                                      0.35767514f, 0.39741683f};

// Crossfade curve for x from 0 to 1. The plain raised cosine satisfies shape(x) + shape(1 - x) =
// 1, so two neighbouring bands add up to one. The flat form is its fourth root, because recombine
// applies the weight a second time: at x = 0.5 it gives 0.841, twice applied 0.707, and the
// squares of the two bands then sum to one.
float shape(float x, bool flat) {
  const float c = 0.5f * (1.0f - std::cos(float(M_PI) * x));
  return flat ? std::sqrt(std::sqrt(c)) : c;
}

}  // namespace

// All working buffers are slices of the single zeroed block in store_, so the size formula and the
// pointer steps below must change together. The gains start at 10000 only until reset, which caps
// them at 1.
Mb2Stage::Mb2Stage() {
  const size_t floats = size_t(kB) * kWeightRoom + 4 * size_t(kMb2SpecRoom) +
                        3 * size_t(kB) * kPairs + 2 * size_t(kMaxSize) + 64;
  store_.reset(new float[floats]());
  float* p = store_.get();
  weights_ = p;
  p += kB * kWeightRoom;
  specL_ = p;
  p += kMb2SpecRoom;
  specR_ = p;
  p += kMb2SpecRoom;
  bandL_ = p;
  p += kMb2SpecRoom;
  bandR_ = p;
  p += kMb2SpecRoom;
  frames_ = p;
  p += kB * kPairs;
  runs_ = p;
  p += kB * kPairs;
  outs_ = p;
  p += kB * kPairs;
  sumL_ = p;
  p += kMaxSize;
  sumR_ = p;
  for (int32_t b = 0; b <= kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) gains_[b][c] = stereo_.gain[b][c] = 10000.0f;
  }
  for (auto& row : shownGain)
    for (auto& v : row) v.store(1.0f);
  for (auto& row : clipPeakShown)
    for (auto& v : row) v.store(0.0f);
  reset();
}

Mb2Stage::~Mb2Stage() = default;

// Gains already below 1 are kept, so a reset does not make a compressed band jump to full level.
// The saved copies must be written as well, since run starts from them and would otherwise bring
// back the old state.
void Mb2Stage::reset() {
  std::fill(frames_, frames_ + kB * kPairs, 0.0f);
  std::fill(runs_, runs_ + kB * kPairs, 0.0f);
  for (int32_t b = 0; b <= kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      gains_[b][c] = std::min(gains_[b][c], 1.0f);
      accel_[b][c] = 1.0f;
      applied_[b][c] = gains_[b][c];
    }
  }
  std::memcpy(savedGains_, gains_, sizeof gains_);
  std::memcpy(savedAccel_, accel_, sizeof accel_);
  std::memcpy(savedApplied_, applied_, sizeof applied_);
  steepnessReset(steep_);
  savedSteep_ = steep_;
  for (int32_t b = 0; b <= kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      stereo_.gain[b][c] = std::min(stereo_.gain[b][c], 1.0f);
      stereo_.accel[b][c] = 1.0f;
    }
    stereo_.sideLevel[b] = 0.0f;
  }
  savedStereo_ = stereo_;
  for (int32_t b = 0; b <= kB; ++b) {
    stereo.sideBefore[b].store(0.0f, std::memory_order_relaxed);
    stereo.sideAfter[b].store(0.0f, std::memory_order_relaxed);
    stereo.level[b].store(0.0f, std::memory_order_relaxed);
  }
  stereo.count.store(0, std::memory_order_relaxed);
  for (auto& row : clipPeak_) row[0] = row[1] = 0.0f;
  for (auto& row : clipPeakHeld_) row[0] = row[1] = 0.0f;
  for (auto& row : clipPeakShown)
    for (auto& v : row) v.store(0.0f, std::memory_order_relaxed);
  // Asks run to clear the held clip peaks at its next block.
  for (auto& row : clipPeakRestart)
    for (auto& v : row) v.store(1, std::memory_order_relaxed);
  // No real band frequency equals -1, so the next deriveLayout rebuilds edges and weights.
  std::fill(lastFreq_, lastFreq_ + kB, -1.0f);
}

void Mb2Stage::steepnessReset(Steepness& s) {
  for (int32_t b = 0; b < kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      s.factor[b][c] = 1.0f;
      s.step[b][c] = 0.0f;
      s.upUp[b][c] = s.lowUp[b][c] = s.upDown[b][c] = s.lowDown[b][c] = 1.0f;
    }
  }
  // sampleLoop increments before it compares with 15, so after a reset the first targets come at
  // the 17th sample and then at every 16th.
  s.counter = -1;
}

// New targets of the steepness factors from the applied gains: each band's
// gain is held within the factor beta of its neighbours' bounds, built up
// from below (all bands at once) and from above (one band further per
// recomputation); the factor moves to the harmonic mean of the two bounds
// relative to the gain over the next 16 samples.
void Mb2Stage::steepnessTargets(const float* beta) {
  Steepness& s = steep_;
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t k = 0; k < kB; ++k) {
      const float a = applied_[k + 1][c];
      if (k == 0) {
        s.upUp[k][c] = s.lowUp[k][c] = a;
      } else {
        s.upUp[k][c] = std::min(a, beta[k] * s.upUp[k - 1][c]);
        s.lowUp[k][c] = std::max(a, s.lowUp[k - 1][c] / beta[k]);
      }
      if (k == kB - 1) {
        s.upDown[k][c] = s.lowDown[k][c] = a;
      } else {
        // The loop runs upward, so upDown[k + 1] and lowDown[k + 1] still hold the values of the
        // previous recomputation. That is what makes the downward bounds spread one band at a
        // time; they have to persist in steep_ between calls.
        s.upDown[k][c] = std::min(a, beta[k] * s.upDown[k + 1][c]);
        s.lowDown[k][c] = std::max(a, s.lowDown[k + 1][c] / beta[k]);
      }
    }
    for (int32_t k = 0; k < kB; ++k) {
      const float a = applied_[k + 1][c];
      float u, l;
      // The end bands have neighbours on one side only, so they use only the bounds arriving from
      // that side.
      if (k == 0) {
        u = s.upDown[k][c], l = s.lowDown[k][c];
      } else if (k == kB - 1) {
        u = s.upUp[k][c], l = s.lowUp[k][c];
      } else {
        u = std::min(s.upUp[k][c], s.upDown[k][c]);
        l = std::max(s.lowUp[k][c], s.lowDown[k][c]);
      }
      // Multiplying the gain by the target gives the harmonic mean of u and l. With a = 0.5, u =
      // 0.4 and l = 0.5 the target is 2 / (0.5 * (2.5 + 2)) = 0.889, and 0.5 * 0.889 = 0.444. A
      // bound or gain that is not positive selects 1, which also avoids dividing by zero.
      const float target =
          a > 0.0f && u > 0.0f && l > 0.0f ? 2.0f / (a * (1.0f / u + 1.0f / l)) : 1.0f;
      s.step[k][c] = (target - s.factor[k][c]) / 16.0f;
    }
  }
}

// Both indices are zero-based and unchecked: band must be below kBands and bin below kWeightRoom.
float Mb2Stage::bandWeight(int32_t band, int32_t bin) const {
  return weights_[band * kWeightRoom + bin];
}

// Loads each setting once, so a frame works with one fixed set of values even if the settings
// change meanwhile. stereoInBands, upperLimitOn and upperLimitHz are not loaded here and keep
// their initial values unless the caller sets them.
Mb2Stage::Settings Mb2Stage::readSettings(const ProcessingSettings& r) {
  Settings s{};
  const float* const vol[kB] = {&r.PARAM_MultibandVol1, &r.PARAM_MultibandVol2,
                                &r.PARAM_MultibandVol3, &r.PARAM_MultibandVol4,
                                &r.PARAM_MultibandVol5, &r.PARAM_MultibandVol6,
                                &r.PARAM_MultibandVol7, &r.PARAM_MultibandVol8,
                                &r.PARAM_MultibandVol9, &r.PARAM_MultibandVol10};
  const float* const att[kB] = {&r.PARAM_MultibandAtt1, &r.PARAM_MultibandAtt2,
                                &r.PARAM_MultibandAtt3, &r.PARAM_MultibandAtt4,
                                &r.PARAM_MultibandAtt5, &r.PARAM_MultibandAtt6,
                                &r.PARAM_MultibandAtt7, &r.PARAM_MultibandAtt8,
                                &r.PARAM_MultibandAtt9, &r.PARAM_MultibandAtt10};
  const float* const dec[kB] = {&r.PARAM_MultibandDec1, &r.PARAM_MultibandDec2,
                                &r.PARAM_MultibandDec3, &r.PARAM_MultibandDec4,
                                &r.PARAM_MultibandDec5, &r.PARAM_MultibandDec6,
                                &r.PARAM_MultibandDec7, &r.PARAM_MultibandDec8,
                                &r.PARAM_MultibandDec9, &r.PARAM_MultibandDec10};
  const float* const clip[kB] = {&r.PARAM_MultibandClip1, &r.PARAM_MultibandClip2,
                                 &r.PARAM_MultibandClip3, &r.PARAM_MultibandClip4,
                                 &r.PARAM_MultibandClip5, &r.PARAM_MultibandClip6,
                                 &r.PARAM_MultibandClip7, &r.PARAM_MultibandClip8,
                                 &r.PARAM_MultibandClip9, &r.PARAM_MultibandClip10};
  const float* const freq[kB] = {&r.PARAM_Multiband_Freq1, &r.PARAM_Multiband_Freq2,
                                 &r.PARAM_Multiband_Freq3, &r.PARAM_Multiband_Freq4,
                                 &r.PARAM_Multiband_Freq5, &r.PARAM_Multiband_Freq6,
                                 &r.PARAM_Multiband_Freq7, &r.PARAM_Multiband_Freq8,
                                 &r.PARAM_Multiband_Freq9, &r.PARAM_Multiband_Freq10};
  const float* const eq[kB] = {&r.PARAM_MultibandEqualize1, &r.PARAM_MultibandEqualize2,
                               &r.PARAM_MultibandEqualize3, &r.PARAM_MultibandEqualize4,
                               &r.PARAM_MultibandEqualize5, &r.PARAM_MultibandEqualize6,
                               &r.PARAM_MultibandEqualize7, &r.PARAM_MultibandEqualize8,
                               &r.PARAM_MultibandEqualize9, &r.PARAM_MultibandEqualize10};
  for (int32_t b = 0; b < kB; ++b) {
    s.volume[b] = loadSetting(*vol[b]);
    s.attack[b] = loadSetting(*att[b]);
    s.decay[b] = loadSetting(*dec[b]);
    s.clip[b] = loadSetting(*clip[b]);
    s.freq[b] = loadSetting(*freq[b]);
    s.eq[b] = loadSetting(*eq[b]);
  }
  s.eqOn = loadSetting(r.PARAM_MultibandEnableEqualizer);
  s.eqAfter = loadSetting(r.PARAM_MultibandEqualizerBeforeMultiband);
  s.clipOn = loadSetting(r.PARAM_MultibandEnableClipping);
  s.postOn = loadSetting(r.PARAM_MultibandPostprocess);
  s.flat = loadSetting(r.PARAM_Multiband_FlatResponse);
  s.difference = loadSetting(r.PARAM_MultibandDiff);
  s.limiter = loadSetting(r.PARAM_MultibandLimiter);
  s.finalLimit = loadSetting(r.PARAM_MultibandFinalLimiterValue);
  s.lock12 = loadSetting(r.PARAM_multiband_mb11_lock_band_1_2);
  s.steepOn = loadSetting(r.PARAM_Multiband_Steepness_on);
  s.steepness = loadSetting(r.PARAM_Multiband_Steepness);
  s.voice = loadSetting(r.PARAM_multiband_loud_frequency_protection_strength);
  s.voiceFirst = loadSetting(r.PARAM_multiband_loud_frequency_protection_strength_first_band);
  s.voiceLast = loadSetting(r.PARAM_multiband_loud_frequency_protection_strength_last_band);
  s.stereoStrength = loadSetting(r.PARAM_StereoBoost_Strength);
  s.stereoMaxIncrease = loadSetting(r.PARAM_StereoBoost_MaxIncrease);
  s.stereoMultiply = loadSetting(r.PARAM_StereoBoost_Multiply);
  s.stereoNotBelow = loadSetting(r.PARAM_StereoBoost_NotBelowOriginal);
  return s;
}

// Turns the band frequencies into four bin edges per band (rise start, full start, fall start,
// fall end) and fills the weight tables. The frame size is not among the compared values, so a
// caller that changes n must invalidate lastRate_, as run does.
void Mb2Stage::deriveLayout(const Settings& s, int32_t n, float rate) {
  const int32_t bins = n / 2 + 1;
  bool changed = rate != lastRate_ || s.flat != lastFlat_;
  for (int32_t b = 0; b < kB; ++b) {
    const float eq = s.eqOn ? s.eq[b] : 1.0f;
    changed = changed || s.freq[b] != lastFreq_[b] || eq != bandEq_[b];
  }
  if (!changed) return;
  lastRate_ = rate;
  lastFlat_ = s.flat;
  for (int32_t b = 0; b < kB; ++b) {
    lastFreq_[b] = s.freq[b];
    bandEq_[b] = s.eqOn ? s.eq[b] : 1.0f;
  }
  // Without a usable rate the bins cannot be computed; zero edges make every band empty. The rate
  // has been remembered above, so this layout stays until an input changes.
  if (rate <= 0.0f) {
    for (auto& e : edges_) e[0] = e[1] = e[2] = e[3] = 0;
    return;
  }
  // Truncates to a bin and caps at n/2 + 1, one past the last bin, because edges are used as
  // exclusive ends.
  auto bin = [&](double hz) {
    return std::min(static_cast<int32_t>(hz * double(n) / double(rate)), bins);
  };
  const float* c = s.freq;
  for (int32_t b = 0; b < kB - 1; ++b) {
    // The fade to the next band runs from 10 % to 80 % of the distance between the two
    // frequencies. For 1000 and 2000 Hz that is 1100 to 1800 Hz, which at 48 kHz and n = 4096
    // gives bins 93 and 153.
    edges_[b][2] = bin(c[b] + 0.1 * (double(c[b + 1]) - c[b]));
    edges_[b][3] = bin(c[b + 1] + 0.2 * (double(c[b]) - c[b + 1]));
  }
  // A 512-point layout kept compatible with settings made for it.
  if (n == 512 && c[2] == 172.265625f && c[3] == 344.53125f && c[4] == 689.0625f &&
      c[5] == 1378.125f) {
    edges_[2][2] = bin(c[2] + 0.1 * (250.0 - c[2]));
    edges_[2][3] = bin(250.0 + 0.2 * (double(c[2]) - 250.0));
    edges_[3][2] = bin(285.0);
    edges_[3][3] = bin(530.0);
    edges_[4][2] = bin(600.0 + 0.1 * (double(c[5]) - 600.0));
    edges_[4][3] = bin(c[5] + 0.2 * (600.0 - c[5]));
  }
  edges_[0][0] = edges_[0][1] = 0;
  // Each band rises over exactly the bins where the one below falls; that shared range is what
  // makes the two weights complementary.
  for (int32_t b = 1; b < kB; ++b) {
    edges_[b][0] = edges_[b - 1][2];
    edges_[b][1] = edges_[b - 1][3];
  }
  edges_[kB - 1][2] = edges_[kB - 1][3] = bins;
  const float sizeFactor = std::sqrt(std::sqrt(float(n) / 512.0f));
  // Scale for the steepness limit: the wider the fade between two bands in bins, the larger the
  // gain ratio allowed between them. The last band has no fade above it and takes twice the value
  // of the one before.
  for (int32_t b = 0; b < kB - 1; ++b)
    norm_[b] = std::pow(float(edges_[b][3] - edges_[b][2] + 1), 0.70710677f) * sizeFactor;
  norm_[kB - 1] = 2.0f * norm_[kB - 2];
  for (int32_t b = 0; b < kB; ++b) {
    const int32_t* e = edges_[b];
    const float g = bandEq_[b];
    // A fade of zero width would divide by zero; the substitute slope is never used, as the fade
    // loops then have no bins.
    const float rise = e[1] > e[0] ? 1.0f / float(e[1] - e[0]) : 1.0f;
    const float fall = e[3] > e[2] ? -1.0f / float(e[3] - e[2]) : -1.0f;
    float* w = weights_ + b * kWeightRoom;
    std::fill(w, w + kWeightRoom, 0.0f);
    // The rise skips bin e[0], which keeps weight zero, because the band below still has its full
    // weight there at its own e[2].
    for (int32_t k = e[0] + 1; k < e[1]; ++k) w[k] = g * shape(float(k - e[0]) * rise, s.flat);
    for (int32_t k = e[1]; k < e[2]; ++k) w[k] = g;
    if (e[2] < e[3]) w[e[2]] = g;
    for (int32_t k = e[2] + 1; k < e[3]; ++k)
      w[k] = g * shape(1.0f + float(k - e[2]) * fall, s.flat);
  }
}

// Processes one frame in place: rows holds the left channel and, kChannelRowStride floats later,
// the right one. A frame with an unsupported order, a size that is not 1 << order or no windows is
// left untouched.
void Mb2Stage::run(const Settings& s, const FrameGeometry& g, float* rows, float* fftWork) {
  const int32_t n = g.size;
  const int32_t order = g.order;
  if (order < kFftMinOrder || order > kMaxOrder || n != (1 << order) || !g.windows) return;
  // Edges are bin numbers and depend on the frame size, so a new order forces deriveLayout to
  // start over.
  if (order != order_) {
    order_ = order;
    lastRate_ = -1.0f;
  }
  deriveLayout(s, n, g.sampleRate);
  const int32_t half = n / 2;
  const int32_t t = std::clamp(g.overlap, 0, n);
  const int32_t a = n - t;
  float* left = rows;
  float* right = rows + kChannelRowStride;
  forwardSpectrum(order, left, specL_, fftWork);
  forwardSpectrum(order, right, specR_, fftWork);
  if (s.upperLimitOn) fadeSpectraAbove(specL_, specR_, n, g.sampleRate, s.upperLimitHz);
  const float* w2 = g.windows->Wc;
  for (int32_t b = 0; b < kB; ++b) {
    const int32_t* e = edges_[b];
    const int32_t end = std::min(e[3], half + 1);
    std::fill(bandL_, bandL_ + n + 2, 0.0f);
    std::fill(bandR_, bandR_ + n + 2, 0.0f);
    applySpectralGainExact(e[0], end, weights_ + b * kWeightRoom, specL_, specR_, bandL_, bandR_);
    inverseSpectrum(order, bandL_, bandL_, fftWork);
    inverseSpectrum(order, bandR_, bandR_, fftWork);
    float* f = frames_ + b * kPairs;
    float* r = runs_ + b * kPairs;
    mergeStereo(bandL_, bandR_, f, n);
    for (int32_t j = 0; j < n; ++j) {
      // Overlap-add in place: the part of runs_ from sample a onward moves to the front and the
      // newly windowed frame is added. The source index j + a is never below j, so j must ascend
      // or the carried samples would be overwritten before they are read.
      const float carry0 = j < t ? r[2 * (j + a)] : 0.0f;
      const float carry1 = j < t ? r[2 * (j + a) + 1] : 0.0f;
      r[2 * j] = carry0 + w2[j] * f[2 * j];
      r[2 * j + 1] = carry1 + w2[j] * f[2 * j + 1];
    }
  }
  for (int32_t b = 0; b <= kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      // Rewinds to the state saved at the frame advance. The samples after that point were already
      // processed in the previous frame and are processed again here, so continuing from the end
      // state would count them twice.
      gains_[b][c] = restoreGainOrUnity(savedGains_[b][c]);
      accel_[b][c] = restoreGainOrUnity(savedAccel_[b][c]);
      applied_[b][c] = restoreGainOrUnity(savedApplied_[b][c]);
    }
  }
  gains_[0][0] = gains_[0][1] = 1.0f;
  stereo_ = savedStereo_;
  for (int32_t b = 0; b <= kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      stereo_.gain[b][c] = restoreGainOrUnity(stereo_.gain[b][c]);
      stereo_.accel[b][c] = restoreGainOrUnity(stereo_.accel[b][c]);
    }
    // Written as a negated comparison so that NaN, which fails every comparison, is replaced by
    // zero along with huge values.
    if (!(std::fabs(stereo_.sideLevel[b]) < 1e30f)) stereo_.sideLevel[b] = 0.0f;
  }
  steep_ = savedSteep_;
  for (int32_t b = 0; b < kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      steep_.factor[b][c] = restoreGainOrUnity(steep_.factor[b][c]);
      steep_.step[b][c] = std::fabs(steep_.step[b][c]) < 1e6f ? steep_.step[b][c] : 0.0f;
    }
  }
  // A hold the display has read starts again with this block.
  for (int32_t b = 0; b < kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      // The exchange reads and clears the request in one step, so one raised by another thread at
      // the same moment is not lost.
      if (clipPeakRestart[b][c].exchange(0, std::memory_order_relaxed)) clipPeakHeld_[b][c] = 0.0f;
    }
  }
  sampleLoop(s, g, n);
  recombine(s, n, fftWork);
  // The difference output is the input minus the processed sum, so rows must still hold the input
  // frame up to this point.
  if (s.difference) {
    for (int32_t i = 0; i < n; ++i) {
      left[i] -= sumL_[i];
      right[i] -= sumR_[i];
    }
  } else {
    std::memcpy(left, sumL_, sizeof(float) * size_t(n));
    std::memcpy(right, sumR_, sizeof(float) * size_t(n));
  }
  for (int32_t b = 0; b < kB; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      shownGain[b][c].store(applied_[b + 1][c], std::memory_order_relaxed);
      clipPeakShown[b][c].store(clipPeakHeld_[b][c], std::memory_order_relaxed);
    }
  }
  hasRun.store(1, std::memory_order_relaxed);
}

// Runs detection, gain control, clipping and the final limit for each sample, and writes the band
// outputs to outs_. Both channels use the same settings but keep separate gains.
void Mb2Stage::sampleLoop(const Settings& s, const FrameGeometry& g, int32_t n) {
  const int32_t t = std::clamp(g.overlap, 0, n);
  const int32_t advance = n - t;
  const float* w1 = g.windows->Wo;
  const float* w2 = g.windows->Wc;
  const float* w3 = g.windows->Wq;
  float ceiling[kB];
  float ceilingSum = 0.0f;
  for (int32_t b = 0; b < kB; ++b) {
    // The equalizer is already in the band weights. Scaling the ceiling by the same factor leaves
    // the gain reduction as it would be without it: with an equalizer value of 2 both signal and
    // ceiling double. With the flag off, a boosted band is compressed harder instead.
    ceiling[b] = s.volume[b] * (s.eqOn && s.eqAfter ? s.eq[b] : 1.0f);
    ceilingSum += ceiling[b];
  }
  const bool voiceOn = s.voice > 1.05f;
  // Clamped to the real bands, since the values index voiceLimit and gains_.
  const int32_t first = std::max(s.voiceFirst, 1), last = std::min(s.voiceLast, kB);
  const bool lockOn = s.lock12 > 0.0f;
  const bool softLimit = s.finalLimit < 0.991f;
  const float limitTotal = s.finalLimit * ceilingSum;
  float voiceLimit[kB + 2][2] = {};
  float beta[kB];
  for (int32_t b = 0; b < kB; ++b) beta[b] = 1.0f + s.steepness * norm_[b];
  for (int32_t i = 0; i < n; ++i) {
    // Up to the overlap the detector reads the overlap-added runs_ against the full ceiling.
    // Beyond it no later frame has been added yet, so it reads the unwindowed frame and the
    // ceiling is scaled by w1 instead.
    const float w = i < t ? 1.0f : w1[i];
    if (s.steepOn) {
      if (++steep_.counter > 15) {
        steep_.counter = 0;
        steepnessTargets(beta);
      }
      for (int32_t b = 0; b < kB; ++b)
        for (int32_t c = 0; c < 2; ++c) steep_.factor[b][c] += steep_.step[b][c];
    }
    float detectors[2][kB + 2];
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t b = 0; b < kB; ++b) {
        const float* src = i < t ? runs_ + b * kPairs : frames_ + b * kPairs;
        detectors[c][b + 1] = src[2 * i + c];
      }
    }
    // Must come before the detector edges and the gain loop, because it rewrites both the
    // detectors and the frame samples for both channels.
    if (s.stereoInBands) stereoPath(s, ceiling, w3, i, t, detectors);
    for (int32_t c = 0; c < 2; ++c) {
      float* det = detectors[c];
      det[0] = 0.7625f * det[1];
      det[kB + 1] = 0.7625f * det[kB];
      // Voice protection limits and the band 1+2 lock from the gains before
      // this sample's update.
      if (voiceOn) {
        for (int32_t b = 1; b <= kB; ++b) voiceLimit[b][c] = 0.0f;
        for (int32_t b = first; b <= last; ++b) {
          // Neighbours outside the bands do not count.
          float near = 0.0f, far = 1e30f;
          bool anyFar = false;
          if (b - 1 >= 1) near = std::max(near, gains_[b - 1][c]);
          if (b + 1 <= kB) near = std::max(near, gains_[b + 1][c]);
          if (b - 2 >= 1) far = std::min(far, gains_[b - 2][c]), anyFar = true;
          if (b + 2 <= kB) far = std::min(far, gains_[b + 2][c]), anyFar = true;
          // A band may be raised to the louder near neighbour or the lower far one, whichever is
          // less. With gains 0.6 and 0.4 beside it and 0.8 and 0.5 two away, the limit is 0.5; at
          // voice strength 1.5 an applied gain of 0.3 becomes 0.45. Bands outside first to last
          // keep limit 0 and are not raised.
          voiceLimit[b][c] = std::max(gains_[b][c], anyFar ? std::min(near, far) : near);
        }
      }
      float locked1 = 0.0f, locked2 = 0.0f;
      if (lockOn) {
        const float h = 0.5f * s.lock12;
        const float g1 = gains_[1][c], g2 = gains_[2][c];
        // Harmonic blend of the two gains. At full lock h is 0.5 and both become equal: 0.5 and 1
        // give 0.667. gains_ itself stays unlocked, so each band's own tracking continues.
        locked1 = 1.0f / ((1.0f - h) / g1 + h / g2);
        locked2 = 1.0f / (h / g1 + (1.0f - h) / g2);
      }
      float total = 0.0f;
      float outs[kB];
      for (int32_t b = 1; b <= kB; ++b) {
        const int32_t k = b - 1;
        const float m = ceiling[k] * w;
        // A quiet band also reacts to strong neighbours. In band 1 to 4, a detector of 0.1 between
        // two of 1 counts as 0.2186 * 2.1 = 0.459. The sum is signed, so opposite neighbours
        // cancel.
        const float e = std::max(std::fabs(det[b]),
                                 std::fabs(kNeighbourhood[k] * (det[b - 1] + det[b] + det[b + 1])));
        // The limiter term softens the curve: the gain aims at m / (e + limiter * m). At 0 the
        // output is held to m; at 1 an input of m aims at 0.5 m and one of 3 m at 0.75 m.
        const float level = e + s.limiter * m;
        float& gb = gains_[b][c];
        float& r = accel_[b][c];
        // In this loop decay sets how fast the gain falls and attack how fast it returns to 1. A
        // reduction also zeroes r, which then grows by 4 * attack per sample, so recovery starts
        // slowly: with attack 0.001 it needs 250 samples to reach full speed.
        if (level * gb > m) {
          gb = (1.0f - s.decay[k]) * gb + s.decay[k] * (m / level);
          r = 0.0f;
        }
        r = std::min(r + 4.0f * s.attack[k], 1.0f);
        gb = (1.0f - s.attack[k] * r) * gb + s.attack[k] * r;
        auto gainOf = [&](int32_t j) {
          if (lockOn && j == 1) return locked1;
          if (lockOn && j == 2) return locked2;
          return gains_[j][c];
        };
        const float below = b == 1 ? gainOf(1) : gainOf(b - 1);
        const float above = b == kB ? gainOf(kB) : gainOf(b + 1);
        const float self = gainOf(b);
        // Smoothing across neighbours can only lower a gain: 0.4, 1 and 1 give 0.8 for the middle
        // band. Bands ascend, so the one below is already updated for this sample and the one
        // above is not.
        float applied = std::min(self, (below + self + above) / 3.0f);
        if (voiceOn) applied = std::max(applied, std::min(s.voice * applied, voiceLimit[b][c]));
        applied_[b][c] = applied;
        const float phi = s.steepOn ? steep_.factor[k][c] : 1.0f;
        float o = frames_[k * kPairs + 2 * i + c] * phi * applied;
        if (s.clipOn && s.clip[k] < 20.0f) {
          // A clip setting of 20 or more disables clipping for the band. The limit shrinks with
          // the window, down to a fifth of its full value where w1 is 0.
          const float limit = ceiling[k] * s.clip[k] * (0.2f + 0.8f * w1[i]);
          const float mag = std::fabs(o);
          if (mag > limit) {
            const float amount = w1[i] * w2[i] * (1.0f - limit / mag);
            o = std::copysign(limit, o);
            ++clipCount_[k];
            clipPeak_[k][c] = std::max(clipPeak_[k][c], amount);
            clipPeakHeld_[k][c] = std::max(clipPeakHeld_[k][c], amount);
          }
        }
        outs[k] = o;
        total += o;
      }
      // Only bands with the sign of the total are reduced, since reducing the others would
      // increase it. With outputs 8, 4 and -2 and a limit of 9, the excess 1 over 12 gives q =
      // 1/12, and 7.33 + 3.67 - 2 = 9.
      if (softLimit && std::fabs(total) > limitTotal) {
        float same = 0.0f;
        for (float o : outs)
          if ((o > 0.0f) == (total > 0.0f)) same += o;
        const float q = (std::fabs(total) - limitTotal) / std::fabs(same);
        for (float& o : outs)
          if ((o > 0.0f) == (total > 0.0f)) o *= 1.0f - q;
      }
      for (int32_t k = 0; k < kB; ++k) outs_[k * kPairs + 2 * i + c] = outs[k];
    }
    // The next frame begins advance samples later, so this is the state it must resume from. A new
    // state member that persists between frames has to be saved here and restored in run.
    if (i == advance) {
      std::memcpy(savedGains_, gains_, sizeof gains_);
      std::memcpy(savedAccel_, accel_, sizeof accel_);
      std::memcpy(savedApplied_, applied_, sizeof applied_);
      savedSteep_ = steep_;
      savedStereo_ = stereo_;
    }
  }
  if (s.stereoInBands) publishStereoSums();
}

// Widens or narrows the side signal of bands 3 and up in frames_ and applies the same gains to the
// detectors, so that the compressor responds to what is actually output. The two lowest bands keep
// their stereo image.
void Mb2Stage::stereoPath(const Settings& s, const float* ceiling, const float* w3, int32_t i,
                          int32_t t, float (*det)[kBands + 2]) {
  const float strength = std::max(s.stereoStrength, 0.001f);
  const bool neverBelow = s.stereoNotBelow != 0;
  const float w = i < t ? 1.0f : w3[i];
  for (int32_t b = 3; b <= kB; ++b) {
    const int32_t k = b - 1;
    float* f = frames_ + k * kPairs + 2 * i;
    const float mid = 0.5f * (f[0] + f[1]), side = 0.5f * (f[0] - f[1]);
    const float dl = w * det[0][b], dr = w * det[1][b];
    const float level = 0.5f * (std::fabs(dl) + std::fabs(dr));
    const float dMid = 0.5f * (dl + dr), dSide = 0.5f * (dl - dr);
    float& tracker = stereo_.sideLevel[b];
    // Peak follower: it jumps up to the level at once and falls at the attack rate. The floor of
    // 1e-7 keeps the division below finite, and because the tracker is never under level, level *
    // norm stays within 32768.
    tracker = std::max({(1.0f - s.attack[k]) * tracker, 1e-7f, level});
    const float norm = 32768.0f / tracker;
    trackSideGain(std::fabs(strength * level * norm), ceiling[k], s.attack[k], s.decay[k],
                  stereo_.gain[b][0], stereo_.accel[b][0]);
    trackSideGain(std::fabs(strength * dSide * norm), ceiling[k], s.attack[k], s.decay[k],
                  stereo_.gain[b][1], stereo_.accel[b][1]);
    const float g1 = stereo_.gain[b][0], g2 = stereo_.gain[b][1];
    const float boosted =
        boostSide(side, g1, g2, s.stereoMaxIncrease, s.stereoMultiply, neverBelow);
    const float detBoosted =
        boostSide(dSide, g1, g2, s.stereoMaxIncrease, s.stereoMultiply, neverBelow);
    // Only the side part changes, so the sum of left and right stays 2 * mid.
    f[0] = mid + boosted;
    f[1] = mid - boosted;
    det[0][b] = dMid + detBoosted;
    det[1][b] = dMid - detBoosted;
    sums_[0][b] += std::fabs(side);
    sums_[1][b] += std::fabs(boosted);
    sums_[2][b] += level;
  }
  ++sumCount_;
}

// Moves the frame's local sums into the shared meter values, replacing them when the reader has
// asked for a restart and adding otherwise. Load and store are separate steps, so this must remain
// the only thread that adds.
void Mb2Stage::publishStereoSums() {
  // The meter reader asks for new sums through the flag.
  const bool fresh = stereo.firstSample.exchange(0, std::memory_order_relaxed) != 0;
  auto add = [&](std::atomic<float>& sum, float value) {
    sum.store(fresh ? value : sum.load(std::memory_order_relaxed) + value,
              std::memory_order_relaxed);
  };
  for (int32_t b = 1; b <= kB; ++b) {
    add(stereo.sideBefore[b], sums_[0][b]);
    add(stereo.sideAfter[b], sums_[1][b]);
    add(stereo.level[b], sums_[2][b]);
    sums_[0][b] = sums_[1][b] = sums_[2][b] = 0.0f;
  }
  stereo.count.store(fresh ? sumCount_ : stereo.count.load(std::memory_order_relaxed) + sumCount_,
                     std::memory_order_relaxed);
  sumCount_ = 0;
}

// Sums the bands into sumL_ and sumR_. Bands without post-processing are added directly in time;
// the others are filtered in the frequency domain and collected in one spectrum per channel, so a
// single inverse transform per channel serves them all.
void Mb2Stage::recombine(const Settings& s, int32_t n, float* fftWork) {
  const int32_t half = n / 2;
  std::fill(sumL_, sumL_ + n, 0.0f);
  std::fill(sumR_, sumR_ + n, 0.0f);
  const bool anyPost = s.clipOn || s.flat || s.postOn;
  bool accumulated = false;
  for (int32_t k = 0; k < kB; ++k) {
    const float* o = outs_ + k * kPairs;
    const bool post = anyPost && (s.postOn || s.flat || clipCount_[k] != 0);
    if (!post) {
      for (int32_t i = 0; i < n; ++i) {
        sumL_[i] += o[2 * i];
        sumR_[i] += o[2 * i + 1];
      }
      continue;
    }
    if (!accumulated) {
      std::fill(specL_, specL_ + n + 2, 0.0f);
      std::fill(specR_, specR_ + n + 2, 0.0f);
      accumulated = true;
    }
    // The band's output, kept within its band (plus a few bins).
    splitStereo(bandL_, bandR_, o, n);
    forwardSpectrum(order_, bandL_, bandL_, fftWork);
    forwardSpectrum(order_, bandR_, bandR_, fftWork);
    const int32_t* e = edges_[k];
    auto add = [&](int32_t j, float weight) {
      specL_[2 * j] += weight * bandL_[2 * j];
      specL_[2 * j + 1] += weight * bandL_[2 * j + 1];
      specR_[2 * j] += weight * bandR_[2 * j];
      specR_[2 * j + 1] += weight * bandR_[2 * j + 1];
    };
    if (s.flat) {
      const float* w = weights_ + k * kWeightRoom;
      // The weights contain the equalizer value, which was applied at the split; dividing it out
      // keeps it from acting twice. A value of zero would divide by zero, so 1 is used.
      const float g = bandEq_[k] != 0.0f ? bandEq_[k] : 1.0f;
      for (int32_t j = e[0]; j < std::min(e[3], half + 1); ++j) add(j, w[j] / g);
      continue;
    }
    const int32_t upper = std::min(e[3], half);
    int32_t width = 3;
    if (k >= 2) {
      const int32_t m = std::min(std::max(n / 128, 3), 16);
      const double slow = double(clipCount_[k]) + 2e7 * double(s.decay[k]) * double(s.attack[k]);
      // From the third band on, clipping and fast gain settings narrow the skirts. At n = 4096 m
      // is 16; with 4 clipped samples and a speed term of 2.5 the sum 6.5 truncates to 6 and the
      // width is 10. The cap at 1e9 keeps the conversion to int in range.
      width = std::max(n / 2048, m - static_cast<int32_t>(std::min(slow, 1e9)));
    }
    width = std::max(width, 1);
    for (int32_t j = e[0]; j < upper; ++j) add(j, 1.0f);
    const double step = 1.0 / double(width);
    // Linear skirts on both sides of the band: width 3 adds bins at 0.667 and 0.333. The index
    // checks keep them between bin 0 and n/2.
    for (int32_t d = 1; d <= width; ++d) {
      const float v = float(1.0 - d * step);
      if (v <= 0.0f) break;
      if (e[0] - d >= 0) add(e[0] - d, v);
      if (upper - 1 + d <= half) add(upper - 1 + d, v);
    }
  }
  if (!accumulated) return;
  inverseSpectrum(order_, specL_, specL_, fftWork);
  inverseSpectrum(order_, specR_, specR_, fftWork);
  for (int32_t i = 0; i < n; ++i) {
    sumL_[i] += specL_[i];
    sumR_[i] += specR_[i];
  }
}

void Mb2Stage::process(StageCall& call) {
  const ProcessingSettings* r = settings();
  if (!r || !call.geometry || !call.workspace || !call.workspace->work || call.channels < 2)
    return ChainStage::process(call);
  // run works in place on call.out, so with separate buffers the base class's process goes first.
  if (call.out != call.in) ChainStage::process(call);
  Settings s = readSettings(*r);
  // The difference is output only while the controls allow the hear buttons, or when there are no
  // controls.
  s.difference = s.difference && (!call.controls || call.controls->hearButtons);
  run(s, *call.geometry, call.out, call.workspace->work);
  float g = 0.0f;
  for (int32_t b = 0; b < kB; ++b)
    g = std::max(g, std::max(applied_[b + 1][0], applied_[b + 1][1]));
  // Publishes the largest gain applied at the last sample over all bands and both channels, with 1
  // in place of a zero gain.
  staticGain.store(g > 0.0f ? g : 1.0f, std::memory_order_release);
}

}  // namespace quillon
