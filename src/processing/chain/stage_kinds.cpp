/*
 * Sorts a stage object into typed pointers by run-time casts, which need the complete classes
 * included here, while the header gets by with forward declarations. The pointers own nothing, so
 * they must be taken again whenever the slot's object changes.
 */
#include "processing/chain/stage_kinds.h"

#include "blocks/agc_stage.h"
#include "blocks/band_stages.h"
#include "blocks/dynamics/singleband_stage.h"
#include "blocks/filter_stages.h"
#include "blocks/spectral_stage.h"
#include "blocks/voice_detector.h"
#include "clipper/clipper_stage.h"
#include "dsp/carrier_stage.h"
#include "fm/loudness_controller.h"
#include "multiband/compressor_stage.h"

namespace quillon {

StageKinds kindsOf(ChainStage* object) {
  StageKinds k;
  // The casts are independent: an object deriving from two kinds fills both fields, and a null
  // object passes through as null. A kind added to the struct stays null until it gets its own
  // cast here.
  k.agc = dynamic_cast<AgcStage*>(object);
  k.bandHelper = dynamic_cast<BandHelperStage*>(object);
  k.carriers = dynamic_cast<CarrierStage*>(object);
  k.clipper = dynamic_cast<ClipperStage*>(object);
  k.compressor = dynamic_cast<CompressorStage*>(object);
  k.equalizer = dynamic_cast<EqualizerStage*>(object);
  k.filter = dynamic_cast<FramedFilterStage*>(object);
  k.generatedBass = dynamic_cast<GeneratedBassStage*>(object);
  k.highs = dynamic_cast<HighsStage*>(object);
  k.loudness = dynamic_cast<LoudnessController*>(object);
  k.gate = dynamic_cast<NoiseGateStage*>(object);
  k.spectral = dynamic_cast<SpectralStage*>(object);
  k.history = dynamic_cast<SpectrumHistoryStage*>(object);
  k.singleband = dynamic_cast<SinglebandStage*>(object);
  k.voice = dynamic_cast<VoiceDetector*>(object);
  return k;
}

}  // namespace quillon
