// The toolkit's real FFT in each of its forms against FFTW's best plan for
// the machine (patient planning, vector codelets on) in the same run, forward and
// backward, at every power of two from 32 to 65,536 points and at the output
// paths' 2,352 and 6,272 points. Budget: the toolkit's default form at most
// 1.0x FFTW's time at the sizes the chain runs with the factory preset (128,
// 256, 1,024, 4,096, 8,192 and 16,384 points), 1.25x at the other sizes from
// 256 to 16,384 and at 2,352 and 6,272, 1.5x at 32,768 and 65,536 (read the
// `ratio` lines).
//
// The `band` lines: the band transforms of dsp/fft/fft_band.h in the default
// form, a backward transform of a spectrum that is zero but for `width` bins
// from bin 100 and a forward transform of which only those bins are read
// (the spectral worker's bands: 5 bins into the inverse, 17 read back),
// against the `toolkit` lines of the same size.
//
// The `ratio` lines time the two side by side: short rounds of each in turn,
// the fastest round of each kept. On a shared machine the `fftw` and
// `toolkit` lines of one size run seconds apart, and other load in between
// moved their quotient by a third from run to run; rounds a few microseconds
// apart see the same machine.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_band.h"
#include "dsp/fft/fft_batch.h"
#include "dsp/fft/fft_forms.h"
#include "dsp/fft/fft_quarter.h"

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

// range(1): the form, or -1 for the default one (what the program runs);
// false, and the run skipped, where this machine lacks it.
bool formOf(benchmark::State& state, FftForm& form) {
  form = static_cast<FftForm>(state.range(1) < 0 ? int32_t(fftDefaultForm()) : state.range(1));
  if (fftFormAvailable(form)) return true;
  state.SkipWithError("form not on this machine");
  return false;
}

template <bool Forward>
void toolkit(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  FftForm form;
  if (!formOf(state, form)) return;
  Buffers b(n);
  const FftSetup* setup = fftSetupForSize(n);
  state.SetLabel(fftFormName(form));
  for (auto _ : state) {
    if (Forward)
      realFftForwardAs(form, setup, b.in, b.out, b.work);
    else
      realFftBackwardAs(form, setup, b.in, b.out, b.work);
    benchmark::DoNotOptimize(b.out);
    benchmark::ClobberMemory();
  }
}

void toolkitForward(benchmark::State& state) { toolkit<true>(state); }
void toolkitBackward(benchmark::State& state) { toolkit<false>(state); }

// The transform over its own input (output = input), as most of the
// chain's frames run it, against the same work out of place: a forward and
// a backward transform in the default form and the 1/N scale that keeps the
// values where they were (range(1) 1 in place: in to in, twice; 0 out of
// place: in to out and back). Budget: in place at most 1.05x the
// out-of-place time of its size (compare the two lines of one size): an
// even pass count runs its last pass in place rather than copying the
// input first, save on NEON at 512 points.
void roundTrip(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const bool inPlace = state.range(1) != 0;
  Buffers b(n);
  const FftSetup* setup = fftSetupForSize(n);
  const float scale = 1.0f / float(n);
  float* spectrum = inPlace ? b.in : b.out;
  state.SetLabel(inPlace ? "in place" : "out of place");
  for (auto _ : state) {
    realFftForward(setup, b.in, spectrum, b.work);
    realFftBackward(setup, spectrum, b.in, b.work);
    for (int32_t i = 0; i < n; ++i) b.in[i] *= scale;
    benchmark::DoNotOptimize(b.in);
    benchmark::ClobberMemory();
  }
}

// range(0) N, range(1) the band's width in bins from bin 100.
template <bool Forward>
void band(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const auto width = static_cast<int32_t>(state.range(1));
  constexpr int32_t kLo = 100;
  Buffers b(n);
  if (!Forward) {
    std::fill(b.in, b.in + n, 0.0f);
    for (int32_t i = 2 * kLo; i < 2 * (kLo + width); ++i) b.in[i] = std::sin(0.1f * float(i));
  }
  const FftSetup* setup = fftSetupForSize(n);
  state.SetLabel(fftFormName(fftDefaultForm()));
  for (auto _ : state) {
    if (Forward)
      realFftForwardBins(setup, b.in, kLo, kLo + width - 1, b.out, b.work);
    else
      realFftBackwardBand(setup, b.in, kLo, kLo + width - 1, b.out, b.work);
    benchmark::DoNotOptimize(b.out);
    benchmark::ClobberMemory();
  }
}

void bandForward(benchmark::State& state) { band<true>(state); }
void bandBackward(benchmark::State& state) { band<false>(state); }

// The low-quarter transforms (range(0) N, range(1) the form, -1 the
// default), to hold against toolkitForward / toolkitBackward of the same
// size and form: the clip stages' resamplers run them at 2,048 and 8,192
// points. Backward, the spectrum is +0 from bin N/8+1 up.
template <bool Forward>
void lowQuarter(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  FftForm form;
  if (!formOf(state, form)) return;
  Buffers b(n);
  if (!Forward) {
    std::fill(b.in + n / 4 + 2, b.in + n + 2, 0.0f);
    b.in[1] = 0.0f;
  }
  const FftSetup* setup = fftSetupForSize(n);
  state.SetLabel(fftFormName(form));
  for (auto _ : state) {
    if (Forward)
      realFftForwardLowQuarterAs(form, setup, b.in, b.out, b.work);
    else
      realFftBackwardLowQuarterAs(form, setup, b.in, b.out, b.work);
    benchmark::DoNotOptimize(b.out);
    benchmark::ClobberMemory();
  }
}

void lowQuarterForward(benchmark::State& state) { lowQuarter<true>(state); }
void lowQuarterBackward(benchmark::State& state) { lowQuarter<false>(state); }

// FFTW's planner effort: patient by default (its best plan for the machine,
// what the budgets compare against); QL_FFTW_PLANNER=measure or exhaustive
// picks another. QL_FFTW_WISDOM=FILE keeps the plans found in FILE, so a
// later run plans in milliseconds (a patient plan of 65,536 points takes
// seconds).
unsigned plannerFlags() {
  static const unsigned flags = [] {
    const char* effort = std::getenv("QL_FFTW_PLANNER");
    const std::string e = effort ? effort : "patient";
    return e == "measure" ? FFTW_MEASURE : e == "exhaustive" ? FFTW_EXHAUSTIVE : FFTW_PATIENT;
  }();
  return flags;
}

const char* wisdomFile() { return std::getenv("QL_FFTW_WISDOM"); }

fftwf_plan planFftw(bool forward, int32_t n, float* real, fftwf_complex* bins) {
  static const bool imported = wisdomFile() && fftwf_import_wisdom_from_filename(wisdomFile());
  (void)imported;
  fftwf_plan plan = forward
                        ? fftwf_plan_dft_r2c_1d(n, real, bins, plannerFlags() | FFTW_PRESERVE_INPUT)
                        : fftwf_plan_dft_c2r_1d(n, bins, real, plannerFlags() | FFTW_DESTROY_INPUT);
  if (wisdomFile()) fftwf_export_wisdom_to_filename(wisdomFile());
  return plan;
}

template <bool Forward>
void fftw(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Buffers b(n);
  auto* spectrum = reinterpret_cast<fftwf_complex*>(b.work);
  fftwf_plan plan = planFftw(Forward, n, Forward ? b.in : b.out, spectrum);
  for (int32_t i = 0; i < n + 2; ++i) b.work[i] = b.in[i];
  for (auto _ : state) {
    if (Forward)
      fftwf_execute_dft_r2c(plan, b.in, spectrum);
    else
      fftwf_execute_dft_c2r(plan, spectrum, b.out);
    benchmark::DoNotOptimize(b.out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
}

void fftwForward(benchmark::State& state) { fftw<true>(state); }
void fftwBackward(benchmark::State& state) { fftw<false>(state); }

// Nanoseconds per transform of the fastest round of `count` calls.
template <class Call>
double fastestRound(Call call, int32_t count, double best) {
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < count; ++i) {
    call();
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return std::min(best, took.count() / count);
}

// The default form and FFTW in alternate rounds of about 20 us each.
// FFTW's best backward plan works in its input (FFTW_DESTROY_INPUT): run on
// what the previous call left there, its input grows each call and is all
// NaN within about a hundred calls, which is not the case a budget names and
// costs FFTW up to 5 % at some sizes. So its spectrum is restored before
// every round, outside the timing, and a backward round makes at most 16
// calls, few enough that every one still meets finite values.
constexpr int32_t kMaxBackwardRound = 16;

template <bool Forward>
void ratio(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Buffers b(n);
  const FftSetup* setup = fftSetupForSize(n);
  std::vector<float> spectrum(static_cast<size_t>(n) + 2);
  auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.data());
  fftwf_plan plan = planFftw(Forward, n, Forward ? b.in : b.out, bins);
  std::copy(b.in, b.in + n + 2, spectrum.begin());
  const int32_t count =
      Forward ? std::max(2, 40000 / n) : std::clamp(40000 / n, 2, kMaxBackwardRound);
  double toolkitNs = 1e30, fftwNs = 1e30;
  for (auto _ : state) {
    toolkitNs = fastestRound(
        [&] {
          if (Forward)
            realFftForward(setup, b.in, b.out, b.work);
          else
            realFftBackward(setup, b.in, b.out, b.work);
        },
        count, toolkitNs);
    if (!Forward) {
      state.PauseTiming();
      std::copy(b.in, b.in + n + 2, spectrum.begin());
      state.ResumeTiming();
    }
    fftwNs = fastestRound(
        [&] {
          if (Forward)
            fftwf_execute_dft_r2c(plan, b.in, bins);
          else
            fftwf_execute_dft_c2r(plan, bins, b.out);
        },
        count, fftwNs);
  }
  fftwf_destroy_plan(plan);
  state.counters["toolkit_ns"] = toolkitNs;
  state.counters["fftw_ns"] = fftwNs;
  state.counters["ratio"] = toolkitNs / fftwNs;
  state.SetLabel(fftFormName(fftDefaultForm()));
}

void ratioForward(benchmark::State& state) { ratio<true>(state); }
void ratioBackward(benchmark::State& state) { ratio<false>(state); }

// The batched forward transform (one window per lane: 8 in the AVX2 form, 4
// in the others): ns_per_window against the single transform's line of the
// same size and form.
void batchTransform(benchmark::State& state, bool forward) {
  const auto n = static_cast<int32_t>(state.range(0));
  FftForm form;
  if (!formOf(state, form)) return;
  const FftBatch batch(n, form);
  const size_t floats = size_t(n) * size_t(batch.windows());
  std::vector<float> in(floats), out(floats), work(batch.workFloats());
  for (size_t i = 0; i < floats; ++i) in[i] = std::sin(0.01f * float(i));
  state.SetLabel(fftFormName(form));
  for (auto _ : state) {
    if (forward)
      batch.forward(in.data(), out.data(), work.data());
    else
      batch.backward(in.data(), out.data(), work.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_window"] =
      benchmark::Counter(double(batch.windows()), benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void batchForward(benchmark::State& state) { batchTransform(state, true); }
void batchBackward(benchmark::State& state) { batchTransform(state, false); }

const std::vector<int64_t>& sizes() {
  static const std::vector<int64_t> all = [] {
    std::vector<int64_t> s;
    for (int order = 5; order <= 16; ++order) s.push_back(int64_t{1} << order);
    s.push_back(2352);
    s.push_back(6272);
    return s;
  }();
  return all;
}

void fftwSizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : sizes()) b->Arg(n);
}

// The default form at every size; the plain and four-lane forms too.
void toolkitSizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : sizes())
    for (int64_t form :
         {int64_t{-1}, int64_t(FftForm::kPlain), int64_t(FftForm::kSse), int64_t(FftForm::kNeon)})
      b->Args({n, form});
}

// On a shared machine the fastest of several repetitions
// (--benchmark_repetitions) is the figure least disturbed by other load.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(fftwForward)->Apply(fftwSizes)->ComputeStatistics("min", fastest);
BENCHMARK(toolkitForward)->Apply(toolkitSizes)->ComputeStatistics("min", fastest);
BENCHMARK(fftwBackward)->Apply(fftwSizes)->ComputeStatistics("min", fastest);
BENCHMARK(toolkitBackward)->Apply(toolkitSizes)->ComputeStatistics("min", fastest);
BENCHMARK(batchForward)
    ->ArgsProduct({{128, 256, 1024, 4096},
                   {-1, int64_t(FftForm::kPlain), int64_t(FftForm::kSse), int64_t(FftForm::kNeon)}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(roundTrip)
    ->ArgsProduct({{256, 512, 2352, 8192}, {0, 1}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(lowQuarterForward)
    ->ArgsProduct({{2048, 8192}, {-1, int64_t(FftForm::kSse)}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(lowQuarterBackward)
    ->ArgsProduct({{2048, 8192}, {-1, int64_t(FftForm::kSse)}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(bandForward)->Args({4096, 17})->Args({4096, 5})->Args({16384, 17});
BENCHMARK(bandBackward)->Args({4096, 5})->Args({4096, 17})->Args({16384, 5});
BENCHMARK(batchBackward)
    ->ArgsProduct({{128, 256, 1024, 4096},
                   {-1, int64_t(FftForm::kPlain), int64_t(FftForm::kSse), int64_t(FftForm::kNeon)}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(ratioForward)->Apply(fftwSizes);
BENCHMARK(ratioBackward)->Apply(fftwSizes);

}  // namespace

}  // namespace quillon
