#include "blocks/phase/phase_rotator.h"

#include <algorithm>
#include <cmath>

#include "blocks/circle_constants.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr float kZeroRateStandsFor = 44100.0f;
constexpr double kRippleFromHz = 200.0;
constexpr int32_t kRippleFromOrder = 11;

}  // namespace

RotatorSettings readRotatorSettings(const ProcessingSettings& r) {
  RotatorSettings s;
  s.startHz = loadSetting(r.PARAM_PhaseRotator_StartFreq);
  s.startSpeed = loadSetting(r.PARAM_PhaseRotator_StartSpeed);
  s.smoothness = loadSetting(r.PARAM_PhaseRotator_Smoothness);
  s.rotations = loadSetting(r.PARAM_PhaseRotator_Rotations);
  return s;
}

PhaseRotator::PhaseRotator() {
  setOrder(kMaxOrder);
  design();
  changed.store(0, std::memory_order_relaxed);
}

void PhaseRotator::setOrder(int32_t n) {
  if (n < 1 || n > kMaxOrder) return;
  order = n;
  size = 1 << n;
  half = size / 2;
}

void PhaseRotator::design() {
  RotatorSettings s = settings;
  s.startHz = std::max(1.0f, s.startHz);
  s.startSpeed = std::max(1.0f, s.startSpeed);
  if (sampleRate == lastRate_ && size == lastSize_ && s == last_) return;
  lastRate_ = sampleRate;
  lastSize_ = size;
  last_ = s;
  const double fs = sampleRate == 0.0f ? kZeroRateStandsFor : sampleRate;
  const double f0 = s.startHz, v = s.startSpeed, alpha = s.smoothness, turns = s.rotations;
  const double spacing = fs / 2.0 / half;
  double m = f0;
  double ripple = 0.0;
  for (int32_t k = 0; k < half; ++k) {
    const double f = k * spacing;
    m = alpha * m + (1.0 - alpha) * std::max(f, f0);
    // 0 at the start frequency, towards 2R half-turns as m grows.
    const double p = turns * (2.0 + 2.0 * v / (f0 - v - m));
    double r = 0.0;
    if (order >= kRippleFromOrder) {
      const double x = std::max(0.0, f - kRippleFromHz);
      ripple += 40.96 / (size * (0.2 + 0.0005 * x));
      r = std::min(1.0, 0.0000875 * x) * std::sin(2.0 * kPiD * ripple);
    }
    const double theta = p + r;
    cosine[k] = static_cast<float>(std::cos(kPiD * theta));
    sine[k] = static_cast<float>(std::sin(kPiD * theta));
    double q = size * theta / 4096.0;
    if (q < -1.0) {
      do q += 2.0;
      while (q < -1.0);
    } else if (q > 1.0) {
      do q -= 2.0;
      while (q > 1.0);
    }
    phase[k] = static_cast<float>(q);
  }
  changed.store(1, std::memory_order_relaxed);
  displayBins = std::min(half, static_cast<int32_t>(size * 10000.0 / fs));
}

void PhaseRotator::rotate(const FftWorkspace* ws, float* rows, int32_t channels, uint8_t* toggle) {
  const FftSetup* setup = fftSetupForSize(size);
  if (!setup || !ws || !ws->work || size < 4) return;
  const bool down = toggle && *toggle;
  if (toggle) *toggle ^= 1;
  for (int32_t k = 0; k < channels; ++k) {
    float* x = rows + (down ? channels - 1 - k : k) * kChannelRowStride;
    realFftForward(setup, x, x, ws->work);
    // [0] DC, [1] Nyquist (left alone), then (re, im) of bins 1 .. H-1:
    // each bin turned by -pi theta_k.
    x[0] *= cosine[0];
    for (int32_t b = 1; b < half; ++b) {
      const float re = x[2 * b], im = x[2 * b + 1];
      x[2 * b] = re * cosine[b] + im * sine[b];
      x[2 * b + 1] = im * cosine[b] - re * sine[b];
    }
    realFftBackward(setup, x, x, ws->work);
    const float scale = 1.0f / static_cast<float>(size);
    rowScale(x, x, scale, size);
  }
}

void PhaseRotator::refreshDesign(float rate) {
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readRotatorSettings(*r);
  sampleRate = rate;
  design();
}

void PhaseRotator::process(StageCall& call) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry || call.geometry->order > kMaxOrder) return;
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readRotatorSettings(*r);
  sampleRate = call.geometry->sampleRate;
  setOrder(call.geometry->order);
  design();
  rotate(call.workspace, call.out, std::clamp(call.channels, 0, 2), call.toggle);
}

}  // namespace quillon
