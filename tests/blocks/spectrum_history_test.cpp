#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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
    frame[i] = float(1000.0 * std::sin(2.0 * kPi * 8.0 * i / 4096.0));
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

// Resident pages of [begin, begin + bytes) (mincore, page by page).
int32_t residentPages(const void* begin, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
  const size_t pages = (reinterpret_cast<uintptr_t>(begin) + bytes - first + page - 1) / page;
  std::vector<unsigned char> in(pages);
  if (mincore(reinterpret_cast<void*>(first), pages * page, in.data()) != 0) return -1;
  int32_t n = 0;
  for (unsigned char v : in) n += v & 1;
  return n;
}

// A history is 4.3 MB, most of it rows no stage writes (roles without a
// display writer, a second channel, the idle history): a new one holds no
// memory for its rows until they are written, and they read as zero.
TEST(SpectrumHistory, RowsTakeMemoryOnlyOnceWritten) {
  auto h = std::make_unique<SpectrumHistory>();
  const size_t rowsBytes = sizeof h->before + sizeof h->after + sizeof h->rowMax;
  EXPECT_EQ(residentPages(h->before, rowsBytes), 0);
  float* row = h->afterRow(1, 300);
  std::fill(row, row + SpectrumHistory::kRowFloats, 2.0f);
  h->rowMax[1][300] = 2.0f;
  EXPECT_LE(residentPages(h->before, rowsBytes), 3);
  EXPECT_GE(residentPages(h->before, rowsBytes), 2);
  EXPECT_EQ(h->ringIndex.load(), 0);
  EXPECT_EQ(h->updateCount.load(), 0);
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t r = 0; r < SpectrumHistory::kRows; ++r)
      for (int32_t k = 0; k < SpectrumHistory::kRowFloats; ++k) {
        ASSERT_EQ(h->beforeRow(c, r)[k], 0.0f);
        if (c != 1 || r != 300) {
          ASSERT_EQ(h->afterRow(c, r)[k], 0.0f);
        }
      }
  EXPECT_EQ(h->rowMax[0][300], 0.0f);
}

}  // namespace
}  // namespace quillon
