// The frame every family B-E kernel runs in: where it starts from, where it
// writes and which banks it saves (see kernel.h). A member supplies only its
// law, a type with
//   Law(const KernelCall& call, BandState& state, float& level);
//   float sample(int i);        // gain of processing-rate sample i
// or, for a law that runs a whole range in one call,
//   void run(float* out, int from, int to);  // gains of samples [from, to)
//   float hopGain(int hopIndex);  // bandHopGain published at the hop save
// The law keeps its running values in the shared words of state and in level.
#pragma once

#include "dynamics/engine.h"

namespace quillon {

struct KernelCall {
  DynamicsEngine* engine;
  const float* in;
  int ch;
  const float* gainIn;
  float scale;
  int start;
  int end;
  int band;
  int paramBand;
};

// Level a B-E kernel starts from.
inline float kernelStartLevel(const DynamicsEngine& e, int start, int band, int ch, int paramBand) {
  int k = bandChannelIndex(band, ch);
  float floor = e.bandLevelFloor[paramBand];
  float level = start == 0 ? e.bandLevelRef[k] : e.bandLevelRefRestart[k];
  // The live level is floored first, so a NaN there restarts at the floor;
  // the guard then catches what is still out of range (a NaN restart level too).
  if (start == 0 && !(level >= floor)) level = floor;
  if (!(level > -4e27f && level < 4e27f)) return floor > kBandLevelStart ? floor : kBandLevelStart;
  if (level < -3.9e27f) level = -3.9e27f;
  return level;
}

template <class Law>
void runKernelFrame(const KernelCall& call) {
  DynamicsEngine& e = *call.engine;
  const int k = bandChannelIndex(call.band, call.ch);
  BandState state = call.start == 0 ? e.bandState[k] : e.bandStateRestart[k];
  float level = kernelStartLevel(e, call.start, call.band, call.ch, call.paramBand);
  float* out = e.bandGain[call.band] + call.ch * kChannelStride;
  const int hopIndex = e.hopIndex;

  Law law(call, state, level);
  auto run = [&](int from, int to) {
    if constexpr (requires { law.run(out, from, to); })
      law.run(out, from, to);
    else
      for (int i = from; i < to; ++i) out[i] = law.sample(i);
  };
  auto hopSave = [&]() {
    float* live = e.bandState[k].words();
    const float* w = state.words();
    for (int j = 0; j < kBandKernelWords; ++j) live[j] = w[j];
    e.bandLevelRef[k] = level;
    e.bandHopGain[k] = law.hopGain(hopIndex);
  };

  if (call.start < hopIndex && hopIndex <= call.end) {
    run(call.start, hopIndex);
    hopSave();
    run(hopIndex, call.end);
  } else {
    if (kernelMakesHopSave(call.start, call.end, hopIndex)) hopSave();
    run(call.start, call.end);
  }
  if (kernelMakesRestartSave(call.end)) {
    float* restart = e.bandStateRestart[k].words();
    const float* w = state.words();
    for (int j = 0; j < kBandKernelWords; ++j) restart[j] = w[j];
  }
  e.bandLevelRefRestart[k] = level;
}

// The gain input a kernel weights its hop value with: gainIn[hopIndex - 1],
// 1.0 when the hop index is 0 (no sample before it).
inline float hopGainInput(const KernelCall& call, int hopIndex) {
  return hopIndex > 0 ? call.gainIn[hopIndex - 1] : 1.0f;
}

// Kernels that write unity gain under the save rules: the family-A root runs
// unityKernelA for a node choice without a node; the tests compare members
// against them.
void unityKernelBE(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand);
void unityKernelA(DynamicsEngine* engine, const float* in, int ch, const float* gainIn, float scale,
                  int start, int end);

}  // namespace quillon
