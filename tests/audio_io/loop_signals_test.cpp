#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_io/device_manager.h"
#include "audio_io/input_chunk.h"
#include "audio_io_helpers.h"

namespace quillon {

namespace {

// Seconds of the test tone, played as the sound-card loop plays it: chunks
// of 1024 frames, two channels.
std::vector<float> toneSeconds(double seconds, int32_t chunk = 1024) {
  TestTone tone;
  resetTestTone(tone);
  const int32_t frames = static_cast<int32_t>(seconds * kRate);
  std::vector<float> left(frames);
  std::vector<float> buffer(2 * chunk);
  for (int32_t at = 0; at < frames; at += chunk) {
    const int32_t n = std::min(chunk, frames - at);
    playTestTone(tone, kRate, buffer.data(), n, 2);
    for (int32_t f = 0; f < n; ++f) {
      EXPECT_EQ(buffer[2 * f], buffer[2 * f + 1]) << "both channels carry the tone";
      left[at + f] = buffer[2 * f];
    }
  }
  return left;
}

struct Beep {
  int32_t first, last;  // frames with sound
};

// Stretches of sound separated by at least 1000 silent frames.
std::vector<Beep> findBeeps(const std::vector<float>& x) {
  std::vector<Beep> beeps;
  int32_t silent = 1 << 30;
  for (int32_t i = 0; i < static_cast<int32_t>(x.size()); ++i) {
    if (x[i] == 0.0f) {
      ++silent;
      continue;
    }
    if (silent >= 1000) beeps.push_back({i, i});
    beeps.back().last = i;
    silent = 0;
  }
  return beeps;
}

TEST(TestTone, BeepsAt636HzWithAmplitude1024) {
  const std::vector<float> x = toneSeconds(1.0);
  const std::vector<Beep> beeps = findBeeps(x);
  ASSERT_FALSE(beeps.empty());
  // The steady part of the first beep: past the 4 ms fade-in, before the
  // fade-out.
  const int32_t from = beeps[0].first + 300, to = beeps[0].last - 300;
  ASSERT_GT(to - from, 8000);
  double firstCrossing = -1, lastCrossing = 0;
  int32_t crossings = 0;
  float peak = 0.0f;
  for (int32_t i = from; i < to; ++i) {
    peak = std::max(peak, std::fabs(x[i]));
    if ((x[i] < 0.0f) != (x[i + 1] < 0.0f)) {
      const double t = i + x[i] / (x[i] - x[i + 1]);
      if (firstCrossing < 0) firstCrossing = t;
      lastCrossing = t;
      ++crossings;
    }
  }
  const double hertz = (crossings - 1) / 2.0 / ((lastCrossing - firstCrossing) / kRate);
  EXPECT_NEAR(hertz, 4000.0 / (2.0 * kPi), 0.5);
  EXPECT_NEAR(peak, 1024.0f, 1.0f);
}

TEST(TestTone, FiveBeepsWithDoublingPausesThenSilence) {
  const std::vector<float> x = toneSeconds(30.0);
  const std::vector<Beep> beeps = findBeeps(x);
  // A half-cycle of the tone's phase takes pi / 1000 s. The first beep
  // starts after 129 half-cycles, each later one 1 + the doubled pause
  // (256, 512, 1024, 2048) after the one before; a beep sounds for 64
  // half-cycles plus its 4 ms fade-out.
  const double halfCycle = kPi / 1000.0 * kRate;
  const int32_t pauses[] = {129, 257, 513, 1025, 2049};
  ASSERT_EQ(beeps.size(), 5u) << "the fifth beep is the last";
  double onset = 0.0;
  for (size_t k = 0; k < beeps.size(); ++k) {
    onset += pauses[k] * halfCycle;
    SCOPED_TRACE(k);
    EXPECT_NEAR(beeps[k].first, onset, 2.0 * (k + 1));
    const double length = 64 * halfCycle + 0.004 * kRate;
    EXPECT_NEAR(beeps[k].last - beeps[k].first + 1, length, 3.0);
  }
}

TEST(TestTone, TheChunkSizeDoesNotChangeTheTone) {
  const std::vector<float> whole = toneSeconds(3.0, 2048);
  EXPECT_EQ(toneSeconds(3.0, 1), whole);
  EXPECT_EQ(toneSeconds(3.0, 333), whole);
}

// ------------------------------------------------------------ backup input

struct BackupRun {
  InputBackup backup;
  int32_t chunk;
  std::vector<float> group;
  explicit BackupRun(int32_t chunkFrames, float minimumSilence) : chunk(chunkFrames) {
    backup.enabled = true;
    backup.threshold = 100.0f;
    backup.minimumSilenceSeconds = minimumSilence;
    backup.fadeInSeconds = 0.5f;
    backup.fadeOutSeconds = 0.25f;
    group.resize(2 * chunk);
  }
  // One chunk of the main input at a constant level; the backup carries a
  // constant 1000. Returns the group's first value after mixing.
  float step(float mainLevel) {
    std::fill(group.begin(), group.end(), mainLevel);
    detectSilence(backup, group.data(), chunk, 2, kRate);
    std::fill_n(backup.buffer, 2 * chunk, 1000.0f);
    if (backup.engaged || backup.returning) mixBackup(backup, group.data(), chunk, 2);
    return group[2 * chunk - 2];
  }
};

TEST(BackupInput, EngagesAfterTheMinimumSilenceWithinOneChunk) {
  struct Case {
    int32_t chunk;
    float minimumSilence;
  };
  for (const Case c : {Case{1024, 2.0f}, Case{2048, 2.0f}, Case{480, 0.5f}, Case{1, 0.01f}}) {
    SCOPED_TRACE(testing::Message() << c.chunk << " frames, " << c.minimumSilence << " s");
    BackupRun run(c.chunk, c.minimumSilence);
    for (int32_t i = 0; i < 10; ++i) run.step(5000.0f);
    EXPECT_FALSE(run.backup.engaged);
    int32_t chunks = 0;
    while (!run.backup.engaged && chunks < 10 * kRate) {
      run.step(50.0f);  // at or below the threshold counts as silence
      ++chunks;
    }
    const double engagedAfter = static_cast<double>(chunks) * c.chunk / kRate;
    EXPECT_GE(engagedAfter, c.minimumSilence - 1e-3);
    EXPECT_LE(engagedAfter, c.minimumSilence + static_cast<double>(c.chunk) / kRate + 1e-3);
  }
}

TEST(BackupInput, OneSampleAboveTheThresholdRestartsTheSilence) {
  BackupRun run(1024, 1.0f);
  const int32_t chunksPerSecond = kRate / 1024;
  for (int32_t i = 0; i < chunksPerSecond - 5; ++i) run.step(0.0f);
  // One loud sample in an otherwise silent chunk.
  std::fill(run.group.begin(), run.group.end(), 0.0f);
  run.group[700] = 101.0f;
  detectSilence(run.backup, run.group.data(), 1024, 2, kRate);
  EXPECT_EQ(run.backup.silenceSeconds, 0.0f);
  int32_t chunks = 0;
  while (!run.backup.engaged) {
    run.step(0.0f);
    ++chunks;
  }
  EXPECT_NEAR(chunks, 1.0 * kRate / 1024, 1.0);
}

TEST(BackupInput, FadesInAndOutWithinZeroAndOne) {
  BackupRun run(480, 0.1f);
  while (!run.backup.engaged) run.step(0.0f);
  // Fade-in of 0.5 s: the mixed backup (1000 x gain) grows to 1000 and
  // stays there.
  std::vector<float> mixed;
  for (int32_t i = 0; i < kRate / 480; ++i) mixed.push_back(run.step(0.0f));
  for (size_t i = 1; i < mixed.size(); ++i) EXPECT_GE(mixed[i], mixed[i - 1]);
  size_t full = 0;
  while (full < mixed.size() && mixed[full] < 1000.0f) ++full;
  ASSERT_LT(full, mixed.size());
  // Frames mixed since the backup engaged (its own chunk included).
  EXPECT_NEAR(480.0 * (full + 2), 0.5 * kRate, 480.0);
  EXPECT_FLOAT_EQ(mixed.back(), 1000.0f);
  EXPECT_LE(run.backup.gain, 1.0f);
  // The main input returns: the backup fades out over 0.25 s to nothing.
  const float first = run.step(5000.0f);
  EXPECT_TRUE(run.backup.returning);
  EXPECT_GT(first, 5000.0f);
  for (int32_t i = 0; i < kRate / 4 / 480 + 2; ++i) run.step(5000.0f);
  EXPECT_FALSE(run.backup.returning);
  EXPECT_EQ(run.backup.gain, 0.0f);
  EXPECT_EQ(run.step(5000.0f), 5000.0f);
}

TEST(BackupInput, OnlyTheFirstTwoChannelsAreMixed) {
  InputBackup backup;
  backup.gain = 1.0f;
  backup.engaged = true;
  std::fill_n(backup.buffer, 4 * 8, 1.0f);
  float group[4 * 8] = {};
  mixBackup(backup, group, 8, 4);
  for (int32_t f = 0; f < 8; ++f) {
    EXPECT_EQ(group[4 * f], 1.0f);
    EXPECT_EQ(group[4 * f + 1], 1.0f);
    EXPECT_EQ(group[4 * f + 2], 0.0f);
    EXPECT_EQ(group[4 * f + 3], 0.0f);
  }
}

}  // namespace

}  // namespace quillon
