#pragma once

// The run state of the chain over one block and the helpers every section
// of the chain shares. Private to the chain's files: the sections (front
// end, phase and stereo, AGC, multiband, bass and highs, limiting, output
// passes, END) each live in their own file and the driver (main_chain.cpp)
// runs them in the order of the step table (chain_steps.cpp).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "blocks/agc_stage.h"
#include "blocks/band_stages.h"
#include "blocks/filter_stages.h"
#include "blocks/spectral_stage.h"
#include "blocks/voice_detector.h"
#include "clipper/clipper_stage.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/scratch.h"
#include "dsp/stereo.h"
#include "fm/loudness_controller.h"
#include "multiband/compressor_stage.h"
#include "processing/chain/bass_mix.h"
#include "processing/chain/chain_steps.h"
#include "processing/chain/emphasis_filter.h"
#include "processing/chain/main_chain.h"
#include "processing/chain/signal_tap_feed.h"
#include "processing/frame_work.h"
#include "runtime/block_order.h"

namespace quillon {

namespace chain_run {

constexpr int32_t kRow = kChannelRowStride;

// Values of one run of the chain over one block.
struct ChainRun {
  FrameWork* fw;
  ChainStages* st;
  ProcessingChain* chain;
  const ChainSettings* set;  // the block's own copy of the settings
  int32_t thread;
  const FrameGeometry* g;
  ChainBlock* b;
  int32_t channels;
  int32_t n;
  uint8_t toggle = 0;
  uint8_t bypass;
  uint8_t hearOn;
  int32_t hearPoint;
  uint8_t micOn;
  float* frontBuffer = nullptr;  // front end's interleaved copy
  float* interleave = nullptr;   // from entry to END
  float* agcOut = nullptr;       // AGC output until ICN1 hands it over
  float* reference = nullptr;    // ICN1 to ICN3
  uint8_t agcRan = 0;
  float appliedHighPass = 0.0f;  // stage II's high-pass frequency when it ran, else 0
  float sideChainLow = 0.0f;     // side-chain high-pass frequencies from kMarkPreAmp on
  float sideChainHigh = 0.0f;
  uint8_t declipperRan = 0;
  uint8_t referenceFlag = 0;
  float bassMixGain = 1.0f;
  int32_t passes = 1;
  // The output plan's flags for output C, set at entry:
  uint8_t outputCFromSecondPass = 0;  // the second output pass writes it; END flags it
  uint8_t deemphasiseOutputC = 0;     // C/L takes it from the block's pre-emphasis to its own
  uint8_t endFillsOutputC = 0;        // END copies the block into it when nothing did
  // C/L gave output C its own emphasis; END's second filter then finishes it.
  uint8_t outputCOwnEmphasis = 0;
  uint8_t combine = 0;
  uint8_t parallel = 0;
  int32_t bassClipperPlace = -1;  // 1 at LP ETC, 0 at LP2 ETC, -1 without the clipper
  uint8_t toEnd = 0;              // 412-2 sent the block straight to END
  uint8_t lowpassOn = 0;          // the early low-pass or an output low-pass is in use
  uint8_t inputDiff = 0;          // difference listening of the low-pass or the high-pass
  uint8_t deferredPrefilter = 0;  // LP ETC left its second pre-filter to LP2 ETC
  float outputPathGain = 1.0f;    // set by 412-2, changed by the first output pass
  float passCutoff = kNoLowPass;  // low-pass cut-off of the pass's output
  // The block's own output plan. Several blocks are in the chain at once and
  // the next one plans before this one reaches its output passes, so the
  // plan lives with the run, never in the path's shared stages.
  float lowpassCutoff = kNoLowPass;    // the block's low-pass cut-off
  uint8_t fmOutput = 0;                // the block makes two output passes
  uint8_t mpxStageAllowed = 0;         // pass 1 may run the MPX stage
  uint8_t midSide = 0;                 // pass 1 clips in mid/side form
  uint8_t skipOutputCPreparation = 0;  // FC went straight to 412-2, past C/L
  ChainStage* endClipper = nullptr;
  // END's two overlap blocks as this block's set-up left them, and the END
  // choice they read (see ChainStages::overlapEmphasis).
  OverlapEmphasis endFilters[2] = {};
  int32_t endFilterChoice = 2;
};

inline void setOverlapEmphasis(HighsRcFilter* f, const OverlapEmphasis& e) {
  f->amPreEmphasis = e.amPreEmphasis;
  f->rcMode = e.rcMode;
  f->rcMicroseconds = e.rcMicroseconds;
  f->nonPhaseLinear = e.nonPhaseLinear;
}

inline ChainStage* objectOf(ChainRun& r, int16_t slot) {
  if (slot == kSlotNone) return nullptr;
  if (slot >= kLocalBase) return r.chain->local[slot - kLocalBase];
  return r.st->slots[slot];
}

inline const StageKinds& kindsAt(ChainRun& r, int16_t slot) {
  static const StageKinds kNone{};
  if (slot == kSlotNone) return kNone;
  if (slot >= kLocalBase) return r.chain->localKinds[slot - kLocalBase];
  return r.st->kinds[slot];
}

inline void writeLabel(ChainRun& r, const char* label) {
  if (r.b->stageLabel) *r.b->stageLabel = label;
  StageTrace* t = r.b->trace;
  if (!t) return;
  if (t->count < StageTrace::kCapacity) t->labels[t->count] = label;
  ++t->count;
}

// Channel `channel` of `rows` into a display tap, when the path has it.
inline void feedTap(ChainRun& r, int32_t tap, const float* rows, int32_t channel = 0) {
  OldSamples* t = r.st->taps[tap];
  if (!t || !rows) return;
  feedSignalTap(t, rows + channel * kRow, *r.g, r.fw->blockOrder.threadSlot[r.thread]);
}

inline bool hearCuts(const ChainRun& r, int16_t hear) {
  if (hear == kHearBandBlock) {
    static constexpr int16_t kByIndex[] = {16, 20, 29, 39, 44, 52};
    const int32_t index = r.st->bandBlockHearIndex;
    hear = index >= 0 && index < 6 ? kByIndex[index] : 15;
  }
  return hear != kNoHearGate && r.hearOn && r.hearPoint <= hear;
}

inline StageCall callFor(ChainRun& r, float* in, float* out, uint8_t pairs) {
  ProcessingChain& c = *r.chain;
  StageCall call{};
  call.geometry = r.g;
  call.workspace = &c.workspace[0];
  call.plainWorkspace = &c.plainWorkspace[0];
  call.commonComp = c.commonComp;
  call.staticBuffer = c.staticBuffer;
  call.records = c.records;
  call.workerChannels = std::min(r.channels, c.channelCount);
  call.pool = c.pool;
  call.in = in;
  call.out = out;
  call.pairs = pairs;
  call.n = r.n;
  call.channels = r.channels;
  call.toggle = &r.toggle;
  call.controls = &c.settings.controls;
  return call;
}

inline void runObject(ChainRun& r, ChainStage* object, float* in, float* out, uint8_t pairs) {
  StageCall call = callFor(r, in, out, pairs);
  object->process(call);
}

// What every compressor of the block gets: the path's level word and flag
// and the side-chain high-pass frequencies (set after kMarkPreAmp).
inline CompressorInputs compressorInputs(const ChainRun& r) {
  CompressorInputs in;
  in.levelWord = r.set->levelWord;
  in.levelFlag = r.set->levelFlag;
  in.sideChainLowHz = r.sideChainLow;
  in.sideChainHighHz = r.sideChainHigh;
  return in;
}

// A compressor slot's object on a call; one that is not a compressor runs
// as a plain stage.
inline void runCompressor(ChainStage* object, CompressorStage* compressor, StageCall& call,
                          const CompressorInputs& inputs) {
  if (compressor) {
    compressor->compress(call, inputs);
  } else {
    object->process(call);
  }
}

// The object of a step's slot on its buffers: a compressor with the block's
// compressor inputs, any other stage plainly.
inline void runSlotObject(ChainRun& r, ChainStage* object, const StageKinds& kinds, float* in,
                          float* out, uint8_t pairs) {
  StageCall call = callFor(r, in, out, pairs);
  runCompressor(object, kinds.compressor, call, compressorInputs(r));
}

// Rows into n interleaved pairs; one channel goes in as (x, x).
inline void interleaveRows(const ChainRun& r, const float* rows, float* pairs) {
  if (r.channels >= 2) {
    mergeStereo(rows, rows + kRow, pairs, r.n);
    return;
  }
  for (int32_t i = 0; i < r.n; ++i) pairs[2 * i] = pairs[2 * i + 1] = rows[i];
}

// Pairs back into rows; one channel takes (left + right) x 0.5.
inline void splitPairs(const ChainRun& r, const float* pairs, float* rows) {
  if (r.channels >= 2) {
    splitStereo(rows, rows + kRow, pairs, r.n);
    return;
  }
  for (int32_t i = 0; i < r.n; ++i) rows[i] = (pairs[2 * i] + pairs[2 * i + 1]) * 0.5f;
}

inline void scaleRows(ChainRun& r, float* rows, float gain) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) {
    const int32_t ch = r.toggle ? c - 1 - k : k;
    float* x = rows + ch * kRow;
    for (int32_t i = 0; i < r.n; ++i) x[i] *= gain;
  }
  r.toggle ^= 1;
}

inline void copyRows(ChainRun& r, const float* from, float* to) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) {
    const int32_t ch = r.toggle ? c - 1 - k : k;
    std::memcpy(to + ch * kRow, from + ch * kRow, sizeof(float) * static_cast<size_t>(r.n));
  }
  r.toggle ^= 1;
}

// One of the rows-wide loops of the bass and treble steps: `f(channel)` for
// every channel in toggle order; the toggle flips.
template <typename F>
void eachChannel(ChainRun& r, F f) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) f(r.toggle ? c - 1 - k : k);
  r.toggle ^= 1;
}

// One run of a framed filter object over the rows of a buffer, a plain
// stage when the object is no framed filter.
inline void runFilter(ChainRun& r, ChainStage* object, FramedFilterStage* filter, float* rows,
                      const FilterRequest& request, uint8_t* toggle) {
  if (!object || !rows) return;
  StageCall call = callFor(r, rows, rows, 0);
  call.toggle = toggle;
  if (filter) {
    filter->filter(call, request);
  } else {
    object->process(call);
  }
}

// A framed filter as a low-pass at `cutoff`, with or without its high-pass.
inline void runFramedFilter(ChainRun& r, ChainStage* object, FramedFilterStage* filter, float* rows,
                            float cutoff, uint8_t highPass, uint8_t* toggle) {
  FilterRequest request;
  request.lowpassHz = cutoff;
  request.highPass = highPass;
  runFilter(r, object, filter, rows, request, toggle);
}

// The sections' steps, run by the driver.

void runDelossifier(ChainRun& r, const ChainStep& step, ChainStage* killer);
void runSingleband(ChainRun& r, ChainStage* object, const StageKinds& kinds);

void addDenormalNoise(ChainRun& r);

// A pass row made safe for what follows: a sample outside +-4e27 or a NaN
// becomes 0, one beyond +-3.9e27 that bound; the others keep their bits.
void cleanPassRow(float* x, int32_t n);

void runEarlyLowpass(ChainRun& r, ChainStage* object, FramedFilterStage* filter);

void planSideChain(ChainRun& r);

void runMicStage(ChainRun& r, const ChainStep& step, ChainStage* object, const StageKinds& kinds);

void mixMicrophones(ChainRun& r);

void runAgc(ChainRun& r, ChainStage* agc);

void predictGainsAndHandOver(ChainRun& r);

void runTwinBoost(ChainRun& r, ChainStage* a);

void runAgcMultiband(ChainRun& r, ChainStage* compressor);

void runMultiband1(ChainRun& r, const ChainStep& step);

void runMultiband2InSeries(ChainRun& r, const ChainStep& step);

void runKorb(ChainRun& r, int32_t place);

void runWena(ChainRun& r, int32_t place);

void runBassExciter(ChainRun& r, ChainStage* block, const StageKinds& kinds);

void runWithReference(ChainRun& r, ChainStage* object, HighsStage* highs, uint8_t twoPasses,
                      float lowpassHz);

void runAmBrilliance(ChainRun& r, ChainStage* object, HighsStage* highs);

void runBandPair(ChainRun& r, const ChainStep& step);

void runLegacyBassBoost(ChainRun& r, ChainStage* object, HighsStage* highs);

void runPrefilters(ChainRun& r, ChainStage* object, FramedFilterStage* filter);

void runLatePrefilter(ChainRun& r, ChainStage* object, FramedFilterStage* filter);

void runReferenceClipper(ChainRun& r, const ChainStep& step, ChainStage* object);

void runBs412Pass(ChainRun& r, bool finalMeasurement);

void setUpOverlapBlocks(ChainRun& r);

void runLateBs412Pass(ChainRun& r);

void prepareOutputC(ChainRun& r);

void runMpxPowerStage(ChainRun& r, const ChainStep& step);

void runOutputPasses(ChainRun& r);

void runEnd(ChainRun& r);

}  // namespace chain_run

}  // namespace quillon
