// The live composite carriers with RDS, per composite sample at 192 kHz:
// pilot, stereo subcarrier, the RDS and RDS2 carriers, the four biphase
// envelopes and the RDS bit clock with its encoder bits (groups built ahead
// by the encoder's own thread). Budget: 200 ns per sample (4 % of a core at
// 192 kHz); the product's 1 GHz ARM core wants 5-10 times that room.
#include <benchmark/benchmark.h>

#include "dsp/block_fft_filter.h"
#include "dsp/fft.h"
#include "fm/rds/rds_control.h"
#include "fm/rds/rds_modulator.h"

namespace quillon {

namespace {

constexpr double kRate = 192000.0;
constexpr int kBlock = 8192;

void BM_RdsLiveCarriers(benchmark::State& state) {
  RdsControl rds;
  rds.setPs("BENCH FM");
  rds.setRt("A RadioText long enough to fill several groups of the sequence");
  rds.init();
  initCarrierClock(rds.modulator.clock, static_cast<float>(kRate));
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      CarrierSample s;
      stepLiveCarrier(rds.modulator, true, &s);
      sink += s.pilot + s.rds * s.envelope[0] + s.rds2[0] * s.envelope[1] +
              s.rds2[1] * s.envelope[2] + s.rds2[2] * s.envelope[3];
    }
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["ns_per_sample"] = benchmark::Counter(
      kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 200.0;
}
BENCHMARK(BM_RdsLiveCarriers);

// What the composite step does per sample at 192 kHz: the carriers from the
// table, the four envelopes through their FFT low-passes, the data terms.
void BM_RdsTableCarriersWithEnvelopeFilters(benchmark::State& state) {
  createFftSetups();
  RdsControl rds;
  rds.setPs("BENCH FM");
  rds.setRt("A RadioText long enough to fill several groups of the sequence");
  rds.init();
  initCarrierClock(rds.modulator.clock, static_cast<float>(kRate));
  rds.modulator.buildTable(static_cast<float>(kRate));
  BlockFftFilter filters[4];
  for (BlockFftFilter& f : filters) {
    f.upperEdge = 2400.0f;
    f.sampleRate = static_cast<float>(kRate);
    f.init();
  }
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      CarrierSample s;
      stepTableCarrier(rds.modulator, true, &s);
      for (int d = 0; d < 4; ++d) s.envelope[d] = filters[d].processSample(s.envelope[d]);
      sink += s.pilot + s.rds * s.envelope[0] + s.rds2[0] * s.envelope[1] +
              s.rds2[1] * s.envelope[2] + s.rds2[2] * s.envelope[3];
    }
    benchmark::DoNotOptimize(sink);
  }
  for (BlockFftFilter& f : filters) f.free();
  releaseFftSetups();
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["ns_per_sample"] = benchmark::Counter(
      kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 200.0;
}
BENCHMARK(BM_RdsTableCarriersWithEnvelopeFilters);

}  // namespace

}  // namespace quillon
