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

// One call's part of the frame: its start records, its law and its saves.
template <class Law>
struct KernelFrameSide {
  DynamicsEngine& e;
  const KernelCall& call;
  const int k;
  BandState state;
  float level;
  float* const out;
  Law law;

  explicit KernelFrameSide(const KernelCall& c)
      : e(*c.engine),
        call(c),
        k(bandChannelIndex(c.band, c.ch)),
        state(c.start == 0 ? e.bandState[k] : e.bandStateRestart[k]),
        level(kernelStartLevel(e, c.start, c.band, c.ch, c.paramBand)),
        out(e.bandGain[c.band] + c.ch * kChannelStride),
        law(c, state, level) {}

  void run(int from, int to) {
    if constexpr (requires { law.run(out, from, to); })
      law.run(out, from, to);
    else
      for (int i = from; i < to; ++i) out[i] = law.sample(i);
  }
  void hopSave(int hopIndex) {
    float* live = e.bandState[k].words();
    const float* w = state.words();
    for (int j = 0; j < kBandKernelWords; ++j) live[j] = w[j];
    e.bandLevelRef[k] = level;
    e.bandHopGain[k] = law.hopGain(hopIndex);
  }
  void finish() {
    if (kernelMakesRestartSave(call.end)) {
      float* restart = e.bandStateRestart[k].words();
      const float* w = state.words();
      for (int j = 0; j < kBandKernelWords; ++j) restart[j] = w[j];
    }
    e.bandLevelRefRestart[k] = level;
  }
};

// The runs of [start, end) around the hop save.
template <class Run, class HopSave>
void kernelFrameSteps(int start, int end, int hopIndex, Run run, HopSave hopSave) {
  if (start < hopIndex && hopIndex <= end) {
    run(start, hopIndex);
    hopSave();
    run(hopIndex, end);
  } else {
    if (kernelMakesHopSave(start, end, hopIndex)) hopSave();
    run(start, end);
  }
}

template <class Law>
void runKernelFrame(const KernelCall& call) {
  KernelFrameSide<Law> side(call);
  const int hopIndex = side.e.hopIndex;
  kernelFrameSteps(
      call.start, call.end, hopIndex, [&](int from, int to) { side.run(from, to); },
      [&] { side.hopSave(hopIndex); });
  side.finish();
}

// Two calls on two engines with the same range and hop index, each in its
// own frame; runPair(sideA, sideB, from, to) runs both laws over [from, to).
template <class Law, class RunPair>
void runKernelFramePair(const KernelCall& a, const KernelCall& b, RunPair runPair) {
  KernelFrameSide<Law> sideA(a), sideB(b);
  const int hopIndex = sideA.e.hopIndex;
  kernelFrameSteps(
      a.start, a.end, hopIndex, [&](int from, int to) { runPair(sideA, sideB, from, to); },
      [&] {
        sideA.hopSave(hopIndex);
        sideB.hopSave(hopIndex);
      });
  sideA.finish();
  sideB.finish();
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
