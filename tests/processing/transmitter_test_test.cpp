#include "processing/transmitter_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillon {

TEST(TransmitterTest, ToneFrequencies) {
  EXPECT_EQ(calibrationToneFrequency(15, 2), 0.0f);      // 38 kHz folds to 0 Hz
  EXPECT_EQ(calibrationToneFrequency(19, 1), 57000.0f);  // volume test: as listed
  EXPECT_EQ(calibrationToneFrequency(12, 3), 15000.0f);  // |38,000 - 23,000|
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
  s.signalType = 11;  // sweep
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

// A block takes the generator's state up in order and makes its frame from
// a copy later: moved on without writing, the state is the one writing the
// frame leaves, for every kind of signal and with or without overlap.
TEST(TransmitterTest, AdvancingLeavesTheStateWritingLeaves) {
  const int m = 1024;
  for (int type : {0, 1, 4, 9, 11, 12}) {
    for (int overlap : {0, 256}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", overlap " << overlap);
      TransmitterTestSettings s;
      s.signalOn = true;
      s.signalType = type;
      s.signalFrequency = 997.0f;
      TransmitterTest written, moved;
      written.settings = moved.settings = &s;
      std::vector<float> w(m, 1.0f), out(m);
      float* ch[1] = {out.data()};
      for (int frame = 0; frame < 3; ++frame) {
        writeTestSignal(written, ch, 1, m, overlap, 192000.0f, w.data());
        advanceTestSignal(moved, m, overlap, 192000.0f);
      }
      EXPECT_EQ(moved.signalPhase, written.signalPhase);
      EXPECT_EQ(moved.sweepFrequency, written.sweepFrequency);
      EXPECT_EQ(moved.sweepRatio, written.sweepRatio);
    }
  }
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

namespace {

// Positive-going zero crossings of one second of a test signal type.
struct SignalRun {
  int crossings = 0;
  float highest = -1e9f, lowest = 1e9f;
};

SignalRun runSignal(int type, float frequency, float a = 1.0f, float b = 1.0f) {
  TransmitterTestSettings s;
  s.signalType = type;
  s.signalFrequency = frequency;
  TransmitterTest t;
  t.settings = &s;
  t.upperLevel = a;
  t.lowerLevel = b;
  SignalRun r;
  float previous = 0.0f;
  for (int i = 0; i < 192000; ++i) {
    const float v = nextTestSample(t, 1.0f / 192000.0f, 192000.0f);
    if (previous < 0.0f && v >= 0.0f) ++r.crossings;
    previous = v;
    r.highest = std::max(r.highest, v);
    r.lowest = std::min(r.lowest, v);
  }
  return r;
}

}  // namespace

TEST(TransmitterTest, SignalFrequenciesAndLevels) {
  struct Case {
    int type;
    float setting;  // the free frequency of types 0..2
    double hz;      // expected
    float peak;
  };
  const Case cases[] = {
      {0, 1000.0f, 1000.0, 32767.0f}, {2, 1000.0f, 1000.0, 32767.0f}, {3, 0.0f, 400.0, 32767.0f},
      {4, 0.0f, 5023.11, 32767.0f},   {5, 0.0f, 6360.78, 32767.0f},   {6, 0.0f, 8665.62, 32767.0f},
      {7, 0.0f, 13587.0, 32767.0f},   {8, 0.0f, 31189.4, 32767.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const SignalRun r = runSignal(c.type, c.setting);
    EXPECT_NEAR(r.crossings, c.hz, 1.5);
    EXPECT_NEAR(r.highest, c.peak, c.peak * 1e-4f);
    EXPECT_NEAR(r.lowest, -c.peak, c.peak * 1e-4f);
  }
}

// The sawtooth stays between -32767 b and 32767 a, pauses at 0 for the
// first tenth of its period and keeps the period of its setting.
TEST(TransmitterTest, SawtoothLimitsAndPause) {
  for (int type : {9, 10}) {
    SCOPED_TRACE(type);
    const SignalRun r = runSignal(type, 100.0f, 1.0f, 0.5f);
    EXPECT_LE(r.highest, 32767.0f);
    EXPECT_GE(r.lowest, -32767.0f * 0.5f);
    EXPECT_GT(r.highest, 32767.0f * 0.9f);
    EXPECT_LT(r.lowest, -32767.0f * 0.4f);
  }
  TransmitterTestSettings s;
  s.signalType = 9;
  s.signalFrequency = 100.0f;
  TransmitterTest t;
  t.settings = &s;
  for (int i = 0; i < 150; ++i) {  // phase below 0.08: inside the pause
    ASSERT_EQ(nextTestSample(t, 1.0f / 192000.0f, 192000.0f), 0.0f) << i;
  }
}

// The test signal replaces every channel at half its level (a quarter with
// the level switch at 0.5), shaped by the frame window.
TEST(TransmitterTest, TestSignalLevelOnEveryChannel) {
  struct Case {
    bool levelOn;
    float level, peak;
  };
  const Case cases[] = {{false, 0.5f, 16383.5f}, {true, 0.5f, 4095.875f}, {true, 2.0f, 16383.5f}};
  for (const Case& c : cases) {
    TransmitterTestSettings s;
    s.signalOn = true;
    s.signalType = 3;
    TransmitterTest t;
    t.settings = &s;
    t.levelOn = c.levelOn;
    t.level = c.level;
    const int m = 4096;
    std::vector<float> w(m, 1.0f), a(m), b(m), d(m);
    float* ch[3] = {a.data(), b.data(), d.data()};
    writeTestSignal(t, ch, 3, m, 0, 192000.0f, w.data());
    float peak = 0.0f;
    for (int i = 0; i < m; ++i) {
      peak = std::max(peak, std::fabs(a[i]));
      ASSERT_EQ(b[i], a[i]);
      ASSERT_EQ(d[i], a[i]);
    }
    EXPECT_NEAR(peak, c.peak, c.peak * 1e-3f);
  }
}

// Calibration tone: level 32767 scaled by the processing rate over the
// frame rate and by 1 - toneReduction; the second channel by the mode,
// further channels as the second.
TEST(TransmitterTest, CalibrationToneLevelAndChannels) {
  struct Case {
    int mode;
    float second;  // factor of channel 1 against channel 0
  };
  const Case cases[] = {{1, 1.0f}, {2, 0.0f}, {3, -1.0f}, {4, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TransmitterTestSettings s;
    s.toneMode = c.mode;
    s.toneFrequencyIndex = 9;  // 5,120 Hz
    TransmitterTest t;
    t.settings = &s;
    t.toneReduction = 0.5f;
    const int m = 4096;
    std::vector<float> w(m, 1.0f), a(m), b(m), d(m);
    float* ch[3] = {a.data(), b.data(), d.data()};
    writeCalibrationTone(t, ch, 3, m, 0, 192000.0f, 48000.0f, w.data());
    float peak = 0.0f;
    for (int i = 0; i < m; ++i) {
      peak = std::max(peak, std::fabs(a[i]));
      ASSERT_EQ(b[i], c.second * a[i]);
      ASSERT_EQ(d[i], b[i]);
    }
    EXPECT_NEAR(peak, 32767.0f * 0.25f * 0.5f, 1.0f);
  }
}

}  // namespace quillon
