#include "processing/chain/main_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "blocks/agc_stage.h"
#include "blocks/band_stages.h"
#include "blocks/filter_stages.h"
#include "blocks/spectral_stage.h"
#include "blocks/voice_detector.h"
#include "clipper/clipper_stage.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/stereo.h"
#include "processing/chain/bass_mix.h"
#include "processing/chain/chain_steps.h"
#include "processing/chain/emphasis_filter.h"
#include "processing/chain/signal_tap_feed.h"
#include "dsp/highs_rc.h"
#include "fm/loudness_controller.h"
#include "multiband/compressor_stage.h"
#include "processing/frame_work.h"

namespace {

constexpr int32_t kRow = kChannelRowStride;
// Above this a controller gain is taken as infinite (the state guard's bound).
constexpr float kLinkGainLimit = 4.0e27f;

// Values of one run of the chain over one block.
template <bool Lqll>
struct ChainRun {
  FrameWork* fw;
  ChainStages* st;
  ProcessingChain<Lqll>* chain;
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
  uint8_t g1 = 0, g2 = 0, g3 = 0, g4 = 0;
  uint8_t clFlag = 0;
  uint8_t combine = 0;
  uint8_t parallel = 0;
  int32_t lpPlacement = -1;
  uint8_t toEnd = 0;            // 412-2 sent the block straight to END
  uint8_t lpPre = 0;            // LP pre switch: an output low-pass is in use
  uint8_t inputDiff = 0;        // difference listening of the low-pass or the high-pass
  uint8_t deferredPrefilter = 0;  // LP ETC left its second pre-filter to LP2 ETC
  float outputPathGain = 1.0f;  // set by 412-2, changed by the first output pass
  float passCutoff = kNoLowPass;  // low-pass cut-off of the pass's output
  // The block's own output plan. Several blocks are in the chain at once and
  // the next one plans before this one reaches its output passes, so the
  // plan lives with the run, never in the path's shared stages.
  float lowpassCutoff = kNoLowPass;  // the block's low-pass cut-off
  uint8_t fmOutput = 0;              // the block makes two output passes
  uint8_t mpxFlag = 0;          // pass 1 may run the MPX stage
  uint8_t midSide = 0;          // pass 1 clips in mid/side form
  uint8_t skipClStage = 0;      // FC went straight to 412-2
  ChainStage* endClipper = nullptr;
};

template <bool Lqll>
ChainStage* objectOf(ChainRun<Lqll>& r, int16_t slot) {
  if (slot == kSlotNone) return nullptr;
  if (slot >= kLocalBase) return r.chain->local[slot - kLocalBase];
  return r.st->slots[slot];
}

template <bool Lqll>
const StageKinds& kindsAt(ChainRun<Lqll>& r, int16_t slot) {
  static const StageKinds kNone{};
  if (slot == kSlotNone) return kNone;
  if (slot >= kLocalBase) return r.chain->localKinds[slot - kLocalBase];
  return r.st->kinds[slot];
}

template <bool Lqll>
void writeLabel(ChainRun<Lqll>& r, const char* label) {
  if (r.b->stageLabel) *r.b->stageLabel = label;
  StageTrace* t = r.b->trace;
  if (!t) return;
  if (t->count < StageTrace::kCapacity) t->labels[t->count] = label;
  ++t->count;
}

// Channel `channel` of `rows` into a display tap, when the path has it.
template <bool Lqll>
void feedTap(ChainRun<Lqll>& r, int32_t tap, const float* rows, int32_t channel = 0) {
  OldSamples* t = r.st->taps[tap];
  if (!t || !rows) return;
  feedSignalTap(t, rows + channel * kRow, *r.g, r.fw->blockOrder.threadSlot[r.thread]);
}

template <bool Lqll>
bool hearCuts(const ChainRun<Lqll>& r, int16_t hear) {
  if (hear == kHearBandBlock) {
    static constexpr int16_t kByIndex[] = {16, 20, 29, 39, 44, 52};
    const int32_t index = r.st->bandBlockHearIndex;
    hear = index >= 0 && index < 6 ? kByIndex[index] : 15;
  }
  return hear != kNoHearGate && r.hearOn && r.hearPoint <= hear;
}

template <bool Lqll>
bool conditionHolds(const ChainRun<Lqll>& r, StepCondition c) {
  const BlockControls& k = r.chain->settings.controls;
  const ChainStages& s = *r.st;
  const int32_t eq = r.set->eqLocation;
  const uint8_t composite = r.set->enables[kEnCompositeClip];
  const ChainStage* legacy = s.slots[kSlotLegacyBassBoost];
  switch (c) {
    case kCondNone: return true;
    case kCondStereo: return r.channels >= 2;
    case kCondHighs0: case kCondHighs1: case kCondHighs2:
      return k.highsExciterPlace == c - kCondHighs0;
    case kCondEq01: return eq == 0 || eq == 1;
    case kCondEq2: return eq == 2;
    case kCondEq3: return eq == 3;
    case kCondEq4: return eq == 4;
    case kCondHarmonics0: return r.set->bassHarmonicsPlace == 0;
    case kCondHarmonics3: return r.set->bassHarmonicsPlace == 3;
    case kCondBand1: return s.slots[kSlotBandBlock] && s.slots[kSlotBandBlock]->placement == 1;
    case kCondLp1: return r.lpPlacement == 1 && r.g->order >= 8;
    case kCondLp0: return r.lpPlacement == 0 && r.g->order >= 8;
    case kCondComposite: return composite != 0;
    case kCondNotComposite: return composite == 0;
    case kCondFirst412: return k.bs412Final && k.bs412Location == 0;
    case kCondDehumEarly: return !k.dehummerPlacement;
    case kCondDehumLate: return k.dehummerPlacement != 0;
    case kCondLegacy1: return legacy && legacy->placement == 1;
    case kCondLegacy2: return legacy && legacy->placement == 2;
    case kCondOrderAbove9: return r.g->order > 9;
    case kCondPhaseTaps:
      return r.set->enables[kEnPhaseImpulse] ||
             !(r.set->enables[kEnEarlyRotator] ||
               r.set->enables[kEnLateRotator]);
  }
  return false;
}

template <bool Lqll>
StageCall callFor(ChainRun<Lqll>& r, float* in, float* out, uint8_t pairs) {
  ProcessingChain<Lqll>& c = *r.chain;
  StageCall call{};
  call.geometry = r.g;
  call.workspace = &c.workspace[0];
  call.plainWorkspace = &c.plainWorkspace[0];
  call.commonComp = c.commonComp;
  call.staticBuffer = c.staticBuffer;
  call.records = c.records;
  call.workerChannels = std::min(r.channels, ProcessingChain<Lqll>::kChannels);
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

template <bool Lqll>
void runObject(ChainRun<Lqll>& r, ChainStage* object, float* in, float* out, uint8_t pairs) {
  StageCall call = callFor(r, in, out, pairs);
  object->process(call);
}

// What every compressor of the block gets: the path's level word and flag
// and the side-chain high-pass frequencies (set after kMarkPreAmp).
template <bool Lqll>
CompressorInputs compressorInputs(const ChainRun<Lqll>& r) {
  CompressorInputs in;
  in.levelWord = r.set->levelWord;
  in.levelFlag = r.set->levelFlag;
  in.sideChainLowHz = r.sideChainLow;
  in.sideChainHighHz = r.sideChainHigh;
  return in;
}

// A compressor slot's object on a call; one that is not a compressor runs
// as a plain stage.
void runCompressor(ChainStage* object, CompressorStage* compressor, StageCall& call,
                   const CompressorInputs& inputs) {
  if (compressor) {
    compressor->compress(call, inputs);
  } else {
    object->process(call);
  }
}

// The object of a step's slot on its buffers: a compressor with the block's
// compressor inputs, any other stage plainly.
template <bool Lqll>
void runSlotObject(ChainRun<Lqll>& r, ChainStage* object, const StageKinds& kinds, float* in,
                   float* out, uint8_t pairs) {
  StageCall call = callFor(r, in, out, pairs);
  runCompressor(object, kinds.compressor, call, compressorInputs(r));
}

// Rows into n interleaved pairs; one channel goes in as (x, x).
template <bool Lqll>
void interleaveRows(const ChainRun<Lqll>& r, const float* rows, float* pairs) {
  if (r.channels >= 2) {
    mergeStereo(rows, rows + kRow, pairs, r.n);
    return;
  }
  for (int32_t i = 0; i < r.n; ++i) pairs[2 * i] = pairs[2 * i + 1] = rows[i];
}

// Pairs back into rows; one channel takes (left + right) x 0.5.
template <bool Lqll>
void splitPairs(const ChainRun<Lqll>& r, const float* pairs, float* rows) {
  if (r.channels >= 2) {
    splitStereo(rows, rows + kRow, pairs, r.n);
    return;
  }
  for (int32_t i = 0; i < r.n; ++i) rows[i] = (pairs[2 * i] + pairs[2 * i + 1]) * 0.5f;
}

template <bool Lqll>
void scaleRows(ChainRun<Lqll>& r, float* rows, float gain) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) {
    const int32_t ch = r.toggle ? c - 1 - k : k;
    float* x = rows + ch * kRow;
    for (int32_t i = 0; i < r.n; ++i) x[i] *= gain;
  }
  r.toggle ^= 1;
}

template <bool Lqll>
void copyRows(ChainRun<Lqll>& r, const float* from, float* to) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) {
    const int32_t ch = r.toggle ? c - 1 - k : k;
    std::memcpy(to + ch * kRow, from + ch * kRow, sizeof(float) * static_cast<size_t>(r.n));
  }
  r.toggle ^= 1;
}

// Denormal guard: one small random value per frame, the same for every
// channel. The generator is the path's, stepped inside the ordered section
// that the front end's last mark opens, so the noise depends only on the
// block sequence, never on which thread runs the block.
template <bool Lqll>
void addDenormalNoise(ChainRun<Lqll>& r) {
  const int32_t c = std::min(r.channels, 2);
  float* x = r.b->main;
  for (int32_t i = 0; i < r.n; ++i) {
    const float d = nextDenormalNoise(&r.st->noiseState);
    for (int32_t ch = 0; ch < c; ++ch) x[ch * kRow + i] += d;
  }
  r.toggle = 0;
}

// Output plan of the entry: pass count, the FM-output flag and the END flags.
template <bool Lqll>
void planOutputs(ChainRun<Lqll>& r) {
  const BlockControls& k = r.chain->settings.controls;
  const bool fa = k.fmOn || k.amOn;
  const int32_t m = k.processingMode;
  r.passes = 1;
  r.g1 = r.g2 = r.g3 = r.g4 = 0;
  if (fa && (m == 4 || m == 5)) {
    r.g1 = k.secondPass;
    if (k.secondPass) {
      r.passes = 2;
      r.g3 = m == 5;
    } else {
      r.g3 = m == 5;
    }
  } else if (fa && m == 6) {
    r.passes = 2;
    r.g1 = r.g4 = 1;
    r.g2 = k.bs412B;
  } else if (m == 3) {
    r.g3 = !k.endControl1;
  } else if (!fa && m == 5) {
    r.g3 = 1;
  } else if (!fa && m == 6) {
    r.g4 = 1;
    r.g2 = k.bs412B;
  }
  r.fmOutput = r.passes == 2;
}

// Low-pass cut-off of the block from the early low-pass and the FM and AM
// output low-passes, and the LP pre switch; the second framed low-pass
// (after the clip of the output passes) gets the cut-off plus 100 Hz,
// at most half the sample rate.
template <bool Lqll>
void planLowpass(ChainRun<Lqll>& r) {
  const BlockControls& k = r.chain->settings.controls;
  float c = r.set->earlyLowpass ? r.set->earlyLowpassHz : kNoLowPass;
  r.lpPre = r.set->earlyLowpass;
  auto apply = [&](float hz) {
    c = r.passes == 1 ? hz : std::max(c, hz);
    r.lpPre = 1;
  };
  if (k.fmOn && r.set->fmLowpassOn) apply(r.set->fmLowpassHz);
  if (k.amOn && r.set->amLowpassOn) apply(r.set->amLowpassHz);
  r.chain->framedLowpass[1]->settings->upperEdge = std::min(0.5f * r.g->sampleRate, c + 100.0f);
  r.lowpassCutoff = c;
}

// Reference-copy flag and LP placement.
template <bool Lqll>
void planReference(ChainRun<Lqll>& r) {
  const ChainStages& s = *r.st;
  const BlockControls& k = r.chain->settings.controls;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  const ChainStage* clipper = s.slots[kSlotBassClipper];
  r.lpPlacement = clipper ? clipper->placement : -1;
  if (Lqll || r.bypass) return;
  const bool needed = on(kEnOldMultiband) || k.multiband1On || k.multiband2On ||
                      on(kEnPeMultiband) || on(kEnBassMultiband) || on(kEnFftLowpass) ||
                      on(kEnLegacyBassBoost) || (r.lowpassCutoff < kNoLowPass && r.lpPre && on(kEnPrefilter)) ||
                      (on(kEnAgc) && r.g->order > 10);
  auto korbDiff = [&](StageSlot slot) {
    const ChainStage* o = s.slots[slot];
    return o && o->enable && o->difference;
  };
  const ChainStage* legacy = s.slots[kSlotLegacyBassBoost];
  const bool w = legacy && on(kEnLegacyBassBoost) && legacy->difference;
  if (korbDiff(kSlotKorb0) || w) return;
  const bool d = clipper && on(kEnBassClipper) && clipper->difference;
  r.referenceFlag = needed && !korbDiff(kSlotKorb1) && !d;
}

// Static gain of the rest of the chain, from the gains the later stages
// published after their last run: the previous block's, once it has passed
// them (kMarkLimitingDone follows the last of them). Without that wait the block
// would read whichever earlier block happened to be there, and the output
// would depend on the number of processing threads.
template <bool Lqll>
float predictStaticGain(ChainRun<Lqll>& r, float* bassMix) {
  const ChainStages& s = *r.st;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  auto gain = [&](StageSlot slot) {
    const ChainStage* o = s.slots[slot];
    return o ? o->staticGain.load(std::memory_order_acquire) : 1.0f;
  };
  float g = on(kEnAgc) ? 1.125f * gain(kSlotAgc) : 1.125f;
  float b = 1.0f;
  struct Factor { StageEnable enable; StageSlot slot; bool intoBass; };
  static constexpr Factor kBefore[] = {
      {kEnSeparateAgc, kSlotAgc, false},   {kEnLegacyBassBoost, kSlotLegacyBassBoost, true},
      {kEnOldMultiband, kSlotMb2, false},  {kEnEqualizer, kSlotEq0, true},
      {kEnBassMultiband, kSlotMultibandBass, true}, {kEnKorb, kSlotKorbEq0, true},
      {kEnIcn2, kSlotIcn2, true},
  };
  for (const Factor& f : kBefore) {
    if (!on(f.enable)) continue;
    g *= gain(f.slot);
    if (f.intoBass) b *= gain(f.slot);
  }
  const BlockControls& k = r.chain->settings.controls;
  if (k.multiband1On) g *= gain(kSlotMultiband1);
  if (k.multiband2On) g *= gain(kSlotMultiband2);
  static constexpr Factor kAfter[] = {
      {kEnPostAgc1, kSlotPostAgc1, false}, {kEnPostAgc2, kSlotPostAgc2, false},
      {kEnSb2, kSlotSb2, true}, {kEnSb1, kSlotSingleband, true},
  };
  float c = g;
  for (const Factor& f : kAfter) {
    if (!on(f.enable)) continue;
    c *= gain(f.slot);
    if (f.intoBass) b *= gain(f.slot);
  }
  *bassMix = b;
  return c;
}

template <bool Lqll>
void runIcn1(ChainRun<Lqll>& r) {
  r.bassMixGain = 1.0f;
  if (r.referenceFlag && r.interleave) {
    r.fw->blockOrder.waitPast(r.thread, kMarkGainsPublished, 0);
    const float c = predictStaticGain(r, &r.bassMixGain);
    r.reference = claim_ss(r.chain->pool);
    if (r.reference) {
      for (int32_t i = 0; i < r.n; ++i) {
        r.reference[i] = c * r.interleave[2 * i];
        r.reference[kRow + i] = c * r.interleave[2 * i + 1];
      }
    }
    r.toggle = 0;
  }
  // Hand-over: the AGC output becomes the chain's signal.
  if (r.agcRan && r.agcOut) {
    release_ss(r.chain->pool, &r.interleave);
    r.interleave = r.agcOut;
    r.agcOut = nullptr;
  }
}

// Every pair (a, b) of n interleaved pairs becomes (a x p + b x q, a x p - b x q).
void matrixPairs(float* pairs, int32_t n, float p, float q) {
  for (int32_t i = 0; i < n; ++i) {
    const float a = pairs[2 * i], b = pairs[2 * i + 1];
    pairs[2 * i] = a * p + b * q;
    pairs[2 * i + 1] = a * p - b * q;
  }
}

// AG: drive, the separate bass and highs AGC into a fresh interleave
// buffer, the optional mid/side form, then the AGC from the interleave
// buffer (which keeps the AGC input for the reference copy) into its output
// buffer; the matrix form is left again with the side scaled by "AgMatSte".
template <bool Lqll>
void runAgc(ChainRun<Lqll>& r, ChainStage* agc) {
  ProcessingChain<Lqll>& c = *r.chain;
  r.agcOut = claim_ss(c.pool);
  if (!r.agcOut || !r.interleave) {
    if (r.agcOut) release_ss(c.pool, &r.agcOut);
    return;
  }
  if (r.set->agcDrive != 1.0f) {
    for (int32_t i = 0; i < 2 * r.n; ++i) r.interleave[i] *= r.set->agcDrive;
  }
  if (r.set->enables[kEnSeparateAgc]) {
    float* separated = claim_ss(c.pool);
    if (separated) {
      StageCall call = callFor(r, r.interleave, separated, 1);
      AgcStage* kind = r.st->kinds[kSlotAgc].agc;
      if (kind) {
        kind->processGain(call);
      } else {
        agc->process(call);
      }
      release_ss(c.pool, &r.interleave);
      r.interleave = separated;
    }
    r.toggle = 0;
  }
  if (r.set->agcMatrix) matrixPairs(r.interleave, r.n, 0.5f, 0.5f);
  runObject(r, agc, r.interleave, r.agcOut, 1);
  r.toggle = 0;
  if (r.set->agcMatrix) {
    matrixPairs(r.interleave, r.n, 1.0f, 1.0f);
    matrixPairs(r.agcOut, r.n, 1.0f, r.set->agcMatrixStereo);
  }
  r.agcRan = 1;
}

// An emphasis pass around a multiband compressor: the time constant (and
// for Multiband 1 the upper frequency) into the filter, then the filter
// over the rows as one frame each.
template <bool Lqll>
void runMultibandEmphasis(ChainRun<Lqll>& r, int32_t filter, float tau, float upTo, float* rows) {
  HighsRcFilter* f = r.st->multibandEmphasis[filter];
  f->rcMicroseconds = tau;
  if (filter < 2) f->upperLimit = upTo;
  runEmphasisFilter(*f, &r.chain->workspace[0], *r.g, rows, rows, r.channels, &r.toggle,
                    kEmphasisGainOnly);
}

// Swaps the rows of two buffers, channels in toggle order.
template <bool Lqll>
void swapRows(ChainRun<Lqll>& r, float* a, float* b) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) {
    const int32_t ch = r.toggle ? c - 1 - k : k;
    std::swap_ranges(a + ch * kRow, a + ch * kRow + r.n, b + ch * kRow);
  }
  r.toggle ^= 1;
}

// Multiband 2 in the parallel branch and the mix of the two results:
// main = m x Multiband 2 + (1 - m) x Multiband 1.
template <bool Lqll>
void runParallelBranch(ChainRun<Lqll>& r, float* copy, bool gateOpen) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  float* main = r.b->main;
  swapRows(r, main, copy);  // main: the stage input, copy: Multiband 1's result
  feedTap(r, kTapMb2In, main);
  ChainStage* mb2 = s.slots[kSlotMultiband2];
  if (!(k.multiband2On && gateOpen && mb2)) {
    feedTap(r, kTapMb2Out, main);
    return;
  }
  const float tau = r.set->mb2Preemphasis;
  if (tau > 0.0f && !k.combineOn) runMultibandEmphasis(r, 2, tau, -1.0f, main);
  StageCall call = callFor(r, main, main, 0);
  CompressorInputs inputs = compressorInputs(r);
  inputs.combineFrom = r.combine ? &c.bandRecordCopy : nullptr;
  runCompressor(mb2, s.kinds[kSlotMultiband2].compressor, call, inputs);
  r.toggle = 0;
  if (tau > 0.0f) runMultibandEmphasis(r, 3, tau, -1.0f, main);
  feedTap(r, kTapMb2Out, main);
  const float m = r.set->parallelMix;
  const int32_t channels = std::min(r.channels, 2);
  for (int32_t j = 0; j < channels; ++j) {
    const int32_t ch = r.toggle ? channels - 1 - j : j;
    float* x = main + ch * kRow;
    const float* y = copy + ch * kRow;
    for (int32_t i = 0; i < r.n; ++i) x[i] = m * x[i] + (1.0f - m) * y[i];
  }
  r.toggle ^= 1;
}

// Multiband 1 under the loudness link: the block is divided by the link
// scale before the compressor and multiplied back after it; its loudness
// then sets a gain that keeps the short-term loudness below the threshold,
// and the controller's tracker gets the link's values. A controller gain
// that is not a positive finite number would divide the block by zero and
// carry infinities down the chain: the link then stays out of this block
// (false), as if it were off, and its state keeps its values.
// A slot holding no controller answers the controller's neutral values.
template <bool Lqll>
bool runLinkedMultiband(ChainRun<Lqll>& r, LoudnessController* controller, ChainStage* mb1,
                        StageCall& call, const CompressorInputs& inputs) {
  ChainStages& s = *r.st;
  float* main = r.b->main;
  const float g = controller ? controller->linkGain() : 1.0f;
  if (!(g > 0.0f && g < kLinkGainLimit)) return false;
  const float scale = prepareLoudnessLink(s.linkState, g);
  scaleRows(r, main, 1.0f / scale);
  runCompressor(mb1, s.kinds[kSlotMultiband1].compressor, call, inputs);
  scaleRows(r, main, scale);
  const float level = controller ? controller->measureLoudness(callFor(r, main, main, 0)) : 0.0f;
  const float seconds = static_cast<float>(r.g->advance) / r.g->sampleRate;
  const LoudnessLinkGains gains = finishLoudnessLink(s.linkState, r.set->loudnessLink, level, seconds, g);
  scaleRows(r, main, gains.gain);
  r.toggle ^= 1;  // this pass keeps the channel order of the one before
  if (controller) controller->trackLevel(gains);
  return true;
}

// MB3: Multiband 1 between its emphasis filters, its band record copied
// for this block's Multiband 2 before kMarkBandRecordCopied lets the next block at it;
// with the parallel switch, Multiband 2 then runs on the saved stage input
// and the two results are mixed.
template <bool Lqll>
void runMb3(ChainRun<Lqll>& r, const ChainStep& step) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  const bool gateOpen = !hearCuts(r, step.hear) && !r.bypass;
  float* main = r.b->main;
  float* copy = nullptr;
  if (r.parallel) {
    copy = claim_ss(c.pool);
    if (copy) copyRows(r, main, copy);
  }
  feedTap(r, kTapMb1In, main);
  ChainStage* mb1 = s.slots[kSlotMultiband1];
  CompressorStage* mb1Compressor = s.kinds[kSlotMultiband1].compressor;
  ChainStage* bs412 = Lqll ? nullptr : s.slots[kSlotBs412];
  LoudnessController* controller = Lqll ? nullptr : s.kinds[kSlotBs412].loudness;
  bool linked = false;
  if (k.multiband1On && gateOpen && mb1) {
    const float tau = r.set->mb1Preemphasis;
    if (tau > 0.0f) runMultibandEmphasis(r, 0, tau, r.set->mb1PreemphasisUpTo, main);
    linked = bs412 && k.bs412Final && r.set->bs412R128 && r.set->loudnessLink.useMultiband;
    StageCall call = callFor(r, main, main, 0);
    CompressorInputs inputs = compressorInputs(r);
    inputs.combineInto = r.combine && mb1Compressor ? &mb1Compressor->bandRecord : nullptr;
    if (linked) linked = runLinkedMultiband(r, controller, mb1, call, inputs);
    if (!linked) runCompressor(mb1, mb1Compressor, call, inputs);
    r.toggle = 0;
    if (tau > 0.0f && !k.combineOn) runMultibandEmphasis(r, 1, tau, r.set->mb1PreemphasisUpTo, main);
  }
  if (controller && !linked) controller->resetLinkOutputs();
  // The shared record is rewritten by the next block's Multiband 1 as soon
  // as this block passes kMarkBandRecordCopied; this block's Multiband 2 reads its copy.
  if (mb1) c.bandRecordCopy = mb1Compressor ? mb1Compressor->bandRecord : BandRecord{};
  feedTap(r, kTapMb1Out, main);
  r.fw->blockOrder.waitStage(r.thread, kMarkBandRecordCopied, kMarkBandRecordCopied, 0);
  if (copy) {
    runParallelBranch(r, copy, gateOpen);
    release_ss(c.pool, &copy);
  }
}

template <bool Lqll>
void runMb2Series(ChainRun<Lqll>& r, const ChainStep& step) {
  if (r.parallel) return;
  ProcessingChain<Lqll>& c = *r.chain;
  feedTap(r, kTapMb2In, r.b->main);
  ChainStage* mb2 = r.st->slots[kSlotMultiband2];
  if (c.settings.controls.multiband2On && mb2 && !hearCuts(r, step.hear) && !r.bypass) {
    const float tau = r.set->mb2Preemphasis;
    if (tau > 0.0f && !c.settings.controls.combineOn) runMultibandEmphasis(r, 2, tau, -1.0f, r.b->main);
    StageCall call = callFor(r, r.b->main, r.b->main, 0);
    CompressorInputs inputs = compressorInputs(r);
    inputs.combineFrom = r.combine ? &c.bandRecordCopy : nullptr;
    runCompressor(mb2, r.st->kinds[kSlotMultiband2].compressor, call, inputs);
    r.toggle = 0;
    if (tau > 0.0f) runMultibandEmphasis(r, 3, tau, -1.0f, r.b->main);
  }
  feedTap(r, kTapMb2Out, r.b->main);
}

// One run of a framed filter object over the rows of a buffer, a plain
// stage when the object is no framed filter.
template <bool Lqll>
void runFilter(ChainRun<Lqll>& r, ChainStage* object, FramedFilterStage* filter, float* rows,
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
template <bool Lqll>
void runFramedFilter(ChainRun<Lqll>& r, ChainStage* object, FramedFilterStage* filter, float* rows,
                     float cutoff, uint8_t highPass, uint8_t* toggle) {
  FilterRequest request;
  request.lowpassHz = cutoff;
  request.highPass = highPass;
  runFilter(r, object, filter, rows, request, toggle);
}

// The FFT low-pass before the processing: never below 16 kHz, 250 Hz above
// the block's cut-off; not while the low-pass difference is listened to.
template <bool Lqll>
void runEarlyLowpass(ChainRun<Lqll>& r, ChainStage* object, FramedFilterStage* filter) {
  if (r.set->lowpassDiff) return;
  const float cutoff = std::max(16000.0f, r.lowpassCutoff + 250.0f);
  runFramedFilter(r, object, filter, r.b->main, cutoff, 0, &r.toggle);
}

// LP ETC: the pre-filter over the main buffer (listening to one difference
// drops the other filter) and, low-pass only, over the reference copy;
// then the second pre-filter, which runs here only with SB1 on and ILDP
// off and is otherwise left to LP2 ETC.
template <bool Lqll>
void runPrefilters(ChainRun<Lqll>& r, ChainStage* object, FramedFilterStage* filter) {
  ChainStages& s = *r.st;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  const float fc = r.lowpassCutoff;
  float* main = r.b->main;
  float* reference = r.referenceFlag ? r.reference : nullptr;
  beginDiffListen(r.chain->differenceBlock, main, r.inputDiff);
  const float cutoff = r.inputDiff && !r.set->lowpassDiff ? kNoLowPass : fc;
  const uint8_t highPass = on(kEnHighPass) && (r.set->highpassDiff || !r.inputDiff);
  runFramedFilter(r, object, filter, main, cutoff, highPass, &r.toggle);
  uint8_t second = 0;
  if (!r.inputDiff) runFramedFilter(r, object, filter, reference, cutoff, 0, &second);
  endDiffListen(r.chain->differenceBlock, main);
  if (!on(kEnHighPass) || !on(kEnLateHighPass)) return;
  if (!on(kEnSb1) || on(kEnIldp)) {
    r.deferredPrefilter = 1;
    return;
  }
  ChainStage* late = s.slots[kSlotFftLp2];
  FramedFilterStage* lateFilter = s.kinds[kSlotFftLp2].filter;
  runFramedFilter(r, late, lateFilter, main, fc + 500.0f, 1, &r.toggle);
  second = 0;
  runFramedFilter(r, late, lateFilter, reference, fc + 500.0f, 1, &second);
}

// LP2 ETC: the second pre-filter that LP ETC deferred, on the main buffer
// only (the reference copy is gone by now).
template <bool Lqll>
void runLatePrefilter(ChainRun<Lqll>& r, ChainStage* object, FramedFilterStage* filter) {
  if (!r.deferredPrefilter || r.inputDiff) return;
  runFramedFilter(r, object, filter, r.b->main, r.lowpassCutoff + 500.0f, 1, &r.toggle);
}

// A diverging ICN3 run must not carry huge values down the chain: every
// sample not strictly inside +-4e8 (NaN included) becomes 0.
void guardIcn3(float* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (!(x[i] > -4.0e8f && x[i] < 4.0e8f)) x[i] = 0.0f;
  }
}

// ICN3 runs per channel against the reference copy (FFT orders above 9);
// the copy is returned whenever it was made.
template <bool Lqll>
void runIcn3(ChainRun<Lqll>& r, const ChainStep& step, ChainStage* object) {
  if (!r.referenceFlag) return;
  if (r.reference && object && !hearCuts(r, step.hear) && r.g->order > 9) {
    for (int32_t ch = 0; ch < std::min(r.channels, 2); ++ch) {
      float* x = r.b->main + ch * kRow;
      StageCall call = callFor(r, x, x, 0);
      call.channels = 1;
      call.reference = r.reference + ch * kRow;
      object->process(call);
      guardIcn3(x, r.n);
    }
  }
  r.toggle = 0;
  if (r.reference) release_ss(r.chain->pool, &r.reference);
}

// A BS.412 pass or the final measurement on the block as interleaved pairs
// (a mono block as (x, x), back as the mean), with the pass switch; an
// object that is no controller runs as a plain stage.
template <bool Lqll>
void runBs412Pass(ChainRun<Lqll>& r, bool finalMeasurement) {
  ChainStage* object = r.st->slots[kSlotBs412];
  if (!object || !r.interleave) return;
  LoudnessController* controller = r.st->kinds[kSlotBs412].loudness;
  float* main = r.b->main;
  if (r.n > 0) interleaveRows(r, main, r.interleave);
  StageCall call = callFor(r, r.interleave, r.interleave, 1);
  const uint8_t passOn = r.set->enables[kEnBs412];
  if (!controller) {
    object->process(call);
  } else if (finalMeasurement) {
    controller->measureFinal(call, passOn);
  } else {
    controller->limitPower(call, passOn);
  }
  r.toggle = 0;
  if (r.n > 0) splitPairs(r, r.interleave, main);
}

// The first framed low-pass on the main buffer when the block's cut-off
// lies above the pass cut-off (never for a pass cut-off of 100,000 Hz).
template <bool Lqll>
void runFramedLowpass(ChainRun<Lqll>& r, float passCutoff, float* rows) {
  r.passCutoff = passCutoff;
  if (!(r.lowpassCutoff > passCutoff)) return;
  ProcessingChain<Lqll>& c = *r.chain;
  FftBlock* lp = c.framedLowpass[0];
  lp->sampleRate = r.g->sampleRate;
  lp->setSize(r.g->order, 0, 8);
  lp->settings->upperEdge = passCutoff;
  lp->settings->lowerEdge = -1.0f;
  lp->slopeSize = r.set->lowpassSlopeOn ? r.set->lowpassSlopeSize : 0.0f;
  lp->slopePlacement = r.set->lowpassSlopePlacement;
  processFrameBatch(lp, &c.workspace[0], rows, std::min(r.channels, 2), &r.toggle);
}

// One overlap block as an FFT filter on a buffer, real weights only.
template <bool Lqll>
void runOutputFilter(ChainRun<Lqll>& r, HighsRcFilter* filter, const EmphasisSettings& settings,
                     float* rows) {
  if (!filter) return;
  applyEmphasisSettings(*filter, settings);
  runEmphasisFilter(*filter, &r.chain->workspace[0], *r.g, rows, rows, r.channels, &r.toggle,
                    kEmphasisGainOnly);
}

// The filters of a plain audio output: the framed low-pass, then each
// output FFT filter that is on.
template <bool Lqll>
void runPlainOutputFilters(ChainRun<Lqll>& r, float passCutoff, float* rows) {
  ChainStages& s = *r.st;
  runFramedLowpass(r, passCutoff, rows);
  for (int32_t f = 0; f < 2; ++f) {
    if (s.outputFilters[f].enable) runOutputFilter(r, r.chain->outputFilters[f], s.outputFilters[f], rows);
  }
}

// Stage 412-2: the final BS.412 measurement, kMarkMpxPower (a wait after a block
// whose pass used the shared clipper), the hear gate that sends the block
// straight to END, then the preparation of the main buffer for the first
// output pass by output kind.
template <bool Lqll>
void run412Two(ChainRun<Lqll>& r, const ChainStep& step) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  if (k.bs412Final) runBs412Pass(r, true);
  // The switch is a hand-off to whichever block reaches this stage next,
  // while the block that set it may still be in its output passes: taking
  // and clearing it in one exchange never loses a set that lands in between.
  // It only decides whether to wait, never what a sample becomes.
  BlockOrder& order = r.fw->blockOrder;
  if (s.outputPathSwitch.exchange(0, std::memory_order_relaxed)) {
    order.waitStage(r.thread, kMarkMpxPower, kMarkMpxPower, 0);
  } else {
    order.signalStage(r.thread, kMarkMpxPower, 0);
  }
  r.outputPathGain = 1.0f;
  r.endClipper = c.local[kLocalClipperF];
  s.publishedCompositeClip.store(c.local[kLocalCompositeClip0], std::memory_order_release);
  if (hearCuts(r, step.hear)) {
    r.toEnd = 1;
    return;
  }
  if (r.bypass) return;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  if (k.fmOn) {
    ChainStage* delay = s.slots[kSlotOutputDelay];
    if (delay && delay->enable) runObject(r, delay, r.b->main, r.b->main, 0);
    runFramedLowpass(r, r.set->fmLowpassOn ? r.set->fmLowpassHz : kNoLowPass, r.b->main);
  }
  if (k.amOn) {
    runFramedLowpass(r, r.set->amLowpassOn ? r.set->amLowpassHz : kNoLowPass, r.b->main);
    ChainStage* remover = c.local[kLocalLateFilter];
    if (remover && on(kEnAmMono) && r.channels == 2 && !s.phaseRemoverEarly[0] &&
        !s.phaseRemoverEarly[1]) {
      runObject(r, remover, r.b->main, r.b->main, 0);
    }
  }
  if (!k.fmOn && !k.amOn) runPlainOutputFilters(r, r.set->earlyLowpass ? r.set->earlyLowpassHz : kNoLowPass, r.b->main);
  if (k.fmOn || k.amOn) {
    r.mpxFlag = 1;
    if (on(kEnOutputFft)) runOutputFilter(r, c.outputOverlap[0], s.outputFftFilter, r.b->main);
  }
}

// Clean-up of a pass buffer: a value that is NaN or not strictly inside
// +-4e27 becomes 0; the rest is held within +-3.9e27, on both sides.
template <bool Lqll>
void cleanPassBuffer(ChainRun<Lqll>& r, float* buffer) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) {
    float* x = buffer + (r.toggle ? c - 1 - k : k) * kRow;
    for (int32_t i = 0; i < r.n; ++i) {
      const float v = x[i];
      const bool valid = v > -4.0e27f && v < 4.0e27f;
      x[i] = valid ? std::clamp(v, -3.9e27f, 3.9e27f) : 0.0f;
    }
  }
  r.toggle ^= 1;
}

// (a, b) becomes ((a + b) x f, (a - b) x f) on every frame of both rows.
void sumAndDifference(float* rows, int32_t n, float f) {
  float* a = rows;
  float* b = rows + kRow;
  for (int32_t i = 0; i < n; ++i) {
    const float x = a[i], y = b[i];
    a[i] = (x + y) * f;
    b[i] = (x - y) * f;
  }
}

// One call of a final clipper from `in` into `out`, with the marks of its
// two halves.
template <bool Lqll>
void runClipper(ChainRun<Lqll>& r, ChainStage* clipper, float* in, float* out, int32_t wait,
                int32_t set) {
  if (!clipper) return;
  StageCall call = callFor(r, in, out, 0);
  call.binding = {&r.fw->blockOrder, r.thread, wait, set, 0};
  clipper->process(call);
}

// The final clipper of a pass on a scratch copy of the pass buffer. Pass 1
// may clip in mid/side form (AM stereo): two calls of engine F with a
// half-level left/right conversion between them. A streaming pass whose
// engine asks for the shared clipper uses it in block order instead.
template <bool Lqll>
void clipPass(ChainRun<Lqll>& r, int32_t pass, bool multipath, float* buffer) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  float* scratch = claim_ss(c.pool);
  if (!scratch) return;
  if (r.midSide) {
    sumAndDifference(buffer, r.n, 0.5f);
    copyRows(r, buffer, scratch);
    runClipper(r, c.local[kLocalClipperF], scratch, buffer, kMarkClipperFirstHalf,
               kMarkClipperFirstHalfDone);
    sumAndDifference(scratch, r.n, 0.5f);
    sumAndDifference(buffer, r.n, 0.5f);
    runClipper(r, c.local[kLocalClipperF], scratch, buffer, kMarkClipperMidSide,
               kMarkClipperMidSideDone);
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t i = 0; i < r.n; ++i) buffer[ch * kRow + i] = 2.0f * scratch[ch * kRow + i];
    }
  } else {
    copyRows(r, buffer, scratch);
    ChainStage* shared = s.slots[kSlotSharedClipper];
    if (!multipath && s.useSharedClipper && shared) {
      s.outputPathSwitch.store(1, std::memory_order_relaxed);
      r.fw->blockOrder.waitStage(r.thread, kMarkSharedClipperFree, kMarkSharedClipperEntered, 0);
      runClipper(r, shared, scratch, buffer, kMarkSharedClipper, kMarkSharedClipperDone);
      r.fw->blockOrder.signalStage(r.thread, kMarkOutputPassesDone, 0);
      r.endClipper = shared;
    } else {
      runClipper(r, c.local[pass == 1 ? kLocalClipperF : kLocalClipperF5], scratch, buffer,
                 pass == 1 ? kMarkClipperFirstHalf : kMarkClipperSecondPass,
                 pass == 1 ? kMarkClipperFirstHalfDone : kMarkClipperSecondPassDone);
    }
  }
  release_ss(c.pool, &scratch);
}

// The final peak remover of a pass (its composite clip stage, twice with
// a band limit between when the limit time is short), inside its own
// difference bracket; pass 1 first scales the block for it when asked.
template <bool Lqll>
void removePeaks(ChainRun<Lqll>& r, int32_t pass, float* buffer) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  const float x = s.compositeLevel;
  if (pass == 1 && !k.secondPass && k.control12 && k.control13 != 1.0f) {
    r.outputPathGain = 1.0f / x;
    scaleRows(r, buffer, k.control13 * x);
  }
  ChainStage* stage = c.local[pass == 1 ? kLocalCompositeClip0 : kLocalCompositeClip1];
  if (!stage) return;
  beginDiffListen(c.differenceBlock, buffer, r.set->hardLimitDiff);
  if (pass == 1 && r.midSide) {
    sumAndDifference(buffer, r.n, 1.0f);
    if (c.local[kLocalCompositeClip2]) runObject(r, c.local[kLocalCompositeClip2], buffer, buffer, 0);
    runObject(r, stage, buffer, buffer, 0);
    sumAndDifference(buffer, r.n, 0.5f);
  } else {
    runObject(r, stage, buffer, buffer, 0);
    if (r.set->hardLimitTime < 100.0f) {
      runFramedFilter(r, c.local[kLocalOutputFft], c.localKinds[kLocalOutputFft].filter, buffer,
                      r.passCutoff + 500.0f, 0, &r.toggle);
      runObject(r, stage, buffer, buffer, 0);
    }
  }
  endDiffListen(c.differenceBlock, buffer);
}

// Pass 2 filters output buffer C as 412-2 filtered the main buffer.
template <bool Lqll>
void preparePassTwo(ChainRun<Lqll>& r, bool multipath, float* buffer) {
  ChainStages& s = *r.st;
  const BlockControls& k = r.chain->settings.controls;
  const bool fmPath = (k.processingMode == 4 || k.processingMode == 5) && k.fmOn && r.set->fmLowpassOn;
  const float cutoff = fmPath ? r.set->fmLowpassHz : (r.set->earlyLowpass ? r.set->earlyLowpassHz : kNoLowPass);
  runPlainOutputFilters(r, cutoff, buffer);
  if (multipath && r.set->enables[kEnOutputFft]) {
    runOutputFilter(r, r.chain->outputOverlap[0], s.outputFftFilter, buffer);
  }
}

// The block-wide emphasis filter of an overlap block over a buffer.
template <bool Lqll>
void runBlockWideFilter(ChainRun<Lqll>& r, HighsRcFilter* filter, float* rows) {
  runEmphasisFilter(*filter, &r.chain->workspace[0], *r.g, rows, rows, r.channels, &r.toggle,
                    kEmphasisBlockWide);
}

// The pre-emphasis fields of the overlap blocks for this block: without a
// pre-emphasis switch the blocks follow the FM-enabled byte and the output
// time constant; with one, they take the AM curve or the pre-emphasis time
// of O1's settings, and O2 and O6 the output time constant. With the
// 412-1B byte the block is pre-emphasised here (O1); 412-1B takes it off
// around its BS.412 pass.
template <bool Lqll>
void setUpOverlapBlocks(ChainRun<Lqll>& r) {
  ChainStages& s = *r.st;
  const BlockControls& k = r.chain->settings.controls;
  HighsRcFilter* const* o = s.overlaps;
  const bool pre = k.fmPreEmphasis || k.amPreEmphasis;
  s.preEmphasis.choice = r.set->preEmphasisChoice;  // the first word of O1's to O4's settings
  if (!pre) {
    for (int32_t b : {kO1, kO5, kO7, kO8, kO9}) {
      o[b]->amPreEmphasis = 0;
      o[b]->rcMode = r.set->fmEnabled;
    }
    for (int32_t b : {kO1, kO5, kO7, kO8}) o[b]->rcMicroseconds = s.outputTimeConstant;
  } else {
    s.endEmphasis.choice = r.set->preEmphasisChoice;  // the first word of O5's and O7's settings
    for (int32_t b : {kO1, kO4, kO5, kO7, kO8, kO9}) {
      o[b]->amPreEmphasis = k.amPreEmphasis;
      o[b]->rcMode = 0;
    }
    for (int32_t b : {kO2, kO6}) {
      o[b]->rcMode = s.timeConstantInUse;
      o[b]->rcMicroseconds = s.outputTimeConstant;
    }
  }
  o[kO3]->amPreEmphasis = o[kO1]->amPreEmphasis;
  o[kO3]->rcMode = o[kO1]->rcMode;
  const uint8_t npl = pre && k.fmPreEmphasis ? r.set->deemphasisNonPhaseLinear : 0;
  o[kO5]->nonPhaseLinear = npl;
  o[kO6]->nonPhaseLinear = npl;
  if (k.bs412B) runBlockWideFilter(r, o[kO1], r.b->main);
}

// 412-1B and C/L run (with their labels) when the block has two output
// passes or the BS.412 pass sits late; otherwise the chain goes from FC
// straight to 412-2 with output C marked as the FM-output flag says.
template <bool Lqll>
bool lateBs412(const ChainRun<Lqll>& r) {
  const BlockControls& k = r.chain->settings.controls;
  return k.bs412Final && k.bs412Location != 0;
}

// 412-1B: the BS.412 pass on the block, with the pre-emphasis taken off
// around it when the 412-1B byte asks (the bypass goes to the controller).
template <bool Lqll>
void run412OneB(ChainRun<Lqll>& r) {
  ChainStages& s = *r.st;
  const BlockControls& k = r.chain->settings.controls;
  if (r.passes != 2 && !lateBs412(r)) {
    if (r.b->flagC) *r.b->flagC = r.fmOutput;
    s.secondOutput = 0;
    r.skipClStage = 1;
    return;
  }
  writeLabel(r, "Chain_HQ PC 412-1B");
  if (!lateBs412(r)) return;
  float* main = r.b->main;
  if (k.bs412B) runBlockWideFilter(r, s.overlaps[kO3], main);
  runBs412Pass(r, false);
  if (k.bs412B) runBlockWideFilter(r, s.overlaps[kO1], main);
}

// C/L: output flags, and output C of a two-pass block brought from the
// pre-emphasised form to its own emphasis by the END block's filters.
template <bool Lqll>
void runClStage(ChainRun<Lqll>& r) {
  ChainStages& s = *r.st;
  r.clFlag = 0;
  if (r.skipClStage) return;
  writeLabel(r, "Chain_HQ PC C/L");
  if (r.b->flagC) *r.b->flagC = r.fmOutput;
  s.secondOutput = r.passes == 2;
  float* outC = r.b->outC;
  if (r.passes != 2 || !r.g2 || !outC) return;
  runBlockWideFilter(r, s.overlaps[kO8], outC);
  if (s.overlaps[kO2]->rcMode) {
    runBlockWideFilter(r, s.overlaps[kO2], outC);
    r.clFlag = 1;
  }
}

// One output pass: label, stereo reduction, pass gain and final clipper
// while the block is clipped here; then the low-pass after the clip, the
// final peak remover, the FFT filter after the clip, the clean-up and (pass
// 1) the MPX stage in block order.
template <bool Lqll>
void runPass(ChainRun<Lqll>& r, int32_t pass, float* buffer) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  const BlockControls& k = c.settings.controls;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  const bool multipath = pass == 1 ? (k.fmOn || k.amOn)
                                   : ((k.processingMode == 4 || k.processingMode == 5) && k.fmOn);
  if (r.bypass) {
    cleanPassBuffer(r, buffer);
    return;
  }
  if (pass == 2) preparePassTwo(r, multipath, buffer);
  if (pass == 1) r.midSide = on(kEnAmStereo) && r.channels == 2 && !k.secondPass;
  if (on(kEnCompositeClip)) {
    writeLabel(r, multipath ? "Multipath Stereo" : "Streaming Stereo");
    ChainStage* filter = c.local[multipath ? kLocalMultipathFilter : kLocalStreamingFilter];
    if (filter && filter->enable) {
      beginDiffListen(c.differenceBlock, buffer, filter->difference);
      if (r.channels > 1) runObject(r, filter, buffer, buffer, 0);
      endDiffListen(c.differenceBlock, buffer);
    }
    if (pass == 1 && k.bs412Final) {
      const float g = r.set->bs412R128 ? 1.0f / r.set->bs412TruePeak
                                  : 75.0f / std::max(75.0f - (1.0f / s.compositeLevel) * (75.0f - r.set->bs412MaxDeviation), 0.0001f);
      if (g != 1.0f) scaleRows(r, buffer, g);
    } else if (pass == 2) {
      const float a = k.bs412Final ? 0.0f : s.outputGainA;
      const float b = multipath ? 1.0f : s.outputGainB;
      const float g = (1.0f + a) * b;
      if (g != 1.0f) scaleRows(r, buffer, g);
    }
    clipPass(r, pass, multipath, buffer);
  }
  if (multipath && !(r.lowpassCutoff < r.passCutoff)) {
    FftBlock* lp = c.framedLowpass[1];
    lp->sampleRate = r.g->sampleRate;
    lp->setSize(r.g->order, 0, 8);
    processFrameBatch(lp, &c.workspace[0], buffer, std::min(r.channels, 2), &r.toggle);
  }
  const float v = k.secondPass ? 1.0f : s.compositeLevel;
  if (on(kEnHardLimit)) removePeaks(r, pass, buffer);
  if (pass == 1) s.compositeGain.store(v, std::memory_order_relaxed);
  if (multipath && on(kEnOutputFft)) runOutputFilter(r, c.outputOverlap[1], s.outputFftFilter, buffer);
  cleanPassBuffer(r, buffer);
  ChainStage* mpx = s.slots[kSlotMpxClipper];
  if (pass == 1 && r.mpxFlag && mpx && mpx->enable && s.outputMode <= 3) {
    r.fw->blockOrder.waitStage(r.thread, kMarkMpxStage, kMarkMpxStage, 0);
    StageCall call = callFor(r, buffer, buffer, 0);
    ClipperStage* clipper = s.kinds[kSlotMpxClipper].clipper;
    if (clipper) {
      clipper->processMpx(call);
    } else {
      mpx->process(call);
    }
  }
}

// The output passes: the main buffer, then output buffer C when two passes
// run; both lanes then close the output section.
template <bool Lqll>
void runOutputPasses(ChainRun<Lqll>& r) {
  if (r.toEnd) return;
  runPass(r, 1, r.b->main);
  if (r.passes == 2 && r.b->outC) {
    runPass(r, 2, r.b->outC);
    if (r.b->flagC) *r.b->flagC = 1;
  }
  r.st->publishedCompositeClip.store(r.chain->local[kLocalCompositeClip0], std::memory_order_release);
  r.fw->blockOrder.signalStage(r.thread, kMarkOutputPassesDone, 1);
  r.fw->blockOrder.signalStage(r.thread, kMarkOutputPassesDone, 0);
}

// END: publishes the block's clipper, applies the output gains, derives
// outputs C and D, returns the interleave buffer and makes the last waits.
template <bool Lqll>
void runEnd(ChainRun<Lqll>& r) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  BlockOrder& order = r.fw->blockOrder;
  s.publishedClipper.store(r.endClipper, std::memory_order_release);
  order.waitStage(r.thread, kMarkEnd, kMarkEnd, 0);
  writeLabel(r, "Chain_HQ PC END");
  if (s.outputGain != 1.0f) scaleRows(r, r.b->main, s.outputGain);
  if (r.outputPathGain != 1.0f) scaleRows(r, r.b->main, r.outputPathGain);
  feedTap(r, kTapEndOut1, r.b->main, 0);
  feedTap(r, kTapEndOut2, r.b->main, 1);
  const BlockControls& k = c.settings.controls;
  // The filters' pre-emphasis fields were set by the late filter section.
  auto filterWith = [&](HighsRcFilter* f, const float* from, float* to) {
    runEmphasisFilter(*f, &c.workspace[0], *r.g, from, to, r.channels, &r.toggle, kEmphasisEnd);
  };
  auto filterInto = [&](const float* from, float* to) { filterWith(s.overlaps[kO5], from, to); };
  uint8_t* flagC = r.b->flagC;
  uint8_t* flagD = r.b->flagD;
  float* outC = r.b->outC;
  float* outD = r.b->outD;
  if (k.endControl1 && outC && outD && flagC && flagD) {
    if (r.g1) {
      *flagC = 1;
      if (k.endControl2) {
        *flagD = 1;
        copyRows(r, r.b->main, outD);
      }
      filterInto(r.b->main, r.b->main);
    } else if (k.processingMode == 4) {
      *flagD = 1;
      copyRows(r, r.b->main, outD);
      copyRows(r, r.b->main, outC);
      *flagC = 1;
      filterInto(r.b->main, r.b->main);
    } else {
      *flagC = !k.endControl2;
      if (k.endControl2) {
        *flagD = 1;
        copyRows(r, r.b->main, outD);
        filterInto(r.b->main, r.b->main);
      } else {
        filterInto(r.b->main, outC);
      }
    }
  }
  if (r.clFlag && outC) filterWith(s.overlaps[kO6], outC, outC);
  if (r.g3 && outC && flagC) {
    if (!k.endControl1 && !*flagC) {
      copyRows(r, r.b->main, outC);
      *flagC = 1;
    }
    if (*flagC && (k.fmPreEmphasis || k.amPreEmphasis)) filterInto(outC, outC);
  }
  if (r.interleave) release_ss(c.pool, &r.interleave);
  if (!Lqll) order.waitStage(r.thread, kMarkEndDone, kMarkEndDone, 0);
}

// A stage of the microphone chain on the microphone rows. The gate works
// on exactly two microphone channels; other counts get a note, once per
// change of the condition rather than at every block.
template <bool Lqll>
void runMicStage(ChainRun<Lqll>& r, const ChainStep& step, ChainStage* object,
                 const StageKinds& kinds) {
  if (!r.b->mic) return;
  ChainStages& s = *r.st;
  if (step.slot == kSlotMicGate) {
    const bool odd = s.micChannels != 2;
    if (odd && !s.micGateNoteShown) {
      std::fprintf(stderr, "Noisegate for VOXIL is only supported for exactly 2 channels\n");
    }
    s.micGateNoteShown = odd;
  }
  StageCall call = callFor(r, r.b->mic, r.b->mic, 0);
  call.channels = std::clamp(s.micChannels, 1, 2);
  runCompressor(object, kinds.compressor, call, compressorInputs(r));
}

// Adds every active microphone to the programme at its fader position,
// level and balance, and updates its meters.
template <bool Lqll>
void mixMicrophones(ChainRun<Lqll>& r) {
  if (!r.b->mic) return;
  MicrophoneMix& m = r.st->microphones;
  const int32_t mics = std::clamp(r.st->micChannels, 1, 2);
  const int32_t programme = std::min(r.channels, 2);
  for (int32_t k = 0; k < mics; ++k) {
    const int32_t c = r.toggle ? mics - 1 - k : k;
    const float t = m.active[c] ? m.position * m.level[c] : 0.0f;
    float gains[2] = {t, t};
    if (programme >= 2) {
      gains[0] = t * std::min(1.0f, 1.0f - m.balance[c]);
      gains[1] = t * std::min(1.0f, 1.0f + m.balance[c]);
    }
    const float* mic = r.b->mic + c * kRow;
    float p = 0.0f;
    for (int32_t ch = 0; ch < programme; ++ch) {
      float* x = r.b->main + ch * kRow;
      for (int32_t i = 0; i < r.n; ++i) {
        x[i] = std::fma(gains[ch], mic[i], x[i]);
        p = std::max(p, std::fabs(mic[i]));
      }
    }
    const float u = t / 32768.0f;
    const float hold = m.reset[c] ? 0.0f : m.positionPeak[c];
    m.peak[c] = m.reset[c] ? std::max(p * u, 0.0f) : std::max(p * u, m.peak[c]);
    m.positionPeak[c] = std::max(hold, p * m.position / 32768.0f);
    m.reset[c] = 0;
  }
  r.toggle ^= 1;
}

// Hear position chosen by a place value the settings keep for the hear
// gate: table[place], or `other` for a value outside the table.
template <size_t N>
int16_t hearAtPlace(const int16_t (&table)[N], int32_t place, int16_t other) {
  return place >= 0 && place < static_cast<int32_t>(N) ? table[place] : other;
}

// One of the rows-wide loops of the bass and treble steps: `f(channel)` for
// every channel in toggle order; the toggle flips.
template <bool Lqll, typename F>
void eachChannel(ChainRun<Lqll>& r, F f) {
  const int32_t c = std::min(r.channels, 2);
  for (int32_t k = 0; k < c; ++k) f(r.toggle ? c - 1 - k : k);
  r.toggle ^= 1;
}

// The rows into a stage's spectrum history, before (`output` clear) or
// after its work; a stage that keeps none is not called.
template <bool Lqll>
void recordHistory(ChainRun<Lqll>& r, SpectrumHistoryStage* history, bool output) {
  if (!history) return;
  StageCall call = callFor(r, r.b->main, r.b->main, 0);
  const int32_t bins = std::min((1 << r.g->order) / 2, 64);
  if (output) {
    history->recordOutput(call, bins);
  } else {
    history->recordInput(call, bins);
  }
}

// The generated bass of a KORB place: the bands into scratch buffers, their
// sum high-passed relative to stage II's high-pass, mixed into the
// programme (and, scaled by the bass-mix gain, into the reference copy).
template <bool Lqll>
void runKorbBass(ChainRun<Lqll>& r, int32_t place, bool band1, bool band2) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  const KorbSettings& k = r.set->korb;
  ChainStage* bass = s.slots[kSlotKorb0 + 3 * place];
  const StageKinds& bassKinds = s.kinds[kSlotKorb0 + 3 * place];
  float* rows = r.b->main;
  recordHistory(r, bassKinds.history, false);
  float* buffers[2] = {band1 ? claim_ss(c.pool) : nullptr, band2 ? claim_ss(c.pool) : nullptr};
  for (int32_t band = 0; band < 2; ++band) {
    if (!buffers[band]) continue;
    StageCall call = callFor(r, rows, buffers[band], 0);
    if (bassKinds.generatedBass) {
      bassKinds.generatedBass->generate(call, band + 1, k.voiceEffect, c.voiceActivity);
    } else {
      bass->process(call);
    }
  }
  float* sum = buffers[0] ? buffers[0] : buffers[1];
  const float f = r.appliedHighPass;
  if (sum) {
    if (buffers[0] && buffers[1]) {
      eachChannel(r, [&](int32_t ch) { addScaled(sum + ch * kRow, buffers[1] + ch * kRow, 1.0f, r.n); });
    }
    if (f > 0.0f) {
      const float hz = f * k.highPassRatio;
      FilterRequest request;
      request.highPass = 1;
      request.highPassHz = hz;
      if (r.g->order > 10) {
        FilterRequest framed = request;
        framed.lowpassHz = kNoLowPass;
        framed.accurate = r.set->highPassAccurate;
        runFilter(r, s.slots[kSlotFftKorb0 + place], s.kinds[kSlotFftKorb0 + place].filter, sum,
                  framed, &r.toggle);
      }
      runFilter(r, s.slots[kSlotInputFilter1 + place], s.kinds[kSlotInputFilter1 + place].filter,
                sum, request, &r.toggle);
    }
    const uint8_t d = (k.band1Diff && buffers[0]) || (k.band2Diff && buffers[1]);
    const float g = r.bassMixGain;
    float* copy = r.referenceFlag ? r.reference : nullptr;
    beginDiffListen(c.differenceBlock, rows, d);
    eachChannel(r, [&](int32_t ch) {
      addScaled(rows + ch * kRow, sum + ch * kRow, Lqll || !k.legacyMix ? 1.0f : g, r.n);
      if (copy) addScaled(copy + ch * kRow, sum + ch * kRow, g, r.n);
    });
    endDiffListen(c.differenceBlock, rows);
    if (copy && d && r.hearOn) {
      eachChannel(r, [&](int32_t ch) {
        for (int32_t i = 0; i < r.n; ++i) copy[ch * kRow + i] = g * rows[ch * kRow + i];
      });
    }
  }
  for (int32_t band = 1; band >= 0; --band) {
    if (buffers[band]) release_ss(c.pool, &buffers[band]);
  }
  s.korbReference.store(f, std::memory_order_relaxed);
  recordHistory(r, bassKinds.history, true);
}

// The KORB equaliser: its raw boost is compressed, scaled and held above a
// floor, and the share that remains is metered.
template <bool Lqll>
void runKorbEqualizer(ChainRun<Lqll>& r, int32_t place) {
  ChainStages& s = *r.st;
  ProcessingChain<Lqll>& c = *r.chain;
  const KorbSettings& k = r.set->korb;
  ChainStage* eq = s.slots[kSlotKorbEq0 + 3 * place];
  ChainStage* engine = s.slots[kSlotKorbEngine0 + 3 * place];
  if (!eq || !engine) return;
  float* rows = r.b->main;
  beginDiffListen(c.differenceBlock, rows, k.equalizerDiff);
  const float floorShare = std::min(k.equalizerDrop, 0.99f);
  ScratchClaim dryClaim(c.pool), floorClaim(c.pool);
  float* dry = dryClaim.get();
  float* floor = floorClaim.get();
  if (dry && floor) {
    copyRows(r, rows, dry);
    StageCall call = callFor(r, rows, rows, 0);
    const bool redesign = s.korbRedesign.exchange(0, std::memory_order_relaxed) != 0;
    EqualizerStage* equalizer = s.kinds[kSlotKorbEq0 + 3 * place].equalizer;
    if (equalizer) {
      equalizer->equalize(call, redesign);
    } else {
      eq->process(call);
    }
    float middle[2] = {};
    eachChannel(r, [&](int32_t ch) {
      middle[ch] = splitBoost(rows + ch * kRow, dry + ch * kRow, floor + ch * kRow, floorShare, r.n);
    });
    call = callFor(r, rows, rows, 0);
    CompressorStage* compressor = s.kinds[kSlotKorbEngine0 + 3 * place].compressor;
    if (compressor) {
      compressor->compressAsPartner(call, compressorInputs(r), eq);
    } else {
      engine->process(call);
    }
    const float g = (1.0f - c.voiceActivity * k.voiceEffect) *
                    (floorShare + k.quickBoost * (k.equalizerStrength - 1.0f));
    const int32_t h = r.n / 2;
    for (int32_t ch = 0; ch < std::min(r.channels, 2); ++ch) {
      const float ratio = remainingBoost(middle[ch], rows[ch * kRow + h], floor[ch * kRow + h], g);
      std::atomic<float>& meter = s.korbMeter[ch];
      if (s.korbMeterReset[ch].exchange(0, std::memory_order_relaxed)) meter.store(1.0f, std::memory_order_relaxed);
      meter.store(std::max(meter.load(std::memory_order_relaxed), ratio), std::memory_order_relaxed);
    }
    eachChannel(r, [&](int32_t ch) {
      applyBoost(rows + ch * kRow, dry + ch * kRow, floor + ch * kRow, g, r.n);
    });
  }
  endDiffListen(c.differenceBlock, rows);
}

// A KORB stage at place 0, 1 or 2: it works only at the chain's KORB place,
// past the hear gate of its generated bass, without the bypass and with
// FFT orders above 8.
template <bool Lqll>
void runKorb(ChainRun<Lqll>& r, int32_t place) {
  ChainStages& s = *r.st;
  const KorbSettings& k = r.set->korb;
  static constexpr int16_t kBassHear[] = {31, 45, 53};
  static constexpr int16_t kEqualizerHear[] = {33, 46, 54};
  if (r.chain->settings.controls.korbPlace != place || r.bypass || r.g->order <= 8) return;
  if (hearCuts(r, hearAtPlace(kBassHear, k.hearPlace, 30))) return;
  ChainStage* bass = s.slots[kSlotKorb0 + 3 * place];
  if (!bass) return;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  if (on(kEnKorb) || on(kEnKorb2)) {
    runKorbBass(r, place, on(kEnKorb), on(kEnKorb2));
  } else {
    s.korbReference.store(0.0f, std::memory_order_relaxed);
  }
  if (on(kEnKorbEq) && !hearCuts(r, hearAtPlace(kEqualizerHear, k.hearPlace, 32))) {
    runKorbEqualizer(r, place);
  }
  s.currentKorb.store(bass, std::memory_order_release);
}

// What a spectral step of the WENA stages gets besides the rows.
struct SpectralStep {
  ChainStage* block;
  SpectralStage* spectral;  // the block as a spectral block (null: a plain stage)
  ChainStage* gate;      // noise gate on what the step generated, or null
  NoiseGateStage* gateKind;
  uint8_t swap;          // the channel-swap byte
  uint8_t differenceOn;  // the step's difference-listening switch
  uint8_t difference;    // the block listens to its own difference
  bool needsDry;
  float delossifierLevel;
};

// A spectral step in place on the rows: the dry copy when the reference
// copy, the channel swap or the gate needs it, the block (channel 1 on the
// chain's worker), the swap, the reference copy's share and the gate.
template <bool Lqll>
void runSpectralStep(ChainRun<Lqll>& r, const SpectralStep& step) {
  ProcessingChain<Lqll>& c = *r.chain;
  float* rows = r.b->main;
  float* dry = nullptr;
  if (step.needsDry) {
    dry = claim_ss(c.pool);
    if (!dry) return;
    copyRows(r, rows, dry);
  }
  StageCall call = callFor(r, rows, rows, 0);
  call.difference = step.difference;
  if (step.spectral) {
    SpectralInputs inputs;
    inputs.lowpassHz = r.lowpassCutoff;
    inputs.delossifierLevel = step.delossifierLevel;
    inputs.voiceActivity = c.voiceActivity;
    step.spectral->processSpectrum(call, inputs);
  } else {
    step.block->process(call);
  }
  float* copy = r.referenceFlag ? r.reference : nullptr;
  if (dry) {
    if (r.channels >= 2 && step.swap) {
      swapChannels(rows, rows + kRow, dry, dry + kRow, r.n, step.differenceOn);
    }
    if (copy) eachChannel(r, [&](int32_t ch) { addDifference(copy + ch * kRow, rows + ch * kRow, dry + ch * kRow, r.n); });
    if (step.gate) {
      eachChannel(r, [&](int32_t ch) { addScaled(rows + ch * kRow, dry + ch * kRow, -1.0f, r.n); });
      StageCall gate = callFor(r, rows, rows, 0);
      if (step.gateKind) {
        step.gateKind->gateGenerated(gate);
      } else {
        step.gate->process(gate);
      }
      if (!(step.differenceOn && r.hearOn)) {
        eachChannel(r, [&](int32_t ch) { addScaled(rows + ch * kRow, dry + ch * kRow, 1.0f, r.n); });
      }
    }
    release_ss(c.pool, &dry);
  }
}

// The WENA step at place 0, 1 or 2: high-frequency reconstruction with its
// optional gate, at the chain's WENA place, past hear position 34.
template <bool Lqll>
void runWena(ChainRun<Lqll>& r, int32_t place) {
  ChainStages& s = *r.st;
  if (r.chain->settings.controls.wenaPlace != place || hearCuts(r, 34) || r.bypass) return;
  ChainStage* block = s.slots[kSlotWena0 + place];
  if (block && r.set->enables[kEnWena]) {
    const float g = s.wenaGateThreshold;
    const bool gated = g > 1.0f;
    SpectralStep step{};
    step.block = block;
    step.spectral = s.kinds[kSlotWena0 + place].spectral;
    step.gate = gated ? s.slots[kSlotWenaGate] : nullptr;
    step.gateKind = gated ? s.kinds[kSlotWenaGate].gate : nullptr;
    step.swap = s.wenaSwap;
    step.differenceOn = block->difference;
    step.difference = block->difference && !gated && r.hearOn;
    step.needsDry = r.referenceFlag || s.wenaSwap || gated;
    step.delossifierLevel = r.chain->delossifierLevel;
    runSpectralStep(r, step);
  }
  s.currentWena.store(block, std::memory_order_release);
}

// The bass exciter on the chain's spectral block K, between its two
// spectrum histories.
template <bool Lqll>
void runBassExciter(ChainRun<Lqll>& r, ChainStage* block, const StageKinds& kinds) {
  recordHistory(r, kinds.history, false);
  SpectralStep step{};
  step.block = block;
  step.spectral = kinds.spectral;
  step.swap = r.set->bassExciterSwap;
  step.differenceOn = block->difference;
  step.difference = block->difference && r.hearOn;
  step.needsDry = r.referenceFlag || r.set->bassExciterSwap;
  step.delossifierLevel = -1.0f;
  runSpectralStep(r, step);
  recordHistory(r, kinds.history, true);
}

// A highs stage on the rows and, when the reference copy is kept, the same
// call on the copy.
template <bool Lqll>
void runWithReference(ChainRun<Lqll>& r, ChainStage* object, HighsStage* highs, uint8_t twoPasses,
                      float lowpassHz) {
  for (float* rows : {r.b->main, r.referenceFlag ? r.reference : nullptr}) {
    if (!rows) continue;
    StageCall call = callFor(r, rows, rows, 0);
    if (highs) {
      highs->processHighs(call, twoPasses, lowpassHz);
    } else {
      object->process(call);
    }
  }
}

// AM brilliance: told whether the block makes two output passes, and the AM
// low-pass when it is on and either two passes run or "ABAMLPF" asks.
template <bool Lqll>
void runAmBrilliance(ChainRun<Lqll>& r, ChainStage* object, HighsStage* highs) {
  const bool twoPasses = r.passes == 2;
  const float lowpass = r.set->amLowpassOn && (twoPasses || r.set->amBrillianceEarlyLowpass) ? r.set->amLowpassHz : -1.0f;
  runWithReference(r, object, highs, twoPasses, lowpass);
}

// A band helper on the rows and its twin, the next slot, on the reference
// copy; both get the pre-amplifier factor.
template <bool Lqll>
void runBandPair(ChainRun<Lqll>& r, const ChainStep& step) {
  float* copy = r.referenceFlag ? r.reference : nullptr;
  for (int32_t k = 0; k < 2; ++k) {
    ChainStage* o = r.st->slots[step.slot + k];
    float* rows = k ? copy : r.b->main;
    if (!o || !rows) continue;
    StageCall call = callFor(r, rows, rows, 0);
    BandHelperStage* band = r.st->kinds[step.slot + k].bandHelper;
    if (band) {
      band->processBand(call, k ? BandPlace::kReferenceCopy : BandPlace::kProgramme, r.set->preAmpGain);
    } else {
      o->process(call);
    }
  }
}

// Legacy bass boost on the interleave buffer, clipped at "BbClp" times the
// estimated maximum level (or full scale); a mono row goes in as (x, 0) and
// comes back as the mean of the two processed channels.
template <bool Lqll>
void runLegacyBassBoost(ChainRun<Lqll>& r, ChainStage* object, HighsStage* highs) {
  const ChainStages& s = *r.st;
  float* pairs = r.interleave;
  if (!pairs) return;
  const float* m = s.oldMultibandLevel;
  const bool relative = r.set->bassBoostClipRelative && r.set->enables[kEnOldMultiband];
  const float level = relative ? m[0] + m[1] + 0.5f * m[2] : 32768.0f;
  float* rows = r.b->main;
  if (r.channels >= 2) {
    mergeStereo(rows, rows + kRow, pairs, r.n);
  } else {
    for (int32_t i = 0; i < r.n; ++i) {
      pairs[2 * i] = rows[i];
      pairs[2 * i + 1] = 0.0f;
    }
  }
  StageCall call = callFor(r, pairs, pairs, 1);
  if (highs) {
    highs->processSecondary(call, r.set->bassBoostClip * level);
  } else {
    object->process(call);
  }
  r.toggle = 0;
  splitPairs(r, pairs, rows);
}

// Twin-engine boost: engines A and B on the rows (B as A's combine
// partner), then the programme is raised by the smaller of their gains
// times the boost factor, never lowered; A's meters take the gains at the
// middle of the block.
template <bool Lqll>
void runTwinBoost(ChainRun<Lqll>& r, ChainStage* a) {
  ChainStages& s = *r.st;
  ChainStage* b = s.slots[kSlotBoostB];
  float* rows = r.b->main;
  const CompressorInputs inputs = compressorInputs(r);
  StageCall call = callFor(r, rows, rows, 0);
  runCompressor(a, s.kinds[kSlotBoostA].compressor, call, inputs);
  if (!b) return;
  call = callFor(r, rows, rows, 0);
  CompressorStage* partner = s.kinds[kSlotBoostB].compressor;
  if (partner) {
    partner->compressAsPartner(call, inputs, a);
  } else {
    b->process(call);
  }
  const float* ga = a->gainRows;
  const float* gb = b->gainRows;
  if (!ga || !gb) return;
  const float k = s.boostFactor;
  const int32_t h = r.n / 2;
  eachChannel(r, [&](int32_t ch) {
    const int32_t o = ch * kRow;
    combineBoost(rows + o, ga + o, gb + o, k, r.n);
    s.boostMeters[0][ch].store(ga[o + h] * k / 16.0f, std::memory_order_relaxed);
    s.boostMeters[1][ch].store(std::min(ga[o + h], gb[o + h]) * k / 16.0f, std::memory_order_relaxed);
  });
}

// AGC multiband: the wideband pre-engine, when its mode flag is on, takes
// over the timing, threshold and ratio of the compressor's reference band
// engine; then the compressor with the voice-activity word. How its band
// engines follow the reference engine is the compressor's own business.
template <bool Lqll>
void runAgcMultiband(ChainRun<Lqll>& r, ChainStage* compressor) {
  ChainStage* pre = r.st->slots[kSlotAgcPreEngine];
  float* rows = r.b->main;
  CompressorInputs inputs = compressorInputs(r);
  if (pre && pre->enable) {
    StageCall call = callFor(r, rows, rows, 0);
    CompressorStage* preEngine = r.st->kinds[kSlotAgcPreEngine].compressor;
    if (preEngine) {
      preEngine->compressAsPartner(call, inputs, compressor);
    } else {
      pre->process(call);
    }
  }
  StageCall call = callFor(r, rows, rows, 0);
  inputs.voiceActivity = r.chain->voiceActivity;
  runCompressor(compressor, r.st->kinds[kSlotMultibandAgc].compressor, call, inputs);
}

template <bool Lqll>
void runStepWork(ChainRun<Lqll>& r, const ChainStep& step, ChainStage* object,
                 const StageKinds& kinds) {
  float* main = r.b->main;
  switch (step.work) {
    case kWorkNone: break;
    case kWorkRows: runSlotObject(r, object, kinds, main, main, 0); break;
    case kWorkPairs:
      if (r.interleave) runSlotObject(r, object, kinds, r.interleave, r.interleave, 1);
      r.toggle = 0;
      break;
    case kWorkFrontIn: r.frontBuffer = claim_ss(r.chain->pool); break;
    case kWorkFrontOut:
      if (r.frontBuffer) release_ss(r.chain->pool, &r.frontBuffer);
      break;
    case kWorkFmHiss:
      if (!r.frontBuffer) break;
      interleaveRows(r, main, r.frontBuffer);
      runSlotObject(r, object, kinds, r.frontBuffer, r.frontBuffer, 1);
      splitPairs(r, r.frontBuffer, main);
      break;
    case kWorkMic: runMicStage(r, step, object, kinds); break;
    case kWorkMicMix: mixMicrophones(r); break;
    case kWorkNoise: addDenormalNoise(r); break;
    case kWorkPreAmp:
      if (r.set->preAmpGain != 1.0f) scaleRows(r, main, r.set->preAmpGain);
      break;
    case kWorkInterleave:
      if (r.interleave) interleaveRows(r, main, r.interleave);
      break;
    case kWorkAgc: runAgc(r, object); break;
    case kWorkIcn1: runIcn1(r); break;
    case kWorkSplit:
      if (r.interleave) splitPairs(r, r.interleave, main);
      break;
    case kWorkMb3: runMb3(r, step); break;
    case kWorkMb2Series: runMb2Series(r, step); break;
    case kWorkIcn3: runIcn3(r, step, object); break;
    case kWorkClipF: runObject(r, object, main, main, 0); break;
    case kWorkDeesser: {
      ChainStage* deesser = r.st->slots[r.chain->settings.controls.fmPreEmphasis ? kSlotDeesser2 : kSlotDeesser1];
      if (!deesser || !r.interleave) break;
      interleaveRows(r, main, r.interleave);
      runObject(r, deesser, r.interleave, r.interleave, 1);
      r.toggle = 0;
      splitPairs(r, r.interleave, main);
      break;
    }
    case kWorkFcHandOver:
      if (r.passes == 2 && r.b->outC) copyRows(r, main, r.b->outC);
      break;
    case kWork412OneB: run412OneB(r); break;
    case kWork412One: runBs412Pass(r, false); break;
    case kWorkIldp: {
      float* result = claim_ss(r.chain->pool);
      if (!result || !r.interleave) {
        if (result) release_ss(r.chain->pool, &result);
        break;
      }
      interleaveRows(r, main, r.interleave);
      runSlotObject(r, object, kinds, r.interleave, result, 1);
      r.toggle = 0;
      splitPairs(r, result, main);
      release_ss(r.chain->pool, &r.interleave);
      r.interleave = result;
      break;
    }
    case kWorkClStage: runClStage(r); break;
    case kWorkOverlapSetUp: setUpOverlapBlocks(r); break;
    case kWorkDelossifier: runDelossifier(r, step, object); break;
    case kWorkSideChain: planSideChain(r); break;
    case kWorkDeclip:
      runSlotObject(r, object, kinds, main, main, 0);
      r.toggle = 0;
      r.declipperRan = 1;
      break;
    case kWorkClipMarkers: {
      OldSamples* tap = r.st->taps[kTapClipMarker];
      if (!tap) break;
      const bool marked = r.declipperRan && object && !r.fw->hopMismatch.load(std::memory_order_relaxed);
      feedClipMarkers(tap, marked ? object->detection : nullptr, *r.g,
                      r.fw->blockOrder.threadSlot[r.thread]);
      break;
    }
    case kWork412Two: run412Two(r, step); break;
    case kWorkOutputPasses: runOutputPasses(r); break;
    case kWorkEnd: runEnd(r); break;
    case kWorkTap: feedTap(r, step.slot, main); break;
    case kWorkEarlyLowpass: runEarlyLowpass(r, object, kinds.filter); break;
    case kWorkPrefilter: runPrefilters(r, object, kinds.filter); break;
    case kWorkLatePrefilter: runLatePrefilter(r, object, kinds.filter); break;
    case kWorkHighPass:
      runSlotObject(r, object, kinds, main, main, 0);
      r.appliedHighPass = r.set->highPassHz;
      break;
    case kWorkVoiceDetect: {
      r.chain->voiceActivity = 0.0f;
      if (!object || !object->enable || r.bypass) break;
      StageCall call = callFor(r, main, main, 0);
      if (kinds.voice) {
        r.chain->voiceActivity = kinds.voice->detectVoice(call);
      } else {
        object->process(call);
      }
      break;
    }
    case kWorkKorb: runKorb(r, (step.slot - kSlotKorb0) / 3); break;
    case kWorkWena: runWena(r, step.slot - kSlotWena0); break;
    case kWorkWithReference: runWithReference(r, object, kinds.highs, 0, kNoLowPass); break;
    case kWorkAmBrilliance: runAmBrilliance(r, object, kinds.highs); break;
    case kWorkBandPair: runBandPair(r, step); break;
    case kWorkLegacyBassBoost: runLegacyBassBoost(r, object, kinds.highs); break;
    case kWorkBassExciter: runBassExciter(r, object, kinds); break;
    case kWorkBandBlock: {
      StageCall call = callFor(r, main, main, 0);
      if (kinds.bandHelper) {
        kinds.bandHelper->processBand(call, BandPlace::kAfterPhaseEq, r.st->bandBlockValue);
      } else {
        object->process(call);
      }
      break;
    }
    case kWorkTwinBoost: runTwinBoost(r, object); break;
    case kWorkAgcMultiband: runAgcMultiband(r, object); break;
    case kWorkTapPair:
      if (r.st->taps[step.slot]) {
        feedTap(r, step.slot, main, 0);
        feedTap(r, step.slot + 1, main, 1);
      }
      break;
  }
}

// Front-end DL: the delossifier's pre-ringing killer on the rows, the wait
// for kMarkHoleFiller, then its hole filler (the chain's spectral block O) on the
// rows or, while the killer's difference is listened to, on a dry copy
// that is added back afterwards. The block's delossifier result is -1
// unless the hole filler ran.
template <bool Lqll>
void runDelossifier(ChainRun<Lqll>& r, const ChainStep& step, ChainStage* killer) {
  const ChainSettings& k = *r.set;
  ProcessingChain<Lqll>& c = *r.chain;
  c.delossifierLevel = -1.0f;
  const bool open = !hearCuts(r, step.hear) && !r.bypass;
  ChainStage* filler = c.local[kLocalSpectralO];
  const bool holes = open && filler && k.holeFiller && k.holeFillerOn && k.holeFillPermit;
  const uint8_t difference = k.killerDifference ? r.hearOn : 0;
  float* rows = r.b->main;
  float* dry = nullptr;
  if (open && k.preRingingKiller && k.killerOn && k.killerDifference && r.hearOn && holes) {
    dry = claim_ss(c.pool);
    if (dry) copyRows(r, rows, dry);
  }
  if (open && killer && k.preRingingKiller && k.killerOn) {
    StageCall call = callFor(r, rows, rows, 0);
    call.difference = difference;
    killer->process(call);
  }
  r.fw->blockOrder.waitStage(r.thread, kMarkHoleFiller, kMarkHoleFiller, 0);
  if (holes && k.levelWord <= 3) {
    float* buffer = dry ? dry : rows;
    StageCall call = callFor(r, buffer, buffer, 0);
    call.difference = k.preRingingKiller ? difference : 0;
    call.binding = {&r.fw->blockOrder, r.thread, kMarkHoleFillerInside, kMarkHoleFillerInside, 0};
    SpectralStage* spectral = c.localKinds[kLocalSpectralO].spectral;
    if (spectral) {
      c.delossifierLevel = spectral->processSpectrum(call, SpectralInputs{});
    } else {
      filler->process(call);
    }
  }
  if (dry) {
    eachChannel(r, [&](int32_t ch) { addScaled(rows + ch * kRow, dry + ch * kRow, 1.0f, r.n); });
    release_ss(c.pool, &dry);
  }
}

// The side-chain high-pass frequencies of the block, below the input
// high-pass by the two offsets, weighted by w = min(1, 2 N' / N) (N' the
// samples the block advances by): the lower by w squared, the upper by w.
template <bool Lqll>
void planSideChain(ChainRun<Lqll>& r) {
  const ChainSettings& k = *r.set;
  r.sideChainLow = r.sideChainHigh = 0.0f;
  if (!k.sideChainHighPass || r.g->size <= 0) return;
  const float share = 2.0f * static_cast<float>(r.g->advance) / static_cast<float>(r.g->size);
  const float w = std::min(1.0f, share);
  r.sideChainLow = std::max(0.0f, k.highPassHz - w * w * k.sideChainOffset);
  r.sideChainHigh = std::max(0.0f, k.highPassHz - w * k.sideChainOffsetBig);
}

// Works that decide their own gating (hear positions, bypass, objects).
bool gatesItself(StepWork w) {
  return w == kWorkMb3 || w == kWorkMb2Series || w == kWorkIcn3 || w == kWork412Two ||
         w == kWorkOutputPasses || w == kWorkEnd || w == kWorkKorb || w == kWorkWena ||
         w == kWorkVoiceDetect || w == kWorkDelossifier;
}

// Works whose buffer is not the main block.
bool onOwnBuffer(StepWork w) { return w == kWorkMic || w == kWorkMicMix; }

bool needsObject(StepWork w) {
  return w == kWorkRows || w == kWorkPairs || w == kWorkIldp || w == kWorkFmHiss ||
         w == kWorkMic || w == kWorkAgc || w == kWorkClipF || w == kWorkHighPass ||
         w == kWorkWithReference || w == kWorkAmBrilliance || w == kWorkBandPair ||
         w == kWorkLegacyBassBoost || w == kWorkBassExciter || w == kWorkBandBlock ||
         w == kWorkTwinBoost || w == kWorkAgcMultiband || w == kWorkDeclip;
}

// The stage pattern: waits, label, enable, hear gate, bypass, difference
// listening around the body, marks after.
template <bool Lqll>
void runStep(ChainRun<Lqll>& r, const ChainStep& step) {
  if (Lqll && (step.flags & kStepNormalOnly)) return;
  if ((step.flags & kStepMic) && !r.micOn) return;
  BlockOrder& order = r.fw->blockOrder;
  if (step.waitBefore) order.waitStage(r.thread, step.waitBefore, step.waitBefore, 0);
  const bool cond = conditionHolds(r, step.cond);
  if (step.label && (cond || !(step.flags & kStepLabelIfCond))) writeLabel(r, step.label);
  const bool tap = step.work == kWorkTap || step.work == kWorkTapPair;
  ChainStage* object = tap ? nullptr : objectOf(r, step.slot);
  const StageKinds& kinds = kindsAt(r, tap ? kSlotNone : step.slot);
  bool run = cond && (!needsObject(step.work) || object);
  if (run && !gatesItself(step.work)) {
    const uint8_t enable = step.enable == kEnableOwn
                               ? (object ? object->enable : 0)
                               : r.set->enables[step.enable];
    run = enable && !hearCuts(r, step.hear) && (!r.bypass || (step.flags & kStepKeep));
  }
  if (run) {
    float* rows = onOwnBuffer(step.work) ? r.b->mic : r.b->main;
    const bool diff = (step.flags & (kStepDiff | kStepDiffScaled)) && object && rows;
    if (diff) beginDiffListen(r.chain->differenceBlock, rows, object->difference);
    runStepWork(r, step, object, kinds);
    if (diff && (step.flags & kStepDiffScaled)) {
      endDiffListenScaled(r.chain->differenceBlock, rows, object->makeupGain);
    } else if (diff) {
      endDiffListen(r.chain->differenceBlock, rows);
    }
  }
  if (step.markAfter) {
    if (step.flags & kStepSignalAfter) {
      order.signalStage(r.thread, step.markAfter, 0);
    } else {
      order.waitStage(r.thread, step.markAfter, step.markAfter, 0);
    }
  }
}

template <bool Lqll>
ChainRun<Lqll> startRun(FrameWork& fw, ChainStages& stages, ProcessingChain<Lqll>& chain,
                        int32_t thread, const FrameGeometry& g, int32_t channels,
                        ChainBlock& block) {
  ChainRun<Lqll> r{};
  r.fw = &fw;
  r.st = &stages;
  r.chain = &chain;
  r.thread = thread;
  r.g = &g;
  r.b = &block;
  r.channels = std::clamp(channels, 1, 2);
  r.n = std::clamp(g.size, 0, int32_t{kRow});
  r.set = &chain.settings;
  r.bypass = chain.settings.controls.globalBypass;
  r.hearOn = chain.settings.controls.hearButtons;
  r.hearPoint = stages.hearPoint;
  r.micOn = r.set->enables[kEnMicChain];
  r.inputDiff = r.set->lowpassDiff || r.set->highpassDiff;
  return r;
}

}  // namespace

template <bool Lqll>
void processFrontEnd(FrameWork& fw, ChainStages& stages, ProcessingChain<Lqll>& chain,
                     int32_t thread, const FrameGeometry& g, int32_t channels, ChainBlock& block) {
  ChainRun<Lqll> r = startRun(fw, stages, chain, thread, g, channels, block);
  stages.publishedSpectralO.store(chain.local[kLocalSpectralO], std::memory_order_release);
  for (int32_t k = 0; k < kFrontEndStepCount; ++k) runStep(r, kFrontEndSteps[k]);
}

template <bool Lqll>
void processMainChain(FrameWork& fw, ChainStages& stages, ProcessingChain<Lqll>& chain,
                      int32_t thread, const FrameGeometry& g, int32_t channels, ChainBlock& block) {
  ChainRun<Lqll> r = startRun(fw, stages, chain, thread, g, channels, block);
  if (block.flagD) *block.flagD = 0;
  planOutputs(r);
  planLowpass(r);
  r.interleave = claim_ss(chain.pool);
  planReference(r);
  const BlockControls& k = chain.settings.controls;
  r.combine = k.multiband1On && k.multiband2On && k.combineOn;
  r.parallel = k.parallelOn && k.multiband1On && k.multiband2On;
  for (int32_t s = 0; s < kMainStepCount; ++s) runStep(r, kMainSteps[s]);
  // Buffers a step kept because it was cut short go back here.
  for (float** held : {&r.agcOut, &r.reference, &r.interleave}) {
    if (*held) release_ss(chain.pool, held);
  }
}

template <bool Lqll>
void runChainBlock(FrameWork& fw, ChainStages& stages, ProcessingChain<Lqll>& chain,
                   int32_t thread, const FrameGeometry& g, int32_t channels, ChainBlock& block) {
  processFrontEnd(fw, stages, chain, thread, g, channels, block);
  processMainChain(fw, stages, chain, thread, g, channels, block);
}

#define QL_CHAIN_INSTANCES(L)                                                                    \
  template void processFrontEnd<L>(FrameWork&, ChainStages&, ProcessingChain<L>&, int32_t,        \
                                   const FrameGeometry&, int32_t, ChainBlock&);                  \
  template void processMainChain<L>(FrameWork&, ChainStages&, ProcessingChain<L>&, int32_t,       \
                                    const FrameGeometry&, int32_t, ChainBlock&);                 \
  template void runChainBlock<L>(FrameWork&, ChainStages&, ProcessingChain<L>&, int32_t,          \
                                 const FrameGeometry&, int32_t, ChainBlock&);
QL_CHAIN_INSTANCES(false)
QL_CHAIN_INSTANCES(true)
