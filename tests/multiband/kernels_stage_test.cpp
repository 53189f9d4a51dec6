// The kernels inside their stages: the wideband gain computer (the post-AGC
// and second single-band compressors) loses level on a loud tone as the
// ratio asks, and tone bursts through a Multiband stage in gain-computer
// mode show the attack and release times the settings ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kernels_rig.h"
#include "multiband/stage/settings_rows.h"
#include "settings/processing_settings.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// Level change in dB of a tone of `amplitude` over the first half of the
// last of eight frames (the part before the hop point, which the next frame
// does not process again).
double toneChangeDb(float ratio, float amplitude) {
  StageFixture f;
  auto gc = std::make_unique<WidebandGain>(0);
  gc->ownBand.ratio = ratio;
  gc->ownBand.knee = 0.0f;
  gc->ownBand.threshold = 3000.0f;
  gc->ownBand.attackMs = 1.0f;
  gc->ownBand.releaseMs = 200.0f;
  const int32_t n = f.size();
  double in = 0.0, out = 0.0;
  uint8_t direction = 0;
  for (int32_t frame = 0; frame < 8; ++frame) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        f.rows[static_cast<size_t>(c * kBandRow + i)] =
            amplitude * std::sin(0.05f * static_cast<float>(i + frame * n / 2));
    if (frame == 7)
      for (int32_t i = 0; i < n / 2; ++i) in += std::pow(f.rows[static_cast<size_t>(i)], 2.0f);
    gc->run(nullptr, f.geometry, f.rows.data(), 2, &direction);
    if (frame == 7) {
      for (int32_t i = 0; i < n / 2; ++i) out += std::pow(f.rows[static_cast<size_t>(i)], 2.0f);
    }
  }
  EXPECT_EQ(f.freeBuffers(), kScratchCount);
  return 10.0 * std::log10(out / in);
}

TEST(MultibandKernels, WidebandCompressorFollowsItsRatio) {
  const double unity = toneChangeDb(1.0f, 30000.0f);
  const double two = toneChangeDb(2.0f, 30000.0f);
  const double eight = toneChangeDb(8.0f, 30000.0f);
  const double quiet = toneChangeDb(8.0f, 1000.0f);
  EXPECT_NEAR(unity, 0.0, 1e-4) << "ratio 1 changes nothing";
  EXPECT_NEAR(quiet, 0.0, 1e-4) << "below the threshold nothing changes";
  EXPECT_LT(two, -3.0) << "ratio 2 on a tone 20 dB over the threshold";
  EXPECT_LT(eight, two - 3.0) << "ratio 8 reduces more than ratio 2";
  RecordProperty("ratio_2_db", std::to_string(two));
  RecordProperty("ratio_8_db", std::to_string(eight));
}

// A tone whose every sample has the same magnitude (12 kHz at a quarter of
// the rate, phase 45 degrees), stepping from `before` to `after` at sample
// `step`, through a one-band Multiband stage in gain-computer mode, frame
// by frame as the chain runs it (frames of 4,096 weighted by the output
// window, hop 2,048, overlap-added); returns the gain the stage applied at
// each sample, output over input.
struct StageBurst {
  int32_t member;
  float attackMs, releaseMs;
  float feedback, continuousRelease, lookAheadMs;
  uint8_t fast, limitFirst;
  float dynamicSpeed;
};

std::vector<double> burstGains(const StageBurst& b, float before, float after, int32_t step,
                               int32_t frames) {
  StageFixture f;
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
  m->settings().mode = 1;
  m->settings().bandCount = 1;
  DynamicsBandSettings& band = m->bandSettings(0);
  band.threshold = 3000.0f;
  band.ratio = 1.0e30f;  // gain = threshold / level above the threshold
  band.knee = 0.0f;
  band.attackMs = b.attackMs;
  band.releaseMs = b.releaseMs;
  band.feedback = b.feedback;
  band.detectionType = 0;  // peak: the magnitude itself for this tone
  band.limitBeforeCompress = b.limitFirst;
  CompressorSettings& h = m->gainSettings(0);
  h.attackGamma = 1.0f;
  h.continuousRelease = b.continuousRelease;
  h.lookAheadTime = b.lookAheadMs;
  h.fastAttackEnabled = b.fast;
  h.fastAttackTime = b.attackMs;
  h.burstMinimumDrop = 1.0e6f;  // the fast follower never takes over
  h.dynamicReleaseSpeed = b.dynamicSpeed;
  const int32_t n = f.size(), hop = n / 2;
  const float* window = f.geometry.windows->Wo;
  auto x = [&](int32_t t) { return (t < step ? before : after) * ((t & 2) ? -1.0f : 1.0f); };
  // Frames weighted by the output window in, overlap-added out: the
  // frames covering a sample add up to it.
  std::vector<double> out(static_cast<size_t>((frames + 1) * hop), 0.0);
  for (int32_t frame = 0; frame < frames; ++frame) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        f.rows[static_cast<size_t>(c * kBandRow + i)] = window[i] * x(frame * hop + i);
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    EXPECT_EQ(kernelCell(kernelFeatures(h, 0)), cellOfMember(b.member)) << b.member;
    EXPECT_EQ(m->bandGain(0)->lastMember(), b.member);
    for (int32_t i = 0; i < n; ++i)
      out[static_cast<size_t>(frame * hop + i)] += f.rows[static_cast<size_t>(i)];
  }
  // Samples both covering frames have reached; before the first of them
  // the gain is 1.
  std::vector<double> gains(static_cast<size_t>(frames * hop), 1.0);
  for (int32_t t = hop; t < frames * hop; ++t)
    gains[static_cast<size_t>(t)] = out[static_cast<size_t>(t)] / x(t);
  return gains;
}

// Tone bursts through the stage, one member of each kind per row: with
// "Attack Gamma" 1 a small step (10 % over the threshold) leaves an excess
// gain / target - 1 that falls to 0.17 of itself in the attack time; with
// continuous release 1 the gain rises 10 dB in the release time. The
// measured times are within 10 % of the settings.
TEST(MultibandKernels, ToneBurstsThroughTheStage) {
  const int32_t step = 5 * 2048 + 700;
  const StageBurst attacks[] = {
      {15, 5.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0, 0, 1.0f},
      {15, 20.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0, 0, 1.0f},
      {7, 10.0f, 100.0f, 0.0f, 0.0f, 1.0f, 0, 0, 1.0f},   // look-ahead stage
      {13, 10.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0, 0, 0.5f},  // dynamic release
      {14, 10.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0, 1, 1.0f},  // ceiling-limited input
      {11, 10.0f, 100.0f, 0.0f, 0.0f, 0.0f, 1, 0, 1.0f},  // fast follower
  };
  for (const StageBurst& b : attacks) {
    const std::vector<double> g = burstGains(b, 1500.0f, 3300.0f, step, 16);
    const double target = g.back();
    EXPECT_NEAR(target, 3000.0 / 3300.0, 0.002) << b.member << ": the gain settles on the curve";
    const double excess = 1.0 / target - 1.0;
    // A look-ahead member lowers the gain N samples before the step.
    const int32_t onset = step - static_cast<int32_t>(std::trunc(b.lookAheadMs * 48.0f + 0.5f));
    int32_t reached = -1;
    for (size_t i = static_cast<size_t>(onset); i < g.size() && reached < 0; ++i)
      if (g[i] / target - 1.0 <= 0.17 * excess) reached = static_cast<int32_t>(i) - onset;
    const double expected = b.attackMs * 48.0;
    EXPECT_NEAR(reached, expected, 0.1 * expected) << b.member << ", attack " << b.attackMs;
  }
  const StageBurst releases[] = {
      {23, 1.0f, 30.0f, 0.0f, 1.0f, 0.0f, 0, 0, 1.0f},
      {23, 1.0f, 100.0f, 0.0f, 1.0f, 0.0f, 0, 0, 1.0f},
      {21, 1.0f, 60.0f, 0.0f, 1.0f, 0.0f, 1, 0, 1.0f},  // fast follower
      {64, 1.0f, 60.0f, 1.0f, 1.0f, 0.0f, 0, 0, 1.0f},  // feedback detection
      {105, 1.0f, 60.0f, 0.5f, 1.0f, 0.0f, 0, 0, 1.0f},
      {19, 1.0f, 60.0f, 0.0f, 1.0f, 1.0f, 0, 0, 1.0f},  // look-ahead stage
  };
  for (const StageBurst& b : releases) {
    const std::vector<double> g = burstGains(b, 60000.0f, 300.0f, step, 16);
    const double start = g[static_cast<size_t>(step - 1)];
    EXPECT_LT(start, std::pow(10.0, -0.6)) << b.member << ": more than 12 dB down before the step";
    int32_t reached = -1;
    for (size_t i = static_cast<size_t>(step); i < g.size() && reached < 0; ++i)
      if (g[i] >= start * std::pow(10.0, 0.5)) reached = static_cast<int32_t>(i) - step;
    const double expected = b.releaseMs * 48.0;
    EXPECT_NEAR(reached, expected, 0.1 * expected) << b.member << ", release " << b.releaseMs;
  }
}

// The two wideband compressors read their rows: a tone 20 dB over the
// threshold loses what the static curve asks for its ratio, (threshold /
// level)^(1 - 1 / ratio), with every setting taken from the record.
double widebandChangeDb(const MultibandRows& rows, void (*set)(ProcessingSettings&)) {
  StageFixture f;
  auto record = std::make_unique<ProcessingSettings>();
  set(*record);
  auto gc = std::make_unique<WidebandGain>(0);
  gc->bindSettings(record.get(), &rows);
  const int32_t n = f.size(), hop = n / 2, frames = 8;
  const float* window = f.geometry.windows->Wo;
  auto x = [](int32_t t) { return 30000.0f * std::sin(0.05f * static_cast<float>(t)); };
  // Frames weighted by the output window in, overlap-added out, as the
  // chain runs the stage; the last hop both its frames have reached.
  std::vector<double> out(static_cast<size_t>((frames + 1) * hop), 0.0);
  for (int32_t frame = 0; frame < frames; ++frame) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        f.rows[static_cast<size_t>(c * kBandRow + i)] = window[i] * x(frame * hop + i);
    StageCall call{};
    call.in = call.out = f.rows.data();
    call.channels = 2;
    call.n = n;
    call.geometry = &f.geometry;
    gc->compress(call, CompressorInputs{});
    for (int32_t i = 0; i < n; ++i)
      out[static_cast<size_t>(frame * hop + i)] += f.rows[static_cast<size_t>(i)];
  }
  EXPECT_EQ(f.freeBuffers(), kScratchCount);
  double in = 0.0, sum = 0.0;
  for (int32_t t = (frames - 1) * hop; t < frames * hop; ++t) {
    in += std::pow(double(x(t)), 2.0);
    sum += std::pow(out[static_cast<size_t>(t)], 2.0);
  }
  return 10.0 * std::log10(sum / in);
}

void secondSingleband(ProcessingSettings& r, float ratio) {
  r.PARAM_Singleband2_threshold = 3000.0f;
  r.PARAM_Singleband2_ratio = ratio;
  r.PARAM_Singleband2_downspeed = 1.0f;
  r.PARAM_Singleband2_upspeed = 200.0f;
  r.PARAM_Singleband2_clip = 1.0e9f;
  r.PARAM_Singleband2_TotalMultiplier = 1.0f;
  r.PARAM_Singleband2_channel_separation = 1.0f;
  r.PARAM_Singleband2_attack_gamma = 1.0f;
  r.PARAM_Singleband2_release_gamma = 1.0f;
  r.PARAM_Singleband2_clip_release = 50.0f;
  r.PARAM_Singleband2_dynamic_rise = 1.0f;
  r.PARAM_Singleband2_PEAK_base_value = 1.0f;
  r.PARAM_Singleband2_PEAK_bass_sensitivity = 100.0f;
  r.PARAM_Singleband2_amplification = 1.0f;
  r.PARAM_Singleband2_DensityDrive = 1.0f;
  r.PARAM_Singleband2_amplification_out = 1.0f;
}

TEST(MultibandKernels, WidebandCompressorsReadTheirRows) {
  auto curveDb = [](double ratio) { return 20.0 * (1.0 - 1.0 / ratio) * std::log10(0.1); };
  struct Row {
    const char* what;
    const MultibandRows& rows;
    void (*set)(ProcessingSettings&);
    double expectDb;
  } rows[] = {
      {"second, ratio 1", secondSinglebandRows(),
       [](ProcessingSettings& r) { secondSingleband(r, 1.0f); }, 0.0},
      {"second, ratio 2", secondSinglebandRows(),
       [](ProcessingSettings& r) { secondSingleband(r, 2.0f); }, curveDb(2.0)},
      {"second, ratio 8", secondSinglebandRows(),
       [](ProcessingSettings& r) { secondSingleband(r, 8.0f); }, curveDb(8.0)},
      {"second, threshold over the tone", secondSinglebandRows(),
       [](ProcessingSettings& r) {
         secondSingleband(r, 8.0f);
         r.PARAM_Singleband2_threshold = 40000.0f;
       },
       0.0},
      {"second, output level -6 dB", secondSinglebandRows(),
       [](ProcessingSettings& r) {
         secondSingleband(r, 2.0f);
         r.PARAM_Singleband2_amplification_out = 0.5f;
       },
       curveDb(2.0) + 20.0 * std::log10(0.5)},
      // The side-chain equaliser lifts the detected level by its curve: a
      // flat +20 dB makes the tone 7.5 times the threshold over it.
      {"second, side-chain equaliser +20 dB", secondSinglebandRows(),
       [](ProcessingSettings& r) {
         secondSingleband(r, 8.0f);
         r.PARAM_Singleband2_threshold = 40000.0f;
         r.PARAM_Singleband2_peq_on = 1;
         std::fill_n(r.PARAM_Singleband2_peq.points, FilterDesign::kPoints, 20.0f);
         r.PARAM_Singleband2_peq.count = 1;
       },
       20.0 * (1.0 - 1.0 / 8.0) * std::log10(40000.0 / 300000.0)},
      {"second, side-chain curve drawn but off", secondSinglebandRows(),
       [](ProcessingSettings& r) {
         secondSingleband(r, 8.0f);
         r.PARAM_Singleband2_threshold = 40000.0f;
         std::fill_n(r.PARAM_Singleband2_peq.points, FilterDesign::kPoints, 20.0f);
         r.PARAM_Singleband2_peq.count = 1;
       },
       0.0},
      {"post-AGC, ratio 4", postAgcCompressorRows(),
       [](ProcessingSettings& r) {
         r.PARAM_Singleband1_threshold = 3000.0f;
         r.PARAM_Singleband1_ratio = 4.0f;
         r.PARAM_Singleband1_downspeed = 1.0f;
         r.PARAM_Singleband1_upspeed = 200.0f;
         r.PARAM_Singleband1_clip = 1.0e9f;
         r.PARAM_Singleband1_TotalMultiplier = 1.0f;
         r.PARAM_Singleband1_channel_separation = 1.0f;
         r.PARAM_Singleband1_attack_gamma = 1.0f;
         r.PARAM_Singleband1_release_gamma = 1.0f;
         r.PARAM_Singleband1_clip_release = 50.0f;
         r.PARAM_Singleband1_dynamic_rise = 1.0f;
         r.PARAM_Singleband1_PEAK_base_value = 1.0f;
         r.PARAM_Singleband1_PEAK_bass_sensitivity = 100.0f;
       },
       curveDb(4.0)},
  };
  for (const Row& r : rows) {
    const double db = widebandChangeDb(r.rows, r.set);
    EXPECT_NEAR(db, r.expectDb, 0.1) << r.what;
  }
}

}  // namespace

}  // namespace quillon
