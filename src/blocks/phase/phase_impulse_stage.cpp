#include "blocks/phase/phase_impulse_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/circle_constants.h"
#include "blocks/zeroed_floats.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kImpulseRing = PhaseImpulseStage::kImpulse;
constexpr int32_t kImpulseRingMask = kImpulseRing - 1;
constexpr int32_t kWork = PhaseImpulseStage::kImpulse + 8;
constexpr int32_t kMaxTaps = PhaseImpulseStage::kCentre - 1;

// Magnitude of bin j of a packed spectrum of n points.
float packedBinMagnitude(const float* x, int32_t j, int32_t n) {
  if (j == 0) return std::fabs(x[0]);
  if (j == n / 2) return std::fabs(x[1]);
  return std::hypot(x[2 * j], x[2 * j + 1]);
}

}  // namespace

PhaseImpulseStage::PhaseImpulseStage()
    : taps_(zeroedFloats(size_t(kImpulse), "PhaseImpulseStage")),
      gains_(zeroedFloats(size_t(kImpulse + 8), "PhaseImpulseStage")),
      work_(zeroedFloats(size_t(3 * kWork), "PhaseImpulseStage")) {
  for (int32_t c = 0; c < 2; ++c) {
    memory_[c] = zeroedFloats(size_t(kImpulseRing), "PhaseImpulseStage");
    ring_[c] = zeroedFloats(size_t(kImpulseRing), "PhaseImpulseStage");
    savedRing_[c] = zeroedFloats(size_t(kImpulseRing), "PhaseImpulseStage");
  }
  reset();
}

PhaseImpulseStage::~PhaseImpulseStage() {
  for (float* p : {taps_, gains_, work_}) alignedFree(p);
  for (int32_t c = 0; c < 2; ++c) {
    alignedFree(memory_[c]);
    alignedFree(ring_[c]);
    alignedFree(savedRing_[c]);
  }
}

void PhaseImpulseStage::reset() {
  designed_ = false;
  for (int32_t c = 0; c < 2; ++c) std::memset(memory_[c], 0, sizeof(float) * kImpulseRing);
}

void PhaseImpulseStage::process(StageCall& call) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry) return;
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire)) {
    rotation = readRotatorSettings(*r);
    lookAhead = loadSetting(r->PARAM_PhaseRotation_Impulse_History_LookAhead);
    lookBack = loadSetting(r->PARAM_PhaseRotation_Impulse_History_LookBack);
  }
  run(*call.geometry, call.workspace, call.out, call.channels, call.toggle);
}

void PhaseImpulseStage::design(const FrameGeometry& g, const FftWorkspace* ws) {
  const int32_t la = std::clamp(lookAhead, 0, kMaxTaps);
  const int32_t lb = std::clamp(lookBack, 0, kMaxTaps);
  const Key key{rotation, g.sampleRate, g.size, la, lb};
  if (designed_ && key == key_) return;
  const FftSetup* full = fftSetupForSize(kImpulse);
  if (!full) return;
  key_ = key;
  designed_ = true;
  // The rotator's impulse response, centred, at the largest size.
  float* impulse = work_;
  float* cut = work_ + kWork;
  float* flat = work_ + 2 * kWork;
  std::fill(impulse, impulse + kImpulse, 0.0f);
  impulse[kCentre] = 1.0f;
  rotator_.settings = rotation;
  rotator_.sampleRate = g.sampleRate;
  rotator_.setOrder(PhaseRotator::kMaxOrder);
  rotator_.design();
  rotator_.rotate(ws, impulse, 1, nullptr);
  // Reversed, from look-back samples after the centre.
  for (int32_t j = 0; j < kImpulse; ++j) {
    const int32_t i = kCentre + lb - j;
    taps_[j] = i >= 0 ? impulse[i] : 0.0f;
  }
  const int32_t n = la + lb;
  std::fill(cut, cut + kImpulse, 0.0f);
  std::fill(flat, flat + kImpulse, 0.0f);
  flat[0] = 1.0f;
  std::copy(taps_, taps_ + n + 1, cut);
  const int32_t shorter = std::min(la, lb);
  if (shorter >= 2) {
    const int32_t q = shorter / 2;
    for (int32_t i = 1; i <= q; ++i) {
      const float fade = static_cast<float>((1.0 - std::cos(i * kPiD / q)) / 2.0);
      cut[i - 1] *= fade;
      cut[n - (i - 1)] *= fade;
    }
  }
  realFftForward(full, cut, cut, ws->work);
  realFftForward(full, flat, flat, ws->work);
  // The cut's magnitude against flat, summed over the bins each frame bin covers.
  const int32_t size = g.size, half = size / 2;
  const int32_t r = std::max(1, kImpulse / size);
  for (int32_t k = 0; k <= half; ++k) {
    double sumFlat = 0.0, sumCut = 0.0;
    for (int32_t j = std::max(0, k * r - r); j <= std::min(k * r + r, kImpulse / 2); ++j) {
      sumFlat += packedBinMagnitude(flat, j, kImpulse);
      sumCut += packedBinMagnitude(cut, j, kImpulse);
    }
    gains_[k] = static_cast<float>(std::clamp(sumCut > 0.0 ? sumFlat / sumCut : 2.0, 0.5, 2.0));
  }
  gains_[0] = 1.0f;
  gains_[1] = 0.5f + 0.5f * gains_[1];
}

float PhaseImpulseStage::step(int32_t c, float input) {
  float* ring = ring_[c];
  int32_t& p = position_[c];
  ring[p] = input;
  const int32_t n = taps1_;
  float out = 0.0f;
  for (int32_t t = 0; t <= n; ++t) out += taps_[t] * ring[(p - n + t) & kImpulseRingMask];
  p = (p + 1) & kImpulseRingMask;
  return out;
}

void PhaseImpulseStage::run(const FrameGeometry& g, const FftWorkspace* ws, float* rows,
                            int32_t channels, uint8_t* toggle) {
  const int32_t n = g.size;
  channels = std::clamp(channels, 0, 2);
  const FftSetup* setup = fftSetupForSize(n);
  if (!g.windows || !ws || !ws->work || !setup || n > kImpulse || n > kChannelRowStride) return;
  design(g, ws);
  taps1_ = key_.lookAhead + key_.lookBack;
  const WindowSet& w = *g.windows;
  const int32_t b = g.overlap, c2 = g.overlap2, split = n - g.overlap;
  const int32_t s = std::max(b, n - c2);
  auto order = [&](int32_t k) {
    const bool down = toggle && *toggle;
    return down ? channels - 1 - k : k;
  };
  auto save = [&](int32_t c) {
    std::memcpy(savedRing_[c], ring_[c], sizeof(float) * kImpulseRing);
    savedPosition_[c] = position_[c];
  };
  // The FIR pass.
  for (int32_t k = 0; k < channels; ++k) {
    const int32_t c = order(k);
    float* x = rows + c * kChannelRowStride;
    float* m = memory_[c];
    if (!g.longOverlap) {
      for (int32_t i = 0; i < b; ++i) {
        const float v = x[i] * w.Wc[i] + m[n - c2 + i] * w.Wc[n - c2 + i];
        m[i] = x[i];
        x[i] = step(c, v) * w.Wo[i];
      }
      for (int32_t i = b; i < n - c2; ++i) {
        m[i] = x[i];
        x[i] = step(c, x[i]);
      }
      save(c);
      for (int32_t i = n - c2; i < n; ++i) {
        m[i] = x[i];
        x[i] = step(c, x[i] * w.Wi[i]) * w.Wo[i];
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        const float sum = x[i] * w.Wc[i] + (i < s ? m[split + i] : 0.0f);
        m[i] = sum;
        x[i] = step(c, sum * w.Wr[i]) * w.Wo[i];
        if (i == split - 1) save(c);
      }
      if (split <= 0) save(c);
    }
    // The next frame repeats this one's end: it starts from the split point.
    std::memcpy(ring_[c], savedRing_[c], sizeof(float) * kImpulseRing);
    position_[c] = savedPosition_[c];
  }
  if (toggle) *toggle ^= 1;
  // The magnitude correction.
  const int32_t half = n / 2;
  for (int32_t k = 0; k < channels; ++k) {
    float* x = rows + order(k) * kChannelRowStride;
    realFftForward(setup, x, x, ws->work);
    x[0] *= gains_[0];
    for (int32_t j = 1; j < half; ++j) {
      x[2 * j] *= gains_[j];
      x[2 * j + 1] *= gains_[j];
    }
    realFftBackward(setup, x, x, ws->work);
    const float scale = 1.0f / float(n);
    rowScale(x, x, scale, n);
  }
  if (toggle) *toggle ^= 1;
}

}  // namespace quillon
