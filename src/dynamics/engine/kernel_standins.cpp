// Unity-gain kernels for the routes that must leave the gain alone; they
// keep the call contract's save rules.
#include "dynamics/engine.h"
#include "dynamics/kernel_frame.h"

namespace quillon {

namespace {

struct UnityLaw {
  const KernelCall& call;
  UnityLaw(const KernelCall& c, BandState&, float&) : call(c) {}
  float sample(int) { return 1.0f; }
  float hopGain(int hopIndex) { return hopGainInput(call, hopIndex); }
};

}  // namespace

void unityKernelBE(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand) {
  runKernelFrame<UnityLaw>(KernelCall{engine, in, ch, gainIn, scale, start, end, band, paramBand});
}

void unityKernelA(DynamicsEngine* engine, const float*, int ch, const float*, float, int start,
                  int end) {
  DynamicsEngine& e = *engine;
  const int k = bandChannelIndex(0, ch);
  const int s = start >> e.rateShift;
  const int n = end >> e.rateShift;
  BandState state = start == 0 ? e.bandState[k] : e.bandStateRestart[k];
  float* out = e.bandGain[0] + ch * kChannelStride;
  for (int i = s; i < n; ++i) out[i] = 1.0f;
  // The family-A words, the spare pair with them.
  if (kernelAMakesHopSave(s, n, e.hopIndex))
    for (int j = kFamilyAFirstWord; j <= kFamilyALastWord; ++j)
      e.bandState[k].words()[j] = state.words()[j];
  for (int j = kFamilyAFirstWord; j <= kFamilyALastWord; ++j)
    e.bandStateRestart[k].words()[j] = state.words()[j];
}

}  // namespace quillon
