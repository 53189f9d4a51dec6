// The dynamics blocks' part of the meter tick.

#include <algorithm>

#include "blocks/analysis/voice_detector.h"
#include "blocks/bass_treble/bass_boost_block.h"
#include "blocks/bass_treble/bass_clipper.h"
#include "blocks/bass_treble/bass_harmonics_block.h"
#include "blocks/clip/final_clipper.h"
#include "blocks/dynamics/agc2.h"
#include "blocks/dynamics/agc_stage.h"
#include "blocks/dynamics/mb2_stage.h"
#include "blocks/dynamics/noise_gate.h"
#include "blocks/dynamics/preemphasis_limiter.h"
#include "blocks/dynamics/singleband_stage.h"
#include "blocks/restoration/bass_stage.h"
#include "blocks/restoration/declipper.h"
#include "clipper/final_clipper_stage.h"
#include "fm/bs412/bs412_controller.h"
#include "multiband/stage/korb_compressor.h"
#include "multiband/stage/mic_agc.h"
#include "multiband/stage/multiband_compressor.h"
#include "multiband/stage/multiband_gain.h"
#include "multiband/stage/wideband_engine_compressor.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/processing_chain.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "processing/frame_work.h"

namespace quillon {

namespace {

template <class T>
const T* blockAt(const ChainStages* s, StageSlot slot) {
  return s ? dynamic_cast<const T*>(s->slots[slot]) : nullptr;
}

// A gain bar: per channel the gain minus 1, lane 1 -0.0 (the separate
// bass and highs bars, which draw on a linear scale).
void pushGainBar(MeterStore& store, int32_t set, const float* gains, int32_t channels, float s) {
  MeterTraceSet& t = store.sets[set];
  for (int32_t c = 0; c < channels && c < 2; ++c) {
    MeterTrace* trace = t.traces[c].load(std::memory_order_acquire);
    if (trace) trace->push(gains[c] - 1.0f, -0.0f, -1.0f, -1.0f, s);
  }
}

// A gain bar drawn on a dB scale: its readings are the linear gain itself
// (1.0 at the top of the scale), so that a gain below 1 shows as reduction
// rather than as a reading below the scale, which the bar shows full. Every
// gain bar on a dB scale takes this one: the AGC's bands and wideband, the
// single-band compressor, the noise gates' bands and the bass clipper.
void pushDbGainBar(MeterStore& store, int32_t set, const float* gains, int32_t channels, float s) {
  MeterTraceSet& t = store.sets[set];
  for (int32_t c = 0; c < channels && c < 2; ++c) {
    MeterTrace* trace = t.traces[c].load(std::memory_order_acquire);
    if (trace) trace->push(gains[c], -0.0f, -1.0f, -1.0f, s);
  }
}

// A stage's published gain pair onto its bar, once the stage has run since
// the last reading (a stage switched off leaves its last reading standing).
template <class Stage>
void pushFreshGainBar(MeterStore& store, int32_t set, Stage* stage, int32_t channels, float s) {
  if (!stage || !stage->shownFresh.exchange(0, std::memory_order_acquire)) return;
  const float gains[2] = {stage->shownGain[0].load(std::memory_order_relaxed),
                          stage->shownGain[1].load(std::memory_order_relaxed)};
  pushDbGainBar(store, set, gains, channels, s);
}

// The declipper's output-level bar: its restored peaks against full scale,
// as the input and output level meters show theirs (the bar spans the top
// 12 dB). Switched off, the block gives nothing out of its own.
void pushDeclipperBar(MeterStore& store, const ChainStages& stages, int32_t channels, float s) {
  auto* declipper = dynamic_cast<Declipper*>(stages.slots[kSlotDeclipper]);
  if (!declipper) return;
  float peaks[2] = {0.0f, 0.0f};
  // On, its bar waits for the block's next frame.
  if (stages.enables[kEnDeclipper]) {
    Declipper::RestoredLevel& shown = declipper->shown;
    if (!shown.shownFresh.exchange(0, std::memory_order_acquire)) return;
    for (int32_t c = 0; c < 2; ++c) peaks[c] = shown.shownPeak[c].load(std::memory_order_relaxed);
  }
  MeterTraceSet& set = store.sets[kSetDeclipper];
  for (int32_t c = 0; c < channels && c < 2; ++c) {
    const float level = peaks[c] * 3.0517578125e-05f;  // of 32768
    if (MeterTrace* t = set.traces[c].load(std::memory_order_acquire))
      t->push(level, level, -1.0f, -1.0f, s);
  }
}

// Every final clipper of the normal path: each processing thread's chain
// runs its own clipper, and the shared clipper serves the streaming passes.
template <class Take>
void eachFinalClipper(const FrameWork* normalPath, const ChainStages* stages, Take take) {
  const ChainHost* host = normalPath ? normalPath->chains : nullptr;
  if (!host) return;
  auto clipperOf = [](ChainStage* stage) {
    auto* f = dynamic_cast<FinalClipperStage*>(stage);
    return f ? f->clipper : nullptr;
  };
  const int32_t chains = std::min(host->chainCount.load(std::memory_order_acquire),
                                  static_cast<int32_t>(kNormalSlots));
  for (int32_t t = 0; t < chains; ++t)
    if (host->normal[t])
      if (FinalClipper* c = clipperOf(host->normal[t]->local[kLocalFinalClipper])) take(*c);
  if (stages)
    if (FinalClipper* c = clipperOf(stages->slots[kSlotSharedClipper])) take(*c);
}

// The final clipper's output gain: per channel the smallest gain of the
// clippers that ran since the last reading.
void pushFinalClipperBar(MeterStore& store, const FrameWork* normalPath, const ChainStages* stages,
                         int32_t channels, float s) {
  float gains[2] = {2.0f, 2.0f};
  bool fresh = false;
  eachFinalClipper(normalPath, stages, [&](FinalClipper& clipper) {
    if (!clipper.shownFresh.exchange(0, std::memory_order_acquire)) return;
    fresh = true;
    for (int32_t c = 0; c < 2; ++c)
      gains[c] = std::min(gains[c], clipper.shownGain[c].load(std::memory_order_relaxed));
  });
  if (fresh) pushDbGainBar(store, kSetFinalClipper, gains, channels, s);
}

// The final clipper's bass clip meter: per channel the lowest bass clip
// threshold (lane 0) and the lowest kick-raised threshold (lane 1) of the
// clippers whose engines ran since the last reading, each clipper's
// minima restarted once read.
void pushBassClipBar(MeterStore& store, const FrameWork* normalPath, const ChainStages* stages,
                     int32_t channels, float s) {
  float threshold[2] = {2.0f, 2.0f}, raised[2] = {2.0f, 2.0f};
  bool fresh = false;
  eachFinalClipper(normalPath, stages, [&](FinalClipper& clipper) {
    if (!clipper.shownBassFresh.exchange(0, std::memory_order_acquire)) return;
    fresh = true;
    for (int32_t c = 0; c < 2; ++c) {
      threshold[c] =
          std::min(threshold[c], clipper.shownBassThreshold[c].load(std::memory_order_relaxed));
      raised[c] =
          std::min(raised[c], clipper.shownRaisedThreshold[c].load(std::memory_order_relaxed));
    }
    clipper.bassMeterRestart.store(1, std::memory_order_relaxed);
  });
  if (!fresh) return;
  MeterTraceSet& set = store.sets[kSetFinalClipperBass];
  for (int32_t c = 0; c < channels && c < 2; ++c)
    if (MeterTrace* t = set.traces[c].load(std::memory_order_acquire))
      t->push(threshold[c], raised[c], -1.0f, -1.0f, s);
}

// Each multiband stage, the row of band gain bars it fills and its row of
// sudden-drop bars (-1: none).
struct BandGainBars {
  StageSlot slot;
  int32_t firstSet;
  int32_t firstDropSet;
};
constexpr BandGainBars kBandGainBars[] = {
    {kSlotMultiband1, kSetMultiband1Band1, kSetMultiband1Drop1},
    {kSlotMultiband2, kSetMultiband2Band1, kSetMultiband2Drop1},
    {kSlotMicMultiband, kSetMicMultibandBand1, -1},
    {kSlotMultibandPe, kSetAutoEqBand1, -1},
    {kSlotMultibandBass, kSetBassEqBand1, -1},
    {kSlotMultibandNd, kSetNaturalDynamicsBand1, -1},
};

// The AGC multiband's bands on the AGC's bars: the bass band on the second
// bar, the main band on the third, the upper bands on the fourth and fifth.
constexpr int32_t kAgcMultibandBars[] = {kSetAgcBand2, kSetAgcBand3, kSetAgcBand4, kSetAgcBand5};

// The AGC multiband's band gains on the AGC's bars, per band and channel
// the smallest gain since the last reading once a block has run (each
// band's hold restarts once read); `firstBand` receives its first band's
// pair, as the AGC warning reads it. False when the stage has not run since.
bool pushAgcMultibandBars(MeterStore& store, const ChainStages* stages, int32_t channels, float s,
                          float* firstBand) {
  auto* mb =
      stages ? dynamic_cast<MultibandCompressor*>(stages->slots[kSlotMultibandAgc]) : nullptr;
  if (!mb || !mb->bandGainFresh.exchange(0, std::memory_order_acquire)) return false;
  for (int32_t b = 0; b < 4; ++b) {
    float gains[2];
    for (int32_t c = 0; c < 2; ++c) {
      gains[c] = mb->bandGainMeter[b][c].load(std::memory_order_relaxed);
      if (c < channels) mb->bandGainRestart[b][c].store(1, std::memory_order_relaxed);
    }
    pushDbGainBar(store, kAgcMultibandBars[b], gains, channels, s);
    if (b == 0) firstBand[0] = gains[0], firstBand[1] = gains[1];
  }
  return true;
}

// Noise-gate warning thresholds: set above, cleared below.
constexpr float kGateWarningOn = 0.6f;
constexpr float kGateWarningOff = 0.5f;
constexpr float kAgcWarningOn = 0.7f;
constexpr float kAgcWarningOff = 0.65f;

}  // namespace

void writeDynamicsMeters(MeterStore& store, const FrameWork* normalPath, int32_t channels, float x,
                         double w, float s, bool medians) {
  const ChainStages* stages =
      normalPath && normalPath->chains ? normalPath->chains->stages.get() : nullptr;
  MeterTickState& tick = store.tick;
  auto average = [&](float& a, float v) { a = static_cast<float>((1.0 - w) * a + w * v); };

  // While the AGC multiband runs (the AGC types after the legacy one) its
  // bands fill the AGC's band bars; otherwise the legacy AGC's bands do.
  const bool agcMultiband = stages && stages->enables[kEnAgcMultiband];
  // The AGC warning follows how far the running AGC holds the programme
  // down: the first band's gain pair of whichever AGC ran since the last
  // tick (an idle AGC's last gains would hold the warning where they left
  // it). No AGC ran: the average stands.
  float warningGains[2];
  bool agcRan = false;
  if (agcMultiband) agcRan = pushAgcMultibandBars(store, stages, channels, s, warningGains);
  if (const AgcStage* agc = blockAt<AgcStage>(stages, kSlotAgc)) {
    float g[3][2];
    for (int32_t b = 0; b < 3; ++b)
      for (int32_t c = 0; c < 2; ++c)
        g[b][c] = agc->bandGains[b][c].load(std::memory_order_relaxed);
    if (!agcMultiband)
      for (int32_t b = 0; b < 3; ++b) pushDbGainBar(store, kSetAgcBand1 + b, g[b], channels, s);
    // The wideband bar: the stage's own gain per channel, once it has run
    // and while it runs (another AGC type leaves its last gain standing).
    const float wide[2] = {agc->widebandGains[0].load(std::memory_order_relaxed),
                           agc->widebandGains[1].load(std::memory_order_relaxed)};
    if (wide[0] > 0.0f && stages->enables[kEnAgc])
      pushDbGainBar(store, kSetAgcWideband, wide, channels, s);
    // The separate mode's largest bass and highs gains of the last frame;
    // a part that did not run reads 0 and leaves its bar alone.
    for (int32_t part = 0; part < 2; ++part) {
      const float peaks[2] = {agc->separateMeters[4 * part].load(std::memory_order_relaxed),
                              agc->separateMeters[4 * part + 1].load(std::memory_order_relaxed)};
      if (peaks[0] > 0.0f)
        pushGainBar(store, part ? kSetAgcHighs : kSetAgcBass, peaks, channels, s);
    }
    if (!agcMultiband && stages->enables[kEnAgc]) {
      warningGains[0] = g[0][0];
      warningGains[1] = g[0][1];
      agcRan = true;
    }
  }
  if (agcRan && x > 0.0f) {
    const float v =
        (1.0f - warningGains[0]) + (1.0f - (channels >= 2 ? warningGains[1] : warningGains[0]));
    average(tick.agcAverage, v);
    if (tick.agcAverage > kAgcWarningOn) tick.agc = 1;
    if (tick.agcAverage < kAgcWarningOff) tick.agc = 0;
  }
  if (const SinglebandStage* sb = blockAt<SinglebandStage>(stages, kSlotSingleband)) {
    const float g = sb->shownGain.load(std::memory_order_relaxed);
    const float gains[2] = {g, g};
    pushDbGainBar(store, kSetSingleband, gains, channels, s);
  }
  // The post-AGC compressor, the wideband compressor (the second
  // single-band stage), the hot-sound compressor and the bass AGC: the gain
  // each applies per channel.
  if (stages) {
    pushFreshGainBar(store, kSetPostAgcCompressor,
                     dynamic_cast<MultibandGain*>(stages->slots[kSlotPostAgcGain]), channels, s);
    pushFreshGainBar(store, kSetWidebandCompressor,
                     dynamic_cast<MultibandGain*>(stages->slots[kSlotSecondSinglebandGain]),
                     channels, s);
    pushFreshGainBar(
        store, kSetWidebandEngineCompressor,
        dynamic_cast<WidebandEngineCompressor*>(stages->slots[kSlotSecondSinglebandEngine]),
        channels, s);
    pushFreshGainBar(store, kSetPostAgcEngineCompressor,
                     dynamic_cast<WidebandEngineCompressor*>(stages->slots[kSlotPostAgcEngine]),
                     channels, s);
    // The MPX power controller's hot-sound compressor, after its slow gain;
    // with the controller at rest (BS.412 off) nothing is compressed.
    if (auto* bs412 = dynamic_cast<Bs412Controller*>(stages->slots[kSlotBs412])) {
      static constexpr float kUnity[2] = {1.0f, 1.0f};
      if (stages->enables[kEnBs412])
        pushFreshGainBar(store, kSetHotSoundCompressor, &bs412->hotShown, channels, s);
      else
        pushDbGainBar(store, kSetHotSoundCompressor, kUnity, channels, s);
    }
    // The microphone AGC (its gain with the drive) and wideband compressor.
    pushFreshGainBar(store, kSetMicAgc, dynamic_cast<MicAgc*>(stages->slots[kSlotMicAgc2]),
                     channels, s);
    pushFreshGainBar(store, kSetMicWidebandCompressor,
                     dynamic_cast<WidebandEngineCompressor*>(stages->slots[kSlotMicSb]), channels,
                     s);
    auto* bassAgc = dynamic_cast<Agc2*>(stages->slots[kSlotAgc2]);
    if (bassAgc && bassAgc->shownFresh.exchange(0, std::memory_order_acquire)) {
      const float gains[2] = {bassAgc->shownGains[0].load(std::memory_order_relaxed),
                              bassAgc->shownGains[1].load(std::memory_order_relaxed)};
      pushDbGainBar(store, kSetBassAgc, gains, channels, s);
    }
  }
  if (stages) pushDeclipperBar(store, *stages, channels, s);
  pushFinalClipperBar(store, normalPath, stages, channels, s);
  pushBassClipBar(store, normalPath, stages, channels, s);
  // The KORB place that ran last: each generated bass band's level (what
  // it adds, relative to full scale), the highest since the last reading,
  // while the band is on; the band restarts it once read.
  if (stages) {
    auto* korb = dynamic_cast<BassStage*>(stages->currentKorb.load(std::memory_order_acquire));
    const StageEnable bandOn[2] = {kEnKorb, kEnKorb2};
    for (int32_t b = 0; korb && b < 2; ++b) {
      if (!stages->enables[bandOn[b]]) continue;
      BassBand& band = korb->band(b + 1);
      MeterTraceSet& set = store.sets[kSetKorbBassBand1 + b];
      for (int32_t c = 0; c < channels && c < 2; ++c) {
        if (MeterTrace* t = set.traces[c].load(std::memory_order_acquire))
          t->push(band.meter(c), -1.0f, -1.0f, -1.0f, s);
        band.requestMeterRestart(c);
      }
    }
  }
  // The KORB equaliser, while it runs: the largest share of its boost that
  // remained since the last reading (the hold restarts once read), and the
  // gain its compressor applied to the boost, from the place that ran.
  if (ChainStages* korb =
          normalPath && normalPath->chains ? normalPath->chains->stages.get() : nullptr;
      korb && korb->enables[kEnKorbEq]) {
    float remaining[2];
    for (int32_t c = 0; c < 2; ++c) {
      remaining[c] = korb->korbMeter[c].load(std::memory_order_relaxed);
      korb->korbMeterReset[c].store(1, std::memory_order_relaxed);
    }
    MeterTraceSet& effect = store.sets[kSetKorbEffect];
    for (int32_t c = 0; c < channels && c < 2; ++c)
      if (MeterTrace* t = effect.traces[c].load(std::memory_order_acquire))
        t->push(remaining[c], -1.0f, -1.0f, -1.0f, s);
    for (StageSlot slot : {kSlotKorbEngine0, kSlotKorbEngine1, kSlotKorbEngine2})
      pushFreshGainBar(store, kSetKorbCompressor, dynamic_cast<KorbCompressor*>(korb->slots[slot]),
                       channels, s);
  }
  if (const VoiceDetector* v = blockAt<VoiceDetector>(stages, kSlotVoiceDetector)) {
    const float values[6] = {v->shown[0].load(std::memory_order_relaxed),
                             v->shown[1].load(std::memory_order_relaxed),
                             v->shown[2].load(std::memory_order_relaxed),
                             v->shown[3].load(std::memory_order_relaxed),
                             1.0f - v->monoResult(),
                             v->shownResult.load(std::memory_order_relaxed)};
    for (int32_t k = 0; k < 6; ++k)
      store.traces[kTraceVoiceVowels + k].push(values[k], -1.0f, -1.0f, -1.0f, s);
  }
  if (PreemphasisLimiter* d =
          stages ? dynamic_cast<PreemphasisLimiter*>(stages->slots[kSlotTwoPassDeesser])
                 : nullptr) {
    // The reader takes the smallest blend weight since its last reading.
    const float m = d->blendMeter.exchange(1.0f, std::memory_order_relaxed);
    store.traces[kTraceLoudnessDeEsser].push(m, -1.0f, -1.0f, -1.0f, s);
  }
  // The band gain bars of the front-end and microphone gates: the share
  // of the band that passes the gate. A soft-limited band takes x * g out
  // as noise, so it keeps 1 - g: the bar is empty while the band passes
  // whole (loud, g near 0) and full once the gate takes it away (quiet, g
  // near 1). A hard-clipped band keeps what lies beyond its clip level,
  // 1 - k / |x| of its loudest sample since the last reading (the block's
  // band peak, restarted once read); its g never moves.
  const StageSlot gates[2] = {kSlotNoiseGate, kSlotMicGate};
  const int32_t barSets[2] = {kSetNoiseGateBand1, kSetMicNoiseGateBand1};
  for (int32_t k = 0; k < 2; ++k) {
    NoiseGate* g = stages ? dynamic_cast<NoiseGate*>(stages->slots[gates[k]]) : nullptr;
    if (!g || !g->hasRun.load(std::memory_order_relaxed)) continue;
    for (int32_t b = 0; b < NoiseGate::kBands; ++b) {
      const bool hard = g->working.hardClipping && g->working.clipLimit[b] < 20.0f;
      float kept[2];
      for (int32_t c = 0; c < 2; ++c) {
        NoiseGate::BandMeter& m = g->meters[b][c];
        kept[c] = hard ? m.peak.load(std::memory_order_relaxed)
                       : 1.0f - m.gain.load(std::memory_order_relaxed);
        if (hard) m.resetPeak.store(1, std::memory_order_relaxed);
      }
      pushDbGainBar(store, barSets[k] + b, kept, channels, s);
    }
  }
  if (Mb2Stage* mb = stages ? dynamic_cast<Mb2Stage*>(stages->slots[kSlotOldMultiband]) : nullptr;
      mb && mb->hasRun.load(std::memory_order_relaxed)) {
    // Each band's gain bar (the gain itself, on its dB scale) carries its
    // clip peak since the last reading in the second lane; the block
    // restarts the hold once read.
    for (int32_t b = 0; b < Mb2Stage::kBands; ++b) {
      MeterTraceSet& t = store.sets[kSetOldMultibandBand1 + b];
      for (int32_t c = 0; c < channels && c < 2; ++c) {
        MeterTrace* trace = t.traces[c].load(std::memory_order_acquire);
        const float gain = mb->shownGain[b][c].load(std::memory_order_relaxed);
        const float clip = mb->clipPeakShown[b][c].load(std::memory_order_relaxed);
        if (trace) trace->push(gain, clip, -1.0f, -1.0f, s);
        mb->clipPeakRestart[b][c].store(1, std::memory_order_relaxed);
      }
    }
  }
  // The multiband stages' band gains: per band and channel the smallest
  // gain since the last reading, once a block has run; lanes 1 to 3 carry
  // no value, and each band's hold restarts once read. The trace's median
  // mark is the median of the band's gain histogram the stage last left
  // (below any gain while the histogram is empty, as after a reset of the
  // medians: no mark). With the medians hidden the trace carries none; the
  // histograms go on counting, so the marks come back where they belong.
  for (const BandGainBars& bars : kBandGainBars) {
    auto* mb = stages ? dynamic_cast<MultibandCompressor*>(stages->slots[bars.slot]) : nullptr;
    if (!mb || !mb->bandGainFresh.exchange(0, std::memory_order_acquire)) continue;
    for (int32_t b = 0; b < kMaxBands; ++b) {
      MeterTraceSet& t = store.sets[bars.firstSet + b];
      for (int32_t c = 0; c < channels && c < 2; ++c) {
        MeterTrace* trace = t.traces[c].load(std::memory_order_acquire);
        if (!trace) continue;
        trace->active = 1;
        setStageField(trace->median,
                      medians ? mb->bandMedian[b][c].load(std::memory_order_relaxed) : -1.0f);
        trace->push(mb->bandGainMeter[b][c].load(std::memory_order_relaxed), -1.0f, -1.0f, -1.0f,
                    s);
        mb->bandGainRestart[b][c].store(1, std::memory_order_relaxed);
      }
    }
    // The sudden-drop bars: the deepest drop since the last reading (0 to
    // 1 on the bar's own scale), nothing for a band without a running
    // engine; each band's hold restarts once read.
    for (int32_t b = 0; bars.firstDropSet >= 0 && b < kMaxBands; ++b) {
      MeterTraceSet& t = store.sets[bars.firstDropSet + b];
      for (int32_t c = 0; c < channels && c < 2; ++c) {
        MeterTrace* trace = t.traces[c].load(std::memory_order_acquire);
        if (!trace) continue;
        trace->push(mb->bandDropMeter[b][c].load(std::memory_order_relaxed), -1.0f, -1.0f, -1.0f,
                    s);
        mb->bandDropRestart[b][c].store(1, std::memory_order_relaxed);
      }
    }
  }
  // The bass clipper's gain ratio per channel, and Tarvine Bass's two
  // meters from the block that serves every place; both peak holds restart
  // once read.
  if (stages) {
    auto* clipper = dynamic_cast<BassClipper*>(stages->slots[kSlotBassClipper]);
    if (clipper && stages->enables[kEnBassClipper]) {
      const float ratios[2] = {clipper->gainRatio[0].load(std::memory_order_relaxed),
                               clipper->gainRatio[1].load(std::memory_order_relaxed)};
      pushDbGainBar(store, kSetBassClipper, ratios, channels, s);
      for (int32_t c = 0; c < std::min(channels, 2); ++c)
        clipper->restart[c].store(1, std::memory_order_relaxed);
    }
    auto* tarvine = dynamic_cast<BassHarmonicsBlock*>(stages->slots[kSlotBassHarmonics]);
    if (tarvine && stages->enables[kEnBassHarmonics]) {
      MeterTraceSet& set = store.sets[kSetTarvineBass];
      for (int32_t c = 0; c < std::min(channels, 2); ++c) {
        MeterTrace* t = set.traces[c].load(std::memory_order_acquire);
        if (t)
          t->push(tarvine->meterA[c].load(std::memory_order_relaxed),
                  tarvine->meterB[c].load(std::memory_order_relaxed), -1.0f, -1.0f, s);
        tarvine->firstFrame[c].store(1, std::memory_order_relaxed);
      }
    }
    // The legacy bass boost's input and output levels per channel (its
    // first bank: the maxima since the last reading), once the block has
    // left new values; the bank restarts once read.
    auto* boost = dynamic_cast<BassBoostBlock*>(stages->slots[kSlotLegacyBassBoost]);
    if (boost && boost->freshMeters[0].exchange(0, std::memory_order_relaxed)) {
      MeterTraceSet& set = store.sets[kSetBassBoost];
      for (int32_t c = 0; c < std::min(channels, 2); ++c) {
        MeterTrace* t = set.traces[c].load(std::memory_order_acquire);
        const float in = boost->meters[0][c].exchange(0.0f, std::memory_order_relaxed);
        const float out = boost->meters[0][2 + c].exchange(0.0f, std::memory_order_relaxed);
        if (t) t->push(in, out, -1.0f, -1.0f, s);
      }
    }
  }
  const NoiseGate* gate = blockAt<NoiseGate>(stages, kSlotNoiseGate);
  if (gate && x > 0.0f) {
    const bool on = stages->enables[kEnNoiseGate] != 0;
    bool high = false, low = true;
    for (int32_t b = 0; b < NoiseGate::kBands; ++b) {
      float v = 0.0f;
      for (int32_t c = 0; c < std::min(channels, 2); ++c)
        v += gate->meters[b][c].gain.load(std::memory_order_relaxed);
      float& a = tick.noiseGateAverage[b];
      if (on) {
        average(a, v);
      } else {
        a = 0.0f;
      }
      high = high || a > kGateWarningOn;
      low = low && a < kGateWarningOff;
    }
    if (high) tick.noiseGate = 1;
    if (low) tick.noiseGate = 0;
  }
}

}  // namespace quillon
