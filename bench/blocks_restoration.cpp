// The input high-pass, the equaliser, the compressor routine (single-band
// configuration) and the stage spectrum recorder on stereo frames of 4,096
// samples at 48 kHz with half overlap. Counters: ns per sample frame (new
// samples, N - t per call) and the share of one core the block takes in
// real time, in per cent (budget on x86-64: 2 % for these light blocks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/compressor/history_block.h"
#include "blocks/restoration/equalizer.h"
#include "blocks/restoration/highpass_block.h"
#include "blocks/restoration/spectrum_history.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// Sets the frame geometry's rate and also turns frame lengths into seconds in the core_percent
// counter, so the two must stay the same value.
constexpr float kRate = 48000.0f;

// The fixture each benchmark builds before its timed loop. The geometry points at this object's
// own windows and the destructor frees the buffers, so it has to be used in place, not copied.
struct BenchFrames {
  WindowSet windows{};
  FrameGeometry g{};
  FftWorkspace workspace{nullptr, nullptr};
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride + 64);

  BenchFrames() {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    g.windows = &windows;
    // The order goes with the size: 4096 is 2^12. An overlap of 2048 leaves 2048 new samples per
    // call.
    g.update(4096, 2048, 12, kRate);
    workspace.work = allocWorkBuffer();
    refill();
  }
  ~BenchFrames() {
    alignedFree(workspace.work);
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  // Writes one row per channel, kChannelRowStride apart. At 48 kHz the slow tone is about 76 Hz in
  // the first channel and twice that in the second; the 2.8 kHz tone is common to both. The sum
  // stays within 11000.
  void refill() {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < 4096; ++i)
        rows[c * kChannelRowStride + i] =
            float(8000.0 * std::sin(0.01 * i * (c + 1)) + 3000.0 * std::sin(0.37 * i));
  }
};

// An inverted rate is elapsed time divided by iterations times the value given. With 2048 new
// samples, a call of 426.7 us gives 426.7e-6 / 2.048e-6 = 208 ns per sample frame, and 426.7e-6 /
// (2048 / 48000 / 100) = 1 per cent of a core.
void setCounters(benchmark::State& state, int32_t advance) {
  state.SetItemsProcessed(state.iterations() * advance);
  using C = benchmark::Counter;
  state.counters["ns_per_frame"] = C(advance * 1e-9, C::kIsIterationInvariantRate | C::kInvert);
  state.counters["core_percent"] =
      C(advance / kRate / 100.0, C::kIsIterationInvariantRate | C::kInvert);
}

void highpass(benchmark::State& state) {
  BenchFrames f;
  HighpassBlock block;
  block.setOrder(static_cast<int32_t>(state.range(0)));
  block.corner = 40.0f;
  uint8_t toggle = 0;
  for (auto _ : state) {
    block.process(&f.g, f.rows.data(), 2, &toggle);
    // Makes the compiler treat the samples written as observed, so the work cannot be optimised
    // away.
    benchmark::ClobberMemory();
  }
  setCounters(state, f.g.advance);
}

void equalizer(benchmark::State& state) {
  BenchFrames f;
  auto curve = std::make_unique<CurveBlock>();
  // A sawtooth from -6 to 6 that restarts every 13 points: point 12 is 6, point 13 is -6 again.
  for (int32_t i = 0; i < FilterDesign::kPoints; ++i) curve->points[i] = float(i % 13) - 6.0f;
  curve->count = 1;
  Equalizer eq(0, 0);
  eq.bindCurve(curve.get());
  uint8_t toggle = 0;
  for (auto _ : state) {
    eq.process(&f.workspace, &f.g, f.rows.data(), 2, &toggle);
    benchmark::ClobberMemory();
  }
  setCounters(state, f.g.advance);
}

void compressor(benchmark::State& state) {
  BenchFrames f;
  HistoryOwnerBlock owner;
  // A reference into the owner's state, so the owner must outlive the loop.
  HistoryBlock& s = *owner.state();
  s.targetLevel[0] = s.targetLevel[1] = 3000.0f;
  s.kernelBlockLength = static_cast<int32_t>(state.range(0));
  std::vector<float> pairs(2 * 4096), out(2 * 4096);
  // The compressor takes interleaved pairs, not channel rows; converting here keeps that cost out
  // of the timing.
  for (int32_t i = 0; i < 4096; ++i) {
    pairs[2 * i] = f.rows[i];
    pairs[2 * i + 1] = f.rows[kChannelRowStride + i];
  }
  for (auto _ : state) {
    runCompressorStage(&s, &f.workspace, &f.g, 0.0f, pairs.data(), pairs.data(), out.data(), 4096,
                       0);
    benchmark::ClobberMemory();
  }
  setCounters(state, f.g.advance);
}

void stageSpectrum(benchmark::State& state) {
  BenchFrames f;
  auto history = std::make_unique<SpectrumHistory>();
  history->rowPowerMode = 1;
  std::vector<float> work(4096 + 8);
  for (auto _ : state) {
    recordStageSpectrum(history.get(), &f.g, work.data(), f.workspace.work, f.rows.data(), 64);
    benchmark::ClobberMemory();
  }
  setCounters(state, f.g.advance);
}

BENCHMARK(highpass)->Arg(2)->Arg(8);
BENCHMARK(equalizer);
// One kernel block length above the 4096-sample frame and one below it.
BENCHMARK(compressor)->Arg(16384)->Arg(512);
BENCHMARK(stageSpectrum);

}  // namespace

}  // namespace quillon
