// The band limit of the engine kinds through the whole stage: a tone held
// over its band's limit comes out at the limit as a clean tone (the
// limiter's gain settles instead of following the waveform), a burst is
// still held to the limit, and the band's "Limit speed" and "Limit type"
// change what the limiter does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "dynamics/engine.h"
#include "dynamics/settings.h"
#include "multiband/compressor_stage.h"
#include "multiband/stage/settings_rows.h"
#include "settings/processing_settings.h"
#include "stage_fixture.h"
#include "support/emulated_cases.h"

namespace quillon {

namespace {

constexpr int32_t kBands = 5;
constexpr float kCentres[kBands] = {100.0f, 400.0f, 1000.0f, 2500.0f, 6000.0f};
constexpr float kLimit = 5000.0f;  // every band's limit level

// An engine stage ("Analog", the pages' default type) whose bands do not
// compress (threshold far above the tones, ratio 1) and limit at kLimit.
std::unique_ptr<MultibandCompressor> limitingBands(float limitSpeedMs, int32_t limitType) {
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
  MultibandSettings& s = m->settings();
  s.mode = 2;
  s.bandCount = kBands;
  for (int32_t b = 0; b < kBands; ++b) {
    s.bandFrequency[b] = kCentres[b];
    DynamicsBandSettings& band = m->bandSettings(b);
    band.threshold = 1.0e6f;
    band.ratio = 1.0f;
    band.limit = kLimit;
    m->engineSettings(b).limitSpeedMs = limitSpeedMs;
    m->engineSettings(b).legacyLimiter = limitType;
  }
  return m;
}

// The stage's output as one signal, and what one band added to it: every
// block's frame windowed as the chain prepares it, run, and the frames
// overlap-added (the output window of the frames that cover a sample adds
// up to 1).
struct StageOutput {
  std::vector<double> sum, band;
};

template <class Left, class Right>
StageOutput runThrough(MultibandCompressor& m, int32_t band, int32_t blocks, Left left, Right right,
                       std::vector<double>* rightSum = nullptr) {
  StageFixture f;
  auto record = std::make_unique<BandRecord>();
  const int32_t n = f.size(), hop = n - f.geometry.overlap;
  StageOutput out;
  out.sum.assign(static_cast<size_t>(blocks * hop + n), 0.0);
  out.band.assign(out.sum.size(), 0.0);
  for (int32_t block = 0; block < blocks; ++block) {
    for (int32_t i = 0; i < n; ++i) {
      f.rows[i] = f.windows.Wo[i] * static_cast<float>(left(block * hop + i));
      f.rows[kBandRow + i] = f.windows.Wo[i] * static_cast<float>(right(block * hop + i));
    }
    m.run(f.geometry, nullptr, 2, false, f.rows.data(), 2, nullptr, record.get());
    if (rightSum != nullptr && block == 0) rightSum->assign(out.sum.size(), 0.0);
    for (int32_t i = 0; i < n; ++i) {
      out.sum[block * hop + i] += f.rows[i];
      out.band[block * hop + i] += record->signal[band][0][i];
      if (rightSum != nullptr) (*rightSum)[block * hop + i] += f.rows[kBandRow + i];
    }
  }
  if (rightSum != nullptr) rightSum->resize(static_cast<size_t>(blocks * hop));
  out.sum.resize(static_cast<size_t>(blocks * hop));
  out.band.resize(out.sum.size());
  return out;
}

template <class Signal>
StageOutput runThrough(MultibandCompressor& m, int32_t band, int32_t blocks, Signal signal) {
  return runThrough(m, band, blocks, signal, signal);
}

double peakOf(const std::vector<double>& y, size_t from, size_t to) {
  double peak = 0;
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(y[i]));
  return peak;
}

struct ToneFit {
  double amplitude;  // of the fundamental
  double thdN;       // RMS of what the fit leaves, over the fundamental's RMS
};

// A least-squares fit of DC, sine and cosine at `hz` over y[from, to), in
// double precision: the fundamental's amplitude and the residual against
// it (harmonics, noise and any other error).
ToneFit fitTone(const std::vector<double>& y, size_t from, size_t to, double hz) {
  double m[3][3] = {}, v[3] = {};
  for (size_t i = from; i < to; ++i) {
    const double p = kTwoPi * hz * static_cast<double>(i) / kRate;
    const double basis[3] = {1.0, std::sin(p), std::cos(p)};
    for (int r = 0; r < 3; ++r) {
      v[r] += basis[r] * y[i];
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
    }
  }
  // Gaussian elimination of the 3 x 3 normal equations.
  for (int k = 0; k < 3; ++k)
    for (int r = k + 1; r < 3; ++r) {
      const double q = m[r][k] / m[k][k];
      for (int c = k; c < 3; ++c) m[r][c] -= q * m[k][c];
      v[r] -= q * v[k];
    }
  double x[3];
  for (int k = 2; k >= 0; --k) {
    double s = v[k];
    for (int c = k + 1; c < 3; ++c) s -= m[k][c] * x[c];
    x[k] = s / m[k][k];
  }
  double residual = 0;
  for (size_t i = from; i < to; ++i) {
    const double p = kTwoPi * hz * static_cast<double>(i) / kRate;
    const double e = y[i] - (x[0] + x[1] * std::sin(p) + x[2] * std::cos(p));
    residual += e * e;
  }
  const double amplitude = std::hypot(x[1], x[2]);
  const double residualRms = std::sqrt(residual / static_cast<double>(to - from));
  return ToneFit{amplitude, residualRms / (amplitude / std::sqrt(2.0))};
}

constexpr int32_t kBlocks = 60;  // 2.56 s at a hop of 2,048

// Tones held 6 dB over their band's limit: after the first second the
// output is the tone at the limit, with THD+N of at most 1 %. A limiter
// whose gain follows the waveform clips every peak (11.7 % at 1 kHz and
// 13.7 % at 100 Hz before the band limiter settled).
TEST(EngineBandLimit, ToneHeldOverTheLimitComesOutCleanAtTheLimit) {
  struct Row {
    double hz;
    int32_t band;
    float limitSpeedMs;
  };
  struct Case {
    int32_t type;
    Row row;
  };
  // Emulated: each engine type once, at the lowest and the highest band
  // and both ends of the limit speed (the same kernels run every band and
  // speed; the host runs the other rows).
  const std::vector<Case> cases = casesHere<Case>({{2, {100.0, 0, 1.0f}},
                                                   {2, {1000.0, 2, 1.0f}},
                                                   {2, {6000.0, 4, 1.0f}},
                                                   {2, {100.0, 0, 50.0f}},
                                                   {2, {1000.0, 2, 50.0f}},
                                                   {2, {6000.0, 4, 50.0f}},
                                                   {3, {100.0, 0, 1.0f}},
                                                   {3, {1000.0, 2, 1.0f}},
                                                   {3, {6000.0, 4, 1.0f}},
                                                   {3, {100.0, 0, 50.0f}},
                                                   {3, {1000.0, 2, 50.0f}},
                                                   {3, {6000.0, 4, 50.0f}}},
                                                  {{2, {100.0, 0, 1.0f}}, {3, {6000.0, 4, 50.0f}}});
  for (const Case& c : cases) {
    const Row& row = c.row;
    const int32_t type = c.type;
    SCOPED_TRACE(::testing::Message() << "type " << type << ", " << row.hz << " Hz, limit speed "
                                      << row.limitSpeedMs << " ms");
    auto m = limitingBands(row.limitSpeedMs, kLimiterNormal);
    m->settings().mode = type;
    const double a = 2.0 * kLimit;
    const StageOutput y = runThrough(*m, row.band, kBlocks, [&](int64_t i) {
      return a * std::sin(kTwoPi * row.hz * static_cast<double>(i) / kRate);
    });
    const size_t from = 48000, to = y.sum.size();
    const ToneFit fit = fitTone(y.sum, from, to, row.hz);
    const double bandPeakDb = 20 * std::log10(peakOf(y.band, from, to) / kLimit);
    EXPECT_LE(fit.thdN, 0.01);
    // The band's own output at the limit (its neighbours pass a little of
    // the tone on their skirts, under their limits).
    EXPECT_LE(bandPeakDb, 0.1);
    EXPECT_GE(bandPeakDb, -1.0);
  }
}

// Each channel keeps its own limiter: a 1 kHz tone 6 dB over the limit on
// the left and one 12 dB under it on the right. The left comes out at the
// limit, clean; the right passes at its own level (a limiter state shared
// by the channels pulled the quiet one down with the loud one's gain).
TEST(EngineBandLimit, EachChannelKeepsItsOwnLimiter) {
  auto m = limitingBands(1.0f, kLimiterNormal);
  const double a = 2.0 * kLimit;
  const auto tone = [](int64_t i) {
    return std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / kRate);
  };
  std::vector<double> right;
  const StageOutput y = runThrough(
      *m, 2, kBlocks, [&](int64_t i) { return a * tone(i); },
      [&](int64_t i) { return a / 8 * tone(i); }, &right);
  const size_t from = 48000, to = y.sum.size();
  const ToneFit l = fitTone(y.sum, from, to, 1000.0), r = fitTone(right, from, to, 1000.0);
  EXPECT_LE(l.thdN, 0.01);
  EXPECT_LE(20 * std::log10(peakOf(y.band, from, to) / kLimit), 0.1);
  EXPECT_NEAR(20 * std::log10(r.amplitude / (a / 8)), 0.0, 0.1);
  EXPECT_LE(r.thdN, 0.01);
}

// A 1 kHz tone 6 dB under the limit that jumps to 6 dB over it: the
// band's output is held to the limit from the first loud peak on (the gain
// reaches that peak's limit ahead of it); when the tone falls back the
// gain lets go and the quiet tone comes out as it did before the burst.
TEST(EngineBandLimit, BurstIsHeldToTheLimitFromItsFirstPeak) {
  // Emulated: the slower speed, whose ramp starts furthest ahead of the
  // first loud peak.
  for (float speed : casesHere({1.0f, 50.0f}, {50.0f})) {
    SCOPED_TRACE(::testing::Message() << "limit speed " << speed << " ms");
    auto m = limitingBands(speed, kLimiterNormal);
    const int64_t on = 50000, off = 80000;  // not on a block's edge
    const double a = 2.0 * kLimit;
    const StageOutput y = runThrough(*m, 2, 60, [&](int64_t i) {
      const double tone = std::sin(kTwoPi * 1000.0 * static_cast<double>(i - on) / kRate);
      return (i >= on && i < off ? a : a / 4) * tone;
    });
    const double firstPeakDb = 20 * std::log10(peakOf(y.band, on, on + 480) / kLimit);
    const double heldDb = 20 * std::log10(peakOf(y.band, on, off) / kLimit);
    const double afterDb = 20 * std::log10(peakOf(y.band, off + 24000, y.band.size()) /
                                           peakOf(y.band, 24000, on - 4800));
    EXPECT_LE(heldDb, 0.5);
    EXPECT_GE(firstPeakDb, -1.0);
    EXPECT_NEAR(afterDb, 0.0, 0.1);
  }
}

// The hold bridges a frame's seam: a burst 6 dB over the limit that ends
// 10 ms before a frame's restart point, then the quiet tone under the
// limit. For the 25 ms hold after the last loud peak the quiet tone comes
// out at the burst's gain, also in the next frame (which resumes the
// limiter where this frame's restart point left it); then the gain lets go.
// A frame resumed from its predecessor's end starts with the hold spent and
// releases at the seam.
TEST(EngineBandLimit, HoldCarriesAcrossTheFramesSeam) {
  auto m = limitingBands(1.0f, kLimiterNormal);
  constexpr int64_t kHop = 2048;
  const int64_t seam = 40 * kHop, off = seam - 480, on = off - 30000;
  const double a = 2.0 * kLimit;
  const StageOutput y = runThrough(*m, 2, 50, [&](int64_t i) {
    const double tone = std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / kRate);
    return (i >= on && i < off ? a : a / 4) * tone;
  });
  // The band's share of the quiet tone before the burst; the loud one is
  // four times it, so the burst needs the gain kLimit / (4 x quiet).
  const double quiet = peakOf(y.band, on - 9600, on - 2400);
  const double heldDb = 20 * std::log10(kLimit / (4 * quiet));
  const double afterSeamDb = 20 * std::log10(peakOf(y.band, seam + 96, seam + 672) / quiet);
  const double releasedDb = 20 * std::log10(peakOf(y.band, off + 4800, off + 9600) / quiet);
  EXPECT_NEAR(afterSeamDb, heldDb, 0.5);
  EXPECT_NEAR(releasedDb, 0.0, 0.1);
}

// Multiband 1 through its settings rows, as the program drives it: five
// bands at the test's centres, band 2 limiting at kLimit and not
// compressing, then `set` on the record.
std::unique_ptr<MultibandCompressor> multiband1(ProcessingSettings& r,
                                                void (*set)(ProcessingSettings&)) {
  r.PARAM_Multiband34_Type12 = 2;
  r.PARAM_Multiband3_Bands = kBands;
  float* frequency = &r.PARAM_Multiband3_Freq_band0;
  for (int32_t b = 0; b < kBands; ++b) frequency[b] = kCentres[b];
  r.PARAM_Multiband3_threshold_band2 = 1.0e6f;
  r.PARAM_Multiband3_ratio_band2 = 1.0f;
  r.PARAM_Multiband3_clip_band2 = kLimit;
  set(r);
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
  m->bindSettings(&r, &multiband1Rows());
  return m;
}

// "Limit speed band N" is the time the band limiter's gain takes to move
// 6 dB (half of full scale, linearly): a 1 kHz tone under the limit that
// jumps to 6 dB over it. The gain the loud tone needs, t, is reached at
// the jump; k ms ahead of it the gain is t + k / (2 x speed), at most 1:
// with 1 ms the quiet tone is left alone 10 ms ahead, with 20 ms it is
// already lowered there. Both hold the loud tone at the limit.
TEST(EngineBandLimit, LimitSpeedSetsHowFastTheGainMoves) {
  struct Row {
    void (*set)(ProcessingSettings&);
    double speedMs;
  } rows[] = {
      {[](ProcessingSettings& r) { r.PARAM_Multiband4_limit_speed_band2 = 1.0f; }, 1.0},
      {[](ProcessingSettings& r) { r.PARAM_Multiband4_limit_speed_band2 = 20.0f; }, 20.0},
  };
  const int64_t jump = 20 * 2048 + 1000;
  for (const Row& row : rows) {
    auto record = std::make_unique<ProcessingSettings>();
    auto m = multiband1(*record, row.set);
    SCOPED_TRACE(::testing::Message()
                 << "limit speed " << record->PARAM_Multiband4_limit_speed_band2);
    const StageOutput y = runThrough(*m, 2, 30, [&](int64_t i) {
      const double tone = std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / kRate);
      return (i < jump ? kLimit / 2 : 2 * kLimit) * tone;
    });
    // The band's share of the tone, from the quiet part; the loud band
    // level is four times it.
    const double quiet = peakOf(y.band, jump - 4800, jump - 2400);
    const double t = kLimit / (4 * quiet);
    const double want = 20 * std::log10(std::min(1.0, t + 10.0 / (2 * row.speedMs)));
    const double aheadDb =
        20 * std::log10(peakOf(y.band, jump - 480 - 24, jump - 480 + 24) / quiet);
    const double loudDb = 20 * std::log10(peakOf(y.band, jump, jump + 9600) / kLimit);
    EXPECT_NEAR(aheadDb, want, 0.5);
    EXPECT_LE(loudDb, 0.5);
  }
}

// "Legacy limiter band N" picks the band limiter's law: "Normal" holds a
// tone 6 dB over the limit at the limit, clean; "Legacy" is the older
// per-sample look-ahead law, which works on the windowed frames and so
// neither settles nor holds the limit between them; "Follow RMS/Ratio of
// Compressor" leaves the limit to the gain curve (at ratio 1 nothing) and
// "Traditional limiter" with its offset off does not limit at all: the
// band passes its share of the tone (about 86 %, +4.7 dB over the limit).
TEST(EngineBandLimit, LimitTypeChoosesTheLimitersLaw) {
  struct Row {
    const char* what;
    void (*set)(ProcessingSettings&);
    double peakLow, peakHigh;  // the band's peak against the limit, dB
    double thdLow, thdHigh;
  } rows[] = {
      {"Normal", [](ProcessingSettings& r) { r.PARAM_Multiband4_legacy_limiter_band2 = 0; }, -1.0,
       0.1, 0.0, 0.01},
      {"Legacy", [](ProcessingSettings& r) { r.PARAM_Multiband4_legacy_limiter_band2 = 1; }, 0.5,
       4.0, 0.03, 1.0},
      {"Follow RMS/Ratio",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_legacy_limiter_band2 = 2; }, 4.0, 6.1, 0.0,
       0.01},
      {"Traditional, offset off",
       [](ProcessingSettings& r) { r.PARAM_Multiband4_legacy_limiter_band2 = 3; }, 4.0, 6.1, 0.0,
       0.01},
  };
  // Emulated: the two laws that limit (the other two choose no limiter, a
  // choice the host checks).
#ifdef QL_EMULATED
  const size_t rowCount = 2;
#else
  const size_t rowCount = std::size(rows);
#endif
  for (const Row& row : std::span(rows, rowCount)) {
    SCOPED_TRACE(row.what);
    auto record = std::make_unique<ProcessingSettings>();
    auto m = multiband1(*record, row.set);
    const StageOutput y = runThrough(*m, 2, 40, [&](int64_t i) {
      return 2 * kLimit * std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / kRate);
    });
    const size_t from = 48000, to = y.sum.size();
    const double peakDb = 20 * std::log10(peakOf(y.band, from, to) / kLimit);
    const double thdN = fitTone(y.band, from, to, 1000.0).thdN;
    EXPECT_GE(peakDb, row.peakLow);
    EXPECT_LE(peakDb, row.peakHigh);
    EXPECT_GE(thdN, row.thdLow);
    EXPECT_LE(thdN, row.thdHigh);
  }
}

}  // namespace

}  // namespace quillon
