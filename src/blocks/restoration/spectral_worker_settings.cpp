/*
 * Builds the complete settings of one spectral worker role in two layers: factory values that
 * depend on the role, then the values the settings record holds for it. Loading starts from the
 * defaults, so a field without a record entry for that role keeps its factory value. The two mode
 * flags follow from the role alone and no entry overwrites them. Nothing is kept between calls, so
 * a changed record takes effect only through another load.
 */
#include "blocks/restoration/spectral_worker_settings.h"

#include "settings/processing_settings.h"

namespace quillon {

SpectralWorkerSettings spectralWorkerDefaults(SpectralRole role) {
  SpectralWorkerSettings s;
  s.holeFillerMode = role == SpectralRole::kHoleFiller ? 1 : 0;
  s.exciterMode = role == SpectralRole::kExciter ? 1 : 0;
  // Of the three roles only the hole filler is on by default.
  s.on = s.holeFillerMode;
  s.strength = s.holeFillerMode ? 1.41f : 1.0f;
  s.shapeDistance = s.holeFillerMode ? 0.25f : 0.5f;
  // The highs role keeps the frequencies of the struct's initialisers, 9,200 and 11,025 Hz. The
  // exciter starts from 0 because it works on the bass.
  if (s.holeFillerMode) {
    s.generateAbove = 600.0f;
    s.slopeUpTo = 800.0f;
  } else if (s.exciterMode) {
    s.generateAbove = 0.0f;
    s.slopeUpTo = 0.0f;
  }
  // Half a half turn is a quarter cycle. It applies to the second harmonic only; the third, at
  // index 1, stays at 0.
  s.phase[0] = s.exciterMode ? 0.5f : 0.0f;
  return s;
}

SpectralWorkerSettings loadSpectralWorkerSettings(const ProcessingSettings& r, SpectralRole role) {
  SpectralWorkerSettings s = spectralWorkerDefaults(role);
  // A field added to the struct needs a line in the case of each role that should load it,
  // otherwise it silently stays at its default there.
  switch (role) {
    case SpectralRole::kHighs:
      s.on = loadSetting(r.PARAM_wena_on);
      s.diff = loadSetting(r.PARAM_wena_diff);
      s.strength = loadSetting(r.PARAM_wena_volume);
      s.wideband = loadSetting(r.PARAM_wena_on_beta008_one_band);
      s.oversample4x = loadSetting(r.PARAM_wena_x4);
      s.shapeWidth = loadSetting(r.PARAM_wena_shape_width);
      s.shapeDistance = loadSetting(r.PARAM_wena_shape_distance);
      s.collectImmediately = loadSetting(r.PARAM_wena_shape_collect_immediately);
      // The numbering runs against the order of use: entry 1 is the upper end of the slope and
      // entry 2 its lower start. Swapping them would turn the slope round. The exciter's pair
      // below follows the same order.
      s.slopeUpTo = loadSetting(r.PARAM_wena_start_at_freq_1);
      s.generateAbove = loadSetting(r.PARAM_wena_start_at_freq_2);
      s.followDelossifier = loadSetting(r.PARAM_wena_highpass_detection_delossifier);
      s.peakDistanceMultiplier = loadSetting(r.PARAM_wena_peak_distance_multiplier);
      s.peakDistanceMaximum = loadSetting(r.PARAM_wena_peak_distance_maximum);
      s.beforeMultibands = loadSetting(r.PARAM_wena_before_mb);
      break;
    case SpectralRole::kHoleFiller:
      s.on = loadSetting(r.PARAM_Delossifier_SpectralHole_On);
      s.strength = loadSetting(r.PARAM_Delossifier_SpectralHole_Volume);
      // Only the lower frequency has an entry here, so slopeUpTo stays at the 800 Hz of the
      // defaults.
      s.generateAbove = loadSetting(r.PARAM_Delossifier_SpectralHole_start_at_freq_2);
      s.holeThreshold = loadSetting(r.PARAM_Delossifier_SpectralHole_Threshold);
      s.topStyle = loadSetting(r.PARAM_Delossifier_SpectralHole_reconstruct_top_type);
      s.slowRise = loadSetting(r.PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up);
      s.avoidFlutter =
          loadSetting(r.PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up_flutter);
      s.strongerFlutter = loadSetting(
          r.PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up_flutter_stronger);
      s.detectMpeg = loadSetting(r.PARAM_Delossifier_SpectralHole_SPECTRAL_detect_mp3);
      s.maxGapSize = loadSetting(r.PARAM_Delossifier_SpectralHole_Maximum_gap_size);
      s.backgroundNoise = loadSetting(r.PARAM_Delossifier_SpectralHole_background_noise);
      s.showHistograms = loadSetting(r.PARAM_Delossifier_SpectralHole_ShowHistograms);
      break;
    case SpectralRole::kExciter:
      s.on = loadSetting(r.PARAM_BE_on);
      s.diff = loadSetting(r.PARAM_BE_diff);
      s.strength = loadSetting(r.PARAM_BE_volume);
      s.slopeUpTo = loadSetting(r.PARAM_BE_start_at_freq_1);
      s.generateAbove = loadSetting(r.PARAM_BE_start_at_freq_2);
      s.voiceEffect = loadSetting(r.PARAM_BE_voice_effect);
      s.swapChannels = loadSetting(r.PARAM_exciter_swap_channels);
      s.extremeQuality = loadSetting(r.PARAM_exciter_extreme_quality);
      // Index 0 is the second harmonic and index 1 the third, in all the paired fields below. A
      // third volume of 0 also makes the worker skip generating that harmonic.
      s.harmonicVolume[0] = loadSetting(r.PARAM_exciter_volume_2);
      s.harmonicVolume[1] = loadSetting(r.PARAM_exciter_volume_3);
      s.startFreq[0] = loadSetting(r.PARAM_exciter_original_start_freq_2);
      s.startFreq[1] = loadSetting(r.PARAM_exciter_original_start_freq_3);
      s.startMul[0] = loadSetting(r.PARAM_exciter_original_mul_start_2);
      s.startMul[1] = loadSetting(r.PARAM_exciter_original_mul_start_3);
      s.mid1Freq[0] = loadSetting(r.PARAM_exciter_original_mid1_freq_2);
      s.mid1Freq[1] = loadSetting(r.PARAM_exciter_original_mid1_freq_3);
      s.mid1Mul[0] = loadSetting(r.PARAM_exciter_original_mul_mid1_2);
      s.mid1Mul[1] = loadSetting(r.PARAM_exciter_original_mul_mid1_3);
      s.mid2Freq[0] = loadSetting(r.PARAM_exciter_original_mid2_freq_2);
      s.mid2Freq[1] = loadSetting(r.PARAM_exciter_original_mid2_freq_3);
      s.mid2Mul[0] = loadSetting(r.PARAM_exciter_original_mul_mid2_2);
      s.mid2Mul[1] = loadSetting(r.PARAM_exciter_original_mul_mid2_3);
      // The curve's end gains have no entry, so endMul stays 0 and both curves are silent from the
      // end frequency up. The peak filter fields keep their defaults too, which leaves that filter
      // off.
      s.endFreq[0] = loadSetting(r.PARAM_exciter_original_end_freq_2);
      s.endFreq[1] = loadSetting(r.PARAM_exciter_original_end_freq_3);
      s.phase[0] = loadSetting(r.PARAM_exciter_invert_phase_2);
      s.phase[1] = loadSetting(r.PARAM_exciter_invert_phase_3);
      break;
  }
  return s;
}

}  // namespace quillon
