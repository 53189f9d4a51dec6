// The pre-ringing killer on real signals through overlapping frames.

#include "blocks/restoration/preringing_killer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "repair_fixture.h"

namespace quillon {
namespace {

using repair_test::RepairFixture;

// One frame layout to repeat a test with. At order 12 the half overlap advances 2,048 samples a
// frame and the long one 1,024; the name only labels failures.
struct OverlapCase {
  const char* name;
  bool longOverlap;
};
constexpr OverlapCase kOverlaps[] = {{"half overlap", false}, {"long overlap", true}};

TEST(PreringingKiller, ImpulseDelayedExactly2880Samples) {
  for (const OverlapCase& o : kOverlaps) {
    RepairFixture f(12, o.longOverlap);
    PreringingKiller killer;
    const int32_t length = 40000, at = 20011;
    std::vector<std::vector<float>> in(2, std::vector<float>(length, 0.0f));
    in[0][at] = 10000.0f;
    // The second channel's impulse is later and inverted, so swapped or mixed channels would show
    // in the peak's place.
    in[1][at + 5] = -10000.0f;
    const auto out = f.run(killer, in);
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t where = c ? at + 5 : at;
      int32_t peak = 0;
      for (int32_t i = 0; i < length; ++i)
        if (std::fabs(out[c][i]) > std::fabs(out[c][peak])) peak = i;
      // Channel 0 must peak at 20011 + 2880 = 22891 and channel 1 at 22896, whatever the position
      // of the impulse within its frame.
      EXPECT_EQ(peak, where + PreringingKiller::kLatency) << o.name << " channel " << c;
      EXPECT_NEAR(std::fabs(out[c][peak]), 10000.0f, 100.0f) << o.name;
      // Nothing of it before its time.
      for (int32_t i = 0; i < where + PreringingKiller::kLatency - 256; ++i)
        ASSERT_LT(std::fabs(out[c][i]), 1.0f) << o.name << " " << i;
    }
    EXPECT_EQ(killer.delaySamples, 2880);
  }
}

TEST(PreringingKiller, SteadySignalPassesDelayedAndItsDifferenceIsSilent) {
  for (const OverlapCase& o : kOverlaps) {
    RepairFixture f(12, o.longOverlap);
    const int32_t length = 50000;
    std::vector<std::vector<float>> in(2, std::vector<float>(length));
    for (int32_t i = 0; i < length; ++i) {
      in[0][i] = 8000.0f * std::sin(0.031f * i) + 3000.0f * std::sin(1.7f * i);
      in[1][i] = 5000.0f * std::sin(0.9f * i);
    }
    PreringingKiller killer;
    const auto out = f.run(killer, in);
    // The difference run gets its own killer, so no history from the first run reaches it. With
    // nothing removed from a steady signal, the difference has to be near zero.
    PreringingKiller heard;
    const auto diff = f.run(heard, in, 1);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 12000; i < length - 8000; ++i) {
        // The frame windows rebuild the signal to within their blend value.
        ASSERT_NEAR(out[c][i], in[c][i - PreringingKiller::kLatency], 12.0f) << o.name << " " << i;
        ASSERT_NEAR(diff[c][i], 0.0f, 12.0f) << o.name << " " << i;
      }
  }
}

// A quiet stretch, then 1,024 samples of high-frequency noise (a codec's
// pre-echo), then a loud broadband attack.
struct Attack {
  std::vector<std::vector<float>> in;
  // Sample indices into the input: 1,024 samples of pre-echo, then 4,096 of attack. A signal has
  // to be longer than end to hold the whole event.
  int32_t preEcho = 24000, attack = 25024, end = 29120;
};

Attack makeAttack(int32_t length) {
  Attack a;
  a.in.assign(2, std::vector<float>(length, 0.0f));
  // Separate fixed seeds keep the three parts unrelated to each other and the same on each call.
  // Both channels get the same mix.
  const auto quiet = repair_test::noise(length, 1, 100.0f);
  const auto hiss = repair_test::noise(length, 2, 1.0f);
  const auto loud = repair_test::noise(length, 3, 20000.0f);
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < length; ++i) {
      float v = quiet[i];
      // The difference of neighbouring samples suppresses lows and can reach twice the noise's
      // range, so up to 600 here. Reading i - 1 is in bounds because preEcho is above zero.
      if (i >= a.preEcho && i < a.attack) v += 300.0f * (hiss[i] - hiss[i - 1]);  // highs only
      if (i >= a.attack && i < a.end) v += loud[i];
      a.in[c][i] = v;
    }
  return a;
}

// The effect strength bounds the reduction: at the factory 1.5 a step keeps
// at least the preceding stretch's mean divided by 1.5, at 3 by 3.
TEST(PreringingKiller, PreEchoBeforeAnAttackDropsAndTheAttackKeeps) {
  struct Case {
    float strength;
    double atLeastDb;
  };
  constexpr Case kCases[] = {{1.5f, 5.0}, {3.0f, 6.0}};
  for (const OverlapCase& o : kOverlaps) {
    for (const Case& k : kCases) {
      RepairFixture f(12, o.longOverlap);
      const int32_t length = 40000;
      const Attack a = makeAttack(length);
      // Each case starts with a new killer, so neither history nor strength carries over from the
      // case before.
      PreringingKiller killer;
      killer.settings.effectStrength = k.strength;
      const auto out = f.run(killer, a.in);
      const int32_t d = PreringingKiller::kLatency;
      for (int32_t c = 0; c < 2; ++c) {
        const double preIn = repair_test::energy(a.in[c], a.preEcho, a.attack);
        // The output window is moved by the latency, 26880 to 27904, so the same stretch of signal
        // is compared. A drop of 5 dB leaves under 32 % of its energy.
        const double preOut = repair_test::energy(out[c], a.preEcho + d, a.attack + d);
        EXPECT_LT(repair_test::decibels(preOut / preIn), -k.atLeastDb)
            << o.name << " strength " << k.strength << " channel " << c;
        const double hitIn = repair_test::energy(a.in[c], a.attack, a.end);
        const double hitOut = repair_test::energy(out[c], a.attack + d, a.end + d);
        EXPECT_NEAR(repair_test::decibels(hitOut / hitIn), 0.0, 0.5) << o.name << " channel " << c;
      }
    }
  }
}

TEST(PreringingKiller, LeftOnlyPassesChannelOneAsAPureDelay) {
  RepairFixture f;
  const Attack a = makeAttack(40000);
  PreringingKiller killer;
  killer.settings.leftOnly = 1;
  const auto out = f.run(killer, a.in);
  for (int32_t i = 10000; i < 36000; ++i)
    ASSERT_NEAR(out[1][i], a.in[1][i - PreringingKiller::kLatency], 0.001f * 20000.0f) << i;
  // Channel 0 must still be treated in the same run; otherwise a killer that only delayed both
  // channels would pass.
  EXPECT_LT(repair_test::energy(out[0], a.preEcho + 2880, a.attack + 2880),
            0.5 * repair_test::energy(a.in[0], a.preEcho, a.attack));
}

TEST(PreringingKiller, EffectStrengthBelowOneActsAsOne) {
  RepairFixture f;
  const Attack a = makeAttack(40000);
  PreringingKiller low, one;
  low.settings.effectStrength = 0.2f;
  one.settings.effectStrength = 1.0f;
  const auto x = f.run(low, a.in);
  const auto y = f.run(one, a.in);
  // The comparison is exact, so the strength has to be limited before it enters any arithmetic
  // that shapes the output.
  EXPECT_EQ(x, y);
}

TEST(PreringingKiller, RestartFadesInFromSilence) {
  RepairFixture f;
  const int32_t length = 30000;
  std::vector<std::vector<float>> in(1, std::vector<float>(length));
  for (int32_t i = 0; i < length; ++i) in[0][i] = 5000.0f * std::sin(0.05f * i);
  PreringingKiller killer;
  bool restarted = false;
  int32_t restartFrame = 6;
  // The callback runs after its frame is processed, so a restart at frame 6 first affects frame 7.
  f.run(killer, in, 0, [&](int32_t frame) {
    if (frame == restartFrame) {
      killer.restartHistory();
      restarted = true;
    }
  });
  ASSERT_TRUE(restarted);
  // The frame after the restart reads silence where the delayed signal was.
  f.loadFrame(in, 7 * f.advance());
  StageCall c = f.call(1);
  killer.restartHistory();
  killer.process(c);
  // The latency of 2,880 exceeds the advance of 2,048, so this whole stretch would come from
  // samples before the frame. After the restart those must be exact zeros.
  for (int32_t i = 0; i < f.size() - f.geometry.overlap; ++i) ASSERT_EQ(f.rows[i], 0.0f) << i;
}

// Two blocks in the killer at once (the chain's order wait gave up): the
// one coming in second touches no history, the frames stay finite and
// within the input's level, and a restart afterwards gives a fresh
// killer's bits. Under the thread sanitizer the run has no race.
TEST(PreringingKiller, TwoBlocksAtOnceLeaveItWhole) {
  const int32_t length = 40000;
  std::vector<std::vector<float>> in(2, std::vector<float>(length));
  for (int32_t i = 0; i < length; ++i) {
    in[0][i] = 6000.0f * std::sin(0.021f * i);
    in[1][i] = 4000.0f * std::sin(0.37f * i);
  }
  PreringingKiller killer;
  // A start gate: each thread counts down once its fixture is built, then spins until both are
  // ready, so their runs overlap.
  std::atomic<int32_t> waiting{2};
  std::atomic<int32_t> badSamples{0};
  auto block = [&](int32_t thread) {
    // Rows, windows, pool and work area belong to the thread; the killer and its history are what
    // the two share.
    RepairFixture f;
    waiting.fetch_sub(1);
    while (waiting.load() > 0) std::this_thread::yield();
    for (int32_t round = 0; round < 8; ++round) {
      f.run(killer, in, 0, [&](int32_t frame) {
        for (int32_t c = 0; c < 2; ++c)
          for (int32_t i = 0; i < f.size(); ++i) {
            const float v = f.rows[c * kChannelRowStride + i];
            // The finite check is needed on its own, since a comparison with NaN is false and
            // would let it through the level test.
            if (!std::isfinite(v) || std::fabs(v) > 20000.0f) badSamples.fetch_add(1);
          }
        // Only the second thread restarts, every fifth frame, so restarts can fall while the other
        // thread is inside process().
        if (thread == 1 && frame % 5 == 0) killer.restartHistory();
      });
    }
  };
  std::thread other(block, 1);
  block(0);
  // Joining comes before the counter is read and the killer reused, so the checks below run with
  // one thread.
  other.join();
  EXPECT_EQ(badSamples.load(), 0);
  RepairFixture f;
  killer.restartHistory();
  const auto after = f.run(killer, in);
  PreringingKiller fresh;
  EXPECT_EQ(after, f.run(fresh, in));
}

TEST(PreringingKiller, FramesItCannotHoldPassUnchanged) {
  RepairFixture f(13);  // 8,192 samples: more sub-block rows than it keeps
  PreringingKiller killer;
  const auto x = repair_test::noise(f.size(), 4, 1000.0f);
  std::copy(x.begin(), x.end(), f.rows.begin());
  StageCall c = f.call(1);
  killer.process(c);
  // Same index on both sides and exact equality: such a frame is not even delayed.
  for (int32_t i = 0; i < f.size(); ++i) ASSERT_EQ(f.rows[i], x[i]);
}

}  // namespace
}  // namespace quillon
