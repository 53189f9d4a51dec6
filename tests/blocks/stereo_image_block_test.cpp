// The spectral stereo kernel, its sections and the band limiter on real
// signals.

#include "blocks/stereo/stereo_image_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "blocks/spectrum_layout.h"
#include "blocks_helpers.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon {
namespace {

// Neutral settings: every effect off or at its identity.
StereoImageSettings neutral() {
  StereoImageSettings s;
  s.enabled = 1;
  s.phaseFactor = 1.0f;
  s.widthFactor = 1.0f;
  s.limitAngle = 1.0f;
  s.centreAngle = 1.0f;
  s.extraPhaseShift = 0.0f;
  s.monoOrStereoOnly = 0.0f;
  return s;
}

// Two channels of 40 tones each between 50 Hz and 16 kHz (nothing near
// Nyquist, whose bin the blocks leave alone), partly shared.
std::vector<float> stereoRows(uint32_t seed, int32_t n, bool antiPhase = false) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> f(50.0, 16000.0), ph(0.0, 2 * kPi), a(200.0, 800.0);
  std::vector<float> rows(2 * kChannelRowStride, 0.0f);
  for (int32_t t = 0; t < 40; ++t) {
    const double hz = f(gen), p0 = ph(gen), p1 = ph(gen), amp = a(gen);
    const bool shared = t % 2 == 0;
    for (int32_t i = 0; i < n; ++i) {
      const double w = 2 * kPi * hz * i / 48000.0;
      rows[i] += float(amp * std::sin(w + p0));
      if (!antiPhase) rows[kChannelRowStride + i] += float(amp * std::sin(w + (shared ? p0 : p1)));
    }
  }
  if (antiPhase) {
    for (int32_t i = 0; i < n; ++i) rows[kChannelRowStride + i] = -rows[i];
  }
  return rows;
}

class StereoImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createFftSetups();
    pool = std::make_unique<ScratchPool>();
    g.update(2048, 256, 11, 48000.0f);
    g.pool = pool.get();
  }
  void TearDown() override { releaseFftSetups(); }
  std::unique_ptr<ScratchPool> pool;
  FrameGeometry g{};
  uint8_t toggle = 0;
};

double maxRelativeError(const std::vector<float>& a, const std::vector<float>& b, int32_t n) {
  double peak = 0.0, err = 0.0;
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) {
      const size_t k = size_t(c) * kChannelRowStride + i;
      peak = std::max(peak, std::fabs(double(b[k])));
      err = std::max(err, std::fabs(double(a[k]) - b[k]));
    }
  }
  return err / peak;
}

TEST_F(StereoImageTest, NeutralSettingsLeaveTheFrameUnchanged) {
  const StereoImageSettings s = neutral();
  auto block = std::make_unique<StereoImageBlock>(&s);
  for (bool limit : {false, true}) {
    auto rows = stereoRows(1, 2048);
    const auto before = rows;
    StereoSections::processSection(block.get(), nullptr, nullptr, g, rows.data(), limit, &toggle,
                                   false);
    // The band limiter's 256-point frames drop their Nyquist bins, where
    // the tones' leakage sits: 1e-3 with it, 1e-4 without.
    EXPECT_LT(maxRelativeError(rows, before, 2048), limit ? 2e-3 : 1e-4) << limit;
  }
  EXPECT_EQ(block->sizeLog2, 11);
}

TEST_F(StereoImageTest, WithoutTheLimiterThePoolIsUntouched) {
  const StereoImageSettings s = neutral();
  auto block = std::make_unique<StereoImageBlock>(&s);
  auto rows = stereoRows(2, 2048);
  const int32_t top = pool->ss_last_freed_index;
  const float marker = pool->buffers[0][0];
  StereoSections::processSection(block.get(), nullptr, nullptr, g, rows.data(), false, &toggle,
                                 false);
  EXPECT_EQ(pool->ss_last_freed_index, top);
  EXPECT_EQ(pool->buffers[0][0], marker);
  EXPECT_EQ(pool->ss_inuse[0], 0);
}

TEST_F(StereoImageTest, HeldAntiPhaseDrivesTheCorrectionToOne) {
  StereoImageSettings s = neutral();
  s.inversionFixOn = 1;
  s.antiPhaseHold = 0.2f;
  auto block = std::make_unique<StereoImageBlock>(&s);
  char text[64];
  EXPECT_STREQ(block->inversionStatus(text, sizeof text), "Input phase ok.");
  float last = 0.0f;
  for (int32_t frame = 0; frame < 60; ++frame) {
    auto rows = stereoRows(10 + frame, 2048, true);
    StereoSections::processSection(block.get(), nullptr, nullptr, g, rows.data(), false, &toggle,
                                   false);
    EXPECT_GE(block->inversionCorrection, last);
    last = block->inversionCorrection;
  }
  EXPECT_FLOAT_EQ(block->inversionCorrection, 1.0f);
  EXPECT_STREQ(block->inversionStatus(text, sizeof text), "INPUT IS IN ANTI-PHASE, INVERTING.");
  // Corrected: the output's right channel is the input's left again.
  auto rows = stereoRows(99, 2048, true);
  const auto before = rows;
  StereoSections::processSection(block.get(), nullptr, nullptr, g, rows.data(), false, &toggle,
                                 false);
  double err = 0.0;
  for (int32_t i = 0; i < 2048; ++i)
    err = std::max(err, std::fabs(double(rows[kChannelRowStride + i]) - before[i]));
  EXPECT_LT(err, 0.05 * 3000.0);
  // A reset returns the history and the correction to their start.
  block->reset();
  EXPECT_EQ(block->inversionCorrection, 0.0f);
  EXPECT_EQ(block->historyLevel[511], -11000.0f);
}

TEST_F(StereoImageTest, BuiltInModeOneRemovesAllStereo) {
  const StereoImageSettings s = makeBuiltInStereoImageSettings(1);
  auto block = std::make_unique<StereoImageBlock>(&s);
  auto rows = stereoRows(3, 2048);
  StereoSections::processSection(block.get(), nullptr, nullptr, g, rows.data(), false, &toggle,
                                 false);
  double diff = 0.0, level = 0.0;
  for (int32_t i = 0; i < 2048; ++i) {
    diff = std::max(diff, std::fabs(double(rows[i]) - rows[kChannelRowStride + i]));
    level = std::max(level, std::fabs(double(rows[i])));
  }
  EXPECT_LT(diff, 1e-3 * level);
}

// With no phase and no width difference left anywhere, the kernel gives
// both channels one spectrum below Nyquist (each keeps its own Nyquist
// bin): per bin the average magnitude on the phase of the reference (the
// mid, turned toward the side where the side dominates). Checked against
// that rule in double precision, and against the full per-bin loop, which a
// width of 10^-6 (a table entry that is not zero, with no audible effect)
// selects.
TEST_F(StereoImageTest, ModeOneGivesBothChannelsOneSpectrumLikeTheFullLoop) {
  const StereoImageSettings fast = makeBuiltInStereoImageSettings(1);
  StereoImageSettings full = fast;
  full.widthFactor = 1e-6f;
  const auto in = stereoRows(5, 2048);
  auto a = in, b = in;
  auto one = std::make_unique<StereoImageBlock>(&fast);
  auto loop = std::make_unique<StereoImageBlock>(&full);
  StereoSections::processSection(one.get(), nullptr, nullptr, g, a.data(), false, &toggle, false);
  StereoSections::processSection(loop.get(), nullptr, nullptr, g, b.data(), false, &toggle, false);
  const int32_t n = 2048;
  std::vector<std::complex<double>> spectrum[2];
  for (int32_t c = 0; c < 2; ++c) {
    spectrum[c].assign(n / 2 + 1, 0.0);
    for (int32_t k = 0; k <= n / 2; ++k) {
      for (int32_t i = 0; i < n; ++i)
        spectrum[c][k] +=
            double(in[c * kChannelRowStride + i]) * std::polar(1.0, -2 * kPi * k * i / n);
    }
  }
  std::vector<float> expected(2 * kChannelRowStride, 0.0f);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) {
      double y = spectrum[c][n / 2].real() * (i % 2 ? -1.0 : 1.0);
      for (int32_t k = 0; k < n / 2; ++k) {
        const auto l = spectrum[0][k], r = spectrum[1][k];
        const auto m = 0.5 * (l + r), sd = 0.5 * (l - r), d = l - r;
        const double e = std::max(0.0, std::abs(sd) / (std::abs(sd) + std::abs(m)) - 0.5);
        const auto ref = (1.0 - 2.0 * e) * m + e * std::complex<double>(d.imag(), -d.real());
        const auto o = ref * (0.5 * (std::abs(l) + std::abs(r)) / std::abs(ref));
        y += (k == 0 ? 1.0 : 2.0) * (o * std::polar(1.0, 2 * kPi * k * i / n)).real();
      }
      expected[c * kChannelRowStride + i] = float(y / n);
    }
  }
  EXPECT_LT(maxRelativeError(a, expected, n), 1e-5);
  EXPECT_LT(maxRelativeError(a, b, n), 1e-5);
  EXPECT_EQ(one->tablesCollapse, 1);
  EXPECT_EQ(loop->tablesCollapse, 0);
  for (int32_t m = 0; m < 4; ++m)
    EXPECT_NEAR(one->inversionMeasures[m], loop->inversionMeasures[m], 1e-5) << m;
}

// With nothing set to act, the kernel only measures: the inversion
// measures come out with the bits of the per-bin loop, which a mono/stereo
// amount of 0.01 selects (it acts on the bins only after they are
// measured), for shared, independent and anti-phase programmes; the
// programme passes to within the transforms' rounding. And so for
// programmes whose bins a vector unit that flushes subnormals could
// measure otherwise: so quiet that squares and mids fall under 2^-126,
// channels that nearly cancel (mids under it from normal bins), a
// subnormal sample, an infinity (infinite and NaN magnitudes) and a NaN.
TEST_F(StereoImageTest, MeasuringOnlyGivesThePerBinLoopsMeasures) {
  const StereoImageSettings quiet = neutral();
  StereoImageSettings loopSettings = quiet;
  loopSettings.monoOrStereoOnly = 0.01f;
  // Both blocks on one frame, their measures compared bit for bit (NaN
  // for NaN); answers the measuring block's frame and sets its first
  // measure.
  auto measureBoth = [&](const std::vector<float>& in, float* ratio) {
    auto a = in, b = in;
    auto measured = std::make_unique<StereoImageBlock>(&quiet);
    auto loop = std::make_unique<StereoImageBlock>(&loopSettings);
    uint8_t toggleA = 0, toggleB = 0;
    StereoSections::processSection(measured.get(), nullptr, nullptr, g, a.data(), false, &toggleA,
                                   false);
    StereoSections::processSection(loop.get(), nullptr, nullptr, g, b.data(), false, &toggleB,
                                   false);
    for (int32_t m = 0; m < 4; ++m) {
      const float x = measured->inversionMeasures[m], y = loop->inversionMeasures[m];
      EXPECT_TRUE(std::isnan(x) ? std::isnan(y)
                                : std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y))
          << "measure " << m << ": " << x << " " << y;
    }
    *ratio = measured->inversionMeasures[0];
    return a;
  };
  for (const bool anti : {false, true}) {
    for (const uint32_t seed : {3u, 11u}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (anti ? " anti-phase" : ""));
      const auto in = stereoRows(seed, 2048, anti);
      float ratio = 0.0f;
      const auto a = measureBoth(in, &ratio);
      if (anti) {
        EXPECT_GT(ratio, 0.9f);
      }
      if (!anti) {
        EXPECT_LT(ratio, 0.5f);
      }
      EXPECT_LT(maxRelativeError(a, in, 2048), 1e-5);
    }
  }
  struct Edge {
    const char* what;
    double scale;   // of the seed-3 programme's left channel and seed 11's right
    bool opposite;  // the right channel the left negated, one sample an ulp away
    int32_t at;     // a sample put in the left channel (-1: none)
    float value;
  } edges[] = {
      {"squares under 2^-126", 1e-24, false, -1, 0.0f},
      {"mids with squares under 2^-126", 1e-14, true, -1, 0.0f},
      {"mids under 2^-126 from normal bins", 1e-30, true, -1, 0.0f},
      {"silence but a subnormal sample", 0.0, false, 700, 3e-39f},
      {"an infinity", 1.0, false, 300, INFINITY},
      {"a NaN", 1.0, false, 900, std::nanf("")},
  };
  const auto left = stereoRows(3, 2048), other = stereoRows(11, 2048);
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.what);
    std::vector<float> in(2 * kChannelRowStride, 0.0f);
    for (int32_t i = 0; i < 2048; ++i) {
      in[i] = float(e.scale * left[i]);
      in[kChannelRowStride + i] =
          e.opposite ? -in[i] : float(e.scale * other[kChannelRowStride + i]);
    }
    if (e.opposite)
      in[kChannelRowStride + 500] = std::nextafter(in[kChannelRowStride + 500], INFINITY);
    if (e.at >= 0) in[e.at] = e.value;
    float ratio = 0.0f;
    measureBoth(in, &ratio);
  }
}

// The one-spectrum pass in the form the target runs (NEON's four bins a
// vector on 32-bit ARM, eight lanes on x86-64) against the bin-by-bin one,
// bins and sums bit for bit, on spectra a unit that flushes subnormals
// could lead astray: bins at the least magnitude the vector form takes and
// just under it, channels that cancel (mids and sides of zero) or nearly
// (mids from the last place), bins whose products and squares fall under
// 2^-126, a subnormal bin and spectra of them, an infinity and a NaN; and
// an odd bin count.
TEST(StereoImageKernel, OneSpectrumLanesKeepTheBinByBinBits) {
  struct Kind {
    const char* what;
    float least, scale;  // each value +-(least + scale |r|), r in (-1, 1)
    int32_t opposite;    // 1: right = -left, 2: right = left one ulp away
    int32_t at;          // a value put in the left spectrum (-1: none)
    float value;
  } kinds[] = {
      {"ordinary", 0.0f, 3000.0f, 0, -1, 0.0f},
      {"zeros", 0.0f, 0.0f, 0, -1, 0.0f},
      {"from the least taken", 0x1p-30f, 0x1p-31f, 0, -1, 0.0f},
      {"one under the least taken", 0.0f, 3000.0f, 0, 41, 0x1.fffffep-31f},
      {"squares under 2^-126", 0.0f, 1e-20f, 0, -1, 0.0f},
      {"cancelling channels", 0.0f, 3000.0f, 1, -1, 0.0f},
      {"nearly cancelling channels", 0.0f, 3000.0f, 2, -1, 0.0f},
      {"a subnormal bin", 0.0f, 3000.0f, 0, 17, 3e-39f},
      {"subnormal bins", 0.0f, 1e-39f, 0, -1, 0.0f},
      {"an infinity", 0.0f, 3000.0f, 0, 33, INFINITY},
      {"a NaN", 0.0f, 3000.0f, 0, 8, std::nanf("")},
  };
  uint32_t state = 2024;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return float((state >> 8) / double(1 << 23) - 1.0);
  };
  for (const Kind& k : kinds)
    for (const int32_t half : {64, 61}) {
      SCOPED_TRACE(testing::Message() << k.what << ", " << half << " bins");
      std::vector<float> left(2 * half), right(2 * half);
      for (int32_t i = 0; i < 2 * half; ++i) {
        const float a = next(), b = next();
        left[i] = (a < 0.0f ? -k.least : k.least) + k.scale * a;
        right[i] = (b < 0.0f ? -k.least : k.least) + k.scale * b;
        if (k.opposite == 1) right[i] = -left[i];
        if (k.opposite == 2) right[i] = std::nextafter(left[i], 0.0f);
      }
      if (k.at >= 0) left[k.at] = k.value;
      auto l1 = left, r1 = right, l2 = left, r2 = right;
      float lanes[6], plain[6];
      collapseSpectra(l1.data(), r1.data(), half, true, lanes);
      collapseSpectra(l2.data(), r2.data(), half, false, plain);
      for (int32_t i = 0; i < 2 * half; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(l1[i]), std::bit_cast<uint32_t>(l2[i])) << "left " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(r1[i]), std::bit_cast<uint32_t>(r2[i])) << "right " << i;
      }
      for (int32_t j = 0; j < 6; ++j)
        EXPECT_EQ(std::bit_cast<uint32_t>(lanes[j]), std::bit_cast<uint32_t>(plain[j]))
            << "sum " << j << ": " << lanes[j] << " against " << plain[j];
    }
}

// Only both tables at zero leave one spectrum: without the phase
// difference but with half the width, or without the width difference but
// with half the phase difference, the channels stay apart.
TEST_F(StereoImageTest, OneSpectrumOnlyWhenPhaseAndWidthBothVanish) {
  struct Case {
    float phase, width;
  } cases[] = {{0.0f, 0.5f}, {0.5f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.phase << " " << c.width);
    StereoImageSettings s = makeBuiltInStereoImageSettings(1);
    s.phaseFactor = c.phase;
    s.widthFactor = c.width;
    auto block = std::make_unique<StereoImageBlock>(&s);
    auto rows = stereoRows(8, 2048);
    StereoSections::processSection(block.get(), nullptr, nullptr, g, rows.data(), false, &toggle,
                                   false);
    EXPECT_EQ(block->tablesCollapse, 0);
    double diff = 0.0, level = 0.0;
    for (int32_t i = 0; i < 2048; ++i) {
      diff = std::max(diff, std::fabs(double(rows[i]) - rows[kChannelRowStride + i]));
      level = std::max(level, std::fabs(double(rows[i])));
    }
    EXPECT_GT(diff, 0.05 * level);
  }
}

// A row spread to twice its rate (zeros between its samples) is
// transformed through the half-size transform: the same spectrum, every
// bin, as the full transform; any other row takes the full one unchanged.
TEST(SpectrumLayout, SpreadRowsTakeTheHalfSizeTransform) {
  createFftSetups();
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  for (int32_t order : {8, 12}) {
    SCOPED_TRACE(order);
    const int32_t n = 1 << order;
    std::vector<float> x(n + 2, 0.0f), work(n + 8), full(n + 2), fast(n + 2);
    for (int32_t i = 0; i < n; i += 2) x[i] = d(gen);
    forwardUnpacked(fftSetupTable[order], x.data(), full.data(), work.data());
    forwardUnpackedSpread(order, x.data(), fast.data(), work.data());
    double peak = 0.0, err = 0.0;
    for (int32_t k = 0; k < n + 2; ++k) {
      peak = std::max(peak, std::fabs(double(full[k])));
      err = std::max(err, std::fabs(double(fast[k]) - full[k]));
    }
    EXPECT_LT(err, 1e-6 * peak);
    x[1] = 1.0f;  // no longer spread
    forwardUnpacked(fftSetupTable[order], x.data(), full.data(), work.data());
    forwardUnpackedSpread(order, x.data(), fast.data(), work.data());
    EXPECT_EQ(std::memcmp(full.data(), fast.data(), sizeof(float) * (n + 2)), 0);
  }
  releaseFftSetups();
}

// Two equal rows through the band limiter stay bit for bit equal, and agree
// with the same rows one part in 10^7 apart, which take both rows' own
// transforms.
TEST(BandLimiterBlock, EqualRowsShareTheirTransforms) {
  createFftSetups();
  auto pool = std::make_unique<ScratchPool>();
  BandLimiterBlock lim;
  auto processed = stereoRows(6, 2048);
  for (int32_t i = 0; i < 2048; ++i) processed[kChannelRowStride + i] = processed[i];
  auto dry = stereoRows(7, 2048);
  auto nudged = processed;
  nudged[kChannelRowStride + 1000] *= 1.0000001f;
  StereoSections::processBands(&lim, pool.get(), processed.data(), dry.data(), 11, 256, 256, false);
  StereoSections::processBands(&lim, pool.get(), nudged.data(), dry.data(), 11, 256, 256, false);
  EXPECT_EQ(
      std::memcmp(processed.data(), processed.data() + kChannelRowStride, sizeof(float) * 2048), 0);
  EXPECT_LT(maxRelativeError(processed, nudged, 2048), 1e-5);
  releaseFftSetups();
}

TEST_F(StereoImageTest, MonoOrStereoOnlyExtremes) {
  // -1: both channels of every bin at the smaller magnitude; with one
  // channel silent the frame goes silent. +1: the quieter channel of every
  // bin goes silent.
  StereoImageSettings s = neutral();
  auto rows = stereoRows(4, 2048);
  for (int32_t i = 0; i < 2048; ++i) rows[kChannelRowStride + i] = 0.0f;
  s.monoOrStereoOnly = -1.0f;
  auto block = std::make_unique<StereoImageBlock>(&s);
  auto a = rows;
  StereoSections::processSection(block.get(), nullptr, nullptr, g, a.data(), false, &toggle, false);
  for (int32_t i = 0; i < 2048; ++i) ASSERT_LT(std::fabs(a[i]), 1.0f) << i;
  s.monoOrStereoOnly = 1.0f;
  auto b = rows;
  StereoSections::processSection(block.get(), nullptr, nullptr, g, b.data(), false, &toggle, false);
  EXPECT_LT(maxRelativeError(b, rows, 2048), 1e-3);  // the quieter channel was silent already
}

TEST_F(StereoImageTest, LrEffectsTable) {
  struct Case {
    float phase, boost;
    const char* expect;  // "same", "swap", "mono"
  };
  const Case cases[] = {{0.04f, 1.0f, "same"}, {1.0f, 1.0f, "swap"}, {0.0f, 0.0f, "mono"}};
  std::vector<float> side(4096 + 2), work(2 * 4096);
  for (const Case& c : cases) {
    std::vector<float> rows(2 * kChannelRowStride, 0.0f);
    // Tones on bins below Nyquist, so the turn acts on all of them.
    for (int32_t i = 0; i < 2048; ++i) {
      rows[i] = float(5000.0 * std::sin(2 * kPi * 10 * i / 2048.0));
      rows[kChannelRowStride + i] = float(3000.0 * std::sin(2 * kPi * 33 * i / 2048.0));
    }
    const auto in = rows;
    StereoSections::applyLrEffects(work.data(), side.data(), g, rows.data(), c.phase, c.boost);
    for (int32_t i = 0; i < 2048; ++i) {
      const float l = in[i], r = in[kChannelRowStride + i];
      float wl = l, wr = r;
      if (std::string(c.expect) == "swap") std::swap(wl, wr);
      if (std::string(c.expect) == "mono") wl = wr = 0.5f * (l + r);
      ASSERT_NEAR(rows[i], wl, 0.05) << c.expect << i;
      ASSERT_NEAR(rows[kChannelRowStride + i], wr, 0.05) << c.expect << i;
    }
  }
}

TEST_F(StereoImageTest, BandLimiterCases) {
  auto block = std::make_unique<StereoImageBlock>(nullptr);
  BandLimiterBlock* lim = block->limiter;
  // Processed equal to dry: unchanged.
  auto dry = stereoRows(5, 2048);
  auto processed = dry;
  StereoSections::processBands(lim, pool.get(), processed.data(), dry.data(), 11, 256, 256, false);
  EXPECT_LT(maxRelativeError(processed, dry, 2048), 2e-3);  // the dropped Nyquist bins
  // A tone added to the processed frame only is cut back to the dry level.
  for (bool strong : {false, true}) {
    processed = dry;
    for (int32_t i = 0; i < 2048; ++i) {
      const float t = float(20000.0 * std::sin(2 * kPi * 3000.0 * i / 48000.0));
      processed[i] += t;
      processed[kChannelRowStride + i] += t;
    }
    lim->strong = strong ? 1 : 0;
    StereoSections::processBands(lim, pool.get(), processed.data(), dry.data(), 11, 256, 256,
                                 false);
    double re = 0.0, im = 0.0;
    for (int32_t i = 512; i < 1536; ++i) {
      re += processed[i] * std::cos(2 * kPi * 3000.0 * i / 48000.0);
      im += processed[i] * std::sin(2 * kPi * 3000.0 * i / 48000.0);
    }
    EXPECT_LT(2.0 * std::hypot(re, im) / 1024.0, 20000.0 * 0.3) << strong;
  }
  lim->strong = 0;
  // An outer order below the limiter's leaves the frame alone.
  processed = dry;
  processed[5] = 1e6f;
  auto copy = processed;
  StereoSections::processBands(lim, pool.get(), processed.data(), dry.data(), 7, 256, 256, false);
  EXPECT_EQ(processed, copy);
}

// The envelope as its definition builds it, one bin after the other:
// the reference magnitude (with its neighbour when strong), spread up and
// down the bins falling by d per bin, the lowest three bins relaxed.
std::vector<float> envelopeByPasses(const std::vector<float>& refL, const std::vector<float>& refR,
                                    bool strong) {
  constexpr int32_t kBins = BandLimiterBlock::kBins;
  const float d = strong ? 0.75f : 0.5f, s = strong ? 1.0f : 0.0f;
  std::vector<float> m(kBins), e(kBins), env(kBins);
  for (int32_t k = 0; k < kBins; ++k) {
    const float l2 = refL[2 * k] * refL[2 * k] + refL[2 * k + 1] * refL[2 * k + 1];
    const float r2 = refR[2 * k] * refR[2 * k] + refR[2 * k + 1] * refR[2 * k + 1];
    m[k] = std::sqrt(l2 + r2) + 1e-9f;
  }
  float prev = 0.0f;
  for (int32_t k = 0; k < kBins; ++k) {
    e[k] = k > 0 ? std::max(m[k], s * m[k - 1]) : m[k];
    env[k] = std::max(e[k], d * prev);
    prev = env[k];
  }
  for (int32_t k = kBins - 2; k >= 0; --k) env[k] = std::max({e[k], s * e[k + 1], d * env[k + 1]});
  env[0] *= 100.0f;
  env[1] *= 8.0f;
  env[2] *= 2.0f;
  return env;
}

// The limiter's envelope and its limited targets bit for bit against the
// bin-by-bin passes, with references whose peaks reach far (a huge DC
// halved across every bin, a small one whose halvings fall below the floor
// and the normal range, a lone loud bin among near-silence, a NaN bin, an
// infinite one, subnormal targets, gains below the normal range), in both strengths and by the sum
// or the louder channel.
TEST(BandLimiterBlock, EnvelopeKeepsTheBinByBinPassesBits) {
  constexpr int32_t kBins = BandLimiterBlock::kBins;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, float>> peaks;  // bin, value on top of a floor
    float floor;
    float target = 1e3f;  // the targets' scale
  };
  const Case cases[] = {
      {"huge DC", {{0, 3e37f}}, 0.0f},
      {"small DC", {{0, 1e-8f}, {3, 3e-9f}}, 0.0f},
      {"lone bin", {{77, 5e4f}, {126, 1e-30f}}, 1e-12f},
      {"top bin", {{127, 1e20f}}, 2.0f},
      {"NaN bin", {{40, std::numeric_limits<float>::quiet_NaN()}, {90, 1e6f}}, 1.0f},
      {"infinite bin", {{64, inf}}, 0.5f},
      {"noise", {}, -1.0f},
      {"subnormal targets", {{10, 1.0f}}, 0.0f, 1e-41f},
      {"gains below normal", {}, 0.0f, 1e33f},
  };
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-300.0f, 300.0f);
  for (const Case& c : cases) {
    for (const auto& [strong, louder] : {std::pair{false, false}, {true, false}, {false, true}}) {
      SCOPED_TRACE(std::string(c.name) + (strong ? " strong" : "") + (louder ? " louder" : ""));
      std::vector<float> refL(2 * kBins + 4), refR(2 * kBins + 4), tl(2 * kBins + 4),
          tr(2 * kBins + 4);
      for (int32_t i = 0; i < 2 * kBins; ++i) {
        refL[i] = c.floor < 0.0f ? u(gen) : c.floor;
        refR[i] = c.floor < 0.0f ? u(gen) : 0.0f;
        tl[i] = u(gen) * c.target;
        tr[i] = u(gen) * c.target;
      }
      for (const auto& [bin, value] : c.peaks) refL[2 * bin] = value;
      const std::vector<float> env = envelopeByPasses(refL, refR, strong);
      std::vector<float> wantL = tl, wantR = tr;
      const float f = strong ? 1.2f : 1.0f;
      for (int32_t k = 0; k < kBins; ++k) {
        const float l2 = tl[2 * k] * tl[2 * k] + tl[2 * k + 1] * tl[2 * k + 1];
        const float r2 = tr[2 * k] * tr[2 * k] + tr[2 * k + 1] * tr[2 * k + 1];
        const float t = std::sqrt(louder ? std::max(l2, r2) : l2 + r2) + 1e-9f;
        const float g = std::min(1.0f, f * env[k] / t);
        for (float* x : {&wantL[2 * k], &wantL[2 * k + 1], &wantR[2 * k], &wantR[2 * k + 1]})
          *x *= g;
      }
      auto lim = std::make_unique<BandLimiterBlock>();
      lim->strong = strong ? 1 : 0;
      lim->limitSpectrum(refL.data(), refR.data(), tl.data(), tr.data(), louder);
      EXPECT_EQ(std::memcmp(lim->envelope, env.data(), sizeof(float) * kBins), 0);
      EXPECT_EQ(std::memcmp(tl.data(), wantL.data(), sizeof(float) * 2 * kBins), 0);
      EXPECT_EQ(std::memcmp(tr.data(), wantR.data(), sizeof(float) * 2 * kBins), 0);
    }
  }
}

// Whether a row is spread (every odd sample zero) decides which transform
// it takes: a negative zero is zero, any other value, however small, is not.
TEST(SpectrumLayout, OddSampleCheckSeesEveryNonZeroValue) {
  struct Case {
    int32_t at;
    float value;
    bool spread;
  };
  const Case cases[] = {
      {0, 5.0f, true},
      {7, -0.0f, true},
      {7, 1e-45f, false},
      {255, -1e-45f, false},
      {1, std::numeric_limits<float>::quiet_NaN(), false},
      {129, std::numeric_limits<float>::infinity(), false},
  };
  for (const Case& c : cases) {
    std::vector<float> x(256, 0.0f);
    for (int32_t i = 0; i < 256; i += 2) x[i] = float(i + 1);
    x[c.at] = c.value;
    EXPECT_EQ(oddSamplesZero(x.data(), 256), c.spread) << c.at << " " << c.value;
  }
}

TEST(BandLimiterBlock, EnvelopeRelaxesTheLowestBins) {
  auto lim = std::make_unique<BandLimiterBlock>();
  std::vector<float> ref(260, 0.0f), tl(260, 0.0f), tr(260, 0.0f), zero(260, 0.0f);
  ref[0] = 1.0f;  // bin 0 of the reference at 1
  tl[0] = 150.0f;
  tl[2 * 50] = 1.0f;  // a bin whose reference is silent
  lim->limitSpectrum(ref.data(), zero.data(), tl.data(), tr.data(), false);
  EXPECT_NEAR(tl[0], 100.0f, 1e-3);  // DC may exceed the envelope 100 times
  EXPECT_LT(tl[2 * 50], 1e-6f);
}

}  // namespace
}  // namespace quillon
