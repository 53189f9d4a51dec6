#include "blocks/dynamics/noise_gate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "blocks/common/block_pattern.h"
#include "blocks/dynamics/spectral_fade.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/stereo.h"
#include "settings/processing_settings.h"

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {

namespace {

constexpr int32_t kBinRoom = NoiseGate::kMaxSize / 2 + 8;  // N/2 + 1 bins and slack
constexpr int32_t kGateSpecRoom = NoiseGate::kMaxSize + 8;
constexpr float kDropWindowFloor = 0.05f;
// The linear tapers of the resynthesis masks beside a band (fade shape 0).
constexpr int32_t kTaper = 3;

// Band edges in Hz: fade-in start and end, fade-out start and end; 0 and
// "top" (-1) stand for bin 0 and for N/2 + 1.
constexpr double kEdges[NoiseGate::kBands][4] = {
    {0.0, 0.0, 378.984375, 620.15625},
    {378.984375, 620.15625, 757.96875, 1240.3125},
    {757.96875, 1240.3125, 1515.9375, 2480.625},
    {1515.9375, 2480.625, 3031.875, 4961.25},
    {3031.875, 4961.25, 6063.75, 9922.5},
    {6063.75, 9922.5, 12127.5, 19845.0},
    {12127.5, 19845.0, -1.0, -1.0},
};

constexpr float kBandFrequencies[NoiseGate::kBands] = {175.0f,  350.0f,  700.0f,  1400.0f,
                                                       2750.0f, 5500.0f, 11000.0f};

typedef float Lanes8 __attribute__((vector_size(32)));
typedef int32_t Masks8 __attribute__((vector_size(32)));

}  // namespace

namespace {

// The band signal reaches the gate as the programme's band times the
// output window, frame by frame. A limit in proportion to the window clips
// each frame's share as the whole band would be clipped, so the covering
// frames' noises add up to the clipped band: smooth from frame to frame.
// A limit of clipLevel x (0.2 + 0.8 vi) left the frames' ends, where the
// window is small, unclipped (their whole share went into the noise) while
// the middle was clipped: the noise swelled and sank once a block, on a
// steady tone sidebands at the block rate 54 dB down (THD+N 0.3 %). The
// factor keeps the covering frames' limits summing to 1.2 clipLevel, what
// the earlier form gave a band far over its limit.
constexpr float kClipWindowScale = 1.2f;
inline float clipLimit(float vi, float clipLevel) { return clipLevel * (kClipWindowScale * vi); }

inline void clipAtLimit(float s, float vi, float limit, float* noise, float& peak,
                        int32_t& clipped) {
  const float a = std::fabs(s);
  if (a > limit) {
    *noise = std::copysign(limit, s);
    peak = std::max(peak, (1.0f - limit / a) * vi);
    ++clipped;
  } else {
    *noise = s;
  }
}

}  // namespace

// One sample of a band in the clipping form: the part of s within the limit
// goes into the noise; a clipped sample raises the peak and the count.
void clipSample(float s, float vi, float clipLevel, float* noise, float& peak, int32_t& clipped) {
  clipAtLimit(s, vi, clipLimit(vi, clipLevel), noise, peak, clipped);
}

// The clipping form over a band's interleaved pairs (n of them), both
// channels at once, four pairs to a vector: the same operations per sample
// as clipSample. Each lane keeps its own peak and count; the peaks are
// never NaN (a clipped sample's magnitude is a number), so the greatest of
// them is the one the running form finds, whatever the order.
void clipBandPairs(const float* x, float* noise, const float* v, int32_t n, float clipLevel,
                   float peak[2], int32_t clipped[2]) {
#if defined(__arm__)
  // 32-bit ARM computes the Lanes8 loop below on VFP lane by lane, through
  // the stack (NEON flushes subnormals, so the compiler never takes float
  // vectors there), dividing in every lane whether it clips or not: about
  // 60 instructions a sample. The rule sample by sample, the limit formed
  // once for both channels of a pair and the division only where a sample
  // clips, is about a quarter of that.
  // Peaks and counts in registers: the noise stores could alias them.
  float peakL = peak[0], peakR = peak[1];
  int32_t countL = clipped[0], countR = clipped[1];
  int32_t i = 0;
#if defined(__ARM_NEON)
  // Two pairs to a NEON vector where the limits are 0 or normal and not
  // negative: every window value +-0 or in [2^-60, 2], clipLevel 0 or in
  // [2^-60, 2^60]. The limit's product is then the VFP's, and the clip
  // test |s| > limit is the comparison of the bit patterns, which no
  // flushing touches; a row with a NaN sample (whose bits compare over
  // every limit) is done again sample by sample. A clipped sample's peak
  // term t = (1 - limit / |s|) vi is first estimated with a refined
  // reciprocal r (relative error under 2^-14; flushing only raises the
  // estimate, and a NaN one counts as reaching) as
  // ((1 + 2^-10) - limit r) vi, which exceeds t by more than its errors
  // (limit / |s| < 1): only where that reaches the peak can t raise it, and
  // only those terms are divided, on VFP, in the scalar form's order.
  bool rowSafe = !(clipLevel < 0.0f) && zeroOrWithin(clipLevel, 0x21800000u, 0x5D800000u);
  if (rowSafe) {
    NeonMagnitudeRange range;
    uint32x4_t sign = vdupq_n_u32(0);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
      const float32x4_t w = vld1q_f32(v + k);
      range.add(w);
      sign = vmaxq_u32(sign, vreinterpretq_u32_f32(w));
    }
    for (; k < n; ++k)
      rowSafe = rowSafe && zeroOrWithin(v[k], 0x21800000u, 0x40000000u) &&
                std::bit_cast<uint32_t>(v[k]) <= 0x80000000u;
    const uint32x2_t s2 = vpmax_u32(vget_low_u32(sign), vget_high_u32(sign));
    rowSafe = rowSafe && range.inside(0x21800000u, 0x40000000u) &&
              vget_lane_u32(vpmax_u32(s2, s2), 0) <= 0x80000000u;
  }
  if (rowSafe) {
    const float32x4_t level = vdupq_n_f32(clipLevel), scale = vdupq_n_f32(kClipWindowScale);
    const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu);
    const float32x4_t reachOne = vdupq_n_f32(1.0f + 0x1p-10f);
    int32x4_t counts = vdupq_n_s32(0);
    uint32x4_t most = vdupq_n_u32(0);
    float32x4_t peaks = {peakL, peakR, peakL, peakR};
    // Pairs `at` and at + 1 (vi: their window values, each twice, and
    // limit their limits): the noise stored and the count taken; answers
    // the lanes whose peak term may raise the peak (clipped, and the
    // estimate reaches it). Where a clipped sample's magnitude goes over
    // the limit, the sample's own sign and the limit's magnitude make the
    // noise (the limit's sign bit is clear).
    auto clipVector = [&](float32x4_t vi, float32x4_t limit, int32_t at)
        __attribute__((always_inline)) {
      const uint32x4_t bits = vreinterpretq_u32_f32(vld1q_f32(x + 2 * at));
      const uint32x4_t a = vandq_u32(bits, magnitude);
      most = vmaxq_u32(most, a);
      const uint32x4_t held = vreinterpretq_u32_f32(limit);
      const uint32x4_t over = vcgtq_u32(a, held);
      const uint32x4_t out = vbslq_u32(vandq_u32(over, magnitude), held, bits);
      vst1q_f32(noise + 2 * at, vreinterpretq_f32_u32(out));
      counts = vsubq_s32(counts, vreinterpretq_s32_u32(over));
      const float32x4_t m = vreinterpretq_f32_u32(a);
      const float32x4_t r0 = vrecpeq_f32(m);
      const float32x4_t r = vmulq_f32(r0, vrecpsq_f32(m, r0));
      // The product and its difference by a chained VMLS (the product
      // rounded first, as by a separate multiply).
      const float32x4_t reach = vmulq_f32(vmlsq_f32(reachOne, limit, r), vi);
      return vbicq_u32(over, neonAtMost(reach, peaks));
    };
    auto anyLane = [](uint32x4_t m) __attribute__((always_inline)) {
      const uint32x2_t any = vorr_u32(vget_low_u32(m), vget_high_u32(m));
      return (vget_lane_u32(any, 0) | vget_lane_u32(any, 1)) != 0;
    };
    // The raised lanes' terms, divided on VFP in the scalar form's order.
    auto raisePeaks = [&](uint32x4_t raise, int32_t at) {
      uint32_t raised[4];
      vst1q_u32(raised, raise);
      for (int32_t lane = 0; lane < 4; ++lane) {
        if (raised[lane] == 0) continue;
        const float w = v[at + lane / 2];
        float& p = (lane & 1) ? peakR : peakL;
        p = std::max(p, (1.0f - clipLimit(w, clipLevel) / std::fabs(x[2 * at + lane])) * w);
      }
    };
    // Four pairs a turn (their window values loaded, their limits formed
    // and both doubled at once; the limits' sign bits clear, +0 for a
    // window at -0, which compares alike), both halves tested against the
    // peaks from before the four: a lower peak lets more terms through to
    // the division, never fewer, and the greatest term is the same
    // whatever the order.
    for (; i + 4 <= n; i += 4) {
      const float32x4_t w4 = vld1q_f32(v + i);
      const float32x4_t l4 = vreinterpretq_f32_u32(
          vandq_u32(vreinterpretq_u32_f32(vmulq_f32(level, vmulq_f32(scale, w4))), magnitude));
      const float32x4x2_t twice = vzipq_f32(w4, w4);
      const float32x4x2_t limits = vzipq_f32(l4, l4);
      const uint32x4_t raise0 = clipVector(twice.val[0], limits.val[0], i);
      const uint32x4_t raise1 = clipVector(twice.val[1], limits.val[1], i + 2);
      if (!anyLane(vorrq_u32(raise0, raise1))) continue;
      raisePeaks(raise0, i);
      raisePeaks(raise1, i + 2);
      peaks = float32x4_t{peakL, peakR, peakL, peakR};
    }
    for (; i + 2 <= n; i += 2) {
      const float32x2_t w2 = vld1_f32(v + i);
      const float32x2x2_t twice = vzip_f32(w2, w2);
      const float32x4_t vi = vcombine_f32(twice.val[0], twice.val[1]);
      const float32x4_t limit = vreinterpretq_f32_u32(
          vandq_u32(vreinterpretq_u32_f32(vmulq_f32(level, vmulq_f32(scale, vi))), magnitude));
      const uint32x4_t raise = clipVector(vi, limit, i);
      if (!anyLane(raise)) continue;
      raisePeaks(raise, i);
      peaks = float32x4_t{peakL, peakR, peakL, peakR};
    }
    int32_t c[4];
    vst1q_s32(c, counts);
    countL += c[0] + c[2];
    countR += c[1] + c[3];
    const uint32x2_t m2 = vpmax_u32(vget_low_u32(most), vget_high_u32(most));
    if (std::max(vget_lane_u32(m2, 0), vget_lane_u32(m2, 1)) > 0x7F800000u) {
      // A NaN: the row sample by sample, from the start.
      i = 0;
      peakL = peak[0];
      peakR = peak[1];
      countL = clipped[0];
      countR = clipped[1];
    }
  }
#endif
  for (; i < n; ++i) {
    const float limit = clipLimit(v[i], clipLevel);
    clipAtLimit(x[2 * i], v[i], limit, noise + 2 * i, peakL, countL);
    clipAtLimit(x[2 * i + 1], v[i], limit, noise + 2 * i + 1, peakR, countR);
  }
  peak[0] = peakL;
  peak[1] = peakR;
  clipped[0] = countL;
  clipped[1] = countR;
#else
  const Masks8 sign = Masks8{} + std::numeric_limits<int32_t>::min();
  Lanes8 peaks{};
  Masks8 counts{};
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    float w[4];
    std::memcpy(w, v + i, sizeof w);
    const Lanes8 vi = {w[0], w[0], w[1], w[1], w[2], w[2], w[3], w[3]};
    Lanes8 s;
    std::memcpy(&s, x + 2 * i, sizeof s);
    const Lanes8 limit = clipLevel * (kClipWindowScale * vi);
    const Masks8 bits = std::bit_cast<Masks8>(s);
    const Lanes8 a = std::bit_cast<Lanes8>(Masks8(bits & ~sign));
    const Masks8 over = a > limit;
    const Masks8 held = (std::bit_cast<Masks8>(limit) & ~sign) | (bits & sign);
    const Lanes8 out = over ? std::bit_cast<Lanes8>(held) : s;
    std::memcpy(noise + 2 * i, &out, sizeof out);
    const Lanes8 t = (1.0f - limit / a) * vi;
    peaks = (over & (peaks < t)) != 0 ? t : peaks;
    counts -= over;
  }
  for (int32_t k = 0; k < 8; ++k) {
    peak[k & 1] = std::max(peak[k & 1], peaks[k]);
    clipped[k & 1] += counts[k];
  }
  for (; i < n; ++i)
    for (int32_t c = 0; c < 2; ++c)
      clipSample(x[2 * i + c], v[i], clipLevel, noise + 2 * i + c, peak[c], clipped[c]);
#endif
}

namespace {

// Raised-cosine fade value at x in [0, 1], to the power p.
float fade(double x, double p) {
  const double c = 0.5 * (1.0 - std::cos(M_PI * x));
  return static_cast<float>(std::pow(c, p));
}

}  // namespace

NoiseGate::NoiseGate(Instance instance) : instance_(instance) {
  const size_t floats = size_t{2} * kBands * kBinRoom + 4 * size_t{kGateSpecRoom} +
                        size_t{kBands} * 2 * 2 * kMaxSize + 2 * size_t{kMaxSize};
  store_.reset(static_cast<float*>(alignedZeroedAllocOrDie(floats * sizeof(float), "NoiseGate")));
  float* p = store_.get();
  weights_ = p;
  p += kBands * kBinRoom;
  resynth_ = p;
  p += kBands * kBinRoom;
  specL_ = p;
  p += kGateSpecRoom;
  specR_ = p;
  p += kGateSpecRoom;
  bandL_ = p;
  p += kGateSpecRoom;
  bandR_ = p;
  p += kGateSpecRoom;
  bandSignal_ = p;
  p += kBands * 2 * 2 * kMaxSize;
  noiseL_ = p;
  p += kMaxSize;
  noiseR_ = p;
  reset();
}

NoiseGate::~NoiseGate() = default;

void NoiseGate::reset() {
  for (int32_t b = 0; b < kBands; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      gains_[b][c] = savedGains_[b][c] = 1.0f;
      rises_[b][c] = savedRises_[b][c] = 0.0f;
    }
  }
}

float NoiseGate::bandFrequency(int32_t band) {
  return band >= 0 && band < kBands ? kBandFrequencies[band] : 0.0f;
}

void NoiseGate::bandLevels(Instance instance, const ProcessingSettings& r, float* levels) {
  float level = 1.0f, scale = 40.96f;
  float factors[kBands] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  switch (instance) {
    case Instance::kFrontEnd: {
      level = loadSetting(r.PARAM_NoiseLevel);
      const float* const f[kBands] = {&r.PARAM_NoiseGate_Band1, &r.PARAM_NoiseGate_Band2,
                                      &r.PARAM_NoiseGate_Band3, &r.PARAM_NoiseGate_Band4,
                                      &r.PARAM_NoiseGate_Band5, &r.PARAM_NoiseGate_Band6,
                                      &r.PARAM_NoiseGate_Band7};
      for (int32_t b = 0; b < kBands; ++b) factors[b] = loadSetting(*f[b]);
      break;
    }
    case Instance::kMicrophone: {
      level = loadSetting(r.PARAM_NoiseLevel_MIC);
      const float* const f[kBands] = {&r.PARAM_NoiseGate_Band1_MIC, &r.PARAM_NoiseGate_Band2_MIC,
                                      &r.PARAM_NoiseGate_Band3_MIC, &r.PARAM_NoiseGate_Band4_MIC,
                                      &r.PARAM_NoiseGate_Band5_MIC, &r.PARAM_NoiseGate_Band6_MIC,
                                      &r.PARAM_NoiseGate_Band7_MIC};
      for (int32_t b = 0; b < kBands; ++b) factors[b] = loadSetting(*f[b]);
      break;
    }
    case Instance::kWena:
      level = loadSetting(r.PARAM_wena_NoiseLevel);
      scale = 409.6f;
      break;
  }
  for (int32_t b = 0; b < kBands; ++b) levels[b] = std::max(level * scale * factors[b], 0.1f);
}

void NoiseGate::buildTables(float rate, int32_t n, uint8_t fadeShape) {
  const int32_t top = n / 2 + 1;
  auto bin = [&](double hz) {
    if (hz < 0.0) return top;
    return std::min(static_cast<int32_t>(double(n) * hz / double(rate)), top);
  };
  const double analysis = fadeShape == 1 ? 0.25 : 1.0;
  for (int32_t b = 0; b < kBands; ++b) {
    int32_t* e = edges_[b];
    for (int32_t k = 0; k < 4; ++k) e[k] = rate > 0.0f ? bin(kEdges[b][k]) : 0;
    if (rate <= 0.0f) e[0] = e[1] = e[2] = e[3] = 0;
    float* w = weights_ + b * kBinRoom;
    float* m = resynth_ + b * kBinRoom;
    std::fill(w, w + kBinRoom, 0.0f);
    std::fill(m, m + kBinRoom, 0.0f);
    const int32_t inWidth = e[1] - e[0], outWidth = e[3] - e[2];
    for (int32_t k = e[0]; k < e[1]; ++k) {
      const double x = (fadeShape == 1 ? double(k - e[0]) : double(k - e[0] + 1)) / inWidth;
      w[k] = fade(x, analysis);
      m[k] = fade(x, 0.75);
    }
    for (int32_t k = e[1]; k < e[2]; ++k) w[k] = m[k] = 1.0f;
    for (int32_t k = e[2]; k < e[3]; ++k) {
      const double x = 1.0 - double(k - e[2]) / outWidth;
      w[k] = fade(x, analysis);
      m[k] = fade(x, 0.75);
    }
    if (fadeShape != 1) {
      // Linear tapers of a few bins beside the band keep clipped noise
      // within its range.
      for (int32_t k = e[0]; k < e[3]; ++k) m[k] = 1.0f;
      for (int32_t j = 1; j <= kTaper; ++j) {
        const float v = 1.0f - float(j) / float(kTaper + 1);
        if (e[0] - j >= 0) m[e[0] - j] = v;
        if (e[3] - 1 + j < top) m[e[3] - 1 + j] = v;
      }
    }
  }
  lastRate_ = rate;
  lastSize_ = n;
  lastShape_ = fadeShape;
}

void NoiseGate::gate(const FrameGeometry& g, float* rows, const float* levels, bool keepSignal,
                     float* fftWork) {
  const int32_t n = g.size;
  const int32_t order = g.order;
  if (order < kFftMinOrder || order > kMaxOrder || n != (1 << order) || !g.windows) return;
  if (order != order_) order_ = order;
  const Working& k = working;
  if (g.sampleRate != lastRate_ || n != lastSize_ || k.fadeShape != lastShape_)
    buildTables(g.sampleRate, n, k.fadeShape);
  const int32_t half = n / 2;
  float* left = rows;
  float* right = rows + kChannelRowStride;
  forwardSpectrum(order, left, specL_, fftWork);
  forwardSpectrum(order, right, specR_, fftWork);
  if (k.lowpassOn) fadeSpectraAbove(specL_, specR_, n, g.sampleRate, k.lowpassHz);

  // The seven band time signals of the frame, interleaved. Each band's
  // spectrum holds zeros outside its bins: the spectra are cleared once and
  // transformed into the noise rows (free until the sum below), so that a
  // band clears only the bins the band before it wrote, and the slot of bin
  // 0's imaginary part, which the inverse takes as scratch.
  std::fill(bandL_, bandL_ + n + 2, 0.0f);
  std::fill(bandR_, bandR_ + n + 2, 0.0f);
  int32_t written[2] = {0, 0};
  for (int32_t b = 0; b < kBands; ++b) {
    const int32_t* e = edges_[b];
    const int32_t end = std::min(e[3], half + 1);
    std::fill(bandL_ + 2 * written[0], bandL_ + 2 * written[1], 0.0f);
    std::fill(bandR_ + 2 * written[0], bandR_ + 2 * written[1], 0.0f);
    bandL_[1] = 0.0f;
    bandR_[1] = 0.0f;
    applySpectralGainExact(e[0], end, weights_ + b * kBinRoom, specL_, specR_, bandL_, bandR_);
    written[0] = e[0];
    written[1] = std::max(end, e[0]);
    inverseSpectrum(order, bandL_, noiseL_, fftWork);
    inverseSpectrum(order, bandR_, noiseR_, fftWork);
    mergeStereo(noiseL_, noiseR_, bandSignal_ + b * 4 * kMaxSize, n);
  }

  // The per-band gate. Each band and channel is its own recurrence, so it
  // runs over the whole frame at once on local copies of its gain, rise and
  // speeds (the same operations in the same order as position by position;
  // the band rows could alias the members, so the copies keep them out of
  // memory); the state at the save position goes into the saved words.
  const float* v = g.windows->Wo;
  const int32_t saveAt = g.overlap > 0 ? n - std::min(g.overlap, n) : n - 1;
  int32_t clips[kBands][2] = {};
  float peaks[kBands][2] = {};
  for (int32_t b = 0; b < kBands; ++b) {
    const float* x = bandSignal_ + b * 4 * kMaxSize;
    float* noise = bandSignal_ + b * 4 * kMaxSize + 2 * kMaxSize;
    const float level = levels[b];
    const float clipLimit = k.clipLimit[b], drop = k.dropSpeed[b], r = k.riseSpeed[b];
    const float detectionOffset = k.detectionOffset;
    const bool hard = k.hardClipping && clipLimit < 20.0f;
    // The clipping form keeps no state from sample to sample: both channels
    // run at once.
    float hardPeak[2] = {0.0f, 0.0f};
    int32_t hardClipped[2] = {0, 0};
    if (hard) clipBandPairs(x, noise, v, n, clipLimit * level, hardPeak, hardClipped);
    for (int32_t c = 0; c < 2; ++c) {
      float gg = restoreGainOrUnity(savedGains_[b][c]);
      float h = savedRises_[b][c];
      float peak = hardPeak[c];
      int32_t clipped = hardClipped[c];
      // Samples [from, to) of the gate (the clipping form has run already).
      auto span = [&](int32_t from, int32_t to) {
        if (hard) return;
        for (int32_t i = from; i < to; ++i) {
          const float vi = v[i];
          const float s = x[2 * i + c];
          const float t = level * vi;
          const float e = std::fabs(s) + level * detectionOffset * vi;
          // Where the frame has faded out, the band signal is mostly the
          // spill of the band filter and the threshold is near 0: a drop
          // there would close the gate for the whole frame.
          if (vi >= kDropWindowFloor && e * gg > t) {
            gg = (1.0f - drop) * gg + drop * (t / e);
            h = 0.0f;
          }
          h = std::min(h + 4.0f * r, 1.0f);
          gg = (1.0f - r * h) * gg + r * h;
          noise[2 * i + c] = s * gg;
        }
      };
      if (saveAt >= 0 && saveAt < n) {
        span(0, saveAt + 1);
        savedGains_[b][c] = gg;
        savedRises_[b][c] = h;
        span(saveAt + 1, n);
      } else {
        span(0, n);
      }
      gains_[b][c] = gg;
      rises_[b][c] = h;
      peaks[b][c] = peak;
      clips[b][c] = clipped;
    }
  }
  for (int32_t b = 0; b < kBands; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      BandMeter& m = meters[b][c];
      m.gain.store(gains_[b][c], std::memory_order_relaxed);
      if (m.resetPeak.exchange(0, std::memory_order_relaxed)) m.peak.store(0.0f);
      if (peaks[b][c] > m.peak.load(std::memory_order_relaxed))
        m.peak.store(peaks[b][c], std::memory_order_relaxed);
      if (clips[b][c]) m.clipCount.fetch_add(clips[b][c], std::memory_order_relaxed);
    }
  }

  // The noise of the frame: the plain sum of the band noises, or, where
  // clipping spreads a band's noise beyond its range, the sum of their
  // spectra each kept within its own band.
  const bool direct = !k.hardClipping && k.fadeShape == 0 && !k.secondStage;
  if (direct) {
    std::fill(noiseL_, noiseL_ + n, 0.0f);
    std::fill(noiseR_, noiseR_ + n, 0.0f);
    for (int32_t b = 0; b < kBands; ++b) {
      const float* noise = bandSignal_ + b * 4 * kMaxSize + 2 * kMaxSize;
      for (int32_t i = 0; i < n; ++i) {
        noiseL_[i] += noise[2 * i];
        noiseR_[i] += noise[2 * i + 1];
      }
    }
  } else {
    std::fill(specL_, specL_ + n + 2, 0.0f);
    std::fill(specR_, specR_ + n + 2, 0.0f);
    for (int32_t b = 0; b < kBands; ++b) {
      const float* noise = bandSignal_ + b * 4 * kMaxSize + 2 * kMaxSize;
      splitStereo(noiseL_, noiseR_, noise, n);
      forwardSpectrum(order, noiseL_, bandL_, fftWork);
      forwardSpectrum(order, noiseR_, bandR_, fftWork);
      const float* m = resynth_ + b * kBinRoom;
      // Outside its band and tapers a mask holds only zeros, which the loop
      // skips anyway: it runs over the bins the mask can hold.
      const int32_t* e = edges_[b];
      const int32_t taper = lastShape_ == 1 ? 0 : kTaper;
      const int32_t from = std::max(e[0] - taper, 0);
      const int32_t to = std::min(e[3] + taper, half + 1);
      for (int32_t j = from; j < to; ++j) {
        const float w = m[j];
        if (w == 0.0f) continue;
        specL_[2 * j] += w * bandL_[2 * j];
        specL_[2 * j + 1] += w * bandL_[2 * j + 1];
        specR_[2 * j] += w * bandR_[2 * j];
        specR_[2 * j + 1] += w * bandR_[2 * j + 1];
      }
    }
    inverseSpectrum(order, specL_, noiseL_, fftWork);
    inverseSpectrum(order, specR_, noiseR_, fftWork);
  }
  if (keepSignal) {
    for (int32_t i = 0; i < n; ++i) {
      left[i] -= noiseL_[i];
      right[i] -= noiseR_[i];
    }
  } else {
    std::memcpy(left, noiseL_, sizeof(float) * size_t(n));
    std::memcpy(right, noiseR_, sizeof(float) * size_t(n));
  }
  hasRun.store(1, std::memory_order_relaxed);
}

namespace {

float* workOf(const StageCall& call) {
  return call.workspace && call.workspace->work ? call.workspace->work : nullptr;
}

}  // namespace

void NoiseGate::process(StageCall& call) {
  const ProcessingSettings* r = settings();
  float* work = workOf(call);
  if (!r || !call.geometry || !work || call.channels < 2) return ChainStage::process(call);
  if (call.out != call.in) ChainStage::process(call);
  float levels[kBands];
  bandLevels(*r, levels);
  const uint8_t diff = instance_ == Instance::kMicrophone ? loadSetting(r->PARAM_NoiseDiff_MIC)
                       : instance_ == Instance::kFrontEnd ? loadSetting(r->PARAM_NoiseDiff)
                                                          : uint8_t{0};
  const bool hear = !call.controls || call.controls->hearButtons;
  gate(*call.geometry, call.out, levels, !(diff && hear), work);
}

void NoiseGate::gateGenerated(StageCall& call) {
  const ProcessingSettings* r = settings();
  float* work = workOf(call);
  if (!r || !call.geometry || !work || call.channels < 2) return ChainStage::process(call);
  if (call.out != call.in) ChainStage::process(call);
  float levels[kBands];
  bandLevels(*r, levels);
  gate(*call.geometry, call.out, levels, true, work);
}

}  // namespace quillon
