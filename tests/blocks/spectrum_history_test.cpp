#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/restoration/spectrum_history.h"
#include "blocks_fixture.h"

namespace quillon {
namespace {

using test::Frames;

// A half spectrum of n + 1 bins whose bin k has magnitude mags(k), the
// phase turning with k.
template <class F>
std::vector<float> spectrumOf(int32_t n, F mags) {
  std::vector<float> x(2 * (n + 1) + 8, 0.0f);
  for (int32_t k = 0; k <= n; ++k) {
    const double m = mags(k), ph = 0.7 * k;
    x[2 * k] = float(m * std::cos(ph));
    x[2 * k + 1] = float(m * std::sin(ph));
  }
  return x;
}

TEST(SpectrumHistory, PlainRowsCarryMagnitudesAndCount) {
  auto h = std::make_unique<SpectrumHistory>();
  std::vector<float> row(SpectrumHistory::kRowFloats, -5.0f);
  const auto x = spectrumOf(512, [](int32_t k) { return k == 300 ? 4.0 : 0.5 + 0.001 * k; });
  EXPECT_NEAR(writeSpectrumRow(h.get(), x.data(), row.data(), 512, 1.0f, 0), 4.0f, 1e-5f);
  for (int32_t k = 0; k <= 512; ++k)
    ASSERT_NEAR(row[k], k == 300 ? 4.0 : 0.5 + 0.001 * k, 1e-5) << k;
  EXPECT_EQ(row[527], 512.0f);
  EXPECT_EQ(row[513], -5.0f);  // slots past the count keep what they held
  h->rowPowerMode = 1;
  EXPECT_NEAR(writeSpectrumRow(h.get(), x.data(), row.data(), 512, 1.0f, 0), 8.0f, 1e-4f);
  EXPECT_NEAR(row[300], 8.0f, 1e-4f);
  // Sorted: descending, the same largest value.
  h->rowPowerMode = 0;
  EXPECT_NEAR(writeSpectrumRow(h.get(), x.data(), row.data(), 512, 2.0f, 1), 8.0f, 1e-4f);
  EXPECT_NEAR(row[0], 8.0f, 1e-4f);
  for (int32_t k = 1; k <= 512; ++k) ASSERT_LE(row[k], row[k - 1]) << k;
}

TEST(SpectrumHistory, GroupedRowsSumFourBinsAndIgnoreNyquist) {
  auto h = std::make_unique<SpectrumHistory>();
  h->rowPowerMode = 1;  // no effect on grouped rows
  std::vector<float> row(SpectrumHistory::kRowFloats, -1.0f);
  const auto x = spectrumOf(2048, [](int32_t k) { return k == 2048 ? 1000.0 : double(k % 4); });
  const float largest = writeSpectrumRow(h.get(), x.data(), row.data(), 2048, 1.0f, 0);
  for (int32_t i = 0; i < 512; ++i) ASSERT_NEAR(row[i], 6.0f, 1e-4f) << i;
  EXPECT_EQ(row[512], 0.0f);
  EXPECT_EQ(row[527], 512.0f);
  EXPECT_NEAR(largest, 6.0f, 1e-4f);
}

TEST(SpectrumHistory, ZeroSpectrumAndEdgeCounts) {
  auto h = std::make_unique<SpectrumHistory>();
  std::vector<float> row(SpectrumHistory::kRowFloats, 3.0f);
  const auto zero = spectrumOf(64, [](int32_t) { return 0.0; });
  EXPECT_EQ(writeSpectrumRow(h.get(), zero.data(), row.data(), 64, 1.0f, 0), 0.0f);
  for (int32_t k = 0; k <= 64; ++k) ASSERT_EQ(row[k], 0.0f);
  EXPECT_EQ(writeSpectrumRow(h.get(), zero.data(), row.data(), -3, 1.0f, 1), 0.0f);
  EXPECT_EQ(row[527], -3.0f);
  const auto a = spectrumOf(0, [](int32_t) { return 2.0; });
  const auto b = spectrumOf(0, [](int32_t) { return 1.0; });
  EXPECT_NEAR(writeSumSpectrumRow(a.data(), b.data(), row.data(), 0, 1.0f, 0), 3.0f, 1e-6f);
  EXPECT_EQ(row[527], 0.0f);
}

TEST(SpectrumHistory, StageRecorderWritesLowBinsOfATone) {
  Frames f(4096, 2048, 48000.0f);
  auto h = std::make_unique<SpectrumHistory>();
  std::vector<float> work(4096 + 8), frame(4096);
  // 8 cycles per frame: bin 8.
  for (int32_t i = 0; i < 4096; ++i)
    frame[i] = float(1000.0 * std::sin(2.0 * test::kPi * 8.0 * i / 4096.0));
  float* row = h->beforeRow(0, 1);
  std::fill(row, row + SpectrumHistory::kRowFloats, -7.0f);
  recordStageSpectrum(h.get(), &f.g, work.data(), f.workspace.work, frame.data(), 64);
  EXPECT_EQ(h->ringIndex.load(), 1);
  EXPECT_EQ(row[527], 64.0f);
  EXPECT_EQ(row[65], -7.0f);
  int32_t peak = 0;
  for (int32_t k = 0; k <= 64; ++k)
    if (row[k] > row[peak]) peak = k;
  EXPECT_EQ(peak, 8);
  EXPECT_EQ(h->rowMax[0][1], row[8]);
  // Each call advances by one row, whatever the bin count.
  recordStageSpectrum(h.get(), &f.g, work.data(), f.workspace.work, frame.data(), -1);
  EXPECT_EQ(h->ringIndex.load(), 2);
  EXPECT_EQ(h->beforeRow(0, 2)[527], -1.0f);
  EXPECT_EQ(h->rowMax[0][2], 0.0f);
  EXPECT_EQ(h->published.load(), 1);
}

}  // namespace
}  // namespace quillon
