// The toolkit's ordered real FFT against a plain FFTW plan of the same size
// and flags in the same run (the difference is the layout conversion), and
// against FFTW's vector codelets, which the toolkit leaves out so that every
// machine gives the same bits.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>

#include "dsp/aligned.h"
#include "dsp/fft.h"

namespace quillon {

namespace {

struct Buffers {
  explicit Buffers(int32_t n) {
    createFftSetups();
    in = static_cast<float*>(alignedAlloc(sizeof(float) * (n + 2)));
    out = static_cast<float*>(alignedAlloc(sizeof(float) * (n + 2)));
    work = allocWorkBuffer();
    for (int32_t i = 0; i < n + 2; ++i) in[i] = std::sin(0.01f * float(i));
  }
  ~Buffers() {
    alignedFree(in);
    alignedFree(out);
    alignedFree(work);
    releaseFftSetups();
  }
  float* in;
  float* out;
  float* work;
};

template <bool Forward>
void toolkit(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Buffers b(n);
  const FftSetup* setup = fftSetupForSize(n);
  auto* transform = Forward ? realFftForward : realFftBackward;
  for (auto _ : state) {
    transform(setup, b.in, b.out, b.work);
    benchmark::DoNotOptimize(b.out);
  }
}

void toolkitForward(benchmark::State& state) { toolkit<true>(state); }
void toolkitBackward(benchmark::State& state) { toolkit<false>(state); }

template <bool Vector>
void plainForward(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Buffers b(n);
  const unsigned flags = (Vector ? FFTW_ESTIMATE : kFftwFlags) | FFTW_PRESERVE_INPUT;
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, b.in, reinterpret_cast<fftwf_complex*>(b.work), flags);
  for (auto _ : state) {
    fftwf_execute_dft_r2c(plan, b.in, reinterpret_cast<fftwf_complex*>(b.work));
    benchmark::DoNotOptimize(b.work);
  }
  fftwf_destroy_plan(plan);
}

template <bool Vector>
void plainBackward(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Buffers b(n);
  const unsigned flags = (Vector ? FFTW_ESTIMATE : kFftwFlags) | FFTW_DESTROY_INPUT;
  fftwf_plan plan =
      fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(b.work), b.out, flags);
  for (auto _ : state) {
    fftwf_execute_dft_c2r(plan, reinterpret_cast<fftwf_complex*>(b.work), b.out);
    benchmark::DoNotOptimize(b.out);
  }
  fftwf_destroy_plan(plan);
}

BENCHMARK(plainForward<false>)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(toolkitForward)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(plainForward<true>)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(plainBackward<false>)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(toolkitBackward)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(plainBackward<true>)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace

}  // namespace quillon
