// The AGC section: the AGC with its drive and matrix, the gain prediction and reference copy of
// ICN1, and the unlabelled dynamics before it (twin boost, AGC multiband).

#include "processing/chain/chain_run.h"

namespace quillon {

namespace chain_run {

// Static gain of the rest of the chain, from the gains the later stages
// published after their last run: the previous block's, once it has passed
// them (kMarkLimitingDone follows the last of them). Without that wait the block
// would read whichever earlier block happened to be there, and the output
// would depend on the number of processing threads.
float predictStaticGain(ChainRun& r, float* bassMix) {
  const ChainStages& s = *r.st;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  auto gain = [&](StageSlot slot) {
    const ChainStage* o = s.slots[slot];
    return o ? o->staticGain.load(std::memory_order_acquire) : 1.0f;
  };
  float g = on(kEnAgc) ? 1.125f * gain(kSlotAgc) : 1.125f;
  float b = 1.0f;
  struct Factor {
    StageEnable enable;
    StageSlot slot;
    bool intoBass;
  };
  static constexpr Factor kBefore[] = {
      {kEnSeparateAgc, kSlotAgc, false},
      {kEnLegacyBassBoost, kSlotLegacyBassBoost, true},
      {kEnOldMultiband, kSlotOldMultiband, false},
      {kEnEqualizer, kSlotEq0, true},
      {kEnBassMultiband, kSlotMultibandBass, true},
      {kEnKorb, kSlotKorbEq0, true},
      {kEnSecondSinglebandEngine, kSlotSecondSinglebandEngine, true},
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
      {kEnPostAgcGain, kSlotPostAgcGain, false},
      {kEnPostAgcEngine, kSlotPostAgcEngine, false},
      {kEnSecondSinglebandGain, kSlotSecondSinglebandGain, true},
      {kEnSingleband, kSlotSingleband, true},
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

void predictGainsAndHandOver(ChainRun& r) {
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
void runAgc(ChainRun& r, ChainStage* agc) {
  ProcessingChain& c = *r.chain;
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
  // "Prepare for BS412" reaches the AGC's compressors only while the MPX
  // power controller runs for this block.
  if (AgcStage* kind = r.st->kinds[kSlotAgc].agc) {
    kind->preAmpGain = r.set->preAmpGain;
    kind->bs412Flag = r.chain->settings.controls.bs412Final;
  }
  runObject(r, agc, r.interleave, r.agcOut, 1);
  r.toggle = 0;
  if (r.set->agcMatrix) {
    matrixPairs(r.interleave, r.n, 1.0f, 1.0f);
    matrixPairs(r.agcOut, r.n, 1.0f, r.set->agcMatrixStereo);
  }
  r.agcRan = 1;
}

// Twin-engine boost: engines A and B on the rows (B as A's combine
// partner), then the programme is raised by the smaller of their gains
// times the boost factor, never lowered; A's meters take the gains at the
// middle of the block.
void runTwinBoost(ChainRun& r, ChainStage* a) {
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
    s.boostMeters[1][ch].store(std::min(ga[o + h], gb[o + h]) * k / 16.0f,
                               std::memory_order_relaxed);
  });
}

// AGC multiband: the wideband pre-engine, when its mode flag is on, takes
// over the timing, threshold and ratio of the compressor's reference band
// engine; then the compressor with the voice-activity word. How its band
// engines follow the reference engine is the compressor's own business.
void runAgcMultiband(ChainRun& r, ChainStage* compressor) {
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

}  // namespace chain_run

}  // namespace quillon
