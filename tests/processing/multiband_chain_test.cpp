// The multiband stages in the chain: which object each slot holds, the
// user's reset actions and the band display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blocks/filter_stages.h"
#include "blocks/restoration/bass_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dynamics/binned_median.h"
#include "dynamics/channel_finish.h"
#include "multiband/stage/korb_compressor.h"
#include "multiband/stage/multiband_compressor.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/collect_thread.h"
#include "processing/display/display_sources.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "processing/display/sources.h"
#include "processing/frame_work.h"
#include "processing/multiband_views.h"
#include "processing/path_driver.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

struct Built {
  FrameWork fw;
  std::unique_ptr<ChainStages> stages;
  explicit Built(bool lowLatency) : fw(lowLatency), stages(buildChainStages(fw)) {}
  MultibandCompressor* multiband(StageSlot slot) const {
    return dynamic_cast<MultibandCompressor*>(stages->slots[slot]);
  }
};

TEST(MultibandInChain, EachStageRunsItsObject) {
  struct Row {
    StageSlot slot;
    int32_t jobBase;
  } rows[] = {{kSlotMultibandNd, 20},   {kSlotMultibandPe, 80},   {kSlotMultibandBass, 90},
              {kSlotMicMultiband, 100}, {kSlotMultibandAgc, 110}, {kSlotMultiband1, 30},
              {kSlotMultiband2, 60}};
  for (bool lowLatency : {false, true}) {
    Built b(lowLatency);
    for (const Row& r : rows) {
      MultibandCompressor* m = b.multiband(r.slot);
      ASSERT_NE(m, nullptr) << r.slot << (lowLatency ? " low latency" : " normal");
      EXPECT_EQ(m->jobBase(), r.jobBase);
      EXPECT_EQ(b.stages->kinds[r.slot].compressor, m) << "the chain calls it as a compressor";
    }
    for (StageSlot s : {kSlotPostAgcGain, kSlotSecondSinglebandGain})
      EXPECT_NE(dynamic_cast<WidebandGain*>(b.stages->slots[s]), nullptr) << s;
  }
}

TEST(MultibandInChain, ResetActionsReachTheirStages) {
  Built b(false);
  struct Row {
    int32_t reason;
    int32_t asked;
  } rows[] = {{kMultibandResetMenu, 5},
              {kMultibandResetPresetLoad, 2},
              {kMultibandResetAll, 5},
              {20464, 1},
              {20473, 1},
              {20474, 0},
              {21115, 1},
              {21342, 1},
              {12345, 0}};
  for (const Row& r : rows)
    EXPECT_EQ(resetMultibandStates(b.stages.get(), r.reason), r.asked) << r.reason;
  EXPECT_EQ(resetMultibandStates(nullptr, kMultibandResetMenu), 0);
}

// After a block of Multiband 1 the band display reads its band count, its
// fresh curves (once), and responses that add up to the drive.
TEST(MultibandInChain, BandDisplayShowsTheStagesCurves) {
  Built b(false);
  MultibandCompressor* m = b.multiband(kSlotMultiband1);
  ASSERT_NE(m, nullptr);
  createFftSetups();
  WindowSet windows{};
  allocThreadBuffers(&windows, false);
  auto pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  g.windows = &windows;
  g.pool = pool.get();
  g.update(4096, 2048, 12, 48000.0f);
  m->settings().bandCount = 4;
  m->settings().scale = 2.0f;
  std::vector<float> rows(2 * kChannelRowStride, 100.0f);
  m->run(g, nullptr, 2, false, rows.data(), 2);

  BandSource source;
  EXPECT_FALSE(readBandDisplay(b.stages.get(), 12345, source));
  ASSERT_TRUE(readBandDisplay(b.stages.get(), 20477, source));  // Multiband 1's display
  EXPECT_EQ(source.changed.exchange(0), 1);
  EXPECT_EQ(source.bandCount, 4);
  EXPECT_FLOAT_EQ(source.sampleRate, 48000.0f);
  EXPECT_FLOAT_EQ(source.referenceLevel, 2.0f);
  EXPECT_EQ(source.responseCount, 2049);
  for (int32_t k = 0; k < source.responseCount; k += 64) {
    double sum = 0;
    for (int32_t band = 0; band < 4; ++band)
      sum += double(source.responses[0][band][k]) * source.responses[1][band][k];
    EXPECT_NEAR(sum, 2.0, 1e-5) << k;
  }
  ASSERT_TRUE(readBandDisplay(b.stages.get(), 20477, source));
  EXPECT_EQ(source.changed.load(), 0) << "unchanged curves are not announced again";
  freeWindowSet(&windows);
  releaseFftSetups();
}

// The whole normal path with Multiband 1 switched on by its settings: a
// 100 Hz tone 20 dB over band 0's threshold and a 3 kHz tone under band 3's.
// At ratio 4 the static curve takes the loud band (1000 / 10000)^(1 - 1/4),
// -15 dB, under what the same path gives with Multiband 1 off; a compressor
// following the tone with its attack and release holds it between that and
// 6 dB down. The quiet band keeps its level. Switched off, the path passes
// the tones at their own levels.
struct NormalPath {
  // First: the frame work and its stages are made with the transforms' set-ups
  // in place (a stage made without them never runs its spectral part).
  struct FftSetups {
    FftSetups() { createFftSetups(); }
    ~FftSetups() { releaseFftSetups(); }
  } fftSetups;
  std::unique_ptr<ProcessingSettings> record = std::make_unique<ProcessingSettings>();
  CommonBase base;
  PathSettings settings;
  std::unique_ptr<FrameWork> fw = std::make_unique<FrameWork>(false);
  std::unique_ptr<CollectThread> path;
  NormalDriver driver;
  InputGroups groups;

  NormalPath() {
    base.settings = record.get();
    path = std::make_unique<CollectThread>(&base, false);
    settings.processingThreads = 1;
    settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, 1, 1};
    path->frameWork.store(fw.get());
    driver.path = path.get();
    driver.settings = &settings;
    fillDitherTable(driver.dither);
  }
  ~NormalPath() {
    path->stop();
    fw->stopChains();
    base.settings = nullptr;
  }
  // `mic`, when given, is the microphone input (input C) of `micChannels`
  // interleaved channels, as many frames as `in`.
  std::vector<float> run(const std::vector<float>& in, const std::vector<float>* mic = nullptr,
                         int32_t micChannels = 2) {
    std::vector<float> out = in;
    const int32_t channels[4] = {2, 0, mic ? micChannels : 0, 0};
    const int frames = static_cast<int>(in.size() / 2);
    for (int at = 0; at < frames; at += 960) {
      const int n = std::min(960, frames - at);
      const float* sources[4] = {&out[2 * at], nullptr, mic ? &(*mic)[micChannels * at] : nullptr,
                                 nullptr};
      groups.load(sources, n, channels);
      runNormalDriver(driver, groups, true, n, 48000.0f);
      std::memcpy(&out[2 * at], groups.buffer[0], sizeof(float) * 2 * n);
    }
    return out;
  }
};

// Five bands around 100, 300, 1,000, 3,000 and 9,000 Hz, threshold 1,000,
// ratio 4, peak detection, limiter out of the way.
void multiband1Record(ProcessingSettings& r, bool on) {
  r.PARAM_PreAmp = 1.0f;
  r.PARAM_PreAmp = 1.0f;
  r.PARAM_multiband3_on = on ? 1 : 0;
  r.PARAM_Multiband34_Type12 = 1;
  r.PARAM_Multiband3_Drive = 1.0f;
  r.PARAM_Multiband3_Bands = 5;
#define QL_MB1_BAND(b, f)                               \
  r.PARAM_Multiband3_Freq_band##b = f;                  \
  r.PARAM_Multiband3_threshold_band##b = 1000.0f;       \
  r.PARAM_Multiband3_ratio_band##b = 4.0f;              \
  r.PARAM_Multiband3_downspeed_band##b = 5.0f;          \
  r.PARAM_Multiband3_upspeed_band##b = 100.0f;          \
  r.PARAM_Multiband3_amplification_out_band##b = 1.0f;  \
  r.PARAM_Multiband3_clip_band##b = 3.0e6f;             \
  r.PARAM_Multiband3_channel_separation_band##b = 1.0f; \
  r.PARAM_Multiband3_steepness_right_band##b = 24.0f
  QL_MB1_BAND(0, 100.0f);
  QL_MB1_BAND(1, 300.0f);
  QL_MB1_BAND(2, 1000.0f);
  QL_MB1_BAND(3, 3000.0f);
  QL_MB1_BAND(4, 9000.0f);
#undef QL_MB1_BAND
  r.PARAM_Multiband3_steepness_left_band1 = r.PARAM_Multiband3_steepness_left_band2 = 24.0f;
  r.PARAM_Multiband3_steepness_left_band3 = r.PARAM_Multiband3_steepness_left_band4 = 24.0f;
  r.PARAM_Multiband3_steepness_left_band1 = r.PARAM_Multiband3_steepness_left_band2 = 24.0f;
  r.PARAM_Multiband3_steepness_left_band3 = r.PARAM_Multiband3_steepness_left_band4 = 24.0f;
}

// Amplitude of a tone of `hz` in `channel` over the last second, from a
// one-bin DFT in double precision (whole cycles of both tones).
double toneAmplitude(const std::vector<float>& x, double hz, size_t channel = 0) {
  const size_t frames = x.size() / 2, span = 48000, from = frames - span;
  double re = 0, im = 0;
  for (size_t i = 0; i < span; ++i) {
    const double a = 2 * M_PI * hz * double(i) / 48000.0;
    re += x[2 * (from + i) + channel] * std::cos(a);
    im += x[2 * (from + i) + channel] * std::sin(a);
  }
  return 2 * std::hypot(re, im) / double(span);
}

// Four seconds of two tones, the same in both channels.
std::vector<float> twoTones(double loudHz, double quietHz) {
  std::vector<float> in(2 * 4 * 48000);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    const double t = double(i) / 48000.0;
    const float v =
        float(10000.0 * std::sin(2 * M_PI * loudHz * t) + 300.0 * std::sin(2 * M_PI * quietHz * t));
    in[2 * i] = in[2 * i + 1] = v;
  }
  return in;
}

// The loud 100 Hz tone (10,000) over a threshold of 1,000 at ratio 4 and the
// quiet 3 kHz one (300) below it, with the stage off (a) and on (b): off
// passes both; on holds the loud band down, never below the static curve's
// 1000 x (10000 / 1000)^(1/4), and leaves the quiet band alone.
void expectLoudBandHeldQuietBandKept(const std::vector<float>& a, const std::vector<float>& b) {
  const double loudOff = toneAmplitude(a, 100.0), quietOff = toneAmplitude(a, 3000.0);
  EXPECT_NEAR(loudOff, 10000.0, 100.0) << "off, the path passes the loud tone";
  EXPECT_NEAR(quietOff, 300.0, 3.0) << "and the quiet one";
  const double curve = 20 * std::log10(std::pow(1000.0 / 10000.0, 1.0 - 1.0 / 4.0));
  const double loudDb = 20 * std::log10(toneAmplitude(b, 100.0) / loudOff);
  EXPECT_GE(loudDb, curve - 0.5) << "never below the static curve";
  EXPECT_LE(loudDb, -6.0) << "the loud band is held down";
  EXPECT_NEAR(20 * std::log10(toneAmplitude(b, 3000.0) / quietOff), 0.0, 1.0);
}

TEST(MultibandInChain, Multiband1OnTheNormalPathHoldsEachBand) {
  const std::vector<float> in = twoTones(100.0, 3000.0);
  NormalPath off, on;
  multiband1Record(*off.record, false);
  multiband1Record(*on.record, true);
  const std::vector<float> a = off.run(in), b = on.run(in);
  expectLoudBandHeldQuietBandKept(a, b);
}

// Multiband 1's band coupling on the whole normal path, in each kind of
// band: with "Link 2->1" at 100 % (the adaptive kind: its dB link at 0 dB)
// band 0 takes the smaller of its gain and band 1's, so a quiet 100 Hz tone
// falls with a loud 300 Hz one; without it the quiet tone keeps its level.
// (A new record's coupling rows couple each band with itself, and its dB
// links are "none".)
TEST(MultibandInChain, Multiband1LinkPullsTheLowestBandDown) {
  const std::vector<float> in = twoTones(300.0, 100.0);
  struct Row {
    const char* what;
    int32_t type;
  } rows[] = {{"gain computers", 1}, {"engines", 2}, {"adaptive engines", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NormalPath free, linked;
    multiband1Record(*free.record, true);
    multiband1Record(*linked.record, true);
    free.record->PARAM_Multiband34_Type12 = linked.record->PARAM_Multiband34_Type12 = row.type;
    if (row.type == 3) {
      linked.record->PARAM_Multiband4A_dBlink_1_0 = 1.0f;
    } else {
      linked.record->PARAM_Multiband3_link_1_0 = 1.0f;
    }
    const std::vector<float> a = free.run(in), b = linked.run(in);
    const double quietFree = 20 * std::log10(toneAmplitude(a, 100.0) / 300.0);
    const double loudFree = 20 * std::log10(toneAmplitude(a, 300.0) / 10000.0);
    const double quietLinked = 20 * std::log10(toneAmplitude(b, 100.0) / 300.0);
    EXPECT_NEAR(quietFree, 0.0, 1.0) << "band 0 free of band 1";
    EXPECT_LE(loudFree, -6.0);
    EXPECT_LE(quietLinked, quietFree - 4.0) << "linked, band 0 follows band 1 down";
    // Band 1's gain never goes below its static curve, (1000 / 10000)^(3/4).
    EXPECT_GE(quietLinked, 20 * std::log10(std::pow(0.1, 0.75)) - 0.5);
  }
}

// Amplitudes of a tone in the mid, (L + R) / 2, and in the side, (L - R) / 2.
std::pair<double, double> midAndSide(const std::vector<float>& x, double midHz, double sideHz) {
  std::vector<float> mid(x.size()), side(x.size());
  for (size_t i = 0; i < x.size() / 2; ++i) {
    mid[2 * i] = 0.5f * (x[2 * i] + x[2 * i + 1]);
    side[2 * i] = 0.5f * (x[2 * i] - x[2 * i + 1]);
  }
  return {toneAmplitude(mid, midHz), toneAmplitude(side, sideHz)};
}

// Multiband 1's adaptive bands with "Matrix mode" on band 0, on the whole
// normal path: a loud 80 Hz tone in the side (L = -R) and a quiet 60 Hz one
// in the mid. In left and right both channels carry the loud tone and the
// quiet one falls with it; on mid and side the side alone is held down.
TEST(MultibandInChain, Multiband1MatrixBandHoldsTheSideApart) {
  std::vector<float> in(2 * 4 * 48000);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    const double t = double(i) / 48000.0;
    const double mid = 300.0 * std::sin(2 * M_PI * 60.0 * t);
    const double side = 10000.0 * std::sin(2 * M_PI * 80.0 * t);
    in[2 * i] = float(mid + side);
    in[2 * i + 1] = float(mid - side);
  }
  const auto [midIn, sideIn] = midAndSide(in, 60.0, 80.0);
  for (uint8_t matrix : {0, 1}) {
    SCOPED_TRACE(matrix ? "mid and side" : "left and right");
    NormalPath p;
    multiband1Record(*p.record, true);
    p.record->PARAM_Multiband34_Type12 = 3;
    p.record->PARAM_Multiband4A_ADAPTIVE_matrix_band0 = matrix;
    p.record->PARAM_Multiband4A_ADAPTIVE_matrix_lminr_boost_band0 = 1.0f;
    p.record->PARAM_Multiband4A_ADAPTIVE_matrix_threshold_band0 = 1.0f;
    // The two channels' detectors apart ("none"): linked, the loud one
    // holds both down whatever they carry.
    p.record->PARAM_Multiband4_channel_linking_band0 = 32.0f;
    const auto [midOut, sideOut] = midAndSide(p.run(in), 60.0, 80.0);
    const double midDb = 20 * std::log10(midOut / midIn);
    const double sideDb = 20 * std::log10(sideOut / sideIn);
    EXPECT_LE(sideDb, -6.0) << "the loud side is held down";
    if (matrix) {
      EXPECT_NEAR(midDb, 0.0, 1.0) << "the quiet mid keeps its level";
    } else {
      EXPECT_LE(midDb, -4.0) << "the quiet mid falls with the loud side";
    }
  }
}

// The bass equaliser's Auto EQ multiband at both of its places (right after
// the first equaliser place, and between the multibands): one band at
// 100 Hz, threshold 1,000, ratio 4, holds a 100 Hz tone of 10,000 down at
// either place; with another place value, or switched off, it stays out.
void bassAutoEqRecord(ProcessingSettings& r, bool on, int32_t place) {
  r.PARAM_PreAmp = 1.0f;
  r.PARAM_NCME_BASS_on = on ? 1 : 0;
  r.PARAM_NCME_BASS_after_mb1 = place;
  r.PARAM_NCME_BASS_Bands = 1;
  r.PARAM_NCME_BASS_Freq_band0 = 100.0f;
  r.PARAM_NCME_BASS_threshold_band0 = 1000.0f;
  r.PARAM_NCME_BASS_amplification_out_band0 = 1.0f;
  r.PARAM_NCME_BASS_channel_linking_band0 = 1.0f;
  r.PARAM_NCME_BASS_wavessquaredvalue_band0 = 1.0f;
  r.PARAM_NCME_BASS_AttackMultiplier = 1.0f;
  r.PARAM_NCME_BASS_ReleaseMultiplier = 1.0f;
}

TEST(MultibandInChain, BassAutoEqRunsAtBothPlaces) {
  std::vector<float> in(2 * 3 * 48000);
  for (size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = in[2 * i + 1] = float(10000.0 * std::sin(2 * M_PI * 100.0 * double(i) / 48000.0));
  NormalPath off;
  bassAutoEqRecord(*off.record, false, 0);
  const double reference = toneAmplitude(off.run(in), 100.0);
  ASSERT_NEAR(reference, 10000.0, 100.0);
  struct Row {
    int32_t place;
    bool held;
  } rows[] = {{0, true}, {1, true}, {2, false}};
  for (const Row& r : rows) {
    NormalPath on;
    bassAutoEqRecord(*on.record, true, r.place);
    const double db = 20 * std::log10(toneAmplitude(on.run(in), 100.0) / reference);
    if (r.held) {
      EXPECT_LE(db, -3.0) << "place " << r.place;
      EXPECT_GE(db, 20 * std::log10(std::pow(0.1, 0.75)) - 0.5) << "not below the static curve";
    } else {
      EXPECT_NEAR(db, 0.0, 0.1) << "place " << r.place;
    }
  }
}

// The microphone multiband on the whole normal path: the microphone input
// carries the two tones of the Multiband 1 row and is mixed at unity into a
// silent programme. With five bands around 100, 300, 1,000, 3,000 and
// 9,000 Hz, threshold 1,000, ratio 4, the loud 100 Hz tone falls at least
// 6 dB, never below the static curve (1000 / 10000)^(1 - 1/4), and the quiet
// 3 kHz one keeps its level. Switched off, the microphone passes as it is.
void micMultibandRecord(ProcessingSettings& r, bool on) {
  r.PARAM_PreAmp = 1.0f;
  // The first microphone on, at unity fader and level.
  r.PARAM_VOXIL_OutputLevel = 1.0f;
  r.PARAM_MIC_Virtual_0_level = 1.0f;
  r.PARAM_MIC_Virtual_0_on = 1;
  r.microphoneActive[0] = 1;
  r.PARAM_MULTIBAND3_MIC_on = on ? 1 : 0;
  r.PARAM_MULTIBAND3_MIC_Bands = 5;
#define QL_MIC_BAND(b, f)                             \
  r.PARAM_MULTIBAND3_MIC_Freq_band##b = f;            \
  r.PARAM_MULTIBAND3_MIC_threshold_band##b = 1000.0f; \
  r.PARAM_MULTIBAND3_MIC_ratio_band##b = 4.0f;        \
  r.PARAM_MULTIBAND3_MIC_knee_band##b = 0.0f;         \
  r.PARAM_MULTIBAND3_MIC_downspeed_band##b = 5.0f;    \
  r.PARAM_MULTIBAND3_MIC_upspeed_band##b = 100.0f;    \
  r.PARAM_MULTIBAND3_MIC_clip_band##b = 3.0e6f
  QL_MIC_BAND(0, 100.0f);
  QL_MIC_BAND(1, 300.0f);
  QL_MIC_BAND(2, 1000.0f);
  QL_MIC_BAND(3, 3000.0f);
  QL_MIC_BAND(4, 9000.0f);
#undef QL_MIC_BAND
}

TEST(MultibandInChain, MicrophoneMultibandOnTheNormalPathHoldsTheLoudBand) {
  const std::vector<float> mic = twoTones(100.0, 3000.0);
  const std::vector<float> silence(mic.size(), 0.0f);
  NormalPath off, on;
  for (NormalPath* p : {&off, &on}) micMultibandRecord(*p->record, p == &on);
  const std::vector<float> a = off.run(silence, &mic), b = on.run(silence, &mic);
  expectLoudBandHeldQuietBandKept(a, b);
}

// The microphone mix on the whole normal path, set only in the settings
// record, as the value passes leave it: the master fader ("MicPosA"), each
// microphone's level, balance and switch, and the active switch the passes
// derive from the switch and the microphones that exist. Microphone 1
// carries 1 kHz and microphone 2 2.5 kHz, each at 4,000, into a silent
// programme; a microphone reaches the left channel at fader x level x
// min(1, 1 - balance) and the right at fader x level x min(1, 1 + balance).
TEST(MicrophoneMixInChain, FaderLevelBalanceAndSwitchesComeFromTheRecord) {
  constexpr double kTone[2] = {1000.0, 2500.0};
  std::vector<float> mic(2 * 2 * 48000);
  for (size_t i = 0; i < mic.size() / 2; ++i) {
    const double t = double(i) / 48000.0;
    for (size_t c = 0; c < 2; ++c)
      mic[2 * i + c] = float(4000.0 * std::sin(2 * M_PI * kTone[c] * t));
  }
  const std::vector<float> silence(mic.size(), 0.0f);
  struct Row {
    const char* what;
    float position;
    float level[2];
    float balance[2];
    uint8_t on[2];
    uint8_t active[2];
    double left[2];  // amplitude of each microphone's tone in the programme
    double right[2];
  } rows[] = {
      {"both at unity", 1.0f, {1, 1}, {0, 0}, {1, 1}, {1, 1}, {4000, 4000}, {4000, 4000}},
      {"fader at half, -6.02 dB", 0.5f, {1, 1}, {0, 0}, {1, 1}, {1, 1}, {2000, 2000}, {2000, 2000}},
      {"fader +6.02 dB, microphone 2 at -12.04 dB",
       2.0f,
       {1, 0.25f},
       {0, 0},
       {1, 1},
       {1, 1},
       {8000, 2000},
       {8000, 2000}},
      {"microphone 1 full left, microphone 2 half right",
       1.0f,
       {1, 1},
       {-1, 0.5f},
       {1, 1},
       {1, 1},
       {4000, 2000},
       {0, 4000}},
      {"microphone 2 switched off", 1.0f, {1, 1}, {0, 0}, {1, 0}, {1, 0}, {4000, 0}, {4000, 0}},
      {"microphone 2 on but not there", 1.0f, {1, 1}, {0, 0}, {1, 1}, {1, 0}, {4000, 0}, {4000, 0}},
      {"both switched off", 1.0f, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {"fader closed", 0.0f, {1, 1}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NormalPath p;
    ProcessingSettings& r = *p.record;
    r.PARAM_PreAmp = 1.0f;
    r.PARAM_VOXIL_OutputLevel = row.position;
    r.PARAM_MIC_Virtual_0_level = row.level[0];
    r.PARAM_MIC_Virtual_1_level = row.level[1];
    r.PARAM_MIC_Virtual_0_balance = row.balance[0];
    r.PARAM_MIC_Virtual_1_balance = row.balance[1];
    r.PARAM_MIC_Virtual_0_on = row.on[0];
    r.PARAM_MIC_Virtual_1_on = row.on[1];
    r.microphoneActive[0] = row.active[0];
    r.microphoneActive[1] = row.active[1];
    const std::vector<float> out = p.run(silence, &mic);
    for (size_t m = 0; m < 2; ++m) {
      const double want[2] = {row.left[m], row.right[m]};
      for (size_t ch = 0; ch < 2; ++ch) {
        const double got = toneAmplitude(out, kTone[m], ch);
        EXPECT_NEAR(got, want[ch], want[ch] > 0 ? 0.01 * want[ch] : 0.5)
            << "microphone " << m + 1 << " channel " << ch;
      }
    }
  }
}

// Two seconds of a microphone input of `channels` interleaved channels,
// channel c a tone of hz[c] at amplitude[c] (0 for silence).
std::vector<float> micInput(int32_t channels, const double* hz, const double* amplitude,
                            size_t frames = 2 * 48000) {
  std::vector<float> mic(channels * frames);
  for (size_t i = 0; i < frames; ++i)
    for (int32_t c = 0; c < channels; ++c)
      mic[channels * i + c] =
          float(amplitude[c] * std::sin(2 * M_PI * hz[c] * double(i) / 48000.0));
  return mic;
}

// Microphone 1 alone, switched on and there, at fader 1 and level 1.
void firstMicrophoneOnly(ProcessingSettings& r, float balance) {
  r.PARAM_PreAmp = 1.0f;
  r.PARAM_VOXIL_OutputLevel = 1.0f;
  r.PARAM_MIC_Virtual_0_level = 1.0f;
  r.PARAM_MIC_Virtual_0_balance = balance;
  r.PARAM_MIC_Virtual_0_on = 1;
  r.microphoneActive[0] = 1;
  r.microphoneActive[1] = 0;
}

// A one-channel second input is one microphone on both programme channels,
// at fader x level x min(1, 1 -+ balance).
TEST(MicrophoneMixInChain, OneChannelMicrophoneReachesBothProgrammeChannels) {
  const double hz[1] = {1000.0}, amplitude[1] = {4000.0};
  const std::vector<float> mic = micInput(1, hz, amplitude);
  const std::vector<float> silence(2 * mic.size(), 0.0f);
  const struct {
    float balance;
    double left, right;
  } rows[] = {{0.0f, 4000, 4000}, {0.5f, 2000, 4000}, {-1.0f, 4000, 0}};
  for (const auto& row : rows) {
    NormalPath p;
    firstMicrophoneOnly(*p.record, row.balance);
    const std::vector<float> out = p.run(silence, &mic, 1);
    const double want[2] = {row.left, row.right};
    for (size_t ch = 0; ch < 2; ++ch)
      EXPECT_NEAR(toneAmplitude(out, hz[0], ch), want[ch], want[ch] > 0 ? 0.01 * want[ch] : 0.5)
          << "balance " << row.balance << " channel " << ch;
  }
}

// The microphone gate works on two channels only: a second input of any
// other count gets the note, a stereo one none.
TEST(MicrophoneMixInChain, GateNoteFollowsTheSecondInputsChannelCount) {
  const double hz[2] = {1000.0, 1000.0}, amplitude[2] = {4000.0, 4000.0};
  const char* note = "Noisegate for VOXIL is only supported for exactly 2 channels";
  for (int32_t channels : {1, 2}) {
    const std::vector<float> mic = micInput(channels, hz, amplitude, 48000);
    const std::vector<float> silence(2 * 48000, 0.0f);
    NormalPath p;
    firstMicrophoneOnly(*p.record, 0.0f);
    p.record->PARAM_NoiseEnabled_MIC = 1;
    testing::internal::CaptureStderr();
    p.run(silence, &mic, channels);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find(note) != std::string::npos, channels != 2) << channels << " channels";
  }
}

// With "ScI2Mono" a stereo microphone is one microphone of (left + right) / 2:
// a tone only on its left and one only on its right both reach the programme
// at half their level; without it microphone 1 is the left channel.
TEST(MicrophoneMixInChain, StereoDownmixTakesBothMicrophoneChannels) {
  const double hz[2] = {1000.0, 2500.0}, amplitude[2] = {4000.0, 4000.0};
  const std::vector<float> mic = micInput(2, hz, amplitude);
  const std::vector<float> silence(mic.size(), 0.0f);
  const struct {
    uint8_t downmix;
    float balance;
    double left[2];  // amplitude of the left and the right input tone
    double right[2];
  } rows[] = {
      {0, 0.0f, {4000, 0}, {4000, 0}},
      {1, 0.0f, {2000, 2000}, {2000, 2000}},
      {1, -1.0f, {2000, 2000}, {0, 0}},
  };
  for (const auto& row : rows) {
    NormalPath p;
    firstMicrophoneOnly(*p.record, row.balance);
    p.record->PARAM_VOXIL_DownmixStereo = row.downmix;
    const std::vector<float> out = p.run(silence, &mic);
    for (size_t tone = 0; tone < 2; ++tone) {
      const double want[2] = {row.left[tone], row.right[tone]};
      for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(toneAmplitude(out, hz[tone], ch), want[ch],
                    want[ch] > 0 ? 0.01 * want[ch] : 0.5)
            << "downmix " << int(row.downmix) << " balance " << row.balance << " tone " << tone
            << " channel " << ch;
    }
  }
}

// The strip meters on the whole normal path, read by the meter tick: per
// microphone the largest sample since the last reading after fader and
// level (lane 0) and after the fader alone (lane 1), on full scale 1.0 (a
// sample of 32,768). Microphone 1 (left, 1 kHz) at level 0.5 and
// microphone 2 (right, 2.5 kHz) at level 1, fader 0.5. Each reading
// restarts the holds: after a read, a quieter microphone 1 reads lower
// once the loud frames have left the blocks, and a reading with no block
// since the last one reads 0.
TEST(MicrophoneMeters, StripMetersShowEachMicrophoneAndRestartOnceRead) {
  NormalPath p;
  ProcessingSettings& r = *p.record;
  r.PARAM_PreAmp = 1.0f;
  r.PARAM_VOXIL_OutputLevel = 0.5f;
  r.PARAM_MIC_Virtual_0_level = 0.5f;
  r.PARAM_MIC_Virtual_1_level = 1.0f;
  r.PARAM_MIC_Virtual_0_on = r.PARAM_MIC_Virtual_1_on = 1;
  r.microphoneActive[0] = r.microphoneActive[1] = 1;
  MeterStore* store = MeterStore::create();
  store->header.sampleRate = 48000.0f;
  int32_t readings = 0;
  auto read = [&](int32_t mic, bool level) {
    const MeterTrace& t = store->traces[kTraceMicVirtual0 + mic];
    EXPECT_EQ(t.writePos.load(), readings);
    EXPECT_EQ(t.limit[readings - 1], -1.0f) << "no limit mark";
    EXPECT_EQ(t.gate[readings - 1], -1.0f) << "no gate mark";
    return double(level ? t.meter[readings - 1] : t.excess[readings - 1]);
  };
  auto tick = [&] {
    MeterTickInputs in{1, 2, nullptr, p.fw.get(), {}};
    meterTick(*store, in, 512);
    ++readings;
  };
  auto db = [](double got, double want) { return 20 * std::log10(got / want); };
  const double hz[2] = {1000.0, 2500.0};
  const double loud[2] = {8000.0, 2000.0}, quiet[2] = {2000.0, 2000.0};
  const std::vector<float> silence(2 * 48000, 0.0f), half(48000, 0.0f);
  const std::vector<float> louder = micInput(2, hz, loud, 48000);
  p.run(silence, &louder);
  tick();
  EXPECT_NEAR(db(read(0, true), 8000 * 0.25 / 32768), 0.0, 0.5);
  EXPECT_NEAR(db(read(0, false), 8000 * 0.5 / 32768), 0.0, 0.5);
  EXPECT_NEAR(db(read(1, true), 2000 * 0.5 / 32768), 0.0, 0.5);
  EXPECT_NEAR(db(read(1, false), 2000 * 0.5 / 32768), 0.0, 0.5);
  const std::vector<float> quieter = micInput(2, hz, quiet, 24000);
  p.run(half, &quieter);
  tick();  // its first blocks still hold loud frames
  p.run(half, &quieter);
  tick();
  EXPECT_NEAR(db(read(0, true), 2000 * 0.25 / 32768), 0.0, 0.5);
  EXPECT_NEAR(db(read(0, false), 2000 * 0.5 / 32768), 0.0, 0.5);
  EXPECT_NEAR(db(read(1, true), 2000 * 0.5 / 32768), 0.0, 0.5);
  tick();
  for (int32_t mic = 0; mic < 2; ++mic) {
    EXPECT_EQ(read(mic, true), 0.0) << mic;
    EXPECT_EQ(read(mic, false), 0.0) << mic;
  }
  MeterStore::destroy(store);
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

// Multiband 2 on, five bands at `hz`, threshold 1,000, ratio 4, no emphasis.
void multiband2Bands(ProcessingSettings& r, const float (&hz)[5]) {
  r.PARAM_multiband5_on = 1;
  r.PARAM_Multiband55_Type12 = 1;
  r.PARAM_Multiband5_Drive = 1.0f;
  r.PARAM_Multiband5_Preemphasis = 0.0f;
  r.PARAM_Multiband5_Bands = 5;
#define QL_MB2_BAND(b)                                  \
  r.PARAM_Multiband5_Freq_band##b = hz[b];              \
  r.PARAM_Multiband5_threshold_band##b = 1000.0f;       \
  r.PARAM_Multiband5_ratio_band##b = 4.0f;              \
  r.PARAM_Multiband5_downspeed_band##b = 5.0f;          \
  r.PARAM_Multiband5_upspeed_band##b = 100.0f;          \
  r.PARAM_Multiband5_amplification_out_band##b = 1.0f;  \
  r.PARAM_Multiband5_clip_band##b = 3.0e6f;             \
  r.PARAM_Multiband5_channel_separation_band##b = 1.0f; \
  r.PARAM_Multiband5_steepness_left_band##b = 24.0f;    \
  r.PARAM_Multiband5_steepness_right_band##b = 24.0f
  QL_MB2_BAND(0);
  QL_MB2_BAND(1);
  QL_MB2_BAND(2);
  QL_MB2_BAND(3);
  QL_MB2_BAND(4);
#undef QL_MB2_BAND
}

// Multiband 2 with five bands from 6 to 18 kHz; Multiband 1 as above but
// far under its thresholds, so that it splits and leaves the level alone.
// Neither has an emphasis.
void combinedRecord(ProcessingSettings& r, bool combine) {
  multiband1Record(r, true);
  r.PARAM_Multiband3_threshold_band0 = r.PARAM_Multiband3_threshold_band1 = 1.0e7f;
  r.PARAM_Multiband3_threshold_band2 = r.PARAM_Multiband3_threshold_band3 = 1.0e7f;
  r.PARAM_Multiband3_threshold_band4 = 1.0e7f;
  r.PARAM_Multiband3_Preemphasis = 0.0f;
  multiband2Bands(r, {6000.0f, 8000.0f, 10000.0f, 14000.0f, 18000.0f});
  r.PARAM_multiband5_combine_with_previous_filter = combine ? 1 : 0;
}

}  // namespace

// A loud 100 Hz tone and a quiet 3 kHz one through the whole normal path.
// Multiband 2's own split (lowest band up to about 7 kHz) puts both into
// its lowest band, which the loud tone holds down; combined with Multiband 1
// its bands are Multiband 1's, and the quiet tone, alone in the 3 kHz band,
// keeps its level.
TEST(MultibandInChain, CombinedMultiband2TakesMultiband1sBands) {
  const std::vector<float> in = twoTones(100.0, 3000.0);
  NormalPath own, combined;
  combinedRecord(*own.record, false);
  combinedRecord(*combined.record, true);
  const std::vector<float> a = own.run(in), b = combined.run(in);
  for (const auto* x : {&a, &b}) {
    const bool c = x == &b;
    EXPECT_LE(20 * std::log10(toneAmplitude(*x, 100.0) / 10000.0), -6.0) << "combined " << c;
    const double quietDb = 20 * std::log10(toneAmplitude(*x, 3000.0) / 300.0);
    if (c) {
      EXPECT_NEAR(quietDb, 0.0, 1.0);
    } else {
      EXPECT_LE(quietDb, -6.0);
    }
  }
}

}  // namespace quillon

namespace quillon {

namespace {

// Multiband 2 on its own split, as Multiband 1's record has it.
void multiband2Record(ProcessingSettings& r, bool on) {
  r.PARAM_PreAmp = 1.0f;
  multiband2Bands(r, {100.0f, 300.0f, 1000.0f, 3000.0f, 9000.0f});
  r.PARAM_multiband5_on = on ? 1 : 0;
}

void multiband1EnginesRecord(ProcessingSettings& r, bool on) {
  multiband1Record(r, on);
  r.PARAM_Multiband34_Type12 = 2;
}

// The phase equaliser's Auto EQ with the bass one's single band.
void autoEqRecord(ProcessingSettings& r, bool on) {
  r.PARAM_PreAmp = 1.0f;
  r.PARAM_NCME_on = on ? 1 : 0;
  r.PARAM_NCME_Bands = 1;
  r.PARAM_NCME_Freq_band0 = 100.0f;
  r.PARAM_NCME_threshold_band0 = 1000.0f;
  r.PARAM_NCME_amplification_out_band0 = 1.0f;
  r.PARAM_NCME_channel_linking_band0 = 1.0f;
  r.PARAM_NCME_wavessquaredvalue_band0 = 1.0f;
  r.PARAM_NCME_AttackMultiplier = 1.0f;
  r.PARAM_NCME_ReleaseMultiplier = 1.0f;
}

void bassEqRecord(ProcessingSettings& r, bool on) { bassAutoEqRecord(r, on, 0); }

void naturalDynamicsRecord(ProcessingSettings& r, bool on) {
  r.PARAM_PreAmp = 1.0f;
  r.PARAM_NATURALDYNAMICS_On = on ? 1 : 0;
  r.PARAM_NATURALDYNAMICS_Bands = 1;
  r.PARAM_NATURALDYNAMICS_Freq_band0 = 100.0f;
}

// A reading of the band gain bar `id` (channel 0's newest reading), in dB.
double barDb(ProcessingDisplaySources& sources, int32_t id) {
  MeterTraceSet* set = sources.meterSet(id);
  if (!set) return 999.0;
  const MeterTrace* t = set->traces[0].load();
  const int32_t p = t->writePos.load();
  return 20 * std::log10(t->meter[p == 0 ? kMeterReadings - 1 : p - 1]);
}

}  // namespace

// Each multiband stage's band gain bars, filled by the meter tick from the
// whole normal path: a loud 100 Hz tone far over its band's threshold and a
// quiet 3 kHz one. With the stage's single band the tone's level is the
// band's: its bar, read over the last second, shows the drop that the path
// measures against the same path with the stage off (within 1 dB), less
// the band's output level where one is set. With five
// bands the loud band's bar still shows a hold-down and every other band's
// stays near 0 dB.
TEST(MultibandInChain, BandGainBarsShowEachBandsMeasuredDrop) {
  struct Row {
    const char* what;
    void (*record)(ProcessingSettings&, bool);
    int32_t firstId;                       // the bar of band 0
    void (*oneBand)(ProcessingSettings&);  // null: the record has one band
    bool microphone;
    bool compresses;
    double staticDb = 0.0;  // the band's output level, which the bar leaves out
  } rows[] = {
      {"Multiband 1, gain computers", multiband1Record, 20464,
       [](ProcessingSettings& r) { r.PARAM_Multiband3_Bands = 1; }, false, true},
      {"Multiband 1, engines", multiband1EnginesRecord, 20464,
       [](ProcessingSettings& r) { r.PARAM_Multiband3_Bands = 1; }, false, true},
      {"Multiband 1, gain computers, band output level x2", multiband1Record, 20464,
       [](ProcessingSettings& r) {
         r.PARAM_Multiband3_Bands = 1;
         r.PARAM_Multiband3_amplification_out_band0 = 2.0f;
       },
       false, true, 20 * std::log10(2.0)},
      {"Multiband 1, engines, band output level x2", multiband1EnginesRecord, 20464,
       [](ProcessingSettings& r) {
         r.PARAM_Multiband3_Bands = 1;
         r.PARAM_Multiband3_amplification_out_band0 = 2.0f;
       },
       false, true, 20 * std::log10(2.0)},
      {"Multiband 2", multiband2Record, 20806,
       [](ProcessingSettings& r) { r.PARAM_Multiband5_Bands = 1; }, false, true},
      {"microphone multiband", micMultibandRecord, 21333,
       [](ProcessingSettings& r) { r.PARAM_MULTIBAND3_MIC_Bands = 1; }, true, true},
      {"Auto EQ", autoEqRecord, 21115, nullptr, false, true},
      {"Bass EQ", bassEqRecord, 21219, nullptr, false, true},
      {"natural dynamics", naturalDynamicsRecord, 20865, nullptr, false, false},
  };
  const std::vector<float> tones = twoTones(100.0, 3000.0);
  const size_t split = 2 * 3 * 48000;  // three seconds, then the read second
  const std::vector<float> first(tones.begin(), tones.begin() + split);
  const std::vector<float> last(tones.begin() + split, tones.end());
  // The path's output of the last second, and the bars' dB readings of it.
  auto runOn = [&](const Row& row, NormalPath& p, double* bars) {
    MeterStore* store = MeterStore::create();
    store->header.sampleRate = 48000.0f;
    store->prepareChannels(2);
    ProcessingDisplaySources sources(store, nullptr);
    auto run = [&](const std::vector<float>& x) {
      const std::vector<float> quiet(x.size(), 0.0f);
      return row.microphone ? p.run(quiet, &x) : p.run(x);
    };
    run(first);
    // A reading restarts every band's hold: the next covers the last second.
    writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
    std::vector<float> out = run(last);
    writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
    for (int32_t b = 0; b < 5; ++b) bars[b] = barDb(sources, row.firstId + b);
    MeterStore::destroy(store);
    return out;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NormalPath off, on;
    row.record(*off.record, false);
    row.record(*on.record, true);
    if (row.oneBand) row.oneBand(*on.record);
    const std::vector<float> quiet(tones.size(), 0.0f);
    const double reference =
        toneAmplitude(row.microphone ? off.run(quiet, &tones) : off.run(tones), 100.0);
    double bars[5];
    const double drop = 20 * std::log10(toneAmplitude(runOn(row, on, bars), 100.0) / reference);
    if (row.compresses) {
      EXPECT_LE(drop - row.staticDb, -3.0) << "the stage holds the tone down";
    }
    EXPECT_NEAR(bars[0], drop - row.staticDb, 1.0) << "the band's bar shows the tone's drop";
    if (!row.oneBand || row.staticDb != 0.0) continue;
    NormalPath five;
    row.record(*five.record, true);
    runOn(row, five, bars);
    EXPECT_LE(bars[0], -6.0) << "five bands: the loud band's bar";
    for (int32_t b = 1; b < 5; ++b) EXPECT_NEAR(bars[b], 0.0, 1.0) << "five bands: band " << b;
  }
}

// A band gain bar shows the least gain since its last reading: silence
// reads 0 dB; a second whose loud half is held down reads the hold-down
// though its last blocks have recovered; the next second, quiet, reads
// 0 dB again, since the reading restarted the hold.
TEST(MultibandInChain, BandGainBarsHoldTheLeastGainUntilRead) {
  NormalPath p;
  multiband1Record(*p.record, true);
  MeterStore* store = MeterStore::create();
  store->header.sampleRate = 48000.0f;
  store->prepareChannels(2);
  ProcessingDisplaySources sources(store, nullptr);
  const std::vector<float> tones = twoTones(100.0, 3000.0);
  std::vector<float> quiet(tones.size());
  for (size_t i = 0; i < quiet.size() / 2; ++i)
    quiet[2 * i] = quiet[2 * i + 1] =
        float(300.0 * std::sin(2 * M_PI * 3000.0 * double(i) / 48000.0));
  auto part = [](const std::vector<float>& x, double from, double to) {
    return std::vector<float>(x.begin() + 2 * size_t(from * 48000),
                              x.begin() + 2 * size_t(to * 48000));
  };
  auto read = [&] {
    writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
    return barDb(sources, 20464);
  };
  p.run(std::vector<float>(2 * 48000, 0.0f));
  for (int32_t b = 0; b < 5; ++b) {
    writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
    EXPECT_NEAR(barDb(sources, 20464 + b), 0.0, 1e-3) << "silence, band " << b;
  }
  p.run(part(tones, 0.0, 2.0));
  read();
  p.run(part(tones, 2.0, 2.5));
  p.run(part(quiet, 2.5, 3.0));
  EXPECT_LE(read(), -6.0) << "the loud half second is held";
  p.run(part(quiet, 0.0, 1.0));
  EXPECT_NEAR(read(), 0.0, 1.0) << "a quiet second after the reading";
  MeterStore::destroy(store);
}

namespace {

// The median of a sample in double precision, from the sorted values.
double sampleMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The trace median of band `b`, channel 0, of the set row starting at `first`.
float bandMedian(const MeterStore& store, int32_t first, int32_t b) {
  const MeterTrace* t = store.sets[first + b].traces[0].load();
  return t ? t->median : -2.0f;
}

}  // namespace

// Both histograms a band meter's median comes from, the engine's 256 bins
// with their cached median and the gain computer's 128, filled with gains
// of a known distribution: the median lies within a bin's width (and the
// half bin the dither adds) of the sample's own median. With fewer than two
// entries, no median (below any gain).
TEST(BandMedians, FollowAKnownGainDistribution) {
  struct Row {
    const char* what;
    double (*gain)(double u);  // u uniform in 0 .. 1
  } rows[] = {
      {"uniform 0.2 .. 0.8", [](double u) { return 0.2 + 0.6 * u; }},
      {"skewed towards 0.3", [](double u) { return 0.3 + 0.6 * u * u * u; }},
      {"two levels, 70 % at 0.25", [](double u) { return u < 0.7 ? 0.25 : 0.9; }},
      {"a held-down band, 0.1 .. 0.15 and a few at unity",
       [](double u) { return u < 0.9 ? 0.1 + 0.05 * (u / 0.9) : 1.0; }},
  };
  uint32_t seed = 12345;
  auto uniform = [&] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<double> gains(20000);
    for (double& g : gains) g = row.gain(uniform());
    const double expected = sampleMedian(gains);

    GainHistogram engine;
    for (double g : gains) engine.add(0, float(g), false);
    float median = 0.0f;
    for (int32_t call = 0; call < 9; ++call) median = historyMedian(engine, 0);
    EXPECT_NEAR(median, expected, 1.0 / 256) << "the engine's 256 bins";

    uint64_t counts[128] = {};
    uint32_t dither = 0;
    for (double g : gains) {
      dither = dither * 214013u + 2531011u;
      const double at = g * 128.0 + double((dither >> 16) & 0x7FFFu) / 32768.0;
      ++counts[std::min(int32_t(at), 127)];
    }
    const float computer = binnedMedian(128, gains.size(), [&](int32_t i) { return counts[i]; });
    EXPECT_NEAR(computer, expected, 1.0 / 128) << "a gain computer's 128 bins";
  }
  uint64_t one[128] = {};
  one[64] = 1;
  EXPECT_LT(binnedMedian(128, 1, [&](int32_t i) { return one[i]; }), 0.0f) << "one entry";
  GainHistogram empty;
  float median = 0.0f;
  for (int32_t call = 0; call < 9; ++call) median = historyMedian(empty, 0);
  EXPECT_LT(median, 0.0f) << "an empty engine histogram";
}

// Multiband 1's first band in the chain, with its gain computers and with
// its engines: a 100 Hz tone loud (far over the band's threshold) for a
// share of every second and quiet (below it) for the rest. Loud three
// quarters of the time, the band's median mark reads the gain the loud
// tone gets (measured on the path's output against the stage off, within
// 1 dB); loud a quarter of the time, unity. Quiet seconds after the loud
// history leave the median where the history put it, until the reset of
// the medians (the stage's state reset, which the "Reset medians" action
// asks for) starts the history over. With the medians hidden a reading
// carries no mark.
TEST(BandMedians, MultibandBandMedianFollowsTheProgrammeAndItsReset) {
  struct Row {
    const char* what;
    void (*record)(ProcessingSettings&, bool);
  } rows[] = {{"gain computers", multiband1Record}, {"engines", multiband1EnginesRecord}};
  auto programme = [](double loudShare, double seconds) {
    std::vector<float> in(2 * size_t(seconds * 48000));
    for (size_t i = 0; i < in.size() / 2; ++i) {
      const double t = double(i) / 48000.0;
      const double level = std::fmod(t, 1.0) < loudShare ? 10000.0 : 300.0;
      in[2 * i] = in[2 * i + 1] = float(level * std::sin(2 * M_PI * 100.0 * t));
    }
    return in;
  };
  const std::vector<float> loud = programme(1.0, 4.0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NormalPath off, steady;
    row.record(*off.record, false);
    row.record(*steady.record, true);
    steady.record->PARAM_Multiband3_Bands = 1;
    const double heldDb = 20 * std::log10(toneAmplitude(steady.run(loud), 100.0) /
                                          toneAmplitude(off.run(loud), 100.0));
    ASSERT_LE(heldDb, -6.0) << "the loud tone is held down";
    for (double share : {0.75, 0.25}) {
      SCOPED_TRACE(share);
      NormalPath p;
      row.record(*p.record, true);
      p.record->PARAM_Multiband3_Bands = 1;
      MeterStore* store = MeterStore::create();
      store->header.sampleRate = 48000.0f;
      store->prepareChannels(2);
      EXPECT_LT(bandMedian(*store, kSetMultiband1Band1, 0), 0.0f) << "no mark before programme";
      p.run(programme(share, 8.0));
      writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
      const float median = bandMedian(*store, kSetMultiband1Band1, 0);
      ASSERT_GT(median, 0.0f);
      EXPECT_NEAR(20 * std::log10(median), share > 0.5 ? heldDb : 0.0, 1.0);
      EXPECT_LT(bandMedian(*store, kSetMultiband1Band1, 1), 0.0f) << "band 2 does not exist";
      // "Show median levels" off: the next reading carries no mark (the
      // history goes on; the readings below show it again).
      p.run(programme(share, 1.0));
      writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f, false);
      EXPECT_LT(bandMedian(*store, kSetMultiband1Band1, 0), 0.0f) << "medians hidden";

      if (share < 0.5) {
        MeterStore::destroy(store);
        continue;
      }
      // Two quiet seconds more: the loud ones still make most of the
      // history. After the reset two quiet seconds are all of it.
      auto readDb = [&] {
        writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
        return 20 * std::log10(std::max(bandMedian(*store, kSetMultiband1Band1, 0), 1e-6f));
      };
      p.run(programme(0.0, 2.0));
      // (Within the loud gains' spread, the part nearest unity: the loud
      // entries are now only 60 % of the history.)
      EXPECT_LT(readDb(), heldDb + 3.0) << "the loud history holds the median";
      dynamic_cast<MultibandCompressor*>(p.fw->chains->stages->slots[kSlotMultiband1])
          ->requestStateReset();
      p.run(programme(0.0, 2.0));
      EXPECT_NEAR(readDb(), 0.0, 1.0) << "after the reset the median starts over";
      MeterStore::destroy(store);
    }
  }
}

}  // namespace quillon

namespace quillon {

namespace {

// A flat KORB equaliser: it multiplies the programme by (1 + boost), so the
// raw boost the chain takes from it is exactly boost x the programme.
class FlatBoost : public EqualizerStage {
 public:
  explicit FlatBoost(float b) : boost(b) { enable = 1; }
  void equalize(StageCall& call, bool) override {
    for (int32_t c = 0; c < call.channels; ++c)
      for (int32_t i = 0; i < call.n; ++i)
        call.out[c * kChannelRowStride + i] = (1.0f + boost) * call.in[c * kChannelRowStride + i];
  }
  float boost;
};

// The KORB equaliser at place 0 with its compressor's page settings:
// threshold, ratio 4, attack 0.5 ms, release 2 s (the level follows a low
// tone's peaks and barely falls between them), no limiter; the flat
// boost installed in the place's equaliser slot once the chain is built.
struct KorbPath : NormalPath {
  KorbPath(float boost, float threshold, float drop, float strength) {
    ProcessingSettings& r = *record;
    r.PARAM_PreAmp = 1.0f;
    r.PARAM_korb_on = 1;
    r.PARAM_korb_equalizer_on = 1;
    r.PARAM_korb_before_mb = 0;
    r.PARAM_korb_korbEqualizer_reduction = drop;
    r.PARAM_korb_korbEqualizer_effectStrength = strength;
    r.PARAM_QUICK_KORB = 1.0f;
    r.PARAM_KORB_voice_effect = 0.0f;
    // A threshold of 0 leaves the compressor at the record's start values
    // (threshold and limit at full scale, ratio, attack and release 0).
    if (threshold > 0.0f) {
      r.PARAM_korb_Singleband_threshold = threshold;
      r.PARAM_korb_Singleband_ratio = 4.0f;
      r.PARAM_korb_Singleband_downspeed = 0.5f;
      r.PARAM_korb_Singleband_upspeed = 2000.0f;
      r.PARAM_korb_Singleband_clip = 3.0e6f;
    }
    run(std::vector<float>(2 * 8192, 0.0f));
    fw->chains->stages->install(kSlotKorbEq0, new FlatBoost(boost));
  }
};

// Seconds of a tone of `hz` at `amplitude` in both channels.
std::vector<float> steadyTone(double hz, double amplitude, double seconds) {
  std::vector<float> in(2 * static_cast<size_t>(seconds * 48000));
  for (size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = in[2 * i + 1] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / 48000.0));
  return in;
}

}  // namespace

// A steady 60 Hz tone through the KORB equaliser and its compressor on the
// whole normal path. Expected, in double precision: the raw boost D = b x
// the tone; the compressor's static gain on it, gc = (T / |D|)^(1 - 1/4)
// over its threshold T, 1 under it; from the boost-limiting arithmetic with
// the gain gk the compressor applied, the scaled boost g = k + q (s - 1)
// (no speech), and the output the dry tone minus the floor k D plus the
// larger of g gk D and that floor: the chain adds a b (max(g gk, k) - k) to
// the tone, nothing where the floor wins.
TEST(KorbCompressor, BoostHeldByTheCompressorOnASteadyLowTone) {
  struct Case {
    const char* what;
    float threshold, drop, strength;
  };
  const Case cases[] = {
      {"compressed boost over the floor", 1000.0f, 0.2f, 2.0f},
      {"the floor wins", 1000.0f, 0.6f, 1.0f},
      {"under the threshold the boost passes", 8000.0f, 0.2f, 2.0f},
      {"ratio at work deeper over the threshold", 250.0f, 0.1f, 3.0f},
      {"the page's start values: the boost passes", 0.0f, 0.2f, 2.0f},
  };
  const double a = 4000.0, b = 1.0, hz = 60.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorbPath p(float(b), c.threshold, c.drop, c.strength);
    const double added = toneAmplitude(p.run(steadyTone(hz, a, 4.0)), hz) - a;
    const auto* compressor =
        dynamic_cast<const KorbCompressor*>(p.fw->chains->stages->slots[kSlotKorbEngine0]);
    ASSERT_NE(compressor, nullptr);
    const double gk = compressor->shownGain[0].load();
    const double boostLevel = b * a;
    const double gc = c.threshold > 0.0f && boostLevel > c.threshold
                          ? std::pow(double(c.threshold) / boostLevel, 1.0 - 1.0 / 4.0)
                          : 1.0;
    // The engine's attack law reads a steady sine's peak about 0.7 dB low,
    // so over the threshold its gain stands up to 0.6 dB above the static
    // curve's.
    EXPECT_GE(20 * std::log10(gk / gc), -0.05) << "the compressor's gain";
    EXPECT_LE(20 * std::log10(gk / gc), gc < 1.0 ? 0.6 : 0.05) << "the compressor's gain";
    const double k = std::min(double(c.drop), 0.99);
    const double g = k + 1.0 * (double(c.strength) - 1.0);
    const double expected = a * b * (std::max(g * gk, k) - k);
    if (expected == 0.0) {
      EXPECT_NEAR(added, 0.0, 1e-3 * a) << "the floor wins: nothing added";
    } else {
      EXPECT_NEAR(20 * std::log10(added / expected), 0.0, 0.1)
          << "added " << added << ", expected " << expected;
    }
  }
}

// The KORB equaliser's two bars through the running chain, while it runs:
// the remaining-boost meter the chain holds (the largest share since the
// last reading; the reading asks the chain to start it over) and its
// compressor's gain: the static gain of a tone's boost over the threshold,
// back to no reduction once the tone falls under it. Switched off, neither
// bar gets a reading.
TEST(KorbBars, RemainingBoostAndCompressorGainWhileTheEqualiserRuns) {
  KorbPath p(1.0f, 1000.0f, 0.2f, 2.0f);
  ChainStages& stages = *p.fw->chains->stages;
  MeterStore* store = MeterStore::create();
  store->header.sampleRate = 48000.0f;
  store->prepareChannels(2);
  ProcessingDisplaySources sources(store, nullptr);
  auto written = [&](int32_t set) { return store->sets[set].traces[0].load()->writePos.load(); };
  p.record->PARAM_korb_equalizer_on = 0;
  p.run(steadyTone(60.0, 4000.0, 0.5));
  writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(written(kSetKorbEffect), 0) << "off: no reading";
  EXPECT_EQ(written(kSetKorbCompressor), 0);

  p.record->PARAM_korb_equalizer_on = 1;
  p.run(steadyTone(60.0, 4000.0, 4.0));
  stages.korbMeter[0].store(1.25f);
  stages.korbMeter[1].store(1.5f);
  writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
  for (int32_t c = 0; c < 2; ++c) {
    const MeterTrace* t = store->sets[kSetKorbEffect].traces[c].load();
    EXPECT_FLOAT_EQ(t->meter[0], c ? 1.5f : 1.25f) << "channel " << c;
    EXPECT_EQ(stages.korbMeterReset[c].load(), 1) << "the hold starts over once read";
  }
  EXPECT_EQ(sources.meterSet(22357), &store->sets[kSetKorbEffect]);  // ID_KORB_CompressorEffect
  // ID_KORB_Singleband_OutBar: the boost (4,000) 12 dB over the threshold
  // at ratio 4 is held 9 dB down.
  const double held = 20 * std::log10(std::pow(1000.0 / 4000.0, 0.75));
  EXPECT_NEAR(barDb(sources, 22349), held + 0.3, 0.3) << "the compressor's reduction";
  p.run(steadyTone(60.0, 200.0, 6.0));
  writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
  EXPECT_NEAR(barDb(sources, 22349), 0.0, 0.1) << "a quiet tone's boost: no reduction";
  MeterStore::destroy(store);
}

}  // namespace quillon

namespace quillon {

namespace {

void multiband2EnginesRecord(ProcessingSettings& r, bool on) {
  multiband2Record(r, on);
  r.PARAM_Multiband55_Type12 = 2;
}

// The sudden drop protection of band 0 on with a hard threshold at t (its
// end at the threshold itself: a band below it is in a full drop).
void multiband1DropRecord(ProcessingSettings& r, float t) {
  multiband1EnginesRecord(r, true);
  r.PARAM_Multiband3_Bands = 2;
  r.PARAM_Multiband4_sudden_drop_protection_band0 = 1;
  r.PARAM_Multiband4_sdp_threshold_band0 = t;
  r.PARAM_Multiband4_sdp_threshold_end_band0 = t;
  r.PARAM_Multiband4_sdp_speedup_band0 = 0.5f;
}

void multiband2DropRecord(ProcessingSettings& r, float t) {
  multiband2EnginesRecord(r, true);
  r.PARAM_Multiband5_Bands = 2;
  r.PARAM_Multiband5_sudden_drop_protection_band0 = 1;
  r.PARAM_Multiband5_sdp_threshold_band0 = t;
  r.PARAM_Multiband5_sdp_threshold_end_band0 = t;
  r.PARAM_Multiband5_sdp_speedup_band0 = 0.5f;
}

// Channel 0's newest reading of the set behind bar `id`.
float newestReading(ProcessingDisplaySources& sources, int32_t id) {
  MeterTraceSet* set = sources.meterSet(id);
  if (!set) return 999.0f;
  const MeterTrace* t = set->traces[0].load();
  const int32_t p = t->writePos.load();
  return t->meter[p == 0 ? kMeterReadings - 1 : p - 1];
}

}  // namespace

// The "Speedup action" bars of Multiband 1 and 2 (engines, two bands,
// band 0's sudden drop protection on with a hard threshold: a band below
// it is in a full drop, depth 1, and one above it in none, depth 0):
// over a steady loud tone the bar of band 0 reads 0; the second in which
// the programme falls by 40 dB it reads 1; a drop followed by a second of
// the loud tone again still reads 1 (the deepest drop since the last
// reading), and the next loud second 0. Band 1, whose protection is off,
// reads 0 throughout; in gain-computer mode no band has a reading (-1).
TEST(SuddenDropBars, ReadTheDeepestDropOfEachBandSinceTheLastReading) {
  const struct Row {
    const char* what;
    void (*record)(ProcessingSettings&, float);
    int32_t firstId;
    void (*gainComputers)(ProcessingSettings&);
  } rows[] = {
      {"Multiband 1", multiband1DropRecord, 23322,
       [](ProcessingSettings& r) { r.PARAM_Multiband34_Type12 = 1; }},
      {"Multiband 2", multiband2DropRecord, 24786,
       [](ProcessingSettings& r) { r.PARAM_Multiband55_Type12 = 1; }},
  };
  const std::vector<float> tones = twoTones(100.0, 3000.0);
  std::vector<float> low = tones;
  for (float& v : low) v *= 0.01f;
  auto seconds = [](const std::vector<float>& x, double from, double to) {
    return std::vector<float>(x.begin() + 2 * size_t(from * 48000),
                              x.begin() + 2 * size_t(to * 48000));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (bool engines : {true, false}) {
      NormalPath p;
      row.record(*p.record, 0.1f);
      if (!engines) row.gainComputers(*p.record);
      MeterStore* store = MeterStore::create();
      store->header.sampleRate = 48000.0f;
      store->prepareChannels(2);
      ProcessingDisplaySources sources(store, nullptr);
      ASSERT_EQ(sources.meterSet(row.firstId),
                &store->sets[row.firstId == 23322 ? kSetMultiband1Drop1 : kSetMultiband2Drop1]);
      // Both bands' readings after `x` has run.
      auto read = [&](const std::vector<float>& x) {
        p.run(x);
        writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
        return std::pair<float, float>(newestReading(sources, row.firstId),
                                       newestReading(sources, row.firstId + 1));
      };
      read(seconds(tones, 0.0, 3.0));
      if (!engines) {
        EXPECT_EQ(read(seconds(low, 0.0, 1.0)).first, -1.0f) << "gain computers: no reading";
        MeterStore::destroy(store);
        continue;
      }
      const std::pair<float, float> steady = read(seconds(tones, 0.0, 1.0));
      EXPECT_EQ(steady.first, 0.0f) << "steady loud tone";
      const std::pair<float, float> dropped = read(seconds(low, 0.0, 1.0));
      EXPECT_EQ(dropped.first, 1.0f) << "the programme 40 dB down";
      EXPECT_EQ(dropped.second, 0.0f) << "band 1 has no protection";
      read(seconds(tones, 0.0, 2.0));
      p.run(seconds(low, 0.0, 0.5));
      EXPECT_EQ(read(seconds(tones, 0.0, 1.0)).first, 1.0f) << "the drop is held until read";
      EXPECT_EQ(read(seconds(tones, 1.0, 2.0)).first, 0.0f) << "and starts over once read";
      MeterStore::destroy(store);
    }
  }
}

namespace {

// The KORB stage at place 0 with its first band: bass generated under
// 60 Hz from the programme's lows.
void korbBassRecord(ProcessingSettings& r, bool on) {
  r.PARAM_PreAmp = 1.0f;
  r.PARAM_korb_on = on ? 1 : 0;
  r.PARAM_korb1_on = on ? 1 : 0;
  r.PARAM_korb_before_mb = 0;
  r.PARAM_QUICK_KORB = 1.0f;
  r.PARAM_korb1_volume = 1.0f;
  r.PARAM_korb1_lowpass_freq = 60.0f;
  r.PARAM_korb1_drop_per_oct = 24.0f;
  r.PARAM_korb1_lpf_pre_filter = 2.0f;
  r.PARAM_korb1_prering_clip_level = 1.0f;
  r.PARAM_korb1_voice_start_freq = 150.0f;
  r.PARAM_korb1_lows_vs_voice_multiplier = 1.0f;
}

}  // namespace

// The KORB place's generated bass bars (OUTPUT_WB1 and its twin for band
// 1, OUTPUT_WB2 for band 2): while a band is on, each reading is the level
// the band's meter holds (what it adds, relative to full scale; the band
// restarts it once read); a band that is off gets no reading.
// The level is the added signal as each frame holds it (its energy over the
// output window's, BassStage.MeterIsTheAddedLevelOverTheOutputWindowsEnergy
// computes it), not the added signal at the path's output: for this 80 Hz
// tone the reading is about 2.05 times the added RMS at the output, at any
// input level, because the band's added bass is made frame by frame and the
// halves of two frames that overlap do not agree (they are shifted against
// each other: correlation -0.97 at no shift), so the overlap-add keeps less
// than either frame held.
TEST(KorbBassBars, EachBandsAddedLevelSinceTheLastReading) {
  auto tone = [](double amplitude, double seconds) {
    std::vector<float> x(2 * size_t(seconds * 48000));
    for (size_t i = 0; i < x.size() / 2; ++i)
      x[2 * i] = x[2 * i + 1] = float(amplitude * std::sin(2 * M_PI * 80.0 * double(i) / 48000.0));
    return x;
  };
  // The transforms exist before the path is built (as in the program), so
  // the place builds its own on them.
  createFftSetups();
  NormalPath p;
  korbBassRecord(*p.record, true);
  MeterStore* store = MeterStore::create();
  store->header.sampleRate = 48000.0f;
  store->prepareChannels(2);
  ProcessingDisplaySources sources(store, nullptr);
  ASSERT_EQ(sources.meterSet(20890), sources.meterSet(23445));
  ASSERT_EQ(sources.meterSet(20891), sources.meterSet(23446));
  ASSERT_NE(sources.meterSet(20890), sources.meterSet(20891));
  ChainStages& stages = *p.fw->chains->stages;
  auto written = [&](int32_t id) {
    return sources.meterSet(id)->traces[0].load()->writePos.load();
  };
  p.run(tone(8000.0, 3.0));
  auto* korb = dynamic_cast<BassStage*>(stages.currentKorb.load());
  ASSERT_NE(korb, nullptr) << "the place ran";
  const float held = korb->band(1).meter(0);
  writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
  EXPECT_GT(held, 0.0f);
  EXPECT_EQ(newestReading(sources, 20890), held) << "the band's level";
  EXPECT_EQ(written(20891), 0) << "band 2 is off";
  // The next reading is the band's level of the blocks since.
  p.run(tone(8000.0, 0.5));
  const float next = korb->band(1).meter(0);
  writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(newestReading(sources, 20890), next);
  EXPECT_EQ(written(20890), 2);
  // Band 1 switched off: no reading.
  stages.enables[kEnKorb] = 0;
  writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(written(20890), 2);
  MeterStore::destroy(store);
  releaseFftSetups();
}

}  // namespace quillon

namespace quillon {

namespace {

// The MPX power controller on the whole normal path (the FM output and
// BS.412 on, no carriers counted, every interval weight 0: the slow gain
// holds 1 and the programme reaches the hot-sound compressor as it came),
// with the hot-sound compressor's page settings: threshold, ratio, attack
// 0.5 ms, release 2 s (the level follows a tone's peaks and barely falls
// between them), limiter level `limit` (3e6: none).
struct HotSoundPath : NormalPath {
  HotSoundPath(bool bs412, bool hot, float threshold, float ratio, float limit) {
    ProcessingSettings& r = *record;
    r.PARAM_PreAmp = 1.0f;
    r.PARAM_FM_Enabled = 1;
    r.PARAM_bs412_on = bs412 ? 1 : 0;
    r.PARAM_Singleband2_on_412 = hot ? 1 : 0;
    r.PARAM_Singleband2_DensityDrive_412 = 1.0f;
    r.PARAM_Singleband2_amplification_412 = 1.0f;
    r.PARAM_Singleband2_threshold_412 = threshold;
    r.PARAM_Singleband2_ratio_412 = ratio;
    r.PARAM_Singleband2_clip_412 = limit;
    r.PARAM_Singleband2_downspeed_412 = 0.5f;
    r.PARAM_Singleband2_upspeed_412 = 2000.0f;
    r.PARAM_Singleband3_limit_speed_412 = 1.0f;
    r.PARAM_Singleband3_limit_speed_right_412 = 1.0f;
  }
};

}  // namespace

// The hot-sound compressor's gain bar (ID_Singleband_OutBar3_412) through
// the meter tick, a 1 kHz tone of amplitude A on the whole normal path.
// Expected, in double precision: over the threshold T the static curve's
// gain (T / A)^(1 - 1 / ratio), 1 under it; with ratio 1 and a limiter
// level L under the tone's peak, L / A. Switched off (its own switch, or
// the controller at rest with BS.412 off) the block passes the compressor
// untouched and the bar reads no reduction.
TEST(HotSoundBar, ReadsTheCompressorsGainFromTheRunningController) {
  struct Case {
    const char* what;
    bool bs412, hot;
    double amplitude, threshold, ratio, limit;
  };
  const Case cases[] = {
      {"12 dB over, ratio 4", true, true, 8000.0, 2000.0, 4.0, 3.0e6},
      {"6 dB over, ratio 2", true, true, 8000.0, 4000.0, 2.0, 3.0e6},
      {"under the threshold", true, true, 2000.0, 8000.0, 4.0, 3.0e6},
      {"ratio 1, limited 6 dB", true, true, 8000.0, 8000.0, 1.0, 4000.0},
      {"its switch off", true, false, 8000.0, 2000.0, 4.0, 3.0e6},
      {"BS.412 off", false, true, 8000.0, 2000.0, 4.0, 3.0e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HotSoundPath p(c.bs412, c.hot, float(c.threshold), float(c.ratio), float(c.limit));
    MeterStore* store = MeterStore::create();
    store->header.sampleRate = 48000.0f;
    store->prepareChannels(2);
    ProcessingDisplaySources sources(store, nullptr);
    ASSERT_EQ(sources.meterSet(23285), &store->sets[kSetHotSoundCompressor]);
    p.run(steadyTone(1000.0, c.amplitude, 3.0));
    writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
    ASSERT_EQ(store->sets[kSetHotSoundCompressor].traces[0].load()->writePos.load(), 1)
        << "a reading for the blocks that ran";
    double expected = 1.0;
    if (c.bs412 && c.hot) {
      if (c.amplitude > c.threshold)
        expected = std::pow(c.threshold / c.amplitude, 1.0 - 1.0 / c.ratio);
      expected = std::min(expected, c.limit / c.amplitude);
    }
    const double db = barDb(sources, 23285), expectedDb = 20 * std::log10(expected);
    // The engine's attack law reads a steady sine's peak about 0.7 dB low,
    // so over the threshold its gain stands up to 0.6 dB above the curve's.
    EXPECT_GE(db - expectedDb, -0.05) << db << " dB, expected " << expectedDb;
    EXPECT_LE(db - expectedDb, expected < 1.0 ? 0.6 : 0.0) << db << " dB, expected " << expectedDb;
    MeterTraceSet& set = store->sets[kSetHotSoundCompressor];
    const MeterTrace* right = set.traces[1].load();
    EXPECT_FLOAT_EQ(right->meter[0], set.traces[0].load()->meter[0]) << "both channels alike";
    // No block since: a running controller's bar waits for its next block;
    // at rest it reads no reduction at every reading.
    writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
    EXPECT_EQ(set.traces[0].load()->writePos.load(), c.bs412 ? 1 : 2);
    MeterStore::destroy(store);
  }
}

}  // namespace quillon

namespace quillon {

namespace {

// A sine of amplitude `amplitude` clipped flat at clip[c] in channel c.
std::vector<float> clippedTone(double hz, double amplitude, const double clip[2], double seconds) {
  std::vector<float> in = steadyTone(hz, amplitude, seconds);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = float(std::clamp(double(in[i]), -clip[i % 2], clip[i % 2]));
  return in;
}

// Channel c's newest reading of the declipper's bar (1: full scale).
double declipperBarReading(ProcessingDisplaySources& sources, int32_t c) {
  const MeterTrace* t = sources.meterSet(20262)->traces[c].load();
  const int32_t p = t->writePos.load();
  return t->meter[p == 0 ? kMeterReadings - 1 : p - 1];
}

}  // namespace

// The declipper's output-level bar (OUTPUT_DECLIPPER) through the meter
// tick, a 500 Hz sine of amplitude A clipped flat at C on the whole normal
// path, the declipper at its factory settings (its restored peaks at most
// 4 times the frame's). Expected, in double precision: a reconstruction
// that gives the sine back restores its peaks from C to A, so the bar shows
// A against full scale (32768), also past it; an unclipped channel keeps
// its peak A; switched off the declipper gives nothing out of its own.
TEST(DeclipperBar, ShowsTheRestoredPeaksAgainstFullScale) {
  struct Case {
    const char* what;
    bool on;
    double amplitude;
    double clip[2];  // dB below the sine's amplitude, per channel (0: unclipped)
    float maxRestoredPeak;
    double tolerance = 0.15;  // dB
  };
  const Case cases[] = {
      {"off, clipped 3 dB", false, 16000.0, {3.0, 3.0}, 4.0f},
      {"clipped 1 dB", true, 16000.0, {1.0, 1.0}, 4.0f},
      {"clipped 3 dB", true, 16000.0, {3.0, 3.0}, 4.0f},
      {"clipped 6 dB", true, 16000.0, {6.0, 6.0}, 4.0f},
      {"left clipped 4 dB, right unclipped", true, 16000.0, {4.0, 0.0}, 4.0f},
      {"left unclipped, right clipped 2 dB", true, 16000.0, {0.0, 2.0}, 4.0f},
      {"clipped 15 dB, restored up to 18 dB", true, 16000.0, {15.0, 15.0}, 8.0f, 1.0},
      {"restored past full scale", true, 46000.0, {3.5, 3.5}, 4.0f},
      {"unclipped", true, 16000.0, {0.0, 0.0}, 4.0f},
      {"silence", true, 0.0, {0.0, 0.0}, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NormalPath p;
    p.record->PARAM_PreAmp = 1.0f;
    p.record->PARAM_declipper_on = c.on ? 1 : 0;
    p.record->PARAM_declipper_max_restored_peak = c.maxRestoredPeak;
    MeterStore* store = MeterStore::create();
    store->header.sampleRate = 48000.0f;
    store->prepareChannels(2);
    ProcessingDisplaySources sources(store, nullptr);
    ASSERT_EQ(sources.meterSet(20262), &store->sets[kSetDeclipper]);
    const double clip[2] = {c.amplitude * std::pow(10.0, -c.clip[0] / 20),
                            c.amplitude * std::pow(10.0, -c.clip[1] / 20)};
    p.run(clippedTone(500.0, c.amplitude, clip, 3.0));
    writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
    MeterTraceSet& set = store->sets[kSetDeclipper];
    ASSERT_EQ(set.traces[0].load()->writePos.load(), 1) << "a reading for the frames that ran";
    for (int32_t ch = 0; ch < 2; ++ch) {
      const double shown = declipperBarReading(sources, ch);
      if (!c.on) {
        EXPECT_EQ(shown, 0.0) << "channel " << ch;
        continue;
      }
      if (c.amplitude == 0.0) {
        EXPECT_LT(shown, 1e-6) << "channel " << ch << ": the path's dither only";
        continue;
      }
      // The reconstruction gives the sine's peaks back to within a tenth
      // of a dB or so, a little short of them the deeper the clip (a 15 dB
      // clip within a dB).
      EXPECT_NEAR(20 * std::log10(shown), 20 * std::log10(c.amplitude / 32768.0), c.tolerance)
          << "channel " << ch;
    }
    // No frame since: a running declipper's bar waits for its next frame;
    // switched off it reads silence at every reading, in the channels the
    // block has.
    writeDynamicsMeters(*store, p.fw.get(), 2, 0.0f, 0.1, 1.0f);
    writeDynamicsMeters(*store, p.fw.get(), 1, 0.0f, 0.1, 1.0f);
    EXPECT_EQ(set.traces[0].load()->writePos.load(), c.on ? 1 : 3);
    EXPECT_EQ(set.traces[1].load()->writePos.load(), c.on ? 1 : 2);
    MeterStore::destroy(store);
  }
}

namespace {

// The gain bars the meter tick fills from a path's stages.
struct GainBars {
  MeterStore* store = nullptr;
  std::unique_ptr<ProcessingDisplaySources> sources;
  GainBars() : store(MeterStore::create()) {
    store->header.sampleRate = 48000.0f;
    store->prepareChannels(2);
    sources = std::make_unique<ProcessingDisplaySources>(store, nullptr);
  }
  ~GainBars() {
    sources.reset();
    MeterStore::destroy(store);
  }
  void read(FrameWork* fw) { writeDynamicsMeters(*store, fw, 2, 0.0f, 0.1, 1.0f); }
  bool written(int32_t id) {
    const MeterTraceSet* set = sources->meterSet(id);
    return set && set->traces[0].load()->writePos.load() != 0;
  }
  double db(int32_t id) { return barDb(*sources, id); }
};

// A steady tone's level `out` against the static curve's `held` of a
// stage given `in`; the bar `id` against the gain held / `shownOf` (the
// engine's attack law reads a steady sine's peak about 0.7 dB low, so over
// the curve's knee its gain stands up to 0.6 dB above the curve's, and the
// output by `outputOver`).
void expectHeld(GainBars& bars, int32_t id, double out, double held, double in, double shownOf,
                double outputOver) {
  const double over = held < in ? 0.6 : 0.05;
  const double db = 20 * std::log10(out / held);
  EXPECT_GE(db, -0.05) << "out " << out << ", static curve " << held;
  EXPECT_LE(db, outputOver) << "out " << out << ", static curve " << held;
  const double shown = 20 * std::log10(held / shownOf);
  EXPECT_GE(bars.db(id), shown - 0.05) << "the stage's gain on its bar";
  EXPECT_LE(bars.db(id), shown + over) << "the stage's gain on its bar";
}

}  // namespace

// The microphone AGC and wideband compressor on the whole normal path,
// each switched on and set only in the settings record as its page leaves
// it: a 1 kHz tone of amplitude A on the first microphone, mixed at unity
// into a silent programme. Expected, in double precision: the tone goes in
// at the drive d, and over the level L (the AGC's target x 0.3838, the
// compressor's threshold) the stage holds it at the static curve
// d A (L / (d A))^(1 - 1/ratio); under it the tone keeps d A, and with the
// stage off A. The stage's bar shows the gain it applied (the AGC's with
// its drive, the compressor's without); off, the bar gets no reading.
TEST(MicrophoneDynamicsInChain, ToneHeldByTheStaticCurveAndShownOnTheBar) {
  enum Stage { kAgc, kWideband };
  struct Case {
    const char* what;
    Stage stage;
    uint8_t on;
    double amplitude, drive, level, ratio;
  };
  const Case cases[] = {
      {"AGC off: the microphone passes", kAgc, 0, 8000.0, 2.0, 4000.0, 4.0},
      {"AGC under the target: only the drive", kAgc, 1, 500.0, 2.0, 8000.0, 4.0},
      {"AGC over the target at ratio 4", kAgc, 1, 8000.0, 1.0, 4000.0, 4.0},
      {"AGC driven deeper over the target at ratio 2", kAgc, 1, 4000.0, 2.0, 2000.0, 2.0},
      {"compressor off: the microphone passes", kWideband, 0, 8000.0, 2.0, 1000.0, 4.0},
      {"compressor under the threshold: only the drive", kWideband, 1, 500.0, 2.0, 4000.0, 4.0},
      {"compressor over the threshold at ratio 4", kWideband, 1, 8000.0, 1.0, 2000.0, 4.0},
      {"compressor driven over the threshold at ratio 3", kWideband, 1, 3000.0, 2.0, 1500.0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> mic(2 * 4 * 48000);
    for (size_t i = 0; i < mic.size() / 2; ++i)
      mic[2 * i] = mic[2 * i + 1] = float(c.amplitude * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    NormalPath p;
    ProcessingSettings& r = *p.record;
    r.PARAM_PreAmp = 1.0f;
    r.PARAM_VOXIL_OutputLevel = 1.0f;
    r.PARAM_MIC_Virtual_0_level = 1.0f;
    r.PARAM_MIC_Virtual_0_on = 1;
    r.microphoneActive[0] = 1;
    // Fast attack and a slow release, so that the level follows the tone's
    // peaks; no speed limits, gate, window, limiter or jump protection.
    if (c.stage == kAgc) {
      r.PARAM_DualbandEnabled_MIC = c.on;
      r.PARAM_DualbandDrive_MIC = float(c.drive);
      r.PARAM_DualbandVol1_MIC = float(c.level / 0.3838);
      r.PARAM_Dualband_Ratio_MIC = float(c.ratio);
      r.PARAM_AGC2_downspeed_MIC = 0.5f;
      r.PARAM_AGC2_upspeed_MIC = 2000.0f;
      r.PARAM_AGC2_attackSpeedThreshold_MIC = r.PARAM_AGC2_releaseSpeedThreshold_MIC = 50.0f;
      r.PARAM_AGC2_gate_MIC = r.PARAM_AGC2_gate_threshold_hard_MIC = 0.0f;
      r.PARAM_Dualband_Window_MIC = 0.0f;
      r.PARAM_AGC2_sudden_jump_protection_on_MIC = 0;
    } else {
      r.PARAM_Singleband2_on_MIC = c.on;
      r.PARAM_Singleband2_amplification_MIC = float(c.drive);
      r.PARAM_Singleband2_amplification_out_MIC = 1.0f;
      r.PARAM_Singleband2_threshold_MIC = float(c.level);
      r.PARAM_Singleband2_ratio_MIC = float(c.ratio);
      r.PARAM_Singleband2_knee_MIC = 0.0f;
      r.PARAM_Singleband2_clip_MIC = 3.0e6f;
      r.PARAM_Singleband2_downspeed_MIC = 0.5f;
      r.PARAM_Singleband2_upspeed_MIC = 2000.0f;
    }
    GainBars bars;
    const std::vector<float> silence(mic.size(), 0.0f);
    const double out = toneAmplitude(p.run(silence, &mic), 1000.0);
    bars.read(p.fw.get());
    const int32_t bar =
        c.stage == kAgc ? 21314 : 21379;  // ID_Agc_OutBar_2_MIC, ID_Singleband2_OutBar_MIC
    if (!c.on) {
      EXPECT_NEAR(out, c.amplitude, 1e-3 * c.amplitude) << "off: the microphone passes";
      EXPECT_FALSE(bars.written(bar)) << "off: no reading";
      continue;
    }
    const double in = c.drive * c.amplitude;
    const double held = in > c.level ? in * std::pow(c.level / in, 1.0 - 1.0 / c.ratio) : in;
    expectHeld(bars, bar, out, held, in, c.stage == kAgc ? c.amplitude : in,
               held < in ? 0.6 : 0.05);
  }
}

// The wideband compressor's analog and adaptive types on the whole normal
// path, switched on and set only in the settings record: a 1 kHz tone of
// amplitude A in the programme. Expected, in double precision: the tone goes
// in at the drive d and over the threshold T is held at the static curve
// d A (T / (d A))^(1 - 1/ratio); under it it keeps d A. The adaptive type's
// kernels ride the gain within the tone's cycle, so its output's level
// stands up to 2 dB above the curve (its bar, the gain about the middle of
// a frame, as the analog type's). Type 1 is the gain computer's (its own
// stage): the engine stays out and its bar still.
TEST(WidebandEngineInChain, AnalogAndAdaptiveTypesHoldTheToneByTheStaticCurve) {
  struct Case {
    const char* what;
    int32_t type;
    double amplitude, drive, threshold, ratio;
    double outputOver;  // dB the output may stand above the curve
  };
  const Case cases[] = {
      {"analog under the threshold: only the drive", 2, 500.0, 2.0, 4000.0, 4.0, 0.05},
      {"analog over the threshold at ratio 4", 2, 8000.0, 1.0, 2000.0, 4.0, 0.6},
      {"analog driven over the threshold at ratio 2", 2, 3000.0, 2.0, 1500.0, 2.0, 0.6},
      {"adaptive under the threshold: only the drive", 3, 500.0, 2.0, 4000.0, 4.0, 0.05},
      {"adaptive over the threshold at ratio 4", 3, 8000.0, 1.0, 2000.0, 4.0, 2.0},
      {"the gain computer's type: the engine stays out", 1, 8000.0, 1.0, 2000.0, 4.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NormalPath p;
    ProcessingSettings& r = *p.record;
    r.PARAM_PreAmp = 1.0f;
    r.PARAM_Singleband2_on = 1;
    r.PARAM_Singleband2_Type12 = c.type;
    r.PARAM_Singleband2_amplification = float(c.drive);
    r.PARAM_Singleband2_amplification_out = 1.0f;
    r.PARAM_Singleband2_threshold = float(c.threshold);
    r.PARAM_Singleband2_ratio = float(c.ratio);
    r.PARAM_Singleband2_knee = 0.0f;
    r.PARAM_Singleband2_clip = 3.0e6f;
    r.PARAM_Singleband2_downspeed = 0.5f;
    r.PARAM_Singleband2_upspeed = 2000.0f;
    GainBars bars;
    const double out = toneAmplitude(p.run(steadyTone(1000.0, c.amplitude, 4.0)), 1000.0);
    bars.read(p.fw.get());
    constexpr int32_t kBar = 20763;  // ID_Singleband_OutBar3
    if (c.type == 1) {
      EXPECT_FALSE(bars.written(kBar)) << "the engine did not run";
      continue;
    }
    const double in = c.drive * c.amplitude;
    const double held =
        in > c.threshold ? in * std::pow(c.threshold / in, 1.0 - 1.0 / c.ratio) : in;
    expectHeld(bars, kBar, out, held, in, in, c.outputOver);
    if (held == in) {
      // Under the threshold the stage's whole gain is the static one the
      // AGC's gain prediction counts.
      const double published =
          p.fw->chains->stages->slots[kSlotSecondSinglebandEngine]->staticGain.load();
      EXPECT_NEAR(20 * std::log10(published / (out / c.amplitude)), 0.0, 0.05)
          << "the published static gain";
    }
  }
}

// The post-AGC compressor's types other than the gain computer's on the
// whole normal path, after the AGC: a 1 kHz tone through the AGC alone
// leaves it at the level x; with the compressor on too, over its threshold
// T (the page's value times the AGC's target) it is held at the static
// curve x (T / x)^(1 - 1/ratio), and under it it keeps x. The compressor's
// bar (ID_Singleband1_OutBar2) shows the gain it applied; with type 1 the
// engine stays out and its bar still.
TEST(PostAgcEngineInChain, ToneAfterTheAgcHeldByTheStaticCurve) {
  struct Case {
    const char* what;
    int32_t type;
    double relativeThreshold, ratio;
  };
  const Case cases[] = {
      {"over the threshold at ratio 4", 2, 0.1, 4.0},
      {"under the threshold", 2, 6.0, 4.0},
      {"the gain computer's type: the engine stays out", 1, 0.1, 4.0},
  };
  auto record = [](ProcessingSettings& r, bool compressor, const Case& c) {
    r.PARAM_PreAmp = 1.0f;
    r.PARAM_DualbandEnabled = 1;
    r.PARAM_Agc_Type12 = 1;
    r.PARAM_Singleband1_on = compressor ? 1 : 0;
    r.PARAM_Singleband1_Type12 = c.type;
    r.PARAM_Singleband1_threshold = float(c.relativeThreshold);
    r.PARAM_Singleband1_ratio = float(c.ratio);
    r.PARAM_Singleband1_knee = 0.0f;
    r.PARAM_Singleband1_clip = 3.0e6f;
    r.PARAM_Singleband1_downspeed = 0.5f;
    r.PARAM_Singleband1_upspeed = 2000.0f;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NormalPath agcOnly, both;
    record(*agcOnly.record, false, c);
    record(*both.record, true, c);
    GainBars bars;
    const std::vector<float> tone = steadyTone(1000.0, 12000.0, 4.0);
    const double x = toneAmplitude(agcOnly.run(tone), 1000.0);
    const double out = toneAmplitude(both.run(tone), 1000.0);
    bars.read(both.fw.get());
    constexpr int32_t kBar = 20849;  // ID_Singleband1_OutBar2
    if (c.type == 1) {
      EXPECT_FALSE(bars.written(kBar)) << "the engine did not run";
      continue;
    }
    const double threshold = c.relativeThreshold * double(both.record->PARAM_DualbandVol1);
    const double held = x > threshold ? x * std::pow(threshold / x, 1.0 - 1.0 / c.ratio) : x;
    expectHeld(bars, kBar, out, held, x, x, held < x ? 0.6 : 0.05);
  }
}

}  // namespace quillon

namespace quillon {

namespace {

// THD+N (%) and DC (full scale 1) of channel 0 over the last second, after
// a least-squares fit of the tone and the mean, in double precision.
struct ToneReading {
  double thdN, dc, amplitude;
};
ToneReading readTone(const std::vector<float>& x, double hz) {
  const size_t span = 48000, from = x.size() / 2 - span;
  double mean = 0.0, re = 0.0, im = 0.0;
  for (size_t i = 0; i < span; ++i) mean += x[2 * (from + i)] / double(span);
  for (size_t i = 0; i < span; ++i) {
    const double a = 2 * M_PI * hz * double(i) / 48000.0;
    re += 2.0 * (x[2 * (from + i)] - mean) * std::cos(a) / double(span);
    im += 2.0 * (x[2 * (from + i)] - mean) * std::sin(a) / double(span);
  }
  double rest = 0.0, all = 0.0;
  for (size_t i = 0; i < span; ++i) {
    const double a = 2 * M_PI * hz * double(i) / 48000.0;
    const double v = x[2 * (from + i)] - mean;
    const double r = v - re * std::cos(a) - im * std::sin(a);
    rest += r * r;
    all += v * v;
  }
  return {100.0 * std::sqrt(rest / all), mean / 32768.0, std::hypot(re, im)};
}

// The adaptive AGC alone on the normal path, at its start values but for
// the drive.
void adaptiveAgcRecord(ProcessingSettings& r, float drive) {
  r.PARAM_DualbandEnabled = 1;
  r.PARAM_Agc_Type12 = 3;
  r.PARAM_DualbandDrive = drive;
}

}  // namespace

// The adaptive AGC (type 3) on the whole normal path, at its start values
// but for the drive: its own settings reach its engines. "Make dense audio
// louder" raises a steady (dense) tone; the AGC type 2 stays deaf to it.
TEST(AdaptiveAgcInChain, DenseAudioBoostRaisesASteadyTone) {
  auto level = [](int32_t type, float denseBoost) {
    NormalPath p;
    ProcessingSettings& r = *p.record;
    r.PARAM_DualbandEnabled = 1;
    r.PARAM_Agc_Type12 = type;
    r.PARAM_DualbandDrive = 4.0f;
    std::fill_n(&r.PARAM_AGC2A_ADAPTIVE_dynamic_threshold_max_boost_band0, 4, denseBoost);
    return 20 * std::log10(readTone(p.run(steadyTone(1000.0, 6000.0, 6.0)), 1000.0).amplitude);
  };
  EXPECT_GT(level(3, 3.0f) - level(3, 1.0f), 2.0) << "the adaptive AGC raises dense audio";
  EXPECT_NEAR(level(2, 3.0f) - level(2, 1.0f), 0.0, 1e-6) << "the current AGC has no such setting";
}

// Held hard (the drive 28 of the factory sound's AGC), the adaptive AGC
// keeps steady 100 Hz tones clean and adds no DC: its gain does not ride
// inside the tone's cycles.
TEST(AdaptiveAgcInChain, HeldBassToneStaysClean) {
  for (const double dbfs : {-20.0, -10.0, 0.0}) {
    SCOPED_TRACE(testing::Message() << dbfs << " dBFS");
    NormalPath p;
    ProcessingSettings& r = *p.record;
    adaptiveAgcRecord(r, 28.0f);
    const ToneReading t =
        readTone(p.run(steadyTone(100.0, 32767.0 * std::pow(10.0, dbfs / 20.0), 6.0)), 100.0);
    EXPECT_LE(t.thdN, 1.0) << "THD+N (%)";
    EXPECT_LE(std::fabs(t.dc), 0.002) << "DC (full scale)";
  }
}

// Its move to target on silence pulls the gain to the rest level once its
// input gate has shut: a 1 kHz tone, then 30 dB quieter (under the gate)
// for 24 s. With the pull and the gate the gain falls towards the rest;
// the pull without a gate leaves it where the tone had it.
TEST(AdaptiveAgcInChain, GainMovesToTheRestUnderItsInputGate) {
  auto fall = [](bool gate) {
    NormalPath p;
    ProcessingSettings& r = *p.record;
    adaptiveAgcRecord(r, 4.0f);
    std::fill_n(&r.PARAM_AGC2A_ADAPTIVE_gate_target_dynamic_speed_part_per_second_band0, 4, 0.5f);
    std::fill_n(&r.PARAM_AGC2A_ADAPTIVE_gate_target_max_speed_db_per_second_band0, 4, 6.0f);
    std::fill_n(&r.PARAM_AGC2A_ADAPTIVE_gate_target_level_band0, 4, 0.125f);
    std::fill_n(&r.PARAM_AGC2A_ADAPTIVE_gate_move_to_target_hold_speed_seconds_band0, 4, 1.0f);
    if (gate) {
      std::fill_n(&r.PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band0, 4, 1000.0f);
      std::fill_n(&r.PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0, 4, 2000.0f);
    }
    std::vector<float> in = steadyTone(1000.0, 1000.0, 30.0);
    for (size_t i = 2 * 6 * 48000; i < in.size(); ++i) in[i] *= 0.03f;
    const std::vector<float> out = p.run(in);
    // The gain in dB over the half second before `seconds`.
    auto gain = [&](double seconds) {
      double e = 0.0, f = 0.0;
      for (size_t i = size_t(seconds * 48000) - 24000; i < size_t(seconds * 48000); ++i) {
        e += double(out[2 * i]) * out[2 * i];
        f += double(in[2 * i]) * in[2 * i];
      }
      return 10 * std::log10(e / f);
    };
    return gain(5.5) - gain(29.5);
  };
  EXPECT_GT(fall(true), 6.0) << "under the gate the gain moves to the rest";
  EXPECT_NEAR(fall(false), 0.0, 0.5) << "without a gate it stays";
}

// Its ratio holds for every band: a 100 Hz tone (the bass band) and a
// 1 kHz tone (the main band) together, at two steady levels 20 dB apart,
// each level its own run. Once settled, each tone's output moves by
// 20 dB / ratio. A band left at the neutral 4:1 (the bass band, which the
// ratio did not reach, or a ratio maximum of 4 that a lower ratio never
// undercut) moves 5 dB whatever the ratio asks.
TEST(AdaptiveAgcInChain, RatioSetsEveryBandsStaticSlope) {
  auto levels = [](float ratio, double amplitude) {
    NormalPath p;
    ProcessingSettings& r = *p.record;
    adaptiveAgcRecord(r, 4.0f);
    r.PARAM_Dualband_Ratio = ratio;
    r.PARAM_AGC2_upspeed = r.PARAM_AGC2BASS_upspeed = 500.0f;
    r.PARAM_AGC2_downspeed = r.PARAM_AGC2BASS_downspeed = 200.0f;
    std::vector<float> in = steadyTone(100.0, amplitude, 12.0);
    const std::vector<float> mid = steadyTone(1000.0, amplitude, 12.0);
    for (size_t i = 0; i < in.size(); ++i) in[i] += mid[i];
    const std::vector<float> out = p.run(in);
    return std::pair{20 * std::log10(readTone(out, 100.0).amplitude),
                     20 * std::log10(readTone(out, 1000.0).amplitude)};
  };
  for (const float ratio : {2.0f, 10.0f}) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    const auto loud = levels(ratio, 16000.0), quiet = levels(ratio, 1600.0);
    const double expected = 20.0 / ratio;
    EXPECT_NEAR(loud.first - quiet.first, expected, 1.5) << "the bass band";
    EXPECT_NEAR(loud.second - quiet.second, expected, 1.5) << "the main band";
  }
}

// Its peak-limit offset: once the gain stands more than the offset over the
// one a sudden 20 dB louder tone asks for, the attack speeds up, so the
// step's overshoot (the output's level over the first 200 ms after the
// step, against its level 4 s later) is smaller with the offset at 6 dB
// than with it off.
TEST(AdaptiveAgcInChain, PeakLimitOffsetCutsTheOvershootOfASuddenStep) {
  auto overshoot = [](float offset) {
    NormalPath p;
    ProcessingSettings& r = *p.record;
    adaptiveAgcRecord(r, 4.0f);
    std::fill_n(&r.PARAM_AGC2A_ADAPTIVE_iltellilimit_offset_band0, 4, offset);
    std::vector<float> in = steadyTone(1000.0, 600.0, 10.0);
    const size_t step = 6 * 48000;
    for (size_t i = 2 * step; i < in.size(); ++i) in[i] *= 10.0f;
    const std::vector<float> out = p.run(in);
    auto rms = [&](size_t from, size_t n) {
      double e = 0.0;
      for (size_t i = from; i < from + n; ++i) e += double(out[2 * i]) * out[2 * i];
      return 10 * std::log10(e / double(n));
    };
    // The path's latency is under 0.2 s: the window takes in the step.
    return rms(step, 19200) - rms(out.size() / 2 - 19200, 19200);
  };
  const double off = overshoot(1024.0f), on = overshoot(2.0f);
  EXPECT_GT(off, 3.0) << "off, the slow attack lets the step through";
  EXPECT_LT(on, off - 1.0) << "on, the offset catches it";
}

}  // namespace quillon
