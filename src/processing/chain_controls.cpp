#include "processing/chain_controls.h"

#include <atomic>
#include <cmath>

#include "blocks/bass_treble/bass_boost_block.h"
#include "blocks/bass_treble/bass_clipper.h"
#include "blocks/bass_treble/bass_harmonics_block.h"
#include "blocks/bass_treble/brilliance_block.h"
#include "blocks/bass_treble/highs_exciter.h"
#include "blocks/phase/phase_equalizer.h"
#include "blocks/phase/phase_impulse_stage.h"
#include "blocks/phase/phase_rotator.h"
#include "blocks/restoration/bass_stage.h"
#include "blocks/restoration/de_reverb.h"
#include "blocks/restoration/dehummer.h"
#include "blocks/restoration/spectral_worker.h"
#include "blocks/stereo/fm_hiss_block.h"
#include "blocks/stereo/stereo_boost.h"
#include "blocks/stereo/stereo_delay.h"
#include "blocks/stereo/stereo_reverb.h"
#include "dsp/frame_geometry.h"
#include "fm/bs412/bs412_controller.h"
#include "multiband/stage/korb_compressor.h"
#include "multiband/stage/mic_agc.h"
#include "multiband/stage/multiband_compressor.h"
#include "multiband/stage/settings_rows.h"
#include "multiband/stage/wideband_engine_compressor.h"
#include "processing/chain/block_records.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/chain/dynamics_binding.h"
#include "processing/chain/restoration_stages.h"
#include "processing/chain/stage_preparation.h"
#include "processing/frame_work.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// The settings passes write the record from other threads while blocks
// run: every field is read once per block and the block works on that copy.
template <class T>
T once(const T& field) {
  return loadSetting(field);
}

// Settings that have no field of their own in the record: their factory
// settings stand in for them.
constexpr bool kAllStereoOn = true;     // "StEnablA"
constexpr bool kAllBassHighsOn = true;  // "BHEnable"

// The level word of the low-latency path, which keeps its hole filler off.
constexpr int32_t kLowLatencyLevelWord = 5;

// Above this many seconds of delay the fake-stereo channel delay runs.
constexpr float kChannelDelayMinimum = 0.00005f;

// The settings that several controls derive from, read once for the
// block, and the switches derived from them.
struct Shared {
  bool agc;
  bool inputFilter;  // "BpEnable"
  bool cutOn;        // the input filter's high-pass is on
  bool phaseLinear;  // the phase-linear high-pass is chosen
  bool highPass;
  bool oldMultiband;  // "MbEnable"
  bool mb1;
  bool mb2;
  bool fmOn;
  bool amOn;
  int32_t latency;  // "GlobLate"
  int32_t korbPlace;
  int32_t preEmphasisTime;  // "FmPreTm"
  float highPassHz;
};

void set(ChainSettings& s, StageEnable e, bool on) { s.enables[e] = on ? 1 : 0; }

int32_t clampMode(int32_t v) { return v < 0 ? 0 : (v > 7 ? 7 : v); }

Shared readShared(const ProcessingSettings& r, bool lowLatency) {
  Shared w;
  w.agc = once(r.PARAM_DualbandEnabled) && once(r.PARAM_Agc_Type12) == 1;
  w.oldMultiband = once(r.PARAM_MultibandEnabled) != 0;
  w.mb1 = once(r.PARAM_multiband3_on) != 0;
  w.mb2 = once(r.PARAM_multiband5_on) != 0;
  w.fmOn = once(r.PARAM_FM_Enabled) != 0;
  w.amOn = once(r.PARAM_AM_Enabled) != 0;
  w.latency = once(r.PARAM_QualityLatency_BlockSize);
  w.korbPlace = once(r.PARAM_korb_before_mb);
  w.preEmphasisTime = once(r.PARAM_FM_PreemphasisTime);
  w.highPassHz = once(r.PARAM_HighpassFilterFrequency);
  w.inputFilter = once(r.PARAM_LowpassFilterEnabled) != 0;
  const int32_t linearity = once(r.PARAM_HighpassFilterPhaseLinearMode);  // 0 automatic, 1 always
  w.phaseLinear = linearity == 1 || (linearity == 0 && w.latency > 10);
  w.cutOn = w.inputFilter && w.highPassHz > 1.0f;
  w.highPass = lowLatency ? w.cutOn : w.cutOn && !w.phaseLinear;
  return w;
}

void fillBlockControls(BlockControls& c, const ProcessingSettings& r, const Shared& w,
                       bool lowLatency) {
  if (lowLatency) c.useWorkers = 0;
  c.globalBypass = once(r.PARAM_Bypass) ? 1 : 0;
  c.hearButtons = once(r.PARAM_GUI_enable_hear_and_difference) ? 1 : 0;
  c.processingMode = clampMode(once(r.PARAM_DSO_WinampOutput));
  c.fmOn = w.fmOn ? 1 : 0;
  c.amOn = w.amOn ? 1 : 0;
  // The output pre-emphasis: FM's when its switch is on and a time is
  // chosen, AM's modified curve when AM runs.
  c.fmPreEmphasis = c.fmOn && once(r.PARAM_FM_PreemphasisEnabled) && w.preEmphasisTime >= 0;
  c.amPreEmphasis = c.amOn && once(r.PARAM_AM_Preemphasis);
  // The 412-1B byte: with a pre-emphasis in force the late chain works on the
  // pre-emphasised block from LP2 ETC on, so the clippers hold the
  // transmitter's peaks as it sends them, and the transmitter output keeps
  // it. The other outputs carry output C taken off it again: with separate
  // paths (mode 6, two output passes) C/L de-emphasises output C; with one
  // path END de-emphasises the block into output C. The low-latency path has
  // no transmitter output.
  c.bs412B = !lowLatency && (c.fmPreEmphasis || c.amPreEmphasis);
  c.endDerivesOutputs = c.bs412B && c.processingMode != 6;
  // The MPX power controller (also in its R128 mode) runs in the normal path
  // only; as BS.412 it limits the FM signal, so only while FM is generated
  // (its switch is unavailable otherwise, as the settings pages show).
  const bool bs412 = w.fmOn && once(r.PARAM_bs412_on);
  c.bs412Final = !lowLatency && (bs412 || once(r.PARAM_bs412_r128_mode)) ? 1 : 0;
  c.bs412Location = once(r.PARAM_bs412_Location);
  const bool mb1 = w.mb1, mb2 = w.mb2;
  c.multiband1On = mb1 ? 1 : 0;
  c.multiband2On = mb2 ? 1 : 0;
  c.parallelOn = once(r.PARAM_Multiband5A_parallel_with_mb1) && mb1 && mb2 &&
                 once(r.PARAM_Multiband55_Type12) != 3;
  c.combineOn = mb1 && mb2 && once(r.PARAM_multiband5_combine_with_previous_filter);
  c.korbPlace = w.korbPlace;
  c.wenaPlace = once(r.PARAM_wena_before_mb);
  c.highsExciterPlace = once(r.PARAM_HE_place);
}

void fillEnables(ChainSettings& s, const ProcessingSettings& r, const Shared& w, bool lowLatency) {
  const bool full = !lowLatency;  // stages the low-latency path does without
  const int32_t latency = w.latency;
  const bool allPhase = once(r.PARAM_AllPhase_Enabled) != 0;
  const bool rotator = allPhase && once(r.PARAM_PhaseRotator_Enabled);
  const bool early = once(r.PARAM_PhaseRotator_EARLY) != 0;
  set(s, kEnPhaseImpulse, full && rotator && latency <= 10);
  set(s, kEnEarlyRotator, full && rotator && latency > 10 && early);
  set(s, kEnLateRotator, full && rotator && latency > 10 && !early);
  set(s, kEnPhaseEq, full && allPhase && once(r.PARAM_phaseequalizer_on));
  set(s, kEnPeMultiband, once(r.PARAM_NCME_on));
  // With the stage enables, so that the settings side prepares the
  // dehummer (it is built deferred) and the chain holds it off until then.
  set(s, kEnDehummer, once(r.PARAM_pnr_on));
  set(s, kEnHighPass, w.highPass);
  set(s, kEnFftLowpass, w.inputFilter && once(r.PARAM_LowpassBeforeProcessing));

  const bool oldMb = w.oldMultiband, mb1 = w.mb1;
  set(s, kEnOldMultiband, oldMb && !mb1);

  set(s, kEnStereoRepair,
      once(r.PARAM_StereoAzimuth_Enabled) || once(r.PARAM_StereoFixPhase_on) ||
          once(r.PARAM_StereoImage_PhaseFix_Enabled));
  const bool image = once(r.PARAM_StereoImage_Enabled) != 0;
  // The image step also carries the L-R effects, which act without the image.
  const bool sideEffects = once(r.PARAM_StereoLminR_Enabled) &&
                           (std::fabs(once(r.PARAM_StereoLminRPhase)) > 0.005f ||
                            std::fabs(once(r.PARAM_StereoLminRBoost) - 1.0f) > 0.005f);
  set(s, kEnStereoImage, image || sideEffects);
  set(s, kEnStereoBoost,
      kAllStereoOn && once(r.PARAM_StereoBoost_Enabled) &&
          (image || !oldMb || mb1 || once(r.PARAM_StereoBoost_ExcessiveReverbProtection_Enabled)));
  set(s, kEnStereoDelay, kAllStereoOn && once(r.PARAM_StereoDelay_Enabled));
  set(s, kEnReverb, once(r.PARAM_stereo_reverb_on));
  set(s, kEnChannelDelay,
      kAllStereoOn && once(r.PARAM_stereo_channeldelay_on) &&
          std::fabs(once(r.PARAM_ChannelDelayLeftDelay)) > kChannelDelayMinimum);
  set(s, kEnNd, once(r.PARAM_NATURALDYNAMICS_On));
  set(s, kEnBassHarmonics, kAllBassHighsOn && once(r.PARAM_BassVelbran_Enabled));

  set(s, kEnAgc, w.agc);
  set(s, kEnSeparateAgc,
      w.agc && (once(r.PARAM_Dualband_SeparateBass) || once(r.PARAM_Dualband_SeparateHigh)));
  set(s, kEnAgc2, once(r.PARAM_PreCompBass_on));
  const bool post = w.agc && once(r.PARAM_Singleband1_on);
  const bool postType1 = once(r.PARAM_Singleband1_Type12) == 1;
  set(s, kEnPostAgcGain, post && postType1);
  set(s, kEnPostAgcEngine, post && !postType1);
  set(s, kEnEqualizer, once(r.PARAM_equalizer_on));

  const bool korb = once(r.PARAM_korb_on) != 0;
  set(s, kEnKorb, korb && once(r.PARAM_korb1_on));
  set(s, kEnKorb2, korb && once(r.PARAM_korb2_on));
  set(s, kEnKorbEq, korb && once(r.PARAM_korb_equalizer_on));
  set(s, kEnWena, kAllBassHighsOn && once(r.PARAM_wena_on));
  set(s, kEnHighsExciter, once(r.PARAM_HE_on));
  set(s, kEnBrilliance, once(r.PARAM_HBRIGHTNESS_on));
  set(s, kEnAmBrilliance, w.amOn && once(r.PARAM_AMBRIGHTNESS_on));
  // "Legacy Bass Boost mode" picks the legacy block; the engine pair runs
  // while it is off.
  const bool bassBoost = kAllBassHighsOn && once(r.PARAM_BassBoost_Enabled);
  const bool legacyBassBoost = once(r.PARAM_DUVERODEVAZU_on) != 0;
  set(s, kEnBassBoost, bassBoost && !legacyBassBoost);
  set(s, kEnLegacyBassBoost, bassBoost && legacyBassBoost);
  set(s, kEnFmHiss, once(r.PARAM_FmHiss_on));
  set(s, kEnHardLimit, once(r.PARAM_HardLimit));
  set(s, kEnBassClipper, once(r.PARAM_BassClipper_Enabled));

  set(s, kEnDelossifier, once(r.PARAM_DelossifierEnabled));
  set(s, kEnDeclipper, once(r.PARAM_declipper_on));
  set(s, kEnDequantizer, once(r.PARAM_dequantizer_on));

  // The AGC's type picks the AGC section (type 1) or the AGC multiband.
  set(s, kEnAgcMultiband, once(r.PARAM_DualbandEnabled) && once(r.PARAM_Agc_Type12) != 1);
  // The bass multiband runs right after the first equaliser place or
  // between the multibands ("After multiband"), nowhere for other values.
  const bool bassMultiband = once(r.PARAM_NCME_BASS_on) != 0;
  const int32_t bassPlace = once(r.PARAM_NCME_BASS_after_mb1);
  set(s, kEnBassMultiband, bassMultiband && bassPlace == 0);
  set(s, kEnBassMultibandLate, bassMultiband && bassPlace == 1);
  // The second single-band compressor's gain-computer type.
  set(s, kEnIldp, full && once(r.PARAM_BassProtection_Enabled));
  // The final clipper: with composite clipping it runs in the output passes,
  // otherwise engine F clips at stage FC.
  const bool compositeClip = once(r.PARAM_composite_clipper_on) != 0;
  set(s, kEnCompositeClip, compositeClip);
  set(s, kEnFinalClipPreStage, full && !compositeClip);
  set(s, kEnFcPre, full && once(r.PARAM_FinalLimiterEnabled) != 0);
  // The second single-band compressor: its type 1 is the gain computer,
  // the analog and adaptive types the dynamics engine.
  const bool secondSingleband = once(r.PARAM_Singleband2_on) != 0;
  const bool secondType1 = once(r.PARAM_Singleband2_Type12) == 1;
  set(s, kEnSecondSinglebandGain, secondSingleband && secondType1);
  set(s, kEnSecondSinglebandEngine, secondSingleband && !secondType1);
}

// AM asymmetry lets the peaks of one polarity go up to its strength (1 to
// 2 times full scale) while the other stays at full scale; with C-QUAM AM
// stereo the negative limit of the channels is its own (0.5 to 1). A value
// out of range or not a number leaves the limit at full scale.
void fillPeakLimits(ChainSettings& s, const ProcessingSettings& r, const Shared& w) {
  auto within = [](float v, float lo, float hi) { return v >= lo && v <= hi ? v : 1.0f; };
  s.peakLimits[0] = s.peakLimits[1] = 1.0f;
  if (!once(r.PARAM_AM_AsymmetryEnabled) || !(w.amOn || once(r.PARAM_AM_Asymmetry_AlsoForFM)))
    return;
  const float strength = within(once(r.PARAM_AM_AsymmetryStrength), 1.0f, 2.0f);
  s.peakLimits[once(r.PARAM_AM_AsymmetryDirection) == 1 ? 1 : 0] = strength;
  if (w.amOn && once(r.PARAM_AM_Stereo))
    s.peakLimits[1] = within(once(r.PARAM_AM_AsymmetryStrength_CQUAM), 0.5f, 1.0f);
}

void fillValues(ChainSettings& s, const ProcessingSettings& r, const Shared& w, bool lowLatency) {
  s.eqLocation = once(r.PARAM_equalizer_before_mb);
  s.bassHarmonicsPlace = once(r.PARAM_BassVelbran_place);
  s.highPassHz = w.highPassHz;
  s.highPassAccurate = once(r.PARAM_highpass_precise_filter_2019);
  s.earlyLowpass = w.inputFilter ? 1 : 0;
  s.sideChainHighPass = !lowLatency && w.cutOn && w.phaseLinear && s.highPassAccurate &&
                        once(r.PARAM_highpass_in_side_chains);
  s.sideChainOffset = once(r.PARAM_highpass_sidechain_offset);
  s.sideChainOffsetBig = once(r.PARAM_highpass_sidechain_offset_bigstep);
  s.killerOn = once(r.PARAM_Delossifier_PreringingKiller_Enabled);
  s.killerDifference = once(r.PARAM_Delossifier_PreringingKiller_Diff);
  s.holeFillerOn = once(r.PARAM_Delossifier_SpectralHole_On);
  s.levelWord = lowLatency ? kLowLatencyLevelWord : once(r.PARAM_block_heavy_processing);
  {
    // Root-sum-square of the carriers' percentages; no pilot without stereo.
    const float pilot = once(r.PARAM_FM_StereoEncoder) ? once(r.PARAM_FM_PilotVolume) : 0.0f;
    const float rds = once(r.PARAM_FM_RdsVolume);
    s.clipperCarrierShare = std::sqrt(pilot * pilot + rds * rds) / 100.0f;
  }
  s.preAmpGain = once(r.PARAM_PreAmp);
  s.agcDrive = once(r.PARAM_DualbandDrive);
  s.agcMatrix = once(r.PARAM_multibandAgc_matrix);
  s.agcMatrixStereo = once(r.PARAM_multibandAgc_matrix_reducestereo);
  s.lowpassDiff = once(r.PARAM_lowpass_diff);
  s.highpassDiff = once(r.PARAM_highpass_diff);
  s.lowpassSlopeOn = once(r.PARAM_FM_lpf_slow_slope);
  s.lowpassSlopeSize = once(r.PARAM_FM_lpf_slow_slope_width);
  s.lowpassSlopePlacement = once(r.PARAM_FM_lpf_filter_above_hard_threshold);
  s.mb1Preemphasis = once(r.PARAM_Multiband3_Preemphasis);
  s.mb1PreemphasisUpTo = once(r.PARAM_Multiband3_Preemphasis_upto);
  s.mb2Preemphasis = once(r.PARAM_Multiband5_Preemphasis);
  s.parallelMix = once(r.PARAM_Multiband5A_parallel_mix);
  s.bs412TruePeak = once(r.PARAM_bs412_r128_maxdev);
  s.bs412MaxDeviation = once(r.PARAM_bs412_maxdev);
  s.hardLimitTime = once(r.PARAM_HardLimit_Faster);
  s.hardLimitDiff = once(r.PARAM_HardLimit_Diff);
  s.hardLimitOversample = once(r.PARAM_MAIN_loudness_oversampling_on);
  // Single sideband builds no quadrature part, so it asks for none. The
  // composite's set-up reads this byte of the shared controls on a
  // processing thread (configureChainComposite), not a block's copy.
  setStageField(s.compositeQuadrature, once(r.PARAM_composite_clipper_on) &&
                                               once(r.PARAM_composite_add_quadrature) &&
                                               !once(r.PARAM_composite_ssb_on)
                                           ? 1
                                           : 0);
  fillPeakLimits(s, r, w);
  s.earlyLowpassHz = once(r.PARAM_LowpassFilterFrequency);
  s.fmLowpassOn = once(r.PARAM_FM_LowpassFilterFrequency_Enabled);
  s.fmLowpassHz = once(r.PARAM_FM_LowpassFilterFrequency);
  s.amLowpassOn = once(r.PARAM_AM_LowpassFilterFrequency_Enabled);
  s.amLowpassHz = once(r.PARAM_AM_LowpassFilterFrequency);
  s.amBrillianceEarlyLowpass = once(r.PARAM_AMBRIGHTNESS_AM_LPF);
  s.bassBoostClip = once(r.PARAM_BassBoost_ClipLevel);
  s.bassBoostClipRelative = once(r.PARAM_BassBoost_ClipLevelIsRelative);
  s.bassExciterSwap = once(r.PARAM_exciter_swap_channels);
  s.fmEnabled = w.fmOn ? 1 : 0;
  s.preEmphasisChoice = w.preEmphasisTime;
  s.deemphasisNonPhaseLinear = once(r.PARAM_FM_NonLinearDeemphasis);

  KorbSettings& k = s.korb;
  k.hearPlace = w.korbPlace;
  k.highPassRatio = once(r.PARAM_korb_relative_non_phase_linear_hpf_frequency);
  k.voiceEffect = once(r.PARAM_KORB_voice_effect);
  k.legacyMix = once(r.PARAM_korb_compatibility_legacy_incoming_copy);
  k.band1Diff = once(r.PARAM_korb1_diff);
  k.band2Diff = once(r.PARAM_korb2_diff);
  k.equalizerDrop = once(r.PARAM_korb_korbEqualizer_reduction);
  k.equalizerStrength = once(r.PARAM_korb_korbEqualizer_effectStrength);
  k.quickBoost = once(r.PARAM_QUICK_KORB);

  GainPredictionSettings& p = s.prediction;
  p.separateBass = once(r.PARAM_Dualband_SeparateBass) ? 1 : 0;
  p.separateHighs = once(r.PARAM_Dualband_SeparateHigh) ? 1 : 0;
  p.bassMultibandAfter = once(r.PARAM_NCME_BASS_after_mb1);
  p.legacyBassBoostStrength = once(r.PARAM_BassBoost_Strength2);
  p.singlebandMaxVolume = once(r.PARAM_Singleband_compr_maxvol);
  p.r128Amplification = once(r.PARAM_r128_amplification);
  p.bs412Amplification = once(r.PARAM_bs412_amplification);
  p.bassProtectionClip = once(r.PARAM_BassProtection_FilterLevel);
  p.bassProtectionBoost = once(r.PARAM_BassProtection_BassBoost);
}

// The loudness link's settings, with the drive and the multiband threshold
// derived from the level target.
void fillLoudnessLink(ChainSettings& s, const ProcessingSettings& r) {
  const bool r128 = once(r.PARAM_bs412_r128_mode) != 0;
  s.bs412R128 = r128 ? 1 : 0;
  Bs412DriveInputs in;
  in.r128Mode = r128;
  in.r128Target = once(r.PARAM_bs412_r128_target_level);
  in.bs412Target = once(r.PARAM_bs412_target_level);
  in.r128Amp = once(r.PARAM_r128_amplification);
  in.bs412Amp = once(r.PARAM_bs412_amplification);
  in.targetAdjust = once(r.PARAM_bs412_amplification_autoadjust) != 0;
  in.multibandPeakThreshold = once(r.PARAM_bs412_peak_compressor_threshold);
  const Bs412Drive d = deriveBs412Drive(in);
  LoudnessLinkSettings& l = s.loudnessLink;
  l.useMultiband = once(r.PARAM_bs412_use_multiband);
  l.maxAttenuation = once(r.PARAM_bs412_peak_compressor_maximum_attenuation);
  l.releaseRate = once(r.PARAM_bs412_peak_compressor_threshold_release_rate);
  l.boostSensitivity = once(r.PARAM_bs412_peak_compressor_threshold_boost_sensitivity);
  l.maxThresholdBoost = once(r.PARAM_bs412_peak_compressor_threshold_max_boost);
  l.maxAttenuationBoost = once(r.PARAM_bs412_peak_compressor_max_att_max_boost);
  l.drive = d.drive;
  l.threshold = d.multibandThreshold;
}

// The MPX power controller reads its own settings at the start of its
// block; its pass follows the BS.412-final switch.
void bindBs412(ChainStages& s, const ProcessingSettings& r) {
  set(s, kEnBs412, s.controls.bs412Final != 0);
  if (auto* c = dynamic_cast<Bs412Controller*>(s.slots[kSlotBs412])) c->bindSettings(&r);
}

// The multiband stages read their rows of the record at the start of their
// own blocks and write their readings back after them; binding is a pointer
// store, the same pointers every block.
void bindMultibandRows(ChainStages& s, ProcessingSettings& r) {
  struct Binding {
    StageSlot slot;
    const MultibandRows& rows;
  };
  const Binding bindings[] = {{kSlotMultiband1, multiband1Rows()},
                              {kSlotMultiband2, multiband2Rows()},
                              {kSlotMultibandNd, naturalDynamicsRows()},
                              {kSlotMicMultiband, micMultibandRows()},
                              {kSlotMultibandPe, phaseEqualiserAutoEqRows()},
                              {kSlotMultibandBass, bassEqualiserAutoEqRows()},
                              {kSlotMultibandAgc, agcMultibandRows()}};
  for (const Binding& b : bindings)
    if (auto* m = dynamic_cast<MultibandCompressor*>(s.slots[b.slot])) m->bindSettings(&r, &b.rows);
  // The microphone multiband runs by its own switch.
  if (ChainStage* mic = s.slots[kSlotMicMultiband])
    std::atomic_ref<uint8_t>(mic->enable)
        .store(once(r.PARAM_MULTIBAND3_MIC_on) ? 1 : 0, std::memory_order_relaxed);
  // The post-AGC compressor's threshold is relative to the AGC's target.
  if (auto* w = dynamic_cast<WidebandGain*>(s.slots[kSlotPostAgcGain])) {
    w->externalLevel.store(once(r.PARAM_DualbandVol1), std::memory_order_relaxed);
    w->bindSettings(&r, &postAgcCompressorRows());
  }
  if (auto* w = dynamic_cast<WidebandGain*>(s.slots[kSlotSecondSinglebandGain]))
    w->bindSettings(&r, &secondSinglebandRows());
  for (StageSlot slot : {kSlotSecondSinglebandEngine, kSlotPostAgcEngine})
    if (auto* e = dynamic_cast<WidebandEngineCompressor*>(s.slots[slot])) e->bindSettings(&r);
}

// The KORB equaliser's compressors read their page's settings at the start
// of their own blocks.
void bindKorbCompressors(ChainStages& s, const ProcessingSettings& r) {
  for (StageSlot slot : {kSlotKorbEngine0, kSlotKorbEngine1, kSlotKorbEngine2})
    if (auto* k = dynamic_cast<KorbCompressor*>(s.slots[slot])) k->bindSettings(&r);
}

// The restoration and deep-bass stages read their own settings at the start
// of their frames; the stages the chain enables by their own byte get it
// here. A dehummer that learns continuously gets its frame store here, off
// the audio thread.
void fillRestoration(ChainStages& s, const ProcessingSettings& r) {
  set(s, kEnBassExciter, once(r.PARAM_BE_on));
  set(s, kEnMicChain, once(r.PARAM_MIC_Virtual_0_on) || once(r.PARAM_MIC_Virtual_1_on));
  s.controls.dehummerPlacement = once(r.PARAM_pnr_after_declipper) != 0 ? 1 : 0;
  auto own = [](ChainStage* stage, uint8_t enable, uint8_t difference) {
    std::atomic_ref<uint8_t>(stage->enable).store(enable, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(stage->difference).store(difference, std::memory_order_relaxed);
  };
  if (auto* d = dynamic_cast<Dehummer*>(s.slots[kSlotDehummer])) {
    d->bindSettings(&r);
    std::atomic_ref<uint8_t>(d->difference)
        .store(once(r.PARAM_pnr_diff), std::memory_order_relaxed);
    if (once(r.PARAM_pnr_continuous_learning)) d->prepareStore();
  }
  if (auto* d = dynamic_cast<Dehummer*>(s.slots[kSlotMicDehummer])) {
    d->bindSettings(&r);
    own(d, once(r.PARAM_pnr_on_MIC), once(r.PARAM_pnr_diff_MIC));
    if (once(r.PARAM_pnr_continuous_learning_MIC)) d->prepareStore();
  }
  if (auto* d = dynamic_cast<DeReverb*>(s.slots[kSlotDeReverb])) {
    d->bindSettings(&r);
    own(d, once(r.PARAM_DeReverb_Enabled), once(r.PARAM_DeReverb_Diff));
  }
  if (auto* d = dynamic_cast<DeReverb*>(s.slots[kSlotMicDeReverb])) {
    d->bindSettings(&r);
    own(d, once(r.PARAM_DeReverb_Enabled_MIC), 0);
  }
  for (StageSlot slot : {kSlotKorb0, kSlotKorb1, kSlotKorb2}) {
    if (auto* b = dynamic_cast<BassStage*>(s.slots[slot])) b->bindSettings(&r);
  }
  // The highs generators; the chains' own spectral workers take the record
  // from the first of them before each block.
  for (StageSlot slot : {kSlotWena0, kSlotWena1, kSlotWena2}) {
    if (auto* w = dynamic_cast<SpectralWorker*>(s.slots[slot])) {
      w->bindSettings(&r);
      std::atomic_ref<uint8_t>(w->difference)
          .store(once(r.PARAM_wena_diff), std::memory_order_relaxed);
    }
  }
}

// The microphone mix reads its fader, levels, balances and switches from
// the path's shared record while blocks run; the meters are the chain's.
void bindMicrophones(ChainStages& s, const ProcessingSettings& r) {
  MicrophoneMix& m = s.microphones;
  setStageField(m.position, once(r.PARAM_VOXIL_OutputLevel));
  setStageField(m.downmix, uint8_t{once(r.PARAM_VOXIL_DownmixStereo) != 0});
  const float levels[2] = {once(r.PARAM_MIC_Virtual_0_level), once(r.PARAM_MIC_Virtual_1_level)};
  const float balances[2] = {once(r.PARAM_MIC_Virtual_0_balance),
                             once(r.PARAM_MIC_Virtual_1_balance)};
  for (int32_t c = 0; c < 2; ++c) {
    setStageField(m.level[c], levels[c]);
    setStageField(m.balance[c], balances[c]);
    setStageField(m.active[c], uint8_t{once(r.microphoneActive[c]) != 0});
  }
  // The microphone AGC and wideband compressor run by their own switches
  // and read their pages at the start of their own blocks.
  if (auto* agc = dynamic_cast<MicAgc*>(s.slots[kSlotMicAgc2])) {
    agc->bindSettings(&r);
    setStageField(agc->enable, uint8_t{once(r.PARAM_DualbandEnabled_MIC) != 0});
  }
  if (auto* sb = dynamic_cast<WidebandEngineCompressor*>(s.slots[kSlotMicSb])) {
    sb->bindSettings(&r);
    setStageField(sb->enable, uint8_t{once(r.PARAM_Singleband2_on_MIC) != 0});
    setStageField(sb->difference, uint8_t{once(r.PARAM_Singleband2_diff_MIC) != 0});
  }
}

// The phase and stereo blocks read their settings at the start of their
// own blocks, as the multiband stages do.
void bindPhaseStereoSettings(ChainStages& s, const ProcessingSettings& r) {
  if (auto* rotator = dynamic_cast<PhaseRotator*>(s.slots[kSlotPhaseRotator]))
    rotator->bindSettings(&r);
  if (auto* delay = dynamic_cast<StereoDelay*>(s.slots[kSlotStereoDelay])) delay->bindSettings(&r);
  if (auto* boost = dynamic_cast<StereoBoost*>(s.slots[kSlotStereoBoost])) boost->bindSettings(&r);
  if (auto* impulse = dynamic_cast<PhaseImpulseStage*>(s.slots[kSlotPhaseImpulse]))
    impulse->bindSettings(&r);
  if (auto* hiss = dynamic_cast<FmHissBlock*>(s.slots[kSlotFmHiss])) hiss->bindSettings(&r);
  if (auto* eq = dynamic_cast<PhaseEqualizer*>(s.slots[kSlotPhaseEq])) eq->bindSettings(&r);
  if (auto* boost = dynamic_cast<BassBoostBlock*>(s.slots[kSlotLegacyBassBoost]))
    boost->bindSettings(&r);
  if (auto* exciter = dynamic_cast<HighsExciter*>(s.slots[kSlotHighsExciter]))
    exciter->bindSettings(&r);
  if (auto* reverb = dynamic_cast<StereoReverb*>(s.slots[kSlotReverb])) reverb->bindSettings(&r);
  // The bass clipper's place picks the chain step that runs it.
  if (auto* clipper = dynamic_cast<BassClipper*>(s.slots[kSlotBassClipper])) {
    clipper->bindSettings(&r);
    std::atomic_ref<int32_t>(clipper->placement)
        .store(once(r.PARAM_BassClipper_Location), std::memory_order_relaxed);
  }
  for (StageSlot slot :
       {kSlotBassHarmonics, kSlotBassHarmonicsTwin, kSlotBassBoost, kSlotBassBoostTwin})
    if (auto* h = dynamic_cast<BassHarmonicsBlock*>(s.slots[slot])) h->bindSettings(&r);
  for (StageSlot slot : {kSlotBrilliance, kSlotAmBrilliance})
    if (auto* b = dynamic_cast<BrillianceBlock*>(s.slots[slot])) b->bindSettings(&r);
  // The bass-boost location picks the steps of the legacy block and of the
  // engine pair (1 between the multibands, 2 after them).
  for (StageSlot slot : {kSlotLegacyBassBoost, kSlotBassBoost})
    if (ChainStage* boost = s.slots[slot])
      std::atomic_ref<int32_t>(boost->placement)
          .store(once(r.PARAM_bassboost_before_mb), std::memory_order_relaxed);
}

}  // namespace

void fillChainControls(CommonBase& instance, FrameWork& framework, const FrameGeometry& g0,
                       bool lowLatency) {
  ProcessingSettings* record = instance.settings;
  if (!record || !framework.chains) return;
  const ProcessingSettings& r = *record;
  ChainStages& s = *framework.chains->stages;
  const Shared w = readShared(r, lowLatency);
  const int32_t previousMode = s.controls.processingMode;
  fillBlockControls(s.controls, r, w, lowLatency);
  if (!lowLatency) holdUnpreparedPasses(s.controls, previousMode, *framework.chains);
  fillEnables(s, r, w, lowLatency);
  holdUnpreparedStages(s, s);
  fillValues(s, r, w, lowLatency);
  fillLoudnessLink(s, r);
  bindBs412(s, r);
  bindMultibandRows(s, *record);
  bindKorbCompressors(s, r);
  fillRestoration(s, r);
  bindMicrophones(s, r);
  bindClipSupportStages(s, r);
  bindBlockRecords(s, r);
  bindPhaseStereoSettings(s, r);
  bindDynamicsBlocks(s, r, lowLatency);

  // The delossifier's pre-ringing killer needs frames of order 12 and up,
  // its hole filler order 11 and up; the low-latency path has neither.
  const bool delossifier = !lowLatency && s.enables[kEnDelossifier] != 0;
  s.preRingingKiller = delossifier && g0.order >= 12 ? 1 : 0;
  s.holeFiller = delossifier && g0.order >= 11 ? 1 : 0;
  bindRestorationStages(s, r, delossifier, s.killerOn != 0);
  takeDehummerProfile(s, instance.dehummerProfiles, lowLatency);
}

void prepareSwitchedOnStages(CommonBase& instance, FrameWork& framework) {
  const ProcessingSettings* record = instance.settings;
  if (!record || !framework.chains) return;
  const bool lowLatency = framework.lowLatency;
  const Shared w = readShared(*record, lowLatency);
  ChainSettings wanted;
  fillBlockControls(wanted.controls, *record, w, lowLatency);
  fillEnables(wanted, *record, w, lowLatency);
  ChainStages& stages = *framework.chains->stages;
  prepareWantedStages(stages, wanted);
  if (!lowLatency && twoOutputPasses(wanted.controls)) prepareSecondPassClippers(*framework.chains);
  // The output delay's own byte follows its setting (bindClipSupportStages);
  // read here so that a delay on from the start is there for the first block.
  if (loadSetting(record->fmDiversityEnabled) && stages.slots[kSlotOutputDelay])
    stages.slots[kSlotOutputDelay]->prepare();
}

void fillPathControls(CommonBase& instance, FrameWork& framework, int32_t orderSlot) {
  static const FrameGeometry kUnknown{-1, -1, -1, 0.0f, -1, -1.0f, 0, nullptr, nullptr, 0};
  const FrameGeometry* g =
      framework.lowLatency ? instance.lowLatencyGeometry : instance.frameGeometry;
  fillChainControls(instance, framework, g ? *g : kUnknown, framework.lowLatency);
  if (framework.chains) framework.chains->dispatchSettings(orderSlot);
}

}  // namespace quillon
