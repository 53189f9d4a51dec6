#include "blocks/restoration/dehummer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "blocks_helpers.h"
#include "restoration_fixture.h"

namespace quillon {
namespace {

const double kHumAmplitude = kFullScale * std::pow(10.0, -30.0 / 20.0);
const double kToneAmplitude = kFullScale * std::pow(10.0, -10.0 / 20.0);
constexpr double kHumHz[] = {50.0, 100.0, 150.0, 250.0};
constexpr double kToneHz[] = {1234.5, 3456.7};

double humAt(int32_t c, int64_t i) {
  double v = 0.0;
  for (int32_t k = 0; k < 4; ++k)
    v += kHumAmplitude / (k + 1) * std::sin(2.0 * M_PI * kHumHz[k] * i / kRate + 0.3 * k + c);
  return v;
}

// Every partial of the hum is a multiple of 50 Hz, so it repeats every 960
// samples: one period per channel, computed once, serves the thousands of
// training frames (whose sines took most of the test's time, and many times
// more on the emulated ARM build).
constexpr int32_t kHumPeriod = 960;
double hum(int32_t c, int64_t i) {
  static const std::vector<double> period = [] {
    std::vector<double> v(2 * kHumPeriod);
    for (int32_t k = 0; k < 2; ++k)
      for (int32_t j = 0; j < kHumPeriod; ++j) v[k * kHumPeriod + j] = humAt(k, j);
    return v;
  }();
  if (c < 0 || c > 1) return humAt(c, i);
  return period[c * kHumPeriod + static_cast<size_t>(i % kHumPeriod)];
}

double humAndTones(int32_t c, int64_t i) {
  double v = hum(c, i);
  for (double hz : kToneHz) v += kToneAmplitude * std::sin(2.0 * M_PI * hz * i / kRate + c);
  return v;
}

DehummerSettings filterSettings() {
  DehummerSettings s;
  s.on = 1;
  s.minMedianPosition = 0.5f;
  s.minMultiplier = 1.5f;
  s.avgMultiplier = 1.5f;
  s.sigmaMultiplier = 1.0f;
  s.sigmaSteepness = 0.5f;
  return s;
}

// Trains on hum alone until the block ends training itself, then runs
// frames until the statistics are in force.
int32_t train(RestorationFixture& fx, Dehummer& block, int32_t& frame) {
  block.setTraining(true);
  int32_t trained = 0;
  while (block.training() && trained < 3000) {
    fx.loadFrame(frame++, hum);
    StageCall call = fx.call();
    block.process(call);
    ++trained;
  }
  for (int32_t k = 0; k < 1500 && !block.profileValid(); ++k) {
    fx.loadFrame(frame++, hum);
    StageCall call = fx.call();
    block.process(call);
  }
  return trained;
}

TEST(Dehummer, LearnsHumAndRemovesItWhileTonesPass) {
  RestorationFixture fx(12, 2048, kRate);
  Dehummer block(false, false);
  block.setSettings(filterSettings());
  int32_t frame = 0;
  const int32_t trained = train(fx, block, frame);
  EXPECT_EQ(trained, Dehummer::kCapacity - 1);  // training ends by itself
  ASSERT_TRUE(block.profileValid());
  EXPECT_TRUE(block.profileMatches());

  for (int32_t k = 0; k < 4; ++k) {
    fx.loadFrame(frame++, humAndTones);
    std::vector<float> in(fx.rows.begin(), fx.rows.begin() + 2 * kChannelRowStride);
    StageCall call = fx.call();
    block.process(call);
    for (int32_t c = 0; c < 2; ++c) {
      const float* x = in.data() + c * kChannelRowStride;
      const float* y = fx.rows.data() + c * kChannelRowStride;
      for (double hz : {50.0, 100.0, 150.0}) {
        const double drop =
            dB(toneAmplitude(y, fx.size(), hz, kRate) / toneAmplitude(x, fx.size(), hz, kRate));
        EXPECT_LT(drop, -20.0) << hz << " Hz, channel " << c;
      }
      for (double hz : kToneHz) {
        const double change =
            dB(toneAmplitude(y, fx.size(), hz, kRate) / toneAmplitude(x, fx.size(), hz, kRate));
        EXPECT_NEAR(change, 0.0, 1.0) << hz << " Hz, channel " << c;
      }
    }
  }
  EXPECT_EQ(fx.freeBuffers(), kScratchCount);
}

// The repair page's display: each filtered frame gives a "before" row (the
// frame as it came) and an "after" row (as it leaves), per channel, with the
// larger maximum of the two.
TEST(Dehummer, DisplayRowsShowTheFrameBeforeAndAfterFiltering) {
  RestorationFixture fx(12, 2048, kRate);
  Dehummer block(false, false);
  block.setSettings(filterSettings());
  SpectrumHistory* display = block.display();
  ASSERT_NE(display, nullptr);
  int32_t frame = 0;
  train(fx, block, frame);
  ASSERT_TRUE(block.profileValid());
  const int32_t count = display->updateCount.load();
  fx.loadFrame(frame++, humAndTones);
  std::vector<float> in(fx.rows);
  StageCall call = fx.call();
  block.process(call);
  EXPECT_EQ(display->updateCount.load(), count + 1);
  const int32_t row = (count + 1) % SpectrumHistory::kRows;
  const int32_t n = fx.size();
  // 50 Hz lies in group 1 (bins 4 .. 7), 1,234.5 Hz in group 26.
  for (int32_t c = 0; c < 2; ++c) {
    const float* before = display->beforeRow(c, row);
    const float* after = display->afterRow(c, row);
    EXPECT_EQ(before[SpectrumHistory::kCountSlot], 512.0f);
    for (int32_t group : {1, 26}) {
      const double x = displayValue(in.data() + c * kChannelRowStride, n, group);
      const double y = displayValue(fx.rows.data() + c * kChannelRowStride, n, group);
      EXPECT_NEAR(before[group], x, 1e-4 * x + 1e-2) << "channel " << c << " group " << group;
      EXPECT_NEAR(after[group], y, 1e-4 * x + 1e-2) << "channel " << c << " group " << group;
    }
    EXPECT_LT(after[1], 0.1f * before[1]);
    float largest = 0.0f;
    for (int32_t i = 0; i < 512; ++i) largest = std::max({largest, before[i], after[i]});
    EXPECT_EQ(display->rowMax[c][row], largest);
  }
  // The low-latency path's instance keeps no display.
  EXPECT_EQ(Dehummer(true, false).display(), nullptr);
}

// A profile copied out of a trained block and handed to a fresh one, as a
// settings save and load do, filters alike; the fresh block takes only a
// profile read since its last take, and none while the record is written.
TEST(Dehummer, HandedOverProfileFiltersLikeTheLearnedOne) {
  RestorationFixture fx(12, 2048, kRate);
  Dehummer learned(false, false);
  learned.setSettings(filterSettings());
  int32_t frame = 0;
  train(fx, learned, frame);
  auto record = std::make_unique<DehummerProfiles>();
  ASSERT_TRUE(learned.copyProfile(record->paths[0]));
  EXPECT_EQ(record->paths[0].frameSize, 4096);
  EXPECT_EQ(record->paths[0].channels, 2);

  Dehummer fresh(false, false);
  fresh.setSettings(filterSettings());
  DehummerProfile unused;
  EXPECT_FALSE(fresh.copyProfile(unused));
  // One frame through `taker` and the learned block: whether the taker left
  // it unchanged, and whether it filtered it alike.
  auto runAlongside = [&](Dehummer& taker) {
    fx.loadFrame(frame++, humAndTones);
    const std::vector<float> in(fx.rows);
    StageCall call = fx.call();
    taker.process(call);
    const std::vector<float> takerOut(fx.rows);
    fx.rows = in;
    call = fx.call();
    learned.process(call);
    return std::pair{takerOut == in, takerOut == fx.rows};
  };
  auto runBoth = [&]() { return runAlongside(fresh); };
  fresh.takeProfile(*record, 0);  // nothing read from a file yet
  EXPECT_TRUE(runBoth().first);
  record->beginWrite();
  record->loads = 1;
  fresh.takeProfile(*record, 0);  // being written: left for the next block
  EXPECT_TRUE(runBoth().first);
  record->endWrite();
  fresh.takeProfile(*record, 0);
  const auto [unchanged, alike] = runBoth();
  EXPECT_FALSE(unchanged);
  EXPECT_TRUE(alike);
  EXPECT_TRUE(fresh.profileValid());
  EXPECT_TRUE(fresh.profileMatches());
  // Taken once: a later change of the record stays out until read again.
  record->paths[0].average[0][4] = 1e9f;
  fresh.takeProfile(*record, 0);
  EXPECT_TRUE(runBoth().second);

  // A microphone block takes the microphone profile, whose reads are
  // counted apart from the main one's.
  Dehummer mic(false, true);
  mic.setSettings(filterSettings());
  mic.takeProfile(*record, 0);
  EXPECT_TRUE(runAlongside(mic).first);
  ASSERT_TRUE(learned.copyProfile(record->microphone[0]));
  record->microphoneLoads = 1;
  mic.takeProfile(*record, 0);
  EXPECT_TRUE(runAlongside(mic).second);
  EXPECT_TRUE(mic.profileValid());
}

TEST(Dehummer, RateChangeStopsFilteringAndKeepsTheProfile) {
  RestorationFixture fx(12, 2048, kRate);
  Dehummer block(false, false);
  block.setSettings(filterSettings());
  int32_t frame = 0;
  train(fx, block, frame);
  ASSERT_TRUE(block.profileValid());

  auto runFrame = [&](float rate) {
    fx.geometry.update(fx.size(), fx.geometry.overlap, fx.geometry.order, rate);
    fx.loadFrame(frame++, humAndTones);
    std::vector<float> in(fx.rows.begin(), fx.rows.begin() + fx.size());
    StageCall call = fx.call();
    block.process(call);
    for (int32_t i = 0; i < fx.size(); ++i)
      if (in[i] != fx.rows[i]) return true;  // the frame was filtered
    return false;
  };
  EXPECT_FALSE(runFrame(44100.0f));
  EXPECT_FALSE(block.profileMatches());
  block.reset();  // a reset does not lose the profile either
  EXPECT_TRUE(runFrame(kRate));
  EXPECT_TRUE(block.profileMatches());
}

// The statistics of one bin from its sorted magnitudes over the store: the
// minimum at its position, the mean and deviation of the middle part left
// between the ignored ends (rounded to whole frames).
TEST(Dehummer, StatisticsFollowTheSortedMagnitudes) {
  struct Case {
    float position, lowest, highest;
  };
  // 2,047 frames: 0.35 x 2,047 = 716.45 rounds to 716 frames kept at the top.
  const Case cases[] = {{0.3f, 0.1f, 0.65f}, {1.5f, 0.0f, 0.0f}};
  constexpr int32_t kBin = 40;
  for (const Case& k : cases) {
    RestorationFixture fx(12, 2048, kRate);
    Dehummer block(false, false);
    DehummerSettings s = filterSettings();
    s.minMedianPosition = k.position;
    s.ignoreLowest = k.lowest;
    s.ignoreHighest = k.highest;
    block.setSettings(s);
    block.setTraining(true);
    // Frame f holds a sine centred on bin 40 of amplitude a(c, f): its
    // magnitude there is a x N / 2.
    auto amplitude = [](int32_t c, int32_t f) { return 100.0 + (f * (37 + 4 * c)) % 101; };
    // The sine's shape is the same every frame: computed once, scaled per
    // frame to the same bits (its 16 million sines were most of the test's
    // time under the emulator).
    std::vector<double> shape(fx.size());
    for (int32_t i = 0; i < fx.size(); ++i) shape[i] = std::sin(2.0 * M_PI * kBin * i / fx.size());
    std::vector<double> magnitudes[2];
    for (int32_t f = 0; f < 4000 && !block.profileValid(); ++f) {
      const bool stored = block.training();
      for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < fx.size(); ++i)
          fx.rows[c * kChannelRowStride + i] = static_cast<float>(amplitude(c, f) * shape[i]);
        if (stored) magnitudes[c].push_back(amplitude(c, f) * fx.size() / 2.0);
      }
      StageCall call = fx.call();
      block.process(call);
    }
    ASSERT_TRUE(block.profileValid());
    const DehummerProfile& p = block.profile();
    for (int32_t c = 0; c < 2; ++c) {
      std::vector<double> m = magnitudes[c];
      ASSERT_EQ(m.size(), 2047u);
      std::sort(m.begin(), m.end());
      const int32_t r = static_cast<int32_t>(m.size());
      const int32_t lo = static_cast<int32_t>(r * static_cast<double>(k.lowest) + 0.5);
      const int32_t hi = static_cast<int32_t>(r * (1.0 - static_cast<double>(k.highest)) + 0.5);
      const double at = std::clamp(static_cast<double>(k.position), 0.0, 1.0);
      const double minimum = m[static_cast<size_t>((r - 1) * at + 0.5)];
      double mean = 0.0, spread = 0.0;
      for (int32_t j = lo; j < hi; ++j) mean += m[j];
      mean /= hi - lo;
      for (int32_t j = lo; j < hi; ++j) spread += (m[j] - mean) * (m[j] - mean);
      const double deviation = std::sqrt(spread / (hi - lo));
      SCOPED_TRACE(testing::Message() << "position " << k.position << " channel " << c);
      EXPECT_NEAR(p.minimum[c][kBin], minimum, 1e-4 * minimum);
      EXPECT_NEAR(p.average[c][kBin], mean, 1e-4 * mean);
      EXPECT_NEAR(p.deviation[c][kBin], deviation, 1e-3 * deviation);
    }
  }
}

// A side record as a settings load leaves it: the normal path's main
// profile at the fixtures' geometry (4,096 / 2,048, stereo, 48 kHz), all
// statistics 0, read once.
std::unique_ptr<DehummerProfiles> readProfileRecord() {
  auto record = std::make_unique<DehummerProfiles>();
  DehummerProfile& p = record->paths[0];
  p.frameSize = 4096;
  p.overlap = 2048;
  p.channels = 2;
  p.rate = 48000;
  record->loads = 1;
  return record;
}

// A profile that removes every odd bin of a 4,096-point frame folds the
// frame's second half onto its first (half the amplitude, -6 dB). The
// cascade limits the result to the short-time spectrum of the frame as it
// came, so the silent first half stays silent.
TEST(Dehummer, CascadeKeepsTheSubtractionOutOfQuietStretches) {
  auto record = readProfileRecord();
  DehummerProfile& p = record->paths[0];
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t b = 1; b <= 2048; b += 2) p.minimum[c][b] = p.average[c][b] = 1e12f;
  double quiet[2] = {0.0, 0.0}, burst = 0.0;
  for (bool withCascade : {false, true}) {
    RestorationFixture fx(12, 2048, kRate);
    Dehummer block(false, false, withCascade);
    block.setSettings(filterSettings());
    block.takeProfile(*record, 0);
    uint32_t state = 12345u;
    burst = 0.0;
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < fx.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const float v = i < fx.size() / 2 ? 0.0f : static_cast<float>(int32_t(state >> 20) - 2048);
        fx.rows[c * kChannelRowStride + i] = v;
        burst += static_cast<double>(v) * v;
      }
    StageCall call = fx.call();
    block.process(call);
    ASSERT_TRUE(block.profileValid());
    double e = 0.0;
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < fx.size() / 2 - 256; ++i) {
        const double v = fx.rows[c * kChannelRowStride + i];
        e += v * v;
      }
    quiet[withCascade ? 1 : 0] = e * fx.size() / 2 / (fx.size() / 2 - 256);
  }
  EXPECT_NEAR(10.0 * std::log10(quiet[0] / burst), -6.0, 1.0);
  EXPECT_LT(10.0 * std::log10(quiet[1] / burst + 1e-30), -60.0);
}

// One bin through the subtraction rule: with x its magnitude, m, a, s the
// scaled minimum, average and deviation and e the steepness share of s,
// the bin keeps min(max(x - m, 0), max(x - a + e (1 - c), 0)) / x, where
// c = clamp((x - a) / max(s, 1), -1, 1).
TEST(Dehummer, BinGainFollowsTheSubtractionRule) {
  struct Case {
    double minimum, average, deviation;
  };
  // x is 2.048e6 (amplitude 1,000 on bin 40): the average term inside its
  // soft range, far below it, and the minimum term ruling.
  const Case cases[] = {{0.0, 2.0e6 / 1.5, 1.0e5}, {0.0, 4.0e6, 1.0e5}, {1.2e6, 1.0e6, 3.0e5}};
  constexpr int32_t kBin = 40;
  for (const Case& k : cases) {
    RestorationFixture fx(12, 2048, kRate);
    const DehummerSettings s = filterSettings();
    auto record = readProfileRecord();
    DehummerProfile& p = record->paths[0];
    for (int32_t c = 0; c < 2; ++c) {
      p.minimum[c][kBin] = static_cast<float>(k.minimum);
      p.average[c][kBin] = static_cast<float>(k.average);
      p.deviation[c][kBin] = static_cast<float>(k.deviation);
    }
    Dehummer block(false, false);
    block.setSettings(s);
    block.takeProfile(*record, 0);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < fx.size(); ++i)
        fx.rows[c * kChannelRowStride + i] =
            static_cast<float>(1000.0 * std::sin(2.0 * M_PI * kBin * i / fx.size() + c));
    const std::vector<float> in(fx.rows);
    StageCall call = fx.call();
    block.process(call);
    ASSERT_TRUE(block.profileValid());
    for (int32_t c = 0; c < 2; ++c) {
      const float* before = in.data() + c * kChannelRowStride;
      const float* after = fx.rows.data() + c * kChannelRowStride;
      double re = 0.0, im = 0.0;
      for (int32_t i = 0; i < fx.size(); ++i) {
        re += before[i] * std::cos(2.0 * M_PI * kBin * i / fx.size());
        im -= before[i] * std::sin(2.0 * M_PI * kBin * i / fx.size());
      }
      const double x = std::hypot(re, im) + 1e-7;
      const double m = s.minMultiplier * k.minimum, a = s.avgMultiplier * k.average;
      const double sd = s.sigmaMultiplier * k.deviation, e = s.sigmaSteepness * sd;
      const double position = std::clamp((x - a) / std::max(sd, 1.0), -1.0, 1.0);
      const double g =
          std::min(std::max(x - m, 0.0), std::max(x - a + e * (1.0 - position), 0.0)) / x;
      EXPECT_NEAR(rms(after, fx.size()), g * rms(before, fx.size()), 1e-3 * rms(before, fx.size()))
          << "average " << k.average << " channel " << c;
    }
  }
}

// With the clipper that bounds the subtraction too (the program's main
// instances have it): with nothing subtracted there is nothing to bound.
TEST(Dehummer, UntrainedAndTrainingFramesPassUnchanged) {
  for (bool withCascade : {false, true}) {
    RestorationFixture fx(12, 2048, kRate);
    Dehummer block(false, false, withCascade);
    block.setSettings(filterSettings());
    for (int32_t f = 0; f < 3; ++f) {
      if (f == 1) block.setTraining(true);
      fx.loadFrame(f, humAndTones);
      std::vector<float> in(fx.rows);
      StageCall call = fx.call();
      block.process(call);
      EXPECT_EQ(in, fx.rows) << "frame " << f << (withCascade ? " with the clipper" : "");
    }
    EXPECT_EQ(block.framesCollected(), 2);
  }
}

TEST(Dehummer, NothingLeftBetweenIgnoredEndsGivesNoProfile) {
  RestorationFixture fx(10, 512, kRate);
  Dehummer block(true, false);
  DehummerSettings s = filterSettings();
  s.ignoreLowest = 0.5f;
  s.ignoreHighest = 0.5f;
  block.setSettings(s);
  block.setTraining(true);
  int32_t frame = 0;
  for (; frame < 20; ++frame) {
    fx.loadFrame(frame, hum);
    StageCall call = fx.call();
    block.process(call);
  }
  EXPECT_TRUE(block.training());  // the low-latency store wraps; training goes on
  block.setTraining(false);
  for (int32_t k = 0; k < 5; ++k, ++frame) {
    fx.loadFrame(frame, hum);
    std::vector<float> in(fx.rows);
    StageCall call = fx.call();
    block.process(call);
    EXPECT_EQ(in, fx.rows);
  }
  EXPECT_FALSE(block.profileValid());
}

}  // namespace
}  // namespace quillon
