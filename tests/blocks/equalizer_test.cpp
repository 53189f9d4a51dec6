/*
 * Feeds sines, silence and a unit impulse through the equaliser and compares the result with a
 * FilterDesign built from the same curve points. bandCurve makes the curve and designOf copies it
 * into the reference, so expected levels come from the design and not from the nominal decibels.
 * The equaliser is bound to the curve's address: the curve must outlive it, and a change made in
 * place is picked up at the next process call. peakGain doubles as a probe, because a value
 * planted there survives until the gains are computed again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blocks/restoration/equalizer.h"
#include "blocks_fixture.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

using test::Frames;

// A curve of `db` between lo and hi Hz (linear in log frequency over one
// point at each edge), 0 dB elsewhere.
CurveBlock bandCurve(float db, double lo, double hi) {
  CurveBlock c{};
  for (int32_t i = 0; i < FilterDesign::kPoints; ++i) {
    // The points are evenly spaced in log frequency, from 10 Hz at i = 0 to 24000 Hz at i = 256.
    // Point 128 lies at about 490 Hz and point 129 at 505 Hz, so a band starting at 500 Hz begins
    // with point 129.
    const double hz = 10.0 * std::pow(2400.0, i / 256.0);
    c.points[i] = hz >= lo && hz <= hi ? db : 0.0f;
  }
  c.count = 1;
  return c;
}

// What the design record makes of a curve: the reference response.
void designOf(const CurveBlock& c, FilterDesign& d) {
  for (int32_t i = 0; i < FilterDesign::kPoints; ++i) d.points[i] = c.points[i];
  // The counter tells the design which state of the curve it holds, so it is copied along with the
  // points.
  d.sourceCounter = c.count;
}

TEST(Equalizer, FlatCurveLeavesTheSignal) {
  Frames f(4096, 2048, 48000.0f);
  const CurveBlock flat = bandCurve(0.0f, 0.0, 0.0);
  Equalizer eq(0, 0);
  eq.bindCurve(&flat);
  const size_t len = 12 * 4096;
  std::vector<float> x = sine(len, 440.0, 48000.0, 9000.0);
  std::vector<float> y = sine(len, 5123.0, 48000.0, 3000.0, 1.0);
  uint8_t toggle = 0;
  const auto out =
      f.run({x, y}, [&](float* rows) { eq.process(&f.workspace, &f.g, rows, 2, &toggle); });
  // The first 2048 and the last 4096 samples are left out, since they lack the full set of
  // overlapping frames.
  for (size_t i = 2048; i + 4096 < len; ++i) {
    ASSERT_NEAR(out[0][i], x[i], 0.02f) << i;
    ASSERT_NEAR(out[1][i], y[i], 0.02f) << i;
  }
  EXPECT_FLOAT_EQ(eq.peakGain.load(), 1.0f);
}

TEST(Equalizer, BandOfSixDbAtOneKilohertzFollowsTheDesign) {
  for (int32_t t : {2048, 3072}) {
    Frames f(4096, t, 48000.0f);
    const CurveBlock curve = bandCurve(6.0f, 500.0, 2000.0);
    FilterDesign reference;
    designOf(curve, reference);
    Equalizer eq(0, 7);
    eq.bindCurve(&curve);
    const size_t len = 16 * 4096;
    std::vector<float> x = sine(len, 1000.0, 48000.0, 4000.0);
    std::vector<float> low = sine(len, 60.0, 48000.0, 4000.0);
    uint8_t toggle = 0;
    const auto out =
        f.run({x, low}, [&](float* rows) { eq.process(&f.workspace, &f.g, rows, 2, &toggle); });
    // Four frames at the start and one at the end are skipped, so the levels are measured on the
    // settled output.
    const size_t from = 4 * 4096, to = len - 4096;
    const double gain = 20.0 * std::log10(rms(out[0], from, to) / rms(x, from, to));
    EXPECT_NEAR(gain, reference.valueAt(1000.0f), 0.2) << t;
    // The 60 Hz tone runs in the second channel, far below the band, and shows that the boost does
    // not spread to frequencies outside it.
    const double lowGain = 20.0 * std::log10(rms(out[1], from, to) / rms(low, from, to));
    EXPECT_NEAR(lowGain, reference.valueAt(60.0f), 0.2) << t;
    EXPECT_NEAR(eq.peakGain.load(), std::pow(10.0, 6.0 / 20.0), 1e-4);
  }
}

TEST(Equalizer, ShorterFramesGetTheirOwnBins) {
  const CurveBlock curve = bandCurve(-12.0f, 3000.0, 9000.0);
  FilterDesign reference;
  designOf(curve, reference);
  Equalizer eq(1, 3);
  eq.bindCurve(&curve);
  uint8_t toggle = 0;
  std::vector<float> rows(2 * kChannelRowStride, 0.0f);
  {
    // A silent 4096 frame makes the equaliser prepare gains with bins 48000 / 4096 = 11.7 Hz
    // apart. The 256 frame that follows has bins 187.5 Hz apart, so reusing the first gains would
    // put the cut at the wrong frequencies.
    Frames big(4096, 2048, 48000.0f);
    eq.process(&big.workspace, &big.g, rows.data(), 1, &toggle);
  }
  Frames f(256, 128, 48000.0f);
  std::fill(rows.begin(), rows.end(), 0.0f);
  rows[0] = 1.0f;  // a unit impulse: the output's spectrum is the gain per bin
  eq.process(&f.workspace, &f.g, rows.data(), 1, &toggle);
  std::vector<float> spectrum(258);
  realFftForward(fftSetupTable[8], rows.data(), spectrum.data(), f.workspace.work);
  // The forward transform packs the real value of the last bin into slot 1, beside bin 0. Moving
  // it to slot 256 and clearing slot 1 lets the loop read bins 0 to 128 as plain pairs.
  spectrum[256] = spectrum[1];
  spectrum[1] = 0.0f;
  std::vector<float> response(129);
  // The response is in decibels, one value per bin for 129 bins, and is turned into a linear gain
  // before it is compared.
  ASSERT_TRUE(reference.update(256, response.data(), 0, true, 48000.0f));
  for (int32_t k = 0; k <= 128; ++k) {
    const double mag = std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
    EXPECT_NEAR(mag, std::pow(10.0, response[k] / 20.0), 1e-5) << k;
  }
}

TEST(Equalizer, RedesignRequestIsTakenOnce) {
  Frames f(4096, 2048, 48000.0f);
  CurveBlock curve = bandCurve(3.0f, 100.0, 200.0);
  Equalizer eq(0, 1);
  eq.bindCurve(&curve);
  std::vector<float> rows(2 * kChannelRowStride, 0.0f);
  uint8_t toggle = 0;
  eq.process(&f.workspace, &f.g, rows.data(), 1, &toggle);
  EXPECT_NEAR(eq.peakGain.load(), std::pow(10.0, 3.0 / 20.0), 1e-4);
  // A changed curve reaches the gains at the next frame.
  curve = bandCurve(9.0f, 100.0, 200.0);
  // bandCurve sets the count back to 1, the value already seen, so it has to be raised to mark the
  // curve as changed.
  curve.count = 2;
  eq.process(&f.workspace, &f.g, rows.data(), 1, &toggle);
  EXPECT_NEAR(eq.peakGain.load(), std::pow(10.0, 9.0 / 20.0), 1e-3);
  // Zero is planted as a marker: a later value above 1 proves a new design ran, and a value still
  // at 0 proves that none did.
  eq.peakGain.store(0.0f);
  eq.redesignRequest = 1;
  eq.process(&f.workspace, &f.g, rows.data(), 1, &toggle);
  EXPECT_EQ(eq.redesignRequest, 0);
  EXPECT_GT(eq.peakGain.load(), 1.0f);  // recomputed although nothing changed
  eq.peakGain.store(0.0f);
  eq.process(&f.workspace, &f.g, rows.data(), 1, &toggle);
  EXPECT_EQ(eq.peakGain.load(), 0.0f);  // unchanged: no new design
}

// Each mode keeps its own design on each path (the design record tracks its
// changes per number); modes beyond the eight design nothing.
TEST(Equalizer, DesignNumberFollowsModeAndPath) {
  struct Case {
    int32_t mode, normal, lowLatency;
  };
  // The sixteen numbers for modes 0 to 7 are all different, so no two mode and path pairs share a
  // design. Modes on either side of that range give -1 on both paths.
  const Case cases[] = {{0, 43, 50},   {1, 57, 64}, {2, 99, 106}, {3, 141, 120}, {4, 148, 127},
                        {5, 155, 134}, {6, 71, 78}, {7, 85, 92},  {8, -1, -1},   {-1, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Equalizer::designId(c.mode, false), c.normal) << c.mode;
    EXPECT_EQ(Equalizer::designId(c.mode, true), c.lowLatency) << c.mode;
  }
}

}  // namespace
}  // namespace quillon
