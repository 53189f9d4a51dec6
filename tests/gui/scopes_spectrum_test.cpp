#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "blocks/restoration/spectrum_history.h"
#include "dsp/ring_sample.h"
#include "gui/scopes/afterglow.h"
#include "gui/scopes/band_display.h"
#include "gui/scopes/mpx_picture.h"
#include "gui/scopes/phase_rotator_display.h"
#include "gui/scopes/rf_display.h"
#include "gui/scopes/spectrogram.h"
#include "gui/window/drawing_context.h"
#include "processing/display/display_sources.h"

namespace quillon {
namespace {

uint32_t channelOf(uint32_t c, int shift) { return (c >> shift) & 0xFFu; }

// The level curve as the window's tables hold it.
struct Levels {
  Levels() : tables(DrawingContext::create()) {}
  ~Levels() { DrawingContext::destroy(tables); }
  const float* values() const { return tables->levels; }
  DrawingContext* tables;
};

// ---- composite spectrum picture ----

// A full trace over a full fill is white on a dark background and black
// on a light one, whatever the accent.
TEST(MpxPicture, FullTraceOverFullFillIsWhiteOnDarkAndBlackOnLight) {
  struct Case {
    uint32_t background;
    uint32_t accent;
    bool light;
  };
  for (const Case& c : {Case{0xFF000000, 0xFF00D2FF, false}, Case{0xFF202830, 0xFFFF6400, false},
                        Case{0xFFFFFFFF, 0xFF00D2FF, true}, Case{0xFFE0E0E0, 0xFF821E82, true}}) {
    mpx_picture::Palettes p;
    mpx_picture::buildPalettes(c.background, c.accent, p);
    const uint32_t pixel = p.fill[207] + p.trace[207];
    for (int shift : {16, 8, 0}) {
      if (c.light)
        EXPECT_LE(channelOf(pixel, shift), 2u) << std::hex << c.background;
      else
        EXPECT_GE(channelOf(pixel, shift), 253u) << std::hex << c.background;
    }
    // No fill and no trace is the background itself.
    for (int shift : {16, 8, 0})
      EXPECT_EQ(channelOf(p.fill[0], shift), (255 * channelOf(c.background, shift)) >> 8);
    EXPECT_EQ(p.trace[0], 0u);
  }
}

// The picture spans 45 dB: a three-bin sum of 2.2e8 (v = 1.1e8) and more
// reaches the top row; exact points of the level curve land where
// 20 log10 of the amplitude over 45 dB puts them; silence, NaN and
// infinities all land on the same floor below the bottom row.
TEST(MpxPicture, BinRowsFollowTheFortyFiveDecibelScale) {
  Levels levels;
  const int32_t h = 91;
  auto rowOfSum = [&](float sum) {
    float m[4] = {sum, 0.0f, 0.0f, 0.0f};
    return mpx_picture::binRow(m, 0, h, levels.values());
  };
  EXPECT_FLOAT_EQ(rowOfSum(2.2e8f), 0.0f);
  EXPECT_FLOAT_EQ(rowOfSum(5e9f), 0.0f);
  for (double amplitude : {0.5, 0.25, 0.125, 1.0 / 64}) {
    const double sum = 2.0 * 1.1e8 * amplitude * amplitude;
    const double expected = -(h - 1) * 20.0 * std::log10(amplitude) / 45.0;
    EXPECT_NEAR(rowOfSum(static_cast<float>(sum)), expected, 2e-3 * h) << amplitude;
  }
  const float floor = rowOfSum(0.0f);
  EXPECT_GT(floor, static_cast<float>(h - 1));
  for (float bad : {std::nanf(""), INFINITY, -INFINITY, 1e10f, -5.0f}) {
    EXPECT_EQ(rowOfSum(bad), floor) << bad;
  }
}

// Coverage, fill and colours of one redraw on a small picture.
struct MpxFrame {
  MpxFrame(int32_t w, int32_t h)
      : w(w),
        h(h),
        magnitudes(4100, 0.0f),
        pairs(static_cast<size_t>(w + 2) * 8, 0.0f),
        coverage(static_cast<size_t>(w + 5) * (h + 1), 0),
        fill(coverage.size(), 0),
        image(static_cast<size_t>(w) * h, 0) {
    mpx_picture::buildPalettes(0xFF000000, 0xFF00D2FF, palettes);
  }
  void draw(int32_t count, bool persistent) {
    for (int k = 0; k < 5; ++k) {
      pairs[2 * k] = 10000000.0f;
      pairs[2 * k + 1] = -10000000.0f;
    }
    mpx_picture::quarterColumns(magnitudes.data(), count, w, h, levels.values(), pairs.data());
    mpx_picture::coverage(pairs.data(), w, h, coverage.data());
    covered = coverage;
    mpx_picture::compose(coverage.data(), fill.data(), w, h, persistent, palettes, image.data());
  }
  uint8_t at(const std::vector<uint8_t>& map, int32_t x, int32_t y) const {
    return map[static_cast<size_t>(y) * (w + 5) + x];
  }
  int32_t w, h;
  Levels levels;
  std::vector<float> magnitudes, pairs;
  std::vector<uint8_t> coverage, fill, covered;
  std::vector<uint32_t> image;
  mpx_picture::Palettes palettes;
};

// Silence puts the whole curve on the bottom row at full coverage; nothing
// above it is filled, and the coverage map is clean after the redraw.
TEST(MpxPicture, SilenceLiesOnTheBottomRow) {
  MpxFrame f(40, 20);
  f.draw(40, false);
  for (int32_t x = 0; x < f.w; ++x) {
    for (int32_t y = 0; y < f.h; ++y) {
      EXPECT_EQ(f.at(f.covered, x, y), y == f.h - 1 ? 207 : 0) << x << "," << y;
      EXPECT_EQ(f.at(f.coverage, x, y), 0);
    }
  }
  EXPECT_EQ(f.image[0], f.palettes.fill[0] | 0xFF000000u);
  EXPECT_EQ(f.image[static_cast<size_t>(f.h - 1) * f.w],
            (f.palettes.fill[207] + f.palettes.trace[207]) | 0xFF000000u);
}

// A steady tone makes a narrow peak: full coverage where all four spans of
// a column overlap (the three bins whose centred sums hold the tone), the
// 52/104/156 steps on its flanks, and the fill runs from the curve down to
// the bottom of each column.
TEST(MpxPicture, ToneMakesAnAntiAliasedPeakWithTheFillBelowIt) {
  MpxFrame f(64, 40);
  f.magnitudes[33] = 2.2e8f;  // bin 32
  f.draw(64, false);
  int32_t first = -1, last = -1;
  for (int32_t x = 0; x < f.w; ++x) {
    if (f.at(f.covered, x, 0) == 207) {
      if (first < 0) first = x;
      last = x;
    }
    for (int32_t y = 0; y < f.h; ++y) {
      const uint8_t c = f.at(f.covered, x, y);
      EXPECT_TRUE(c == 0 || c == 52 || c == 104 || c == 156 || c == 207) << int(c);
    }
  }
  ASSERT_GE(first, 29);
  ASSERT_LE(last, 34);
  EXPECT_LE(last - first, 3);
  for (int32_t x : {first - 1, last + 1}) {
    EXPECT_GT(f.at(f.covered, x, 0), 0) << x;
    EXPECT_LT(f.at(f.covered, x, 0), 207) << x;
  }
  // Below the curve of the peak every pixel is fully filled.
  for (int32_t y = 0; y < f.h; ++y) {
    EXPECT_EQ(f.image[static_cast<size_t>(y) * f.w + first],
              (f.palettes.fill[207] + f.palettes.trace[f.at(f.covered, first, y)]) | 0xFF000000u)
        << y;
  }
  // Without persistence the fill is gone after the redraw.
  for (uint8_t b : f.fill) EXPECT_EQ(b, 0);
}

// With persistence a filled column fades through the afterglow from frame
// to frame: 207 drawn, then 120, 94, 77, 66 kept, down to 0.
TEST(MpxPicture, PersistenceFadesTheFillThroughTheAfterglow) {
  MpxFrame f(8, 6);
  // One frame with a single full coverage pixel at the top of column 3.
  f.coverage[3] = 207;
  mpx_picture::compose(f.coverage.data(), f.fill.data(), f.w, f.h, true, f.palettes,
                       f.image.data());
  const uint8_t expected[] = {120, 94, 77, 66, 59, 53};
  for (uint8_t e : expected) {
    for (int32_t y = 0; y < f.h; ++y) {
      EXPECT_EQ(f.at(f.fill, 3, y), e) << y;
      EXPECT_EQ(f.at(f.fill, 2, y), 0);
    }
    mpx_picture::compose(f.coverage.data(), f.fill.data(), f.w, f.h, true, f.palettes,
                         f.image.data());
    EXPECT_EQ(f.image[3], f.palettes.fill[e] | 0xFF000000u);
  }
  int frames = 0;
  while (f.at(f.fill, 3, 0) != 0 && frames < 100) {
    mpx_picture::compose(f.coverage.data(), f.fill.data(), f.w, f.h, true, f.palettes,
                         f.image.data());
    ++frames;
  }
  EXPECT_LT(frames, 100);
  EXPECT_EQ(kAfterglow[255], 0);
}

// Eight level lines in nine equal bands; a picture one row high has them
// all on row 0. Dark backgrounds lift each channel to 85, light ones cap
// it at 170.
TEST(MpxPicture, LevelLines) {
  struct Case {
    int32_t h;
    std::vector<int32_t> rows;
  };
  for (const Case& c : {Case{10, {1, 2, 3, 4, 5, 6, 7, 8}},
                        Case{100, {11, 22, 33, 44, 55, 66, 77, 88}}, Case{1, {0}}}) {
    for (bool light : {false, true}) {
      std::vector<uint32_t> image(static_cast<size_t>(3 * c.h), light ? 0xFFFFFFFFu : 0xFF000000u);
      mpx_picture::levelLines(image.data(), 3, c.h, light);
      for (int32_t y = 0; y < c.h; ++y) {
        const bool line = std::find(c.rows.begin(), c.rows.end(), y) != c.rows.end();
        const uint32_t unchanged = light ? 0xFFFFFFFFu : 0xFF000000u;
        EXPECT_EQ(image[static_cast<size_t>(3 * y)],
                  line ? (light ? 0xFFAAAAAAu : 0xFF555555u) : unchanged)
            << "height " << c.h << " row " << y;
      }
    }
  }
}

// ---- spectrogram ----

TEST(Spectrogram, ColourRunsFromBlackThroughBlueAndPurpleToWhite) {
  const float s = 1e-5f;
  struct Case {
    float v;
    uint32_t pixel;
  };
  for (const Case& c : {Case{0.0f, 0xFF000000}, Case{100000.0f, 0xFFFFFFFF}, Case{1e9f, 0xFFFFFFFF},
                        Case{100000.0f / 16.0f, 0xFFFF80FF}, Case{100000.0f / 256.0f, 0xFF8040FF},
                        Case{-1.0f, 0xFF000000}, Case{std::nanf(""), 0xFF000000}}) {
    EXPECT_EQ(SpectrogramRenderer::colour(c.v, s), c.pixel) << c.v;
  }
}

TEST(Spectrogram, RowValuesPutTheHighestBinAtTheTop) {
  std::vector<float> row(528, 0.0f);
  for (int k = 0; k < 528; ++k) row[static_cast<size_t>(k)] = static_cast<float>(k + 1);
  // No bins but bin 0: every image row shows it.
  for (int y : {0, 5, 9}) EXPECT_EQ(SpectrogramRenderer::rowValue(row.data(), 0, y, 10), 1.0f);
  // 40 bins over 10 rows: row y spans bins 40 - 4y down to 36 - 4y (both
  // ends weighted by the pixel's share of them).
  for (int y = 0; y < 10; ++y) {
    double expected = 0.0;
    for (int k = 4 * y; k <= 4 * y + 4; ++k) expected += row[static_cast<size_t>(40 - k)];
    EXPECT_NEAR(SpectrogramRenderer::rowValue(row.data(), 40, y, 10), expected, 1e-3) << y;
  }
}

// A fake history: rows with their value count in the last slot.
struct History {
  History() : spectra(static_cast<size_t>(512) * 528, 0.0f), levels(512, 0.0f) {
    source.spectra[0] = spectra.data();
    source.levels[0] = levels.data();
  }
  // Publishes row `index` with all `bins` + 1 values set to v.
  void publish(int32_t index, float v, int32_t bins = 10) {
    float* row = spectra.data() + static_cast<size_t>(index & 511) * 528;
    for (int k = 0; k <= bins; ++k) row[k] = v;
    row[527] = static_cast<float>(bins);
    levels[static_cast<size_t>(index & 511)] = v;
    source.updateCount.store(index + 1);
  }
  std::vector<float> spectra, levels;
  SpectrumSource source;
};

struct ImagePicture {
  ImagePicture(int32_t w, int32_t h) : pixels(static_cast<size_t>(w) * h, 0) {
    image.pixels = pixels.data();
    image.width = w;
    image.height = h;
  }
  ~ImagePicture() { image.pixels = nullptr; }
  uint32_t at(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * image.width + x];
  }
  std::vector<uint32_t> pixels;
  DisplayImage image;
};

// The newest column at the right edge is the row two before the count;
// each new row moves the picture one pixel left; a frame with no new row
// renders nothing.
TEST(Spectrogram, NewRowsScrollInFromTheRight) {
  History hist;
  for (int32_t i = 0; i < 601; ++i) hist.publish(i, 0.0f);
  hist.publish(601, 50000.0f);
  hist.publish(602, 0.0f);
  ImagePicture pic(300, 20);
  SpectrogramRenderer r;
  r.setHeight(20);
  r.render(hist.source, 0, hist.source.count(), pic.image);
  // Row 601, two before the count 603, is the rightmost column.
  EXPECT_NE(pic.at(299, 10), 0xFF000000u);
  EXPECT_EQ(pic.at(298, 10), 0xFF000000u);
  const uint32_t lit = pic.at(299, 10);
  hist.publish(603, 0.0f);
  pic.image.computed = 0;
  r.render(hist.source, 0, hist.source.count(), pic.image);
  EXPECT_EQ(pic.at(298, 10), lit);
  EXPECT_EQ(pic.at(299, 10), 0xFF000000u);
  pic.pixels[0] = 0x12345678u;  // untouched unless the picture scrolls
  r.render(hist.source, 0, hist.source.count(), pic.image);
  EXPECT_EQ(pic.pixels[0], 0x12345678u);
  // A disabled source leaves the picture as it is.
  hist.publish(604, 0.0f);
  r.render(hist.source, -1, hist.source.count(), pic.image);
  EXPECT_EQ(pic.pixels[0], 0x12345678u);
}

// Wider than 511 pixels every history column covers about two pixels,
// interpolated between its neighbours.
TEST(Spectrogram, WidePicturesInterpolateBetweenHistoryColumns) {
  History hist;
  for (int32_t i = 0; i < 512; ++i) hist.publish(i, i == 300 ? 100000.0f : 0.0f);
  ImagePicture pic(1024, 8);
  SpectrogramRenderer r;
  r.setHeight(8);
  r.render(hist.source, 0, hist.source.count(), pic.image);
  // Row 300 is history column 300 - (512 - 2 - 511) = 301 (newest is 510).
  int32_t lit = 0, first = -1;
  for (int32_t x = 0; x < 1024; ++x) {
    if (pic.at(x, 4) != 0xFF000000u) {
      ++lit;
      if (first < 0) first = x;
    }
  }
  EXPECT_GE(lit, 2);
  EXPECT_LE(lit, 5);
  EXPECT_NEAR(first, 301 * 1024.0 / 511.0, 3.0);
}

// A view that draws whole pictures while the producer goes on writing rows
// on its own thread and laps the ring between two pictures (the view's
// thread is slow against it under load or a sanitizer): the view takes only
// finished rows, each value of a row and level one access, so the writer
// taking a row's place again never meets a plain read (the thread
// sanitizer reported the two before), and every column drawn shows the
// one row the producer writes.
TEST(Spectrogram, DrawsWhileTheProducerLapsTheRing) {
  std::unique_ptr<SpectrumHistory> h(new SpectrumHistory);
  SpectrumSource source;
  source.producerCount = &h->updateCount;
  source.rowsFinished = h->rowsFinished;
  source.marksRows = &h->marksRows;
  source.spectra[0] = &h->before[0][0][0];
  source.levels[0] = h->rowMax[0];
  constexpr int32_t kBins = 10;
  // A flat half spectrum (re, im per bin): every row the same.
  std::vector<float> spectrum(2 * (kBins + 1), 0.0f);
  for (int32_t k = 0; k <= kBins; ++k) spectrum[static_cast<size_t>(2 * k)] = 60000.0f;
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    while (!stop.load()) {
      int32_t number = 0;
      const int32_t index = h->advance(&number);
      storeRingSample(
          h->rowMax[0], index,
          writeSpectrumRow(h.get(), spectrum.data(), h->beforeRow(0, index), kBins, 1.0f, 0));
      h->finishRow(number);
    }
  });
  ImagePicture pic(300, 20);
  SpectrogramRenderer r;
  r.setHeight(20);
  int32_t pictures = 0;
  for (; pictures < 20; ++pictures) {
    // The producer a lap and more past the last picture (bounded wait).
    const int32_t from = source.count();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (source.count() - from < SpectrumSource::kRing + 8 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    if (source.count() - from < SpectrumSource::kRing + 8) break;
    pic.image.fullRedraw = 1;
    r.render(source, 0, source.count(), pic.image);
  }
  stop.store(true);
  producer.join();
  EXPECT_EQ(pictures, 20) << "the producer stalled";
  // Every column drawn is dark (a row not taken: the producer may lap the
  // ring while a picture is drawn) or the colour of the one row written.
  uint32_t lit = 0;
  int32_t drawn = 0;
  for (int32_t x = 0; x < 300; ++x) {
    const uint32_t c = pic.at(x, 10);
    if (c == 0xFF000000u) continue;
    if (lit == 0) lit = c;
    ++drawn;
    EXPECT_EQ(c, lit) << x;
  }
  EXPECT_GT(drawn, 0) << "no finished row drawn";
}

// ---- RF spectrum picture ----

TEST(RfPicture, ColoursFromTheBackgroundsLightness) {
  const rf_picture::Colours light = rf_picture::colours(0xFFFFFFFF);
  EXPECT_EQ(light.mask, 0xFF7F1F1Fu);
  EXPECT_EQ(light.curve, 0xFF1F001Fu);
  const rf_picture::Colours dark = rf_picture::colours(0xFF202020);
  EXPECT_EQ(dark.mask, 0xFFA04040u);
  EXPECT_EQ(dark.curve, 0xFF00FF00u);
}

// 340 pixels wide: column 170 is the carrier; only columns more than 74
// kHz from it are shaded; the edge column 40 dB deep.
TEST(RfPicture, MaskShadesOnlyBeyondSeventyFourKilohertz) {
  const int32_t h = 100;
  for (int32_t i : {96, 120, 170, 200, 244}) EXPECT_EQ(rf_picture::maskRows(i, 340, h), 0) << i;
  for (int32_t i : {95, 60, 245, 339}) EXPECT_GT(rf_picture::maskRows(i, 340, h), 0) << i;
  EXPECT_EQ(rf_picture::maskRows(0, 340, h), static_cast<int32_t>(0.8 * h + 0.5));
  EXPECT_EQ(rf_picture::maskRows(0, 340, 7), static_cast<int32_t>(0.8 * 7 + 0.5));
  // Deeper towards the edges.
  EXPECT_LT(rf_picture::maskRows(90, 340, h), rf_picture::maskRows(40, 340, h));
}

TEST(RfPicture, ScalesOfValueAndBin) {
  EXPECT_NEAR(rf_picture::valueY(0.1f, 100), 40.0f, 1e-3f);
  EXPECT_EQ(rf_picture::valueY(1e-6f, 100), 99.0f);
  EXPECT_EQ(rf_picture::valueY(std::nanf(""), 100), 99.0f);
  EXPECT_EQ(rf_picture::valueY(3.0f, 100), 0.0f);
  EXPECT_EQ(rf_picture::binX(0, 340), 170.0f);
  EXPECT_EQ(rf_picture::binX(-136, 340), 0.0f);
  EXPECT_EQ(rf_picture::binX(127, 340), 328.75f);
  EXPECT_EQ(rf_picture::binX(136, 340), 339.0f);
}

// The grid: ten columns 34 kHz apart (the sixth on the carrier) and ten
// rows 5 dB apart, blended in the grid colour.
TEST(RfPicture, GridLines) {
  const int32_t w = 100, h = 50;
  std::vector<uint32_t> image(static_cast<size_t>(w) * h);
  rf_picture::paintBackground(image.data(), w, h, 0xFF000000, 0xFF800000, 0xFFFFFFFF);
  auto isGrid = [&](int32_t x, int32_t y) {
    return image[static_cast<size_t>(y) * w + x] == 0xFFFFFFFFu;
  };
  for (int32_t x = 0; x < w; ++x) EXPECT_EQ(isGrid(x, 32), x % 10 == 0) << x;
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(isGrid(45, y), y % 5 == 0) << y;
}

// ---- phase rotator curve ----

TEST(PhaseRotatorCurve, PhaseStepsAcrossAndBinsUpwards) {
  const int32_t w = 110, h = 100;
  struct Case {
    float step;
    float x;
  };
  for (const Case& c :
       {Case{0.0f, 55.0f}, Case{1.5f, 0.0f}, Case{1.0f, 109.0f}, Case{-1.5f, 109.0f},
        Case{0.05f, 55.0f + 5.5f * 110.0f * 0.05f}, Case{-0.05f, 55.0f - 5.5f * 110.0f * 0.05f}}) {
    const float phase[2] = {0.2f, 0.2f + c.step};
    EXPECT_NEAR(phaseCurvePoint(phase, 1, 4, w, h).x, c.x, 1e-3f) << c.step;
  }
  // A rotator that adds no phase: the centre column from the bottom row up
  // to the last bin, h / n below the top.
  const float flat[4] = {0.3f, 0.3f, 0.3f, 0.3f};
  EXPECT_EQ(phaseCurvePoint(flat, 0, 4, w, h).y, 99.0f);
  EXPECT_EQ(phaseCurvePoint(flat, 3, 4, w, h).y, 25.0f);
  EXPECT_EQ(phaseCurvePoint(flat, 3, 4, w, h).x, 55.0f);
}

// ---- multiband band picture ----

TEST(BandPicture, BandColours) {
  const uint8_t none[9] = {};
  const uint8_t second[9] = {0, 0, 1, 0, 0};
  struct Case {
    const uint8_t* monitors;
    bool light;
    uint32_t colours[4];
  };
  for (const Case& c : {Case{none, false, {0x00FFFF, 0xFF00FF, 0xFFFF00, 0x00FFFF}},
                        Case{none, true, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000}},
                        Case{second, false, {0x006060, 0x600060, 0xFFFFFF, 0x006060}},
                        Case{second, true, {0xFF9F9F, 0x9FFF9F, 0x000000, 0xFF9F9F}}}) {
    for (int b = 0; b < 4; ++b)
      EXPECT_EQ(band_picture::bandColour(b, c.monitors, 5, c.light), c.colours[b]) << b;
  }
  // A monitor flag beyond the stage's band count does not count.
  EXPECT_EQ(band_picture::bandColour(0, second, 2, false), 0x00FFFFu);
}

TEST(BandPicture, FrequencyAndLevelScales) {
  EXPECT_NEAR(band_picture::columnOf(10.0f, 100), 0.0f, 1e-4f);
  EXPECT_NEAR(band_picture::columnOf(24000.0f, 100), 100.0f, 1e-3f);
  EXPECT_NEAR(band_picture::rowOf(1.0f, 48), 0.0f, 1e-5f);
  EXPECT_NEAR(band_picture::rowOf(0.5f, 48), 6.0206f, 1e-3f);  // 6 dB, one row per dB
  EXPECT_NEAR(band_picture::frequencyAt(0, 300), 10.0f, 1e-3f);
  EXPECT_NEAR(band_picture::frequencyAt(300, 300), 24000.0f, 1.0f);
  EXPECT_NEAR(band_picture::frequencyAt(0, 0), 24000.0f, 1.0f);
}

// 100 x 48: 20 Hz is the first line and 20 kHz (column 98) the last; the
// level lines fill rows 2 .. 46, the -6 dB line in the major colour.
TEST(BandPicture, GridLines) {
  const int32_t w = 100, h = 48;
  const uint32_t major = 0xFFFF0000, medium = 0xFF00FF00, minor = 0xFF0000FF;
  std::vector<uint32_t> image(static_cast<size_t>(w) * h, 0xFF000000u);
  band_picture::paintGrid(image.data(), w, h, major, medium, minor);
  auto at = [&](int32_t x, int32_t y) { return image[static_cast<size_t>(y) * w + x]; };
  const int32_t c20 = static_cast<int32_t>(band_picture::columnOf(20.0f, w) + 0.5f);
  const int32_t c100 = static_cast<int32_t>(band_picture::columnOf(100.0f, w) + 0.5f);
  EXPECT_EQ(at(c20, 0), minor);
  EXPECT_EQ(at(c100, 0), major);
  EXPECT_EQ(at(98, 0), minor);
  for (int32_t x = 0; x < c20; ++x) EXPECT_EQ(at(x, 0), 0xFF000000u) << x;
  EXPECT_EQ(at(99, 0), 0xFF000000u);
  const int32_t x = c20 + 1;  // no frequency line
  ASSERT_EQ(at(x, 0), 0xFF000000u);
  EXPECT_EQ(at(x, 1), 0xFF000000u);
  EXPECT_EQ(at(x, 47), 0xFF000000u);
  for (int32_t y = 2; y <= 46; ++y) {
    const uint32_t expected = y == 6 ? major : y % 6 == 0 ? medium : minor;
    EXPECT_EQ(at(x, y), expected) << y;
  }
}

// A curve pixel gets a shadow of the background one pixel below it at 40 %
// of its coverage; nothing else is touched.
TEST(BandPicture, ShadowBelowTheCurve) {
  const int32_t w = 2, h = 4;
  std::vector<float> layer(static_cast<size_t>(w) * h, 0.0f);
  layer[1 * w + 0] = 1.0f;
  band_picture::resolveWithShadow(layer.data(), w, h, 0xFFFFFF00, 1.0f, 0xFF204060);
  const auto* words = reinterpret_cast<const uint32_t*>(layer.data());
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1 * w], 0xFFFFFF00u);
  const uint32_t a = 102;  // 0.4 x 255
  EXPECT_EQ(words[2 * w],
            a << 24 | (0x20 * a / 255) << 16 | (0x40 * a / 255) << 8 | (0x60 * a / 255));
  EXPECT_EQ(words[3 * w], 0u);
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(words[y * w + 1], 0u);
}

// The 33 columns tile the width: each step is what is left over the
// columns left, so the last one ends on the right edge.
TEST(BandPicture, AnalyserColumnsTileTheWidth) {
  for (int32_t w : {99, 200, 333, 640}) {
    int32_t offset = 0, previousEnd = 0;
    band_picture::Column c{};
    for (int32_t j = 0; j < 33; ++j) {
      c = band_picture::analyserColumn(j, w, 3, offset);
      EXPECT_GE(c.left, previousEnd) << w << " " << j;
      EXPECT_GE(c.width, 0);
      previousEnd = c.left + c.width;
    }
    EXPECT_EQ(previousEnd, w) << w;
    EXPECT_EQ(offset, w + 3);
  }
}

}  // namespace
}  // namespace quillon
