/*
 * Feeds synthetic programmes through a VoiceDetector and checks the reading it returns: close to
 * one for speech-like mono, close to zero for noise that differs between the channels. Each test
 * binds the detector to the fixture's settings, stores the switches and thresholds there, then
 * builds one StageCall that serves the whole run. Three tests let the fixture drive detectVoice
 * through a lambda; the last fills the rows by hand and calls process once.
 */
#include "blocks/analysis/voice_detector.h"

#include <gtest/gtest.h>

#include "block_fixture.h"

namespace quillon {
namespace {

void detectorOn(ProcessingSettings& s, uint8_t mono, uint8_t sibilance) {
  storeSetting(s.PARAM_VoiceDetection_On, uint8_t{1});
  storeSetting(s.PARAM_VoiceDetection_VoiceMonoOn, mono);
  storeSetting(s.PARAM_VoiceDetection_VoiceSibilanceOn, sibilance);
  storeSetting(s.PARAM_VoiceDetection_mono_adjust_time_seconds, 3.0f);
  storeSetting(s.PARAM_VoiceDetection_stereo_voice_below, -25.0f);
  storeSetting(s.PARAM_VoiceDetection_stereo_music_above, -8.0f);
  // Both vowel tones of formantPulses, 500 and 1100 Hz, lie between these two bounds.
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
}

// Speech-like mono programme: vowel bursts (two formant tones) alternating
// with sibilant bursts (noise band-limited by a crude high-pass), with short
// pauses, the same in both channels.
Stereo formantPulses(size_t n, double rate) {
  Stereo s(n);
  std::mt19937 random(11);
  std::normal_distribution<double> d(0.0, 1.0);
  // At 48 kHz these are about 8640, 1920 and 4800 samples, so a period is 17280 samples (0.36 s)
  // and a 20 s programme holds some 55 of them.
  const size_t vowel = size_t(0.18 * rate), gap = size_t(0.04 * rate), sib = size_t(0.1 * rate);
  const size_t period = vowel + gap + sib + gap;
  double prev = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const size_t p = i % period;
    double v = 0.0;
    if (p < vowel) {
      // The phase follows i, not p. Because 0.18 s holds 90 and 198 whole cycles and a period 180
      // and 396, each burst still starts and ends near zero, without a click.
      v = 6000.0 * std::sin(2.0 * M_PI * 500.0 * double(i) / rate) +
          3000.0 * std::sin(2.0 * M_PI * 1100.0 * double(i) / rate);
    } else if (p >= vowel + gap && p < vowel + gap + sib) {
      const double w = d(random);
      v = 3000.0 * (w - prev);  // a first difference leans toward the highs
      prev = w;
    }
    s.l[i] = s.r[i] = float(v);
  }
  return s;
}

TEST(VoiceDetector, MonoFormantPulsesReadAsSpeech) {
  for (int32_t order : {11, 12}) {
    BlockFixture f(order);
    VoiceDetector v;
    v.bindSettings(f.settings.get());
    detectorOn(*f.settings, 1, 1);
    const Stereo in = formantPulses(size_t(20 * 48000), 48000.0);
    StageCall c = f.call();
    float r = 0.0f;
    f.run(in, [&] { r = v.detectVoice(c); });
    EXPECT_GT(r, 0.95f) << order;
    EXPECT_GT(v.monoResult(), 0.95f);
  }
}

TEST(VoiceDetector, UncorrelatedStereoReadsAsMusic) {
  BlockFixture f(12);
  VoiceDetector v;
  v.bindSettings(f.settings.get());
  detectorOn(*f.settings, 1, 1);
  const Stereo in = whiteNoise(size_t(12 * 48000), 3000.0, 5);
  StageCall c = f.call();
  // Starts at the value the test rejects, so a detector that is never called cannot pass.
  float r = 1.0f;
  f.run(in, [&] { r = v.detectVoice(c); });
  EXPECT_LT(r, 0.05f);
  EXPECT_LT(v.monoResult(), 0.05f);
}

TEST(VoiceDetector, BothTestsOffReadOneAndFramesShorterThanAStepWait) {
  BlockFixture f(8, 128);  // 256-sample frames advance by 128
  VoiceDetector v;
  v.bindSettings(f.settings.get());
  detectorOn(*f.settings, 0, 0);
  const Stereo in = whiteNoise(4096, 100.0, 2);
  StageCall c = f.call();
  std::vector<float> results;
  f.run(in, [&] { results.push_back(v.detectVoice(c)); });
  // 2,048 samples must have arrived before the first analysis.
  ASSERT_GT(results.size(), 17u);
  // Fifteen advances of 128 bring 1920 samples, still short of 2048, so the reading keeps its
  // initial zero.
  EXPECT_EQ(results[14], 0.0f);
  EXPECT_EQ(results.back(), 1.0f);
}

TEST(VoiceDetector, NeverChangesTheAudio) {
  BlockFixture f(12);
  VoiceDetector v;
  v.bindSettings(f.settings.get());
  detectorOn(*f.settings, 1, 1);
  const Stereo in = whiteNoise(4096, 1000.0, 9);
  // At order 12 a frame is 4096 samples, so this fills one whole frame of the first row.
  for (int32_t i = 0; i < 4096; ++i) f.rows[i] = in.l[i];
  StageCall c = f.call();
  v.process(c);
  // Compared without tolerance: even a rounding error in the last bit would fail.
  for (int32_t i = 0; i < 4096; ++i) ASSERT_EQ(f.rows[i], in.l[i]);
}

}  // namespace
}  // namespace quillon
