// Time of one kernel call over its frame length (ns per frame sample) for
// members of each group and kind, at frames of 4,096 and 1,024 samples with
// a half overlap. The expander (001) is called as the selection calls it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "multiband/kernels/kernel_members.h"
#include "multiband/stage/kernel_selection.h"
#include "multiband/stage/multiband_gain.h"

namespace quillon {

namespace {

struct MemberSettings {
  int32_t number;
  float feedback, continuousRelease, lookAheadMs;
  bool fast, dynamic, limitFirst;
};

constexpr MemberSettings kMembers[] = {
    {1, 0.0f, 0.0f, 0.0f, false, false, false},  // expander
    {2, 0.0f, 0.0f, 3.0f, true, true, false},   {15, 0.0f, 0.0f, 0.0f, false, false, false},
    {41, 1.0f, 0.0f, 3.0f, true, true, true},   {45, 1.0f, 0.0f, 3.0f, false, true, true},
    {106, 0.5f, 0.5f, 3.0f, true, true, true},
};

void member(benchmark::State& state) {
  const MemberSettings& m = kMembers[state.range(0)];
  const auto n = static_cast<int32_t>(state.range(1));
  auto gc = std::make_unique<WidebandGain>(0);
  std::vector<float> signal(2 * kBandRow), level(2 * kBandRow), ahead(2 * kBandRow),
      held(2 * kBandRow);
  // Programme-like level: a quiet bed, loud bursts and noise, in the
  // processing range.
  uint32_t s = 1;
  for (int32_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const float noise = static_cast<float>(s >> 8) / 16777216.0f;
    const float v = ((i / 300) % 3 == 1 ? 20000.0f : 2000.0f) * (0.5f + noise);
    level[static_cast<size_t>(i)] = level[static_cast<size_t>(kBandRow + i)] = v;
  }
  const std::vector<float> levelRow(level.begin(), level.begin() + n);
  gc->blockSize = gc->frameSize = n;
  gc->overlap = n / 2;
  gc->sampleRate = 48000.0f;
  gc->bandSignal = signal.data();
  gc->levelSignal = level.data();
  gc->kernelLevel = ahead.data();
  gc->levelEnvelope = held.data();
  gc->densityFactor = 1.0f;
  const std::vector<float> window(kBandRow, 1.0f);
  gc->frameWindow = window.data();
  DynamicsBandSettings& b = gc->ownBand;
  CompressorSettings& h = gc->ownSettings;
  b.feedback = m.feedback;
  b.limitBeforeCompress = m.limitFirst;
  b.limit = 12000.0f;
  b.knee = 6.0f;
  h.continuousRelease = m.continuousRelease;
  h.lookAheadTime = m.lookAheadMs;
  h.fastAttackEnabled = m.fast;
  h.dynamicReleaseSpeed = m.dynamic ? 0.5f : 1.0f;
  h.dynamicReleaseTo0dB = m.dynamic ? 0.5f : 0.0f;
  h.expanderMode = m.number == 1;
  for (int32_t i = 0; i < 130; ++i) {
    gc->ratioCurve[i] = std::pow(static_cast<float>(i) / 128.0f, 0.75f);
    gc->kneeCurve[i] = gc->ratioCurve[i];
  }
  gc->prepareKernels();
  const int32_t cell = kernelCell(kernelFeatures(h, 0));
  if (m.number != 1 && kernelMemberOf(cell) != m.number) {
    state.SkipWithError("settings do not reach the member");
    return;
  }
  const MultibandKernel kernel = kKernelDispatch[static_cast<size_t>(cell)];
  int32_t ch = 0;
  for (auto _ : state) {
    std::memcpy(signal.data() + ch * kBandRow, levelRow.data(), sizeof(float) * n);
    std::memcpy(held.data() + ch * kBandRow, levelRow.data(), sizeof(float) * n);
    if (m.number == 1) {
      multibandKernelExpander(*gc, ch, 0);
    } else {
      kernel(*gc, ch, 0, gc->kernelArgs());
    }
    benchmark::DoNotOptimize(signal.data());
    ch ^= 1;
  }
  // Seconds of CPU time per frame sample (shown with its SI prefix, n).
  state.counters["per_sample"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.SetLabel(m.number == 1 ? "MultibandKernel_001" : multibandKernelName(cell));
}

}  // namespace

BENCHMARK(member)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {4096, 1024}});

}  // namespace quillon
