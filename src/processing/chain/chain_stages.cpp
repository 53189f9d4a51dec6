/*
 * Builds the objects of one path's chain: a stage for each slot the path uses, the emphasis
 * filters the steps share, and the clipper link buffers. Building is driven by tables: buildOf
 * turns a slot number into a kind, newStage turns the kind into an object, and install stores it
 * together with its typed view. A restoration stage offered for a slot takes precedence over the
 * table's kind. Links between stages are made last, once the slots are filled. The ChainStages
 * object owns all of it and frees it in its destructor.
 */
#include "processing/chain/chain_stages.h"

#include "blocks/agc_stage.h"
#include "blocks/band_stages.h"
#include "blocks/bass_protection.h"
#include "blocks/bass_treble/bass_boost_block.h"
#include "blocks/bass_treble/bass_clipper.h"
#include "blocks/bass_treble/bass_harmonics_block.h"
#include "blocks/bass_treble/brilliance_block.h"
#include "blocks/bass_treble/highs_exciter.h"
#include "blocks/compressor/history_block.h"
#include "blocks/delay_line.h"
#include "blocks/dynamics/agc2.h"
#include "blocks/dynamics/mb2_stage.h"
#include "blocks/dynamics/noise_gate.h"
#include "blocks/dynamics/preemphasis_limiter.h"
#include "blocks/dynamics/singleband_stage.h"
#include "blocks/filter_stages.h"
#include "blocks/phase/phase_equalizer.h"
#include "blocks/phase/phase_impulse_stage.h"
#include "blocks/phase/phase_rotator.h"
#include "blocks/restoration/bass_stage.h"
#include "blocks/restoration/de_reverb.h"
#include "blocks/restoration/dehummer.h"
#include "blocks/restoration/equalizer.h"
#include "blocks/restoration/highpass_block.h"
#include "blocks/restoration/spectral_worker.h"
#include "blocks/spectral_stage.h"
#include "blocks/stereo/fm_hiss_block.h"
#include "blocks/stereo/stereo_boost.h"
#include "blocks/stereo/stereo_delay.h"
#include "blocks/stereo/stereo_reverb.h"
#include "blocks/stereo/stereo_stages.h"
#include "blocks/voice_detector.h"
#include "clipper/clipper_stage.h"
#include "clipper/final_clipper_stage.h"
#include "clipper/stages/mpx_clipper_stage.h"
#include "clipper/stages/pre_stage.h"
#include "dsp/aligned.h"
#include "dsp/highs_rc.h"
#include "fm/bs412/bs412_controller.h"
#include "fm/composite/composite_carriers.h"
#include "multiband/compressor_stage.h"
#include "multiband/stage/korb_compressor.h"
#include "multiband/stage/mic_agc.h"
#include "multiband/stage/multiband_compressor.h"
#include "multiband/stage/multiband_gain.h"
#include "multiband/stage/wideband_engine_compressor.h"
#include "processing/chain/restoration_stages.h"
#include "processing/chain/spectral_binding.h"
#include "processing/frame_work.h"
#include "runtime/channel_jobs.h"

namespace quillon {

// The filters are given addresses of choice fields in this same object, so it must not be copied
// or moved while they live. Changing a choice field therefore reaches every filter built on it
// without touching the filters themselves.
ChainStages::ChainStages(bool lowLatencyPath) : lowLatency(lowLatencyPath) {
  for (int32_t k = 0; k < kOverlapCount; ++k) {
    // Three groups follow three choices. Overlaps below kFirstEndOverlap take the pre-emphasis
    // choice, and that test comes first; of the rest, the two END filters take endFilterChoice and
    // the others endEmphasis.choice. The numbering of the overlaps thus decides the group, so a
    // new one has to be placed on the right side of kFirstEndOverlap.
    const bool pre = k < kFirstEndOverlap;
    // END's first filter takes the pre-emphasis off the block it derives
    // output C from (its non-phase-linear form is the de-emphasis of an
    // external encoder's first-order filter).
    const bool emphasis =
        k == kOverlapPreEmphasis || k == kOverlapBs412Emphasis || k == kOverlapEndFilterOutputC;
    const bool atEnd = k == kOverlapEndFilter || k == kOverlapEndFilterOutputC;
    HighsRcFilter* f = new HighsRcFilter(
        emphasis ? HighsRcFilter::kEmphasis : HighsRcFilter::kDeemphasis,
        pre ? &preEmphasis.choice : (atEnd ? &endFilterChoice : &endEmphasis.choice));
    overlaps[k] = f;
    // Starts the stored settings equal to what the filter was constructed with, so that a reader
    // of overlapEmphasis sees valid values before any set-up has written there. The order of the
    // four values has to match the fields of OverlapEmphasis.
    overlapEmphasis[k] = {f->amPreEmphasis, f->rcMode, f->rcMicroseconds, f->nonPhaseLinear};
  }
  // Two pairs of emphasis and its inverse: 0 and 2 apply it, 1 and 3 take it off. They have no
  // choice to follow, hence the null pointer, and their rcMode is set to 1 here instead.
  for (int32_t k = 0; k < 4; ++k) {
    HighsRcFilter* f =
        new HighsRcFilter(k % 2 ? HighsRcFilter::kDeemphasis : HighsRcFilter::kEmphasis, nullptr);
    f->rcMode = 1;
    multibandEmphasis[k] = f;
  }
  // Taken by reference, because the loop has to store the new pointer in the array itself. Each
  // link is a separate zeroed buffer of kEngineBufferBytes.
  for (float*& link : clipperLinks) {
    link = static_cast<float*>(alignedZeroedAllocOrDie(kEngineBufferBytes, "clipper link"));
  }
}

// The overlap filters go before the slots, while stages may still hold borrowed pointers to them,
// as the two-pass de-esser does. A stage's destructor must therefore not use such a filter. The
// links came from the aligned allocator and have to go back through alignedFree, not delete.
ChainStages::~ChainStages() {
  deleteEach(overlaps);
  deleteEach(multibandEmphasis);
  deleteEach(slots);
  for (float*& link : clipperLinks) {
    alignedFree(link);
    link = nullptr;
  }
}

// The slot takes ownership and deletes what it held, so the object passed in must not be the one
// already there. Slot and kinds have to change together: the chain's steps pick the compressor or
// filter call from kinds, and a direct write to slots would leave them calling through a pointer
// to the old object.
void ChainStages::install(StageSlot slot, ChainStage* object) {
  delete slots[slot];
  slots[slot] = object;
  kinds[slot] = kindsOf(object);
}

namespace {

// Selects a construction in newStage, which is not the same as a class. kNoiseGate, kFrontGate and
// kMicGate all make a NoiseGate with a different instance, while kCompressor makes one of two
// classes depending on the slot.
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
  kHighpass,
  kHistoryOwner,
  kLoudness,
  kMultiband,
  kWidebandGain,
  kNoiseGate,
  kSpectral,
  kVoice,
  kDehummer,
  kMicDehummer,
  kDeReverb,
  kMicDeReverb,
  kStereoRepair,
  kStereoImage,
  kDelayLine,
  kOutputDelay,
  kBassProtection,
  kPhaseRotator,
  kStereoDelay,
  kStereoBoost,
  kPhaseImpulse,
  kFmHiss,
  kPhaseEqualizer,
  kLegacyBassBoost,
  kHighsExciter,
  kFrontGate,
  kMicGate,
  kBassAgc,
  kSingleband,
  kDeesser,
  kTwoPassDeesser,
  kOldMultiband,
  kReverb,
  kBassClipper,
  kTarvineBass,
  kBassBoostEngine,
  kBrilliance,
  kAmBrilliance,
  kPreClip,
  kMicAgc,
  kMicWideband,
  kWidebandEngine,
  kPostAgcEngine,
  kCompositeCarriers
};

struct SlotBuild {
  StageSlot slot;
  // 1 leaves the slot empty on the low-latency path, so a step that runs its object without a null
  // check must not be reached there. Twins can differ: kSlotBassBoost exists on both paths,
  // kSlotBassBoostTwin on the normal one alone.
  uint8_t normalOnly;
  StageKind kind;
};

// Slots whose objects are of a stage kind or exist only on the normal
// path; every other slot gets a plain object.
constexpr SlotBuild kSlotBuilds[] = {
    {kSlotVoiceDetector, 0, StageKind::kVoice},
    {kSlotDehummer, 0, StageKind::kDehummer},
    {kSlotMicDehummer, 0, StageKind::kMicDehummer},
    {kSlotDeReverb, 0, StageKind::kDeReverb},
    {kSlotMicDeReverb, 0, StageKind::kMicDeReverb},
    {kSlotHighPass, 0, StageKind::kHighpass},
    {kSlotEq0, 0, StageKind::kEqualizer},
    {kSlotEq1, 0, StageKind::kEqualizer},
    {kSlotEq2, 0, StageKind::kEqualizer},
    {kSlotEq3, 0, StageKind::kEqualizer},
    {kSlotSbHistory, 0, StageKind::kHistoryOwner},
    {kSlotNoiseGate, 0, StageKind::kFrontGate},
    {kSlotMicGate, 0, StageKind::kMicGate},
    {kSlotAgc2, 0, StageKind::kBassAgc},
    {kSlotOnePassDeesser, 0, StageKind::kDeesser},
    {kSlotTwoPassDeesser, 0, StageKind::kTwoPassDeesser},
    {kSlotDelossifier, 1, StageKind::kPlain},
    {kSlotKorbHighPass0, 0, StageKind::kHighpass},
    {kSlotKorbHighPass1, 0, StageKind::kHighpass},
    {kSlotKorbHighPass2, 0, StageKind::kHighpass},
    {kSlotPhaseImpulse, 1, StageKind::kPhaseImpulse},
    {kSlotFrontClipper, 1, StageKind::kClipper},
    {kSlotPhaseRotator, 1, StageKind::kPhaseRotator},
    {kSlotStereoDelay, 0, StageKind::kStereoDelay},
    {kSlotStereoBoost, 0, StageKind::kStereoBoost},
    {kSlotReverb, 0, StageKind::kReverb},
    {kSlotFmHiss, 0, StageKind::kFmHiss},
    {kSlotPhaseEq, 0, StageKind::kPhaseEqualizer},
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
    {kSlotPostAgcEngine, 0, StageKind::kPostAgcEngine},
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
    {kSlotHighsExciter, 0, StageKind::kHighsExciter},
    {kSlotBrilliance, 0, StageKind::kBrilliance},
    {kSlotAmBrilliance, 0, StageKind::kAmBrilliance},
    {kSlotOldMultiband, 0, StageKind::kOldMultiband},
    {kSlotMultiband1, 0, StageKind::kMultiband},
    {kSlotMultiband2, 0, StageKind::kMultiband},
    {kSlotMultibandPe, 0, StageKind::kMultiband},
    {kSlotMultibandBass, 0, StageKind::kMultiband},
    {kSlotBandBlock, 1, StageKind::kBandHelper},
    {kSlotBassHarmonics, 1, StageKind::kTarvineBass},
    {kSlotBassHarmonicsTwin, 1, StageKind::kTarvineBass},
    {kSlotLateClipper, 1, StageKind::kClipper},
    {kSlotLegacyBassBoost, 1, StageKind::kLegacyBassBoost},
    {kSlotBassBoost, 0, StageKind::kBassBoostEngine},
    {kSlotBassBoostTwin, 1, StageKind::kBassBoostEngine},
    {kSlotBassClipper, 1, StageKind::kBassClipper},
    {kSlotSecondPrefilter, 1, StageKind::kFilter},
    {kSlotDeferredPrefilter, 1, StageKind::kFilter},
    {kSlotBs412, 1, StageKind::kLoudness},
    {kSlotSingleband, 0, StageKind::kSingleband},
    {kSlotSecondSinglebandGain, 0, StageKind::kWidebandGain},
    {kSlotSecondSinglebandEngine, 0, StageKind::kWidebandEngine},
    {kSlotIldp, 1, StageKind::kBassProtection},
    {kSlotStereoRepair, 0, StageKind::kStereoRepair},
    {kSlotStereoImage, 0, StageKind::kStereoImage},
    {kSlotDelayLine, 0, StageKind::kDelayLine},
    {kSlotOutputDelay, 0, StageKind::kOutputDelay},
    {kSlotFinalClipPreStage, 1, StageKind::kPreClip},
    {kSlotSharedClipper, 0, StageKind::kClipper},
    {kSlotMpxClipper, 1, StageKind::kClipper},
    {kSlotReferenceClipper, 1, StageKind::kClipper},
    {kSlotMicClipper, 1, StageKind::kClipper},
    {kSlotMicAgc2, 0, StageKind::kMicAgc},
    {kSlotMicMultiband, 0, StageKind::kMultiband},
    {kSlotMicSb, 0, StageKind::kMicWideband},
    {kSlotCompositeCarriers, 0, StageKind::kCompositeCarriers},
};

// The first match wins, so a second entry for the same slot would have no effect. A slot without
// an entry is plain and exists on both paths. The linear search runs just while a path is being
// built.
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
  // Flags of 0 or 1 handed to the constructor as they are. kSlotMultibandNd, for example, has 1,
  // 0, 0: combined jobs and neither chunk form.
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

// Each slot of kind kMultiband needs a row in kMultibandBuilds as well as in kSlotBuilds. One that
// has no row here gets the CompressorStage base without any message. The constructor takes the
// combined-jobs flag before the job base, the reverse of the order in the table.
ChainStage* newMultiband(StageSlot slot, bool lowLatency) {
  for (const MultibandBuild& m : kMultibandBuilds) {
    if (m.slot == slot)
      return new MultibandCompressor(m.combinedJobs, m.jobBase, lowLatency ? 1 : 0,
                                     m.longEngineChunks, m.shortEngineChunks);
  }
  return new CompressorStage();
}

// The clipper of a clipper slot: the shared clipper is the FrameWork's "F2"
// (job 42, own engine buffers); the others are standalone (no job), ICN3's
// limiting against the reference copy. They read their built-in settings
// until the chain hands them live ones. Each makes its clipper only once
// something switches it on: the shared one when the engine's settings ask
// for it, ICN3's (always on) when the chain is prepared, the others when a
// step or their own byte does.
ChainStage* newClipper(StageSlot slot) {
  // Tested before the general case because this slot's clipper is a class of its own, although its
  // table entry has the same kind as the other clippers.
  if (slot == kSlotMpxClipper) return new MpxClipperStage();
  if (slot == kSlotSharedClipper)
    return new FinalClipperStage(nullptr, kJobSharedClipper, 0, 0, nullptr, -1, true);
  auto* c = new FinalClipperStage(nullptr, FinalClipper::kNoJob, 0, 1, nullptr, -1, true);
  // Held as a FinalClipperStage until here, since the flag has to be set before the object is
  // handed out as a plain ChainStage. It is true for the reference clipper and false for the
  // front, late and microphone clippers.
  c->referenceLimiter = slot == kSlotReferenceClipper;
  return c;
}

// The equaliser of a slot: modes 0, 1, 6, 7 at the four places of the
// main equaliser, 3, 4, 5 in the KORB places.
int32_t equalizerMode(StageSlot slot) {
  // A new equaliser slot needs a case here. Without one it falls to the default and shares mode 0
  // with kSlotEq0. No slot is given mode 2.
  switch (slot) {
    case kSlotEq0:
      return 0;
    case kSlotEq1:
      return 1;
    case kSlotEq2:
      return 6;
    case kSlotEq3:
      return 7;
    case kSlotKorbEq0:
      return 3;
    case kSlotKorbEq1:
      return 4;
    case kSlotKorbEq2:
      return 5;
    default:
      return 0;
  }
}

// The object of a slot's kind; a kind no stage library builds yet gets its
// pass-through base.
ChainStage* newStage(StageKind kind, StageSlot slot, bool lowLatency) {
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a kind added without a case. kPlain leaves the switch and gets the copying base object at the
  // end, as a forgotten kind would.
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
      return newClipper(slot);
    case StageKind::kCompressor:
      // The KORB engines share the kind of the other compressor slots and are told apart by slot.
      // kSlotBoostA, kSlotBoostB and kSlotAgcPreEngine get the base CompressorStage.
      if (slot == kSlotKorbEngine0 || slot == kSlotKorbEngine1 || slot == kSlotKorbEngine2)
        return new KorbCompressor(lowLatency ? 1 : 0);
      return new CompressorStage();
    case StageKind::kEqualizer:
      return new Equalizer(lowLatency ? 1 : 0, equalizerMode(slot));
    case StageKind::kHighpass:
      return new HighpassBlock();
    case StageKind::kHistoryOwner:
      return new HistoryOwnerBlock();
    case StageKind::kFilter:
      return new FramedFilterStage();
    case StageKind::kGeneratedBass:
      return new BassStage();
    case StageKind::kHighs:
      return new HighsStage();
    case StageKind::kLoudness:
      return new Bs412Controller();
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
      // The job number is found by offset: kSlotWena0 gives kJobWena0, and a slot two places
      // further gives kJobWena0 + 2. The three slots must stay consecutive and in the same order
      // as their jobs, or two stages could end up on a wrong job.
      return new SpectralWorker(SpectralRole::kHighs, kJobWena0 + (slot - kSlotWena0));
    case StageKind::kVoice:
      return new VoiceDetector();
    case StageKind::kDehummer:
      // The programme and microphone forms differ in the second argument alone; the path decides
      // the other two, which are always opposite to each other.
      return new Dehummer(lowLatency, false, !lowLatency);
    case StageKind::kMicDehummer:
      return new Dehummer(lowLatency, true, !lowLatency);
    case StageKind::kDeReverb:
      return new DeReverb(false, !lowLatency);
    case StageKind::kMicDeReverb:
      return new DeReverb(true, !lowLatency);
    case StageKind::kStereoRepair:
      return new StereoSectionStage(StereoSectionStage::kRepair);
    case StageKind::kStereoImage:
      return new StereoSectionStage(StereoSectionStage::kImage);
    case StageKind::kDelayLine:
      return new DelayLine();
    case StageKind::kOutputDelay:
      return new OutputDelay();
    case StageKind::kBassProtection:
      return new BassProtectionStage(nullptr);
    case StageKind::kPhaseRotator:
      return new PhaseRotator();
    case StageKind::kStereoDelay:
      return new StereoDelay();
    case StageKind::kStereoBoost:
      return new StereoBoost();
    case StageKind::kPhaseImpulse:
      return new PhaseImpulseStage();
    case StageKind::kFmHiss:
      return new FmHissBlock();
    case StageKind::kPhaseEqualizer:
      return new PhaseEqualizer();
    case StageKind::kLegacyBassBoost:
      return new BassBoostBlock();
    case StageKind::kHighsExciter:
      return new HighsExciter();
    case StageKind::kReverb:
      return new StereoReverb(lowLatency ? 1 : 0);
    case StageKind::kBassClipper:
      return new BassClipper();
    case StageKind::kTarvineBass:
      // The harmonics slots and the bass boost slots share one class and differ in its mode. Main
      // and twin slots each get an object of their own, so no state held in the object is shared
      // between them.
      return new BassHarmonicsBlock(BassHarmonicsBlock::Mode::kTarvine);
    case StageKind::kBassBoostEngine:
      return new BassHarmonicsBlock(BassHarmonicsBlock::Mode::kBassBoostEngine);
    case StageKind::kBrilliance:
      return new BrillianceBlock(false);
    case StageKind::kAmBrilliance:
      return new BrillianceBlock(true);
    case StageKind::kPreClip:
      return new PreClipStage();
    case StageKind::kMicAgc:
      return new MicAgc(lowLatency ? 1 : 0);
    case StageKind::kMicWideband:
      // The three wideband engines are one class, told apart by the settings page passed in:
      // microphone here, second singleband and post-AGC in the cases below.
      return new WidebandEngineCompressor(lowLatency ? 1 : 0, microphoneWidebandPage());
    case StageKind::kWidebandEngine:
      return new WidebandEngineCompressor(lowLatency ? 1 : 0, secondSinglebandPage());
    case StageKind::kPostAgcEngine:
      return new WidebandEngineCompressor(lowLatency ? 1 : 0, postAgcPage());
    case StageKind::kCompositeCarriers:
      return new CompositeCarriers(lowLatency);
  }
  return new ChainStage();
}

}  // namespace

// The caller receives ownership of the result.
ChainStages* buildChainStages(FrameWork& framework) {
  const bool lowLatency = framework.lowLatency;
  auto* stages = new ChainStages(lowLatency);
  for (int32_t s = 0; s < kSlotCount; ++s) {
    const SlotBuild b = buildOf(s);
    // Comes before the restoration stages are asked, so the path rule holds for them too.
    if (b.normalOnly && lowLatency) continue;
    // A null answer means the slot is no restoration slot, and the table's kind is built instead.
    // When an object does come back, the kind in the table goes unused for that slot, and changing
    // it there has no effect.
    ChainStage* restoration = newRestorationStage(b.slot, lowLatency);
    stages->install(static_cast<StageSlot>(s),
                    restoration ? restoration : newStage(b.kind, b.slot, lowLatency));
  }
  // Has to follow the loop, because it works on the finished set of stages.
  linkSpectralDisplays(*stages);
  // The two-pass de-esser turns the block back from its pre-emphasis with
  // the path's overlap block for it.
  if (auto* d = dynamic_cast<PreemphasisLimiter*>(stages->slots[kSlotTwoPassDeesser]))
    d->deemphasis = stages->overlaps[kOverlapDeesserEmphasis];
  return stages;
}

}  // namespace quillon
