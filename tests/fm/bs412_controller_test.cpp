// The BS.412 controller: its measurement against the reference sine, the
// 60 s limit it keeps on a programme over the target, its recovery, the
// gain-level law and the display history.
#include "fm/bs412/bs412_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <memory>
#include <tuple>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "fm_helpers.h"
#include "settings/processing_settings.h"
#include "support/emulated_cases.h"
#include "support/tone_table.h"

namespace quillon {
namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 960;  // 20 ms
constexpr double kDeviation = 75.0;
// Amplitude (processing scale) of a mono sine of +-19 kHz deviation when
// full scale is the maximum deviation.
const double kReferenceAmplitude = 32768.0 * 19.0 / kDeviation;
// The 1 kHz sine most cases feed for minutes, and its cosine.
const ToneTable kBs412Sine1k(1000.0, kRate), kBs412Cosine1k(1000.0, kRate, kPi / 2.0);

// The multiplex power of a block relative to 0 dBr, computed here from the
// composite itself: mid plus the 38 kHz DSB carrying half the difference,
// whose power is half that of the difference's half.
double blockPowerDbr(const float* pairs, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double l = pairs[2 * i], r = pairs[2 * i + 1];
    const double mid = (l + r) / 2.0, half = (l - r) / 2.0;
    sum += mid * mid + 0.5 * half * half;
  }
  return sum / n / (kReferenceAmplitude * kReferenceAmplitude / 2.0);
}

// A pass over `n` interleaved pairs in place, on the frames of `g`.
StageCall pairCall(FrameGeometry& g, float* pairs, int32_t n) {
  StageCall k{};
  k.geometry = &g;
  k.in = k.out = pairs;
  k.pairs = 1;
  k.n = n;
  k.channels = 2;
  return k;
}

struct Rig {
  std::unique_ptr<Bs412Controller> c;
  FrameGeometry g{};
  std::vector<float> pairs = std::vector<float>(2 * kBlock);
  int64_t sample = 0;
  std::vector<double> outputPowers;  // per block, reference units
  // What the stages between the two passes do to the level (a clipper's
  // drive): the final pass and `outputPowers` see the block times this.
  double laterGain = 1.0;
  // The output's fade-in after the start (s; 0 none): it scales each
  // sample it delivers, counted from the first sample, and tells the
  // controller its gain after each block, as the device layer does.
  // `outputPowers` are then what went out.
  double fadeSeconds = 0.0;

  explicit Rig(int32_t historyEntries = 0) : c(std::make_unique<Bs412Controller>(historyEntries)) {
    g.size = kBlock;
    g.advance = kBlock;
    g.sampleRate = kRate;
    Bs412Settings& s = c->settings();
    s.targetDb = 0.0f;
    s.headroomDb = 0.0f;
    s.maxDeviationKhz = static_cast<float>(kDeviation);
  }
  StageCall call() { return pairCall(g, pairs.data(), kBlock); }
  // Mono sine `dbr` above the reference through both passes for `seconds`.
  void run(double dbr, double seconds, double side = 1.0) {
    const double a = kReferenceAmplitude * std::pow(10.0, dbr / 20.0);
    const int64_t blocks = std::llround(seconds * kRate / kBlock);
    for (int64_t b = 0; b < blocks; ++b) {
      for (int32_t i = 0; i < kBlock; ++i, ++sample) {
        const float x = static_cast<float>(a * kBs412Sine1k.at(sample));
        pairs[2 * i] = x;
        pairs[2 * i + 1] = static_cast<float>(side) * x;
      }
      StageCall k = call();
      c->process(k, 1);
      for (float& x : pairs) x = static_cast<float>(x * laterGain);
      StageCall f = call();
      c->processFinal(f, 1);
      outputPowers.push_back(fadeSeconds > 0.0 ? fadedPower(sample - kBlock)
                                               : blockPowerDbr(pairs.data(), kBlock));
    }
  }
  double fade(int64_t n) const { return std::min(1.0, (n + 1) / (fadeSeconds * kRate)); }
  // The block's power as the fade-in delivers it from sample `first` on.
  double fadedPower(int64_t first) {
    std::vector<float> out(pairs);
    for (int32_t i = 0; i < kBlock; ++i) {
      const double g = fade(first + i);
      out[2 * i] = static_cast<float>(out[2 * i] * g);
      out[2 * i + 1] = static_cast<float>(out[2 * i + 1] * g);
    }
    c->carry(static_cast<float>(fade(first + kBlock - 1)));
    return blockPowerDbr(out.data(), kBlock);
  }
  // Sines (Hz, dB above 0 dBr, right = side x left) through the first pass
  // for `seconds`; keeps the last second of output pairs in `tail`.
  struct Tone {
    double hz, dbr, side;
  };
  std::vector<float> tail;
  void runTones(const std::vector<Tone>& tones, double seconds) {
    const int64_t blocks = std::llround(seconds * kRate / kBlock);
    tail.clear();
    std::vector<ToneTable> sines;
    std::vector<double> amplitudes;
    for (const Tone& t : tones) {
      sines.emplace_back(t.hz, kRate);
      amplitudes.push_back(kReferenceAmplitude * std::pow(10.0, t.dbr / 20.0));
    }
    for (int64_t b = 0; b < blocks; ++b) {
      for (int32_t i = 0; i < kBlock; ++i, ++sample) {
        double l = 0.0, r = 0.0;
        for (size_t t = 0; t < tones.size(); ++t) {
          const double x = amplitudes[t] * sines[t].at(sample);
          l += x;
          r += tones[t].side * x;
        }
        pairs[2 * i] = static_cast<float>(l);
        pairs[2 * i + 1] = static_cast<float>(r);
      }
      StageCall k = call();
      c->process(k, 1);
      if (blocks - b <= kRate / kBlock) tail.insert(tail.end(), pairs.begin(), pairs.end());
    }
  }
  // The level (dB above 0 dBr) of the tail's component at `hz` in the left
  // channel, by its projection on sine and cosine (whole cycles per second).
  double toneDbr(double hz) const { return std::get<0>(tone(hz)); }
  // The phase (degrees) of the tail's component at `hz` against the sine
  // that went in.
  double tonePhase(double hz) const { return std::get<1>(tone(hz)); }
  std::tuple<double, double> tone(double hz) const {
    const int64_t n = static_cast<int64_t>(tail.size() / 2);
    double s = 0.0, co = 0.0;
    for (int64_t i = 0; i < n; ++i) {
      const double phase = 2.0 * kPi * hz * (sample - n + i) / kRate;
      s += tail[2 * i] * std::sin(phase);
      co += tail[2 * i] * std::cos(phase);
    }
    const double amplitude = 2.0 * std::hypot(s, co) / n;
    return {20.0 * std::log10(amplitude / kReferenceAmplitude), std::atan2(co, s) * 180.0 / kPi};
  }
  // Highest 60 s output power (dB) over the windows starting at `from` s.
  double worstWindowDb(double from) const {
    const int32_t window = 60 * kRate / kBlock;
    const int32_t first = static_cast<int32_t>(from * kRate / kBlock);
    double worst = -1e9;
    double sum = 0.0;
    for (int32_t b = 0; b < static_cast<int32_t>(outputPowers.size()); ++b) {
      sum += outputPowers[b];
      if (b >= window) sum -= outputPowers[b - window];
      if (b + 1 - window >= first) worst = std::max(worst, 10.0 * std::log10(sum / window));
    }
    return worst;
  }
};

// The reference sine reads 0 dBr, and the same sine as L = -R (all in the
// subcarrier) 3.01 dB less, by both the output stage's feed and the final
// pass.
TEST(Bs412, ReferenceSineReadsZeroDbr) {
  struct Case {
    double side;
    double expected;
  };
  for (const Case& k : {Case{1.0, 0.0}, Case{-1.0, -3.0103}}) {
    Rig rig;
    // The output stage's measurement, one frame at a time.
    for (int64_t i = 0; i < 60LL * kRate; ++i) {
      const float x = static_cast<float>(kReferenceAmplitude * kBs412Sine1k.at(i));
      rig.c->measure(x, static_cast<float>(k.side) * x);
    }
    EXPECT_NEAR(10.0 * std::log10(rig.c->outputPower()), k.expected, 0.05) << k.side;
    // The final pass on blocks.
    for (int32_t b = 0; b < 60 * kRate / kBlock; ++b) {
      for (int32_t i = 0; i < kBlock; ++i, ++rig.sample) {
        const float x = static_cast<float>(kReferenceAmplitude * kBs412Sine1k.at(rig.sample));
        rig.pairs[2 * i] = x;
        rig.pairs[2 * i + 1] = static_cast<float>(k.side) * x;
      }
      StageCall f = rig.call();
      rig.c->processFinal(f, 1);
    }
    EXPECT_NEAR(10.0 * std::log10(rig.c->finalPower()), k.expected, 0.05) << k.side;
  }
}

// A steady programme 3 dB over the target: after the first 60 s every 60 s
// of output stays within 0.2 dB of the target less the headroom (and is not
// simply muted). Emulated: the case with both a target and a headroom.
TEST(Bs412, HoldsTheSixtySecondPowerOfASteadyProgramme) {
  struct Case {
    float target, headroom;
  };
  for (const Case c : casesHere<Case>({{0.0f, 0.0f}, {3.0f, 0.0f}, {3.0f, 1.0f}}, {{3.0f, 1.0f}})) {
    Rig rig;
    rig.c->settings().targetDb = c.target;
    rig.c->settings().headroomDb = c.headroom;
    rig.run(c.target + 3.0, 180.0);
    const double worst = rig.worstWindowDb(60.0);
    const double held = c.target - c.headroom;
    EXPECT_LE(worst, held + 0.2) << c.target << " dBr, headroom " << c.headroom;
    EXPECT_GE(worst, held - 0.2) << c.target << " dBr, headroom " << c.headroom;
    EXPECT_LT(rig.c->gainLevel(), 0.8f);
  }
}

// The limit holds for what goes on air: stages after the first pass that
// add level (a clipper driven 3 or 6 dB harder, or one that takes 2 dB off)
// are measured by the final pass and counted, so every 60 s of the final
// output stays at the limit, not that much over or under it. Emulated: the
// 6 dB case (the other gains take the same arithmetic).
TEST(Bs412, HoldsTheLimitOnTheFinalOutputWhateverTheLaterStagesAdd) {
  for (const double laterDb : casesHere({3.0, 6.0, -2.0}, {6.0})) {
    Rig rig;
    rig.laterGain = std::pow(10.0, laterDb / 20.0);
    rig.run(3.0, 180.0);
    const double worst = rig.worstWindowDb(60.0);
    EXPECT_LE(worst, 0.2) << laterDb << " dB after the first pass";
    EXPECT_GE(worst, -0.2) << laterDb << " dB after the first pass";
  }
}

// A first start: the level stages before the controller have not taken
// hold, so the first half second comes 10 dB over the limit, then the
// programme settles 3 dB over it. The loud half second is half a second of
// a minute whose time before the start was silence: the gain hardly moves
// for it (a controller that read it as a whole minute would fall by 10 dB
// and climb back at 1/60 of itself a second). As the minute fills, the gain
// comes down to what the steady programme needs and holds it; no 60 s of
// the final output, counted from the start, goes over the limit. The first
// minute took its allowance early, so the gain then sits under the need
// and climbs to it at the recovery rate. Emulated: with the later stages'
// 5.5 dB.
TEST(Bs412, FirstStartsLoudHalfSecondTakesOnlyItsShareOfTheMinute) {
  constexpr double kLoudDbr = 10.0, kSteadyDbr = 3.0;
  for (const double laterDb : casesHere({0.0, 5.5}, {5.5})) {
    Rig rig;
    rig.laterGain = std::pow(10.0, laterDb / 20.0);
    rig.run(-38.0, 0.4);
    rig.run(kLoudDbr, 0.5);
    EXPECT_GE(20.0 * std::log10(rig.c->gainLevel()), -1.0) << laterDb;
    const double need = -(kSteadyDbr + laterDb);
    rig.run(kSteadyDbr, 240.0);
    EXPECT_LE(rig.worstWindowDb(0.0), 0.05) << laterDb << " dB later";
    EXPECT_NEAR(20.0 * std::log10(rig.c->gainLevel()), need, 0.1) << laterDb << " dB later";
  }
}

// A first start whose output fades in over 10 s (a programme 3 dB over the
// limit, and a louder first 12 s as before the level stages settle): the
// minute on air holds what the fade-in delivered, not what the chain made,
// so the first 60 s on air come close under the limit rather than 1.2 dB
// under it (the fade taken as full power), and no 60 s on air goes over
// it. The first minute stays under by part of the fade's share: the
// windows after it hold none of the faded seconds, and a cut made early in
// the minute keeps them at the limit. The gain then holds within the half
// decibel under the need that the recovery leaves (it stops within 0.41 dB
// of the limit). The controller's own 60 s reading is the power that went
// out, computed here from the faded blocks.
TEST(Bs412, FirstStartsFadeInCountsAsTheQuieterSecondsItSent) {
  Rig rig;
  rig.fadeSeconds = 10.0;
  rig.run(4.0, 12.0);
  rig.run(3.0, 48.0);
  double sum = 0.0;
  for (double p : rig.outputPowers) sum += p;
  const double minute = 10.0 * std::log10(sum / static_cast<double>(rig.outputPowers.size()));
  EXPECT_NEAR(10.0 * std::log10(rig.c->finalPower()), minute, 0.02);
  EXPECT_LE(minute, 0.05);
  EXPECT_GE(minute, -0.5);
  rig.run(3.0, 120.0);
  EXPECT_LE(rig.worstWindowDb(0.0), 0.05);
  const double gainDb = 20.0 * std::log10(rig.c->gainLevel());
  EXPECT_LE(gainDb, -3.0 + 0.1);
  EXPECT_GE(gainDb, -3.0 - 0.5);
}

// A first start with a steady programme 3 dB over the limit: the first
// minute's cut comes early, once a few seconds are measured, and holds what
// the programme needs, rather than waiting until a window has nearly
// filled and cutting then (by 30 s twice the need, inside whatever piece
// is playing). The first second is left alone; no 60 s goes over the
// limit.
TEST(Bs412, FirstMinuteCutComesEarlyAndHoldsTheNeed) {
  Rig rig;
  rig.run(3.0, 1.0);
  EXPECT_GE(20.0 * std::log10(rig.c->gainLevel()), -0.5);
  rig.run(3.0, 9.0);
  double lowest = 0.0, highest = -99.0;
  for (int second = 10; second < 25; ++second) {
    const double db = 20.0 * std::log10(rig.c->gainLevel());
    lowest = std::min(lowest, db);
    highest = std::max(highest, db);
    rig.run(3.0, 1.0);
  }
  EXPECT_GE(lowest, -3.0 - 0.5);
  EXPECT_LE(highest, -3.0 + 0.5);
  rig.run(3.0, 120.0);
  EXPECT_LE(rig.worstWindowDb(0.0), 0.05);
}

// BS.412 limits the whole multiplex: with the stereo encoder's pilot at 9 %
// and RDS at 4 % (of 75 kHz), sines of 6.75 and 3 kHz deviation against the
// reference's 19 kHz, the programme's 60 s settle at the limit less their
// power; with the encoders off the carriers take nothing. Emulated: with
// the encoders (the carriers' powers; off is the plain limit, checked in
// the other cases).
TEST(Bs412, CountsPilotAndRdsInTheLimit) {
  for (const bool encoders : casesHere({false, true}, {true})) {
    auto record = std::make_unique<ProcessingSettings>();
    record->PARAM_bs412_maxdev = static_cast<float>(kDeviation);
    record->PARAM_bs412_interval_level_band0 = 1.0f;
    record->PARAM_FM_StereoEncoder = encoders ? 1 : 0;
    record->PARAM_FM_RdsEncoder = encoders ? 1 : 0;
    record->PARAM_FM_PilotVolume = 9.0f;
    record->PARAM_FM_RdsVolume = 4.0f;
    Rig rig;
    rig.c->bindSettings(record.get());
    rig.run(3.0, 240.0);
    const double carriers = encoders ? std::pow(6.75 / 19.0, 2.0) + std::pow(3.0 / 19.0, 2.0) : 0.0;
    const double held = 10.0 * std::log10(1.0 - carriers);
    const double worst = rig.worstWindowDb(180.0);
    EXPECT_NEAR(worst, held, 0.2) << encoders;
  }
}

// The chain's frames overlap under the output window (ramps that add up to
// 1 where two frames meet): the controller measures the pairs as they go
// out, a steady programme's frames of 1,024 with 256 overlapping read at
// the programme's power, not at the windowed frames' own.
TEST(Bs412, MeasuresOverlappingFramesAsTheyGoOut) {
  constexpr int32_t n = 1024, overlap = 256, advance = n - overlap;
  Bs412Controller c(0);
  Bs412Settings& s = c.settings();
  s.maxDeviationKhz = static_cast<float>(kDeviation);
  for (float& w : s.weights) w = 0.0f;  // the gain stays at 1
  FrameGeometry g{};
  g.size = n;
  g.advance = advance;
  g.sampleRate = kRate;
  std::vector<float> frame(2 * n);
  const double a = kReferenceAmplitude;  // 0 dBr as a mono sine
  for (int64_t start = 0; start < 70LL * kRate; start += advance) {
    for (int32_t i = 0; i < n; ++i) {
      // Linear ramps over the overlap: w(i) + w(i + advance) = 1.
      const double w = i < overlap ? (i + 0.5) / overlap
                                   : (i >= advance ? 1.0 - (i - advance + 0.5) / overlap : 1.0);
      const float x = static_cast<float>(w * a * kBs412Sine1k.at(start + i));
      frame[2 * i] = frame[2 * i + 1] = x;
    }
    StageCall k = pairCall(g, frame.data(), n);
    c.processFinal(k, 1);
  }
  EXPECT_NEAR(10.0 * std::log10(c.finalPower()), 0.0, 0.05);
}

// When the programme drops the gain rises again, slowly, and the limit
// still holds over every 60 s.
TEST(Bs412, GainRecoversWhenTheProgrammeDrops) {
  Rig rig;
  rig.run(3.0, 90.0);
  const float low = rig.c->gainLevel();
  rig.run(-3.0, 120.0);
  const float later = rig.c->gainLevel();
  EXPECT_GT(later, low * 1.2f);
  EXPECT_LE(later, 1.0f);
  EXPECT_LE(rig.worstWindowDb(60.0), 0.2);
}

// "Rise faster": the recovery of the level runs the set number of times as
// fast, d dt / 60 per block with dt scaled (d = 1 far below the limit).
TEST(Bs412, RiseSpeedMultiplierScalesTheRecovery) {
  for (const float multiplier : {1.0f, 4.0f, 10.0f}) {
    Rig rig;
    for (float& w : rig.c->settings().weights) w = 0.0f;  // the target stays 1
    rig.c->settings().riseMultiplier = multiplier;
    rig.run(-20.0, 0.02);
    rig.c->addPendingChange(-1.0f);
    rig.c->setPowerFigure(1.0f);
    rig.c->updateGainLevel(4800, 48000, 0.5f, 1.0f, 1.0f);
    ASSERT_FLOAT_EQ(rig.c->gainLevel(), 0.5f);
    rig.run(-20.0, 5.0);  // 250 blocks
    const double dt = static_cast<double>(kBlock) * multiplier / kRate;
    const double expected = std::min(0.5 * std::pow(1.0 + dt / 60.0, 250), 1.0);
    EXPECT_NEAR(rig.c->gainLevel() / expected, 1.0, 1e-4) << multiplier;
  }
}

// The gain-level law with the figures it is defined by.
TEST(Bs412, GainLevelLaw) {
  struct Case {
    const char* name;
    float start, p, q, pending;  // pending change taken over (NaN: flag clear)
    int32_t a, b;
    float x;
    float expected;
  };
  const float none = std::nanf("");
  const double dt = 4096.0 / 48000.0;
  const Case cases[] = {
      {"x = 1, falling: holds", 0.5f, 0.0f, 0.5f, -0.1f, 4096, 48000, 1.0f, 0.5f},
      {"p = q: no recovery", 0.5f, 0.91f, 0.91f, none, 4096, 48000, 1.0f, 0.5f},
      {"p = 0, q = 0.5: recovers by d dt / 60", 0.5f, 0.0f, 0.5f, 0.0f, 4096, 48000, 1.0f,
       static_cast<float>(0.5 * (1.0 + dt / 60.0))},
      {"recovery stops at 1", 0.9999f, 0.0f, 0.5f, 0.0f, 4096, 48000, 1.0f, 1.0f},
      {"50 ms and more: m = x", 1.0f, 1.0f, 0.91f, -1.0f, 4800, 48000, 0.9f, 0.9f},
      {"10 ms: x^(1/5)", 1.0f, 1.0f, 0.91f, -1.0f, 480, 48000, 0.5f,
       static_cast<float>(std::pow(0.5, 0.2))},
      {"non-finite product: back to 1", 0.5f, 0.0f, 0.5f, -1.0f, 4800, 48000, none, 1.0f},
  };
  for (const Case& k : cases) {
    Bs412Controller c(0);
    c.settings().q = k.q;
    // Bring the level to the start value through the law itself: a drop of
    // `start` over 50 ms with the recovery off.
    c.addPendingChange(-1.0f);
    c.setPowerFigure(1.0f);
    c.updateGainLevel(4800, 48000, k.start, 1.0f, 1.0f);
    ASSERT_NEAR(c.gainLevel(), k.start, 1e-6f) << k.name;
    if (std::isnan(k.pending)) {
      c.addPendingChange(0.0f);
      c.updateGainLevel(4800, 48000, 1.0f, 1.0f, 1.0f);  // takes 0 over: flag clear after
      c.setPowerFigure(1.0f);
      ASSERT_NEAR(c.gainLevel(), k.start, 1e-6f) << k.name;
    } else {
      c.addPendingChange(k.pending);
    }
    c.setPowerFigure(k.p);
    c.updateGainLevel(k.a, k.b, k.x, 0.8f, 0.7f);
    EXPECT_NEAR(c.gainLevel(), k.expected, 2e-6f) << k.name;
    EXPECT_FLOAT_EQ(c.appliedGain(), 0.7f) << k.name;
  }
  // A pending change is taken over once: a second update with nothing
  // pending keeps the last (falling) change, so it still does not recover.
  {
    Bs412Controller c(0);
    c.settings().q = 0.5f;
    c.addPendingChange(-1.0f);
    c.setPowerFigure(0.0f);
    c.updateGainLevel(4800, 48000, 0.5f, 1.0f, 1.0f);
    ASSERT_FLOAT_EQ(c.gainLevel(), 0.5f);
    c.updateGainLevel(4800, 48000, 1.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(c.gainLevel(), 0.5f);
    EXPECT_FLOAT_EQ(c.lastChange(), -1.0f);
  }
  // Level ratio: min(c / m, 1).
  Bs412Controller c(0);
  c.updateGainLevel(4800, 48000, 0.5f, 0.25f, 1.0f);
  EXPECT_FLOAT_EQ(c.levelRatio(), 0.5f);
  c.updateGainLevel(4800, 48000, 0.5f, 0.75f, 1.0f);
  EXPECT_FLOAT_EQ(c.levelRatio(), 1.0f);
}

// A change of the target between two blocks restarts the accounting and
// the gain; so does a change of rate.
TEST(Bs412, TargetChangeRestartsTheAccounting) {
  Rig rig;
  rig.run(6.0, 30.0);
  ASSERT_LT(rig.c->gainLevel(), 0.7f);
  rig.c->settings().targetDb = 1.0f;
  rig.run(6.0, 0.02);
  EXPECT_FLOAT_EQ(rig.c->gainLevel(), 1.0f);
  rig.run(6.0, 30.0);
  EXPECT_LT(rig.c->gainLevel(), 0.8f);
  rig.g.sampleRate = 44100.0f;
  rig.run(6.0, 0.02);
  EXPECT_FLOAT_EQ(rig.c->gainLevel(), 1.0f);
}

// R128 mode: the loudness of the output is brought to the target.
TEST(Bs412, R128ModeHoldsTheLoudnessTarget) {
  Rig rig;
  rig.c->settings().r128Mode = 1;
  rig.c->settings().r128TargetLufs = -23.0f;
  // A 1 kHz sine at -13 dBFS in both channels reads -13 LUFS.
  const double dbr = -13.0 - 20.0 * std::log10(kReferenceAmplitude / 32768.0);
  rig.run(dbr, 20.0);
  EXPECT_NEAR(rig.c->gainLevel(), std::pow(10.0f, -10.0f / 20.0f), 0.02f);
  EXPECT_NEAR(loudnessDb(rig.c->meter(1).momentary()), -23.0, 0.3);
}

// Multiband 1's loudness link moves the gain level over the new samples and
// at the rate of the block it measured, and the controller's own pass of
// that block then leaves the level alone; the pass after it moves it again.
TEST(Bs412, LinkMovesTheGainOverItsOwnBlock) {
  Rig rig;
  FrameGeometry linked{};
  linked.size = 2400;
  linked.advance = 1200;  // 25 ms of new samples
  linked.sampleRate = kRate;
  std::vector<float> rows(2 * kChannelRowStride, 0.0f);
  StageCall m{};
  m.geometry = &linked;
  m.in = rows.data();
  m.out = rows.data();
  m.n = linked.size;
  m.channels = 2;
  const double a = kReferenceAmplitude * std::pow(10.0, -30.0 / 20.0);
  auto quietBlock = [&] {
    for (int32_t i = 0; i < kBlock; ++i, ++rig.sample) {
      const float x = static_cast<float>(a * kBs412Cosine1k.at(rig.sample));
      rig.pairs[2 * i] = rig.pairs[2 * i + 1] = x;
    }
  };
  // A first pass takes the rate and settings in (and starts the level at 1).
  quietBlock();
  StageCall first = rig.call();
  rig.c->process(first, 1);
  ASSERT_FLOAT_EQ(rig.c->gainLevel(), 1.0f);
  rig.c->measureLoudness(m);
  rig.c->addPendingChange(-1.0f);  // falling: no recovery term
  rig.c->trackLevel(LoudnessLinkGains{0.5f, 0.5f, 0.8f});
  // Per 50 ms the level moves by the base 0.5: over 25 ms by its root.
  const double moved = std::sqrt(0.5);
  EXPECT_NEAR(rig.c->gainLevel(), moved, 1e-6);
  EXPECT_NEAR(rig.c->levelRatio(), 0.5 / moved, 1e-6);
  EXPECT_FLOAT_EQ(rig.c->appliedGain(), 0.8f);

  // The programme 30 dB under the limit: this block is scaled by the level
  // the link left, unchanged.
  quietBlock();
  const std::vector<float> in = rig.pairs;
  StageCall k = rig.call();
  rig.c->process(k, 1);
  EXPECT_NEAR(rig.c->gainLevel(), moved, 1e-6);
  const int32_t peak = static_cast<int32_t>(std::max_element(in.begin(), in.end()) - in.begin());
  EXPECT_NEAR(rig.pairs[peak] / in[peak], moved, 1e-5);
  for (int32_t i = 0; i < 2 * kBlock; ++i)
    ASSERT_NEAR(rig.pairs[i], in[i] * moved, 1e-5 * kReferenceAmplitude) << i;
  // The next pass recovers by d dt / 60 with d = 1 (p far below q).
  quietBlock();
  StageCall next = rig.call();
  rig.c->process(next, 1);
  EXPECT_NEAR(rig.c->gainLevel(), moved * (1.0 + (double(kBlock) / kRate) / 60.0), 1e-6);
}

// The safety limiter after the slow gain, on the frames of the chain (a
// geometry with its windows; frames of 1,024 pairs, no overlap). The slow
// gain is held still (no interval weighs in), so the bursts reach the
// limiter.
struct LimiterRig {
  WindowSet windows{};
  FrameGeometry g{};
  Bs412Controller c{0};
  std::vector<float> pairs;
  int64_t sample = 0;
  const ToneTable sine{937.5, kRate};  // five whole cycles in 256 pairs
  static constexpr int32_t kFrame = 4096;
  // The block goes on to the final pass as well (the output the slow gain
  // is held by).
  bool finalPass = false;

  LimiterRig() {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    g.windows = &windows;
    g.update(kFrame, 0, 12, static_cast<float>(kRate));
    pairs.resize(2 * kFrame);
    Bs412Settings& s = c.settings();
    s.maxDeviationKhz = static_cast<float>(kDeviation);
    for (float& w : s.weights) w = 0.0f;
    s.peakFactor = 1.5f;
    s.limiterRise = 0.0003f;
    s.limiterFall = 0.015f;
  }
  ~LimiterRig() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  // `seconds` of a sine at `dbrAt(t)` above 0 dBr (t in seconds from the
  // start of the rig; side: right = side x left) with five whole cycles in
  // 256 pairs; returns the composite RMS of every 256 output pairs.
  template <typename Level>
  std::vector<double> run(double seconds, Level dbrAt, double side = 1.0) {
    std::vector<double> rms;
    // The amplitude of a level is computed when the level changes, not per
    // sample (pow per sample was most of the longest cases' time under the
    // emulator); the samples are the same.
    double dbr = std::nan(""), a = 0.0;
    for (int64_t f = 0; f < std::llround(seconds * kRate / kFrame); ++f) {
      for (int32_t i = 0; i < kFrame; ++i, ++sample) {
        const double now = dbrAt(static_cast<double>(sample) / kRate);
        if (!(now == dbr)) {
          dbr = now;
          a = kReferenceAmplitude * std::pow(10.0, dbr / 20.0);
        }
        const double x = a * sine.at(sample);
        pairs[2 * i] = static_cast<float>(x);
        pairs[2 * i + 1] = static_cast<float>(side * x);
      }
      StageCall k = pairCall(g, pairs.data(), kFrame);
      c.process(k, 1);
      if (finalPass) {
        StageCall f = pairCall(g, pairs.data(), kFrame);
        c.processFinal(f, 1);
      }
      for (int32_t b = 0; b < kFrame / 256; ++b) {
        double sum = 0.0;
        for (int32_t i = 256 * b; i < 256 * (b + 1); ++i) {
          const double l = pairs[2 * i], r = pairs[2 * i + 1];
          const double mid = (l + r) / 2.0, half = (l - r) / 2.0;
          sum += mid * mid + 0.5 * half * half;
        }
        rms.push_back(std::sqrt(sum / 256.0));
      }
    }
    return rms;
  }
};

// The composite RMS of a programme exactly at the limit (0 dBr, target 0).
const double kLimitRms = kReferenceAmplitude / std::sqrt(2.0);

TEST(Bs412, SafetyLimiterRemovesPeaksAboveItsFactor) {
  struct Case {
    float peakFactor, dynamicsDb;
    double side;
  };
  for (const Case& k : {Case{1.5f, 0.0f, 1.0}, Case{1.5f, 0.0f, -1.0}, Case{1.2f, 3.0f, 1.0},
                        Case{2.0f, -2.0f, 1.0}}) {
    LimiterRig rig;
    rig.c.settings().peakFactor = k.peakFactor;
    rig.c.settings().dynamicsDb = k.dynamicsDb;
    // 5 s 6 dB under the limit and its allowed dynamics, then three bursts
    // 8 dB over the limit (0.7 s every 2.3 s, starting inside frames). The
    // same sine as L = -R carries 3.01 dB less power: it is raised by that.
    const double lift = k.side < 0 ? 3.0103 : 0.0;
    auto level = [&](double t) {
      const double u = std::fmod(t - 5.0 + 2.3, 2.3);
      return (t >= 5.0 && u < 0.7 ? 8.0 : -6.0) + lift;
    };
    const std::vector<double> out = rig.run(11.0, level, k.side);
    const double quiet = kLimitRms * std::pow(10.0, -6.0 / 20.0);
    const double allowed = kLimitRms * std::pow(10.0, k.dynamicsDb / 20.0);
    // The frame that holds the onset is lowered as a whole where needed;
    // the frames before it pass unchanged.
    const int32_t framesBefore = 5 * kRate / LimiterRig::kFrame * (LimiterRig::kFrame / 256);
    double worst = 0.0;
    for (int32_t b = 0; b < static_cast<int32_t>(out.size()); ++b) {
      if (b < framesBefore) {
        ASSERT_NEAR(out[b] / quiet, 1.0, 0.002) << b;
      }
      worst = std::max(worst, out[b] / allowed);
    }
    EXPECT_LE(worst, k.peakFactor * 1.02) << k.peakFactor;
    // Inside a burst, after its first 100 ms, the short-term power sits at
    // the limit plus the allowed dynamics.
    const int32_t settled = (5 * kRate + kRate / 10) / 256;
    EXPECT_NEAR(out[settled] / allowed, 1.0, 0.05) << k.peakFactor;
  }
}

// The safety limiter holds a steady programme 3 dB over the limit to the
// limit plus its allowed dynamics: that is the output, and the slow gain
// predicts from it. With dynamics of 0 dB the minute is at the limit
// already and the slow gain stays; with -2 dB it is 2 dB under and the slow
// gain has nothing to take either. (Predicting from the block before the
// limiter, the slow gain took the programme's 3 dB once more: every 60 s
// 3 dB under what the limiter left.) Emulated: the -2 dB case, which
// checks both the output and the slow gain.
TEST(Bs412, SlowGainCountsWhatTheSafetyLimiterTook) {
  for (const float dynamicsDb : casesHere({0.0f, -2.0f}, {-2.0f})) {
    LimiterRig rig;
    rig.finalPass = true;
    for (float& w : rig.c.settings().weights) w = 1.0f;
    rig.c.settings().dynamicsDb = dynamicsDb;
    const std::vector<double> out = rig.run(150.0, [](double) { return 3.0; });
    // The last 60 s of output (256 pairs each), dB against 0 dBr.
    const size_t minute = static_cast<size_t>(60 * kRate / 256);
    ASSERT_GT(out.size(), minute);
    double sum = 0.0;
    for (size_t b = out.size() - minute; b < out.size(); ++b) sum += out[b] * out[b];
    const double dbr = 10.0 * std::log10(sum / minute / (kLimitRms * kLimitRms));
    EXPECT_NEAR(dbr, std::min(0.0, double(dynamicsDb)), 0.3) << dynamicsDb;
    // Under the limit, the slow gain gives up nothing (less than 0.6 dB).
    if (dynamicsDb < 0.0f) {
      EXPECT_GT(rig.c.gainLevel(), 0.93f) << dynamicsDb;
    }
  }
}

// R128 mode: each channel is held against a stereo sine that reads the
// loudness target. Bursts 8 dB over it (the slow gain follows the gated
// loudness, too slow for them) keep every 256 pairs under 1.5 x that level;
// without the limiter the first ones pass higher.
TEST(Bs412, SafetyLimiterInR128ModeHoldsTheChannelLevel) {
  // -23 LUFS is a stereo sine of -23 dBFS peak, this many dB from 0 dBr.
  const double targetDbr = -23.0 - 20.0 * std::log10(kReferenceAmplitude / 32768.0);
  const double allowed = 32768.0 * std::pow(10.0, -23.0 / 20.0) / std::sqrt(2.0);
  double worst[2] = {};
  for (const float peakFactor : {1.5f, 0.0f}) {
    LimiterRig rig;
    rig.c.settings().r128Mode = 1;
    rig.c.settings().r128TargetLufs = -23.0f;
    rig.c.settings().peakFactor = peakFactor;
    auto level = [&](double t) {
      const double u = std::fmod(t - 5.0 + 2.3, 2.3);
      return targetDbr + (t >= 5.0 && u < 0.7 ? 8.0 : -6.0);
    };
    const std::vector<double> out = rig.run(8.0, level);
    double& w = worst[peakFactor > 0.0f ? 0 : 1];
    for (double r : out) w = std::max(w, r / allowed);
  }
  EXPECT_LE(worst[0], 1.5 * 1.02);
  EXPECT_GT(worst[1], 2.0);
}

// The limiter only runs with its peak factor set: unset, a burst passes.
TEST(Bs412, SafetyLimiterOffWithoutItsFactor) {
  LimiterRig rig;
  rig.c.settings().peakFactor = 0.0f;
  const std::vector<double> burst = rig.run(1.0, [](double) { return 8.0; });
  EXPECT_NEAR(burst.back() / kLimitRms, std::pow(10.0, 8.0 / 20.0), 0.01);
}

// What the controller takes of the settings record: values inside their
// ranges as they are; values outside (a zeroed record) fall back to the
// neutral ones, so a zero safety limiter stays off and an unset rise
// multiplier leaves the recovery as it is. The record starts the safety
// limiter at +5 dB of dynamics and 500 % for peaks.
TEST(Bs412, SettingsFromTheRecord) {
  using Set = void (*)(ProcessingSettings&);
  using Read = float (*)(const Bs412Settings&);
  struct Row {
    const char* what;
    Set set;
    Read read;
    float expected;
  };
  const Read q = [](const Bs412Settings& s) { return s.q; };
  const Read peaks = [](const Bs412Settings& s) { return s.peakFactor; };
  const Read rise = [](const Bs412Settings& s) { return s.riseMultiplier; };
  const Read fall = [](const Bs412Settings& s) { return s.limiterFall; };
  const Read up = [](const Bs412Settings& s) { return s.limiterRise; };
  const Read deviation = [](const Bs412Settings& s) { return s.maxDeviationKhz; };
  const Read headroom = [](const Bs412Settings& s) { return s.headroomDb; };
  const Read dynamics = [](const Bs412Settings& s) { return s.dynamicsDb; };
  const Read drive = [](const Bs412Settings& s) { return s.drive; };
  const Row rows[] = {
      {"unset q", [](ProcessingSettings&) {}, q, 0.91f},
      {"q 0.5",
       [](ProcessingSettings& r) { r.PARAM_bs412_peak_compressor_experimental_headroom = 0.5f; }, q,
       0.5f},
      {"q 1 is out of range",
       [](ProcessingSettings& r) { r.PARAM_bs412_peak_compressor_experimental_headroom = 1.0f; }, q,
       0.91f},
      {"peaks 0 (a zeroed record): limiter off",
       [](ProcessingSettings& r) { r.PARAM_bs412_remove_remaining_peaks_above = 0.0f; }, peaks,
       0.0f},
      {"start value: peaks at 500 %", [](ProcessingSettings&) {}, peaks, 5.0f},
      {"start value: dynamics +5 dB", [](ProcessingSettings&) {}, dynamics, 5.0f},
      {"peaks 1", [](ProcessingSettings& r) { r.PARAM_bs412_remove_remaining_peaks_above = 1.0f; },
       peaks, 1.0f},
      {"peaks 0.9: off",
       [](ProcessingSettings& r) { r.PARAM_bs412_remove_remaining_peaks_above = 0.9f; }, peaks,
       0.0f},
      {"peaks 11: off",
       [](ProcessingSettings& r) { r.PARAM_bs412_remove_remaining_peaks_above = 11.0f; }, peaks,
       0.0f},
      {"unset rise multiplier", [](ProcessingSettings&) {}, rise, 1.0f},
      {"rise multiplier 4", [](ProcessingSettings& r) { r.PARAM_bs412_extra_pw_multiplier = 4.0f; },
       rise, 4.0f},
      {"rise multiplier 0.5",
       [](ProcessingSettings& r) { r.PARAM_bs412_extra_pw_multiplier = 0.5f; }, rise, 1.0f},
      {"decay speed above 1", [](ProcessingSettings& r) { r.PARAM_bs412_compr_downspeed = 2.0f; },
       fall, 1.0f},
      {"decay speed below 0", [](ProcessingSettings& r) { r.PARAM_bs412_compr_downspeed = -1.0f; },
       fall, 0.0f},
      {"decay speed 0.015", [](ProcessingSettings& r) { r.PARAM_bs412_compr_downspeed = 0.015f; },
       fall, 0.015f},
      {"attack speed 0.0003", [](ProcessingSettings& r) { r.PARAM_bs412_compr_upspeed = 0.0003f; },
       up, 0.0003f},
      {"unset deviation", [](ProcessingSettings&) {}, deviation, 75.0f},
      {"deviation 60", [](ProcessingSettings& r) { r.PARAM_bs412_maxdev = 60.0f; }, deviation,
       60.0f},
      {"headroom 9 dB", [](ProcessingSettings& r) { r.PARAM_bs412_headroom = 9.0f; }, headroom,
       6.0f},
      {"dynamics -3 dB", [](ProcessingSettings& r) { r.PARAM_bs412_power_push = -3.0f; }, dynamics,
       -3.0f},
      {"unset drive amplifies nothing", [](ProcessingSettings&) {}, drive, 1.0f},
      {"drive 1.5", [](ProcessingSettings& r) { r.PARAM_bs412_amplification = 1.5f; }, drive, 1.5f},
      {"drive 1.5 adjusted for a target of +3 dB: times 2^(3 / 6)",
       [](ProcessingSettings& r) {
         r.PARAM_bs412_amplification = 1.5f;
         r.PARAM_bs412_target_level = 3.0f;
         r.PARAM_bs412_amplification_autoadjust = 1;
       },
       drive, static_cast<float>(1.5 * std::sqrt(2.0))},
      {"band limiters on from the record", [](ProcessingSettings&) {},
       [](const Bs412Settings& s) { return s.bandLimitersOn ? 1.0f : 0.0f; }, 1.0f},
      {"de-esser -3 dB", [](ProcessingSettings& r) { r.PARAM_bs412_smart_deesser = -3.0f; },
       [](const Bs412Settings& s) { return s.highThresholdDb; }, -3.0f},
      {"de-basser 2 dB", [](ProcessingSettings& r) { r.PARAM_bs412_smart_debasser = 2.0f; },
       [](const Bs412Settings& s) { return s.lowThresholdDb; }, 2.0f},
      {"de-basser 25 dB", [](ProcessingSettings& r) { r.PARAM_bs412_smart_debasser = 25.0f; },
       [](const Bs412Settings& s) { return s.lowThresholdDb; }, 20.0f},
      {"de-esser -25 dB", [](ProcessingSettings& r) { r.PARAM_bs412_smart_deesser = -25.0f; },
       [](const Bs412Settings& s) { return s.highThresholdDb; }, -20.0f},
      {"bass coupling 1.5", [](ProcessingSettings& r) { r.PARAM_bs412_smart_debasser_pump = 1.5f; },
       [](const Bs412Settings& s) { return s.lowCoupling; }, 1.0f},
      {"de-basser compatibility: bass unweighted",
       [](ProcessingSettings& r) { r.PARAM_bs412_compatibility_no_itu1770_for_bass = 1; },
       [](const Bs412Settings& s) { return s.weightBass ? 1.0f : 0.0f; }, 0.0f},
      {"de-basser without compatibility: bass weighted", [](ProcessingSettings&) {},
       [](const Bs412Settings& s) { return s.weightBass ? 1.0f : 0.0f; }, 1.0f},
      {"unset drop mix: off", [](ProcessingSettings&) {},
       [](const Bs412Settings& s) { return s.dropMix; }, 0.0f},
      {"drop mix 0.4", [](ProcessingSettings& r) { r.PARAM_bs412_drop_mix_strength = 0.4f; },
       [](const Bs412Settings& s) { return s.dropMix; }, 0.4f},
      {"drop down 2", [](ProcessingSettings& r) { r.PARAM_bs412_drop_down_multiplier = 2.0f; },
       [](const Bs412Settings& s) { return s.dropDown; }, 2.0f},
      {"drop up 3", [](ProcessingSettings& r) { r.PARAM_bs412_drop_up_multiplier = 3.0f; },
       [](const Bs412Settings& s) { return s.dropUp; }, 3.0f},
      {"unset drop shape is linear", [](ProcessingSettings&) {},
       [](const Bs412Settings& s) { return s.dropShape; }, 1.0f},
      {"drop shape 2.5", [](ProcessingSettings& r) { r.PARAM_bs412_drop_power = 2.5f; },
       [](const Bs412Settings& s) { return s.dropShape; }, 2.5f},
      {"rise faster if deep",
       [](ProcessingSettings& r) { r.PARAM_bs412_TEST_rise_faster_if_deep = 1; },
       [](const Bs412Settings& s) { return s.riseFasterIfDeep ? 1.0f : 0.0f; }, 1.0f},
      {"linear drops", [](ProcessingSettings& r) { r.PARAM_bs412_TEST_linear_down_speeds = 1; },
       [](const Bs412Settings& s) { return s.linearDrops ? 1.0f : 0.0f; }, 1.0f},
      {"combined rise",
       [](ProcessingSettings& r) { r.PARAM_bs412_TEST_combine_multiplier_methods = 1; },
       [](const Bs412Settings& s) { return s.combineRiseMethods ? 1.0f : 0.0f; }, 1.0f},
      {"linear rise", [](ProcessingSettings& r) { r.PARAM_bs412_TEST_linear_rise_speed = 1; },
       [](const Bs412Settings& s) { return s.linearRise ? 1.0f : 0.0f; }, 1.0f},
      {"forced drop",
       [](ProcessingSettings& r) { r.PARAM_bs412_TEST_forced_drop_on_high_output_levels = 1; },
       [](const Bs412Settings& s) { return s.forcedDropOnHighOutput ? 1.0f : 0.0f; }, 1.0f},
      {"highs measured plain without the FM pre-emphasis",
       [](ProcessingSettings& r) {
         r.PARAM_FM_Enabled = 1;
         r.PARAM_FM_PreemphasisEnabled = 0;
       },
       [](const Bs412Settings& s) { return s.highsEmphasisSeconds; }, 0.0f},
      {"highs measured with 50 us",
       [](ProcessingSettings& r) {
         r.PARAM_FM_Enabled = 1;
         r.PARAM_FM_PreemphasisEnabled = 1;
         r.PARAM_FM_PreemphasisTime = 0;
       },
       [](const Bs412Settings& s) { return s.highsEmphasisSeconds; }, 50e-6f},
      {"highs measured with 75 us",
       [](ProcessingSettings& r) {
         r.PARAM_FM_Enabled = 1;
         r.PARAM_FM_PreemphasisEnabled = 1;
         r.PARAM_FM_PreemphasisTime = 1;
       },
       [](const Bs412Settings& s) { return s.highsEmphasisSeconds; }, 75e-6f},
      {"no emphasis counted with the FM output off",
       [](ProcessingSettings& r) {
         r.PARAM_FM_Enabled = 0;
         r.PARAM_FM_PreemphasisEnabled = 1;
       },
       [](const Bs412Settings& s) { return s.highsEmphasisSeconds; }, 0.0f},
      {"hot sound off in a zeroed record",
       [](ProcessingSettings& r) { r.PARAM_Singleband2_on_412 = 0; },
       [](const Bs412Settings& s) { return s.hot.on ? 1.0f : 0.0f; }, 0.0f},
      {"hot sound on", [](ProcessingSettings& r) { r.PARAM_Singleband2_on_412 = 1; },
       [](const Bs412Settings& s) { return s.hot.on ? 1.0f : 0.0f; }, 1.0f},
      {"hot threshold 12000",
       [](ProcessingSettings& r) { r.PARAM_Singleband2_threshold_412 = 12000.0f; },
       [](const Bs412Settings& s) { return s.hot.threshold; }, 12000.0f},
      {"hot ratio 8", [](ProcessingSettings& r) { r.PARAM_Singleband2_ratio_412 = 8.0f; },
       [](const Bs412Settings& s) { return s.hot.ratio; }, 8.0f},
      {"hot drive 1.5", [](ProcessingSettings& r) { r.PARAM_Singleband2_amplification_412 = 1.5f; },
       [](const Bs412Settings& s) { return s.hot.drive; }, 1.5f},
      {"hot density 2", [](ProcessingSettings& r) { r.PARAM_Singleband2_DensityDrive_412 = 2.0f; },
       [](const Bs412Settings& s) { return s.hot.density; }, 2.0f},
      {"hot limit 20000", [](ProcessingSettings& r) { r.PARAM_Singleband2_clip_412 = 20000.0f; },
       [](const Bs412Settings& s) { return s.hot.limit; }, 20000.0f},
      {"hot attack 3 ms", [](ProcessingSettings& r) { r.PARAM_Singleband2_downspeed_412 = 3.0f; },
       [](const Bs412Settings& s) { return s.hot.attackMs; }, 3.0f},
      {"hot release 300 ms",
       [](ProcessingSettings& r) { r.PARAM_Singleband2_upspeed_412 = 300.0f; },
       [](const Bs412Settings& s) { return s.hot.releaseMs; }, 300.0f},
      {"hot knee 6 dB", [](ProcessingSettings& r) { r.PARAM_Singleband2_knee_412 = 6.0f; },
       [](const Bs412Settings& s) { return s.hot.kneeDb; }, 6.0f},
  };
  for (const Row& row : rows) {
    auto record = std::make_unique<ProcessingSettings>();
    row.set(*record);
    EXPECT_FLOAT_EQ(row.read(readBs412Settings(*record)), row.expected) << row.what;
  }
}

// The hot-sound compressor after the slow gain, on frames windowed as the
// chain prepares them (4,096 pairs, half overlapped; the slow gain held at
// 1). A 1 kHz tone over the threshold is held down by the static curve,
// (T / A)^(1 - 1 / ratio) computed here in double, one under it passes;
// with the switch off the block leaves bit for bit as it came.
TEST(Bs412, HotSoundCompressorFollowsItsCurveOnlyWhenOn) {
  struct Case {
    const char* what;
    bool on;
    double amplitude, threshold;
    float ratio;
  };
  const Case cases[] = {
      {"12 dB over, ratio 4", true, 8000.0, 2000.0, 4.0f},
      {"6 dB over, ratio 2", true, 8000.0, 4000.0, 2.0f},
      {"L = -R, 12 dB over, ratio 4", true, -8000.0, 2000.0, 4.0f},
      {"under the threshold", true, 2000.0, 8000.0, 4.0f},
      {"switch off, 12 dB over", false, 8000.0, 2000.0, 4.0f},
  };
  constexpr int32_t kFrame = 4096, kHop = kFrame / 2;
  createFftSetups();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WindowSet windows{};
    allocThreadBuffers(&windows, false);
    ScratchPool pool{};
    FrameGeometry g{};
    g.windows = &windows;
    g.pool = &pool;
    g.update(kFrame, kFrame - kHop, 12, static_cast<float>(kRate));
    // One work area per channel, as a processing thread's workspace holds.
    FftWorkspace workspace[2] = {{nullptr, allocWorkBuffer()}, {nullptr, allocWorkBuffer()}};
    Bs412Controller c{0};
    Bs412Settings& s = c.settings();
    for (float& w : s.weights) w = 0.0f;
    Bs412HotSettings& h = s.hot;
    h.on = k.on;
    h.threshold = static_cast<float>(k.threshold);
    h.ratio = k.ratio;
    h.attackMs = 0.5f;
    h.releaseMs = 2000.0f;
    std::vector<float> in(2 * kFrame), out(2 * kFrame);
    for (int32_t block = 0; block < 60; ++block) {
      for (int32_t i = 0; i < kFrame; ++i) {
        const double t = static_cast<double>(block * kHop + i) / kRate;
        const double x = windows.Wo[i] * 8000.0 * std::sin(2.0 * kPi * 1000.0 * t);
        in[2 * i] = static_cast<float>(x * std::fabs(k.amplitude) / 8000.0);
        in[2 * i + 1] = static_cast<float>(k.amplitude < 0 ? -in[2 * i] : in[2 * i]);
      }
      out = in;
      StageCall call = pairCall(g, out.data(), kFrame);
      call.workspace = call.plainWorkspace = workspace;
      call.pool = &pool;
      c.process(call, 1);
    }
    if (!k.on) {
      EXPECT_EQ(out, in);
    } else {
      const double a = std::fabs(k.amplitude);
      const double expected =
          a > k.threshold ? std::pow(k.threshold / a, 1.0 - 1.0 / k.ratio) : 1.0;
      for (int32_t ch = 0; ch < 2; ++ch) {
        double xy = 0.0, xx = 0.0;
        for (int32_t i = kFrame / 4; i < 3 * kFrame / 4; ++i) {
          xy += static_cast<double>(out[2 * i + ch]) * in[2 * i + ch];
          xx += static_cast<double>(in[2 * i + ch]) * in[2 * i + ch];
        }
        const double db = 20.0 * std::log10(xy / xx / expected);
        // The engine reads a steady sine's peak up to about 0.7 dB low, so
        // over the threshold its gain stands up to 0.6 dB above the curve's.
        EXPECT_GE(db, -0.05) << "channel " << ch;
        EXPECT_LE(db, expected < 1.0 ? 0.6 : 0.05) << "channel " << ch;
      }
    }
    int32_t free = 0;
    for (int32_t b = 0; b < kScratchCount; ++b) free += pool.ss_inuse[b] ? 0 : 1;
    EXPECT_EQ(free, kScratchCount);
    for (FftWorkspace& w : workspace) alignedFree(w.work);
    freeWindowSet(&windows);
  }
  releaseFftSetups();
}

// The measured output pulls the gain down only once a whole 60 s of it is
// known: with no interval weighing in, a programme 3 dB over the limit
// keeps the gain at 1 for the first minute, then the gain falls.
TEST(Bs412, OutputPullsTheGainDownAfterAWholeMinute) {
  Rig rig;
  for (float& w : rig.c->settings().weights) w = 0.0f;
  rig.run(3.0, 55.0);
  EXPECT_EQ(rig.c->gainLevel(), 1.0f);
  rig.run(3.0, 10.0);
  EXPECT_LT(rig.c->gainLevel(), 0.85f);
}

// The history's 60 s line is the mean output power of the last 60 s (as an
// amplitude ratio to the limit), not of a shorter interval.
TEST(Bs412, HistoryLineIsTheSixtySecondOutput) {
  Rig rig(16);
  rig.run(-1.0, 60.0);
  rig.run(-7.0, 10.0);
  ASSERT_EQ(rig.c->gainLevel(), 1.0f);
  const double p1 = std::pow(10.0, -0.1), p2 = std::pow(10.0, -0.7);
  const double expected = std::sqrt((50.0 * p1 + 10.0 * p2) / 60.0);
  Bs412History& h = *rig.c->history();
  const int32_t last = (h.writePos.load() + 15) % 16;
  EXPECT_NEAR(h.series[kBs412LineA][last] / expected, 1.0, 0.005);
}

// With its pass off the controller leaves the block alone.
TEST(Bs412, PassOffLeavesTheBlock) {
  Rig rig;
  rig.run(6.0, 90.0);
  ASSERT_LT(rig.c->gainLevel(), 0.8f);  // the gain is down: a pass would change the block
  for (int32_t i = 0; i < 2 * kBlock; ++i) rig.pairs[i] = static_cast<float>(i % 7) * 100.0f;
  const std::vector<float> before = rig.pairs;
  StageCall k = rig.call();
  rig.c->process(k, 0);
  EXPECT_EQ(rig.pairs, before);
}

// The history writes four entries a second and counts its wraps.
TEST(Bs412, HistoryWritesFourEntriesASecondAndWraps) {
  Rig rig(16);
  Bs412History& h = *rig.c->history();
  EXPECT_EQ(h.valid.load(), 0);
  rig.run(-1.0, 10.0);  // 40 entries
  EXPECT_EQ(h.valid.load(), 1);
  EXPECT_EQ(h.wrapCount.load(), 2);
  EXPECT_EQ(h.writePos.load(), 40 - 32);
  // A complete entry of a steady sine 1 dB under the limit: its output
  // range and the 60 s line at -1 dB, the gain 1.
  const int32_t last = (h.writePos.load() + 15) % 16;
  const float under = std::pow(10.0f, -1.0f / 20.0f);
  EXPECT_NEAR(h.series[kBs412RangeHigh][last], under, 0.01f);
  EXPECT_NEAR(h.series[kBs412RangeLow][last], under, 0.01f);
  EXPECT_NEAR(h.series[kBs412LineA][last], under, 0.01f);
  EXPECT_FLOAT_EQ(h.series[kBs412Bar][last], 1.0f);
  EXPECT_GE(h.series[kBs412Extra2Low][last], 2.0f);  // no loudness outside R128 mode
}

// The magnitude (dB) of a second-order Butterworth section of edge `edge`
// at `hz`, made by the bilinear transform at 48 kHz: the analogue response
// at the prewarped frequency ratio.
double butterworthDb(double hz, double edge, bool highPass) {
  const double w = std::tan(kPi * hz / kRate) / std::tan(kPi * edge / kRate);
  const double ratio = highPass ? 1.0 / w : w;
  return -10.0 * std::log10(1.0 + std::pow(ratio, 4.0));
}

// BS.1770's low-frequency weighting at `hz` (dB), from its published
// coefficients at 48 kHz (b = 1, -2, 1).
double bs1770HighPassDb(double hz) {
  const std::complex<double> z = std::polar(1.0, 2.0 * kPi * hz / kRate);
  const std::complex<double> zi = 1.0 / z, zi2 = zi * zi;
  const std::complex<double> h =
      (1.0 - 2.0 * zi + zi2) / (1.0 - 1.99004745483398 * zi + 0.99007225036621 * zi2);
  return 20.0 * std::log10(std::abs(h));
}

// The highs' measurement emphasis (dB) at `hz` for time constant `tau`
// (s): a zero matched to the z-plane at 48 kHz, unity at DC.
double measuredEmphasisDb(double hz, double tau) {
  const double p = std::exp(-1.0 / (kRate * tau));
  const std::complex<double> zi = std::polar(1.0, -2.0 * kPi * hz / kRate);
  return 20.0 * std::log10(std::abs(1.0 - p * zi) / (1.0 - p));
}

// The HF and LF limiters hold a band's multiplex power to the limit plus
// the band's threshold (as their measuring filter sees the band), leave a
// band under its threshold and the programme outside the band alone, and
// keep out of R128 mode. The slow gain stays at 1 (no interval weighs in).
TEST(Bs412, BandLimitersHoldTheirBands) {
  struct Case {
    const char* name;
    std::vector<Rig::Tone> tones;
    float high, low;  // thresholds, dB
    uint8_t r128;
    double hz;        // the tone measured
    double expected;  // its level after 6 s, dBr (NaN: as it went in)
    bool weightBass = false;
    float emphasis = 0.0f;  // the multiplex's pre-emphasis after the pass, s
  };
  const double same = std::nan("");
  const double highEdge = BandLimiters::kHighEdgeHz, lowEdge = BandLimiters::kLowEdgeHz;
  const Case cases[] = {
      {"highs 3 dB over, threshold -2",
       {{10000.0, 3.0, 1.0}},
       -2.0f,
       0.0f,
       0,
       10000.0,
       -2.0 - butterworthDb(10000.0, highEdge, true)},
      {"highs as L = -R: half the power",
       {{10000.0, 6.0, -1.0}},
       -4.0f,
       0.0f,
       0,
       10000.0,
       -4.0 + 10.0 * std::log10(2.0) - butterworthDb(10000.0, highEdge, true)},
      {"highs under the threshold", {{10000.0, -5.0, 1.0}}, -2.0f, 0.0f, 0, 10000.0, same},
      // The same highs emphasised on air at 50 us carry 9.7 dB more of the
      // multiplex: over the threshold, held to it as the emphasis counts.
      {"highs under the threshold, over it emphasised",
       {{10000.0, -5.0, 1.0}},
       -2.0f,
       0.0f,
       0,
       10000.0,
       -2.0 - butterworthDb(10000.0, highEdge, true) - measuredEmphasisDb(10000.0, 50e-6),
       false,
       50e-6f},
      {"highs at 75 us",
       {{12000.0, -9.0, 1.0}},
       -2.0f,
       0.0f,
       0,
       12000.0,
       -2.0 - butterworthDb(12000.0, highEdge, true) - measuredEmphasisDb(12000.0, 75e-6),
       false,
       75e-6f},
      {"1 kHz over the limit is no HF", {{1000.0, 1.0, 1.0}}, -3.0f, -3.0f, 0, 1000.0, same},
      {"highs cut with the mids left",
       {{10000.0, 3.0, 1.0}, {300.0, -6.0, 1.0}},
       -2.0f,
       0.0f,
       0,
       300.0,
       -6.0},
      {"bass 3 dB over, threshold -2",
       {{60.0, 3.0, 1.0}},
       0.0f,
       -2.0f,
       0,
       60.0,
       -2.0 - butterworthDb(60.0, lowEdge, false)},
      {"bass threshold +1 with the mids left",
       {{60.0, 4.0, 1.0}, {1000.0, -6.0, 1.0}},
       0.0f,
       1.0f,
       0,
       1000.0,
       -6.0},
      {"R128 mode: no band limiters", {{10000.0, 3.0, 1.0}}, -2.0f, 0.0f, 1, 10000.0, same},
      {"40 Hz bass measured unweighted",
       {{40.0, 6.0, 1.0}},
       0.0f,
       -2.0f,
       0,
       40.0,
       -2.0 - butterworthDb(40.0, lowEdge, false)},
      {"40 Hz bass as BS.1770 weighs it",
       {{40.0, 6.0, 1.0}},
       0.0f,
       -2.0f,
       0,
       40.0,
       -2.0 - butterworthDb(40.0, lowEdge, false) - bs1770HighPassDb(40.0),
       true},
  };
  for (const Case& k : cases) {
    Rig rig;
    Bs412Settings& s = rig.c->settings();
    for (float& w : s.weights) w = 0.0f;
    s.bandLimitersOn = true;
    s.highThresholdDb = k.high;
    s.lowThresholdDb = k.low;
    s.r128Mode = k.r128;
    s.weightBass = k.weightBass;
    s.highsEmphasisSeconds = k.emphasis;
    s.r128TargetLufs = 0.0f;  // above the tones: the slow gain stays
    rig.runTones(k.tones, 6.0);
    double input = 0.0;
    for (const Rig::Tone& t : k.tones)
      if (t.hz == k.hz) input = t.dbr;
    const double expected = std::isnan(k.expected) ? input : k.expected;
    EXPECT_NEAR(rig.toneDbr(k.hz), expected, 0.15) << k.name;
    // What the limiters leave passes as it came (its phase too).
    if (std::isnan(k.expected)) {
      EXPECT_NEAR(rig.tonePhase(k.hz), 0.0, 0.5) << k.name;
    }
    EXPECT_FLOAT_EQ(rig.c->gainLevel(), 1.0f) << k.name;
  }
}

// The chain's frames overlap (each frame's first `advance` pairs are new,
// the rest come again at the start of the next frame): the limiters give
// the new pairs of each frame exactly what they give a plain run of the
// same programme in frames of `advance` pairs.
TEST(Bs412, BandLimitersFollowOverlappingFrames) {
  constexpr int32_t kAdvance = kBlock / 2;
  const int64_t total = 4LL * kRate;
  std::vector<float> programme(2 * (total + kBlock));
  for (int64_t i = 0; i < total + kBlock; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double x = kReferenceAmplitude * (2.0 * std::sin(2.0 * kPi * 9000.0 * t) +
                                            1.5 * std::sin(2.0 * kPi * 70.0 * t));
    programme[2 * i] = static_cast<float>(x);
    programme[2 * i + 1] = static_cast<float>(0.5 * x);
  }
  std::vector<float> out[2];
  for (const int32_t size : {kAdvance, kBlock}) {
    Bs412Controller c(0);
    Bs412Settings& s = c.settings();
    s.maxDeviationKhz = static_cast<float>(kDeviation);
    for (float& w : s.weights) w = 0.0f;
    s.bandLimitersOn = true;
    s.highThresholdDb = -2.0f;
    s.lowThresholdDb = -3.0f;
    s.lowCoupling = 0.3f;
    FrameGeometry g{};
    g.size = size;
    g.advance = kAdvance;
    g.sampleRate = kRate;
    std::vector<float> frame(2 * size);
    std::vector<float>& o = out[size == kBlock ? 1 : 0];
    for (int64_t at = 0; at < total; at += kAdvance) {
      std::copy(programme.begin() + 2 * at, programme.begin() + 2 * (at + size), frame.begin());
      StageCall k{};
      k.geometry = &g;
      k.in = k.out = frame.data();
      k.pairs = 1;
      k.n = size;
      k.channels = 2;
      c.process(k, 1);
      o.insert(o.end(), frame.begin(), frame.begin() + 2 * kAdvance);
    }
    EXPECT_LT(c.bandLimiters().highGain(), 0.7f) << size;
    EXPECT_LT(c.bandLimiters().lowGain(), 0.9f) << size;
  }
  ASSERT_EQ(out[0].size(), out[1].size());
  EXPECT_TRUE(out[0] == out[1]);
}

// The bass coupling takes the de-basser's reduction as a gain of the whole
// programme: a 1 kHz tone beside the loud bass keeps its level at 0 %, is
// lowered by all the bass loses at 100 % and by part of it between; the
// bass is held in each case.
TEST(Bs412, BassCouplingLowersTheWholeProgramme) {
  for (const float coupling : {0.0f, 0.5f, 1.0f}) {
    Rig rig;
    Bs412Settings& s = rig.c->settings();
    for (float& w : s.weights) w = 0.0f;
    s.bandLimitersOn = true;
    s.lowThresholdDb = -1.0f;
    s.lowCoupling = coupling;
    rig.runTones({{60.0, 5.0, 1.0}, {1000.0, -10.0, 1.0}}, 6.0);
    const double bass = rig.toneDbr(60.0);
    EXPECT_NEAR(bass, -1.0 - butterworthDb(60.0, BandLimiters::kLowEdgeHz, false), 0.15)
        << coupling;
    const double bassCut = 5.0 - bass;  // dB
    const double mids = -10.0 - rig.toneDbr(1000.0);
    if (coupling == 0.5f) {
      EXPECT_GT(mids, 0.3 * bassCut);
      EXPECT_LT(mids, 0.8 * bassCut);
    } else {
      EXPECT_NEAR(mids, coupling * bassCut, 0.1) << coupling;
    }
  }
}

// The time-interval ("Drop") gain on a programme 6 dB over the limit from
// its start: it falls at the set speed (6 dB/s per 100 %, times the
// distance in dB to the shape's power less one) to the shorter intervals'
// prediction, and the mix applies that share of it in dB. The expected
// fall is the law stepped per 20 ms block here in double; the measured
// output of the tone is compared with it. The slow gain stays at 1.
TEST(Bs412, DropMixFollowsTheShortIntervals) {
  struct Case {
    float mix, down, shape;
    double seconds;
  };
  for (const Case& k :
       {Case{1.0f, 1.0f, 1.0f, 0.5}, Case{1.0f, 2.0f, 1.0f, 0.3}, Case{0.5f, 1.0f, 1.0f, 2.0},
        Case{1.0f, 1.0f, 2.0f, 0.3}, Case{0.0f, 1.0f, 1.0f, 2.0}}) {
    Rig rig;
    Bs412Settings& s = rig.c->settings();
    for (float& w : s.weights) w = 0.0f;
    s.dropMix = k.mix;
    s.dropDown = k.down;
    s.dropShape = k.shape;
    const double over = 20.0 * std::log10(2.0);  // the tone's excess
    rig.runTones({{1000.0, over, 1.0}}, k.seconds);
    // The first block knows no interval yet; each later one steps.
    const double dt = static_cast<double>(kBlock) / kRate;
    double gainDb = 0.0;
    const int64_t blocks = std::llround(k.seconds / dt);
    for (int64_t b = 1; b < blocks; ++b) {
      const double distance = -over - gainDb;
      const double rate = k.down * 6.0 * std::pow(-distance, k.shape - 1.0);
      gainDb += std::max(distance, -rate * dt);
    }
    EXPECT_NEAR(20.0 * std::log10(rig.c->dropFactor()), k.mix * gainDb, 0.05)
        << k.mix << " " << k.down << " " << k.shape;
    const float* last = rig.pairs.data();
    double peak = 0.0;
    for (int32_t i = 0; i < kBlock; ++i) peak = std::max(peak, std::abs(double(last[2 * i])));
    EXPECT_NEAR(20.0 * std::log10(peak / kReferenceAmplitude), over + k.mix * gainDb, 0.05)
        << k.mix << " " << k.down << " " << k.shape;
    EXPECT_FLOAT_EQ(rig.c->gainLevel(), 1.0f);
  }
}

// After the excess the time-interval gain rises again at the set up speed
// (1 dB/s per 100 %) once the intervals are under the limit; at 0 % it
// stays down.
TEST(Bs412, DropGainRisesAtItsUpSpeed) {
  for (const float up : {0.0f, 0.5f, 1.0f}) {
    Rig rig;
    Bs412Settings& s = rig.c->settings();
    for (float& w : s.weights) w = 0.0f;
    s.dropMix = 1.0f;
    s.dropUp = up;
    // Half a second 6 dB over: the gain falls about 4 dB.
    rig.runTones({{1000.0, 6.0206, 1.0}}, 0.5);
    rig.runTones({{1000.0, -40.0, 1.0}}, 0.3);
    ASSERT_LT(20.0 * std::log10(rig.c->dropGain()), -3.5);
    // 40 dB under: every interval is under the limit after 2 s (the loud
    // half second weighs less than the limit in the longer ones).
    rig.runTones({{1000.0, -40.0, 1.0}}, 1.7);
    const double at = 20.0 * std::log10(rig.c->dropGain());
    rig.runTones({{1000.0, -40.0, 1.0}}, 2.0);
    EXPECT_NEAR(20.0 * std::log10(rig.c->dropGain()) - at, 2.0 * up, 0.05) << up;
  }
}

// The experimental switches of the slow gain, each against its law stepped
// here: a deep level recovers faster; linear drops fall by at most 1 dB per
// 50 ms; a combined rise stops at the prediction; an output over the limit
// counts twice.
TEST(Bs412, ExperimentalSwitches) {
  const double dt = static_cast<double>(kBlock) / kRate;
  // Recovery of one block from `depth` dB under a target of 1 (no interval
  // weighs in), far under the limit (d = 1); the combined rise moves at the
  // share of 1 dB the room to the target is.
  struct Rise {
    bool deep, linear, combined;
    double depth;   // dB
    double factor;  // of the recovery time
  };
  const Rise rises[] = {{false, false, false, 12.0, 1.0},
                        {true, false, false, 12.0, 1.0 + 12.0 / 6.0},
                        {true, true, false, 12.0, std::sqrt(1.0 + 12.0 / 6.0)},
                        {false, false, true, 0.25, 0.25},
                        {false, false, true, 3.0, 1.0}};
  for (const Rise& k : rises) {
    Rig rig;
    Bs412Settings& s = rig.c->settings();
    for (float& w : s.weights) w = 0.0f;
    s.riseFasterIfDeep = k.deep;
    s.linearRise = k.linear;
    s.combineRiseMethods = k.combined;
    rig.run(-30.0, 0.02);
    const float start = static_cast<float>(std::pow(10.0, -k.depth / 20.0));
    rig.c->addPendingChange(-1.0f);
    rig.c->setPowerFigure(1.0f);
    rig.c->updateGainLevel(4800, 48000, start, 1.0f, 1.0f);
    rig.run(-30.0, 0.02);
    const double frames = std::lround(kBlock * k.factor);
    EXPECT_NEAR(rig.c->gainLevel(), start * (1.0 + frames / kRate / 60.0), 1e-6) << k.factor;
  }
  // Linear drops: after a minute at the limit a programme 40 dB over falls
  // 1 dB per 50 ms (0.4 dB per 20 ms block) instead of 6 dB per 50 ms.
  // Emulated: the switch on, the law the switch adds (the same controller
  // arithmetic as the plain drop, which the host runs here).
  for (const bool linear : casesHere({false, true}, {true})) {
    Rig rig;
    rig.c->settings().linearDrops = linear;
    rig.run(0.0, 60.0);
    const double before = 20.0 * std::log10(rig.c->gainLevel());
    rig.run(40.0, 0.04);  // the first block knows nothing yet
    const double perBlock = (linear ? -1.0 : -6.0206) * 20.0 * dt;
    EXPECT_NEAR(20.0 * std::log10(rig.c->gainLevel()) - before, perBlock, 0.02) << linear;
    rig.run(40.0, 0.16);  // 8 blocks more
    EXPECT_NEAR(20.0 * std::log10(rig.c->gainLevel()) - before, 9.0 * perBlock, 0.02) << linear;
  }
  // Combined rise: a level 0.5 dB under its prediction recovers at half the
  // speed.
  {
    Rig rig;
    // A louder first minute takes the gain down; once it has left the
    // window the gain climbs back and holds the prediction, -0.5 dB.
    rig.run(3.0, 60.0);
    rig.run(0.5, 180.0);
    rig.c->settings().combineRiseMethods = true;
    const float held = rig.c->gainLevel();
    ASSERT_NEAR(20.0 * std::log10(held), -0.5, 0.02);
    rig.run(0.5, 1.0);
    // No room: it stays at the prediction, which ripples by about 0.001 dB
    // with the sine's phase against the 256-sample steps.
    EXPECT_NEAR(20.0 * std::log10(rig.c->gainLevel() / held), 0.0, 0.005);
  }
  // Forced drop: with only the measured output pulling (no interval weighs
  // in) the first correction after 60 s is twice the excess in dB.
  // Emulated: the switch on, the law the switch adds (the host runs it off
  // as well).
  for (const bool forced : casesHere({false, true}, {true})) {
    Rig rig;
    Bs412Settings& s = rig.c->settings();
    for (float& w : s.weights) w = 0.0f;
    s.forcedDropOnHighOutput = forced;
    rig.run(1.0, 60.0);
    ASSERT_FLOAT_EQ(rig.c->gainLevel(), 1.0f);
    rig.run(1.0, 0.2);
    EXPECT_NEAR(20.0 * std::log10(rig.c->gainLevel()), forced ? -2.0 : -1.0, 0.02) << forced;
    // It does not repeat while the output's minute still holds the excess.
    rig.run(1.0, 5.0);
    EXPECT_NEAR(20.0 * std::log10(rig.c->gainLevel()), forced ? -2.0 : -1.0, 0.05) << forced;
  }
}

}  // namespace
}  // namespace quillon
