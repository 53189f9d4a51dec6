#include "processing/chain/chain_stages.h"

#include "blocks/agc_stage.h"
#include "blocks/band_stages.h"
#include "blocks/dynamics/agc2.h"
#include "blocks/dynamics/mb2_stage.h"
#include "blocks/dynamics/noise_gate.h"
#include "blocks/dynamics/preemphasis_limiter.h"
#include "blocks/dynamics/singleband_stage.h"
#include "blocks/filter_stages.h"
#include "blocks/spectral_stage.h"
#include "blocks/voice_detector.h"
#include "clipper/clipper_stage.h"
#include "dsp/highs_rc.h"
#include "fm/loudness_controller.h"
#include "multiband/compressor_stage.h"
#include "multiband/stage/multiband_compressor.h"
#include "multiband/stage/multiband_gain.h"
#include "processing/frame_work.h"
#include "runtime/channel_jobs.h"

namespace quillon {

ChainStages::ChainStages(bool lowLatencyPath) : lowLatency(lowLatencyPath) {
  for (int32_t k = 0; k < kOverlapCount; ++k) {
    const bool pre = k < kFirstEndOverlap;
    const bool emphasis = k == kOverlapPreEmphasis || k == kOverlapBs412Emphasis ||
                          k == kOverlapEndFilter || k == kOverlapEndFilterOutputC;
    overlaps[k] =
        new HighsRcFilter(emphasis ? HighsRcFilter::kEmphasis : HighsRcFilter::kDeemphasis,
                          pre ? &preEmphasis.choice : &endEmphasis.choice);
  }
  for (int32_t k = 0; k < 4; ++k) {
    HighsRcFilter* f =
        new HighsRcFilter(k % 2 ? HighsRcFilter::kDeemphasis : HighsRcFilter::kEmphasis, nullptr);
    f->rcMode = 1;
    multibandEmphasis[k] = f;
  }
}

ChainStages::~ChainStages() {
  deleteEach(overlaps);
  deleteEach(multibandEmphasis);
  deleteEach(slots);
}

void ChainStages::install(StageSlot slot, ChainStage* object) {
  delete slots[slot];
  slots[slot] = object;
  kinds[slot] = kindsOf(object);
}

namespace {

enum class StageKind : uint8_t {
  kPlain,
  kAgc,
  kBandHelper,
  kClipper,
  kCompressor,
  kEqualizer,
  kFilter,
  kGeneratedBass,
  kHighs,
  kLoudness,
  kMultiband,
  kWidebandGain,
  kNoiseGate,
  kSpectral,
  kVoice,
  kFrontGate,
  kMicGate,
  kBassAgc,
  kSingleband,
  kDeesser,
  kTwoPassDeesser,
  kOldMultiband
};

struct SlotBuild {
  StageSlot slot;
  uint8_t normalOnly;
  StageKind kind;
};

// Slots whose objects are of a stage kind or exist only on the normal
// path; every other slot gets a plain object.
constexpr SlotBuild kSlotBuilds[] = {
    {kSlotVoiceDetector, 0, StageKind::kVoice},
    {kSlotNoiseGate, 0, StageKind::kFrontGate},
    {kSlotMicGate, 0, StageKind::kMicGate},
    {kSlotAgc2, 0, StageKind::kBassAgc},
    {kSlotOnePassDeesser, 0, StageKind::kDeesser},
    {kSlotTwoPassDeesser, 0, StageKind::kTwoPassDeesser},
    {kSlotDelossifier, 1, StageKind::kPlain},
    {kSlotKorbHighPass0, 0, StageKind::kFilter},
    {kSlotKorbHighPass1, 0, StageKind::kFilter},
    {kSlotKorbHighPass2, 0, StageKind::kFilter},
    {kSlotPhaseImpulse, 1, StageKind::kPlain},
    {kSlotFrontClipper, 1, StageKind::kClipper},
    {kSlotPhaseRotator, 1, StageKind::kPlain},
    {kSlotEarlyLowpass, 0, StageKind::kFilter},
    {kSlotPrefilter, 0, StageKind::kFilter},
    {kSlotKorbFftHighPass0, 0, StageKind::kFilter},
    {kSlotKorbFftHighPass1, 0, StageKind::kFilter},
    {kSlotKorbFftHighPass2, 0, StageKind::kFilter},
    {kSlotMultibandNd, 0, StageKind::kMultiband},
    {kSlotBoostA, 0, StageKind::kCompressor},
    {kSlotBoostB, 0, StageKind::kCompressor},
    {kSlotMultibandAgc, 0, StageKind::kMultiband},
    {kSlotAgcPreEngine, 0, StageKind::kCompressor},
    {kSlotAgc, 0, StageKind::kAgc},
    {kSlotPostAgcGain, 0, StageKind::kWidebandGain},
    {kSlotPostAgcEngine, 0, StageKind::kCompressor},
    {kSlotKorb0, 0, StageKind::kGeneratedBass},
    {kSlotKorbEq0, 0, StageKind::kEqualizer},
    {kSlotKorbEngine0, 0, StageKind::kCompressor},
    {kSlotKorb1, 0, StageKind::kGeneratedBass},
    {kSlotKorbEq1, 0, StageKind::kEqualizer},
    {kSlotKorbEngine1, 0, StageKind::kCompressor},
    {kSlotKorb2, 0, StageKind::kGeneratedBass},
    {kSlotKorbEq2, 0, StageKind::kEqualizer},
    {kSlotKorbEngine2, 0, StageKind::kCompressor},
    {kSlotWena0, 0, StageKind::kSpectral},
    {kSlotWena1, 0, StageKind::kSpectral},
    {kSlotWena2, 0, StageKind::kSpectral},
    {kSlotWenaGate, 0, StageKind::kNoiseGate},
    {kSlotHighsExciter, 0, StageKind::kHighs},
    {kSlotBrilliance, 0, StageKind::kHighs},
    {kSlotAmBrilliance, 0, StageKind::kHighs},
    {kSlotOldMultiband, 0, StageKind::kOldMultiband},
    {kSlotMultiband1, 0, StageKind::kMultiband},
    {kSlotMultiband2, 0, StageKind::kMultiband},
    {kSlotMultibandPe, 0, StageKind::kMultiband},
    {kSlotMultibandBass, 0, StageKind::kMultiband},
    {kSlotBandBlock, 1, StageKind::kBandHelper},
    {kSlotBassHarmonics, 1, StageKind::kBandHelper},
    {kSlotBassHarmonicsTwin, 1, StageKind::kBandHelper},
    {kSlotLateClipper, 1, StageKind::kClipper},
    {kSlotLegacyBassBoost, 1, StageKind::kHighs},
    {kSlotBassBoost, 1, StageKind::kBandHelper},
    {kSlotBassBoostTwin, 1, StageKind::kBandHelper},
    {kSlotBassClipper, 1, StageKind::kPlain},
    {kSlotSecondPrefilter, 1, StageKind::kFilter},
    {kSlotDeferredPrefilter, 1, StageKind::kFilter},
    {kSlotBs412, 1, StageKind::kLoudness},
    {kSlotSingleband, 0, StageKind::kSingleband},
    {kSlotSecondSinglebandGain, 0, StageKind::kWidebandGain},
    {kSlotIldp, 1, StageKind::kPlain},
    {kSlotFinalClipPreStage, 1, StageKind::kPlain},
    {kSlotSharedClipper, 0, StageKind::kClipper},
    {kSlotMpxClipper, 1, StageKind::kClipper},
    {kSlotReferenceClipper, 1, StageKind::kClipper},
    {kSlotMicClipper, 1, StageKind::kClipper},
    {kSlotMicMultiband, 0, StageKind::kMultiband},
    {kSlotMicSb, 0, StageKind::kCompressor},
};

SlotBuild buildOf(int32_t slot) {
  for (const SlotBuild& b : kSlotBuilds) {
    if (b.slot == slot) return b;
  }
  return {static_cast<StageSlot>(slot), 0, StageKind::kPlain};
}

// The multiband objects of a path: job base, both job halves in one job,
// long or short engine chunks.
struct MultibandBuild {
  StageSlot slot;
  int32_t jobBase;
  uint8_t combinedJobs, longEngineChunks, shortEngineChunks;
};
constexpr MultibandBuild kMultibandBuilds[] = {
    {kSlotMultibandNd, kJobMultibandNd, 1, 0, 0},
    {kSlotMultibandPe, kJobMultibandPe, 0, 1, 0},
    {kSlotMultibandBass, kJobMultibandBass, 0, 1, 0},
    {kSlotMicMultiband, kJobMultibandMic, 0, 0, 0},
    {kSlotMultibandAgc, kJobMultibandAgc, 0, 0, 1},
    {kSlotMultiband1, kJobMultiband1, 0, 0, 0},
    {kSlotMultiband2, kJobMultiband2, 0, 0, 0},
};

ChainStage* newMultiband(StageSlot slot, bool lowLatency) {
  for (const MultibandBuild& m : kMultibandBuilds) {
    if (m.slot == slot)
      return new MultibandCompressor(m.combinedJobs, m.jobBase, lowLatency ? 1 : 0,
                                     m.longEngineChunks, m.shortEngineChunks);
  }
  return new CompressorStage();
}

// The object of a slot's kind; a kind whose subsystem is not built yet
// gets its pass-through base.
ChainStage* newStage(StageKind kind, StageSlot slot, bool lowLatency) {
  switch (kind) {
    case StageKind::kMultiband:
      return newMultiband(slot, lowLatency);
    case StageKind::kWidebandGain:
      return new WidebandGain(lowLatency ? 1 : 0);
    case StageKind::kPlain:
      break;
    case StageKind::kAgc:
      return new AgcStage();
    case StageKind::kBandHelper:
      return new BandHelperStage();
    case StageKind::kClipper:
      return new ClipperStage();
    case StageKind::kCompressor:
      return new CompressorStage();
    case StageKind::kEqualizer:
      return new EqualizerStage();
    case StageKind::kFilter:
      return new FramedFilterStage();
    case StageKind::kGeneratedBass:
      return new GeneratedBassStage();
    case StageKind::kHighs:
      return new HighsStage();
    case StageKind::kLoudness:
      return new LoudnessController();
    case StageKind::kNoiseGate:
      return new NoiseGate(NoiseGate::Instance::kWena);
    case StageKind::kFrontGate:
      return new NoiseGate(NoiseGate::Instance::kFrontEnd);
    case StageKind::kMicGate:
      return new NoiseGate(NoiseGate::Instance::kMicrophone);
    case StageKind::kBassAgc:
      return new Agc2();
    case StageKind::kSingleband:
      return new SinglebandStage();
    case StageKind::kDeesser:
      return new PreemphasisLimiter(PreemphasisLimiter::Form::kOnePass);
    case StageKind::kTwoPassDeesser:
      return new PreemphasisLimiter(PreemphasisLimiter::Form::kTwoPass);
    case StageKind::kOldMultiband:
      return new Mb2Stage();
    case StageKind::kSpectral:
      return new SpectralStage();
    case StageKind::kVoice:
      return new VoiceDetector();
  }
  return new ChainStage();
}

}  // namespace

ChainStages* buildChainStages(FrameWork& framework) {
  const bool lowLatency = framework.lowLatency;
  auto* stages = new ChainStages(lowLatency);
  for (int32_t s = 0; s < kSlotCount; ++s) {
    const SlotBuild b = buildOf(s);
    if (b.normalOnly && lowLatency) continue;
    stages->install(static_cast<StageSlot>(s), newStage(b.kind, b.slot, lowLatency));
  }
  // The two-pass de-esser turns the block back from its pre-emphasis with
  // the path's overlap block for it.
  if (auto* d = dynamic_cast<PreemphasisLimiter*>(stages->slots[kSlotTwoPassDeesser]))
    d->deemphasis = stages->overlaps[kOverlapDeesserEmphasis];
  return stages;
}

}  // namespace quillon
