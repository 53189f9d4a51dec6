// The stereo reverb, brilliance, highs exciter, bass clipper and bass
// harmonics blocks at 48 kHz stereo, frames of 4,096 with half overlap: time
// per frame, as ns per sample frame (hop samples) and as the share of one
// core ("core" counter, seconds per second of audio: 0.02 is 2 %).
// Budgets on x86-64: 2 % of a core for a light block (brilliance, highs
// exciter, bass clipper, bass harmonics), 10 % for the reverb FIR and the
// room build; the target core (1 GHz 32-bit ARM) is 5-10x slower.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/bass_treble/bass_clipper.h"
#include "blocks/bass_treble/bass_harmonics_block.h"
#include "blocks/bass_treble/brilliance_block.h"
#include "blocks/bass_treble/highs_exciter.h"
#include "blocks/stereo/stereo_reverb.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

#include "block_frame.h"

namespace quillon {

namespace {

using bench::kOrder;
using bench::kRate;
using bench::runFrames;

// The bench's programme in a frame of its own.
struct Frame : bench::BlockFrame {
  Frame() {
    // A loud bass under a melody and some highs, different per channel.
    for (int32_t i = 0; i < g.size; ++i) {
      const float t = float(i) / kRate;
      const float bass = 14000.0f * std::sin(6.2831853f * 55.0f * t);
      input[i] = windows.Wo[i] * (bass + 5000.0f * std::sin(6.2831853f * 997.0f * t) +
                                  2000.0f * std::sin(6.2831853f * 6011.0f * t));
      input[kChannelRowStride + i] =
          windows.Wo[i] * (bass + 4000.0f * std::sin(6.2831853f * 1499.0f * t) +
                           2000.0f * std::sin(6.2831853f * 7919.0f * t));
    }
  }
};

StereoReverbSettings room() {
  StereoReverbSettings s;
  s.distance = 0.5f;
  s.size[0] = 12.0f, s.size[1] = 9.0f, s.size[2] = 5.0f;
  s.source[0] = 0.3f, s.microphone[0] = 0.6f;
  s.reflectiveness = 0.6f;
  s.roughness = 0.002f;
  s.wet = 0.3f;
  return s;
}

// The reverb with its room complete: the side through the 61,440-tap FIR.
void stereoReverb(benchmark::State& state) {
  Frame f;
  auto r = std::make_unique<StereoReverb>();
  r->settings = room();
  r->settings.collectImmediately = 1;
  f.refill();
  r->run(f.g, &f.ws, f.pool.get(), f.rows.data(), &f.toggle);
  runFrames(state, f, [&] { r->run(f.g, &f.ws, f.pool.get(), f.rows.data(), &f.toggle); });
}

// A frame while the room is built: its share of images (55,296 and the rest
// of a job) and the kernel rebuild after the new taps.
void reverbRoomBuild(benchmark::State& state) {
  Frame f;
  auto r = std::make_unique<StereoReverb>();
  r->settings = room();
  int32_t k = 0;
  runFrames(state, f, [&] {
    if (r->jobsLeft() == 0) r->settings.reflectiveness = (++k % 2) ? 0.5f : 0.6f;
    r->run(f.g, &f.ws, f.pool.get(), f.rows.data(), &f.toggle);
  });
}

void brilliance(benchmark::State& state) {
  Frame f;
  auto b = std::make_unique<BrillianceBlock>(false);
  runFrames(state, f,
            [&] { b->run(f.g, &f.ws, f.pool.get(), nullptr, f.rows.data(), 2, &f.toggle); });
}

// Arg: the oversampling (0 none, 1 2x, 2 4x, the built-in setting).
void highsExciter(benchmark::State& state) {
  Frame f;
  auto h = std::make_unique<HighsExciter>();
  h->settings.oversample = int32_t(state.range(0));
  runFrames(state, f, [&] { h->run(f.g, &f.ws, f.pool.get(), f.rows.data(), 2, &f.toggle); });
}

// Arg 0: hard clipper alone; 1: with valley reduction and the harmonics
// limit (second form, cleanup filter on).
void bassClipper(benchmark::State& state) {
  Frame f;
  auto c = std::make_unique<BassClipper>();
  c->settings.threshold = 0.25f;
  c->settings.inputFrequency = 120.0f;
  c->settings.outputFrequency = 200.0f;
  if (state.range(0) == 1) {
    c->settings.reduceValleys = 1;
    c->settings.removeHarmonics = 1.0f;
    c->settings.removeType = 1;
    for (int32_t h = 3; h <= 19; h += 2) c->settings.harmonicLevels[h] = -40.0f;
  }
  runFrames(state, f, [&] { c->run(f.g, &f.ws, f.pool.get(), f.rows.data(), 2, &f.toggle); });
}

// Arg 0: Tarvine Bass; 1: Tarvine Bass with the harmonics removal; 2: the
// bass-boost engine.
void bassHarmonics(benchmark::State& state) {
  Frame f;
  const bool engine = state.range(0) == 2;
  auto h = std::make_unique<BassHarmonicsBlock>(engine ? BassHarmonicsBlock::Mode::kBassBoostEngine
                                                       : BassHarmonicsBlock::Mode::kTarvine);
  h->settings.strength = 0.5f;
  if (state.range(0) == 1) h->settings.removeHarmonics = 1.0f;
  runFrames(state, f, [&] {
    h->run(f.g, &f.ws, f.pool.get(), f.rows.data(), 2, &f.toggle, BassHarmonicsBlock::kSingle);
  });
}

}  // namespace

BENCHMARK(stereoReverb);
BENCHMARK(reverbRoomBuild);
BENCHMARK(brilliance);
BENCHMARK(highsExciter)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(bassClipper)->Arg(0)->Arg(1);
BENCHMARK(bassHarmonics)->Arg(0)->Arg(1)->Arg(2);

}  // namespace quillon
