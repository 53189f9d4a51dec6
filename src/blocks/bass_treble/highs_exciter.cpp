#include "blocks/bass_treble/highs_exciter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kWorkFloats =
    4 * HighsExciter::kMaxSize + 64;  // the 4x signal's spectrum, Nyquist behind it

// Bins lo .. hi - 1 of a spectrum with unpacked Nyquist ((re, im) of bin k
// at 2k, 2k + 1) times ((k + 1) / (hi - lo + 1))^2, bins below lo cleared.
void shapeBand(float* y, int32_t lo, int32_t hi) {
  std::fill(y, y + 2 * lo, 0.0f);
  const float span = float(hi - lo + 1);
  for (int32_t k = 0; k < hi - lo; ++k) {
    const float f = float(k + 1) / span;
    y[2 * (lo + k)] *= f * f;
    y[2 * (lo + k) + 1] *= f * f;
  }
}

// Forward transform of x into y with the Nyquist value behind the bins. x
// may be y; read from another buffer the transform needs no copy of it
// first (the bits are the same either way).
void spectrumOf(const float* x, float* y, int32_t n, float* work) {
  realFftForward(fftSetupForSize(n), x, y, work);
  y[n] = y[1];
  y[n + 1] = 0.0f;
  y[1] = 0.0f;
}

// The signal of a spectrum with its Nyquist value behind the bins, scaled.
// The spectrum is packed where it lies (its caller has no use for it after).
void signalOf(float* spectrum, float* out, int32_t n, float* work) {
  spectrum[1] = spectrum[n];
  realFftBackward(fftSetupForSize(n), spectrum, out, work);
  const float scale = 1.0f / float(n);
  rowScale(out, out, scale, n);
}

}  // namespace

HighsExciterSettings readHighsExciterSettings(const ProcessingSettings& r) {
  HighsExciterSettings s;
  s.startHz = loadSetting(r.PARAM_HE_start_freq);
  s.endHz = loadSetting(r.PARAM_HE_end_freq);
  s.invert = loadSetting(r.PARAM_HE_invert);
  s.swapChannels = loadSetting(r.PARAM_HE_swap_channels);
  s.strength = loadSetting(r.PARAM_HE_effectStrength);
  s.partOfPeak = loadSetting(r.PARAM_HE_percentage_of_peak);
  s.adjustment = loadSetting(r.PARAM_HE_percentage_of_adjustment);
  s.climbingOffset = loadSetting(r.PARAM_HE_use_climbing_offset);
  s.oversample = loadSetting(r.PARAM_HE_oversample);
  return s;
}

HighsExciter::HighsExciter()
    : work_(static_cast<float*>(alignedAllocOrDie(sizeof(float) * kWorkFloats, "HighsExciter"))) {
  std::memset(work_, 0, sizeof(float) * kWorkFloats);
}

HighsExciter::~HighsExciter() { alignedFree(work_); }

void HighsExciter::process(StageCall& call) { processHighs(call, 0, kNoLowPass); }

void HighsExciter::processHighs(StageCall& call, uint8_t, float) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry) return;
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readHighsExciterSettings(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out,
      call.channels, call.toggle);
}

void HighsExciter::generate(const FrameGeometry& g, const FftWorkspace* ws, const float* x,
                            float* out) {
  const HighsExciterSettings& p = settings;
  const int32_t n = g.size;
  const int32_t m = n << std::clamp(p.oversample, 0, 2);
  float* y = work_;
  spectrumOf(x, y, n, ws->work);
  shapeBand(y, sH_, eH_);
  std::fill(y + n, y + m + 2, 0.0f);  // zero extension, Nyquist removed
  // The high-passed channel at the oversampled rate, in place.
  y[1] = y[m];
  realFftBackward(fftSetupForSize(m), y, y, ws->work);
  rowScale(y, y, 1.0f / float(m), m);
  // Only the part of each step above a share of the recent peak step stays.
  const float share = p.partOfPeak, decay = 1.0f - p.adjustment;
  float peak = 1.0f;
  if (!p.climbingOffset) {
    float previous = 0.0f;
    for (int32_t i = 1; i < m; ++i) {
      const float d = y[i] - previous;
      previous = y[i];
      peak = std::max(std::fabs(d), decay * peak);
      y[i] = d - std::clamp(d, -share * peak, share * peak);
    }
  } else {
    float offset = 0.0f;
    for (int32_t i = 1; i < m; ++i) {
      const float e = y[i] - offset;
      peak = std::max(std::fabs(e), decay * peak);
      offset += std::clamp(e, -share * peak, share * peak);
      y[i] -= offset;
    }
  }
  spectrumOf(y, y, m, ws->work);
  shapeBand(y, sA_, eA_);
  signalOf(y, out, n, ws->work);
}

void HighsExciter::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                       float* rows, int32_t channels, uint8_t* toggle) {
  const HighsExciterSettings& p = settings;
  const int32_t n = g.size;
  channels = std::clamp(channels, 0, 2);
  const int32_t m = n << std::clamp(p.oversample, 0, 2);
  if (!pool || !ws || !ws->work || n > kMaxSize || n < 32 || !fftSetupForSize(m) || channels == 0)
    return;
  ScratchClaim claim(pool);
  float* made = claim.get();
  if (!made) return;  // no scratch: the frame passes unchanged
  float gain = p.invert ? -p.strength : p.strength;
  if (p.oversample == 1) gain *= 1.05f;
  if (p.oversample > 1) gain *= 1.15f;
  const float rate = std::max(g.sampleRate, 1.0f);
  const int32_t half = n / 2;
  auto bin = [&](float hz) { return static_cast<int32_t>(float(n) * hz / rate + 0.5f); };
  const int32_t eB = std::min(bin(p.endHz), half);
  const int32_t sB = std::min({bin(p.startHz), half, eB});
  sA_ = (sB + 4) & ~7;
  eA_ = std::min((eB + 4) & ~7, half + 1);
  sA_ = std::min(sA_, eA_);
  sH_ = (sB / 2 + 4) & ~7;
  eH_ = std::max((eB / 2 + 4) & ~7, sH_);
  const bool down = toggle && *toggle;
  if (toggle) *toggle ^= 1;
  auto channelAt = [&](int32_t k) { return down ? channels - 1 - k : k; };
  const bool swap = p.swapChannels && channels == 2;
  for (int32_t k = 0; k < channels; ++k) {
    const int32_t c = channelAt(k);
    float* x = rows + c * kChannelRowStride;
    float* h = made + c * kChannelRowStride;
    generate(g, ws, x, h);
    if (!swap) rowScaleAdd(x, h, gain, n);
  }
  if (swap) {
    const bool again = toggle && *toggle;
    if (toggle) *toggle ^= 1;
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t c = again ? 1 - k : k;
      float* x = rows + c * kChannelRowStride;
      const float* h = made + (1 - c) * kChannelRowStride;
      rowScaleAdd(x, h, gain, n);
    }
  }
  staticGain.store(1.0f, std::memory_order_relaxed);
}

}  // namespace quillon
