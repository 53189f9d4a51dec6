#pragma once

#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

// A stage that keeps a history of the spectra around its own work (the KORB
// bass bands, the bass exciter): the chain hands it the rows before and
// after the stage runs. This base keeps none.
class SpectrumHistoryStage : public ChainStage {
 public:
  // The rows of `call` before the stage, `bins` bins per frame.
  virtual void recordInput(StageCall& call, int32_t bins);
  // ... and after it.
  virtual void recordOutput(StageCall& call, int32_t bins);
};

// What a spectral block gets besides the rows.
struct SpectralInputs {
  float lowpassHz = 0.0f;         // the block's output low-pass cut-off
  float delossifierLevel = 0.0f;  // the front end's delossifier level (-1: none)
  float voiceActivity = 0.0f;     // the block's voice activity
};

// A spectral block: the delossifier's hole filler at the front end, the
// WENA high-frequency reconstruction and the bass exciter. This base passes
// the signal through and reports no level.
class SpectralStage : public SpectrumHistoryStage {
 public:
  // Works on the rows of `call`; answers the level it found (the hole
  // filler's delossifier level), -1 when it reports none.
  virtual float processSpectrum(StageCall& call, const SpectralInputs& inputs);
};

// The generated bass of a KORB place: each of its two bands writes only the
// bass it generates from the rows of `in` into `out`. This base generates
// silence.
class GeneratedBassStage : public SpectrumHistoryStage {
 public:
  // `band` is 1 or 2; `speechReduction` is how much the band backs off on
  // speech, `voiceActivity` the block's voice activity.
  virtual void generate(StageCall& call, int32_t band, float speechReduction, float voiceActivity);
};

}  // namespace quillon
