#include "blocks/bass_treble/bass_clipper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/bass_treble/bounded_sine.h"
#include "blocks/bass_treble/harmonic_gain_curve.h"
#include "blocks/bass_treble/optional_claim.h"
#include "blocks/bass_treble/packed_spectrum.h"
#include "blocks/circle_constants.h"
#include "blocks/clip/final_clipper.h"
#include "blocks/zeroed_floats.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kClipperLogOffset = 2080;  // second log curve in the band-spectrum row

// The ceilings follow the output window, with which the frame's samples are
// weighted, so the overlapped frames together hold the band at the
// threshold. Near the frame's ends the window falls to about 0 while the
// band, cut out by a low-pass that spreads each sample over some
// milliseconds, does not: a ceiling there would clip every frame's ends
// whatever the threshold. There the frame takes no share of the clipping
// (below), and no ceiling.
constexpr float kNoCeiling = 1e20f;  // times the clip level: no sample reaches it

// What the clipping takes goes back through the output low-pass, whose
// response (flat to its corner, then a power of the frequency) rings for
// tens of milliseconds, and which is circular within the frame. Error near
// a frame's ends would wrap round or stand at the frame's end where the
// window is about 0: the frame is then no longer the programme times the
// window there, and a later stage that clips against its level times the
// window (the final clipper) clips every frame's ends, its error spread over
// the highs. So each frame carries the clipping in proportion to a share
// that is 0 over this fraction of the overlap at each end and rises smoothly
// over the rest of it (the covering frames' shares add up to 1, so together
// they carry all of it), and what its filtered error still rings out into
// that quiet edge is faded to 0 at the frame's ends, faster than the window.
constexpr int32_t kQuietEdgeDivisor = 4;

// 0 at 0, 1 at 1, flat at both (no library call: the same bits everywhere).
inline double smoothRise(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * u * (10.0 + u * (6.0 * u - 15.0));
}

// share(i): s(i) / (sum of s over the frames that cover sample i) / Wo(i),
// s the smooth rise from the quiet edge to the end of the overlap at each
// end of the frame, 0 where s is. taper(i): the smooth rise over the quiet
// edge at each end, 1 between.
int32_t quietEdge(int32_t n, int32_t overlap) {
  return std::clamp(overlap, 1, n / 2) / kQuietEdgeDivisor;
}

void buildFrameShares(float* share, float* taper, const float* wo, int32_t n, int32_t overlap) {
  const int32_t t = std::clamp(overlap, 1, n / 2);
  const int32_t a = std::max(1, n - overlap);
  const int32_t quiet = quietEdge(n, overlap);
  const double rise = std::max(1, t - 2 * quiet);
  auto edge = [n](int32_t i) { return std::min(i, n - 1 - i); };
  auto shape = [&](int32_t i) { return smoothRise((edge(i) - quiet + 0.5) / rise); };
  for (int32_t i = 0; i < n; ++i) {
    taper[i] = static_cast<float>(quiet > 0 ? smoothRise((edge(i) + 0.5) / quiet) : 1.0);
    const double v = shape(i);
    if (v <= 0.0 || wo[i] <= 0.0f) {
      share[i] = 0.0f;
      continue;
    }
    double sum = 0.0;
    for (int32_t j = i % a; j < n; j += a) sum += shape(j);
    share[i] = static_cast<float>(v / sum / double(wo[i]));
  }
}

// Response of a low-pass corner at bin f with `slope` dB per octave (6 dB
// taken as a factor of 2), in double.
void lowpassResponse(float* r, int32_t half, float corner, float slope) {
  const double fi = corner;
  const double a = std::max(1e-6, std::pow(0.5, double(slope) / 6.0));
  const int32_t flat = std::min(static_cast<int32_t>(corner), half);
  for (int32_t k = 0; k <= flat; ++k) r[k] = 1.0f;
  for (int32_t k = flat + 1; k <= half; ++k)
    r[k] = static_cast<float>(std::pow(a, std::log2(double(k) / fi)));
}

inline float clampTo(float v, float c) { return std::min(std::max(v, -c), c); }

inline float cubicCurve(float x, float t) {
  const float u = std::min(1.0f, std::max(-1.0f, (2.0f / 3.0f) * x / t));
  return 1.5f * t * u * (1.0f - u * u / 3.0f);
}

inline float sineCurve(float x, float t) {
  return t * boundedSine(std::min(kHalfPiF, std::max(-kHalfPiF, x / t)));
}

// Slope d at 0, tending to +-t (1 + 1/d): only a post clipper bounds it.
inline float asymptoticCurve(float x, float t, float d) {
  const float b = t * (1.0f + 1.0f / d);
  return b * x / (b / d + std::fabs(x));
}

}  // namespace

float bassClipCurve(int32_t mode, float x, float t, float deform) {
  switch (mode) {
    case BassClipperSettings::kCubic:
      return cubicCurve(x, t);
    case BassClipperSettings::kSine:
      return sineCurve(x, t);
    case BassClipperSettings::kAsymptotic:
      return asymptoticCurve(x, t, std::max(0.1f, deform));
    default:
      return clampTo(x, t);
  }
}

BassClipperSettings readBassClipperSettings(const ProcessingSettings& r) {
  BassClipperSettings s;
  s.threshold = loadSetting(r.PARAM_BASSCLIPPER_threshold);
  s.inputFrequency = loadSetting(r.PARAM_BASSCLIPPER_lowpass_freq);
  s.inputSlope = loadSetting(r.PARAM_BASSCLIPPER_lowpass_slope);
  s.outputFrequency = loadSetting(r.PARAM_BASSCLIPPER_output_lowpass_freq);
  s.outputSlope = loadSetting(r.PARAM_BASSCLIPPER_output_lowpass_slope);
  s.mode = loadSetting(r.PARAM_BASSCLIPPER_clipper_mode);
  s.drive = loadSetting(r.PARAM_BASSCLIPPER_drive);
  s.reduceValleys = loadSetting(r.PARAM_BASSCLIPPER_reduce_valleys);
  s.extraSoftness = loadSetting(r.PARAM_BASSCLIPPER_extra_soft_mode);
  s.postClip = loadSetting(r.PARAM_BASSCLIPPER_extra_soft_mode_post_clip_on);
  s.postClipLevel = loadSetting(r.PARAM_BASSCLIPPER_extra_soft_mode_post_clip_level);
  s.location = loadSetting(r.PARAM_BassClipper_Location);
  s.deform = loadSetting(r.PARAM_BASSCLIPPER_mode_3_deform_factor);
  s.removeHarmonics = loadSetting(r.PARAM_BASSCLIPPER_remove_harmonics);
  s.removeType = loadSetting(r.PARAM_BASSCLIPPER_remove_harmonics_type_experimental);
  s.harmonicLevels[3] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x3);
  s.harmonicLevels[5] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x5);
  s.harmonicLevels[7] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x7);
  s.harmonicLevels[9] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x9);
  s.harmonicLevels[11] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x11);
  s.harmonicLevels[13] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x13);
  s.harmonicLevels[15] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x15);
  s.harmonicLevels[17] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x17);
  s.harmonicLevels[19] = loadSetting(r.PARAM_BASSCLIPPER_remove_specific_harmonic_x19);
  s.bypassCleanupFilter = loadSetting(r.PARAM_BASSCLIPPER_bypass_artifact_cleanup_filter);
  s.harmonicsOffset = loadSetting(r.PARAM_BASSCLIPPER_remove_all_harmonics_offset);
  s.postClipAfterCleanup = loadSetting(r.PARAM_BASSCLIPPER_post_clipper_after_harmonics_filter);
  return s;
}

BassClipper::BassClipper()
    : input_(zeroedFloats(size_t(kBins), "BassClipper")),
      output_(zeroedFloats(size_t(kBins), "BassClipper")),
      complement_(zeroedFloats(size_t(kBins), "BassClipper")),
      ceilingWeights_(zeroedFloats(size_t(2 * kBins), "BassClipper")),
      errorShares_(zeroedFloats(size_t(2 * kBins), "BassClipper")),
      edgeTaper_(zeroedFloats(size_t(2 * kBins), "BassClipper")),
      unclippedBand_(zeroedFloats(size_t(kChannelRowStride + 2 * kBins), "BassClipper")),
      referenceLimiter_(new FinalClipper(nullptr, FinalClipper::kNoJob, 0, 1, nullptr, -1)) {
  reset();
}

BassClipper::~BassClipper() {
  alignedFree(input_);
  alignedFree(output_);
  alignedFree(complement_);
  alignedFree(ceilingWeights_);
  alignedFree(errorShares_);
  alignedFree(edgeTaper_);
  alignedFree(unclippedBand_);
  delete referenceLimiter_;
}

void BassClipper::withoutReferenceLimiter() {
  delete referenceLimiter_;
  referenceLimiter_ = nullptr;
}

void BassClipper::reset() {
  for (int32_t c = 0; c < 2; ++c) {
    inputLevel[c].store(0.0f, std::memory_order_relaxed);
    outputLevel[c].store(0.0f, std::memory_order_relaxed);
    gainRatio[c].store(1.0f, std::memory_order_relaxed);
    restart[c].store(1, std::memory_order_relaxed);
  }
  key_ = Key{-1.0f, -1.0f, -1.0f, -1.0f, -1, -1.0f, -1.0f};
  softnessBuiltFor_ = -1.0f;
}

void BassClipper::process(StageCall& call) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry) return;
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readBassClipperSettings(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out,
      call.channels, call.toggle, call.records);
}

void BassClipper::design(int32_t n, float rate) {
  const BassClipperSettings& p = settings;
  const Key key{p.inputFrequency, p.outputFrequency, p.inputSlope, p.outputSlope, n, rate, p.drive};
  if (key == key_) return;
  key_ = key;
  const int32_t half = n / 2;
  const float r = rate < 1.0f ? 1.0f : rate;
  const float fi = std::max(0.1f, p.inputFrequency * float(n) / r);
  const float fo = std::max(0.1f, p.outputFrequency * float(n) / r);
  lowpassResponse(input_, half, fi, p.inputSlope);
  lowpassResponse(output_, half, fo, p.outputSlope);
  for (int32_t k = 0; k <= half; ++k) complement_[k] = 1.0f - input_[k] * output_[k];
  for (int32_t k = 0; k <= half; ++k) input_[k] *= p.drive;
}

void BassClipper::clipBand(const float* x, float* y, const float* w, float t, int32_t n, double& sx,
                           double& sy) const {
  const BassClipperSettings& p = settings;
  const float d = std::max(0.1f, p.deform);
  switch (p.mode) {
    case BassClipperSettings::kCubic:
      for (int32_t i = 0; i < n; ++i) y[i] = cubicCurve(x[i], t * w[i]);
      break;
    case BassClipperSettings::kSine:
      for (int32_t i = 0; i < n; ++i) y[i] = sineCurve(x[i], t * w[i]);
      break;
    case BassClipperSettings::kAsymptotic:
      for (int32_t i = 0; i < n; ++i) y[i] = asymptoticCurve(x[i], t * w[i], d);
      break;
    default:  // hard, also for a mode the settings cannot give
      for (int32_t i = 0; i < n; ++i) y[i] = clampTo(x[i], t * w[i]);
      break;
  }
  double a = 1.0, b = 1.0;
  for (int32_t i = 0; i < n; ++i) {
    a += double(x[i]) * x[i];
    b += double(y[i]) * y[i];
  }
  sx = a;
  sy = b;
}

void BassClipper::soften(const float* x, float* y, int32_t n) {
  const float s = settings.extraSoftness;
  if (s != softnessBuiltFor_) {
    for (int32_t j = 0; j < kSoftnessEntries; ++j)
      softness_[j] = static_cast<float>(std::pow(double(j) / 32.0, double(s)));
    softnessBuiltFor_ = s;
  }
  const bool plain = s >= 0.95f && s <= 1.05f;
  for (int32_t i = 0; i < n; ++i) {
    float delta = y[i] - x[i];
    const float r = std::min(1.0f, (std::fabs(delta) + 1.0f) / (std::fabs(x[i]) + 1.0f));
    if (plain) {
      delta = static_cast<float>(double(delta) * double(r));
    } else {
      const float q = 32.0f * r;
      const int32_t j = static_cast<int32_t>(q);
      const float f = q - float(j);
      delta *= softness_[j] * (1.0f - f) + softness_[j + 1] * f;
    }
    y[i] = x[i] + delta;
  }
}

void BassClipper::applyOutputLowpass(const FftWorkspace* ws, const float* in, float* out,
                                     int32_t n) {
  const FftSetup* setup = fftSetupForSize(n);
  realFftForward(setup, in, out, ws->work);
  PackedSpectrum(out, n).scaleBy(output_, true);
  realFftBackward(setup, out, out, ws->work);
  scaleSamples(out, n, 1.0f / float(n));
}

void BassClipper::reduceValleys(const FftWorkspace* ws, const float* x, float* b, float* z,
                                int32_t n, const float* w, float level) {
  int32_t up = -1, down = -1;
  for (int32_t i = 0; i < n; ++i) {
    const float c = level * w[i];
    if (x[i] < c) {
      up = z[i] >= c ? i : -1;
    } else if (z[i] >= c) {
      if (up >= 0 && i - up > 1)
        for (int32_t k = up + 1; k < i; ++k) b[k] += 4.0f * std::max(0.0f, b[k] - z[k]);
      up = i;
    }
    if (x[i] > -c) {
      down = z[i] <= -c ? i : -1;
    } else if (z[i] <= -c) {
      if (down >= 0 && i - down > 1)
        for (int32_t k = down + 1; k < i; ++k) b[k] -= 4.0f * std::max(0.0f, z[k] - b[k]);
      down = i;
    }
  }
  const FftSetup* setup = fftSetupForSize(n);
  realFftForward(setup, b, z, ws->work);
  PackedSpectrum(z, n).scaleBy(output_, false);
  realFftBackward(setup, z, z, ws->work);
  scaleSamples(z, n, 1.0f / float(n));
}

// The output band's spectrum pulled back where the clipping raised it: by
// the given amount towards the filtered unclipped band (type 0), or to what
// a fundamental below each bin and the maximum harmonic levels allow
// (type 1, with the smoothing that avoids narrow notches).
void BassClipper::cleanHarmonics(const FrameGeometry& g, const FftWorkspace* ws,
                                 const float* bandSpectrum, float* z, float* work, float* logs) {
  const BassClipperSettings& p = settings;
  const int32_t n = g.size, half = n / 2;
  const float amount = p.removeHarmonics;
  const FftSetup* setup = fftSetupForSize(n);
  realFftForward(setup, z, z, ws->work);
  PackedSpectrum y(z, n);
  const ConstPackedSpectrum x(bandSpectrum, n);
  if (p.removeType == 0) {
    for (int32_t k = 0; k < half; ++k) {
      const double ax = x.magnitudeDouble(k);
      const float ay = y.magnitude(k);
      const float ratio = std::min(1.0f, static_cast<float>(output_[k] * ax + 0.01) / (ay + 0.01f));
      y.scale(k, 1.0f + amount * (std::sqrt(ratio) - 1.0f));
    }
  } else {
    const float r = g.sampleRate < 1.0f ? 1.0f : g.sampleRate;
    const int32_t kmax = std::min(half, static_cast<int32_t>(3200.0f * float(n) / r) + 1);
    const int32_t kfade = std::min(static_cast<int32_t>(2600.0f * float(n) / r), half);
    float q[20] = {};
    q[1] = 1.0f;
    for (int32_t h = 3; h <= 19; h += 2)
      q[h] = static_cast<float>(
          std::pow(10.0, double(p.harmonicsOffset + p.harmonicLevels[h]) * 0.05));
    float* lx = logs;
    float* ly = logs + kClipperLogOffset;
    constexpr float kFloor = 1.0f + 1.0f / 1048576.0f;
    // The first log curve overwrites the band spectrum from its start, each
    // entry after its bin was read.
    for (int32_t k = 0; k < kmax; ++k) lx[k] = std::log(x.magnitude(k) + kFloor);
    for (int32_t k = 0; k < kmax; ++k) ly[k] = std::log(y.magnitude(k) + kFloor);
    lx[kmax] = lx[kmax - 1];
    ly[kmax] = ly[kmax - 1];
    float* gain = work;
    double s1 = 1.0;
    for (int32_t k = 0; k < kmax; ++k) {
      float allowed = output_[k] * q[1] * std::exp(std::min(lx[k], ly[k]));
      for (int32_t h = 3; h <= 19; h += 2) {
        const float u = float(k) / float(h);
        const int32_t i = static_cast<int32_t>(u);
        const float f = u - float(i);
        const float a = lx[i] * (1.0f - f) + lx[i + 1] * f;
        const float b = ly[i] * (1.0f - f) + ly[i + 1] * f;
        allowed = std::max(allowed, output_[k] * q[h] * std::exp(std::min(a, b)));
      }
      allowed = std::max(allowed, 0.0f);
      const float my = y.magnitude(k);
      gain[k] = std::pow(std::min(1.0f, (allowed + 0.01f) / (my + 0.01f)), amount);
      s1 += double(gain[k]) * double(my) * double(my);
    }
    float norm = 1.0f;
    if (p.bypassCleanupFilter) {
      for (int32_t k = 0; k < kmax; ++k) y.scale(k, gain[k]);
    } else {
      const float v = 2.0f * float(g.overlap) / float(n);
      const float decay = 0.1f * v;
      const float rise = v > 0.0f ? 0.1f / v : 1.0f;
      // Peak curve over the first log curve, gain curve over the second.
      smoothHarmonicGains(ly, gain, lx, ly, kmax, decay, rise);
      const float* smooth = ly;
      double s2 = 1.0;
      for (int32_t k = 0; k < kmax; ++k) {
        y.scale(k, smooth[k]);
        const float m = y.magnitude(k);
        s2 += double(m) * m;
      }
      norm = static_cast<float>(s1 / s2);
      for (int32_t k = 0; k < kmax; ++k) y.scale(k, norm);
    }
    for (int32_t k = kfade; k < kmax; ++k)
      y.scale(k, norm * float(kmax - k) / float(kmax - kfade + 1));
    for (int32_t k = kmax; k <= half; ++k) y.scale(k, 0.0f);
  }
  realFftBackward(setup, z, z, ws->work);
  scaleSamples(z, n, 1.0f / float(n));
}

void BassClipper::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                      float* rows, int32_t channels, uint8_t* toggle, ChannelRecord* records) {
  const BassClipperSettings& p = settings;
  const int32_t n = g.size;
  channels = std::clamp(channels, 0, 2);
  if (!pool || !ws || !ws->work || !g.windows || n > 2 * (kBins - 64) || !fftSetupForSize(n) ||
      channels == 0)
    return;
  const bool cleanup = p.removeHarmonics > 0.0f;
  const bool handOff = cleanup && referenceLimiter_ && records != nullptr;
  OptionalClaim referenceClaim(pool, handOff);
  if (handOff && !referenceClaim) return;
  float* reference = referenceClaim.get();
  {
    ScratchClaim xc(pool), yc(pool), zc(pool), bandc(pool), workc(pool);
    if (!xc || !yc || !zc || !bandc || !workc) return;
    design(n, g.sampleRate);
    const float t = std::max(1.0f, p.threshold * 32768.0f);
    const float level = t * p.postClipLevel;
    const float* wo = g.windows->Wo;
    if (sharesFor_[0] != n || sharesFor_[1] != g.overlap) {
      buildFrameShares(errorShares_, edgeTaper_, wo, n, g.overlap);
      sharesFor_[0] = n;
      sharesFor_[1] = g.overlap;
    }
    const float* share = errorShares_;
    const float* taper = edgeTaper_;
    const int32_t quiet = quietEdge(n, g.overlap);
    float* w = ceilingWeights_;
    for (int32_t i = 0; i < n; ++i) w[i] = share[i] > 0.0f ? wo[i] : kNoCeiling;
    const bool postOn =
        p.postClip && (p.extraSoftness > 0.0f || p.mode == BassClipperSettings::kAsymptotic);
    const bool pathA = postOn && p.postClipAfterCleanup && cleanup;
    const FftSetup* setup = fftSetupForSize(n);
    const bool down = toggle && *toggle;
    if (toggle) *toggle ^= 1;
    for (int32_t k = 0; k < channels; ++k) {
      const int32_t c = down ? channels - 1 - k : k;
      const int32_t at = c * kChannelRowStride;
      float* s = rows + at;
      float* x = xc.get() + at;
      float* y = yc.get() + at;
      float* z = zc.get() + at;
      float* band = bandc.get() + at;
      float* work = workc.get() + at;
      // The driven band, its spectrum kept for the cleanup. The programme's
      // spectrum goes into its own row too: the rest below starts from it
      // (the row is read again only there).
      realFftForward(setup, s, band, ws->work);
      std::copy(band, band + n, s);
      PackedSpectrum(band, n).scaleBy(input_, true);
      realFftBackward(setup, band, x, ws->work);
      scaleSamples(x, n, 1.0f / float(n));
      double sx = 1.0, sy = 1.0;
      clipBand(x, y, w, t, n, sx, sy);
      if (p.extraSoftness > 0.0f) soften(x, y, n);
      if (!pathA && postOn)
        for (int32_t i = 0; i < n; ++i) y[i] = clampTo(y[i], level * w[i]);
      // The frame's share of the clipping (above).
      bool clipped = false;
      for (int32_t i = 0; i < n; ++i) {
        clipped = clipped || y[i] != x[i];
        y[i] = x[i] + (y[i] - x[i]) * share[i];
      }
      // The band as it would go back unclipped, from which the clipping's
      // filtered error is told apart at the frame's ends (the band's
      // spectrum is read before the cleanup reuses its row).
      float* unclipped = unclippedBand_ + at;
      if (clipped) {
        std::copy(band, band + n, unclipped);
        PackedSpectrum(unclipped, n).scaleBy(output_, true);
        realFftBackward(setup, unclipped, unclipped, ws->work);
        scaleSamples(unclipped, n, 1.0f / float(n));
      }
      // The rest of the programme: what the two responses together do not pass.
      PackedSpectrum(s, n).scaleBy(complement_, false);
      realFftBackward(setup, s, s, ws->work);
      scaleSamples(s, n, 1.0f / float(n));
      float* ref = reference ? reference + at : nullptr;
      if (pathA) {
        if (ref) {
          for (int32_t i = 0; i < n; ++i)
            work[i] = y[i] + (clampTo(y[i], level * w[i]) - y[i]) * share[i];
          applyOutputLowpass(ws, work, work, n);
          for (int32_t i = 0; i < n; ++i) ref[i] = s[i] + work[i];
        }
        applyOutputLowpass(ws, y, z, n);
        cleanHarmonics(g, ws, band, z, work, band);
        for (int32_t i = 0; i < n; ++i) work[i] = clampTo(z[i], level * w[i]);
        for (int32_t i = 0; i < n; ++i) y[i] = (work[i] - z[i]) * share[i];
        applyOutputLowpass(ws, y, y, n);
        rowAdd(z, y, n);
        if (p.reduceValleys) reduceValleys(ws, x, work, z, n, w, level);
      } else {
        applyOutputLowpass(ws, y, z, n);
        if (p.reduceValleys) reduceValleys(ws, x, y, z, n, w, postOn ? level : t);
        if (ref)
          for (int32_t i = 0; i < n; ++i) ref[i] = s[i] + z[i];
        if (cleanup) cleanHarmonics(g, ws, band, z, work, band);
      }
      // What the filtered error rings out into the quiet edges, faded out.
      for (int32_t i = 0; clipped && i < quiet; ++i) {
        z[i] = unclipped[i] + (z[i] - unclipped[i]) * taper[i];
        const int32_t j = n - 1 - i;
        z[j] = unclipped[j] + (z[j] - unclipped[j]) * taper[j];
      }
      rowAdd(s, z, n);
      const float in = static_cast<float>(std::sqrt(sx / n)),
                  out = static_cast<float>(std::sqrt(sy / n));
      gainRatio[c].store(static_cast<float>(std::sqrt(sy / sx)), std::memory_order_relaxed);
      if (restart[c].load(std::memory_order_relaxed)) {
        inputLevel[c].store(in / 65536.0f, std::memory_order_relaxed);
        outputLevel[c].store(out / 65536.0f, std::memory_order_relaxed);
        restart[c].store(0, std::memory_order_relaxed);
      } else {
        inputLevel[c].store(std::max(inputLevel[c].load(std::memory_order_relaxed), in / 65536.0f),
                            std::memory_order_relaxed);
        outputLevel[c].store(
            std::max(outputLevel[c].load(std::memory_order_relaxed), out / 65536.0f),
            std::memory_order_relaxed);
      }
    }
  }
  if (reference) {
    ScratchClaim spare(pool);
    if (spare)
      referenceLimiter_->limitFramesToReference(ws, records, g.order, spare.get(), rows, reference,
                                                channels, false);
  }
}

}  // namespace quillon
