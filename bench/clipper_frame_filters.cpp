// The clip engine's narrow low-pass on a 4,096-point frame of programme at
// 48 kHz (pass to 150 Hz, fall to 300 Hz, as the engine's passes use it):
// through the band transforms (lowpassFrame, from the frame; the same from
// a held spectrum, bandpassOfSpectrum) against the full transforms that
// give the same bits (bandpassFrame with no rise). range(0): 1 the band
// path, 0 the full transforms; range(1): 0 from the frame, 1 from the
// spectrum. Target: the band path below the full one's time (x86-64, a
// loaded machine, medians of 9: 7.2-7.4 against 8.0-8.4 us from the frame,
// 4.3-4.6 against 10.2-11.5 us from the spectrum).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/frame_filters.h"
#include "dsp/fft.h"

namespace quillon {
namespace {

constexpr int32_t kOrder = 12;
constexpr int32_t kN = 1 << kOrder;

void BM_NarrowLowpass(benchmark::State& state) {
  const bool band = state.range(0) != 0, fromSpectrum = state.range(1) != 0;
  createFftSetups();
  std::vector<float> work(2 * kN), split(kN + 2), in(kN + 2), held(kN + 2), out(kN + 2);
  clip::FrameFilterContext c;
  c.setup = fftSetupTable[kOrder];
  c.fftWork = work.data();
  c.rate = 48000.0f;
  c.splitSpectrum = split.data();
  uint32_t r = 1;
  for (int32_t i = 0; i < kN; ++i) {
    r = r * 1664525u + 1013904223u;
    in[i] = 9000.0f * std::sin(0.013f * float(i)) + 3000.0f * std::sin(0.4f * float(i)) +
            float(int32_t(r >> 16) - 32768) * 0.05f;
  }
  forwardUnpacked(c.setup, in.data(), held.data(), c.fftWork);
  for (auto _ : state) {
    if (fromSpectrum) {
      // A rise edge at 0.001 Hz (bin 0: the same mask) keeps the full path.
      clip::bandpassOfSpectrum(c, held.data(), out.data(), band ? 0.0f : 1e-3f, 0.0f, 150.0f,
                               300.0f);
    } else if (band) {
      clip::lowpassFrame(c, in.data(), out.data(), 150.0f, 300.0f);
    } else {
      clip::bandpassFrame(c, in.data(), out.data(), 0.0f, 0.0f, 150.0f, 300.0f);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  releaseFftSetups();
}
BENCHMARK(BM_NarrowLowpass)
    ->ArgNames({"band", "from_spectrum"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MinTime(0.3);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
