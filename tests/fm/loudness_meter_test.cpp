// The loudness meter against the figures of BS.1770-4 and the test cases of
// EBU Tech 3341, with signals made here at 48, 44.1 and 192 kHz.
#include "fm/loudness/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "fm_helpers.h"
#include "support/emulated_cases.h"

namespace quillon {
namespace {

constexpr int32_t kStride = 25088;  // the output stage's channel distance
constexpr int32_t kChunk = 4800;

// A 1 kHz sine in both channels, fed in chunks; keeps its phase between
// segments so that a level change is a plain step of the amplitude.
struct SineFeeder {
  LoudnessMeter& meter;
  int32_t rate;
  double frequency = 1000.0;
  int64_t sample = 0;
  std::vector<float> buffer = std::vector<float>(2 * kStride);

  // Feeds `seconds` at `dbfs` (peak, 32768 = 0 dBFS); `each` runs after
  // every chunk with the seconds fed so far.
  template <typename F>
  void feed(double dbfs, double seconds, F each) {
    const double a = 32768.0 * std::pow(10.0, dbfs / 20.0);
    int64_t left = std::llround(seconds * rate);
    while (left > 0) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kChunk));
      for (int32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(sample + i) / rate;
        const float x = static_cast<float>(a * std::sin(2.0 * kPi * frequency * t));
        buffer[i] = x;
        buffer[kStride + i] = x;
      }
      meter.feedInput(rate, 2, n, buffer.data(), kStride);
      sample += n;
      left -= n;
      each(static_cast<double>(sample) / rate);
    }
  }
  void feed(double dbfs, double seconds) {
    feed(dbfs, seconds, [](double) {});
  }
};

constexpr int32_t kRates[] = {48000, 44100, 192000};

// The cases that run at each of the three rates.
class LoudnessAtRate : public ::testing::TestWithParam<int32_t> {};

struct Segment {
  double dbfs;
  double seconds;
};

struct IntegratedCase {
  const char* name;
  std::vector<Segment> segments;
  double expected;  // LUFS
};

// Steady tones and the gated programmes of EBU Tech 3341 (cases 1-5). The
// tones' readings do not depend on their length once a block is full, so
// they run 5 s; the gated programmes run at half their length, every segment
// in the same proportion, so a gate that lets the quiet parts in moves the
// reading by as much as at full length (about 1.2 dB for the relative gate),
// and the blocks that straddle two segments still weigh under 0.05 dB.
// Emulated: a tone and the programme through both gates (the other cases
// take the same filters, blocks and gates).
TEST_P(LoudnessAtRate, IntegratedReadsTheProgrammeLoudness) {
  const IntegratedCase tone = {"-23 dBFS tone", {{-23.0, 5.0}}, -23.0};
  const IntegratedCase bothGates = {
      "both gates", {{-72.0, 5.0}, {-36.0, 5.0}, {-23.0, 30.0}, {-36.0, 5.0}, {-72.0, 5.0}}, -23.0};
  const std::vector<IntegratedCase> cases = casesHere<IntegratedCase>(
      {
          tone,
          {"-33 dBFS tone", {{-33.0, 5.0}}, -33.0},
          {"relative gate", {{-36.0, 5.0}, {-23.0, 30.0}, {-36.0, 5.0}}, -23.0},
          bothGates,
          {"steps above the gate", {{-26.0, 10.0}, {-20.0, 10.05}, {-26.0, 10.0}}, -23.0},
      },
      {tone, bothGates});
  const int32_t rate = GetParam();
  for (const IntegratedCase& c : cases) {
    auto meter = std::make_unique<LoudnessMeter>();
    SineFeeder feeder{*meter, rate};
    for (const Segment& s : c.segments) feeder.feed(s.dbfs, s.seconds);
    EXPECT_NEAR(loudnessDb(meter->integrated()), c.expected, 0.1) << c.name;
  }
}

// A steady tone: momentary, short-term, 10 s and 30 s agree with the
// integrated reading once their windows are full.
TEST_P(LoudnessAtRate, SlidingReadingsOfASteadyTone) {
  auto meter = std::make_unique<LoudnessMeter>();
  SineFeeder feeder{*meter, GetParam()};
  feeder.feed(-23.0, 31.0);
  for (float reading : {meter->momentary(), meter->shortTerm(), meter->tenSeconds(),
                        meter->thirtySeconds(), meter->integrated()}) {
    EXPECT_NEAR(loudnessDb(reading), -23.0, 0.1);
  }
}

// EBU Tech 3341 case 8: 1.34 s at -20 dBFS alternating with 1.66 s at -30
// dBFS; the 3 s window always holds one period, so short-term reads -23.0
// at every evaluation after the first 3 s.
TEST_P(LoudnessAtRate, ShortTermOfAlternatingLevels) {
  {
    const int32_t rate = GetParam();
    auto meter = std::make_unique<LoudnessMeter>();
    SineFeeder feeder{*meter, rate};
    double worst = 0.0;
    int32_t checked = 0;
    auto check = [&](double t) {
      if (t < 3.5) return;
      worst = std::max(worst, std::fabs(loudnessDb(meter->shortTerm()) + 23.0));
      ++checked;
    };
    for (int32_t period = 0; period < 5; ++period) {
      feeder.feed(-20.0, 1.34, check);
      feeder.feed(-30.0, 1.66, check);
    }
    EXPECT_GT(checked, 20) << rate;
    EXPECT_LE(worst, 0.1) << rate;
  }
}

// |H(f)| of BS.1770-4's K-weighting, computed from the two sections as the
// recommendation publishes them for 48 kHz.
double publishedKWeighting(double f) {
  const double b1[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
  const double a1[3] = {1.0, -1.69065929318241, 0.73248077421585};
  const double b2[3] = {1.0, -2.0, 1.0};
  const double a2[3] = {1.0, -1.99004745483398, 0.99007225036621};
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / 48000.0);
  const std::complex<double> z2 = z1 * z1;
  auto section = [&](const double* b, const double* a) {
    return (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
  };
  return std::abs(section(b1, a1) * section(b2, a2));
}

TEST(Loudness, KWeightingFollowsThePublishedFilter) {
  const double amplitude = 32768.0 * std::pow(10.0, -20.0 / 20.0);
  for (double f : {25.0, 50.0, 100.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 15000.0, 20000.0}) {
    auto meter = std::make_unique<LoudnessMeter>();
    SineFeeder feeder{*meter, 48000};
    feeder.frequency = f;
    feeder.feed(-20.0, 2.0);
    // Mean square of the weighted sine in each channel, averaged over the
    // two channels, times the meter's published scale.
    const double expected =
        20.0 * std::log10(amplitude / std::sqrt(2.0) * publishedKWeighting(f) * 3.9828465e-5);
    EXPECT_NEAR(loudnessDb(meter->momentary()), expected, 0.01) << f << " Hz";
  }
}

TEST_P(LoudnessAtRate, SilenceReadsZeroWithoutNaN) {
  {
    const int32_t rate = GetParam();
    auto meter = std::make_unique<LoudnessMeter>();
    std::vector<float> zeros(2 * kStride, 0.0f);
    for (int32_t k = 0; k < 20; ++k) meter->feedInput(rate, 2, kChunk, zeros.data(), kStride);
    for (float reading :
         {meter->momentary(), meter->shortTerm(), meter->tenSeconds(), meter->thirtySeconds(),
          meter->integrated(), meter->computeLoudness(0), meter->computeLoudness(3)}) {
      EXPECT_FALSE(std::isnan(reading)) << rate;
      EXPECT_EQ(reading, 0.0f) << rate;
    }
  }
}

// A long-term reset starts the integrated reading over; a short one keeps it.
TEST(Loudness, ResetStartsOver) {
  auto meter = std::make_unique<LoudnessMeter>();
  SineFeeder feeder{*meter, 48000};
  feeder.feed(-23.0, 10.0);
  meter->reset(false);
  feeder.feed(-33.0, 1.0);
  EXPECT_GT(loudnessDb(meter->integrated()), -24.0);
  meter->reset(true);
  feeder.feed(-33.0, 10.0);
  EXPECT_NEAR(loudnessDb(meter->integrated()), -33.0, 0.1);
  // Nothing of the programme outlives a reset: silence after it reads 0.
  meter->reset(true);
  std::vector<float> zeros(2 * kStride, 0.0f);
  for (int32_t k = 0; k < 5; ++k) meter->feedInput(48000, 2, kChunk, zeros.data(), kStride);
  EXPECT_EQ(meter->momentary(), 0.0f);
}

// A short reset in the middle of a 100 ms step: the first 400 ms block
// after it holds only what came after it. A loud tone before the reset
// would lift a block that kept its part-filled step by several dB.
TEST(Loudness, ShortResetMidStepLeavesNothingOfTheProgrammeBefore) {
  auto meter = std::make_unique<LoudnessMeter>();
  SineFeeder feeder{*meter, 48000};
  feeder.feed(-13.0, 1.05);  // ends half way through a step
  meter->reset(false);
  const int64_t before = meter->evaluations();
  feeder.feed(-33.0, 0.4);
  ASSERT_EQ(meter->evaluations(), before + 1);
  // The gated history holds this one block: the filters start from rest,
  // which costs well under 0.1 dB over 400 ms of a 1 kHz tone.
  EXPECT_NEAR(loudnessDb(meter->result(0)), -33.0, 0.1);
  feeder.feed(-33.0, 2.0);
  EXPECT_NEAR(loudnessDb(meter->result(0)), -33.0, 0.05);
}

// At 192 kHz the input is halved twice, each channel through both of its
// own stages: a 30 kHz tone passes the first halving and would fold to
// 18 kHz at 48 kHz without the second, so it must read far below the
// -20 dBFS it has (about -17 LUFS if it folded); a 1 kHz tone in the right
// channel alone reads 3.01 dB below the same tone in both.
TEST(Loudness, BothHalvingsRunPerChannelAt192kHz) {
  {
    auto meter = std::make_unique<LoudnessMeter>();
    SineFeeder feeder{*meter, 192000};
    feeder.frequency = 30000.0;
    feeder.feed(-20.0, 2.0);
    EXPECT_LT(loudnessDb(meter->momentary()), -70.0);
  }
  auto meter = std::make_unique<LoudnessMeter>();
  std::vector<float> buffer(2 * kStride, 0.0f);
  const double a = 32768.0 * std::pow(10.0, -20.0 / 20.0);
  int64_t sample = 0;
  for (int32_t k = 0; k < 80; ++k) {  // 2 s
    for (int32_t i = 0; i < kChunk; ++i, ++sample)
      buffer[kStride + i] = static_cast<float>(a * std::sin(2.0 * kPi * 1000.0 * sample / 192000));
    meter->feedInput(192000, 2, kChunk, buffer.data(), kStride);
  }
  // Both channels at -20 dBFS read -20 LUFS + 0.69 - 0.69 (K-weighting at
  // 1 kHz is +0.69 dB, offset -0.691); one channel is half the power.
  EXPECT_NEAR(loudnessDb(meter->momentary()), -20.0 - 3.0103, 0.1);
}

// The chain's feed (rows of a block) and the final stage's feed (one
// sample at a time) fill the gated histories alike; the chain's feed
// returns the block's weighted level.
TEST(Loudness, ChainAndFinalFeedsFillTheGatedHistories) {
  const double a = 32768.0 * std::pow(10.0, -23.0 / 20.0);
  for (const int32_t rate : {48000, 44100}) {
    auto chain = std::make_unique<LoudnessMeter>();
    auto final = std::make_unique<LoudnessMeter>();
    FrameGeometry g{};
    g.size = 1536;
    g.advance = 1024;
    g.sampleRate = static_cast<float>(rate);
    std::vector<float> rows(2 * kChannelRowStride, 0.0f);
    float level = 0.0f;
    int64_t sample = 0;
    for (int32_t block = 0; block < rate * 12 / 1024; ++block) {
      for (int32_t i = 0; i < g.advance; ++i, ++sample) {
        const float x = static_cast<float>(a * std::sin(2.0 * kPi * 1000.0 * sample / rate));
        rows[i] = x;
        rows[kChannelRowStride + i] = x;
        final->feedFromBs412Final(rate, 0, x);
        final->feedFromBs412Final(rate, 1, x);
      }
      level = chain->feedBlock(g, rows.data(), 2);
    }
    for (LoudnessMeter* m : {chain.get(), final.get()}) {
      EXPECT_NEAR(loudnessDb(m->computeLoudness(0)), -23.0, 0.1) << rate;
      EXPECT_NEAR(loudnessDb(m->result(1)), -23.0, 0.1) << rate;
    }
    if (rate == 48000) {
      EXPECT_NEAR(level, a / std::sqrt(2.0) * publishedKWeighting(1000.0), 0.01 * a);
    }
  }
}

// Each channel adds its power (BS.1770's channel sum): left at -23 dBFS and
// right at -33 dBFS read 10 log10((10^-2.3 + 10^-3.3) / 2) dB.
TEST_P(LoudnessAtRate, ChannelsAddTheirPowers) {
  const int32_t rate = GetParam();
  auto meter = std::make_unique<LoudnessMeter>();
  std::vector<float> buffer(2 * kStride);
  const double left = 32768.0 * std::pow(10.0, -23.0 / 20.0);
  const double right = 32768.0 * std::pow(10.0, -33.0 / 20.0);
  for (int64_t at = 0; at < 10 * static_cast<int64_t>(rate); at += kChunk) {
    for (int32_t i = 0; i < kChunk; ++i) {
      const double phase = 2.0 * kPi * 1000.0 * static_cast<double>(at + i) / rate;
      buffer[i] = static_cast<float>(left * std::sin(phase));
      buffer[kStride + i] = static_cast<float>(right * std::sin(phase + 1.0));
    }
    meter->feedInput(rate, 2, kChunk, buffer.data(), kStride);
  }
  const double want = 10.0 * std::log10((std::pow(10.0, -2.3) + std::pow(10.0, -3.3)) / 2.0);
  EXPECT_NEAR(loudnessDb(meter->integrated()), want, 0.1) << rate;
}

// A one-channel feed takes the first channel's input gain: a 1 kHz sine at
// -20 dBFS alone (3.01 dB under the same sine in both channels) at a gain
// of one half reads -20 - 3.01 - 6.02 LUFS; the second channel's gain
// (here 2) has no part in it.
TEST_P(LoudnessAtRate, OneChannelTakesTheFirstChannelsGain) {
  const int32_t rate = GetParam();
  auto meter = std::make_unique<LoudnessMeter>();
  meter->inputGain[0] = 0.5f;
  meter->inputGain[1] = 2.0f;
  std::vector<float> buffer(kStride);
  const double a = 32768.0 * std::pow(10.0, -20.0 / 20.0);
  for (int64_t at = 0; at < 10 * static_cast<int64_t>(rate); at += kChunk) {
    for (int32_t i = 0; i < kChunk; ++i)
      buffer[i] = static_cast<float>(a * std::sin(2.0 * kPi * 1000.0 * (at + i) / rate));
    meter->feedInput(rate, 1, kChunk, buffer.data(), kStride);
  }
  const double want = -20.0 - 10.0 * std::log10(2.0) + 20.0 * std::log10(0.5);
  EXPECT_NEAR(loudnessDb(meter->integrated()), want, 0.1) << rate;
}

// The momentary reading is the mean power of the last four 100 ms steps: a
// 100 ms burst at -20 dBFS reads -20 + 10 log10(1/4) while it is in the
// window (four readings), then silence.
TEST(Loudness, MomentaryIsTheMeanOfFourSteps) {
  auto meter = std::make_unique<LoudnessMeter>();
  SineFeeder feeder{*meter, 48000};
  feeder.feed(-400.0, 2.0);
  std::vector<double> readings;
  auto read = [&](double) { readings.push_back(loudnessDb(meter->momentary())); };
  feeder.feed(-20.0, 0.1, read);
  feeder.feed(-400.0, 0.6, read);
  ASSERT_EQ(readings.size(), 7u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(readings[k], -20.0 - 6.0206, 0.05) << k;
  for (int k = 4; k < 7; ++k) EXPECT_LT(readings[k], -60.0) << k;
}

// The gated histories the controller reads (7.3 s and 14.8 s of 400 ms
// blocks every 100 ms) after a drop from -20 to -30 dBFS at 10 s: at each
// evaluation their gated loudness is that of the blocks they hold, as the
// test computes it from the steps' powers with BS.1770's two gates.
TEST(Loudness, GatedHistoriesFollowALevelDrop) {
  auto meter = std::make_unique<LoudnessMeter>();
  SineFeeder feeder{*meter, 48000};
  feeder.feed(-20.0, 10.0);
  meter->newResult[0].store(0);
  meter->newResult[1].store(0);
  std::vector<double> step(200);
  for (int k = 0; k < 200; ++k) step[k] = k < 100 ? 1.0 : 0.1;  // power against -20 dBFS
  auto gated = [&](int evaluations, int length) {
    // Evaluation e (1-based) holds steps e - 1 .. e + 2.
    std::vector<double> blocks;
    for (int e = std::max(1, evaluations - length + 1); e <= evaluations; ++e)
      blocks.push_back((step[e - 1] + step[e] + step[e + 1] + step[e + 2]) / 4.0);
    double mean = 0.0;
    for (double b : blocks) mean += b;
    mean /= static_cast<double>(blocks.size());
    double sum = 0.0;
    int count = 0;
    for (double b : blocks) {
      if (b > 0.1 * mean) {
        sum += b;
        ++count;
      }
    }
    return -20.0 + 10.0 * std::log10(sum / count);
  };
  int chunks = 0;
  feeder.feed(-30.0, 9.5, [&](double) {
    ++chunks;
    const int evaluations = 97 + chunks;  // 400 ms, then one per 100 ms step
    EXPECT_NEAR(loudnessDb(meter->computeLoudness(0)), gated(evaluations, 73), 0.05) << chunks;
    EXPECT_NEAR(loudnessDb(meter->computeLoudness(1)), gated(evaluations, 148), 0.05) << chunks;
  });
  EXPECT_EQ(meter->newResult[0].load(), 1);
  EXPECT_EQ(meter->newResult[1].load(), 1);
}

// The halving ahead of the meter above 64 kHz: flat to 0.01 dB up to
// 20 kHz, and everything from 28 kHz of the input rate (which would fold
// into the audio band at half the rate) 65 dB down. Tones at 96 kHz in,
// their amplitude measured at 48 kHz out (at the folded frequency above
// 24 kHz).
TEST(Loudness, HalvingFilterKeepsTheBandAndRejectsWhatWouldFold) {
  struct Case {
    double hz;
    double lowDb, highDb;
  };
  const Case cases[] = {{1000.0, -0.01, 0.01},    {10000.0, -0.01, 0.01},
                        {15000.0, -0.01, 0.01},   {19990.0, -0.01, 0.01},
                        {28000.0, -200.0, -65.0}, {30000.0, -200.0, -65.0},
                        {36000.0, -200.0, -65.0}, {47000.0, -200.0, -65.0}};
  for (const Case& c : cases) {
    HalfbandDecimator h;
    const int32_t outputs = 4800 + 64;
    std::vector<float> y;
    for (int32_t n = 0; static_cast<int32_t>(y.size()) < outputs; ++n) {
      float out;
      if (h.push(static_cast<float>(std::sin(2 * kPi * c.hz * n / 96000.0)), &out))
        y.push_back(out);
    }
    const double folded = c.hz > 24000.0 ? 48000.0 - c.hz : c.hz;
    std::complex<double> sum = 0.0;
    for (int32_t k = 64; k < outputs; ++k)
      sum += static_cast<double>(y[k]) * std::polar(1.0, -2 * kPi * folded * k / 48000.0);
    const double gainDb = 20 * std::log10(2.0 * std::abs(sum) / 4800.0);
    EXPECT_GE(gainDb, c.lowDb) << c.hz;
    EXPECT_LE(gainDb, c.highDb) << c.hz;
  }
}

INSTANTIATE_TEST_SUITE_P(Loudness, LoudnessAtRate, ::testing::ValuesIn(kRates));

}  // namespace
}  // namespace quillon
