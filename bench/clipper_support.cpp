// The clipper's support blocks per sample: the RF spectrum model at 192 kHz
// (budget 5,208 ns, one sample period), the composite filter plain and with
// SSB method 3 per composite sample, the stereo section with its band
// limiter and the bass protection per stereo sample at 48 kHz (budget
// 20,833 ns), the spectral limits plain and fast. Targets on x86-64: each
// block at most 2 % of its budget, the analyser 15 %; the product runs on
// a 1 GHz 32-bit ARM core, so leave 5-10 times room.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/bass_protection.h"
#include "blocks/clip/spectrum_limit.h"
#include "blocks/composite_filter.h"
#include "blocks/rf_spectrum_analyzer.h"
#include "blocks/stereo/stereo_image_block.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Called after the timed loop, when iterations() is the final count. Pass the new samples per
// iteration, not the frame size: a 2,048-point frame at hop 1,024 counts as 1,024.
void perSample(benchmark::State& state, double samples, double budget) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
  // The library multiplies samples by the iterations and divides by the elapsed time; kInvert
  // turns that rate into time per sample.
  state.counters["ns_per_sample"] = benchmark::Counter(
      samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = budget;
}

// Declared first in each benchmark here, so it is destroyed last: the FFT set-ups outlive the
// blocks built after it.
struct Setups {
  Setups() { createFftSetups(); }
  ~Setups() { releaseFftSetups(); }
};

void BM_RfAnalyzerPushSample(benchmark::State& state) {
  Setups setups;
  auto a = std::make_unique<RfSpectrumAnalyzer>();
  a->rate = 192000.0f;
  a->setOrder(12);
  std::vector<float> x(4096);
  // About 9.2 kHz at 192 kHz. 4,096 samples hold 195.57 cycles, so the phase jumps each time the
  // loop replays the block.
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(20000.0 * std::sin(i * 0.3));
  for (auto _ : state) {
    for (float v : x) a->pushSample(v);
    benchmark::DoNotOptimize(a->display[100]);
  }
  perSample(state, double(x.size()), 1e9 / 192000.0);
}
BENCHMARK(BM_RfAnalyzerPushSample);

void BM_CompositeFilter(benchmark::State& state) {
  Setups setups;
  auto f = std::make_unique<CompositeFilter>();
  // n counts stereo samples at 48 kHz, len composite samples at four times that; 2^12 = 4,096
  // matches len.
  const int32_t n = 1024, len = 4 * n;
  f->setSizeLog2(12);
  f->compositeRate = 192000.0f;
  // Both sets get the same carriers. The pilot runs at exactly half the subcarrier's frequency and
  // both start at phase zero, so they stay locked together.
  for (int32_t set = 0; set < 2; ++set) {
    for (int32_t i = 0; i < len; ++i) {
      f->subcarrier(set)[i] = float(std::sin(2 * kPi * 38000.0 * i / 192000.0));
      f->quadratureCarrier(set)[i] = float(std::cos(2 * kPi * 38000.0 * i / 192000.0));
      f->pilot(set)[i] = float(3000.0 * std::sin(2 * kPi * 19000.0 * i / 192000.0));
    }
  }
  const bool ssb = state.range(0) != 0;
  // The only setting that differs between the two runs; permission and method are set in both.
  f->ssbOn = ssb ? 1 : 0;
  f->ssbPermitted = 1;
  f->ssbMethod = CompositeFilter::kSteepOptimal;
  std::vector<float> l(len), r(len), x(len);
  for (int32_t i = 0; i < len; ++i) {
    l[i] = float(8000.0 * std::sin(i * 0.02));
    r[i] = float(6000.0 * std::sin(i * 0.05));
  }
  for (auto _ : state) {
    // The result is read back from x, so each iteration restores the left input first. The sizes
    // match, so this costs a timed copy but no allocation.
    x = l;
    f->process(3, x.data(), r.data(), n, false);
    benchmark::DoNotOptimize(x[7]);
  }
  perSample(state, double(len), 1e9 / 192000.0);
}
BENCHMARK(BM_CompositeFilter)->Arg(0)->Arg(1)->ArgName("ssb3");

// Owns the pool and the work buffer, while g only borrows the pool. The unique_ptr member rules
// out copying, so ws.work is freed once.
struct ChainFrame {
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  FftWorkspace ws{};
  ChainFrame() {
    g.update(2048, 1024, 11, 48000.0f);
    g.pool = pool.get();
    ws.work = allocWorkBuffer();
  }
  ~ChainFrame() { alignedFree(ws.work); }
};

// One 2,048-point frame at hop 1,024: per new stereo sample.
void BM_StereoSectionWithLimiter(benchmark::State& state) {
  Setups setups;
  ChainFrame c;
  StereoImageSettings s = makeBuiltInStereoImageSettings(3);
  s.enabled = 1;
  // The block is given the address of s, which is declared earlier and so outlives it.
  auto block = std::make_unique<StereoImageBlock>(&s);
  // One row per channel, kChannelRowStride apart; samples past the 2,048 filled below stay zero.
  std::vector<float> rows(2 * kChannelRowStride), input(2 * kChannelRowStride);
  for (int32_t i = 0; i < 2048; ++i) {
    input[i] = float(8000.0 * std::sin(i * 0.03));
    input[kChannelRowStride + i] = float(6000.0 * std::sin(i * 0.031 + 0.4));
  }
  // Kept outside the loop so that its state carries over from frame to frame.
  uint8_t toggle = 0;
  for (auto _ : state) {
    rows = input;
    StereoSections::processSection(block.get(), &c.ws, nullptr, c.g, rows.data(), true, &toggle,
                                   false);
    benchmark::DoNotOptimize(rows[3]);
  }
  perSample(state, 1024.0, 1e9 / 48000.0);
}
BENCHMARK(BM_StereoSectionWithLimiter);

void BM_BassProtection(benchmark::State& state) {
  Setups setups;
  ChainFrame c;
  BassProtectionSettings s;
  s.clipLevel = 40.0f;
  s.twoSteps = 1;
  auto stage = std::make_unique<BassProtectionStage>(&s);
  // Interleaved left and right pairs, unlike the separate rows of the stereo section. Output has
  // its own buffer, so the loop needs no refill.
  std::vector<float> in(2 * 2048), out(2 * 2048);
  for (int32_t i = 0; i < 2048; ++i) {
    in[2 * i] = float(20000.0 * std::sin(i * 0.01));
    in[2 * i + 1] = float(15000.0 * std::sin(i * 0.012));
  }
  for (auto _ : state) {
    stage->processPairs(&c.ws, c.g, nullptr, in.data(), out.data());
    benchmark::DoNotOptimize(out[5]);
  }
  perSample(state, 1024.0, 1e9 / 48000.0);
}
BENCHMARK(BM_BassProtection);

// The frame runner per sample, plain (vector switch off) and fast.
void BM_LimitToSpectrumFrames(benchmark::State& state) {
  Setups setups;
  const int32_t n = 4096;
  std::vector<float> a(n), b(n), out(n), window(256), work(4096);
  float* workspace = static_cast<float*>(alignedAllocOrDie(sizeof(float) * kFramesWorkspaceFloats));
  // Half-sample centring makes the sine window symmetric, and the squares of values 128 apart sum
  // to one: sin^2 + cos^2.
  for (int32_t i = 0; i < 256; ++i) window[i] = float(std::sin(kPi * (i + 0.5) / 256.0));
  for (int32_t i = 0; i < n; ++i) {
    a[i] = float(9000.0 * std::sin(i * 0.07));
    b[i] = float(7000.0 * std::sin(i * 0.07 + 0.1));
  }
  // A process-wide switch, so it is set before the timed loop and turned on again after it for the
  // benchmarks that follow.
  vectorCopyEnabled.store(state.range(0) != 0 ? 1 : 0);
  for (auto _ : state) {
    limitToSpectrumFrames(workspace, n, a.data(), b.data(), 1.0f, out.data(), window.data(),
                          work.data());
    benchmark::DoNotOptimize(out[9]);
  }
  vectorCopyEnabled.store(1);
  alignedFree(workspace);
  // All 4,096 samples count here, since one call covers the whole stretch rather than one hop.
  perSample(state, double(n), 1e9 / 48000.0);
}
BENCHMARK(BM_LimitToSpectrumFrames)->Arg(0)->Arg(1)->ArgName("x4");

}  // namespace

}  // namespace quillon

// Expands to main, so it must stand outside the namespaces; the BENCHMARK lines have registered
// their functions before main starts.
BENCHMARK_MAIN();
