#include "blocks/bass_treble/brilliance_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/bass_treble/bounded_sine.h"
#include "blocks/bass_treble/optional_claim.h"
#include "blocks/bass_treble/packed_spectrum.h"
#include "blocks/circle_constants.h"
#include "blocks/clip/final_clipper.h"
#include "blocks/common/bin_lanes.h"
#include "blocks/stereo/stereo_image_block.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/turn_sine.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// Spacing of the ripple the segment overlap leaves in the frame spectrum,
// by frame size and segment exponent (0: none known).
int32_t rippleSpacing(int32_t n, int32_t e) {
  if (n <= 128) return 1 << e;
  struct Row {
    int32_t n, e, s;
  };
  static constexpr Row kRows[] = {{256, 6, 64},   {512, 6, 40},    {512, 7, 128}, {1024, 6, 32},
                                  {1024, 7, 80},  {1024, 8, 256},  {2048, 6, 32}, {2048, 7, 64},
                                  {2048, 8, 168}, {2048, 9, 512},  {4096, 7, 64}, {4096, 8, 144},
                                  {4096, 9, 336}, {4096, 10, 1024}};
  for (const Row& r : kRows)
    if (r.n == n && r.e == e) return r.s;
  return 0;
}

// The overlap correction's level when frames overlap by more than half:
// a is half the frame over the advance.
float overlapLevel(float a) {
  if (a <= 1.4f) return 1.0f + 0.125f * (a - 1.0f);
  if (a <= 1.6f) return 1.06f + 0.45f * (a - 1.4f);
  if (a <= 1.8f) return 1.15f + 0.7f * (a - 1.6f);
  if (a <= 1.9f) return 1.29f + 0.8f * (a - 1.8f);
  return 1.37f + 3.4f * (a - 1.9f);
}

// Bins from..l/2 - 1 of a packed l-point spectrum held to `level` (the
// tone filter level times the measured highs), rising over the bins below
// kE + 1.
void limitTones(float* x, int32_t l, int32_t from, int32_t kE, float level) {
  PackedSpectrum bins(x, l);
  auto limitBin = [&](int32_t k) {
    const float ramp = std::min(1.0f, float(k) / float(kE + 1));
    bins.scale(k, std::min(1.0f, level * ramp / (bins.magnitude(k) + 0.00001f)));
  };
  int32_t k = from;
  if (k == 0 && k < l / 2) limitBin(k++);  // DC: no pair of its own
#if QL_BIN_LANES
  using namespace bin_lanes;
  const F8 steps = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
  for (; k + kLanes <= l / 2; k += kLanes) {
    F8 re, im;
    loadPairs(x + 2 * k, re, im);
    const F8 ramp = min(splat(1.0f), (splat(float(k)) + steps) / splat(float(kE + 1)));
    const F8 g =
        min(splat(1.0f), splat(level) * ramp / (sqrt(re * re + im * im) + splat(0.00001f)));
    storePairs(x + 2 * k, re * g, im * g);
  }
#endif
  for (; k < l / 2; ++k) limitBin(k);
}

void transformForward(const FftWorkspace* ws, float* x, int32_t n) {
  realFftForward(fftSetupForSize(n), x, x, ws->work);
}

void transformBackward(const FftWorkspace* ws, float* x, int32_t n) {
  realFftBackward(fftSetupForSize(n), x, x, ws->work);
  scaleSamples(x, n, 1.0f / float(n));
}

}  // namespace

BrillianceSettings readBrillianceSettings(const ProcessingSettings& r) {
  BrillianceSettings s;
  s.hpfStart = loadSetting(r.PARAM_HBRIGHTNESS_hpf_start_freq);
  s.hpfEnd = loadSetting(r.PARAM_HBRIGHTNESS_hpf_end_freq);
  s.measureStart = loadSetting(r.PARAM_HBRIGHTNESS_measure_start_freq);
  s.measureEnd = loadSetting(r.PARAM_HBRIGHTNESS_measure_end_freq);
  s.toneFilterLevel = loadSetting(r.PARAM_HBRIGHTNESS_filterLevel);
  s.effectStrength = loadSetting(r.PARAM_HBRIGHTNESS_effectStrength);
  s.filterStrength = loadSetting(r.PARAM_HBRIGHTNESS_filterStrength);
  s.stopAbove = loadSetting(r.PARAM_HBRIGHTNESS_top_stop_freq);
  return s;
}

BrillianceSettings readAmBrillianceSettings(const ProcessingSettings& r) {
  BrillianceSettings s;
  s.hpfStart = loadSetting(r.PARAM_AMBRIGHTNESS_hpf_start_freq);
  s.hpfEnd = loadSetting(r.PARAM_AMBRIGHTNESS_hpf_end_freq);
  s.measureStart = loadSetting(r.PARAM_AMBRIGHTNESS_measure_start_freq);
  s.measureEnd = loadSetting(r.PARAM_AMBRIGHTNESS_measure_end_freq);
  s.toneFilterLevel = loadSetting(r.PARAM_AMBRIGHTNESS_filterLevel);
  s.effectStrength = loadSetting(r.PARAM_AMBRIGHTNESS_effectStrength);
  s.filterStrength = loadSetting(r.PARAM_AMBRIGHTNESS_filterStrength);
  s.stopAbove = loadSetting(r.PARAM_AMBRIGHTNESS_top_stop_freq);
  return s;
}

BrillianceBlock::BrillianceBlock(bool am)
    : am_(am),
      pairSettings_(makeBuiltInStereoImageSettings(1)),
      bandClipper_(new FinalClipper(nullptr, FinalClipper::kNoJob, 0, 1, nullptr, -1)) {
  pair_ = new StereoImageBlock(&pairSettings_);
  pair_->ensureOrder(8);
  reset();
}

BrillianceBlock::~BrillianceBlock() {
  delete pair_;
  delete bandClipper_;
}

void BrillianceBlock::reset() {
  amLimit = 1;
  amLowpass = -1.0f;
}

void BrillianceBlock::process(StageCall& call) { processHighs(call, 0, kNoLowPass); }

void BrillianceBlock::processHighs(StageCall& call, uint8_t twoPasses, float lowpassHz) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry || call.pairs) return;
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = am_ ? readAmBrillianceSettings(*r) : readBrillianceSettings(*r);
  // Only the AM instance takes the chain's AM fields; the other keeps its
  // reset values (no AM low-pass).
  if (am_) {
    amLimit = twoPasses;
    amLowpass = lowpassHz > 0.0f && lowpassHz < kNoLowPass ? lowpassHz : -1.0f;
  }
  ScratchPool* pool = call.pool ? call.pool : call.geometry->pool;
  run(*call.geometry, call.workspace, pool, call.staticBuffer, call.out, call.channels,
      call.toggle);
}

void BrillianceBlock::lowpass(const FftWorkspace* ws, float* x, int32_t n, float rate,
                              float cutoff) const {
  const int32_t c = static_cast<int32_t>(cutoff / rate * float(n));
  const int32_t half = n / 2;
  if (c > half) return;  // nothing to cut: the transform pair would only round
  transformForward(ws, x, n);
  PackedSpectrum s(x, n);
  float g = 1.0f;
  const float step = c > 0 ? 2.0f / float(c) : 1.0f;
  for (int32_t k = std::max(c, 0); k <= half; ++k) {
    s.scale(k, c > 0 ? g : 0.0f);
    g = std::max(0.0f, g - step);
  }
  transformBackward(ws, x, n);
}

// w(k) = sin^2(pi (k + 0.5) / L), from our own sine so that every machine
// builds the same table.
void BrillianceBlock::segmentWindow(int32_t length) {
  if (length == windowLength_) return;
  windowLength_ = length;
  for (int32_t k = 0; k < length; ++k) {
    float u = kPiF * (float(k) + 0.5f) / float(length);
    if (u > kHalfPiF) u = kPiF - u;
    const float s = boundedSine(u);
    window_[k] = s * s;
  }
}

// The gains that even out the segment ripple, by bin: they depend on the
// frame size and the segment length alone, so they are worked out once.
void BrillianceBlock::rippleGains(int32_t n, int32_t e) {
  if (n == rippleSize_ && e == rippleExponent_) return;
  rippleSize_ = n;
  rippleExponent_ = e;
  const int32_t spacing = rippleSpacing(n, e);
  for (int32_t k = 0; k < n / 2; ++k) {
    double sine = 0.0, cosine = 0.0;
    sinCosTurns(6.283 * double(k) * spacing / double(n) / 6.283185307179586, &sine, &cosine);
    ripple_[k] = 1.0f + 0.5f * (1.0f - static_cast<float>(cosine));
  }
}

// Two passes of the band clipper's frame limiter: first each highs bin
// from 1.5 to 12 kHz (at 48 kHz) is held to the programme's level an
// octave up, where the highs came from; then, with the filter strength f,
// the part of the highs that the programme already carries at the same
// frequency (the highs limited to the programme's own spectrum) is taken
// away f times, so that audible sounds are not boosted further.
void BrillianceBlock::limitToProgramme(const FrameGeometry& g, const FftWorkspace* ws, float* work,
                                       float* x, float* p1) {
  const int32_t n = g.size;
  bandClipper_->runCascadeFilters(ws, nullptr, g.order, work, p1, x, 1, 1);
  const float f = settings.filterStrength;
  if (!(f > 0.0f)) return;
  float* copy = p1 + kChannelRowStride;
  std::copy(p1, p1 + n, copy);
  bandClipper_->runCascadeFilters(ws, nullptr, g.order, work, p1, x, 1, 0);
  for (int32_t i = 0; i < n; ++i) p1[i] = copy[i] - f * p1[i];
}

void BrillianceBlock::synthesise(const FrameGeometry& g, const FftWorkspace* ws, float* workBuffer,
                                 float* x, float* seg[4], float* sums, float* p1, float* p2,
                                 uint8_t* toggle) {
  const BrillianceSettings& p = settings;
  const int32_t n = g.size, half = n / 2;
  const float r = g.sampleRate < 1.0f ? 1.0f : g.sampleRate;
  const WindowSet& w = *g.windows;
  const int32_t orderN = g.order;
  const int32_t e = std::min(std::max(p.segmentExponent, 6), orderN - 2);
  const int32_t l = 1 << e;
  const int32_t hops = 4 * (half - l) / l;
  const int32_t hopIn = hops > 0 ? (n - l) / hops : 0;
  const int32_t ms = static_cast<int32_t>(float(l) * p.measureStart / r);
  const int32_t me = static_cast<int32_t>(float(l) * p.measureEnd / r);
  const int32_t kS = static_cast<int32_t>(2.0f * float(l) * p.hpfStart / r);
  const int32_t kE = static_cast<int32_t>(2.0f * float(l) * p.hpfEnd / r);
  const int32_t kL = kS / 2;
  const int32_t bS = static_cast<int32_t>(float(n) * p.hpfStart / r);
  const int32_t bE = static_cast<int32_t>(float(n) * p.hpfEnd / r);
  segmentWindow(l);

  // Step 1: segments, tone-limited and high-passed, laid at a quarter of
  // their length apart into four buffers in turn.
  // The last segment ends at hops * l / 4 + l = half: the spreading reads
  // no further.
  for (int32_t b = 0; b < 4; ++b) std::fill(seg[b], seg[b] + half, 0.0f);
  std::fill(sums, sums + n, 0.0f);
  for (int32_t j = 0; j <= hops; ++j) {
    float* d = seg[(j + 1) % 4] + j * (l / 4);
    float* s = sums + j * (l / 4);
    const int32_t from = j * hopIn;
    if (j > 0 && j < hops) {
      for (int32_t k = 0; k < l; ++k) {
        d[k] = window_[k] * x[from + k] * w.Wq[from + k];
        s[k] += window_[k];
      }
    } else {
      // The outer half of the first and the last segment is not faded.
      for (int32_t k = 0; k < l; ++k) {
        float wk = window_[k];
        if ((j == 0 && k < l / 2) || (j == hops && k >= l / 2)) wk = 1.0f;
        d[k] = wk * x[from + k] * w.Wq[from + k];
        s[k] += wk;
      }
    }
    transformForward(ws, d, l);
    PackedSpectrum spectrumBins(d, l);
    float m = 0.0f;
    if (ms < me) {
      float sum = 0.0f;
      for (int32_t k = ms; k < me; ++k)
        sum += std::sqrt(spectrumBins.magnitude(std::min(k, l / 2)));
      const float mean = sum / float(me - ms);
      m = mean * mean;
    }
    limitTones(d, l, std::max(kS, 0), kE, p.toneFilterLevel * m);
    spectrumBins.scale(0, 0.0f);
    spectrumBins.scale(l / 2, 0.0f);
    for (int32_t k = 0; k < std::min(kL, l / 2); ++k) spectrumBins.scale(k, 0.0f);
    for (int32_t k = std::max(kL, 0); k < std::min(kS, l / 2); ++k) {
      const float f = float(k - kL + 1) / float(kS - kL + 1);
      spectrumBins.scale(k, f * f);
    }
    transformBackward(ws, d, l);
  }

  // Step 2: spread to double length (the octave down) through the
  // filter-pair block.
  auto spread = [&](const float* from, float* to) {
    int32_t i = 0;
#if QL_BIN_LANES
    for (; i + bin_lanes::kLanes <= half; i += bin_lanes::kLanes)
      bin_lanes::storePairs(to + 2 * i, bin_lanes::load(from + i), bin_lanes::F8{});
#endif
    for (; i < half; ++i) {
      to[2 * i] = from[i];
      to[2 * i + 1] = 0.0f;
    }
  };
  spread(seg[0], p1);
  spread(seg[2], p1 + kChannelRowStride);
  spread(seg[1], p2);
  spread(seg[3], p2 + kChannelRowStride);
  StereoSections::processSpectralSection(pair_, ws, workBuffer, g, p1, toggle, false);
  StereoSections::processSpectralSection(pair_, ws, workBuffer, g, p2, toggle, false);
  std::copy(p2, p2 + n, p1 + kChannelRowStride);
  StereoSections::processSpectralSection(pair_, ws, workBuffer, g, p1, toggle, false);
  float* y = p1;
  int32_t i0 = 0;
#if QL_BIN_LANES
  for (; i0 + bin_lanes::kLanes <= n; i0 += bin_lanes::kLanes) {
    using namespace bin_lanes;
    // Each sum serves two samples.
    const F8 s = load(sums + i0 / 2);
    const F8 twice = __builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3);
    store(y + i0, splat(4.0f) / twice * load(y + i0) * load(w.Wo + i0));
  }
#endif
  for (int32_t i = i0; i < n; ++i) y[i] = 4.0f / sums[i / 2] * y[i] * w.Wo[i];

  // Step 3: the frame's high-pass between the HPF start and end, the
  // images of the spreading removed, the segment ripple evened out.
  transformForward(ws, y, n);
  PackedSpectrum fy(y, n);
  for (int32_t k = half / 2; k <= half; ++k) fy.scale(k, 0.0f);
  for (int32_t k = 0; k < std::min(bS, half + 1); ++k) fy.scale(k, 0.0f);
  for (int32_t k = std::max(bS, 0); k < std::min(bE, half + 1); ++k) {
    const float v = float(k - bS + 1) / float(bE - bS + 1);
    fy.scale(k, v * std::max(0.0f, (v + 0.1f) / 1.1f) * std::max(0.0f, (v + 0.2f) / 1.2f) *
                    std::max(0.0f, (v + 0.3f) / 1.3f));
  }
  if (rippleSpacing(n, e) != 0) {
    rippleGains(n, e);
    for (int32_t k = std::max(bS, 0); k < half; ++k) fy.scale(k, ripple_[k]);
  }
  transformBackward(ws, y, n);

  // Step 4: the band clipper against the programme.
  limitToProgramme(g, ws, workBuffer, x, p1);

  // Step 5: the frames' overlap.
  float a = 1.0f, b = 1.0f;
  if (g.longOverlap) {
    const float ratio = float(half) / float(n - g.overlap);
    b = 2.0f - ratio;
    a = overlapLevel(ratio);
  }
  for (int32_t i = 0; i < n; ++i) y[i] = a * y[i] * (1.0f + b * (1.0f - w.Wo[i] * w.Wc[i]));
}

void BrillianceBlock::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                          float* workBuffer, float* rows, int32_t channels, uint8_t* toggle) {
  const BrillianceSettings& p = settings;
  const int32_t n = g.size;
  channels = std::clamp(channels, 0, 2);
  if (!pool || !ws || !ws->work || !g.windows || g.order < 8 || g.order > 12 ||
      n != (1 << g.order) || !fftSetupForSize(n) || channels == 0)
    return;
  ScratchClaim c0(pool), c1(pool), c2(pool), c3(pool), sumClaim(pool), p1(pool), p2(pool);
  if (!c0 || !c1 || !c2 || !c3 || !sumClaim || !p1 || !p2) return;
  OptionalClaim spare(pool, workBuffer == nullptr);
  float* work = workBuffer ? workBuffer : spare.get();
  const bool down = toggle && *toggle;
  if (toggle) *toggle ^= 1;
  const float rate = g.sampleRate < 1.0f ? 1.0f : g.sampleRate;
  for (int32_t k = 0; k < channels; ++k) {
    const int32_t c = down ? channels - 1 - k : k;
    const int32_t at = c * kChannelRowStride;
    float* x = rows + at;
    float* seg[4] = {c0.get() + at, c1.get() + at, c2.get() + at, c3.get() + at};
    synthesise(g, ws, work, x, seg, sumClaim.get() + at, p1.get(), p2.get(), toggle);
    float* y = p1.get();
    float cutoff = p.stopAbove;
    if (amLowpass > 0.0f && amLimit) cutoff = std::min(cutoff, amLowpass);
    lowpass(ws, y, n, rate, cutoff);
    for (int32_t i = 0; i < n; ++i) x[i] += p.effectStrength * y[i];
    if (amLowpass > 0.0f && !amLimit) lowpass(ws, x, n, rate, amLowpass);
  }
}

}  // namespace quillon
