#include "fm/rds/rds_sync.h"

#include "fm/rds/rds_control.h"
#include "rds_test_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quillon {
namespace {

// A biphase reference (differential symbols, one sine period per bit) whose
// bits start at a known offset: the timing found is that offset.
TEST(RdsDecoder, SyncFindsTheBitTimingOfTheReference) {
  const double rate = 192000.0;
  const double period = rate / 1187.5;  // 161.68 samples
  for (double offset : {0.0, 37.0, 120.0}) {
    RdsSync sync;
    std::mt19937 random(7);
    const int frames = 2048;
    std::vector<float> chunk(frames * 2);
    int64_t n = 0;
    int bit = 0;
    double level = 1.0;
    for (int c = 0; c < 100; ++c) {
      for (int i = 0; i < frames; ++i, ++n) {
        const double t = (static_cast<double>(n) - offset) / period;
        const double k = std::floor(t);
        if (static_cast<int>(k) != bit) {
          bit = static_cast<int>(k);
          if (random() & 1) level = -level;
        }
        const float v = static_cast<float>(level * std::sin(2 * M_PI * (t - k)));
        chunk[2 * i] = v;
        chunk[2 * i + 1] = 0.5f * v;
      }
      sync.process(nullptr, chunk.data(), frames, 2, static_cast<float>(rate));
    }
    // Samples since the last bit start, at the end of the last chunk.
    double want = std::fmod(static_cast<double>(n) - offset, period);
    if (want < 0) want += period;
    double error = std::fabs(sync.bitPhase() - want);
    error = std::min(error, period - error);
    EXPECT_LT(error, 3.0) << offset;
    EXPECT_NEAR(sync.bitPeriod(), period, 1e-3);
  }
}

// With the timing known the chunks fill the modulator's ring: one sample per
// reference frame with a 19 kHz pilot, the data carrier on three times its
// angle and biphase symbols that start where the reference's do; decoded,
// they carry the encoder's groups.
TEST(RdsDecoder, SyncFillsTheRingOnTheReferenceTiming) {
  const double rate = 192000.0;
  const double period = rate / 1187.5;
  const double offset = 57.0;
  RdsControl rds;
  rds.setPi(0xB00C);
  rds.setPs("SYNC RDS");
  rds.revertLive();
  RdsModulator& m = rds.modulator;
  RdsSync sync;
  std::mt19937 random(3);
  const int frames = 2048, chunks = 100;
  std::vector<float> chunk(frames);
  int64_t n = 0;
  int bit = -1;
  double level = 1.0;
  for (int c = 0; c < chunks; ++c) {
    for (int i = 0; i < frames; ++i, ++n) {
      const double t = (static_cast<double>(n) - offset) / period;
      const double k = std::floor(t);
      if (static_cast<int>(k) != bit) {
        bit = static_cast<int>(k);
        if (random() & 1) level = -level;
      }
      chunk[i] = static_cast<float>(level * std::sin(2 * M_PI * (t - k)));
    }
    rds.encoder->buildAhead(8);
    sync.processInto(&m, chunk.data(), frames, 1, static_cast<float>(rate));
  }
  const uint32_t count = m.ringWrite.load() - m.ringRead.load();
  ASSERT_EQ(count, static_cast<uint32_t>(frames * chunks));
  std::vector<float> mpx(count);
  double misfit = 0.0;
  int measured = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const float* v = m.ring + static_cast<size_t>(j) * 6;
    mpx[j] = 0.09f * v[0] + 0.04f * v[3] * v[4];
    // The symbol's shape over the reference's own bit: |sin| of its age.
    if (j >= count / 2) {
      double age = std::fmod(static_cast<double>(j) - offset, period);
      if (age < 0) age += period;
      misfit += std::fabs(std::fabs(v[4]) - std::fabs(std::sin(2 * M_PI * age / period)));
      ++measured;
    }
  }
  EXPECT_LT(misfit / measured, 0.1);
  const rds_test::Demodulated d = rds_test::demodulate(mpx, rate);
  EXPECT_NEAR(d.pilotHz, 19000.0, 0.01);
  EXPECT_NEAR(d.carrierAngle[0], 0.0, 1.0);
  int errors = 0;
  const auto groups = rds_test::findGroups(d.bits, &errors);
  EXPECT_GE(groups.size(), 8u);
  EXPECT_EQ(errors, 0);
  const rds_test::ProgrammeData p = rds_test::interpret(groups);
  EXPECT_EQ(p.pi, 0xB00C);
  EXPECT_EQ(p.ps, "SYNC RDS");
}

}  // namespace
}  // namespace quillon
