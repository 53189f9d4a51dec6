// An engine with a frame (flat windows) and a scratch pool, for the block
// steps' tests and the engine benchmark.
#pragma once

#include <memory>
#include <vector>

#include "dsp/filter_design.h"
#include "engine_fixture.h"

namespace quillon {

// Builds an engine together with the frame, band and settings values it needs to run, and lends it
// scratch memory from a fixed pool. The constructor fills everything in but does not push it to
// the engine, so a test adjusts fields first and then calls update(). The frame holds raw pointers
// into the fixture's own pool and window array, so both must stay in place while the engine uses
// the frame.
struct TestPool {
  static constexpr int kBuffers = 24;
  std::vector<float> storage = std::vector<float>(size_t(kBuffers) * 8768, 0.0f);
  bool used[kBuffers] = {};
  int inUse = 0;
  // Hands out the lowest free buffer, or null once all 24 are taken. Storage is zeroed only at
  // construction, so a reused buffer still holds its last user's data.
  static float* claim(void* p) {
    auto* pool = static_cast<TestPool*>(p);
    for (int k = 0; k < kBuffers; ++k)
      if (!pool->used[k]) {
        pool->used[k] = true;
        ++pool->inUse;
        return pool->storage.data() + size_t(k) * 8768;
      }
    return nullptr;
  }
  // The used check keeps a second release of the same buffer from lowering inUse twice. The
  // caller's slot is nulled even when it matches no buffer.
  static void release(void* p, float** slot) {
    auto* pool = static_cast<TestPool*>(p);
    for (int k = 0; k < kBuffers; ++k)
      if (*slot == pool->storage.data() + size_t(k) * 8768 && pool->used[k]) {
        pool->used[k] = false;
        --pool->inUse;
      }
    *slot = nullptr;
  }
};

struct ProcessingFixture : EngineFixture {
  std::unique_ptr<TestPool> pool = std::make_unique<TestPool>();
  std::vector<float> ones;
  std::vector<float> samples = std::vector<float>(2 * kMaxFrame, 0.0f);
  DynamicsFrame frame{};
  uint8_t direction = 0;
  std::unique_ptr<FilterDesign> equaliser = std::make_unique<FilterDesign>();

  explicit ProcessingFixture(int n = 1024, int hop = 512, int order = 10, float rate = 48000.0f,
                             int historyLength = 64)
      : EngineFixture(historyLength), ones(size_t(n), 1.0f) {
    frame.frameSize = n;
    frame.frameHop = hop;
    frame.order = order;
    frame.sampleRate = rate;
    // Strictly more than half: 512 of 1024 gives false, 513 gives true.
    frame.hopOverHalf = hop > n / 2;
    // All five windows alias one array of n ones, so a write through any of them changes the rest.
    frame.synthesisWindow = frame.tailWindow = frame.excessWindow = frame.overHalfWindow =
        frame.frameWindow = ones.data();
    frame.rmsNormAll = frame.rmsNormTail = 1.0f;
    frame.scratch = DynamicsScratch{pool.get(), TestPool::claim, TestPool::release};
    band.sidechainEq = equaliser.get();
    // Neutral settings a stage would give.
    band.ratio = 4.0f;
    band.density = 1.0f;
    band.drive = 1.0f;
    band.outputLevel = 1.0f;
    band.outputTrim = 1.0f;
    band.threshold = 3000.0f;
    band.attackMs = 10.0f;
    band.releaseMs = 200.0f;
    band.attackScale = band.releaseScale = 1.0f;
    band.aggressiveness = 1.0f;
    band.channelSeparation = 1.0f;
    band.limit = 3000000.0f;
    settings.ratioMax = 4.0f;
    settings.densityScale = 1.0f;
    settings.maxAttackSpeed = 50.0f;
    settings.maxReleaseSpeed = 50.0f;
    settings.attackShape = settings.releaseShape = 1.0f;
    settings.lowpassHz = 24000.0f;
    settings.channelLinking = 32.0f;
    settings.matrixSideBoost = 1.0f;
    settings.matrixSideThreshold = 1.0f;
    settings.matrixRelativeThreshold = 1.0f;
    settings.matrixMonoMix = 0.125f;
    settings.peakMode = 1.0f;
    settings.speechReduction = 1.0f;
    settings.windowHalfLife = 100.0f;
    settings.windowRiseSpeed = settings.windowFallSpeed = 1.0f;
    settings.gateSpeed = 1.0f;
    settings.adaptiveTransitionTime = 2.0f;
    settings.adaptivePeakLimitOffset = 2000.0f;
    settings.adaptiveLimiterOffset = 2000.0f;
    settings.adaptiveDenseBoost = 1.0f;
    settings.limitSpeedMs = 1.0f;
  }
  void update() { engine->updateSettings(nullptr, frame); }
  // The pool is destroyed before the EngineFixture base, so buffers have to go back while it still
  // exists.
  void finish() { engine->releaseWorkBuffers(); }
};

}  // namespace quillon
