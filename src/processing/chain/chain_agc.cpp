// The AGC section: the AGC with its drive and matrix, the gain prediction and reference copy of
// ICN1, and the unlabelled dynamics before it (twin boost, AGC multiband).

#include "processing/chain/chain_agc.h"

#include <algorithm>

#include "dsp/turn_sine.h"
#include "processing/chain/chain_run.h"

namespace quillon {

namespace {

constexpr float kPi = 3.14159265358979f;

// The factor each stage's own gain stands for, where a stage publishes it.
constexpr int16_t kPublishedBy[kPredictCount] = {
    kSlotNone,          kSlotNone,          kSlotOldMultiband,
    kSlotEq0,           kSlotMultiband1,    kSlotMultiband2,
    kSlotMultibandBass, kSlotKorbEq0,       kSlotSecondSinglebandEngine,
    kSlotPostAgcGain,   kSlotPostAgcEngine, kSlotSecondSinglebandGain,
    kSlotNone,          kSlotNone,          kSlotNone};

}  // namespace

bool factorIntoBassMix(const GainPredictionInputs& in, PredictedFactor f) {
  const int32_t p = in.korbPlace;
  switch (f) {
    case kPredictLegacyBassBoost:
      return (p == 0 || p == 1) ? in.legacyBoostPlace > 0 : p == 2 && in.legacyBoostPlace > 1;
    case kPredictEqualizer:
      return (p == 0 && in.eqLocation > 1) || (p == 1 && in.eqLocation > 2);
    case kPredictMultiband1:
      return p == 0;
    case kPredictMultiband2:
      return p == 0 || p == 1;
    case kPredictBassMultiband:
      return p == 0 && in.bassMultibandAfter > 0;
    case kPredictKorbEq:
    case kPredictIcn2:
    case kPredictSecondSingleband:
    case kPredictLoudnessAmplification:
    case kPredictSinglebandMaxVolume:
    case kPredictBassProtection:
      return true;
    default:
      return false;
  }
}

GainPrediction predictGains(const GainPredictionInputs& in) {
  GainPrediction out;
  float g = in.agcOn ? 1.125f * in.agcGain : 1.125f;
  float b = 1.0f;
  int32_t f = 0;
  for (; f <= kPredictIcn2; ++f) {
    if (!in.on[f]) continue;
    g *= in.factor[f];
    if (factorIntoBassMix(in, PredictedFactor(f))) b *= in.factor[f];
  }
  float c = g;
  for (; f < kPredictCount; ++f) {
    if (!in.on[f]) continue;
    c *= in.factor[f];
    if (factorIntoBassMix(in, PredictedFactor(f))) b *= in.factor[f];
  }
  // The legacy level calculation scales the generated bass by the factors
  // after the static-gain product only, whatever the KORB place.
  if (in.legacyMix) b = c / std::max(g, 0.00001f);
  out.staticGain = g;
  out.referenceGain = c;
  out.bassMix = b;
  return out;
}

// The sines come from the toolkit's own arithmetic (the system's sinf may
// differ in the last bit between machines), rounded to single precision.
float bassProtectionFactor(float clipPercent, float boostPercent) {
  auto sine = [](double turns) {
    double s = 0.0, c = 0.0;
    sinCosTurns(turns, &s, &c);
    return static_cast<float>(s);
  };
  const float a = std::sqrt(0.01f * boostPercent);
  const float d = 327.68f * clipPercent;
  const float r = d / (sine(static_cast<double>(a) / 4.0) + 1e-25f);
  const float theta =
      std::clamp((kPi / 2.0f / 10000.0f) / (d + 1e-25f) * a, -kPi / 2.0f, kPi / 2.0f);
  const float s = r * 10000.0f * sine(static_cast<double>(theta) / (2.0 * 3.14159265358979323846));
  return 1.0f + 1.4f * (std::max(s, 1.0f) - 1.0f);
}

GainPredictionInputs gainPredictionInputs(const ChainStages& s, const ChainSettings& set) {
  GainPredictionInputs in;
  auto on = [&](StageEnable e) { return set.enables[e] != 0 ? uint8_t(1) : uint8_t(0); };
  auto gain = [&](int16_t slot) {
    const ChainStage* o = slot == kSlotNone ? nullptr : s.slots[slot];
    return o ? o->staticGain.load(std::memory_order_acquire) : 1.0f;
  };
  const BlockControls& k = set.controls;
  const GainPredictionSettings& p = set.prediction;
  in.agcOn = on(kEnAgc);
  in.agcGain = gain(kSlotAgc);
  for (int32_t f = 0; f < kPredictCount; ++f) in.factor[f] = gain(kPublishedBy[f]);
  in.on[kPredictSeparateAgc] = on(kEnSeparateAgc);
  // The separate bass and highs AGC's gains as this block's AG left them.
  if (const AgcStage* agc = s.kinds[kSlotAgc].agc) {
    const float bass = p.separateBass ? std::max(agc->outputGains[0], agc->outputGains[1]) : 1.0f;
    const float highs = p.separateHighs ? std::max(agc->outputGains[2], agc->outputGains[3]) : 1.0f;
    in.factor[kPredictSeparateAgc] = std::max(bass, highs);
  }
  const ChainStage* legacy = s.slots[kSlotLegacyBassBoost];
  in.on[kPredictLegacyBassBoost] = on(kEnLegacyBassBoost) && legacy ? 1 : 0;
  in.factor[kPredictLegacyBassBoost] = 1.0f + 0.7991149f * p.legacyBassBoostStrength;
  in.legacyBoostPlace = legacy ? stageField(legacy->placement) : 0;
  in.on[kPredictOldMultiband] = on(kEnOldMultiband);
  in.on[kPredictEqualizer] = on(kEnEqualizer);
  in.on[kPredictMultiband1] = k.multiband1On;
  in.on[kPredictMultiband2] = k.multiband2On;
  // The bass multiband counts at either of its places.
  in.on[kPredictBassMultiband] = on(kEnBassMultiband) || on(kEnBassMultibandLate) ? 1 : 0;
  in.on[kPredictKorbEq] = on(kEnKorb);
  in.on[kPredictIcn2] = on(kEnSecondSinglebandEngine);
  in.on[kPredictPostAgcGain] = on(kEnPostAgcGain);
  in.on[kPredictPostAgcEngine] = on(kEnPostAgcEngine);
  in.on[kPredictSecondSingleband] = on(kEnSecondSinglebandGain);
  // The MPX power controller's first pass, before the multibands, takes its
  // input amplification: the loudness it measures is the chain's after it.
  const bool firstPass = k.bs412Final && k.bs412Location == 0;
  in.on[kPredictLoudnessAmplification] = firstPass ? 1 : 0;
  in.factor[kPredictLoudnessAmplification] =
      set.bs412R128 ? p.r128Amplification : p.bs412Amplification;
  in.on[kPredictSinglebandMaxVolume] =
      !firstPass && on(kEnSingleband) && !set.singlebandAgcStyle ? 1 : 0;
  in.factor[kPredictSinglebandMaxVolume] = p.singlebandMaxVolume;
  in.on[kPredictBassProtection] = !firstPass && on(kEnCompositeClip) && on(kEnIldp) ? 1 : 0;
  in.factor[kPredictBassProtection] =
      bassProtectionFactor(p.bassProtectionClip, p.bassProtectionBoost);
  in.korbPlace = set.korb.hearPlace;
  in.eqLocation = set.eqLocation;
  in.bassMultibandAfter = p.bassMultibandAfter;
  in.legacyMix = set.korb.legacyMix;
  return in;
}

// Each publisher, where it runs, lies between the mark returned for it and
// the next one: a block past that mark has published it. The stage's own
// switch decides, not whether the prediction reads the factor, since a block
// that reads it must not meet an earlier block still writing it. Hear gates
// and the bypass are left out: a stage held by them publishes nothing, and
// waiting for it only waits longer.
int32_t gainsPublishedPast(const ChainSettings& set) {
  const BlockControls& k = set.controls;
  auto on = [&](StageEnable e) { return set.enables[e] != 0; };
  int32_t past = 0;
  auto after = [&](bool runs, int32_t mark) {
    if (runs) past = std::max(past, mark);
  };
  // The post-AGC compressors publish inside the AGC section, which the
  // block before has left when this block's prediction runs.
  after(on(kEnOldMultiband), kMarkMultibandStart);
  after(k.multiband1On != 0, kMarkMultibandStart);
  // Multiband 2 in parallel runs past Multiband 1's band record, in series
  // at its own mark.
  const bool parallel = k.parallelOn && k.multiband1On && k.multiband2On;
  after(k.multiband2On != 0, parallel ? kMarkBandRecordWritten : kMarkMultiband2);
  // Every equaliser place publishes its peak gain into the first one's.
  if (on(kEnEqualizer)) {
    static constexpr int32_t kEqualizerAt[] = {
        kMarkAgcDone, kMarkAgcDone, kMarkEqualizerAtMultiband, kMarkKorbAtMultiband, kMarkLimiting};
    if (set.eqLocation >= 0 && set.eqLocation <= 4) {
      after(true, kEqualizerAt[set.eqLocation]);
    } else {
      after(true, kMarkLimiting);
    }
  }
  after(on(kEnBassMultiband), kMarkAgcDone);
  after(on(kEnBassMultibandLate), kMarkEqualizerAtMultiband);
  // The KORB equalisers publish into the first place's, at the KORB place.
  if (on(kEnKorbEq)) {
    static constexpr int32_t kKorbAt[] = {kMarkAgcDone, kMarkKorbAtMultiband, kMarkMultiband2Done};
    after(true, k.korbPlace >= 0 && k.korbPlace <= 2 ? kKorbAt[k.korbPlace] : kMarkLimiting);
  }
  after(on(kEnSecondSinglebandEngine) || on(kEnSecondSinglebandGain), kMarkLimiting);
  return past;
}

namespace chain_run {

// The prediction reads the gains the later stages published after their
// last run: the previous block's, once it has passed them. The blocks
// still in the chain before this one have each left the mark past which
// they publish (gainsPublished, by order slot, written here in block
// order); the wait is for the latest of them, which the block before
// passes after every earlier block. Without it the block would read
// whichever earlier block happened to be there, and the output would depend
// on the number of processing threads.
void predictGainsAndHandOver(ChainRun& r) {
  r.bassMixGain = 1.0f;
  BlockOrder& order = r.fw->blockOrder;
  int32_t past = 0;
  if (!r.chain->lowLatency) {
    const int32_t own = order.threadSlot[r.thread];
    for (int32_t slot = 0; slot < order.slots; ++slot)
      if (slot != own) past = std::max(past, r.st->gainsPublished[slot]);
    r.st->gainsPublished[own] = gainsPublishedPast(*r.set);
  }
  if (r.referenceFlag && r.interleave) {
    if (past > 0) order.waitPast(r.thread, past, 0);
    const GainPrediction p = predictGains(gainPredictionInputs(*r.st, *r.set));
    const float c = p.referenceGain;
    r.bassMixGain = p.bassMix;
    r.reference = claim_ss(r.chain->pool);
    if (r.reference) {
      for (int32_t i = 0; i < r.n; ++i) {
        r.reference[i] = c * r.interleave[2 * i];
        r.reference[kRow + i] = c * r.interleave[2 * i + 1];
      }
      // Channels past the stereo pair come from the block rows (the chain
      // carries two today; the scratch buffer holds no more rows).
      for (int32_t ch = 2; ch < r.channels && (ch + 1) * kRow <= kScratchFloats; ++ch) {
        const float* in = r.b->main + ch * kRow;
        float* out = r.reference + ch * kRow;
        for (int32_t i = 0; i < r.n; ++i) out[i] = c * in[i];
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
// The products are rounded and stored in a pass of their own: a product
// added in one lane and subtracted in the next is what GCC's vectoriser
// fuses into VFMSUBADD, one rounding, whatever -ffp-contract says (written
// as b x -q it folds back to the subtract; scripts/check-fused-addsub.sh).
void matrixPairs(float* pairs, int32_t n, float p, float q) {
  for (int32_t i = 0; i < n; ++i) {
    pairs[2 * i] *= p;
    pairs[2 * i + 1] *= q;
  }
  for (int32_t i = 0; i < n; ++i) {
    const float ap = pairs[2 * i], bq = pairs[2 * i + 1];
    pairs[2 * i] = ap + bq;
    pairs[2 * i + 1] = ap - bq;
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
