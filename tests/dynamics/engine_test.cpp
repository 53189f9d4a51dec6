/*
 * Checks the engine's state through its life and two of its services. The lifecycle tests pin what
 * construction sets and what reset restores or leaves alone. The gain curve tests feed short
 * windows through setGainExponent and compare the curve with values worked out by hand. The last
 * test plugs a counting pool into the engine's scratch callbacks to see that the work buffers go
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/aligned.h"
#include "engine_fixture.h"

namespace quillon {

namespace {

// The engine the program makes skips its constructor's clearing (its
// storage is zero already); it must start byte for byte as one whose
// constructor cleared storage full of other bytes.
TEST(DynamicsEngineLifecycle, EngineInZeroedStorageStartsAsOneTheConstructorCleared) {
  EngineFixture made(300);
  void* storage = alignedAllocOrDie(sizeof(DynamicsEngine));
  // Any byte the constructor fails to write keeps 0xA5 and shows up as a difference from the
  // engine made in zeroed storage.
  std::memset(storage, 0xA5, sizeof(DynamicsEngine));
  DynamicsEngine* cleared = new (storage) DynamicsEngine(&made.settings, 0, 300);
  // The cast to DynamicsEngineData comes first so that the comparison covers exactly that base
  // part. Reading it as unsigned char is allowed for any object type.
  const auto* a =
      reinterpret_cast<const unsigned char*>(static_cast<DynamicsEngineData*>(made.engine));
  const auto* b = reinterpret_cast<const unsigned char*>(static_cast<DynamicsEngineData*>(cleared));
  // Starting first at the size, one past the last valid offset, lets std::min find the lowest
  // differing byte.
  size_t differing = 0, first = sizeof(DynamicsEngineData);
  for (size_t k = 0; k < sizeof(DynamicsEngineData); ++k) {
    if (a[k] == b[k]) continue;
    ++differing;
    first = std::min(first, k);
  }
  EXPECT_EQ(differing, 0u) << "first at byte " << first;
  // The fixture destroys only its own engine. This one was built by hand and must go while made,
  // whose settings it was given, is still alive.
  destroyDynamicsEngine(cleared);
}

TEST(DynamicsEngineLifecycle, FreshEngineStartValues) {
  EngineFixture f(1000);
  DynamicsEngine& e = *f.engine;
  // The requested 1000 comes out as 512, and the float copy must agree with the integer.
  EXPECT_EQ(e.historyLength, 512);
  EXPECT_EQ(e.historyLengthF, 512.0f);
  EXPECT_EQ(e.gainExponent, -1.0f);
  for (int i = 0; i < kMaxFrame; ++i) ASSERT_EQ(e.gainCurve[i], 1.0f);
  for (int k = 0; k < 2 * kDynamicsBands; ++k) {
    EXPECT_EQ(e.bandLevelRef[k], 4096.0f);
    EXPECT_EQ(e.bandHopGain[k], 1.0f);
    for (int w = 0; w < kBandKernelWords; ++w)
      EXPECT_EQ(e.bandState[k].words()[w], bandStateStartValue(w));
  }
  // The loop above compares the records with bandStateStartValue itself, so a wrong table would
  // pass there. These literals pin the function's own values.
  const float expected[] = {0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1};
  for (int w = 0; w < 12; ++w) EXPECT_EQ(bandStateStartValue(w), expected[w]);
  EXPECT_EQ(e.bandState[0].transitionSimilarity, 0.0f);
  EXPECT_EQ(e.bandState[1].densityPeak, 0.000001f);
  EXPECT_EQ(e.bandState[1].densityAverage, 0.000001f);
  EXPECT_EQ(e.bandState[0].attackDepth, 0.0f);
  EXPECT_EQ(e.bandState[0].untouched, 1.0f);
  EXPECT_EQ(e.recomputePending, 1);
  EXPECT_EQ(e.settingsCopy.changeMarker, 1);
  EXPECT_EQ(e.outputGain, 1.0f);
  EXPECT_EQ(e.makeupGain, 1.0f);
  EXPECT_EQ(e.frameSize, -1);
  EXPECT_EQ(unityGainBuffer[0], 1.0f);
  EXPECT_EQ(unityGainBuffer[kMaxFrame - 1], 1.0f);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f.engine) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e.smoothedGain) % 64, 0u);
}

// Reset restores the whole live record for band 0 but only the first kBandKernelWords words for
// higher bands. The 7 and 9 fills differ, so a copy between the live and restart banks would show
// too.
TEST(DynamicsEngineLifecycle, ResetLeavesRestartBankAndUpperBandWordsAlone) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  for (int k = 0; k < 2 * kDynamicsBands; ++k)
    for (int w = 0; w < kBandStateWords; ++w) {
      e.bandState[k].words()[w] = 7.0f;
      e.bandStateRestart[k].words()[w] = 9.0f;
    }
  e.bandLevelRef[3] = 1.0f;
  e.bandLevelRefRestart[3] = 2.0f;
  e.reset();
  for (int k = 0; k < 2 * kDynamicsBands; ++k) {
    // Records are stored band by band with two channels each, so record 5 is band 2, channel 1.
    const int band = k / 2;
    for (int w = 0; w < kBandStateWords; ++w) {
      EXPECT_EQ(e.bandStateRestart[k].words()[w], 9.0f);
      float want = (w < kBandKernelWords || band == 0) ? bandStateStartValue(w) : 7.0f;
      EXPECT_EQ(e.bandState[k].words()[w], want) << "record " << k << " word " << w;
    }
  }
  EXPECT_EQ(e.bandLevelRef[3], 4096.0f);
  EXPECT_EQ(e.bandLevelRefRestart[3], 2.0f);
}

TEST(DynamicsEngineLifecycle, ResetRestoresOwnerControlsAndMeters) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  // Each field gets a value unlike its start value, so one that reset skips is noticed. Quality is
  // the exception that must survive.
  e.ownerLevelScale = 3.0f;
  e.ownerFlag2 = 1;
  e.gateState[1] = 0.7f;
  e.holdC[0] = 4.0f;
  e.rateShift = 4;
  e.reducedRate = 1;
  e.familyA = 1;
  e.quality = 3;
  e.reset();
  EXPECT_EQ(e.ownerLevelScale, 1.0f);
  EXPECT_EQ(e.ownerFlag2, 0);
  EXPECT_EQ(e.gateState[1], 0.0f);
  EXPECT_EQ(e.holdC[0], 0.0f);
  EXPECT_EQ(e.rateShift, 0);
  EXPECT_EQ(e.reducedRate, 0);
  EXPECT_EQ(e.familyA, 0);
  EXPECT_EQ(e.quality, 3);  // reset keeps it
  EXPECT_EQ(e.freshStart, 1);
}

// Leaves the other frame fields zero and stores only the pointer, so the window array must outlive
// the frame.
DynamicsFrame frameWith(const float* window, int n) {
  DynamicsFrame fr{};
  fr.frameSize = n;
  fr.frameWindow = window;
  return fr;
}

TEST(DynamicsEngineGainCurve, NegativeExponentGivesUnity) {
  EngineFixture f;
  float window[8] = {0, 0.5f, 1, 1, 1, 1, 0.5f, 0};
  DynamicsFrame fr = frameWith(window, 8);
  f.engine->setGainExponent(&fr, -0.5f);
  // Checked over the full kMaxFrame, not just the eight window points, so no stale tail can
  // remain.
  for (int i = 0; i < kMaxFrame; ++i) ASSERT_EQ(f.engine->gainCurve[i], 1.0f);
}

// Each curve point depends on the largest squared window value from that point to the end, so the
// curve can only stay level or fall. At point 0 that is the overall peak, and the result is capped
// at 1.
TEST(DynamicsEngineGainCurve, FollowsRemainingWindowAndNeverRises) {
  EngineFixture f;
  const int n = 16;
  float window[n];
  for (int i = 0; i < n; ++i) window[i] = std::sin(3.14159265f * (i + 0.5f) / n);
  DynamicsFrame fr = frameWith(window, n);
  f.engine->setGainExponent(&fr, 2.0f);
  const float* c = f.engine->gainCurve;
  // Base from the first two points, scale 2 / (peak - base).
  float c0 = window[0] * window[0], c1 = window[1] * window[1];
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) peak = std::fmax(peak, window[i] * window[i]);
  // Extends the first two points one step back and stops at zero. Here c0 is about 0.0096 and c1
  // about 0.0843, so the base is 0; with a peak near 0.990 the last point comes to sqrt(0.0096 * 2
  // / 0.990), about 0.139.
  float base = 2 * c0 - c1 > 0 ? 2 * c0 - c1 : 0;
  EXPECT_FLOAT_EQ(c[n - 1], std::fmin(1.0f, std::sqrt((c0 - base) * 2 / (peak - base))));
  for (int i = 0; i + 1 < n; ++i) EXPECT_GE(c[i], c[i + 1]);
  EXPECT_EQ(c[0], 1.0f);
}

TEST(DynamicsEngineGainCurve, FlatWindowIsUnity) {
  EngineFixture f;
  float window[8] = {0.3f, 0.5f, 1, 1, 1, 1, 0.5f, 0.3f};
  DynamicsFrame fr = frameWith(window, 8);
  // Raising to the power 0 makes each point 1, so the base is 2 * 1 - 1 = 1 and peak - base is
  // zero. The curve must then be 1 and not the result of a division by zero.
  f.engine->setGainExponent(&fr, 0.0f);  // every point 1: peak == base
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.engine->gainCurve[i], 1.0f);
}

TEST(DynamicsEngineGainCurve, ReducedRateAveragesGroups) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  const int n = 16;
  float window[n];
  for (int i = 0; i < n; ++i) window[i] = 1.0f - float(i) / n;
  DynamicsFrame fr = frameWith(window, n);
  e.setGainExponent(&fr, 1.0f);
  float full[n];
  // Copied out because computeGainCurve overwrites gainCurve with the shorter curve.
  for (int i = 0; i < n; ++i) full[i] = e.gainCurve[i];
  e.reducedRate = 1;
  // Shift and factor must agree: 1 << 2 is 4, so 16 points become 4 averages.
  e.rateShift = 2;
  e.rateFactor = 4;
  e.computeGainCurve(&fr, 1.0f);
  for (int j = 0; j < n / 4; ++j)
    EXPECT_FLOAT_EQ(e.gainCurve[j],
                    (full[4 * j] + full[4 * j + 1] + full[4 * j + 2] + full[4 * j + 3]) / 4);
}

// Hands out the first free buffer, or null once all 16 are taken. The functions are static and
// take a void pointer because the engine calls them through plain function pointers with the pool
// as context.
struct CountingPool {
  float buffers[16][8768];
  bool used[16] = {};
  int claims = 0, releases = 0;
  static float* claim(void* p) {
    auto* pool = static_cast<CountingPool*>(p);
    for (int k = 0; k < 16; ++k)
      if (!pool->used[k]) {
        pool->used[k] = true;
        ++pool->claims;
        return pool->buffers[k];
      }
    return nullptr;
  }
  static void release(void* p, float** slot) {
    auto* pool = static_cast<CountingPool*>(p);
    for (int k = 0; k < 16; ++k)
      if (*slot == pool->buffers[k]) pool->used[k] = false;
    // Counts calls, not matches, so releasing a slot that holds none of the pool's buffers is
    // counted as well.
    ++pool->releases;
    *slot = nullptr;
  }
};

TEST(DynamicsEngineBuffers, ReleaseWorkBuffersNullsAllNine) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  // Sixteen buffers of 8768 floats take about 560 KB, so the pool lives on the heap and not on the
  // stack.
  auto pool = std::make_unique<CountingPool>();
  e.scratch = DynamicsScratch{pool.get(), CountingPool::claim, CountingPool::release};
  // These are addresses of the engine's own members, so the check after the release sees what the
  // engine did to its fields and not to copies.
  float** slots[] = {&e.detector,    &e.workBufferB,     &e.detector2,
                     &e.altGain,     &e.altSmoothedGain, &e.smoothedGain2,
                     &e.workBufferA, &e.bandGain[0],     &e.bandGain[1]};
  for (float** s : slots) *s = CountingPool::claim(pool.get());
  e.releaseWorkBuffers();
  for (float** s : slots) EXPECT_EQ(*s, nullptr);
  EXPECT_EQ(pool->releases, 9);
}

}  // namespace

}  // namespace quillon
