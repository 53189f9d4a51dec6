/*
 * Adds generated bass to a frame of up to two channels, in place, by one of two methods. The entry
 * points refresh the settings from the bound record and pass the output rows to run, which
 * converts frequencies to bins, claims scratch rows and calls one channel routine per row. Both
 * routines isolate the bass by FFT, reshape it in the time domain, filter it again and mix it into
 * the programme. The engine carries its limiter state and a windowed tail between frames, so its
 * frames must arrive in order; Tarvine Bass carries over only meter state.
 */
#include "blocks/bass_treble/bass_harmonics_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/bass_treble/bounded_sine.h"
#include "blocks/bass_treble/harmonic_gain_curve.h"
#include "blocks/bass_treble/optional_claim.h"
#include "blocks/bass_treble/packed_spectrum.h"
#include "blocks/circle_constants.h"
#include "blocks/zeroed_floats.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// For a 4096-sample frame the first curve can fill entries 0 to 2048, so a start at 2080 keeps the
// two apart.
constexpr int32_t kHarmonicsLogOffset = 2080;  // second log curve in a spectrum row
constexpr int32_t kHarmonicNumbers[] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18};

// Ramp step of a low-pass corner at bin f: 1 - r^(-1/f), r the slope's
// factor per octave (6 dB taken as 2), at least -1.
float rampStep(float slope, float corner) {
  // At 12 dB r is 0.25, and a corner at bin 10 gives 1 - 0.25^(-0.1) = -0.149. The floor keeps r
  // from reaching 0, where the product would be 0 times infinity.
  const double r = std::max(1e-6, std::pow(0.5, double(slope) / 6.0));
  const double f = corner;
  return static_cast<float>(std::max(-1.0, 1.0 - r * std::pow(r, -(f + 1.0) / f)));
}

// Bins above the corner fall linearly by `step` a bin, never below 0.
void linearLowpass(PackedSpectrum s, float corner, float step) {
  // With corner 10 and step -0.149, bin 11 keeps 0.85, bin 16 about 0.11 and bin 17 nothing. DC is
  // never touched, and a corner at or above the last bin changes nothing.
  const int32_t half = s.half();
  for (int32_t k = static_cast<int32_t>(corner) + 1; k <= half; ++k)
    s.scale(k, std::max(0.0f, 1.0f + (float(k) - corner) * step));
}

}  // namespace

// Values that run derives once per frame, so that both channels work with the same numbers.
struct BassHarmonicsBlock::Constants {
  int32_t n;
  // The three corners are in bins, not Hz; mIn and mOut are gain changes per bin. q is (1 +
  // mIn)^(2/3), a gentler factor: mIn = -0.149 gives 0.90.
  float fIn, fOut, fHp, mIn, mOut, q;
  float h, kappa, gainK;
  // In samples. savePoint is the frame's advance, the sample that the next frame sees as its
  // sample 0.
  int32_t lookahead, overlap, savePoint;
};

// Look-ahead, headroom, strengthFactor and the odd harmonic levels are not read here and keep
// their struct defaults.
BassHarmonicsSettings readTarvineBassSettings(const ProcessingSettings& r) {
  BassHarmonicsSettings s;
  s.inputFrequency = loadSetting(r.PARAM_BASSVELBRAN_lowpass_freq);
  s.inputSlope = loadSetting(r.PARAM_BASSVELBRAN_lowpass_slope);
  s.highpassFrequency = loadSetting(r.PARAM_BASSVELBRAN_output_highpass_freq);
  s.highpassSlope = loadSetting(r.PARAM_BASSVELBRAN_output_highpass_slope);
  s.outputFrequency = loadSetting(r.PARAM_BASSVELBRAN_output_lowpass_freq);
  s.outputSlope = loadSetting(r.PARAM_BASSVELBRAN_output_lowpass_slope);
  s.strength = loadSetting(r.PARAM_BASSVELBRAN_multiply_effect);
  s.minimumAmplification = loadSetting(r.PARAM_BASSVELBRAN_even_min_amp);
  s.maximumAmplification = loadSetting(r.PARAM_BASSVELBRAN_even_max_amp);
  s.removeHarmonics = loadSetting(r.PARAM_BASSVELBRAN_remove_harmonics);
  s.harmonicLevels[2] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x2);
  s.harmonicLevels[4] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x4);
  s.harmonicLevels[6] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x6);
  s.harmonicLevels[8] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x8);
  s.harmonicLevels[10] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x10);
  s.harmonicLevels[12] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x12);
  s.harmonicLevels[14] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x14);
  s.harmonicLevels[16] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x16);
  s.harmonicLevels[18] = loadSetting(r.PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x18);
  s.bypassCleanupFilter = loadSetting(r.PARAM_BASSVELBRAN_bypass_artifact_cleanup_filter);
  s.harmonicsOffset = loadSetting(r.PARAM_BASSVELBRAN_remove_all_harmonics_offset);
  return s;
}

BassHarmonicsSettings readBassBoostEngineSettings(const ProcessingSettings& r) {
  BassHarmonicsSettings s;
  s.lookaheadMs = loadSetting(r.PARAM_DUVERODEVAZU_lookahead);
  s.headroom = loadSetting(r.PARAM_DUVERODEVAZU_headroom);
  s.inputFrequency = loadSetting(r.PARAM_DUVERODEVAZU_lowpass_freq);
  s.inputSlope = loadSetting(r.PARAM_DUVERODEVAZU_lowpass_slope);
  s.outputFrequency = loadSetting(r.PARAM_DUVERODEVAZU_output_lowpass_freq);
  s.outputSlope = loadSetting(r.PARAM_DUVERODEVAZU_output_lowpass_slope);
  s.strength = loadSetting(r.PARAM_DUVERODEVAZU_multiply_effect);
  return s;
}

// The tails must be allocated before reset, which clears them.
BassHarmonicsBlock::BassHarmonicsBlock(Mode mode) : mode_(mode) {
  for (float*& t : tail_) t = zeroedFloats(size_t(kChannelRowStride), "BassHarmonics");
  reset();
}

BassHarmonicsBlock::~BassHarmonicsBlock() {
  for (float*& t : tail_) alignedFree(t);
}

// Peak and envelope restart at 1, the lowest value the rectified bass can take, since
// engineChannel adds 1 to it.
void BassHarmonicsBlock::reset() {
  for (int32_t c = 0; c < 2; ++c) {
    meterA[c].store(0.0f, std::memory_order_relaxed);
    meterB[c].store(0.0f, std::memory_order_relaxed);
    firstFrame[c].store(1, std::memory_order_relaxed);
    peak_[c] = 1.0f;
    heldAdded_[c] = 0.0f;
    envelope_[c] = 1.0f;
    std::memset(tail_[c], 0, sizeof(float) * kChannelRowStride);
  }
}

void BassHarmonicsBlock::process(StageCall& call) {
  // run works in place on call.out, so a separate input goes through the base stage first.
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry) return;
  // Pairs with the release store in bindSettings. While a record is bound the whole struct is
  // replaced on every call, so values written directly into settings last only without one.
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings =
        mode_ == Mode::kTarvine ? readTarvineBassSettings(*r) : readBassBoostEngineSettings(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out,
      call.channels, call.toggle, kSingle);
}

void BassHarmonicsBlock::processBand(StageCall& call, BandPlace place, float) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry) return;
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings =
        mode_ == Mode::kTarvine ? readTarvineBassSettings(*r) : readBassBoostEngineSettings(*r);
  // run treats a pair's programme like a single instance; only the reference copy takes a
  // different path.
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out,
      call.channels, call.toggle,
      place == BandPlace::kReferenceCopy ? kReferenceCopy : kPairProgramme);
}

void BassHarmonicsBlock::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                             float* rows, int32_t channels, uint8_t* toggle, int32_t pathMode) {
  const BassHarmonicsSettings& p = settings;
  const int32_t n = g.size;
  channels = std::clamp(channels, 0, 2);
  // A frame refused here leaves the rows untouched and the toggle unflipped.
  if (!pool || !ws || !ws->work || !g.windows || n > kChannelRowStride - 128 ||
      !fftSetupForSize(n) || channels == 0)
    return;
  ScratchClaim bandClaim(pool), workClaim(pool);
  if (!bandClaim || !workClaim) return;
  const bool removal = mode_ == Mode::kTarvine && p.removeHarmonics > 0.0f;
  // If either of these rows cannot be claimed, the frame still gets its harmonics, only without
  // the limiting.
  OptionalClaim spectrumClaim(pool, removal), gainClaim(pool, removal);
  const bool removes = removal && spectrumClaim && gainClaim && pathMode != kReferenceCopy;

  Constants k{};
  k.n = n;
  const float rate = std::max(g.sampleRate, 1.0f);
  // 60 Hz in a 4096-sample frame at 48 kHz is bin 5.12. The lower bounds matter because the
  // corners serve as divisors.
  k.fIn = std::max(0.1f, p.inputFrequency * float(n) / rate);
  k.fOut = std::max(0.1f, p.outputFrequency * float(n) / rate);
  k.fHp = std::max(1.0f, p.highpassFrequency * float(n) / rate);
  k.mIn = rampStep(p.inputSlope, k.fIn);
  k.mOut = rampStep(p.outputSlope, k.fOut);
  const float c = std::cbrt(1.0f + k.mIn);
  k.q = c * c;
  k.h = p.headroom >= 0.01f ? p.headroom : 0.01f;  // also for not-a-number
  // Makes a sample that equals the envelope pass the sine curve unchanged: h = 1 gives 1 / sin(1)
  // = 1.188. The cap keeps the argument within the range of boundedSine.
  k.kappa = 1.0f / std::max(1e-10f, k.h * boundedSine(std::min(1.0f / k.h, kHalfPiF)));
  k.gainK = p.strength * p.strengthFactor * 6.25f * p.headroom * p.headroom;
  k.lookahead = std::max(0, static_cast<int32_t>(0.5f + p.lookaheadMs * g.sampleRate / 1000.0f));
  k.overlap = g.overlap;
  k.savePoint = n - g.overlap;

  const bool down = toggle && *toggle;
  if (toggle) *toggle ^= 1;
  for (int32_t j = 0; j < channels; ++j) {
    const int32_t ch = down ? channels - 1 - j : j;
    const int32_t at = ch * kChannelRowStride;
    float* x = rows + at;
    float* band = bandClaim.get() + at;
    float* work = workClaim.get() + at;
    if (mode_ == Mode::kBassBoostEngine) {
      engineChannel(g, ws, k, x, band, work, ch);
    } else {
      tarvineChannel(g, ws, k, x, band, work, removes ? spectrumClaim.get() + at : nullptr,
                     removes ? gainClaim.get() + at : nullptr, ch);
    }
  }
}

void BassHarmonicsBlock::engineChannel(const FrameGeometry& g, const FftWorkspace* ws,
                                       const Constants& k, float* x, float* a, float* b,
                                       int32_t c) {
  const int32_t n = k.n, o = k.overlap;
  const FftSetup* setup = fftSetupForSize(n);
  const WindowSet& w = *g.windows;
  // The bass band b.
  realFftForward(setup, x, b, ws->work);
  // q - 1 falls more gently per bin than mIn, so this filter is wider than one using mIn.
  linearLowpass(PackedSpectrum(b, n), k.fIn, k.q - 1.0f);
  realFftBackward(setup, b, b, ws->work);
  scaleSamples(b, n, 1.0f / float(n));
  // Rectified bass of whole samples: the tail of the previous frames
  // blended in where this frame repeats them.
  float* t = tail_[c];
  // The tail keeps windowed bass at its place in the frame, so entry n - o + i of the previous
  // frame lines up with sample i of this one.
  if (!g.longOverlap) {
    for (int32_t i = 0; i < o; ++i) a[i] = std::fabs(t[n - o + i] + w.Wc[i] * b[i]) + 1.0f;
    for (int32_t i = o; i < n; ++i) {
      t[i] = w.Wc[i] * b[i];
      a[i] = std::fabs(w.Wq[i] * b[i]) + 1.0f;
    }
  } else {
    // Here the sums build up in the tail itself over several frames. The loop must run upwards,
    // because it reads t[n - o + i] ahead of the entry it overwrites.
    for (int32_t i = 0; i < o; ++i) {
      t[i] = t[n - o + i] + w.Wc[i] * b[i];
      a[i] = std::fabs(w.Wr[i] * t[i]) + 1.0f;
    }
    for (int32_t i = o; i < n; ++i) {
      t[i] = w.Wc[i] * b[i];
      a[i] = std::fabs(w.Wr[i] * t[i]) + 1.0f;
    }
  }
  // Sine limiter on the rectified bass; the next frame restarts from the
  // state of the first sample it repeats.
  float peak = peak_[c], env = envelope_[c];
  const int32_t last = n - 1;
  for (int32_t i = 0; i < n; ++i) {
    // Saved before this sample is processed, because the next frame begins its loop with it.
    if (i == k.savePoint) {
      peak_[c] = peak;
      envelope_[c] = env;
    }
    // The peak jumps at once to a louder sample at the look-ahead distance and otherwise decays by
    // 0.01 % a sample. Near the frame's end the index stays on the last sample.
    peak = std::max(0.9999f * peak, a[std::min(i + k.lookahead, last)]);
    const float rho = a[i] / std::max(peak, 1.0f);
    // The envelope creeps at crests and moves fast near zero crossings: alpha is 0.0001 at rho = 1
    // and 0.1 at rho = 0.001 or below.
    const float alpha = 0.0001f / std::max(rho, 0.001f);
    env = alpha * peak + (1.0f - alpha) * env;
    const float d = std::max(k.h * env, 0.0001f);
    const float s = boundedSine(std::min(kHalfPiF, std::max(-kHalfPiF, a[i] / d)));
    // Keeps only the gain change, not the limited bass. With h = 1 a sample at the envelope gives
    // 1.188 * sin(1) - 1 = 0, a very quiet one nearly +0.188, and one above the envelope a
    // negative value. Since a[i] is at least 1, the division holds in silence.
    b[i] = (k.kappa * d * s / a[i] - 1.0f) * k.gainK * b[i];
  }
  // Without overlap the save point lies past the last sample, so the loop has not stored the
  // state.
  if (k.savePoint >= n) {
    peak_[c] = peak;
    envelope_[c] = env;
  }
  realFftForward(setup, b, b, ws->work);
  linearLowpass(PackedSpectrum(b, n), k.fOut, k.mOut);
  realFftBackward(setup, b, b, ws->work);
  scaleSamples(b, n, 1.0f / float(n));
  double before = 0.0, after = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    before += double(x[i]) * x[i];
    x[i] += b[i];
    after += double(x[i]) * x[i];
  }
  const float in = static_cast<float>(std::sqrt(before / n) / 65536.0);
  const float out = static_cast<float>(std::sqrt(after / n) / 65536.0);
  // From the second frame on, the meters hold their maximum until firstFrame is set again.
  if (firstFrame[c].load(std::memory_order_relaxed)) {
    meterA[c].store(in, std::memory_order_relaxed);
    meterB[c].store(out, std::memory_order_relaxed);
    firstFrame[c].store(0, std::memory_order_relaxed);
  } else {
    meterA[c].store(std::max(meterA[c].load(std::memory_order_relaxed), in),
                    std::memory_order_relaxed);
    meterB[c].store(std::max(meterB[c].load(std::memory_order_relaxed), out),
                    std::memory_order_relaxed);
  }
}

// The input low-pass of Tarvine Bass: around the cut-off the gain changes
// quickly over weak bins and slowly over strong ones, so that strong
// partials near the cut-off keep their level longer than weak ones.
void BassHarmonicsBlock::adaptiveRollOff(float* spectrum, int32_t n, const Constants& k) const {
  PackedSpectrum s(spectrum, n);
  const int32_t half = n / 2;
  const float q = k.q, fIn = k.fIn, fall = 1.0f + k.mIn;
  // The two passes below start at k1 with gain c0. A 12 dB slope at bin 5.12 gives q = 0.78, k1 =
  // 7 and c0 = 0.53.
  const int32_t k1 =
      std::min(half, static_cast<int32_t>(std::min(float(half), fIn * (q + 2.0f) / 2.0f)));
  const float c0 = std::clamp((fIn * (q + 1.0f) - float(k1)) / (fIn * q), 0.0f, 1.0f);
  double weights = 0.0, weighted = 0.0;
  for (int32_t j = 0; j <= half; ++j) {
    const float wk = j < k1 ? 1.0f : std::clamp(c0 + 2.0f + float(j - k1) * (q - 1.0f), 0.0f, 1.0f);
    weights += wk;
    weighted += double(wk) * s.magnitude(j);
  }
  // Reciprocal of twice the weighted mean magnitude, so before the gain factor a bin counts as
  // fully strong from about twice the mean. The added 1 keeps silence finite.
  const float inverseMean = static_cast<float>(0.5 * std::max(weights, 1.0) / (1.0 + weighted));
  // Forward from K1 up.
  float pass = c0, bound = 2.0f * c0;
  for (int32_t j = k1; j <= half; ++j) {
    // A strong bin leaves pass nearly unchanged, a weak one multiplies it by fall. bound always
    // falls at the full rate, so strong partials get at most twice the gain of an entirely weak
    // run.
    const float gain = std::min(pass, bound);
    const float here = s.magnitude(j);
    // After the first step this neighbour already carries its new gain, whereas bin j is read
    // before it is scaled.
    const float lower = j > 0 ? s.magnitude(j - 1) : here;
    const float u = std::min(1.0f, std::min(1.0f, bound) * inverseMean * std::min(here, lower));
    s.scale(j, gain);
    pass *= fall + (1.0f - fall) * u;
    bound *= fall;
  }
  // Where the backward climb would end, to set its speed.
  float estimate = c0;
  // Has to run before the real climb, which scales the magnitudes read here.
  for (int32_t j = k1 - 1; j >= static_cast<int32_t>(fIn); --j) {
    const float v = std::min(1.0f, estimate * inverseMean * s.magnitude(j));
    estimate = std::min(1.0f, estimate + (1.0f - q) * (1.0f - v));
  }
  // A climb that would fall short of 1 is sped up, by a third at most: 0.25 missing gives (1 - q)
  // / 0.75.
  const float delta = std::min(1.0f - estimate, 0.25f);
  const float step = (1.0f - q) / (1.0f - delta);
  // Backward from K1 - 1 down, climbing back to 1 with a rising floor.
  float gain = c0, floor = c0 - 2.0f;
  for (int32_t j = k1 - 1; j >= 0; --j) {
    // Rises whatever the magnitudes are, so strong partials can hold the gain down only for a
    // limited number of bins.
    floor = std::min(1.0f, floor + (1.0f - q));
    const float upper = j + 1 <= half ? s.magnitude(j + 1) : s.magnitude(j);
    const float v = std::min(1.0f, gain * inverseMean * std::min(s.magnitude(j), upper));
    gain = std::min(1.0f, gain + step * (1.0f - v));
    s.scale(j, std::max(gain, floor));
  }
}

// The rectified band b limited bin by bin to what the band's partials at
// 1/h of each frequency allow (h = 1 and the even harmonics), smoothed.
// x receives the band's spectrum and then the curves; gains the raw gains.
void BassHarmonicsBlock::removeHarmonics(const FrameGeometry& g, const FftWorkspace* ws, float* b,
                                         float* x, float* gains) const {
  const BassHarmonicsSettings& p = settings;
  const int32_t n = g.size, half = n / 2;
  const FftSetup* setup = fftSetupForSize(n);
  // x must take the spectrum before b is rectified, since the limits come from the band's own
  // partials.
  realFftForward(setup, b, x, ws->work);
  for (int32_t i = 0; i < n; ++i) b[i] = std::fabs(b[i]);
  realFftForward(setup, b, b, ws->work);
  PackedSpectrum y(b, n);
  const ConstPackedSpectrum xs(x, n);
  const float rate = std::max(g.sampleRate, 1.0f);
  // For 4096 samples at 48 kHz, kmax is 274 and kfade 221.
  const int32_t kmax = std::min(half, static_cast<int32_t>(3200.0f * float(n) / rate) + 1);
  const int32_t kfade = std::min(static_cast<int32_t>(2600.0f * float(n) / rate), half);
  float lambda[19] = {};
  lambda[1] = 1.0f;
  // With no offset, a level of 0 dB lets a harmonic reach 10^(-9/20) = 0.355 of its source, and
  // -25 dB lets it reach 0.02.
  for (int32_t h = 2; h <= 18; h += 2)
    lambda[h] = static_cast<float>(
        std::pow(10.0, (double(p.harmonicsOffset) - 9.0 + p.harmonicLevels[h]) * 0.05));
  float* lx = x;
  float* ly = x + kHarmonicsLogOffset;
  // The curve overwrites the spectrum it is read from. Going upwards is essential: bin k sits at
  // floats 2k and 2k + 1, so entry k replaces only values already used.
  for (int32_t k = 0; k < kmax; ++k) lx[k] = std::log(xs.magnitude(k) + 1.000001f);
  for (int32_t k = 0; k < kmax; ++k) ly[k] = std::log(y.magnitude(k) + 1.000001f);
  // For h = 1 the last bin also reads entry kmax, which would otherwise be a leftover spectrum
  // value.
  lx[kmax] = lx[kmax - 1];
  for (int32_t k = 0; k < kmax; ++k) {
    float allowed = 0.0f;
    for (int32_t h : kHarmonicNumbers) {
      const float t = float(k) / float(h);
      const int32_t i = static_cast<int32_t>(t);
      const float f = t - float(i);
      // Interpolating logarithms gives a geometric mean: for h = 2, bin 41 looks at 20.5, midway
      // between bins 20 and 21. The largest allowance wins; they are not summed.
      allowed = std::max(allowed, lambda[h] * std::exp(lx[i] * (1.0f - f) + lx[i + 1] * f));
    }
    // The setting is an exponent: a ratio of 0.25 stays 0.25 at strength 1 and becomes 0.5 at
    // strength 0.5. The 0.01 terms keep silent bins near gain 1.
    gains[k] =
        std::pow(std::min(1.0f, (allowed + 0.01f) / (y.magnitude(k) + 0.01f)), p.removeHarmonics);
  }
  if (p.bypassCleanupFilter) {
    for (int32_t k = 0; k < kmax; ++k) y.scale(k, gains[k]);
  } else {
    // s is 1 at half overlap and 0.5 at three quarters, fitting the smoothing to the frame's
    // advance.
    const float s = 2.0f * float(n - g.overlap) / float(n);
    smoothHarmonicGains(ly, gains, lx, ly, kmax, 0.1f * s, 0.25f / s);
    for (int32_t k = 0; k < kmax; ++k) y.scale(k, ly[k]);
  }
  // In the example above, the gain runs from 53/54 at bin 221 to 1/54 at bin 273, so the cut at
  // kmax leaves no step.
  for (int32_t k = kfade; k < kmax; ++k)
    y.scale(k, 1.0f - float(k - kfade + 1) / float(kmax - kfade + 1));
  for (int32_t k = kmax; k <= half; ++k) y.scale(k, 0.0f);
  realFftBackward(setup, b, b, ws->work);
  scaleSamples(b, n, 1.0f / float(n));
}

void BassHarmonicsBlock::tarvineChannel(const FrameGeometry& g, const FftWorkspace* ws,
                                        const Constants& k, float* x, float* b, float* spectrumBins,
                                        float* spectrum, float* gains, int32_t c) {
  const BassHarmonicsSettings& p = settings;
  const int32_t n = k.n, half = n / 2;
  const FftSetup* setup = fftSetupForSize(n);
  // The bass band b.
  realFftForward(setup, x, b, ws->work);
  adaptiveRollOff(b, n, k);
  realFftBackward(setup, b, b, ws->work);
  scaleSamples(b, n, 1.0f / float(n));
  // Its even harmonics: the full-wave rectified band, limited or plain.
  if (spectrum && gains) {
    // Either branch leaves the rectified band in b as time samples.
    removeHarmonics(g, ws, b, spectrum, gains);
  } else {
    for (int32_t i = 0; i < n; ++i) b[i] = std::fabs(b[i]);
  }
  realFftForward(setup, b, b, ws->work);
  PackedSpectrum gs(b, n);
  // 18 dB gives a cube, so half the corner frequency keeps 1/8. With a positive slope bin 0
  // becomes 0, which removes the constant part that rectification creates.
  const float hpPower = p.highpassSlope / 6.0f;
  for (int32_t j = 0; j <= std::min(half, static_cast<int32_t>(k.fHp)); ++j)
    gs.scale(j, static_cast<float>(std::pow(double(j) / k.fHp, double(hpPower))));
  linearLowpass(gs, k.fOut, k.mOut);
  // Mixed into every bin a quarter period turned, the bin's magnitude
  // becoming the sum of both (at most four times the plain mix).
  realFftForward(setup, x, spectrumBins, ws->work);
  PackedSpectrum as(spectrumBins, n);
  // With a maximum of 4, harmonics are turned down once they exceed about three times the
  // programme's bin. The minimum amplification is applied last and wins over this limit.
  const float headroom = std::max(p.maximumAmplification - 1.0f, 0.0f);
  double ein = 0.0, eout = 0.0;
  for (int32_t j = 0; j <= half; ++j) {
    const float ar = as.re(j), ai = as.im(j), gr = gs.re(j), gi = gs.im(j);
    const float am = std::sqrt(ar * ar + ai * ai), gm = std::sqrt(gr * gr + gi * gi);
    const float amp =
        std::max(std::min(headroom * (am + 1.0f) / (gm + 1.0f), 1.0f), p.minimumAmplification);
    const float sigma = 2.0f * p.strength * amp;
    const float nr = ar + sigma * gi, ni = ai - sigma * gr;
    const float nm = std::sqrt(nr * nr + ni * ni);
    // Programme (10, 0) and scaled harmonic (10, 0) combine to (10, -10), magnitude 14.1; t = 21 /
    // 15.1 lifts that to about 19.6.
    const float t = std::min(4.0f, (am + 1.0f + sigma * gm) / (nm + 1.0f));
    as.set(j, t * nr, t * ni);
    ein += double(am) * am;
    eout += double(t * nm) * (t * nm);
  }
  // x is overwritten only now, because both the bass band and the mix needed the unprocessed
  // programme.
  realFftBackward(setup, spectrumBins, x, ws->work);
  scaleSamples(x, n, 1.0f / float(n));
  // The held level is kept unscaled: scaling the held meter again every
  // frame would compound the factor.
  const float added = static_cast<float>((std::sqrt(eout) - std::sqrt(ein)) / (n * 65536.0));
  const float scale = (n == 4096 ? 24.0f : 18.0f) / std::max(referenceLevel, 0.01f);
  // On a restart a loss of level counts as 0; later frames can only raise the held value.
  heldAdded_[c] = firstFrame[c].load(std::memory_order_relaxed) ? std::max(added, 0.0f)
                                                                : std::max(added, heldAdded_[c]);
  meterA[c].store(heldAdded_[c] * scale, std::memory_order_relaxed);
  meterB[c].store(-1.0f, std::memory_order_relaxed);
  firstFrame[c].store(0, std::memory_order_relaxed);
}

}  // namespace quillon
