#pragma once

// A path of the chain for tests: stage objects, chains and pools of a
// FrameWork, and a block run as a processing thread makes it.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "blocks/agc_stage.h"
#include "blocks/band_stages.h"
#include "blocks/filter_stages.h"
#include "blocks/spectral_stage.h"
#include "blocks/voice_detector.h"
#include "clipper/clipper_stage.h"
#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "fm/loudness_controller.h"
#include "multiband/compressor_stage.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/main_chain.h"
#include "processing/chain/processing_chain.h"
#include "processing/frame_work.h"
#include "processing_helpers.h"

namespace quillon {

namespace chain_test {

constexpr int32_t kRow = kChannelRowStride;

// Multiplies the signal by a fixed gain (a stand-in with a visible effect);
// as a plain stage it is never asked for spectrum histories or the BS.412
// controller's link values.
class GainStage : public ChainStage {
 public:
  explicit GainStage(float g) : gain(g) { enable = 1; }
  void process(StageCall& call) override {
    for (int32_t c = 0; c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) call.out[c * kRow + i] = gain * call.in[c * kRow + i];
    }
  }
  float gain;
};

// One-pole filter whose state runs from block to block: its output depends
// on the order in which blocks reach it.
class OnePoleStage : public ChainStage {
 public:
  OnePoleStage() { enable = 1; }
  void process(StageCall& call) override {
    for (int32_t c = 0; c < 2 && c < call.channels; ++c) {
      for (int32_t i = 0; i < call.n; ++i) {
        state[c] = 0.75f * state[c] + 0.25f * call.in[c * kRow + i];
        call.out[c * kRow + i] = state[c];
      }
    }
  }
  float state[2] = {};
};

// Every call of the probes of one test, as "name:method", in order.
struct CallLog {
  std::vector<std::string> entries;
};

// One call of a probe: the method, the call and the arguments of the kind's
// method (those it does not have keep their defaults).
struct ProbeCall {
  std::string method;
  StageCall call{};
  int32_t band = 0;
  int32_t bins = 0;
  float speechReduction = 0.0f;
  float voiceActivity = 0.0f;
  FilterRequest request;
  CompressorInputs inputs;
  const ChainStage* leader = nullptr;
  SpectralInputs spectral;
  bool redesign = false;
  BandPlace place = BandPlace::kProgramme;
  float gain = 0.0f;
  uint8_t twoPasses = 0;
  float lowpassHz = 0.0f;
};

// The recording half of a probe: it notes each call in its own list and, as
// "name:method", in the test's log.
class Probe {
 public:
  Probe(CallLog* l, std::string n) : log(l), name(std::move(n)) {}
  virtual ~Probe() = default;
  ProbeCall& note(const char* method, const StageCall& call) {
    if (log) log->entries.push_back(name + ":" + method);
    calls.push_back(ProbeCall{});
    calls.back().method = method;
    calls.back().call = call;
    return calls.back();
  }
  CallLog* log;
  std::string name;
  std::vector<ProbeCall> calls;
};

// Probes of each stage kind: every method is noted, then the kind's
// pass-through runs, so the signal passes as through the built object.
template <class Kind>
class ProbeOf;

template <>
class ProbeOf<ChainStage> : public ChainStage, public Probe {
 public:
  using Probe::Probe;
  void process(StageCall& call) override {
    note("process", call);
    ChainStage::process(call);
  }
};

template <>
class ProbeOf<CompressorStage> : public CompressorStage, public Probe {
 public:
  using Probe::Probe;
  void process(StageCall& call) override {
    note("process", call);
    ChainStage::process(call);
  }
  void compress(StageCall& call, const CompressorInputs& inputs) override {
    note("compress", call).inputs = inputs;
    CompressorStage::compress(call, inputs);
  }
  void compressAsPartner(StageCall& call, const CompressorInputs& inputs,
                         const ChainStage* leader) override {
    ProbeCall& c = note("partner", call);
    c.inputs = inputs;
    c.leader = leader;
    CompressorStage::compressAsPartner(call, inputs, leader);
  }
};

template <>
class ProbeOf<GeneratedBassStage> : public GeneratedBassStage, public Probe {
 public:
  using Probe::Probe;
  void recordInput(StageCall& call, int32_t bins) override {
    note("recordInput", call).bins = bins;
  }
  void recordOutput(StageCall& call, int32_t bins) override {
    note("recordOutput", call).bins = bins;
  }
  void generate(StageCall& call, int32_t band, float speechReduction,
                float voiceActivity) override {
    ProbeCall& c = note("generate", call);
    c.band = band;
    c.speechReduction = speechReduction;
    c.voiceActivity = voiceActivity;
    GeneratedBassStage::generate(call, band, speechReduction, voiceActivity);
  }
};

template <>
class ProbeOf<SpectralStage> : public SpectralStage, public Probe {
 public:
  using Probe::Probe;
  void recordInput(StageCall& call, int32_t bins) override {
    note("recordInput", call).bins = bins;
  }
  void recordOutput(StageCall& call, int32_t bins) override {
    note("recordOutput", call).bins = bins;
  }
  float processSpectrum(StageCall& call, const SpectralInputs& inputs) override {
    note("spectrum", call).spectral = inputs;
    return SpectralStage::processSpectrum(call, inputs);
  }
};

template <>
class ProbeOf<FramedFilterStage> : public FramedFilterStage, public Probe {
 public:
  using Probe::Probe;
  void process(StageCall& call) override {
    note("process", call);
    ChainStage::process(call);
  }
  void filter(StageCall& call, const FilterRequest& request) override {
    note("filter", call).request = request;
    FramedFilterStage::filter(call, request);
  }
};

template <>
class ProbeOf<EqualizerStage> : public EqualizerStage, public Probe {
 public:
  using Probe::Probe;
  void equalize(StageCall& call, bool redesign) override {
    note("equalize", call).redesign = redesign;
    EqualizerStage::equalize(call, redesign);
  }
};

template <>
class ProbeOf<HighsStage> : public HighsStage, public Probe {
 public:
  using Probe::Probe;
  void processHighs(StageCall& call, uint8_t twoPasses, float lowpassHz) override {
    ProbeCall& c = note("highs", call);
    c.twoPasses = twoPasses;
    c.lowpassHz = lowpassHz;
    HighsStage::processHighs(call, twoPasses, lowpassHz);
  }
  void processSecondary(StageCall& call, float clipLevel) override {
    note("secondary", call).gain = clipLevel;
    HighsStage::processSecondary(call, clipLevel);
  }
};

template <>
class ProbeOf<BandHelperStage> : public BandHelperStage, public Probe {
 public:
  using Probe::Probe;
  void process(StageCall& call) override {
    note("process", call);
    ChainStage::process(call);
  }
  void processBand(StageCall& call, BandPlace place, float gain) override {
    ProbeCall& c = note("band", call);
    c.place = place;
    c.gain = gain;
    BandHelperStage::processBand(call, place, gain);
  }
};

template <>
class ProbeOf<NoiseGateStage> : public NoiseGateStage, public Probe {
 public:
  using Probe::Probe;
  void gateGenerated(StageCall& call) override {
    note("gateGenerated", call);
    NoiseGateStage::gateGenerated(call);
  }
};

// A probe of the kind of the object `current` (a plain one for a kind
// without a probe), enabled.
inline ChainStage* newProbeLike(ChainStage* current, CallLog* log, const std::string& name) {
  const StageKinds k = kindsOf(current);
  ChainStage* o = nullptr;
  if (k.compressor) {
    o = new ProbeOf<CompressorStage>(log, name);
  } else if (k.generatedBass) {
    o = new ProbeOf<GeneratedBassStage>(log, name);
  } else if (k.spectral) {
    o = new ProbeOf<SpectralStage>(log, name);
  } else if (k.filter) {
    o = new ProbeOf<FramedFilterStage>(log, name);
  } else if (k.equalizer) {
    o = new ProbeOf<EqualizerStage>(log, name);
  } else if (k.highs) {
    o = new ProbeOf<HighsStage>(log, name);
  } else if (k.bandHelper) {
    o = new ProbeOf<BandHelperStage>(log, name);
  } else if (k.gate) {
    o = new ProbeOf<NoiseGateStage>(log, name);
  } else {
    o = new ProbeOf<ChainStage>(log, name);
  }
  o->enable = 1;
  return o;
}

inline Probe* probeOf(ChainStage* o) { return dynamic_cast<Probe*>(o); }

// Output C and D, the flags and the label slot of a block (the flags keep
// what a test set before it when the chain leaves them).
struct BlockOutputs {
  std::vector<float> outC = std::vector<float>(2 * kRow);
  std::vector<float> outD = std::vector<float>(2 * kRow);
  uint8_t flagC = 0, flagD = 0;
  const char* label = nullptr;

  // The block's buffers: `main` and these outputs, flags and label slot.
  ChainBlock blockFor(float* main) {
    ChainBlock block;
    block.main = main;
    block.outC = outC.data();
    block.outD = outD.data();
    block.flagC = &flagC;
    block.flagD = &flagD;
    block.stageLabel = &label;
    return block;
  }
};

template <bool LowLatency>
struct Path {
  explicit Path(int32_t n, int32_t threads, int32_t order = 0)
      : fw(LowLatency), stages(buildChainStages(fw)), outputs(threads) {
    if (order == 0) order = n == 128 ? 7 : (n == 256 ? 8 : 10);
    geometry.update(n, n / 2, order, 48000.0f);
    for (int32_t t = 0; t < threads; ++t) {
      chains.emplace_back(new ProcessingChain(fw, t));
      pools.emplace_back(new ScratchPool());
    }
    stages->enables[kEnCompositeClip] = 1;
  }
  ~Path() {
    fw.stopWorkers.store(1);
    chains.clear();
  }

  // One block as a processing thread runs it: start marks, chain, finish.
  void runBlock(int32_t thread, int32_t slot, float* main, StageTrace* trace = nullptr,
                int32_t* lastMarks = nullptr, float* mic = nullptr) {
    BlockOrder& order = fw.blockOrder;
    order.threadSlot[thread] = slot;
    order.signalStage(thread, 1, 0);
    order.waitStage(thread, 2, 2, 0);
    order.signalStage(thread, 3, 0);
    const int32_t counts[4] = {2, 2, micChannels, 2};
    chains[thread]->prepareBlock(*stages, geometry, pools[thread].get(), 2, counts);
    BlockOutputs& o = outputs[thread];
    o.label = "Framework";
    ChainBlock block = o.blockFor(main);
    block.mic = mic;
    block.trace = trace;
    runChainBlock(fw, *stages, *chains[thread], thread, geometry, channels, block);
    if (lastMarks) {
      lastMarks[0] = order.marks[slot][0].load();
      lastMarks[1] = order.marks[slot][1].load();
    }
    order.signalStage(thread, kMarkFinished, 1);
    order.signalStage(thread, kMarkFinished, 0);
  }

  FrameWork fw;
  std::unique_ptr<ChainStages> stages;
  FrameGeometry geometry{};
  int32_t channels = 2;
  int32_t micChannels = 2;  // the second input's channel count
  std::vector<std::unique_ptr<ProcessingChain>> chains;
  std::vector<std::unique_ptr<ScratchPool>> pools;
  // What each thread's last block left besides its main buffer: one set per
  // thread, since threads running blocks side by side must not share them.
  std::vector<BlockOutputs> outputs;
};

// One block of the path's own chains on `thread`, as a processing thread
// runs it after the dispatcher handed it block-order slot `slot`.
inline void runHostBlock(FrameWork& fw, ScratchPool& pool, const FrameGeometry& g, int32_t thread,
                         int32_t slot, float* main) {
  BlockOrder& order = fw.blockOrder;
  order.threadSlot[thread] = slot;
  order.signalStage(thread, kMarkStarted, 0);
  order.waitStage(thread, kMarkPeaks, kMarkPeaks, 0);
  order.signalStage(thread, kMarkPeaks + 1, 0);
  const int32_t counts[4] = {2, 2, 2, 2};
  fw.chains->prepareBlock(thread, g, &pool, 2, counts);
  BlockOutputs o;
  ChainBlock block = o.blockFor(main);
  fw.chains->frontEnd(thread, g, 2, block);
  fw.chains->mainChain(thread, g, 2, block);
  order.signalStage(thread, kMarkFinished, 1);
  order.signalStage(thread, kMarkFinished, 0);
}

inline std::vector<float> testBlock(int32_t n, int32_t seed) {
  std::vector<float> x(2 * kRow, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = 0.5f * std::sin(0.01f * float(i + seed * n));
    x[kRow + i] = 0.25f * std::cos(0.013f * float(i + seed * n));
  }
  return x;
}

// The block as the chain must leave it when no stage changes it.
inline std::vector<float> withNoise(std::vector<float> x, int32_t n, uint32_t* state) {
  for (int32_t i = 0; i < n; ++i) {
    const float d = nextDenormalNoise(state);
    x[i] += d;
    x[kRow + i] += d;
  }
  return x;
}

inline void enableAll(ChainStages& s) {
  for (auto& e : s.enables) e = 1;
  for (ChainStage* o : s.slots) {
    if (o) o->enable = 1;
  }
}

inline void installEverywhere(ChainStages& s, float gain) {
  for (int32_t k = 0; k < kSlotCount; ++k) {
    if (s.slots[k]) s.install(static_cast<StageSlot>(k), new GainStage(gain));
  }
}

inline void expectRowsEqual(const std::vector<float>& got, const std::vector<float>& want,
                            int32_t n) {
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(got[c * kRow + i], want[c * kRow + i]) << "channel " << c << " sample " << i;
    }
  }
}

using quillon::FftSetups;

}  // namespace chain_test

}  // namespace quillon
