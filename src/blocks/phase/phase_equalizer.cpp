/*
 * Turns a curve of delay against frequency into FIR taps and filters the audio with them. On each
 * call process refreshes the settings, then run compares a key and calls design only when the
 * rate, the curve or the lookahead settings changed. design rotates the spectrum of a centred
 * impulse, transforms it back and cuts a faded window out of it for the engine.
 */
#include "blocks/phase/phase_equalizer.h"

#include <algorithm>
#include <cmath>

#include "blocks/circle_constants.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kGrid = PhaseEqualizer::kGrid;
constexpr int32_t kHalfGrid = kGrid / 2;
// Half-turns per ms and Hz step of the grid: 8,192 c = 0.99974 rate / 1,000.
constexpr float kPhasePerMs = 1.2203853e-7f;

}  // namespace

PhaseEqualizerSettings readPhaseEqualizerSettings(const ProcessingSettings& r) {
  PhaseEqualizerSettings s;
  s.direct = loadSetting(r.PARAM_PhaseEqualizer_force_traditional_method);
  s.lookaheadQuality = loadSetting(r.PARAM_PhaseEqualizer_lookahead_quality);
  s.lookaheadSlope = loadSetting(r.PARAM_PhaseEqualizer_lookahead_slope);
  return s;
}

PhaseEqualizer::PhaseEqualizer()
    : engine_(std::make_unique<PhaseEqualizerFir>()),
      delays_(std::make_unique<float[]>(kHalfGrid + 1)),
      buffer_(std::make_unique<float[]>(kGrid + 2)) {}

void PhaseEqualizer::process(StageCall& call) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry) return;
  // With no record attached, the settings already held stay in use.
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readPhaseEqualizerSettings(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out,
      call.channels, call.toggle);
}

void PhaseEqualizer::design(const FftWorkspace* ws, float rate) {
  float* d = delays_.get();
  curve.updateVariant(d, rate);
  float* h = buffer_.get();
  std::fill(h, h + kGrid + 2, 0.0f);
  h[kHalfGrid] = 1.0f;
  const FftSetup* setup = fftSetupForSize(kGrid);
  realFftForward(setup, h, h, ws->work);
  // Nyquist moves out of its packed slot so that the loop below can treat each bin as a complex
  // pair.
  h[kGrid] = h[1];
  h[kGrid + 1] = 0.0f;
  h[1] = 0.0f;
  const float c = rate * kPhasePerMs;
  // Phase is the running sum of the delays; subtracting its value at the smallest delay makes it
  // zero there.
  int32_t kmin = 0;
  for (int32_t k = 1; k <= kHalfGrid; ++k)
    if (d[k] < d[kmin]) kmin = k;
  float r = 0.0f;
  if (kmin > 0) {
    float sum = 0.0f;
    for (int32_t k = 0; k <= kmin; ++k) sum += d[k];
    r = c * sum;
  }
  float low = 10.0f, high = -10.0f, sum = 0.0f;
  for (int32_t k = 0; k <= kHalfGrid; ++k) {
    sum += d[k];
    const double phi = double(c * sum - r);
    const float cs = static_cast<float>(std::cos(kPiD * phi));
    const float sn = static_cast<float>(std::sin(kPiD * phi));
    const float re = h[2 * k], im = h[2 * k + 1];
    h[2 * k] = re * cs + im * sn;  // times cos - j sin
    h[2 * k + 1] = im * cs - re * sn;
    low = std::min(low, d[k]);
    high = std::max(high, d[k]);
  }
  // Packs Nyquist again. Only its real part is kept, and the write also drops the imaginary part
  // of DC, as a real signal requires.
  h[1] = h[kGrid];
  realFftBackward(setup, h, h, ws->work);
  for (int32_t i = 0; i < kGrid; ++i) h[i] *= 1.0f / float(kGrid);

  // Window bounds, in positions counted back from the end of h.
  const int32_t hi = static_cast<int32_t>(kHalfGrid - 0.00125f * rate * low);
  const int32_t lo = static_cast<int32_t>(kHalfGrid - 0.00125f * rate * high);
  const int32_t margin = (hi - lo) / 4 + 16;
  int32_t start = lo - margin;
  lookahead_ = static_cast<int32_t>(0.5f + margin * settings.lookaheadQuality);
  delaySamples = lookahead_;
  const int32_t end = hi + lookahead_;
  // Counting backwards yields the taps in the order setTaps expects, latest response first.
  auto at = [&](int32_t position) -> float& { return h[kGrid - 1 - position]; };
  if (start >= 0) {
    const int32_t g = margin / 2;
    for (int32_t i = 0; i < g; ++i) at(start + i) *= float(i + 1) / float(g);
  }
  if (end < kGrid) {
    // The taps stop short of end itself, so with s = 4 the factor 0.25 falls outside them and the
    // next position gets 0.5. With s = 0 there is no fade.
    const int32_t s = static_cast<int32_t>(0.5f + lookahead_ * settings.lookaheadSlope);
    for (int32_t i = 0; i < s; ++i)
      if (end - i >= 0) at(end - i) *= float(i + 1) / float(s);
  }
  const bool wide = start < 0 && end >= kGrid;
  start = std::max(1, start);
  const int32_t length = (end <= kGrid - 1 ? end : kGrid - 1) - start;
  const int32_t count =
      wide ? PhaseEqualizerFir::kMaxTaps : std::clamp(length, 0, PhaseEqualizerFir::kMaxTaps);
  // Filled in place, but setTaps must still follow: it stores the count and marks the kernel for a
  // rebuild.
  float* taps = engine_->taps();
  for (int32_t j = 0; j < count; ++j) taps[j] = at(start + j);
  engine_->setTaps(taps, count);
}

void PhaseEqualizer::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                         float* rows, int32_t channels, uint8_t* toggle) {
  if (!ws || !ws->work || !fftSetupForSize(kGrid)) return;
  // settings.direct is not part of the key because both paths use the same taps.
  const Key key{g.sampleRate, curve.changeCounter,       curve.sourceCounter,
                kGrid,        settings.lookaheadQuality, settings.lookaheadSlope};
  if (!(key == key_)) {
    key_ = key;
    design(ws, g.sampleRate);
  }
  engine_->process(g, ws, pool, rows, channels, toggle, settings.direct != 0,
                   settings.lookaheadQuality);
  staticGain.store(1.0f, std::memory_order_relaxed);
}

}  // namespace quillon
