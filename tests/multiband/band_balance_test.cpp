// Multiband 1 through its settings rows on music-like programme: driven into
// its band thresholds it evens the tonal balance, a weak band lifted as
// much as a strong one is held down.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "multiband/stage/settings_rows.h"
#include "settings/processing_settings.h"
#include "stage_fixture.h"
#include "support/music_programme.h"

namespace quillon {
namespace {

// An RBJ biquad in double precision, one state per channel.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double z1[2] = {}, z2[2] = {};
  double run(double x, int c) {
    const double y = b0 * x + z1[c];
    z1[c] = b1 * x - a1 * y + z2[c];
    z2[c] = b2 * x - a2 * y;
    return y;
  }
  static Biquad lowShelf(double hz, double db) {
    const double a = std::pow(10.0, db / 40.0), w = 2.0 * kPi * hz / kRate;
    const double cs = std::cos(w), al = std::sin(w) / std::sqrt(2.0), sq = 2.0 * std::sqrt(a) * al;
    const double a0 = (a + 1) + (a - 1) * cs + sq;
    return {a * ((a + 1) - (a - 1) * cs + sq) / a0, 2 * a * ((a - 1) - (a + 1) * cs) / a0,
            a * ((a + 1) - (a - 1) * cs - sq) / a0, -2 * ((a - 1) + (a + 1) * cs) / a0,
            ((a + 1) + (a - 1) * cs - sq) / a0};
  }
  static Biquad pass(double hz, bool high) {
    const double w = 2.0 * kPi * hz / kRate, cs = std::cos(w), al = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1 + al, k = high ? (1 + cs) / 2 : (1 - cs) / 2;
    return {k / a0, (high ? -2 : 2) * k / a0, k / a0, -2 * cs / a0, (1 - al) / a0};
  }
};

// Energy below 200 Hz over energy above 3 kHz, dB (the first 100 ms left
// to the filters).
double lowToHighDb(const std::vector<double>& x) {
  Biquad lo = Biquad::pass(200.0, false), hi = Biquad::pass(3000.0, true);
  double low = 0.0, high = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double a = lo.run(x[i], 0), b = hi.run(x[i], 0);
    if (i >= 4800) low += a * a, high += b * b;
  }
  return 10.0 * std::log10(low / high);
}

// Multiband 1 as a fresh record starts it (five bands, 50 Hz to 15 kHz),
// driven +30 dB into thresholds that follow the programme's spectral
// tilt, 6:1. The programme (-22 dBFS, 32,768 full scale) with a shelf of
// `shelfDb` below 250 Hz runs through it in windowed half-overlapping
// frames as the chain prepares them; the balance is read in and out over
// the middle of the second half's frames.
struct Balance {
  double in, out;
};
Balance runShelved(double shelfDb) {
  auto record = std::make_unique<ProcessingSettings>();
  ProcessingSettings& r = *record;
  r.PARAM_multiband3_on = 1;
  r.PARAM_Multiband3_Drive = static_cast<float>(std::pow(10.0, 30.0 / 20.0));
  float* thresholds[] = {&r.PARAM_Multiband3_threshold_band0, &r.PARAM_Multiband3_threshold_band1,
                         &r.PARAM_Multiband3_threshold_band2, &r.PARAM_Multiband3_threshold_band3,
                         &r.PARAM_Multiband3_threshold_band4};
  float* ratios[] = {&r.PARAM_Multiband3_ratio_band0, &r.PARAM_Multiband3_ratio_band1,
                     &r.PARAM_Multiband3_ratio_band2, &r.PARAM_Multiband3_ratio_band3,
                     &r.PARAM_Multiband3_ratio_band4};
  float* ratioTops[] = {&r.PARAM_Multiband3_ratio_band0_max, &r.PARAM_Multiband3_ratio_band1_max,
                        &r.PARAM_Multiband3_ratio_band2_max, &r.PARAM_Multiband3_ratio_band3_max,
                        &r.PARAM_Multiband3_ratio_band4_max};
  const double thresholdDb[] = {-11.0, -18.5, -26.5, -30.0, -30.0};
  for (int b = 0; b < 5; ++b) {
    *thresholds[b] = static_cast<float>(32768.0 * std::pow(10.0, thresholdDb[b] / 20.0));
    *ratios[b] = *ratioTops[b] = 6.0f;
  }
  auto stage = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0);
  stage->bindSettings(&r, &multiband1Rows());
  StageFixture f;
  const int32_t n = f.size(), hop = n - f.geometry.overlap, blocks = 60;
  const std::vector<float> music = musicProgramme(int64_t{blocks} * hop + n);
  Biquad shelf = Biquad::lowShelf(250.0, shelfDb);
  std::vector<double> x(music.size());
  for (size_t i = 0; i < music.size(); ++i) x[i] = 16384.0 * shelf.run(music[i], int(i & 1));
  std::vector<double> in, out;
  std::vector<float> frame(f.rows.size());
  for (int32_t block = 0; block < blocks; ++block) {
    for (int c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        f.rows[c * kBandRow + i] =
            f.windows.Wo[i] * static_cast<float>(x[2 * (size_t(block) * hop + i) + c]);
    frame = f.rows;
    stage->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    if (block < blocks / 2) continue;
    for (int32_t i = n / 4; i < 3 * n / 4; ++i) {
      in.push_back(frame[i]);
      out.push_back(f.rows[i]);
    }
  }
  return {lowToHighDb(in), lowToHighDb(out)};
}

TEST(MultibandBalance, DrivenBandsHalveABassExcessOrLack) {
  const Balance reference = runShelved(0.0);
  for (double shelfDb : {10.0, -10.0}) {
    SCOPED_TRACE(shelfDb);
    const Balance v = runShelved(shelfDb);
    const double before = v.in - reference.in, after = v.out - reference.out;
    EXPECT_GT(std::fabs(before), 8.0);
    EXPECT_LE(std::fabs(after), std::fabs(before) / 2.0) << before << " -> " << after;
    // Evened, not turned over.
    EXPECT_GT(after * before, 0.0);
  }
}

}  // namespace
}  // namespace quillon
