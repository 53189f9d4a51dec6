#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/block_fft_filter.h"
#include "dsp/calibration.h"
#include "dsp/diff_listen.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/filter_design.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/scratch.h"
#include "dsp/window_ops.h"

namespace quillon {

namespace {

double rcGain(double tauSeconds, double f) {
  double x = 2 * M_PI * tauSeconds * f;
  return 1.0 / std::sqrt(1.0 + x * x);
}

TEST(HighsRc, GainCurves) {
  struct Case {
    int32_t kind;
    int32_t settingsWord;
    uint8_t rc;
    float microseconds;
    double tau;  // seconds; 0: flat
  };
  const Case cases[] = {
      {HighsRcFilter::kDeemphasis, 0, 0, 0, 50e-6},  // composite mode 0
      {HighsRcFilter::kDeemphasis, 1, 0, 0, 75e-6},  // mode 1
      {HighsRcFilter::kDeemphasis, 2, 0, 0, 0},      // other modes: flat
      {HighsRcFilter::kEmphasis, 0, 0, 0, 50e-6},
      {HighsRcFilter::kDeemphasis, 1, 1, 25.0f, 25e-6},  // RC mode wins over the word
      {HighsRcFilter::kEmphasis, 1, 1, 0.0f, 0},         // RC of 0: none
  };
  const float rate = 48000;
  for (const Case& c : cases) {
    int32_t word = c.settingsWord;
    HighsRcFilter filter(c.kind, &word);
    filter.rcMode = c.rc;
    filter.rcMicroseconds = c.microseconds;
    filter.sampleRate = rate;
    filter.setOrder(11);
    filter.process();
    ASSERT_EQ(filter.binCount, 1024);
    for (int32_t k : {0, 1, 136, 500, 1023}) {
      double f = k * rate / 2048;
      double expected = c.tau > 0 ? rcGain(c.tau, f) : 1.0;
      if (c.kind == HighsRcFilter::kEmphasis) expected = 1.0 / expected;
      EXPECT_NEAR(filter.gain[k], expected, 1e-5 * expected) << c.settingsWord << " bin " << k;
    }
    EXPECT_EQ(filter.complexResponse, 0);
  }
  // The corners of the two standard time constants.
  EXPECT_NEAR(rcGain(50e-6, 3183.0986), M_SQRT1_2, 1e-7);
  EXPECT_NEAR(rcGain(75e-6, 2122.0659), M_SQRT1_2, 1e-7);
}

TEST(HighsRc, UpperLimitHoldsAndComplexResponse) {
  int32_t word = 1;
  HighsRcFilter filter(HighsRcFilter::kDeemphasis, &word);
  filter.sampleRate = 48000;
  filter.setOrder(10);
  filter.upperLimit = 10000;
  filter.nonPhaseLinear = 1;
  filter.process();
  const double held = rcGain(75e-6, 10000);
  for (int32_t k : {214, 300, 511}) EXPECT_NEAR(filter.gain[k], held, 1e-5) << k;
  EXPECT_GT(filter.gain[212], held);
  ASSERT_EQ(filter.complexResponse, 1);
  // H = 1 / (1 + j w tau): phase below zero, unit-magnitude correction.
  const int32_t k = 50;
  EXPECT_NEAR(std::hypot(filter.response[2 * k], filter.response[2 * k + 1]), filter.gain[k], 1e-6);
  EXPECT_LT(filter.response[2 * k + 1], 0.0f);
  EXPECT_NEAR(std::hypot(filter.phase[2 * k], filter.phase[2 * k + 1]), 1.0f, 1e-6);
}

TEST(HighsRc, UnchangedInputsReturnAtOnceAndTooCloseToNyquistWarns) {
  void* storage = alignedAlloc(sizeof(HighsRcFilter));
  HighsRcFilter* filter = initOverlapBlock(storage, HighsRcFilter::kEmphasis, nullptr);
  EXPECT_EQ(filter->blockSize, 2048);
  EXPECT_EQ(filter->rcMicroseconds, 25.0f);
  EXPECT_EQ(filter->upperLimit, -1.0f);
  filter->rcMode = 1;
  filter->sampleRate = 48000;
  filter->process();
  filter->gain[5] = 42.0f;
  filter->process();
  EXPECT_EQ(filter->gain[5], 42.0f);
  setOverlapBlockOrder(filter, 12);
  EXPECT_EQ(filter->blockSize, 4096);
  filter->process();
  EXPECT_NE(filter->gain[5], 42.0f);

  filter->rcMicroseconds = 1.0f;  // corner 159 kHz
  testing::internal::CaptureStdout();
  filter->process();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Highs RC filter does nothing - too low Highs RC value, getting too close to Nyquist "
            "(cutoff frequency 159155, sample rate 48000).\n");
  EXPECT_EQ(filter->gain[1000], 1.0f);
  filter->~HighsRcFilter();
  alignedFree(storage);
}

TEST(BlockFftFilter, PassesTheBandOneBlockLater) {
  createFftSetups();
  auto tone = [](int32_t i, double hz) { return std::sin(2 * M_PI * hz * i / 48000); };
  struct Case {
    double hz;
    double maxError;  // against the tone one block late
    double maxRms;    // of the output
  };
  // In band the tone passes exactly; out of band the brick wall on
  // rectangular blocks leaves some leakage, far below the tone.
  const Case cases[] = {{3000, 1e-5, 1}, {200, 10, 0.1}, {15000, 10, 0.05}};
  for (const Case& c : cases) {
    BlockFftFilter filter;
    filter.init(11);  // blocks of 1,024
    filter.sampleRate = 48000;
    filter.lowerEdge = 1000;
    filter.upperEdge = 5000;
    const int32_t length = filter.blockLength;
    double worst = 0, energy = 0;
    for (int32_t i = 0; i < 8 * length; ++i) {
      const float y = filter.processSample(float(tone(i, c.hz)));
      if (i < length) {
        ASSERT_EQ(y, 0.0f);
      }
      if (i < 4 * length) continue;
      worst = std::max(worst, std::fabs(y - tone(i - length, c.hz)));
      energy += double(y) * y;
    }
    EXPECT_LT(worst, c.maxError) << c.hz;
    EXPECT_LT(std::sqrt(energy / (4 * length)), c.maxRms) << c.hz;
    filter.free();
  }
  releaseFftSetups();
}

TEST(FilterDesign, DefaultsParameterAndTrackedUpdates) {
  auto design = std::make_unique<FilterDesign>();
  EXPECT_EQ(design->count, 256);
  EXPECT_EQ(design->displayRange, 9);
  EXPECT_EQ(design->changeCounter, 0);
  design->setParameter(0.0f);
  EXPECT_EQ(design->changeCounter, 0);  // equal: nothing
  design->setParameter(-12.0f);
  EXPECT_EQ(design->changeCounter, 1);
  EXPECT_EQ(design->responseFloor, -12.0f);

  for (int32_t i = 0; i < 256; ++i) design->points[i] = float(i) / 10.0f;
  std::vector<float> out(1025, -1.0f);
  EXPECT_TRUE(design->update(2048, out.data(), 7, false, 48000));
  // 1 kHz lies at point 256 log(100) / log(2400).
  const float position = 256 * std::log(100.0f) / std::log(2400.0f);
  EXPECT_NEAR(design->valueAt(1000), position / 10.0f, 1e-4);
  EXPECT_EQ(out[0], 0.0f);              // below 10 Hz: the first point
  EXPECT_NEAR(out[1024], 25.5f, 1e-5);  // 24 kHz: the last point
  out[3] = 99.0f;
  EXPECT_FALSE(design->update(2048, out.data(), 7, false, 48000));
  EXPECT_EQ(out[3], 99.0f);                                        // untouched
  EXPECT_TRUE(design->update(2048, out.data(), 0, false, 48000));  // another id asks first time
  EXPECT_TRUE(design->update(2048, out.data(), 7, true, 48000));   // forced
  EXPECT_TRUE(design->update(2048, out.data(), 7, false, 44100));  // rate differs
  ++design->sourceCounter;
  EXPECT_TRUE(design->update(2048, out.data(), 7, false, 44100));

  std::vector<float> display(2048);
  for (float& p : design->points) p = -40.0f;
  EXPECT_TRUE(design->computeResponse(display.data(), 1, 48000));
  EXPECT_EQ(display[100], -12.0f);  // raised to the floor
  EXPECT_FALSE(design->computeResponse(display.data(), 1, 48000));
  design->computeResponse(display.data(), 0, 48000);
  EXPECT_EQ(display[100], -40.0f);
}

TEST(DiffListen, StageDifferenceAndEmptyPool) {
  auto pool = std::make_unique<ScratchPool>();
  void* storage = alignedAlloc(sizeof(DiffListen));
  DiffListen* dl = initScratchBlock(storage);
  dl->pool = pool.get();
  dl->channels = 2;
  dl->perChannel = 4;
  dl->enabled = 1;
  std::vector<float> rows(2 * kChannelRowStride);
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < 4; ++i) rows[c * kChannelRowStride + i] = float(10 * c + i);
  beginDiffListen(dl, rows.data(), 1);
  ASSERT_NE(dl->saved, nullptr);
  for (float& v : rows) v *= 0.25f;  // the stage
  endDiffListenScaled(dl, rows.data(), 2.0f);
  EXPECT_EQ(rows[kChannelRowStride + 3], 2.0f * 13 - 0.25f * 13);
  EXPECT_EQ(dl->saved, nullptr);
  EXPECT_EQ(pool->ss_inuse[0], 0);

  beginDiffListen(dl, rows.data(), 0);  // stage switch off
  EXPECT_EQ(dl->saved, nullptr);
  for (int i = 0; i < kScratchCount; ++i) claim_ss(pool.get());
  testing::internal::CaptureStderr();
  beginDiffListen(dl, rows.data(), 1);  // empty pool: reported, stage output kept
  testing::internal::GetCapturedStderr();
  const float before = rows[1];
  endDiffListen(dl, rows.data());
  EXPECT_EQ(rows[1], before);
  dl->~DiffListen();
  alignedFree(storage);
}

TEST(WindowOps, EdgesWeightedCopiedOrAdded) {
  const int32_t n = 8, edge = 2;
  float window[n], in[n];
  for (int32_t i = 0; i < n; ++i) {
    window[i] = 0.5f;
    in[i] = float(i + 1);
  }
  float out[n];
  applyWindow(out, in, n, edge, true, false, window);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 3.0f);
  EXPECT_EQ(out[7], 8.0f);
  float dest[n] = {10, 10, 10, 10, 10, 10, 10, 10};
  overlapAddWindow(in, dest, n, edge, true, true, window);
  EXPECT_EQ(dest[0], 10.5f);  // added
  EXPECT_EQ(dest[4], 5.0f);   // copied
  EXPECT_EQ(dest[7], 4.0f);   // written, not added
  overlapAddWindow(in, dest, n, edge, false, false, window);
  EXPECT_EQ(dest[0], 1.0f);
  EXPECT_EQ(dest[7], 8.0f);
  std::vector<float> w256(256, 2.0f), a(256, 1.0f), b(256, 0.0f);
  applyWindow128(b.data(), a.data(), false, true, w256.data());
  EXPECT_EQ(b[127], 1.0f);
  EXPECT_EQ(b[128], 2.0f);
  std::vector<float> w1024(1024, 3.0f), c(1024, 1.0f), d(1024);
  applyWindow512(d.data(), c.data(), true, false, w1024.data());
  EXPECT_EQ(d[511], 3.0f);
  EXPECT_EQ(d[512], 1.0f);
}

TEST(Calibration, FrequencyTable) {
  const float expected[] = {0,     20,    40,    80,    160,   320,   640,   1280,  2560,  5120,
                            10240, 19000, 23000, 28000, 33000, 38000, 43000, 48000, 53000, 57000};
  for (int32_t band = 0; band < 20; ++band) EXPECT_EQ(calibrationFrequency(band), expected[band]);
  for (int32_t band : {-1, 20, 1000}) {
    EXPECT_EQ(calibrationFrequency(band), 192000.0f);
    EXPECT_EQ(fmCalibrationFrequency(nullptr, band), 192000.0f);
  }
}

}  // namespace

namespace {

TEST(HighsRc, LevelWeightingAndDeemphasisOfAStereoFrame) {
  createFftSetups();
  FftWorkspace ws{nullptr, allocWorkBuffer()};
  int32_t word = 0;  // 50 us
  HighsRcFilter filter(HighsRcFilter::kDeemphasis, &word);
  filter.sampleRate = 48000;
  filter.setOrder(12);
  FftBlock::bindWorkspace(&filter, &ws);
  const int32_t n = 4096;
  std::vector<float> spectrum(2 * n + 4, 1.0f);
  LevelWeighting loudness;
  loudness.ituHead = 1;
  loudness.ituBass = 1;
  filter.processPair(spectrum.data(), &loudness);
  auto weightAt = [&](int32_t k) { return spectrum[4 * k + 3] / filter.gain[k]; };
  // The loudness weighting: +0.69 dB near 1 kHz, the head shelf's +4 dB up
  // high, the bass high-pass well down at 20 Hz, nothing at DC.
  EXPECT_NEAR(20 * std::log10(weightAt(85)), 0.691, 0.02);  // 996 Hz
  EXPECT_NEAR(20 * std::log10(weightAt(1707)), 4.0, 0.3);   // 20 kHz
  EXPECT_LT(weightAt(2), 0.5f);                             // 23 Hz
  EXPECT_EQ(spectrum[0], 0.0f);
  EXPECT_NEAR(spectrum[4 * 85], filter.gain[85] * weightAt(85), 1e-6);  // all four alike
  // Across the band: the two stages of the published 48 kHz loudness
  // weighting, evaluated on the unit circle.
  auto stage = [](const double* b, const double* a, double w) {
    const double nr = b[0] + b[1] * std::cos(w) + b[2] * std::cos(2 * w);
    const double ni = -(b[1] * std::sin(w) + b[2] * std::sin(2 * w));
    const double dr = a[0] + a[1] * std::cos(w) + a[2] * std::cos(2 * w);
    const double di = -(a[1] * std::sin(w) + a[2] * std::sin(2 * w));
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
  };
  const double shelfB[] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
  const double shelfA[] = {1.0, -1.69065929318241, 0.73248077421585};
  const double bassB[] = {1.0, -2.0, 1.0};
  const double bassA[] = {1.0, -1.99004745483398, 0.99007225036621};
  for (int32_t k : {1, 3, 9, 30, 85, 150, 300, 600, 1200, 2047}) {
    const double w = 2 * M_PI * k / n;
    const double want = stage(shelfB, shelfA, w) * stage(bassB, bassA, w);
    EXPECT_NEAR(weightAt(k), want, 2e-4 * want) << k;
  }
  // The Nyquist bin: de-emphasis and weighting at 24 kHz.
  const double nyquist =
      rcGain(50e-6, 24000.0) * stage(shelfB, shelfA, M_PI) * stage(bassB, bassA, M_PI);
  EXPECT_NEAR(spectrum[4 * (n / 2) + 3], nyquist, 2e-4 * nyquist);

  std::fill(spectrum.begin(), spectrum.end(), 1.0f);
  LevelWeighting allowance;
  allowance.loudAllowanceDb = 6.0f;
  filter.processPair(spectrum.data(), &allowance);
  EXPECT_NEAR(weightAt(64), 0.501f, 1e-3);  // 750 Hz: 6 dB off
  EXPECT_NEAR(weightAt(200), 1.0f, 1e-6);   // 2.3 kHz: untouched

  // A pre-emphasised tone comes back to its plain level.
  FrameGeometry g{};
  g.sampleRate = 48000;
  g.order = 12;
  std::vector<float> frame(2 * n), out(2 * n);
  const double hz = 100 * 48000.0 / n;  // on a bin
  const double boost = 1.0 / rcGain(50e-6, hz);
  for (int32_t i = 0; i < n; ++i)
    frame[2 * i] = frame[2 * i + 1] = float(boost * std::sin(2 * M_PI * 100 * i / n));
  LevelWeighting none;
  runFrameVariant(&filter, &ws, &g, spectrum.data(), frame.data(), out.data(), n, &none);
  for (int32_t i = 0; i < n; ++i)
    ASSERT_NEAR(out[2 * i + 1], std::sin(2 * M_PI * 100 * i / n), 1e-4);
  EXPECT_EQ(frame[3], float(boost * std::sin(2 * M_PI * 100 * 1 / n)));  // input kept
  alignedFree(ws.work);
  releaseFftSetups();
}

}  // namespace

// The design grid: 8,193 values at k rate / 16,384, smoothed, no step above
// 1.8125 between neighbours, held from 48 kHz up, recomputed only on change.
TEST(FilterDesign, GridVariantLimitsStepsAndHoldsTop) {
  auto design = std::make_unique<FilterDesign>();
  for (int32_t i = 0; i < 256; ++i) design->points[i] = i < 128 ? 0.0f : 300.0f;  // a cliff
  std::vector<float> out(8193, -7.0f);
  ASSERT_TRUE(design->updateVariant(out.data(), 48000.0f));
  float largestStep = 0.0f;
  for (int32_t k = 1; k <= 8192; ++k)
    largestStep = std::max(largestStep, std::fabs(out[k] - out[k - 1]));
  EXPECT_LE(largestStep, 1.8125f);
  EXPECT_NEAR(largestStep, 1.8125f, 1e-4);  // the cliff is slewed, not passed
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[8191], 100.0f);  // limited to +100 dB, reached well before 24 kHz
  EXPECT_EQ(out[8192], out[8191]);

  // Smoothing: a single raised point of the curve spreads over its neighbours.
  for (float& p : design->points) p = 0.0f;
  design->points[200] = 1.0f;
  ++design->changeCounter;
  ASSERT_TRUE(design->updateVariant(out.data(), 48000.0f));
  const auto peak = std::max_element(out.begin(), out.end());
  EXPECT_GT(*peak, 0.9f);
  EXPECT_LT(*peak, 1.0f);  // the [1 2 1] / 4 smoothing lowers the apex

  // Unchanged counters and rate: untouched; a new rate or counter: rewritten.
  out[5] = 42.0f;
  EXPECT_FALSE(design->updateVariant(out.data(), 48000.0f));
  EXPECT_EQ(out[5], 42.0f);
  ++design->sourceCounter;
  EXPECT_TRUE(design->updateVariant(out.data(), 48000.0f));
  EXPECT_EQ(out[5], 0.0f);

  // At 192 kHz the grid reaches 96 kHz: the top carries the curve's last value.
  for (int32_t i = 0; i < 256; ++i) design->points[i] = float(i) * 0.1f;
  EXPECT_TRUE(design->updateVariant(out.data(), 192000.0f));
  EXPECT_LT(out[1000], out[2000]);
  EXPECT_NEAR(out[4095], 25.5f, 1e-5);
  for (int32_t k = 4096; k <= 8192; ++k) ASSERT_EQ(out[k], out[4095]) << k;
}

}  // namespace quillon
