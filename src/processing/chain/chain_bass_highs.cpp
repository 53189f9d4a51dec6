// Bass and highs: the KORB places, the WENA steps, the bass exciter, the highs stages and the band
// helpers.

#include "processing/chain/chain_run.h"

namespace quillon {

namespace chain_run {

// Hear position chosen by a place value the settings keep for the hear
// gate: table[place], or `other` for a value outside the table.
template <size_t N>
int16_t hearAtPlace(const int16_t (&table)[N], int32_t place, int16_t other) {
  return place >= 0 && place < static_cast<int32_t>(N) ? table[place] : other;
}

// The rows into a stage's spectrum history, before (`output` clear) or
// after its work; a stage that keeps none is not called.
void recordHistory(ChainRun& r, SpectrumHistoryStage* history, bool output) {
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
void runKorbBass(ChainRun& r, int32_t place, bool band1, bool band2) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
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
      eachChannel(
          r, [&](int32_t ch) { addScaled(sum + ch * kRow, buffers[1] + ch * kRow, 1.0f, r.n); });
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
        const int32_t fft = kSlotKorbFftHighPass0 + place;
        runFilter(r, s.slots[fft], s.kinds[fft].filter, sum, framed, &r.toggle);
      }
      runFilter(r, s.slots[kSlotKorbHighPass0 + place], s.kinds[kSlotKorbHighPass0 + place].filter,
                sum, request, &r.toggle);
    }
    const uint8_t d = (k.band1Diff && buffers[0]) || (k.band2Diff && buffers[1]);
    const float g = r.bassMixGain;
    float* copy = r.referenceFlag ? r.reference : nullptr;
    beginDiffListen(c.differenceBlock, rows, d);
    eachChannel(r, [&](int32_t ch) {
      addScaled(rows + ch * kRow, sum + ch * kRow, r.chain->lowLatency || !k.legacyMix ? 1.0f : g,
                r.n);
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
void runKorbEqualizer(ChainRun& r, int32_t place) {
  ChainStages& s = *r.st;
  ProcessingChain& c = *r.chain;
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
      middle[ch] =
          splitBoost(rows + ch * kRow, dry + ch * kRow, floor + ch * kRow, floorShare, r.n);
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
      if (s.korbMeterReset[ch].exchange(0, std::memory_order_relaxed))
        meter.store(1.0f, std::memory_order_relaxed);
      meter.store(std::max(meter.load(std::memory_order_relaxed), ratio),
                  std::memory_order_relaxed);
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
void runKorb(ChainRun& r, int32_t place) {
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
  ChainStage* gate;         // noise gate on what the step generated, or null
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
void runSpectralStep(ChainRun& r, const SpectralStep& step) {
  ProcessingChain& c = *r.chain;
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
    if (copy)
      eachChannel(r, [&](int32_t ch) {
        addDifference(copy + ch * kRow, rows + ch * kRow, dry + ch * kRow, r.n);
      });
    if (step.gate) {
      eachChannel(r, [&](int32_t ch) { addScaled(rows + ch * kRow, dry + ch * kRow, -1.0f, r.n); });
      StageCall gate = callFor(r, rows, rows, 0);
      if (step.gateKind) {
        step.gateKind->gateGenerated(gate);
      } else {
        step.gate->process(gate);
      }
      if (!(step.differenceOn && r.hearOn)) {
        eachChannel(r,
                    [&](int32_t ch) { addScaled(rows + ch * kRow, dry + ch * kRow, 1.0f, r.n); });
      }
    }
    release_ss(c.pool, &dry);
  }
}

// The WENA step at place 0, 1 or 2: high-frequency reconstruction with its
// optional gate, at the chain's WENA place, past hear position 34.
void runWena(ChainRun& r, int32_t place) {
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
void runBassExciter(ChainRun& r, ChainStage* block, const StageKinds& kinds) {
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
void runWithReference(ChainRun& r, ChainStage* object, HighsStage* highs, uint8_t twoPasses,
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
void runAmBrilliance(ChainRun& r, ChainStage* object, HighsStage* highs) {
  const bool twoPasses = r.passes == 2;
  const float lowpass = r.set->amLowpassOn && (twoPasses || r.set->amBrillianceEarlyLowpass)
                            ? r.set->amLowpassHz
                            : -1.0f;
  runWithReference(r, object, highs, twoPasses, lowpass);
}

// A band helper on the rows and its twin, the next slot, on the reference
// copy; both get the pre-amplifier factor.
void runBandPair(ChainRun& r, const ChainStep& step) {
  float* copy = r.referenceFlag ? r.reference : nullptr;
  for (int32_t k = 0; k < 2; ++k) {
    ChainStage* o = r.st->slots[step.slot + k];
    float* rows = k ? copy : r.b->main;
    if (!o || !rows) continue;
    StageCall call = callFor(r, rows, rows, 0);
    BandHelperStage* band = r.st->kinds[step.slot + k].bandHelper;
    if (band) {
      band->processBand(call, k ? BandPlace::kReferenceCopy : BandPlace::kProgramme,
                        r.set->preAmpGain);
    } else {
      o->process(call);
    }
  }
}

// Legacy bass boost on the interleave buffer, clipped at "BbClp" times the
// estimated maximum level (or full scale); a mono row goes in as (x, 0) and
// comes back as the mean of the two processed channels.
void runLegacyBassBoost(ChainRun& r, ChainStage* object, HighsStage* highs) {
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

}  // namespace chain_run

}  // namespace quillon
