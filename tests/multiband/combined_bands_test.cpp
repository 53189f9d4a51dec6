// Multiband 2 combining with Multiband 1: the second stage takes the first
// one's band signals instead of splitting its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "stage_fixture.h"

namespace quillon {

namespace {

double changeDb(const StageFixture& f, const std::vector<float>& in, double hz) {
  const int32_t n = f.size();
  return 20 * std::log10(amplitudeAt(f.rows.data(), n / 4, 3 * n / 4, hz, kRate) /
                         amplitudeAt(in.data(), n / 4, 3 * n / 4, hz, kRate));
}

// A first stage that leaves the level alone (its bands far under their
// threshold), split at about 390 Hz.
std::unique_ptr<MultibandCompressor> firstStage(int32_t bands = 2) {
  const float centres[] = {100.0f, 1500.0f, 9000.0f};
  auto m = engineBands(bands, centres);
  for (int32_t b = 0; b < bands; ++b) m->bandSettings(b).threshold = 1.0e7f;
  return m;
}

}  // namespace

// A loud 200 Hz tone and a quiet 6 kHz one. The second stage's own split
// (about 12 kHz) holds both tones in its lowest band, whose gain the loud
// one pulls down; combined, its bands are the first stage's, so the quiet
// tone sits in a band under threshold and keeps its level.
TEST(CombinedBands, SecondStageBandsFollowTheFirstStagesSplit) {
  const float centres[] = {8000.0f, 18000.0f};
  for (const bool combine : {false, true}) {
    auto first = firstStage();
    auto second = engineBands(2, centres);
    auto record = std::make_unique<BandRecord>();
    StageFixture f;
    std::vector<float> in(2 * kBandRow);
    for (int32_t block = 0; block < 40; ++block) {
      fillTones(f, block, 200.0, 6000.0, in.data());
      first->run(f.geometry, nullptr, 2, false, f.rows.data(), 2, nullptr,
                 combine ? record.get() : nullptr);
      if (combine) {
        ASSERT_EQ(record->bands, 2);
        ASSERT_EQ(record->channels, 2);
        ASSERT_EQ(record->length, f.size());
      }
      second->run(f.geometry, nullptr, 2, false, f.rows.data(), 2,
                  combine ? record.get() : nullptr);
    }
    const double loud = changeDb(f, in, 200.0), quiet = changeDb(f, in, 6000.0);
    EXPECT_LT(loud, -6.0) << "combine " << combine;
    if (combine) {
      EXPECT_NEAR(quiet, 0.0, 1.0);
    } else {
      EXPECT_LT(quiet, -6.0);
    }
    EXPECT_EQ(f.freeBuffers(), kScratchCount);
  }
}

// A second stage at unity passes on the sum of the bands it was given,
// whatever its own band count: with fewer bands its top band takes the
// rest, with more the bands past the record stay silent, even where the
// record still holds an older block's signals; the result is the first
// stage's output, with the first stage's output level and without the
// bands its monitor switches leave out, times the second stage's drive.
// The second stage's refilter and flat-top correction are of its own split
// and leave the given bands alone; a matrix band encodes its own band's
// left and right. A record of another frame size, or one that holds no
// bands of this block, is not used: the stage splits its own channel.
TEST(CombinedBands, UnitySecondStageReturnsWhatTheFirstAdded) {
  struct Row {
    const char* what;
    int32_t firstBands, secondBands;
    bool otherFrame = false;
    bool noBands = false;       // the record's band count cleared after the first stage
    bool stale = false;         // every band signal of the record holds noise first
    float firstSumGain = 1.0f;  // the first stage's output level
    bool firstMonitor = false;  // the first stage's band 0 alone, by its monitor switch
    float secondScale = 1.0f;
    float secondRefilter = 0.0f;
    bool secondFlatTops = false;
    bool secondMatrix = false;  // the adaptive kind, band 0 on mid and side
  } rows[] = {
      {.what = "3 into 1", .firstBands = 3, .secondBands = 1},
      {.what = "3 into 2", .firstBands = 3, .secondBands = 2},
      {.what = "2 into 2", .firstBands = 2, .secondBands = 2},
      {.what = "2 into 3", .firstBands = 2, .secondBands = 3},
      {.what = "2 into 3, older signals past the record",
       .firstBands = 2,
       .secondBands = 3,
       .stale = true},
      {.what = "another frame size", .firstBands = 2, .secondBands = 2, .otherFrame = true},
      {.what = "no bands of this block", .firstBands = 2, .secondBands = 2, .noBands = true},
      {.what = "first stage's output level",
       .firstBands = 2,
       .secondBands = 2,
       .firstSumGain = 0.5f},
      {.what = "first stage's monitor",
       .firstBands = 2,
       .secondBands = 2,
       .stale = true,
       .firstMonitor = true},
      {.what = "second stage's drive", .firstBands = 2, .secondBands = 2, .secondScale = 2.0f},
      {.what = "second stage's refilter",
       .firstBands = 3,
       .secondBands = 3,
       .secondRefilter = 0.5f},
      {.what = "second stage's flat tops",
       .firstBands = 3,
       .secondBands = 3,
       .secondFlatTops = true},
      {.what = "second stage's matrix band",
       .firstBands = 2,
       .secondBands = 2,
       .secondMatrix = true},
  };
  const float centres[] = {300.0f, 2000.0f, 8000.0f};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto first = firstStage(r.firstBands);
    first->settings().bandSumGain = r.firstSumGain;
    if (r.firstMonitor) {
      first->settings().bandByteB[0] = 1;
      first->setBlockFlag(1);
    }
    auto second = engineBands(r.secondBands, centres);
    MultibandSettings& s = second->settings();
    s.scale = r.secondScale;
    s.refilterAmount = r.secondRefilter;
    s.refilterWhole = r.secondFlatTops;
    for (float& cap : s.bandCap) cap = 0.8f;
    if (r.secondMatrix) {
      s.mode = 3;
      second->engineSettings(0).matrixMode = 1;
      second->engineSettings(0).matrixSideBoost = 1.0f;
      second->engineSettings(0).matrixSideThreshold = 1.0f;
    }
    for (int32_t b = 0; b < r.secondBands; ++b) second->bandSettings(b).threshold = 1.0e7f;
    auto record = std::make_unique<BandRecord>();
    if (r.stale) {
      std::mt19937 random(11);
      std::uniform_real_distribution<float> u(-3000.0f, 3000.0f);
      for (auto& band : record->signal)
        for (auto& row : band) std::generate_n(row, BandRecord::kRow, [&] { return u(random); });
    }
    StageFixture f;
    const bool own = r.otherFrame || r.noBands;
    for (int32_t block = 0; block < 6; ++block) {
      f.fillNoise(block + 3, 3000.0f);
      first->run(f.geometry, nullptr, 2, false, f.rows.data(), 2, nullptr, record.get());
      const std::vector<float> firstOut = f.rows;
      if (r.otherFrame) record->length = f.size() / 2;
      if (r.noBands) record->bands = 0;
      // The channel the second stage splits when it takes no bands: half the
      // first stage's output.
      for (float& x : f.rows) x *= 0.5f;
      second->run(f.geometry, nullptr, 2, false, f.rows.data(), 2, record.get());
      float peak = 0.0f, worst = 0.0f;
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < f.size(); ++i) {
          const float want = (own ? 0.5f : 1.0f) * r.secondScale * firstOut[c * kBandRow + i];
          peak = std::max(peak, std::fabs(firstOut[c * kBandRow + i]));
          worst = std::max(worst, std::fabs(f.rows[c * kBandRow + i] - want));
        }
      ASSERT_LT(worst, 1e-4f * peak) << "block " << block;
    }
  }
}

}  // namespace quillon
