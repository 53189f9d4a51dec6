#pragma once

namespace quillon {

// The typed views the chain keeps beside each stage slot.

class AgcStage;
class BandHelperStage;
class CarrierStage;
class ChainStage;
class ClipperStage;
class CompressorStage;
class EqualizerStage;
class FramedFilterStage;
class GeneratedBassStage;
class HighsStage;
class LoudnessController;
class NoiseGateStage;
class SpectralStage;
class SinglebandStage;
class SpectrumHistoryStage;
class VoiceDetector;

// A slot's object as each kind of stage that the chain calls through more
// than `process`; null for every kind the object is not. A slot may hold
// any stage: one that is not of the kind the chain expects there runs as a
// plain stage (its `process` where the kind would do its signal work) and
// answers the kind's neutral values.
struct StageKinds {
  AgcStage* agc = nullptr;
  BandHelperStage* bandHelper = nullptr;
  CarrierStage* carriers = nullptr;
  ClipperStage* clipper = nullptr;
  CompressorStage* compressor = nullptr;
  EqualizerStage* equalizer = nullptr;
  FramedFilterStage* filter = nullptr;
  GeneratedBassStage* generatedBass = nullptr;
  HighsStage* highs = nullptr;
  LoudnessController* loudness = nullptr;
  NoiseGateStage* gate = nullptr;
  SpectralStage* spectral = nullptr;
  SpectrumHistoryStage* history = nullptr;
  SinglebandStage* singleband = nullptr;
  VoiceDetector* voice = nullptr;
};

// The kinds of `object` (all null for a null object). Called when an object
// is put into a slot, never per block.
StageKinds kindsOf(ChainStage* object);

}  // namespace quillon
