#include "processing/transmitter_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(TransmitterTest, ToneFrequencies) {
  EXPECT_EQ(calibrationToneFrequency(15, 2), 0.0f);       // 38 kHz folds to 0 Hz
  EXPECT_EQ(calibrationToneFrequency(19, 1), 57000.0f);   // volume test: as listed
  EXPECT_EQ(calibrationToneFrequency(12, 3), 15000.0f);   // |38,000 - 23,000|
  EXPECT_EQ(calibrationToneFrequency(25, 1), 192000.0f);
}

TEST(TransmitterTest, ToneAboveHalfTheRateIsConstant) {
  TransmitterTestSettings s;
  s.toneMode = 1;
  s.toneFrequencyIndex = 19;
  TransmitterTest t;
  t.settings = &s;
  t.rate = 96000.0f;
  std::vector<float> a(8), b(8), w(8, 1.0f);
  float* ch[2] = {a.data(), b.data()};
  writeCalibrationTone(t, ch, 2, 8, 4, 96000.0f, 96000.0f, w.data());
  EXPECT_FLOAT_EQ(a[5], 21283.994f);
  EXPECT_EQ(a[5], b[5]);  // volume test: same on both channels
}

// Overlapping frames continue the phase where the previous frame's new part
// began: frame k's sample i equals frame k+1's sample i - (m - overlap).
TEST(TransmitterTest, PhaseContinuesOverOverlappingFrames) {
  TransmitterTestSettings s;
  s.toneMode = 3;
  s.toneFrequencyIndex = 7;  // 1,280 Hz
  s.signalOn = true;
  s.signalType = 11;         // sweep
  TransmitterTest tone, sig;
  tone.settings = sig.settings = &s;
  const int m = 1024, overlap = 512;
  std::vector<float> w(m, 1.0f), a1(m), b1(m), a2(m), b2(m), s1(m), s2(m);
  float* f1[2] = {a1.data(), b1.data()};
  float* f2[2] = {a2.data(), b2.data()};
  writeCalibrationTone(tone, f1, 2, m, overlap, 192000.0f, 48000.0f, w.data());
  writeCalibrationTone(tone, f2, 2, m, overlap, 192000.0f, 48000.0f, w.data());
  for (int i = 0; i < overlap; ++i) ASSERT_EQ(a2[i], a1[i + m - overlap]) << i;
  EXPECT_EQ(b1[10], -a1[10]);  // phase test at the pilot: inverted second channel
  float* g1[1] = {s1.data()};
  float* g2[1] = {s2.data()};
  writeTestSignal(sig, g1, 1, m, overlap, 192000.0f, w.data());
  writeTestSignal(sig, g2, 1, m, overlap, 192000.0f, w.data());
  for (int i = 0; i < overlap; ++i) ASSERT_EQ(s2[i], s1[i + m - overlap]) << i;
}

TEST(TransmitterTest, SweepTurnsAtItsLimits) {
  TransmitterTestSettings s;
  s.signalType = 12;
  TransmitterTest t;
  t.settings = &s;
  float lowest = 1e9f, highest = 0.0f;
  for (int i = 0; i < 8000000; ++i) {  // up from 400 Hz, down to 10 Hz
    nextTestSample(t, 1.0f / 192000.0f, 192000.0f);
    lowest = std::min(lowest, t.sweepFrequency);
    highest = std::max(highest, t.sweepFrequency);
  }
  EXPECT_GT(highest, 80000.0f);
  EXPECT_LT(highest, 81000.0f);
  EXPECT_LT(lowest, 10.0f);
  EXPECT_GT(lowest, 9.0f);
}

TEST(TransmitterTest, ShapedSquarePlateaus) {
  TransmitterTestSettings s;
  s.signalType = 1;
  s.signalFrequency = 100.0f;
  TransmitterTest t;
  t.settings = &s;
  float hi = -1e9f, lo = 1e9f;
  for (int i = 0; i < 1920; ++i) {
    const float v = nextTestSample(t, 1.0f / 192000.0f, 192000.0f);
    hi = std::max(hi, v);
    lo = std::min(lo, v);
  }
  EXPECT_EQ(hi, 32767.0f);
  EXPECT_EQ(lo, -32768.0f);
}
