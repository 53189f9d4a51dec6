// Cost of the dynamics blocks at 48 kHz stereo, frames of 4,096 with half
// overlap: the time of one block, its time per sample frame of the hop and
// its share of one core (the hop's real time). Budgets on x86-64: 2 % of a
// core for a light block, 10 % for the classic multiband and the noise gate
// (the 32-bit ARM target is five to ten times slower).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/analysis/voice_detector.h"
#include "blocks/dynamics/agc2.h"
#include "blocks/dynamics/agc_stage.h"
#include "blocks/dynamics/mb2_stage.h"
#include "blocks/dynamics/noise_gate.h"
#include "blocks/dynamics/preemphasis_limiter.h"
#include "blocks/dynamics/singleband_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/stereo.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kOrder = 12, kFrame = 1 << kOrder, kOverlap = kFrame / 2;
constexpr double kRate = 48000.0;

struct Bench {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  std::unique_ptr<ProcessingSettings> r = std::make_unique<ProcessingSettings>();
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride, 0.0f);
  std::vector<float> pairs = std::vector<float>(2 * kFrame), out = std::vector<float>(2 * kFrame);
  std::vector<float> block = std::vector<float>(kWorkspaceBlockBytes / sizeof(float));
  std::vector<float> work = std::vector<float>(kFftWorkBytes / sizeof(float));
  std::vector<float> spare = std::vector<float>(65536);
  FftWorkspace ws{};
  Bench() {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    g.windows = &windows;
    g.pool = pool.get();
    g.update(kFrame, kOverlap, kOrder, float(kRate));
    ws = {block.data(), work.data()};
    settings();
  }
  ~Bench() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  void settings() {
    ProcessingSettings& s = *r;
    storeSetting(s.PARAM_Singleband_compr_maxvol, 1.5f);
    storeSetting(s.PARAM_Singleband_compr_upspeed, 0.0001f);
    storeSetting(s.PARAM_Singleband_compr_downspeed, 0.05f);
    storeSetting(s.PARAM_NoiseLevel, 1.0f);
    for (float* b : {&s.PARAM_NoiseGate_Band1, &s.PARAM_NoiseGate_Band2, &s.PARAM_NoiseGate_Band3,
                     &s.PARAM_NoiseGate_Band4, &s.PARAM_NoiseGate_Band5, &s.PARAM_NoiseGate_Band6,
                     &s.PARAM_NoiseGate_Band7})
      storeSetting(*b, 1.0f);
    storeSetting(s.PARAM_VoiceDetection_VoiceMonoOn, uint8_t{1});
    storeSetting(s.PARAM_VoiceDetection_VoiceSibilanceOn, uint8_t{1});
    storeSetting(s.PARAM_VoiceDetection_mono_adjust_time_seconds, 3.0f);
    storeSetting(s.PARAM_VoiceDetection_VoiceVowelsStart, 100.0f);
    storeSetting(s.PARAM_VoiceDetection_VoiceVowelsStop, 1500.0f);
    storeSetting(s.PARAM_VoiceDetection_VoiceSiliblesStart, 5000.0f);
    storeSetting(s.PARAM_VoiceDetection_VoiceSiliblesStop, 10000.0f);
    storeSetting(s.PARAM_VoiceDetection_threshold_vocals, 0.8f);
    storeSetting(s.PARAM_VoiceDetection_threshold_sillables, 0.8f);
    storeSetting(s.PARAM_VoiceDetection_sil_multiplier, 1.5f);
    storeSetting(s.PARAM_VoiceDetection_time_to_move_top_sliders_seconds, 0.3f);
    storeSetting(s.PARAM_VoiceDetection_voice_threshold, 0.6f);
    storeSetting(s.PARAM_VoiceDetection_music_threshold, 0.8f);
    storeSetting(s.PARAM_VoiceDetection_voice_decided_speed_seconds, 1.0f);
    storeSetting(s.PARAM_DualbandDrive, 1.0f);
    storeSetting(s.PARAM_DualbandVol1, 10000.0f);
    storeSetting(s.PARAM_Dualband_Ratio, 1000.0f);
    storeSetting(s.PARAM_Dualband_UseTwoBands, int32_t{3});
    storeSetting(s.PARAM_DualbandAtt1, 2e-5f);
    storeSetting(s.PARAM_DualbandDec1, 5e-4f);
    storeSetting(s.PARAM_DualbandAtt2, 2e-5f);
    storeSetting(s.PARAM_DualbandDec2, 5e-4f);
    storeSetting(s.PARAM_Dualband_RemoveRemainingPeaksAbove, 2.0f);
    storeSetting(s.PARAM_Dualband_RemoveRemainingPeaksAbove2, 2.0f);
    storeSetting(s.PARAM_Dualband_HighsRelativeVolume, 1.0f);
    storeSetting(s.PARAM_Dualband_VeryHighsMaxRelativeVolume, 1.0f);
    storeSetting(s.PARAM_Dualband_HighsMaxRelativeVolume, 1.0f);
    storeSetting(s.PARAM_Dualband_ChannelSeparation, 1.0f);
    storeSetting(s.PARAM_AgcBlockLatencySize, int32_t{16384});
    storeSetting(s.PARAM_PreCompBass_MaxRelVolume, 0.5f);
    storeSetting(s.PARAM_PreCompBass_UpSpeed, 1e-4f);
    storeSetting(s.PARAM_PreCompBass_DownSpeed, 1e-2f);
    storeSetting(s.PARAM_PreCompBass_RemoveRemainingPeaksAbove, 2.0f);
    storeSetting(s.PARAM_MAIN_loudness_deesser, 16384.0f);
    const float freqs[10] = {50, 120, 250, 500, 1000, 2000, 4000, 7000, 11000, 16000};
    float* const f[10] = {&s.PARAM_Multiband_Freq1, &s.PARAM_Multiband_Freq2,
                          &s.PARAM_Multiband_Freq3, &s.PARAM_Multiband_Freq4,
                          &s.PARAM_Multiband_Freq5, &s.PARAM_Multiband_Freq6,
                          &s.PARAM_Multiband_Freq7, &s.PARAM_Multiband_Freq8,
                          &s.PARAM_Multiband_Freq9, &s.PARAM_Multiband_Freq10};
    float* const v[10] = {&s.PARAM_MultibandVol1, &s.PARAM_MultibandVol2, &s.PARAM_MultibandVol3,
                          &s.PARAM_MultibandVol4, &s.PARAM_MultibandVol5, &s.PARAM_MultibandVol6,
                          &s.PARAM_MultibandVol7, &s.PARAM_MultibandVol8, &s.PARAM_MultibandVol9,
                          &s.PARAM_MultibandVol10};
    float* const a[10] = {&s.PARAM_MultibandAtt1, &s.PARAM_MultibandAtt2, &s.PARAM_MultibandAtt3,
                          &s.PARAM_MultibandAtt4, &s.PARAM_MultibandAtt5, &s.PARAM_MultibandAtt6,
                          &s.PARAM_MultibandAtt7, &s.PARAM_MultibandAtt8, &s.PARAM_MultibandAtt9,
                          &s.PARAM_MultibandAtt10};
    for (int32_t b = 0; b < 10; ++b) {
      storeSetting(*f[b], freqs[b]);
      storeSetting(*v[b], 3000.0f);
      storeSetting(*a[b], 1e-4f);
    }
    storeSetting(s.PARAM_MultibandFinalLimiterValue, 1.0f);
    storeSetting(s.PARAM_MultibandEnableClipping, uint8_t{1});
    storeSetting(s.PARAM_MultibandClip5, 1.2f);
  }
  void fill() {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kFrame; ++i)
        rows[c * kChannelRowStride + i] =
            8000.0f * std::sin(0.013f * float(i) + c) + 2000.0f * std::sin(0.41f * float(i));
    mergeStereo(rows.data(), rows.data() + kChannelRowStride, pairs.data(), kFrame);
  }
  StageCall call(bool interleaved) {
    StageCall c{};
    c.geometry = &g;
    c.workspace = c.plainWorkspace = &ws;
    c.staticBuffer = spare.data();
    c.pool = pool.get();
    c.in = interleaved ? pairs.data() : rows.data();
    c.out = interleaved ? out.data() : rows.data();
    c.pairs = interleaved ? 1 : 0;
    c.n = kFrame;
    c.channels = 2;
    return c;
  }
};

void report(benchmark::State& state) {
  const double hop = kFrame - kOverlap;
  state.counters["ns_per_frame"] = benchmark::Counter(
      double(state.iterations()) * hop, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["core_share"] =
      benchmark::Counter(double(state.iterations()) * hop / kRate,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Stage, bool Interleaved>
void runStage(benchmark::State& state, Stage& stage, Bench& b) {
  stage.bindSettings(b.r.get());
  for (auto _ : state) {
    b.fill();
    StageCall c = b.call(Interleaved);
    stage.process(c);
    benchmark::DoNotOptimize(c.out);
  }
  report(state);
}

void BM_Singleband(benchmark::State& state) {
  Bench b;
  SinglebandStage stage;
  runStage<SinglebandStage, false>(state, stage, b);
}
void BM_NoiseGate(benchmark::State& state) {
  Bench b;
  NoiseGate stage(NoiseGate::Instance::kFrontEnd);
  runStage<NoiseGate, false>(state, stage, b);
}
void BM_VoiceDetector(benchmark::State& state) {
  Bench b;
  VoiceDetector stage;
  runStage<VoiceDetector, false>(state, stage, b);
}
void BM_ClassicMultiband(benchmark::State& state) {
  Bench b;
  Mb2Stage stage;
  runStage<Mb2Stage, false>(state, stage, b);
}
void BM_AgcThreeBands(benchmark::State& state) {
  Bench b;
  AgcStage stage;
  runStage<AgcStage, true>(state, stage, b);
}
void BM_BassAgc(benchmark::State& state) {
  Bench b;
  Agc2 stage;
  runStage<Agc2, true>(state, stage, b);
}
void BM_DeesserOnePass(benchmark::State& state) {
  Bench b;
  PreemphasisLimiter stage(PreemphasisLimiter::Form::kOnePass);
  runStage<PreemphasisLimiter, true>(state, stage, b);
}

}  // namespace

BENCHMARK(BM_Singleband)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoiseGate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceDetector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicMultiband)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgcThreeBands)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BassAgc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeesserOnePass)->Unit(benchmark::kMicrosecond);

}  // namespace quillon
