#include "multiband/kernels/expander_kernel.h"

#include <algorithm>
#include <cmath>

#include "multiband/stage/multiband_gain.h"

namespace quillon {

namespace {

// Samples over which a level rise is measured: the nearest multiple of 8,
// at least 8.
int32_t riseLength(float rate, float riseTime) {
  const float x = std::trunc(rate * riseTime + 0.5f);
  const int32_t samples = x > 1.0e6f ? 1000000 : (x > 0.0f ? static_cast<int32_t>(x) : 0);
  return std::max((samples + 4) / 8 * 8, 8);
}

// A peak spreads as a triangle: forward from the kept value and step, then
// backward in place.
void spread(const float* x, float* y, int32_t groups, int32_t hop, float step, float& keptValue,
            float& keptStep) {
  float v = keptValue, d = keptStep;
  for (int32_t k = 0; k < groups; ++k) {
    if (k == hop) keptValue = v, keptStep = d;
    v = v - d;
    if (x[k] > v) {
      v = x[k];
      d = x[k] * step;
    }
    y[k] = v;
  }
  if (hop >= groups) keptValue = v, keptStep = d;
  for (int32_t k = groups - 1; k >= 0; --k) {
    v = v - d;
    if (y[k] > v) {
      v = y[k];
      d = y[k] * step;
    }
    y[k] = v;
  }
}

}  // namespace

void prepareExpanderRamps(MultibandGain& gc) {
  ExpanderState& e = gc.expander;
  const int32_t n = gc.blockSize;
  const int32_t L = riseLength(gc.sampleRate, gc.settings->expander.punchRiseTime);
  const int32_t t = gc.overlap;
  if (n == e.fadeFrameLength && L == e.fadeRiseLength && t == e.fadeOverlapLength) return;
  e.fadeFrameLength = n;
  e.fadeRiseLength = L;
  e.fadeOverlapLength = t;
  const double pi = 3.14159265358979323846;
  for (int32_t k = 0; 8 * k < n && k < kExpanderGroups; ++k) {
    // Overlap 0: this call's peaks only (the ramps would divide by zero).
    const double now = t > 0 ? std::clamp(8.0 * k / t, 0.0, 1.0) : 1.0;
    const double delayed = t > 0 ? std::clamp((8.0 * k - L) / t, 0.0, 1.0) : 1.0;
    e.overlapFade[k] = static_cast<float>(0.5 * (1.0 - std::cos(pi * now)));
    e.delayedOverlapFade[k] = static_cast<float>(0.5 * (1.0 - std::cos(pi * delayed)));
  }
}

void multibandKernelExpander(MultibandGain& gc, int32_t ch, int32_t) {
  const ExpanderSettings& s = gc.settings->expander;
  ExpanderState& e = gc.expander;
  ExpanderWords& w = e.words[ch];
  const int32_t n = gc.blockSize;
  const int32_t G = std::min(n / 8, kExpanderGroups);
  const int32_t H = std::clamp((n - gc.overlap) / 8, 0, G);
  float* out = gc.gainCurve[ch];
  // Frames shorter than one group carry no group level: a neutral gain.
  if (G < 1) {
    std::fill_n(out, std::max(n, 0), 1.0f);
    return;
  }
  const float rate = gc.sampleRate;
  const float* x = gc.bandSignal + ch * kBandRow;
  const float* window = gc.frameWindow;
  const float* level = gc.levelEnvelope + ch * kBandRow;  // one level per group
  float* peak = e.groupPeak[ch];
  float* previous = e.previousGroupPeak[ch];
  float* punch = e.punchCurve[ch];
  float* spike = e.spikeSpread[ch];
  float* boost = e.boostCurve[ch];

  // 1-2. Rise length and the group-peak envelope.
  const int32_t L = riseLength(rate, s.punchRiseTime);
  const int32_t L8 = L / 8;
  float v = w.runningGroupPeak;
  for (int32_t k = 0; k < G; ++k) {
    float p = 0.0f;
    for (int32_t i = 0; i < 8; ++i) p = std::max(p, std::fabs(x[8 * k + i]) * window[8 * k + i]);
    v = std::min(level[k], std::max(p, v));
    peak[k] = v;
    if (k == H - 1) w.runningGroupPeak = v;
  }

  // 4. Punch: the relative rise of the peaks over the rise length, this
  // call's peaks faded in against the previous call's over the overlap.
  const int32_t P = G - gc.overlap / 8;
  auto clampGroup = [G](int32_t i) { return std::clamp(i, 0, G - 1); };
  for (int32_t k = 0; k < G; ++k) {
    const int32_t j = k - L8;
    const float fn = e.overlapFade[k], fd = e.delayedOverlapFade[k];
    const float now = 1.0f + fn * peak[k] + (1.0f - fn) * previous[clampGroup(P + k)];
    const float past = 1.0f + fd * peak[std::max(j, 0)] + (1.0f - fd) * previous[clampGroup(P + j)];
    punch[k] = std::max(0.0f, (now / past - 1.0f) * s.punchMultiply - s.punchSubtract);
    previous[k] = peak[k];
  }
  // 5. Look ahead by half the rise length.
  const int32_t half = L / 16;
  if (half >= 1)
    for (int32_t i = 0; i + half < G; ++i) punch[i] = std::max(punch[i], punch[i + half]);
  // 6. Spread, with the big-spike reduction.
  const float R = std::trunc(0.5f + rate * s.punchRiseTime * s.punchSpreadTime);
  const float step = 8.0f / (R + 1.0f);
  if (s.bigSpikeRemoval < 9.99999f) {
    spread(punch, spike, G, H, step, w.spikeSpreadValue, w.spikeSpreadStep);
    for (int32_t k = 0; k < G; ++k)
      punch[k] = std::min(punch[k], s.bigSpikeRemoval / std::max(spike[k], 1e-8f));
  }
  spread(punch, punch, G, H, step, w.punchSpreadValue, w.punchSpreadStep);

  // 7. Dynamics detection from the decaying level histogram.
  int32_t* bins = e.levelHistogram[ch];
  for (int32_t i = 0; i < 512; ++i) bins[i] = bins[i] * 9 / 10;
  for (int32_t k = 0; k < G; ++k) {
    const float q = level[k] / 128.0f;
    const int32_t i = q >= 0.0f && q < 511.0f ? static_cast<int32_t>(q) : 511;
    bins[i] += 8;
  }
  int64_t N = 0, S2 = 0;
  int32_t S1 = 0;
  for (int32_t i = 0; i < 512; ++i) {
    N += bins[i];
    S1 += i * bins[i];
    S2 += static_cast<int64_t>(i) * i * bins[i];
  }
  const int64_t q = std::max<int64_t>(S2 / N, 1);
  const float rms = std::sqrt(static_cast<float>(q));
  const float mean = static_cast<float>(std::max<int32_t>(S1 / static_cast<int32_t>(N), 1));
  const float weight = std::clamp(
      1.0f + s.dynamicsDetection - std::sqrt(std::max(0.0f, 1.0f - mean / rms)), 0.0f, 1.0f);
  w.detectionWeight = weight;

  // 8. Initial boost against an adaptive average level.
  const float c0 = 1.0f - std::pow(1.0f - s.followSpeed, 8.0f);
  float g = w.followLevel;
  if (!(g > -4e27f && g < 4e27f)) g = 1.0f;
  if (g < -3.9e27f) g = -3.9e27f;
  constexpr float D = 0.999919891357421875f;
  constexpr float oneMinusD = 0.000080108642578125f;
  constexpr float U = 1.0000400543212890625f;
  constexpr float V = 0.9999599456787109375f;
  float a = w.slowRiseLevel, b = w.slowFallLevel;
  for (int32_t k = 0; k < G; ++k) {
    const float lv = std::max(level[k], 1.0f);
    a = std::max(std::min(D * a + oneMinusD * lv, U * a), g / 32.0f);
    b = std::min(std::max(D * b + oneMinusD * lv, V * b), 32.0f * g);
    const float r = std::max(lv / b, a / lv);
    const float c = c0 * std::min(std::max(r - 1.0f, 1.0f), 32.0f);
    g = c * lv + (1.0f - c) * g;
    const float boostNow =
        std::clamp(1.0f - s.newMul - s.newSub + s.newMul * lv / g, 1.0f, 1.0f + s.newMax);
    const float f = std::min(8.0f * b / lv, 1.0f);
    boost[k] = 1.0f + (boostNow - 1.0f) * f * weight;
    if (k == H - 1) w.followLevel = g;
  }
  w.slowRiseLevel = a;
  w.slowFallLevel = b;

  // 9-10. Punch switch and filter: a boost rises only as far as the punch
  // lets each rise through, and falls with it at once.
  if (!s.punchOn) std::fill_n(punch, G, 1.0f);
  KernelChannelWords& meters = gc.kernelWords[ch];
  float last = w.lastBoost, y = w.gatedBoost;
  const float m = s.multiplier * gc.settings->effectScale;
  auto saveMeters = [&]() {
    w.lastBoost = last;
    w.gatedBoost = y;
    meters.reportGain = 2.0f * std::max(last - 1.0f, 0.0f);
    meters.committedGain = 2.0f * std::max(y - 1.0f, 0.0f);
  };
  if (H == 0) saveMeters();
  for (int32_t k = 0; k < G; ++k) {
    const float eb = boost[k];
    y = eb > last ? std::min(y + (eb - last) * punch[k], eb) : std::min(y, eb);
    boost[k] = 1.0f + m * (y - 1.0f);
    last = eb;
    if (k == H - 1) saveMeters();
  }

  // 11-12. Rise and fall smoothing.
  const float t = 1000.0f / std::max(rate, 1.0f);
  const float dL = std::pow(1e8f, -0.05f * s.smoothLeft * t);
  const float dR = std::pow(1e8f, -0.05f * s.smoothRight * t);
  float sv = 0.0f;
  for (int32_t k = G - 1; k >= 0; --k) boost[k] = sv = std::max(boost[k], sv * dL);
  sv = w.releaseHold;
  for (int32_t k = 0; k < G; ++k) {
    boost[k] = sv = std::max(boost[k], sv * dR);
    if (k == H - 1) w.releaseHold = sv;
  }

  // 13. One gain per sample, linear between the groups.
  for (int32_t k = 0; k + 1 < G; ++k)
    for (int32_t j = 0; j < 8; ++j)
      out[8 * k + j] =
          boost[k] * static_cast<float>(8 - j) / 8.0f + boost[k + 1] * static_cast<float>(j) / 8.0f;
  for (int32_t j = 0; j < 8; ++j) out[8 * (G - 1) + j] = boost[G - 1];
}

}  // namespace quillon
