#include "blocks/restoration/bass_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/restoration/half_spectrum.h"
#include "dsp/aligned.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// Bins start .. h of a half spectrum times g, g r, g r^2, ...
void taperSpectrum(float* spectrum, int32_t start, int32_t h, float g, float r) {
  for (int32_t k = std::max(start, 0); k <= h; ++k) {
    spectrum[2 * k] *= g;
    spectrum[2 * k + 1] *= g;
    g *= r;
  }
}

// The same taper on two frames in place.
void taperSpectrumPair(int32_t order, float* x, float* y, float* sx, float* sy, float* work,
                       int32_t start, float g, float r) {
  const int32_t h = (1 << order) / 2;
  forwardHalfSpectrum(order, x, sx, work);
  forwardHalfSpectrum(order, y, sy, work);
  taperSpectrum(sx, start, h, g, r);
  taperSpectrum(sy, start, h, g, r);
  backwardHalfSpectrum(order, sx, x, work);
  backwardHalfSpectrum(order, sy, y, work);
}

inline float magnitude(const float* bin) { return std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]); }

}  // namespace

BassBand::BassBand() {
  carryA_ = static_cast<float*>(alignedAllocOrDie(2 * kChannelRowStride * sizeof(float)));
  carryV_ = static_cast<float*>(alignedAllocOrDie(2 * kChannelRowStride * sizeof(float)));
  reset();
}

BassBand::~BassBand() {
  alignedFree(carryA_);
  alignedFree(carryV_);
}

void BassBand::reset() {
  for (int32_t c = 0; c < 2; ++c) {
    envelopeA_[c] = 1.0f;
    envelopeV_[c] = 1.0f;
    meter_[c].store(0.0f, std::memory_order_relaxed);
    meterRestart_[c].store(0, std::memory_order_relaxed);
  }
  std::memset(carryA_, 0, 2 * kChannelRowStride * sizeof(float));
  std::memset(carryV_, 0, 2 * kChannelRowStride * sizeof(float));
}

void BassBand::process(const StageCall& call, const BassBandSettings& s, float speechReduction,
                       float speechLikelihood) {
  const FrameGeometry* g = call.geometry;
  const int32_t channels = std::clamp(call.channels, 1, 2);
  if (!call.out) return;
  float* work = stageFftWork(call);
  const bool usable = g && work && g->windows && g->order >= 5 && g->size <= kChannelRowStride &&
                      g->windows->Wo && g->windows->Wc && g->windows->Wi && call.in;
  ScratchPool* pool = call.pool ? call.pool : (g ? g->pool : nullptr);
  if (!usable || !pool) {
    if (g) clearRows(call.out, channels, std::min(g->size, kChannelRowStride));
    return;
  }
  ScratchClaim pClaim(pool);
  ScratchClaim qClaim(pool);
  ScratchClaim sClaim(pool);
  if (!pClaim || !qClaim || !sClaim) {
    // Nothing generated this frame.
    clearRows(call.out, channels, std::min(g->size, kChannelRowStride));
    return;
  }
  const int32_t order = g->order;
  const int32_t n = g->size;
  const int32_t h = n / 2;
  const float rate = std::max(g->sampleRate, 1.0f);
  const int32_t t = std::clamp(g->overlap, 0, n);
  const float* Wo = g->windows->Wo;
  const float* Wc = g->windows->Wc;
  const float* Wi = g->windows->Wi;
  float* A = pClaim.get();
  float* H = pClaim.get() + kChannelRowStride;
  float* V = qClaim.get();
  float* specX = qClaim.get() + kChannelRowStride;
  float* specY = sClaim.get();
  float* G = sClaim.get() + kChannelRowStride;

  const float kp = s.peakHz * n / rate;
  const int32_t kL = static_cast<int32_t>(kp) + 1;
  const float u = s.upperSlope * 0.025f / std::max(kp, 1.0f);
  const float r1 = std::pow(0.1f, u);
  const float g1 = std::pow(0.1f, u * (kL - kp));
  const float m = std::min(kp * s.lookAt, static_cast<float>(h - 1));
  const int32_t kA = static_cast<int32_t>(m) + 1;
  const float r2 = std::pow(0.1f, u / 2);
  const float g2 = std::pow(0.1f, (u / 2) * (kA - m));
  const int32_t kv = static_cast<int32_t>(s.voiceHz * n / rate);
  const float d = static_cast<float>(std::pow(0.9995, 44100.0 / rate));
  const float p = 1.575f * s.steepness;
  const float k = (1.0f - speechReduction * speechLikelihood) * s.volume * s.outputFactor;
  // Long overlap: the head and tail regions would meet; they are taken as
  // long as the shorter of the two.
  const int32_t edge = std::min(t, n - t);

  uint8_t* toggle = call.toggle;
  const uint8_t reverse = toggle ? *toggle : 0;
  if (toggle) *toggle ^= 1;
  for (int32_t step = 0; step < channels; ++step) {
    const int32_t c = reverse ? channels - 1 - step : step;
    const float* x = call.in + c * kChannelRowStride;
    float* out = call.out + c * kChannelRowStride;
    float* carryA = carryA_ + c * kChannelRowStride;
    float* carryV = carryV_ + c * kChannelRowStride;

    // Analysis signal: the lows, tapered from the look-at bin up.
    forwardHalfSpectrum(order, x, specX, work);
    std::memcpy(specY, specX, (n + 2) * sizeof(float));
    taperSpectrum(specX, kA, h, g2, r2);
    backwardHalfSpectrum(order, specX, A, work);
    // What lies below the voices.
    if (2 * (kv + 2) <= n) {
      if (kv + 1 <= h) {
        specY[2 * (kv + 1)] *= 0.5f;
        specY[2 * (kv + 1) + 1] *= 0.5f;
      }
      for (int32_t b = std::max(kv + 2, 0); b <= h; ++b) specY[2 * b] = specY[2 * b + 1] = 0.0f;
    }
    backwardHalfSpectrum(order, specY, V, work);

    // The per-sample limit from the two peak envelopes.
    float eA = envelopeA_[c];
    float eV = envelopeV_[c];
    auto limitAt = [&](int32_t i, float xa, float xv, float w) {
      eA = std::max(d * eA, std::fabs(xa));
      eV = std::max(d * eV, std::fabs(xv));
      const float ratio = eA > 0.0f ? std::min(1.0f, s.voiceRumble * eV / eA) : 0.0f;
      G[i] = s.preringLevel * w * eA * ratio * ratio;
    };
    for (int32_t i = 0; i < edge; ++i)
      limitAt(i, Wc[i] * A[i] + carryA[n - t + i], Wc[i] * V[i] + carryV[n - t + i], Wo[i]);
    for (int32_t i = edge; i < n - edge; ++i) limitAt(i, A[i], V[i], 1.0f);
    envelopeA_[c] = eA;
    envelopeV_[c] = eV;
    for (int32_t i = n - edge; i < n; ++i) {
      carryA[i] = Wc[i] * A[i];
      carryV[i] = Wc[i] * V[i];
      limitAt(i, Wi[i] * A[i], Wi[i] * V[i], Wo[i]);
    }

    // Generated signal: signed square, tapered, saturated, held near A.
    for (int32_t i = 0; i < n; ++i) H[i] = A[i] * std::fabs(A[i]);
    taperSpectrumPair(order, H, A, specX, specY, work, kL, g1, r1);
    for (int32_t i = 0; i < n; ++i) {
      const float y = H[i] / std::sqrt(1.0f + std::fabs(H[i]));
      H[i] = A[i] + std::clamp(y - A[i], -G[i], G[i]);
    }
    taperSpectrumPair(order, H, A, specX, specY, work, kL, g1, r1);

    // The added signal and its level.
    double energyD = 1.0;
    double energyW = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      H[i] -= A[i];
      energyD += static_cast<double>(H[i]) * H[i];
      energyW += static_cast<double>(Wo[i]) * Wo[i];
    }
    const float level =
        k / 32768.0f * static_cast<float>(std::sqrt(energyD / std::max(energyW, 1e-30)));
    if (meterRestart_[c].exchange(0, std::memory_order_relaxed)) {
      meter_[c].store(level, std::memory_order_relaxed);
    } else {
      meter_[c].store(std::max(meter_[c].load(std::memory_order_relaxed), level),
                      std::memory_order_relaxed);
    }

    // Spectral limit: below the look-at bin the added bass stays under an
    // envelope that falls from each input bin towards the lows.
    if (s.steepness > 0.0f) {
      forwardHalfSpectrum(order, H, specX, work);
      forwardHalfSpectrum(order, x, specY, work);
      float* env = G;
      const int32_t top = std::min(2 * kA - 1, h);
      for (int32_t i = 0; i <= top; ++i) {
        const float mag = magnitude(specY + 2 * i);
        const int32_t qEnd = std::min(i, kA) - 1;
        for (int32_t q = 1; q <= qEnd; ++q) {
          env[q] = std::max(env[q], mag * std::pow(static_cast<float>(q) / i, p));
        }
        env[i] = std::max(env[i], mag);
      }
      for (int32_t b = 0; b < kA && b <= h; ++b) {
        float* bin = specX + 2 * b;
        const float gain = std::min(1.0f, 1.8f * env[b] / (1e-4f + magnitude(bin)));
        bin[0] *= gain;
        bin[1] *= gain;
      }
      backwardHalfSpectrum(order, specX, H, work);
    }
    for (int32_t i = 0; i < n; ++i) out[i] = k * H[i];
  }
}

void BassStage::bindSettings(const ProcessingSettings* record) {
  record_.store(record, std::memory_order_release);
}

BassBandSettings BassStage::readBandSettings(int32_t band) const {
  const ProcessingSettings* r = record_.load(std::memory_order_acquire);
  if (!r) return fixed_[band == 2 ? 1 : 0];
  BassBandSettings s;
  s.outputFactor = loadSetting(r->PARAM_QUICK_KORB);
  if (band == 2) {
    s.volume = loadSetting(r->PARAM_korb2_volume);
    s.steepness = loadSetting(r->PARAM_korb2_drop_steepness);
    s.peakHz = loadSetting(r->PARAM_korb2_lowpass_freq);
    s.upperSlope = loadSetting(r->PARAM_korb2_drop_per_oct);
    s.lookAt = loadSetting(r->PARAM_korb2_lpf_pre_filter);
    s.preringLevel = loadSetting(r->PARAM_korb2_prering_clip_level);
    s.voiceHz = loadSetting(r->PARAM_korb2_voice_start_freq);
    s.voiceRumble = loadSetting(r->PARAM_korb2_lows_vs_voice_multiplier);
  } else {
    s.volume = loadSetting(r->PARAM_korb1_volume);
    s.steepness = loadSetting(r->PARAM_korb1_drop_steepness);
    s.peakHz = loadSetting(r->PARAM_korb1_lowpass_freq);
    s.upperSlope = loadSetting(r->PARAM_korb1_drop_per_oct);
    s.lookAt = loadSetting(r->PARAM_korb1_lpf_pre_filter);
    s.preringLevel = loadSetting(r->PARAM_korb1_prering_clip_level);
    s.voiceHz = loadSetting(r->PARAM_korb1_voice_start_freq);
    s.voiceRumble = loadSetting(r->PARAM_korb1_lows_vs_voice_multiplier);
  }
  return s;
}

void BassStage::reset() {
  bands_[0].reset();
  bands_[1].reset();
}

void BassStage::generate(StageCall& call, int32_t band, float speechReduction,
                         float voiceActivity) {
  const int32_t b = band == 2 ? 2 : 1;
  bands_[b - 1].process(call, readBandSettings(b), speechReduction, voiceActivity);
}

void BassStage::recordInput(StageCall& call, int32_t bins) {
  displayRow_ = recordCallSpectrum(display(), call, bins, -1);
}

void BassStage::recordOutput(StageCall& call, int32_t bins) {
  if (displayRow_ >= 0) recordCallSpectrum(display(), call, bins, displayRow_);
}

}  // namespace quillon
