// Band level path: the bands balanced against each other by two power sums,
// held between a floor and a ceiling that a level shortfall lowers, and
// (with the second gain output) smoothed against each other. Checked
// against a double-precision model of the rules over several blocks, and
// on tones through the whole stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dynamics/engine.h"
#include "multiband/stage/band_level_path.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// Curve length of the path test. It is separate from Inputs::advance, which sets the elapsed time:
// 2048 samples at 48 kHz are 42.7 ms a block, though only 64 points are computed. It must stay
// above savePoint (40), or the states saved at that point would never be written.
constexpr int32_t kPoints = 64;

// The path's rules again, in double precision.
struct PathModelState {
  // What the model carries from block to block. A level of -1 marks a band that has not been
  // measured, and the power sums skip it; the smoothing states, their meters and the holds start
  // at 1, which means no change.
  double level[kMaxBands][2], boost[kMaxBands] = {}, deficit[kMaxBands] = {};
  double smoothState[kMaxBands], excess = 0.0, hold[2] = {1.0, 1.0};
  double smoothMeter[kMaxBands][2];
  PathModelState() {
    for (int32_t b = 0; b < kMaxBands; ++b) {
      level[b][0] = level[b][1] = -1.0;
      smoothState[b] = smoothMeter[b][0] = smoothMeter[b][1] = 1.0;
    }
  }
};

// One block's input. The curves always have two channel slots per band, whatever `channels` says,
// and at() gives the start of one run of kPoints; `levels` has its own layout of four values per
// band and channel.
struct Inputs {
  int32_t bands = 3, channels = 2, savePoint = 40, advance = 2048;
  double rate = 48000.0, chainWord = 0.0;
  uint8_t engineByteB = 0;
  uint8_t active[kMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  double threshold[kMaxBands], meter[kMaxBands], levelRatio[kMaxBands];
  std::vector<float> gain, detector, second;  // [band][channel][point]
  std::vector<float> levels;                  // [band][channel][4]
  size_t at(int32_t b, int32_t c) const { return (static_cast<size_t>(b) * 2 + c) * kPoints; }
};

struct Outputs {
  std::vector<double> out, second, levels;
};

// Computes one block from copies of the second outputs and detector levels, so `in` stays as it
// was. The limits come first, from the levels the previous block left in `st`; then each channel
// is balanced, limited and, with engineByteB, smoothed.
Outputs model(const MultibandSettings& s, const Inputs& in, PathModelState& st) {
  const int32_t nb = in.bands, L = kPoints;
  const double dt = in.advance / in.rate;
  Outputs o{std::vector<double>(in.gain.size(), 0.0),
            std::vector<double>(in.second.begin(), in.second.end()),
            std::vector<double>(in.levels.begin(), in.levels.end())};
  double E = 0.0;
  for (int32_t b = 0; b < nb; ++b)
    for (int32_t c = 0; c < 2; ++c)
      if (st.level[b][c] > 0) E += st.level[b][c] * st.level[b][c];
  // The floor keeps the division below defined on the first block, when every level is still -1
  // and the sum is zero.
  E = std::max(std::sqrt(E), 0.001);
  double lo[kMaxBands], hi[kMaxBands];
  for (int32_t b = 0; b < nb; ++b) {
    lo[b] = 0.25 * std::pow(10.0, s.levelFloorDb[b] / 20.0);
    double own = 0.0;
    for (int32_t c = 0; c < 2; ++c)
      if (st.level[b][c] > 0) own += st.level[b][c] * st.level[b][c];
    const double r = std::sqrt(own) / E, share = s.levelShare[b];
    // A band is short when its part of the total level is under its share. On the first block r is
    // 0, so a share of 0.7 gives d = 1, the full shortfall.
    if (share > 0.016 && r < share) {
      const double d = (share - r) / share;
      const double x = 20.0 * std::log10(std::max(4.0 * in.meter[b], 1.0));
      st.boost[b] += in.advance / (6.0 * in.rate) * s.levelRise[b] * d * x;
      // x is how far the meter stands above 0.25 in dB, never below 0. With a meter of 0.4, x is
      // 4.08 dB, and a rise of 40 adds 2048 / 288000 * 40 * 4.08 = 1.16 dB in a block; a 12 dB
      // ceiling caps the boost at 7.92 dB.
      st.boost[b] = std::min({st.boost[b], s.levelCeilingDb[b] - x, double(s.levelCeilingDb[b])});
      st.deficit[b] = std::max(st.deficit[b], d);
    } else {
      st.boost[b] = std::max(st.boost[b] - s.levelDecay[b] * dt, 0.0);
    }
    const double depth = std::max(s.levelDepth[b], s.levelDepthMin[b]);
    // The boost and the chain word both pull the ceiling towards 0.25. A 3 dB ceiling with a chain
    // word of 0.5 and a depth of 0.8 keeps 60 percent of its dB: 0.25 * 10^0.09 = 0.308.
    hi[b] = 0.25 * std::pow(10.0, 0.05 * (1.0 - in.chainWord * depth) *
                                      std::max(s.levelCeilingDb[b] - st.boost[b], 0.0));
  }
  // Decay of the hold per point, scaled to the sample rate. valueB of 0.5 gives 0.8^0.919 = 0.815
  // at 48 kHz; valueB has to exceed 0.1 to keep the base positive.
  const double k = std::pow(1.0 - 0.1 / s.valueB, 44100.0 / in.rate);
  double excess = 0.0;
  for (int32_t c = 0; c < in.channels; ++c) {
    double smooth[kMaxBands];
    for (int32_t b = 0; b < nb; ++b) smooth[b] = st.smoothState[b];
    std::vector<double> P(L, 0.0), Q(L, 0.0), R(static_cast<size_t>(nb) * L, 1.0);
    for (int32_t b = 0; b < nb; ++b) {
      if (!in.active[b]) continue;
      const float* G = &in.gain[in.at(b, c)];
      for (int32_t i = 0; i < L; ++i) {
        // Q gathers 16 times the squared thresholds and P the same squares over the squared gains,
        // so sqrt(P / Q) is one factor for all bands. A lone band lands on exactly 0.25; equal
        // thresholds with gains 1 and 0.5 give sqrt(5 / 32) = 0.395. A gain of zero would break
        // the division.
        const double a = in.threshold[b] / G[i];
        P[i] += a * a;
        Q[i] += 16.0 * G[i] * G[i] * a * a;
      }
      if (s.levelShare[b] > 0.016) {
        double sum = 0.0;
        for (int32_t i = 0; i < L; ++i)
          sum += double(in.detector[in.at(b, c) + i]) * in.detector[in.at(b, c) + i];
        // Stored after the limits were worked out, so this level first counts in the next block.
        st.level[b][c] = std::sqrt(sum) / in.threshold[b];
      } else {
        st.level[b][c] = -1.0;
        st.boost[b] = 0.0;
      }
    }
    for (int32_t b = 0; b < nb; ++b) {
      if (!in.active[b]) continue;
      double y = 0, h = 1;
      for (int32_t i = 0; i < L; ++i) {
        // The mix runs from a flat 0.25 at 0 to the balanced gain at 1, and extrapolates above 1.
        y = 0.25 + (in.gain[in.at(b, c) + i] * std::sqrt(P[i] / Q[i]) - 0.25) * s.levelMix[b];
        // The floor is applied last and wins should the two limits cross.
        h = std::max(std::min(y, hi[b]), lo[b]);
        o.out[in.at(b, c) + i] = h;
        R[static_cast<size_t>(b) * L + i] = y / h;
      }
      // y and h still hold the last point here, so the detector levels and the excess depend on
      // that point alone. At a mix of 1 the levels rise only once y is more than 1 / 0.85 = 1.18
      // times its limited value.
      const double z = std::pow(y / h, 1.0 / std::max(double(s.levelMix[b]), 0.01)) * 0.85;
      if (!s.detectionSelect && z > 1.0)
        for (int32_t j = 0; j < 4; ++j) o.levels[(static_cast<size_t>(b) * 2 + c) * 4 + j] *= z;
      excess += std::pow(std::max(y / h - 1.0, 0.0), 2);
    }
    if (!in.engineByteB) continue;
    // The saved hold was taken before its decay step, so that step is made up here.
    double hold = st.hold[c] * k;
    for (int32_t i = 0; i < L; ++i) {
      double M = 0.0;
      for (int32_t b = 0; b < nb; ++b)
        if (in.active[b]) M = std::max(M, o.second[in.at(b, c) + i]);
      // Lifts the hold until the largest active second output reaches at least 1: a largest value
      // of 0.5 asks for 2, which decays to 1.63 at the next point. All bands share the factor, so
      // their ratios stay.
      hold = std::max(hold, 1.0 / std::max(M, 0.000001));
      if (i == in.savePoint) st.hold[c] = hold;
      for (int32_t b = 0; b < nb; ++b)
        if (in.active[b]) o.second[in.at(b, c) + i] *= hold;
      hold *= k;
    }
    for (int32_t i = 0; i < L; ++i) {
      double w = 0.0, sum = 0.0;
      for (int32_t b = 0; b < nb; ++b)
        if (in.active[b]) {
          w += s.levelMix[b];
          sum += s.levelMix[b] * smooth[b];
        }
      // The mean is taken over the smoothing states before any band moves at this point; taking it
      // inside the band loop would make the result depend on band order.
      const double m = w > 0 ? sum / w : 1.0;
      for (int32_t b = 0; b < nb; ++b) {
        if (!in.active[b]) continue;
        double& point = o.out[in.at(b, c) + i];
        const double cp = point * std::sqrt(P[i] / Q[i]);
        const double t =
            1.0 + (std::min(o.second[in.at(b, c) + i] * R[static_cast<size_t>(b) * L + i] *
                                std::sqrt(in.levelRatio[b]),
                            1.0) -
                   1.0) *
                      s.levelMix[b];
        // Falls four times as fast as it rises: 0.0001 of the distance per point against 0.000025.
        smooth[b] =
            smooth[b] > t ? smooth[b] * 0.9999 + t * 0.0001 : smooth[b] * 0.999975 + t * 0.000025;
        point = std::max(std::min(t, smooth[b]) * cp / m, std::min(0.25, cp / m));
        if (i == in.savePoint) {
          // There is one smoothing state per band, not per channel. Channel 1 therefore starts
          // from what channel 0 saved here, and its own value is the one the next block sees; the
          // channel order matters.
          st.smoothState[b] = smooth[b];
          st.smoothMeter[b][c] = point / (cp / m);
        }
      }
    }
  }
  // The meter jumps up at once and falls by a factor of 10000 per second, about 0.675 per block.
  // Idle bands still count in the divisor.
  st.excess = std::max(st.excess * std::pow(0.0001, dt), std::sqrt(excess / (in.channels * nb)));
  return o;
}

// Curves that move over the frame and differ per band and channel.
Inputs blockInputs(int32_t block, int32_t bands) {
  Inputs in;
  in.bands = bands;
  const size_t n = static_cast<size_t>(bands) * 2 * kPoints;
  in.gain.resize(n);
  in.detector.resize(n);
  in.second.resize(n);
  in.levels.assign(static_cast<size_t>(bands) * 8, 0.0f);
  for (int32_t b = 0; b < bands; ++b) {
    in.threshold[b] = 500.0 + 700.0 * b;
    in.meter[b] = 0.4 + 0.3 * b;
    in.levelRatio[b] = 1.0 + 0.5 * b;
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < kPoints; ++i) {
        const double p = 0.13 * (b + 1) * i + 0.7 * c + 0.4 * block;
        // Stays within 0.35 to 0.95, so the model can divide by it.
        in.gain[in.at(b, c) + i] = static_cast<float>(0.35 + 0.3 * (1.0 + std::sin(p)));
        in.detector[in.at(b, c) + i] =
            static_cast<float>((b == 0 ? 40.0 : 900.0 * b) * std::cos(0.5 * p) * (1 + block));
        // Dips below 1.0 for the pre-pass to lift.
        in.second[in.at(b, c) + i] =
            static_cast<float>(i == 20 + b ? 0.5 : 0.9 + 0.3 * std::sin(p));
      }
      for (int32_t j = 0; j < 4; ++j)
        in.levels[(static_cast<size_t>(b) * 2 + c) * 4 + j] = 100.0f + j;
    }
  }
  return in;
}

// Three blocks through the path and the model: the external curves, the
// second outputs, the detector levels and the carried state and meters.
TEST(BandLevelPath, FollowsThePowerSumRulesBlockAfterBlock) {
  struct Row {
    const char* what;
    float mix, floorDb, ceilingDb, share0;
    uint8_t engineByteB, detectionSelect, inactive1;
    uint8_t raisesDetectors;  // the last point held far off its balance
    float chainWord = 0.0f, depth = 0.0f;
  } rows[] = {
      {"full balance, wide limits", 1.0f, -60.0f, 60.0f, 0.0f, 0, 0, 0, 0},
      {"half the balance, tight limits", 0.5f, -3.0f, 3.0f, 0.0f, 0, 0, 0, 1, 0.5f, 0.8f},
      {"tight limits, detectors left alone", 0.5f, -3.0f, 3.0f, 0.0f, 0, 1, 0, 0, 0.5f, 0.8f},
      {"a short band builds its boost", 1.0f, -20.0f, 12.0f, 0.7f, 0, 0, 0, 0},
      {"second output smoothing", 0.8f, -20.0f, 12.0f, 0.7f, 1, 0, 0, 0},
      {"second output, band 1 idle", 0.8f, -20.0f, 12.0f, 0.0f, 1, 0, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MultibandSettings s;
    s.valueB = 0.5f;
    s.detectionSelect = r.detectionSelect;
    for (int32_t b = 0; b < 3; ++b) {
      // Mixes differ per band; a row's 1.0 becomes 1.1 and 1.2 for bands 1 and 2, which covers
      // extrapolation too.
      s.levelMix[b] = r.mix + 0.1f * b;
      s.levelFloorDb[b] = r.floorDb;
      s.levelCeilingDb[b] = r.ceilingDb;
      s.levelShare[b] = b == 0 ? r.share0 : 0.0f;
      s.levelRise[b] = 40.0f;
      s.levelDecay[b] = 3.0f;
      s.levelDepth[b] = r.depth;
    }
    LevelPathState state;
    PathModelState expected;
    std::vector<float> P(kPoints), Q(kPoints);
    for (int32_t block = 0; block < 3; ++block) {
      Inputs in = blockInputs(block, 3);
      in.chainWord = r.chainWord;
      in.engineByteB = r.engineByteB;
      in.active[1] = r.inactive1 ? 0 : 1;
      // The model has to run first: the path gets pointers into `in` and changes the second
      // outputs and detector levels in place.
      const Outputs want = model(s, in, expected);
      // No computed gain is negative, so -7 shows any point the path did not write and any idle
      // band it did.
      std::vector<float> out(in.gain.size(), -7.0f);
      LevelPathBand bands[3];
      for (int32_t b = 0; b < 3; ++b) {
        bands[b].active = in.active[b];
        bands[b].threshold = static_cast<float>(in.threshold[b]);
        bands[b].levelMeter = static_cast<float>(in.meter[b]);
        bands[b].levelRatio = static_cast<float>(in.levelRatio[b]);
        for (int32_t c = 0; c < 2; ++c) {
          bands[b].gain[c] = &in.gain[in.at(b, c)];
          bands[b].out[c] = &out[in.at(b, c)];
          bands[b].detector[c] = &in.detector[in.at(b, c)];
          bands[b].second[c] = r.engineByteB ? &in.second[in.at(b, c)] : nullptr;
          for (int32_t j = 0; j < 4; ++j)
            bands[b].levelState[c][j] = &in.levels[(static_cast<size_t>(b) * 2 + c) * 4 + j];
        }
      }
      LevelPathCall call;
      call.settings = &s;
      call.bands = bands;
      call.bandCount = 3;
      call.channels = 2;
      call.points = kPoints;
      call.savePoint = in.savePoint;
      call.advance = in.advance;
      call.sampleRate = static_cast<float>(in.rate);
      call.chainWord = r.chainWord;
      call.engineByteB = r.engineByteB;
      call.powerInverse = P.data();
      call.power = Q.data();
      balanceBandLevels(call, state);
      // Relative tolerance for float against double, with a small absolute part for expected
      // values of zero.
      auto near = [](double a, double b) { return std::fabs(a - b) <= 2e-5 * std::fabs(b) + 1e-9; };
      for (size_t i = 0; i < out.size(); ++i) {
        if (!in.active[i / (2 * kPoints)]) {
          ASSERT_EQ(out[i], -7.0f) << "an idle band's curve is left alone";
          continue;
        }
        ASSERT_TRUE(near(out[i], want.out[i]))
            << "block " << block << " point " << i << ": " << out[i] << " vs " << want.out[i];
        if (r.engineByteB) {
          ASSERT_TRUE(near(in.second[i], want.second[i])) << "second output, point " << i;
        }
      }
      bool raised = false;
      for (size_t i = 0; i < in.levels.size(); ++i)
        raised = raised || in.levels[i] != 100.0f + static_cast<float>(i % 4);
      // Only the first block is held to the row's flag; the level comparison with the model below
      // covers every block.
      if (block == 0) {
        EXPECT_EQ(raised, r.raisesDetectors != 0) << "detector levels raised";
      }
      for (size_t i = 0; i < in.levels.size(); ++i)
        EXPECT_TRUE(near(in.levels[i], want.levels[i]))
            << "detector level " << i << ": " << in.levels[i] << " vs " << want.levels[i];
      for (int32_t b = 0; b < 3; ++b) {
        EXPECT_TRUE(near(state.boost[b], expected.boost[b])) << "boost " << b << " block " << block;
        EXPECT_TRUE(near(state.deficitMeter[b], expected.deficit[b])) << "deficit " << b;
        EXPECT_TRUE(near(state.smoothState[b], expected.smoothState[b])) << "smoothing " << b;
        for (int32_t c = 0; c < 2; ++c) {
          EXPECT_TRUE(near(state.bandLevel[b][c], expected.level[b][c])) << "level " << b;
          EXPECT_TRUE(near(state.smoothMeter[b][c], expected.smoothMeter[b][c]))
              << "smoothing meter " << b;
        }
      }
      for (int32_t c = 0; c < 2; ++c)
        EXPECT_TRUE(near(state.peakHold[c], expected.hold[c])) << "hold " << c;
      EXPECT_TRUE(near(state.excessMeter, expected.excess)) << "excess meter, block " << block;
    }
    // Only band 0 has a share, so once measured it makes up the whole total and is no longer
    // short. The boost gains 1.16 dB in the first block, then decays by 3 * 2048 / 48000 = 0.128
    // dB in each of the next two, leaving about 0.9.
    if (r.share0 > 0.0f) {
      EXPECT_GT(state.boost[0], 0.0f) << "band 0 is short of its share";
    }
  }
}

// Tones through a stage whose finishing is bypassed: with no balance every
// band sits at 0.25 (or at its floor), whatever its engine did; with the
// full balance every band is scaled by the same power-sum factor, so the
// loud tone keeps its distance to the quiet one, at the full and at the
// reduced control rate.
TEST(BandLevelPath, TonesThroughTheStageTakeTheBalancedGains) {
  const float centres[5] = {100.0f, 400.0f, 1200.0f, 3000.0f, 8000.0f};
  const int32_t full[5] = {0, 0, 0, 0, 0}, reduced[5] = {7, 7, 7, 7, 7};
  struct Row {
    const char* what;
    const int32_t* detection;
    float mix, floorDb, ceilingDb;
    double expectedDb;  // both tones; NaN: the distance of the plain run
  } rows[] = {
      {"no balance", full, 0.0f, 0.0f, 0.0f, 20 * std::log10(0.25)},
      {"no balance, reduced rate", reduced, 0.0f, 0.0f, 0.0f, 20 * std::log10(0.25)},
      {"floor 6 dB over", full, 0.0f, 6.0f, 6.0f, 20 * std::log10(0.25) + 6.0},
      {"full balance", full, 1.0f, -60.0f, 60.0f, std::nan("")},
      {"full balance, reduced rate", reduced, 1.0f, -60.0f, 60.0f, std::nan("")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto plain = engineBands(5, centres, r.detection);
    const TonePair own = runTonePair(*plain, 100.0, 3000.0);
    // The rows prove something only if the engines alone already set the two tones apart.
    ASSERT_LE(own.loudDb, -6.0);
    ASSERT_LT(std::fabs(own.quietDb), 1.0);

    auto balanced = engineBands(5, centres, r.detection);
    MultibandSettings& s = balanced->settings();
    s.finishBypass = 1;
    for (int32_t b = 0; b < 5; ++b) {
      s.levelMix[b] = r.mix;
      s.levelFloorDb[b] = r.floorDb;
      s.levelCeilingDb[b] = r.ceilingDb;
    }
    const TonePair got = runTonePair(*balanced, 100.0, 3000.0);
    EXPECT_EQ(got.freeBuffers, kScratchCount);
    // With the full balance the common factor depends on the gains of all bands, so only the
    // distance between the tones is known beforehand.
    if (std::isnan(r.expectedDb)) {
      EXPECT_NEAR(got.loudDb - got.quietDb, own.loudDb - own.quietDb, 0.2);
      EXPECT_GT(got.quietDb - own.quietDb, 20 * std::log10(0.25)) << "the factor is at least 0.25";
    } else {
      EXPECT_NEAR(got.loudDb, r.expectedDb, 0.05);
      EXPECT_NEAR(got.quietDb, r.expectedDb, 0.05);
    }
  }
}

}  // namespace

}  // namespace quillon
