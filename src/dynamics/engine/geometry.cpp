// The engine's steps on the toolkit's frame geometry and scratch pools.
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dynamics/engine.h"

namespace {

float* claimFromPool(void* pool)
{
    return claim_ss(static_cast<ScratchPool*>(pool));
}

void releaseToPool(void* pool, float** slot)
{
    release_ss(static_cast<ScratchPool*>(pool), slot);
}

}  // namespace

DynamicsFrame dynamicsFrameOf(const FrameGeometry& g)
{
    DynamicsFrame f{};
    f.frameSize = g.size;
    f.frameHop = g.overlap;
    f.order = g.order;
    f.sampleRate = g.sampleRate;
    f.hopOverHalf = g.longOverlap;
    if (const WindowSet* w = g.windows) {
        f.frameWindow = w->Wo;         // output window: overlap weights, gain curve
        f.synthesisWindow = w->Wc;     // blend window of the rebuilt frame
        f.tailWindow = w->Wi;          // tail weight of the part without successor
        f.excessWindow = w->tailTable;  // tail weighting of the peak cap and RMS weights
        f.overHalfWindow = w->Wn;      // output weight of hops above half the frame
    }
    f.rmsNormAll = 1.0f;
    f.rmsNormTail = 1.0f;
    f.scratch = DynamicsScratch{g.pool, claimFromPool, releaseToPool};
    return f;
}

void DynamicsEngine::updateSettings(const DynamicsWorkspace* workspace,
                                    const FrameGeometry* geometry)
{
    updateSettings(workspace, dynamicsFrameOf(*geometry));
}

void DynamicsEngine::process(const DynamicsWorkspace* workspace, const FrameGeometry* geometry,
                             float* samples, int channels, uint8_t* direction)
{
    process(workspace, dynamicsFrameOf(*geometry), samples, channels, direction);
}

void DynamicsEngine::computeGainCurve(const FrameGeometry* geometry, float exponent)
{
    if (!geometry) {
        computeGainCurve(static_cast<const DynamicsFrame*>(nullptr), exponent);
        return;
    }
    const DynamicsFrame frame = dynamicsFrameOf(*geometry);
    computeGainCurve(&frame, exponent);
}

void DynamicsEngine::setGainExponent(const FrameGeometry* geometry, float exponent)
{
    gainExponent = exponent;
    computeGainCurve(geometry, exponent);
}
