#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/block_controls.h"
#include "dsp/chain_stage.h"
#include "processing/chain/chain_agc.h"
#include "processing/chain/emphasis_filter.h"
#include "processing/chain/loudness_link.h"
#include "processing/chain/stage_kinds.h"
#include "processing/display/stereo_analysis.h"
#include "runtime/block_order.h"

namespace quillon {

struct FrameWork;
struct ProcessingSettings;
class HighsRcFilter;
class OldSamples;

// Deletes the objects of an array of owned pointers and clears the slots.
template <typename T, size_t N>
void deleteEach(T* (&objects)[N]) {
  for (T*& o : objects) {
    delete o;
    o = nullptr;
  }
}

// The path's overlap blocks (the emphasis filters the displays label O1 to
// O9), whose pre-emphasis fields the late filter section sets every block.
// The first four work on the pre-emphasis settings record, the rest on the
// END settings block (END's own two through a copy of its choice).
enum OverlapBlock : int32_t {
  kOverlapPreEmphasis,          // O1: pre-emphasis of the whole block (the 412-1B byte)
  kOverlapOutputCEmphasis,      // O2: output C's own emphasis at C/L
  kOverlapLateBs412Deemphasis,  // O3: takes O1 off around the late BS.412 pass
  kOverlapBs412Emphasis,        // O4: the BS.412 controller's emphasis
  kOverlapEndFilter,            // O5: END's de-emphasis of the main buffer and output C
  kOverlapEndFilterOutputC,     // O6: END's filter of output C after C/L
  kOverlapDeesserEmphasis,      // O7: the two-pass de-esser's pre-emphasis
  kOverlapOutputCDeemphasis,    // O8: output C's de-emphasis at C/L
  kOverlapBs412Deemphasis,      // O9: the BS.412 controller's de-emphasis
  kOverlapCount,
  kFirstEndOverlap = kOverlapEndFilter,  // the first on the END settings block
};

// The emphasis fields of an overlap block (those of HighsRcFilter).
struct OverlapEmphasis {
  uint8_t amPreEmphasis;
  uint8_t rcMode;
  float rcMicroseconds;
  uint8_t nonPhaseLinear;
};

// Stage objects of a path, in the order they are built.
enum StageSlot : int32_t {
  kSlotVoiceOverlap,
  kSlotVoiceDetector,
  kSlotDehummer,
  kSlotDeclipper,
  kSlotDequantizer,
  kSlotDelossifier,
  kSlotHighPass,
  kSlotKorbHighPass0,
  kSlotKorbHighPass1,
  kSlotKorbHighPass2,
  kSlotPhaseImpulse,
  kSlotFmHiss,
  kSlotFrontClipper,
  kSlotDeReverb,
  kSlotNoiseGate,
  kSlotPhaseRotator,
  kSlotEarlyLowpass,
  kSlotPrefilter,
  kSlotKorbFftHighPass0,
  kSlotKorbFftHighPass1,
  kSlotKorbFftHighPass2,
  kSlotStereoRepair,
  kSlotStereoImage,
  kSlotStereoBoost,
  kSlotStereoDelay,
  kSlotDelayLine,
  kSlotMultibandNd,
  kSlotBoostA,
  kSlotBoostB,
  kSlotMultibandAgc,
  kSlotAgcPreEngine,
  kSlotAgc,
  kSlotAgc2,
  kSlotPhaseEq,
  kSlotPostAgcGain,
  kSlotPostAgcEngine,
  kSlotEq0,
  kSlotEq1,
  kSlotEq2,
  kSlotEq3,
  kSlotKorb0,
  kSlotKorbEq0,
  kSlotKorbEngine0,
  kSlotKorb1,
  kSlotKorbEq1,
  kSlotKorbEngine1,
  kSlotKorb2,
  kSlotKorbEq2,
  kSlotKorbEngine2,
  kSlotWena0,
  kSlotWena1,
  kSlotWena2,
  kSlotWenaGate,
  kSlotHighsExciter,
  kSlotBrilliance,
  kSlotAmBrilliance,
  kSlotOldMultiband,
  kSlotMultiband1,
  kSlotMultiband2,
  kSlotMultibandPe,
  kSlotMultibandBass,
  kSlotBandBlock,
  kSlotBassHarmonics,
  kSlotBassHarmonicsTwin,
  kSlotLateClipper,
  kSlotLegacyBassBoost,
  kSlotBassBoost,
  kSlotBassBoostTwin,
  kSlotBassClipper,
  kSlotReverb,
  kSlotSecondPrefilter,
  kSlotDeferredPrefilter,
  kSlotBs412,
  kSlotSbHistory,
  kSlotSingleband,
  kSlotSecondSinglebandGain,
  kSlotSecondSinglebandEngine,
  kSlotIldp,
  kSlotOutputDelay,
  kSlotOnePassDeesser,
  kSlotTwoPassDeesser,
  kSlotFinalClipPreStage,
  kSlotSharedClipper,
  kSlotMpxClipper,
  kSlotReferenceClipper,
  kSlotMicDehummer,
  kSlotMicClipper,
  kSlotMicDeReverb,
  kSlotMicGate,
  kSlotMicAgc2,
  kSlotMicMultiband,
  kSlotMicSb,
  // The composite carriers, stepped by the framework between the front end
  // and the main chain.
  kSlotCompositeCarriers,
  kSlotCount
};

// Enable bytes of the stages, written by the settings side before every
// block; a stage reads its byte once, when it starts.
enum StageEnable : int32_t {
  kEnAlways,
  kEnDehummer,
  kEnDeclipper,
  kEnDequantizer,
  kEnDelossifier,
  kEnFmHiss,
  kEnNoiseGate,
  kEnHighPass,
  kEnPhaseImpulse,
  kEnEarlyRotator,
  kEnLateRotator,
  kEnFftLowpass,
  kEnStereoRepair,
  kEnStereoBoost,
  kEnStereoImage,
  kEnStereoDelay,
  kEnReverb,
  kEnChannelDelay,
  kEnNd,
  kEnBassHarmonics,
  kEnPhaseEq,
  kEnPeMultiband,
  kEnMicChain,
  kEnBandBlock,
  kEnBoost,
  kEnAgcMultiband,
  kEnAgc,
  kEnSeparateAgc,
  kEnAgc2,
  kEnPostAgcGain,
  kEnPostAgcEngine,
  kEnEqualizer,
  kEnBassMultiband,
  kEnKorb,
  kEnWena,
  kEnHighsExciter,
  kEnBrilliance,
  kEnAmBrilliance,
  kEnOldMultiband,
  kEnPrefilter,
  kEnBassClipper,
  kEnSingleband,
  kEnSecondSinglebandGain,
  kEnSecondSinglebandEngine,
  kEnIldp,
  kEnCompositeClip,
  kEnDeesser,
  kEnFinalClipPreStage,
  kEnFcPre,  // the look-ahead pre-stage of stage FC ("Simple clipper" enabled)
  kEnBs412,
  kEnAmMono,
  kEnAmStereo,
  kEnOutputFft,
  kEnHardLimit,
  kEnLateHighPass,
  kEnLegacyBassBoost,
  kEnBassExciter,
  kEnKorb2,
  kEnKorbEq,
  kEnBassBoost,
  kEnBassMultibandLate,  // the bass multiband at its second place (EQ 2)
  kEnCount
};
// kEnKorb is the switch of KORB band 1, kEnKorb2 of band 2, kEnKorbEq of the
// KORB equaliser; each already includes the feature's main switch.

// Settings of the KORB stages ("KorbBefM" as the hear gate reads it, the
// band and equaliser records).
struct KorbSettings {
  int32_t hearPlace = 0;       // "KorbBefM"
  float highPassRatio = 1.0f;  // "KorbHPF"
  float voiceEffect = 0.0f;    // "KorbVoic"
  uint8_t legacyMix = 0;       // "KorbLega"
  uint8_t band1Diff = 0;       // "KorbDiff"
  uint8_t band2Diff = 0;       // "Kor2Diff"
  uint8_t equalizerDiff = 0;
  float equalizerDrop = 0.0f;      // "BEqDrop"
  float equalizerStrength = 1.0f;  // "BeqStre"
  float quickBoost = 1.0f;         // copy of "QKORB"
};

// Live-display taps the chain feeds, by role: entries of the instance's
// tap bank, then the six stereo taps fed in pairs (channel 0, channel 1)
// after the phase section, the stereo stage and the channel delay, and the
// declipper's clip markers.
enum ChainTap : int32_t {
  kTapNd,
  kTapPhaseIn,
  kTapPhaseOut,
  kTapDeclipper,
  kTapEqIn,
  kTapEqOut,
  kTapMb1In,
  kTapMb1Out,
  kTapMb2In,
  kTapMb2Out,
  kTapEndOut1,
  kTapEndOut2,
  kTapAfterPhase0,
  kTapAfterPhase1,
  kTapAfterStereo0,
  kTapAfterStereo1,
  kTapAfterDelay0,
  kTapAfterDelay1,
  kTapClipMarker,
  kChainTapCount,
  kFirstStereoTap = kTapAfterPhase0
};

// The microphones mixed into the programme after the microphone chain, with
// their meters (read by the meter tick, which restarts them through `reset`).
// The fader, levels, balances and switches come from the settings record
// before every block ("MicPosA", "MicLvl01/02", "MicBal01/02", the active
// switches). Every field crosses threads: both sides use stageField and
// setStageField.
struct MicrophoneMix {
  float position = 0.0f;  // the master fader, a linear factor
  float level[2] = {1.0f, 1.0f};
  float balance[2] = {};
  uint8_t active[2] = {};
  // "ScI2Mono": a stereo microphone input is one microphone, (left + right) / 2.
  uint8_t downmix = 0;
  float peak[2] = {};
  float positionPeak[2] = {};
  uint8_t reset[2] = {1, 1};
};

// The settings side's part of a path: the block controls, the stage enable
// bytes and the values derived from the settings record before every block.
// The dispatcher fills the path's staging copy and hands each block its own
// copy of it, so that a block never sees the settings of the next one, however
// long it is in the chain; all of it is plain data, copied whole.
struct ChainSettings {
  ChainSettings() {
    controls.hearButtons = 1;
    enables[kEnAlways] = 1;
  }

  BlockControls controls{};
  uint8_t enables[kEnCount] = {};
  int32_t eqLocation = 0;          // "EqBefM"
  int32_t bassHarmonicsPlace = 0;  // "BVPlace"
  float highPassHz = 0.0f;         // "BpHigFrq": the input high-pass of stage II
  uint8_t highPassAccurate = 0;    // "BpPrec"
  KorbSettings korb;
  GainPredictionSettings prediction;
  uint8_t amBrillianceEarlyLowpass = 0;  // "ABAMLPF"
  // Legacy bass boost: "BbClp", "BbClpRel".
  float bassBoostClip = 1.0f;
  uint8_t bassBoostClipRelative = 0;
  uint8_t bassExciterSwap = 0;  // "BEXSwp"
  float preAmpGain = 1.0f;
  float agcDrive = 1.0f;           // "AgDrive"
  uint8_t agcMatrix = 0;           // "AgMatrix": the AGC works on mid and side
  float agcMatrixStereo = 1.0f;    // "AgMatSte": side factor leaving the matrix
  uint8_t singlebandAgcStyle = 0;  // "AGC RMS style" of SB1
  uint8_t lowpassDiff = 0;         // "LpfDiff": difference listening of the low-pass
  uint8_t highpassDiff = 0;        // "HpfDiff": difference listening of the high-pass
  // Shallow slope of the output low-pass ("LpfSlFSl", "LpfSlFWi", "LpfSlFWT").
  uint8_t lowpassSlopeOn = 0;
  float lowpassSlopeSize = 0.0f;
  float lowpassSlopePlacement = 0.0f;
  uint8_t fmEnabled = 0;                 // "FmEnab"
  int32_t preEmphasisChoice = 2;         // "FmPreTm"
  uint8_t deemphasisNonPhaseLinear = 0;  // "FmDeNPL"
  float mb1Preemphasis = 0.0f;           // "Mb3Preem", us; above 0 turns it on
  float mb1PreemphasisUpTo = -1.0f;      // "Mb3PreeE", Hz
  float mb2Preemphasis = 0.0f;           // "Mb5Preem", us
  float parallelMix = 0.5f;              // "Mb5PARAM": share of Multiband 2
  uint8_t bs412R128 = 0;                 // the BS.412 controller works in R128 mode ("B412128")
  LoudnessLinkSettings loudnessLink;
  float bs412TruePeak = 1.0f;       // "B128TP"
  float bs412MaxDeviation = 75.0f;  // "B412Dev", kHz
  float hardLimitTime = 100.0f;     // "LdHLFast", ms/dB
  uint8_t hardLimitDiff = 0;        // "HaDiff"
  // "OvEnab": the peak removers and the final clip step hold the
  // inter-sample peaks too.
  uint8_t hardLimitOversample = 0;
  // Composite clipping carries a quadrature part in its composite ("Allow
  // L-R asymmetry", double sideband): the FM composite filter inserts it
  // and pass 1's peak remover detects on the composite with it.
  uint8_t compositeQuadrature = 0;
  // The final peak remover's positive and negative limits in pass 1 (AM
  // asymmetry: "AmAsymSt", "AmAsymDr", "AmAsymSC"), fractions of full scale.
  float peakLimits[2] = {1.0f, 1.0f};
  float earlyLowpassHz = 100000.0f;  // "BpLowFrq"
  uint8_t earlyLowpass = 0;
  uint8_t fmLowpassOn = 0;       // "FmLowPEn"
  float fmLowpassHz = 15000.0f;  // "FmLowP"
  uint8_t amLowpassOn = 0;       // "AmLowPEn"
  float amLowpassHz = 10000.0f;  // "AmLowP"
  // The delossifier's pre-ringing killer (frames of order 12 and up) and
  // hole filler (order 11 and up), each under "DlEnab"; the killer's own
  // switch ("DLPrEnab") and difference listening ("DLPrDiff"), the hole
  // filler's switch ("DLPrHole") and the instance's hole-filling permit.
  uint8_t preRingingKiller = 0;
  uint8_t holeFiller = 0;
  uint8_t killerOn = 0;
  uint8_t killerDifference = 0;
  uint8_t holeFillerOn = 0;
  uint8_t holeFillPermit = 1;
  // Handed to the dynamics stages; the hole filler runs only up to level 3
  // (the low-latency path always holds 5).
  int32_t levelWord = 0;
  float clipperCarrierShare = 0.0f;  // pilot and RDS share of the composite (0..1)
  uint8_t levelFlag = 0;
  // Side-chain high-pass: on when the high-pass is on, the phase-linear
  // high-pass is chosen, "BpPrec" and "BpSide"; the offsets "BpSideOf" and
  // "BpSideOB" below "BpHigFrq" give the lower and the upper frequency.
  uint8_t sideChainHighPass = 0;
  float sideChainOffset = 0.0f;
  float sideChainOffsetBig = 0.0f;
};

// What the chains of one path share: the stage objects, the staging copy
// of the settings (the base, written by the settings side between blocks)
// and the few values that outlive a block.
struct ChainStages : ChainSettings {
  explicit ChainStages(bool lowLatency);
  ~ChainStages();
  ChainStages(const ChainStages&) = delete;
  ChainStages& operator=(const ChainStages&) = delete;

  // Puts `object` into a slot with its typed views; the old one is deleted.
  // The build fills every slot through it, and tests put probes in slots.
  void install(StageSlot slot, ChainStage* object);

  const bool lowLatency;
  ChainStage* slots[kSlotCount] = {};
  StageKinds kinds[kSlotCount];  // the typed views of `slots`
  int32_t hearPoint = 99;
  // The band block after the phase equaliser: its hear index (0..5) and the
  // value it is handed every block.
  int32_t bandBlockHearIndex = 1;
  float bandBlockValue = 0.0f;
  // Twin-engine boost: engine A's boost factor and the two meters per
  // channel it leaves (the gains at the middle of the block, / 16).
  float boostFactor = 1.0f;
  std::atomic<float> boostMeters[2][2] = {};
  // WENA: the first band threshold of its noise gate (every threshold is at
  // least 0.1) and the channel-swap byte of its record.
  float wenaGateThreshold = 0.1f;
  uint8_t wenaSwap = 0;
  // The three values of the old multiband settings that give the legacy
  // bass boost's estimated maximum level.
  float oldMultibandLevel[3] = {};
  float outputGain = 1.0f;
  // The phase remover runs early (at the late filter section) when either
  // byte is set, else at the MPX power stage.
  uint8_t phaseRemoverEarly[2] = {};
  // The overlap blocks (OverlapBlock) and the two settings records they
  // work on.
  EmphasisSettings endEmphasis;
  EmphasisSettings preEmphasis;  // "FmPreTm" as its choice
  HighsRcFilter* overlaps[kOverlapCount] = {};
  // The overlap blocks' fields as the set-up last left them, in block order:
  // only the set-up touches this. It puts them into every block it reaches
  // before the next block's set-up (at the set-up, 412-1B, the de-esser and
  // C/L) itself; END's two filters are still in use by the block before
  // while a set-up runs, so each block carries their fields and the END
  // choice to its own END (ChainRun), which puts them in there, where the
  // blocks take turns.
  OverlapEmphasis overlapEmphasis[kOverlapCount];
  int32_t endFilterChoice = 2;      // the choice END's two filters read, written at END only
  float outputTimeConstant = 0.0f;  // us
  uint8_t timeConstantInUse = 0;    // its switch is on and it is above 0
  // Output FFT filters of a plain audio output, and the FFT output filter of
  // the FM and AM outputs; the chains' filter objects use these records.
  EmphasisSettings outputFilters[2];
  EmphasisSettings outputFftFilter;
  // Emphasis filters around the two multiband compressors (pre- and
  // de-emphasis of Multiband 1, then of Multiband 2).
  HighsRcFilter* multibandEmphasis[4] = {};
  // Output passes.
  float compositeLevel = 1.0f;             // composite level factor x
  std::atomic<float> compositeGain{1.0f};  // the pass-1 gain value, read outside the chain
  float outputGainA = 0.0f;                // pass-2 gain (1 + A) x B
  float outputGainB = 1.0f;
  // The clipper drive in force, into engine F at stage FC. The controls
  // write it at every block while other blocks' threads read it.
  std::atomic<float> clipperDrive{1.0f};
  // Used only between kMarkMultibandStart and kMarkBandRecordWritten, one block at a time.
  LoudnessLinkState linkState;
  // By order slot: the mark past which that slot's latest block has
  // published the gains the AGC's prediction reads (gainsPublishedPast),
  // written and read only at the prediction, one block at a time (a slot
  // whose block has finished holds a mark that waits at most too long).
  int32_t gainsPublished[kMaxOrderSlots] = {};
  // The last block past kMarkBandRecordWritten ran Multiband 2 in series
  // (read and written only there, one block at a time).
  uint8_t multiband2InSeries = 0;
  uint8_t useSharedClipper = 0;  // the engine's settings ask for the shared clipper
  int32_t outputMode = 0;        // output-mode word
  uint8_t secondOutput = 0;      // the block has a second output (output C)
  // Set by an output pass that used the shared clipper, taken by the next
  // block to reach 412-2 (blocks on other threads touch it at any time).
  std::atomic<uint8_t> outputPathSwitch{0};
  MicrophoneMix microphones;
  // Taps of the instance's displays (none on the low-latency path).
  OldSamples* taps[kChainTapCount] = {};
  uint8_t micGateNoteShown = 0;  // the channel-count note, once per change
  // Denormal-guard generator, stepped in block order.
  uint32_t noiseState = 1;
  // KORB state shared by the three places: the reference frequency, the
  // remaining-boost meter per channel with its reset requests, and the
  // equaliser redesign request (taken by the first equaliser part that runs).
  std::atomic<float> korbReference{0.0f};
  std::atomic<float> korbMeter[2] = {1.0f, 1.0f};
  std::atomic<uint8_t> korbMeterReset[2] = {};
  std::atomic<int32_t> korbRedesign{-1};
  // Published for readers outside the chain (plain pointer stores).
  std::atomic<ChainStage*> currentKorb{nullptr};
  std::atomic<ChainStage*> currentWena{nullptr};
  std::atomic<ChainStage*> publishedClipper{nullptr};
  std::atomic<ChainStage*> publishedPeakRemover{nullptr};
  std::atomic<ChainStage*> publishedHoleFiller{nullptr};
  // The MPX power controller's on/off switch of the last block to reach
  // 412-2 (the block's own copy of the settings), for the meter tick's
  // warning: the tick runs beside the settings side and cannot read it there.
  std::atomic<uint8_t> publishedBs412On{0};
  // The final clippers F and F5 of every chain of the path share these
  // engine buffers: two {first, second} pairs of 162,880 zeroed bytes.
  float* clipperLinks[4] = {};
  // The settings record the stage objects read their own settings from
  // (bound by the chain's controls every block).
  std::atomic<const ProcessingSettings*> settingsRecord{nullptr};
  // The stereo repair's azimuth history for the azimuth display (512
  // entries, two per point), refreshed between blocks.
  StereoAnalysis azimuthDisplay;
  int32_t azimuthVersion = 0;
};

// Builds every stage object of a path in construction order, each of its
// slot's kind; the objects of the normal path only stay empty on the
// low-latency path.
ChainStages* buildChainStages(FrameWork& framework);

// Next value of the denormal guard: the low 16 bits of the generator step,
// scaled below 1e-9. Inline: the guard steps it once per frame.
inline float nextDenormalNoise(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  const uint32_t u = (*state >> 8) & 0xFFFFu;
  return static_cast<float>(u) * 1.5258789e-14f;
}

}  // namespace quillon
