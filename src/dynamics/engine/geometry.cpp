// The engine's steps on the toolkit's frame geometry and scratch pools.
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dynamics/engine.h"

namespace quillon {

namespace {

float* claimFromPool(void* pool) { return claim_ss(static_cast<ScratchPool*>(pool)); }

void releaseToPool(void* pool, float** slot) { release_ss(static_cast<ScratchPool*>(pool), slot); }

}  // namespace

DynamicsFrame dynamicsFrameOf(const FrameGeometry& g) {
  DynamicsFrame f{};
  f.frameSize = g.size;
  f.frameHop = g.overlap;
  f.order = g.order;
  f.sampleRate = g.sampleRate;
  f.hopOverHalf = g.longOverlap;
  if (const WindowSet* w = g.windows) {
    // Thread buffers carry every role; block buffers only the output
    // window (first), the blend window (second) and the tail table.
    auto pick = [](float* role, float* blockRole) { return role ? role : blockRole; };
    f.frameWindow = pick(w->Wo, w->first);         // overlap weights, gain curve
    f.synthesisWindow = pick(w->Wc, w->second);    // blend window of the rebuilt frame
    f.tailWindow = pick(w->Wi, w->tailTable);      // part without a successor yet
    f.excessWindow = pick(w->Wt, w->first);        // tail of the peak cap, RMS weights
    f.overHalfWindow = pick(w->Wn, w->tailTable);  // output weight, hops over half
  }
  f.rmsNormAll = 1.0f;
  f.rmsNormTail = 1.0f;
  f.scratch = DynamicsScratch{g.pool, claimFromPool, releaseToPool};
  return f;
}

void DynamicsEngine::updateSettings(const FftWorkspace* workspace, const FrameGeometry* geometry) {
  updateSettings(workspace, dynamicsFrameOf(*geometry));
}

void DynamicsEngine::process(const FftWorkspace* workspace, const FrameGeometry* geometry,
                             float* samples, int channels, uint8_t* direction) {
  process(workspace, dynamicsFrameOf(*geometry), samples, channels, direction);
}

void DynamicsEngine::computeGainCurve(const FrameGeometry* geometry, float exponent) {
  if (!geometry) {
    computeGainCurve(static_cast<const DynamicsFrame*>(nullptr), exponent);
    return;
  }
  const DynamicsFrame frame = dynamicsFrameOf(*geometry);
  computeGainCurve(&frame, exponent);
}

void DynamicsEngine::setGainExponent(const FrameGeometry* geometry, float exponent) {
  gainExponent = exponent;
  computeGainCurve(geometry, exponent);
}

}  // namespace quillon
