// Frame filters: tones through the transform, a mask and back, measured.

#include "clipper/engine/frame_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "blocks/spectrum_layout.h"
#include "clip_signals.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip {
namespace {

constexpr int32_t kFiltersN = 1024;
constexpr double kBinHz = 48000.0 / kFiltersN;  // 46.875 Hz

struct Filters {
  Filters() : work(2 * kFiltersN), split(kFiltersN + 2) {
    createFftSetups();
    c.setup = fftSetupTable[10];
    c.fftWork = work.data();
    c.rate = 48000.0f;
    c.splitSpectrum = split.data();
  }
  ~Filters() { releaseFftSetups(); }
  // Sum of sines of the given amplitudes at whole bins, in N + 2 floats.
  static std::vector<float> tones(std::initializer_list<std::pair<int, double>> parts) {
    std::vector<float> x(kFiltersN + 2, 0.0f);
    for (int32_t i = 0; i < kFiltersN; ++i) {
      double v = 0.0;
      for (auto [bin, a] : parts) v += a * std::sin(2 * clip_test::kPi * bin * i / kFiltersN + 0.3);
      x[i] = float(v);
    }
    return x;
  }
  static double amp(const std::vector<float>& x, int bin) {
    return clip_test::toneAmplitude(x.data(), 0, kFiltersN, double(bin) / kFiltersN);
  }
  static float hz(int bin) { return float(bin * kBinHz); }
  std::vector<float> work, split;
  FrameFilterContext c;
};

TEST(FrameFilters, LowpassKeepsTheLowToneAndTheFallGains) {
  Filters f;
  // Pass to bin 20, fall over bins 20..24 (m = 4): bin 22 x (1 - 2/5).
  const std::vector<float> in = Filters::tones({{4, 1000.0}, {22, 1000.0}, {100, 1000.0}});
  std::vector<float> out(kFiltersN + 2);
  EXPECT_EQ(lowpassFrame(f.c, in.data(), out.data(), Filters::hz(20), Filters::hz(24)), 0);
  EXPECT_NEAR(Filters::amp(out, 4), 1000.0, 0.05);
  EXPECT_NEAR(Filters::amp(out, 22), 600.0, 0.05);
  EXPECT_NEAR(Filters::amp(out, 100), 0.0, 0.05);
  // In place gives the same samples.
  std::vector<float> same = in;
  lowpassFrameInPlace(f.c, same.data(), Filters::hz(20), Filters::hz(24));
  for (int32_t i = 0; i < kFiltersN; ++i) ASSERT_EQ(same[i], out[i]) << i;
  // A top edge at bin 1 passes only DC and says so.
  std::vector<float> dc = in;
  for (int32_t i = 0; i < kFiltersN; ++i) dc[i] += 250.0f;
  EXPECT_EQ(lowpassFrame(f.c, dc.data(), out.data(), 0.0f, 50.0f), 1);
  for (int32_t i = 0; i < kFiltersN; ++i) ASSERT_NEAR(out[i], 250.0f, 0.01f) << i;
}

TEST(FrameFilters, BandpassHighpassAndSquaredFall) {
  Filters f;
  const std::vector<float> in = Filters::tones({{13, 1000.0}, {51, 1000.0}, {100, 1000.0}});
  std::vector<float> out = in;
  // 1,200 Hz is bin 25, 3,600 Hz bin 76: bin 51 sits at 26/52 of the rise.
  highpassFrameFixed(f.c, out.data());
  EXPECT_NEAR(Filters::amp(out, 13), 0.0, 0.05);
  EXPECT_NEAR(Filters::amp(out, 51), 500.0, 0.05);
  EXPECT_NEAR(Filters::amp(out, 100), 1000.0, 0.05);
  // Band 10..16 rising, flat to 60, falling to 120: bin 13 x 3/7, bin 100
  // x (1 - 40/61).
  bandpassFrame(f.c, in.data(), out.data(), Filters::hz(10), Filters::hz(16), Filters::hz(60),
                Filters::hz(120));
  EXPECT_NEAR(Filters::amp(out, 13), 1000.0 * 3.0 / 7.0, 0.05);
  EXPECT_NEAR(Filters::amp(out, 51), 1000.0, 0.05);
  EXPECT_NEAR(Filters::amp(out, 100), 1000.0 * (1.0 - 40.0 / 61.0), 0.05);
  // From a spectrum: the same band.
  std::vector<float> spectrum(kFiltersN + 2), again(kFiltersN + 2);
  realFftForward(f.c.setup, in.data(), spectrum.data(), f.c.fftWork);
  spectrum[kFiltersN] = spectrum[1];
  spectrum[1] = spectrum[kFiltersN + 1] = 0.0f;
  bandpassFromSpectrum(f.c, spectrum.data(), again.data(), Filters::hz(10), Filters::hz(16),
                       Filters::hz(60), Filters::hz(120));
  for (int32_t i = 0; i < kFiltersN; ++i) ASSERT_NEAR(again[i], out[i], 0.01f) << i;
  // Squared fall from bin 49 to 54: bin 51 x (1 - 2/6)^2.
  lowpassFrameSquared(f.c, in.data(), out.data(), Filters::hz(49), Filters::hz(54));
  EXPECT_NEAR(Filters::amp(out, 13), 1000.0, 0.05);
  EXPECT_NEAR(Filters::amp(out, 51), 1000.0 * 4.0 / 9.0, 0.05);
  EXPECT_NEAR(Filters::amp(out, 100), 0.0, 0.05);
}

TEST(FrameFilters, MoveHighBandSplitsAndKeepsTheSum) {
  Filters f;
  for (bool shaped : {false, true}) {
    std::vector<float> low = Filters::tones({{4, 1000.0}, {100, 700.0}});
    std::vector<float> high = Filters::tones({{200, 300.0}});
    if (shaped)
      moveHighBandShaped(f.c, low.data(), high.data(), 1000.0f, 2000.0f);
    else
      moveHighBand(f.c, low.data(), high.data(), 1000.0f, 2000.0f);
    EXPECT_NEAR(Filters::amp(low, 4), 1000.0, 0.05) << shaped;
    EXPECT_NEAR(Filters::amp(low, 100), 0.0, 0.05) << shaped;
    EXPECT_NEAR(Filters::amp(high, 100), 700.0, 0.05) << shaped;
    EXPECT_NEAR(Filters::amp(high, 200), 300.0, 0.05) << shaped;
    EXPECT_NEAR(Filters::amp(high, 4), 0.0, 0.05) << shaped;
  }
  // A rise whose top lies below bin 2 moves all but the Nyquist component.
  for (bool shaped : {false, true}) {
    std::vector<float> low = Filters::tones({{1, 800.0}, {4, 1000.0}});
    for (int32_t i = 0; i < kFiltersN; ++i) low[i] += (i % 2 ? -125.0f : 125.0f);
    std::vector<float> high(kFiltersN + 2, 0.0f);
    if (shaped)
      moveHighBandShaped(f.c, low.data(), high.data(), 20.0f, 60.0f);
    else
      moveHighBand(f.c, low.data(), high.data(), 20.0f, 60.0f);
    for (int32_t i = 0; i < kFiltersN; ++i)
      ASSERT_NEAR(low[i], i % 2 ? -125.0f : 125.0f, 0.02f) << i;
    EXPECT_NEAR(Filters::amp(high, 4), 1000.0, 0.05) << shaped;
  }
  // A top at bin 2 keeps its rise: of a tone at bin 1 the linear rise moves
  // 1/3, the shaped one g(1/3) with the deepest dip (100 / 20 Hz).
  const double x = 1.0 / 3.0;
  const double shapedGain = (1 - 0.15 * std::max(0.0, 1 - std::fabs(3.1 * x - 1))) *
                            (0.5 + 0.5 * std::sqrt(std::min(1.0, 2.1 * x))) * 0.25 *
                            (x + 3 * std::sqrt(x)) *
                            (0.25 + 0.75 * std::sqrt(std::min(1.0, 42.0 / 13.0 * x)));
  for (bool shaped : {false, true}) {
    std::vector<float> low = Filters::tones({{1, 900.0}});
    std::vector<float> high(kFiltersN + 2, 0.0f);
    if (shaped)
      moveHighBandShaped(f.c, low.data(), high.data(), 20.0f, 100.0f);
    else
      moveHighBand(f.c, low.data(), high.data(), 20.0f, 100.0f);
    const double moved = shaped ? shapedGain : 1.0 / 3.0;
    EXPECT_NEAR(Filters::amp(high, 1), 900.0 * moved, 0.05) << shaped;
    EXPECT_NEAR(Filters::amp(low, 1), 900.0 * (1 - moved), 0.05) << shaped;
  }
}

// A filter from a spectrum the caller holds gives the samples of the frame
// filter that transforms the frame itself, in and out of place, for a
// low-pass, the fixed high-pass, a band and a rise that ends at bin 1 (the
// mask's narrow start).
// The splits into fresh rows give the bits of copying the input into the
// low row, clearing the high row and moving the high band: for ordinary
// frames, frames of zeros of either sign and frames with
// a NaN, the input apart from the low row or the low row itself, from the
// frame or from its held spectrum.
TEST(FrameFilters, SplitIntoFreshRowsHasTheMovesBits) {
  struct Frame {
    const char* name;
    float (*sample)(int32_t i);
  };
  const Frame frames[] = {
      {"programme",
       [](int32_t i) {
         return 9000.0f * std::sin(0.0131f * float(i)) + 4000.0f * std::sin(0.29f * float(i)) +
                3000.0f * std::sin(2.1f * float(i) * float(i % 7));
       }},
      {"negative zeros", [](int32_t) { return -0.0f; }},
      {"zeros and a pulse", [](int32_t i) { return i == 300   ? -0.0f
                                                   : i == 301 ? 7000.0f
                                                              : 0.0f; }},
      {"NaN",
       [](int32_t i) {
         return i == 77 ? std::numeric_limits<float>::quiet_NaN() : 100.0f * float(i % 13);
       }},
  };
  struct Edges {
    float f0, f1;
  };
  const Edges edges[] = {{150.0f, 300.0f}, {2000.0f, 2500.0f}, {0.0f, Filters::hz(1)}};
  Filters f;
  const size_t bytes = sizeof(float) * kFiltersN;
  for (const Frame& fr : frames) {
    std::vector<float> in(kFiltersN + 2, 0.0f);
    for (int32_t i = 0; i < kFiltersN; ++i) in[i] = fr.sample(i);
    std::vector<float> held(kFiltersN + 2);
    forwardUnpacked(f.c.setup, in.data(), held.data(), f.c.fftWork);
    for (const Edges& e : edges) {
      std::vector<float> low = in, high(kFiltersN + 2, 0.0f);
      moveHighBand(f.c, low.data(), high.data(), e.f0, e.f1);
      std::vector<float> heldLow = in, heldHigh(kFiltersN + 2, 0.0f);
      moveHighBandFromSpectrum(f.c, held.data(), heldLow.data(), heldHigh.data(), e.f0, e.f1);
      // Rows left dirty, as the engine's are.
      std::vector<float> apart(kFiltersN + 2, 55.5f), fresh(kFiltersN + 2, -3.25f);
      splitHighBand(f.c, in.data(), apart.data(), fresh.data(), e.f0, e.f1);
      EXPECT_EQ(std::memcmp(apart.data(), low.data(), bytes), 0) << fr.name << " " << e.f1;
      EXPECT_EQ(std::memcmp(fresh.data(), high.data(), bytes), 0) << fr.name << " " << e.f1;
      std::vector<float> same = in;
      std::fill(fresh.begin(), fresh.end(), 9.0f);
      splitHighBand(f.c, same.data(), same.data(), fresh.data(), e.f0, e.f1);
      EXPECT_EQ(std::memcmp(same.data(), low.data(), bytes), 0) << fr.name << " in place";
      EXPECT_EQ(std::memcmp(fresh.data(), high.data(), bytes), 0) << fr.name << " in place";
      std::fill(apart.begin(), apart.end(), 55.5f);
      std::fill(fresh.begin(), fresh.end(), -3.25f);
      splitHighBandFromSpectrum(f.c, held.data(), in.data(), apart.data(), fresh.data(), e.f0,
                                e.f1);
      EXPECT_EQ(std::memcmp(apart.data(), heldLow.data(), bytes), 0) << fr.name << " held";
      EXPECT_EQ(std::memcmp(fresh.data(), heldHigh.data(), bytes), 0) << fr.name << " held";
    }
  }
}

TEST(FrameFilters, FilterFromAHeldSpectrumIsTheFrameFilter) {
  struct Case {
    const char* name;
    float f0, f1, f2, f3;
  };
  const Case cases[] = {{"low-pass", 0.0f, 0.0f, Filters::hz(20), Filters::hz(24)},
                        {"high-pass", 1200.0f, 3600.0f, -1.0f, -1.0f},
                        {"band", Filters::hz(8), Filters::hz(12), Filters::hz(60), Filters::hz(90)},
                        {"narrow start", 0.0f, Filters::hz(1), -1.0f, -1.0f}};
  Filters f;
  const std::vector<float> in =
      Filters::tones({{1, 500.0}, {4, 1000.0}, {22, 1000.0}, {70, 800.0}, {300, 700.0}});
  std::vector<float> held(kFiltersN + 2);
  forwardUnpacked(f.c.setup, in.data(), held.data(), f.c.fftWork);
  for (const Case& c : cases) {
    std::vector<float> expected(kFiltersN + 2), out(kFiltersN + 2), inPlace = held;
    bandpassFrame(f.c, in.data(), expected.data(), c.f0, c.f1, c.f2, c.f3);
    bandpassOfSpectrum(f.c, held.data(), out.data(), c.f0, c.f1, c.f2, c.f3);
    bandpassOfSpectrum(f.c, inPlace.data(), inPlace.data(), c.f0, c.f1, c.f2, c.f3);
    for (int32_t i = 0; i < kFiltersN; ++i) {
      ASSERT_EQ(out[i], expected[i]) << c.name << " " << i;
      ASSERT_EQ(inPlace[i], expected[i]) << c.name << " in place " << i;
    }
  }
}

// A low-pass with a narrow pass band runs the transforms of that band
// alone (and falls back to the full ones where it cannot show it has their
// bits): its samples, in and out of place and from a held spectrum, are
// the bits of the whole-frame forward transform, the mask and the
// whole-frame backward transform, taken here from their parts. Frames that
// are ordinary, silent, a lone impulse, tiny, beyond the band path's range
// or hold a NaN or an infinity; pass bands down to DC alone; the scratch
// spectrum left dirty by earlier filters, as it is in the engine.
TEST(FrameFilters, NarrowLowpassHasTheFullTransformsBits) {
  struct Frame {
    const char* name;
    float (*sample)(int32_t i, uint32_t& noise);
  };
  auto noisy = [](uint32_t& r) {
    r = r * 1664525u + 1013904223u;
    return float(int32_t(r >> 8) - (1 << 23)) / float(1 << 23);
  };
  static float (*next)(uint32_t&) = +noisy;
  const Frame frames[] = {
      {"programme",
       [](int32_t i, uint32_t& r) {
         return 9000.0f * std::sin(0.0131f * float(i)) + 4000.0f * std::sin(0.29f * float(i)) +
                3000.0f * next(r);
       }},
      {"noise", [](int32_t, uint32_t& r) { return 20000.0f * next(r); }},
      {"silence", [](int32_t, uint32_t&) { return 0.0f; }},
      {"impulse", [](int32_t i, uint32_t&) { return i == 700 ? -12000.0f : 0.0f; }},
      {"tiny", [](int32_t, uint32_t& r) { return 1e-36f * next(r); }},
      {"huge", [](int32_t, uint32_t& r) { return 3e30f * next(r); }},
      // Its Nyquist bin overflows the full transform (4,096 x 1e35): the
      // mask's 0 x infinity is a NaN in every sample there.
      {"overflow",
       [](int32_t i, uint32_t&) {
         return (i % 2 ? -1e35f : 1e35f) + 1e33f * std::sin(0.01f * float(i));
       }},
      {"NaN",
       [](int32_t i, uint32_t& r) {
         return i == 333 ? std::numeric_limits<float>::quiet_NaN() : 5000.0f * next(r);
       }},
      {"infinity",
       [](int32_t i, uint32_t& r) {
         return i == 90 ? -std::numeric_limits<float>::infinity() : 5000.0f * next(r);
       }},
  };
  struct Band {
    float f2, f3;
  };
  const Band bands[] = {
      {100.0f, 200.0f}, {150.0f, 300.0f}, {200.0f, 250.0f}, {0.0f, 12.0f}, {0.0f, 0.0f}};
  createFftSetups();
  for (const int32_t order : {10, 12}) {
    const int32_t n = 1 << order;
    std::vector<float> work(2 * n), split(n + 2);
    FrameFilterContext c;
    c.setup = fftSetupTable[order];
    c.fftWork = work.data();
    c.rate = 48000.0f;
    c.splitSpectrum = split.data();
    for (const Frame& fr : frames) {
      uint32_t r = 12345u;
      std::vector<float> in(n + 2, 0.0f);
      for (int32_t i = 0; i < n; ++i) in[i] = fr.sample(i, r);
      std::vector<float> held(n + 2);
      forwardUnpacked(c.setup, in.data(), held.data(), c.fftWork);
      for (const Band& b : bands) {
        // The whole-frame transforms, from their parts.
        std::vector<float> expected = held;
        const int32_t flag = applyBandMask(c.geometry(), expected.data(), 0.0f, 0.0f, b.f2, b.f3);
        inverseUnpacked(c.setup, expected.data(), expected.data(), c.fftWork, 1.0f / float(n));
        std::vector<float> out(n + 2), inPlace = in, fromSpectrum(n + 2);
        auto dirty = [&] { std::fill(split.begin(), split.end(), 1234.5f); };
        dirty();
        EXPECT_EQ(lowpassFrame(c, in.data(), out.data(), b.f2, b.f3), flag) << fr.name;
        dirty();
        lowpassFrameInPlace(c, inPlace.data(), b.f2, b.f3);
        dirty();
        bandpassOfSpectrum(c, held.data(), fromSpectrum.data(), 0.0f, 0.0f, b.f2, b.f3);
        const size_t bytes = sizeof(float) * size_t(n);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), bytes), 0)
            << fr.name << " " << n << " points, " << b.f3 << " Hz";
        EXPECT_EQ(std::memcmp(inPlace.data(), expected.data(), bytes), 0)
            << fr.name << " in place " << n << " points, " << b.f3 << " Hz";
        EXPECT_EQ(std::memcmp(fromSpectrum.data(), expected.data(), bytes), 0)
            << fr.name << " from the spectrum " << n << " points, " << b.f3 << " Hz";
      }
    }
  }
  releaseFftSetups();
}

}  // namespace
}  // namespace clip
}  // namespace quillon
