// Gain kernels of families B to E: time per control-rate sample of one
// fully featured member of each family (limited release, power detection,
// shaping, gate, direction guard), for one band and for five bands.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dynamics/kernels_be/kernel_be_lanes.h"
#include "dynamics/kernels_be/kernel_be_law.h"

namespace quillon {

namespace {

constexpr int kBlock = 1024;  // control-rate samples of one block

struct BandSet {
  std::vector<float> detector, gainIn, stepWeight, gainTable, gainTableFb, logTable, releaseRow;
  std::vector<std::vector<float>> out;
  std::vector<KernelBEParams> params;
  std::vector<KernelBEState> states;

  explicit BandSet(int bands)
      : detector(kBlock),
        gainIn(kBlock, 1.0f),
        stepWeight(kBlock, 1.0f),
        gainTable(2050),
        gainTableFb(2050),
        logTable(2049),
        releaseRow(258),
        out(bands, std::vector<float>(kBlock)),
        params(bands),
        states(bands) {
    uint32_t seed = 1;
    for (int i = 0; i < kBlock; ++i) {
      seed = seed * 1664525u + 1013904223u;
      detector[i] = 0.05f + float(seed >> 8) * (1.0f / 16777216.0f) * ((i / 128) % 2 ? 2.0f : 0.2f);
    }
    for (int k = 0; k < 2050; ++k) {
      gainTable[k] = k < 100 ? 1.0f : 100.0f / float(k);
      gainTableFb[k] = gainTable[k];
    }
    for (int k = 0; k < 2049; ++k) logTable[k] = 0.5f * std::log(1.0f + float(k) / 64.0f) - 1.0f;
    for (int k = 0; k < 258; ++k) releaseRow[k] = float(std::pow(0.999, k));
    for (int b = 0; b < bands; ++b) {
      KernelBEParams& p = params[b];
      p.detector = detector.data();
      p.gainIn = gainIn.data();
      p.stepWeight = stepWeight.data();
      p.out = out[b].data();
      p.gainTable = gainTable.data();
      p.gainTableFb = gainTableFb.data();
      p.logTable = logTable.data();
      p.releasePowerRow = releaseRow.data();
      p.levelFloor = 0.01f;
      p.levelFloor2 = 0.0001f;
      p.levelParam = 20.0f;
      p.weight = 1.5f;
      p.weightInverse = 1.0f / 1.5f;
      p.attackRate = 0.05f;
      p.releaseFactor = 0.002f;
      p.releaseStepScaled = 0.02f;
      p.releaseStepInverse = 1.0f / 0.02f;
      p.attackDecay = 0.6f;
      p.releaseDecay = 0.9f;
      p.expReleaseLevel = 0.2f;
      p.linearReleaseShare = 0.5f;
      p.feedbackAmount = 0.3f;
      p.gatedReleaseCoef = 0.95f;
      p.gateThreshold = 0.02f;
      p.gateSlope = 4.0f;
      p.adaptiveRiseOn = true;
      p.adaptiveRise = 0.001f;
      p.adaptiveRate = 0.01f;
      p.adaptiveDecay = 0.01f;
      p.adaptiveLevelStep = 0.2f;
      p.peakBlendA = 0.2f;
      p.peakBlendB = 0.1f;
      p.attackStartFactor = 0.3f;
      p.releaseOnset = 0.7f;
      p.kernelOptions = 3;
      p.compensatedRelease = 0.1f;
      p.crestAllowance = 1.0f;
      p.powerReleaseBoost = 0.5f;
      p.releaseLimit = 0.001f;
      p.releaseLimitRise = 0.01f;
      p.releaseOilEffect = 2.0f;
      p.releaseOilRise = 0.01f;
      p.attackLimit = 0.001f;
      p.attackOilEffect = 3.0f;
      p.attackOilRise = 0.02f;
      states[b] = KernelBEState{{0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1}, 0.1f};
    }
  }
};

template <KernelFamily F>
void familyKernel(benchmark::State& state) {
  constexpr KernelBESwitches s = [] {
    KernelBESwitches k;
    k.attackCap = attackCapOf(F);
    k.exponentialRelease = exponentialReleaseOf(F);
    k.limitedRelease = true;
    k.group = kGroupW;
    k.shaping = true;
    k.rmsWindow = true;
    return k;
  }();
  const int bands = int(state.range(0));
  BandSet set(bands);
  for (auto _ : state) {
    for (int b = 0; b < bands; ++b) kernelBESegment<s>(set.params[b], set.states[b], 0, kBlock);
    benchmark::DoNotOptimize(set.out.back().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kBlock) * bands);
}

BENCHMARK(familyKernel<kFamilyB>)->Arg(1)->Arg(5);
BENCHMARK(familyKernel<kFamilyC>)->Arg(1)->Arg(5);
BENCHMARK(familyKernel<kFamilyD>)->Arg(1)->Arg(5);
BENCHMARK(familyKernel<kFamilyE>)->Arg(1)->Arg(5);

// The member the multiband presets' bands run (family B, group R, gated,
// the run-time options off), its bands one after the other and side by side
// in vector lanes (x86-64): the time per control-rate sample of one band.
// Side by side the budget is 6 ns a band's sample on x86-64 (the factory
// chain's multiband stage runs about a million band samples a second of
// audio, five lanes at a time: 0.6 % of a core); with a gather per lane
// element it took 10 ns on this project's AMD machine, 4.3-4.4 ns with
// each lane's table pair in one load and the rows transposed.
constexpr KernelBESwitches kBandMember{};

BandSet bandMemberSet(int bands) {
  BandSet set(bands);
  for (KernelBEParams& p : set.params) {
    p.adaptiveRiseOn = false;
    p.kernelOptions = 0;
  }
  return set;
}

void bandsOneByOne(benchmark::State& state) {
  const int bands = int(state.range(0));
  BandSet set = bandMemberSet(bands);
  for (auto _ : state) {
    for (int b = 0; b < bands; ++b)
      kernelBESegment<kBandMember>(set.params[b], set.states[b], 0, kBlock);
    benchmark::DoNotOptimize(set.out.back().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kBlock) * bands);
}
BENCHMARK(bandsOneByOne)->Arg(5);

#if QL_KERNEL_BE_LANES
void bandsSideBySide(benchmark::State& state) {
  const int bands = int(state.range(0));
  BandSet set = bandMemberSet(bands);
  const KernelBEParams* p[kKernelBELanes];
  float* words[kKernelBELanes];
  float* outs[kKernelBELanes];
  float levels[kKernelBELanes];
  for (int b = 0; b < bands; ++b) {
    p[b] = &set.params[b];
    words[b] = set.states[b].word;
    outs[b] = set.out[b].data();
    levels[b] = set.states[b].level;
  }
  for (auto _ : state) {
    kernelBELanesRun<kBandMember>(p, words, levels, outs, bands, 0, kBlock);
    benchmark::DoNotOptimize(set.out.back().data());
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * bands,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["budget_ns"] = 6.0;
  state.SetItemsProcessed(state.iterations() * int64_t(kBlock) * bands);
}
BENCHMARK(bandsSideBySide)->Arg(5);
#endif

}  // namespace

}  // namespace quillon
