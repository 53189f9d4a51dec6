// The phase, stereo and output blocks at 48 kHz stereo, frames of 4,096
// with half overlap: time per frame, as ns per sample frame (hop samples)
// and as the share of one core ("core" counter, shown in seconds per second
// of audio: 0.02 is 2 %).
// Budgets on x86-64: 2 % of a core for a light block, 10 % for the heavy
// ones (composite limiter); the target core is 5-10x slower.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/bass_treble/bass_boost_block.h"
#include "blocks/bass_treble/highs_exciter.h"
#include "blocks/output/hard_limit_stage.h"
#include "blocks/phase/phase_equalizer.h"
#include "blocks/phase/phase_impulse_stage.h"
#include "blocks/phase/phase_rotator.h"
#include "blocks/stereo/fm_hiss_block.h"
#include "blocks/stereo/stereo_boost.h"
#include "blocks/stereo/stereo_delay.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/stereo.h"

#include "block_frame.h"

namespace quillon {

namespace {

using bench::kOrder;
using bench::kRate;
using bench::runFrames;

// The bench's programme in a frame of its own.
struct Frame : bench::BlockFrame {
  Frame() {
    for (int32_t i = 0; i < g.size; ++i) {
      const float t = float(i) / kRate;
      input[i] = windows.Wo[i] * 20000.0f * std::sin(6.2831853f * 997.0f * t);
      input[kChannelRowStride + i] = windows.Wo[i] * 15000.0f * std::sin(6.2831853f * 1499.0f * t);
    }
  }
};

void phaseRotator(benchmark::State& state) {
  Frame f;
  PhaseRotator r;
  r.settings = {150.0f, 300.0f, 0.99f, 2.0f};
  r.sampleRate = kRate;
  r.setOrder(kOrder);
  r.design();
  runFrames(state, f, [&] { r.rotate(&f.ws, f.rows.data(), 2, &f.toggle); });
}

void phaseImpulse(benchmark::State& state) {
  Frame f;
  PhaseImpulseStage s;
  s.rotation = {150.0f, 300.0f, 0.99f, 2.0f};
  runFrames(state, f, [&] { s.run(f.g, &f.ws, f.rows.data(), 2, &f.toggle); });
}

void phaseEqualizer(benchmark::State& state) {
  Frame f;
  auto eq = std::make_unique<PhaseEqualizer>();
  for (int32_t i = 0; i < FilterDesign::kPoints; ++i) eq->curve.points[i] = i > 128 ? 3.0f : 0.0f;
  ++eq->curve.changeCounter;
  runFrames(state, f, [&] { eq->run(f.g, &f.ws, f.pool.get(), f.rows.data(), 2, &f.toggle); });
}

// Arg 1: with the excessive reverb protection (its spectral guard).
void stereoBoost(benchmark::State& state) {
  Frame f;
  StereoBoost b;
  b.params.protection = static_cast<uint8_t>(state.range(0));
  runFrames(state, f, [&] { b.run(f.g, &f.ws, f.pool.get(), f.rows.data()); });
}

void stereoDelay(benchmark::State& state) {
  Frame f;
  StereoDelay d;
  d.settings.level = 1.0f;
  d.settings.delayMs = 10.0f;
  runFrames(state, f, [&] { d.run(f.g, &f.ws, f.pool.get(), f.rows.data()); });
}

void fmHiss(benchmark::State& state) {
  Frame f;
  FmHissBlock h;
  std::vector<float> pairs(2 * f.g.size);
  runFrames(state, f, [&] {
    mergeStereo(f.rows.data(), f.rows.data() + kChannelRowStride, pairs.data(), f.g.size);
    h.run(f.g, &f.ws, f.pool.get(), pairs.data());
  });
}

void legacyBassBoost(benchmark::State& state) {
  Frame f;
  BassBoostBlock b;
  std::vector<float> pairs(2 * f.g.size);
  runFrames(state, f, [&] {
    mergeStereo(f.rows.data(), f.rows.data() + kChannelRowStride, pairs.data(), f.g.size);
    b.run(f.g, &f.ws, f.pool.get(), pairs.data(), 16000.0f);
  });
}

void highsExciter(benchmark::State& state) {
  Frame f;
  HighsExciter h;
  runFrames(state, f, [&] { h.run(f.g, &f.ws, f.pool.get(), f.rows.data(), 2, &f.toggle); });
}

// A builder that only sums the channels, so the bench measures the limiter.
class SumComposite : public LimiterComposite {
 public:
  void buildComposite(float* first, const float* second, int32_t n, uint8_t) override {
    for (int32_t k = 0; k < 4 * n; ++k) first[k] += second[k];
    ready_ = true;
  }
  bool ready() const override { return ready_; }
  void clearReady() override { ready_ = false; }
  float* multipliers() override { return m_.data(); }
  uint8_t pilotFlag() const override { return 0; }

 private:
  std::vector<float> m_ = std::vector<float>(4 * 4096, 1.0f);
  bool ready_ = false;
};

// Arg 3: 4x on the frame the call before detected (the peak remover's
// second run over a frame its band limit left as it was: the gains found
// are taken again). The other arguments change one sample of each channel
// from call to call, so every call detects afresh.
void hardLimit(benchmark::State& state) {
  Frame f;
  HardLimitStage h;
  SumComposite composite;
  h.oversample = state.range(0) == 1 || state.range(0) == 3;
  h.compositeMode = state.range(0) == 2;
  h.composite = &composite;
  h.positiveLimit = h.negativeLimit = 0.5f;
  const bool again = state.range(0) == 3;
  float nudge = 0.0f;
  runFrames(state, f, [&] {
    if (!again) {
      nudge = nudge == 0.0f ? 1.0f : 0.0f;
      f.rows[f.g.size / 2] += nudge;
      f.rows[kChannelRowStride + f.g.size / 2] += nudge;
    }
    h.limit(f.g, &f.ws, f.pool.get(), f.rows.data(), 2, &f.toggle);
  });
}

BENCHMARK(phaseRotator);
BENCHMARK(phaseImpulse);
BENCHMARK(phaseEqualizer);
BENCHMARK(stereoBoost)->Arg(0)->Arg(1);
BENCHMARK(stereoDelay);
BENCHMARK(fmHiss);
BENCHMARK(legacyBassBoost);
BENCHMARK(highsExciter);
BENCHMARK(hardLimit)->Arg(0)->Arg(1)->Arg(2)->Arg(3);  // plain, 4x, composite, 4x again

}  // namespace

}  // namespace quillon
