#pragma once

// The gain prediction of ICN1: the static gain of the stages after the AGC,
// which scales the reference copy later stages compare the programme with,
// and the share of it that the generated bass of the KORB stages takes.

#include <cstdint>

namespace quillon {

struct ChainSettings;
struct ChainStages;

// Settings the prediction reads that no stage keeps for it; filled before
// every block with the rest of the chain settings.
struct GainPredictionSettings {
  uint8_t separateBass = 0;           // "AgSepBOn"
  uint8_t separateHighs = 0;          // "AHSepHOn"
  int32_t bassMultibandAfter = 0;     // "NCMEAfte"
  float legacyBassBoostStrength = 0;  // the legacy bass boost's strength
  float singlebandMaxVolume = 1.0f;   // "SiMaxVol"
  float r128Amplification = 1.0f;     // "R128Amp"
  float bs412Amplification = 1.0f;    // "B412Amp"
  float bassProtectionClip = 0.0f;    // "LdBsFilt", per cent
  float bassProtectionBoost = 0.0f;   // "LdBsShap", per cent
};

// The factors of the prediction in the order they are applied: up to
// kPredictIcn2 into the static-gain product G, from kPredictPostAgcGain on
// only into the reference-copy gain C.
enum PredictedFactor : int32_t {
  kPredictSeparateAgc,
  kPredictLegacyBassBoost,
  kPredictOldMultiband,
  kPredictEqualizer,
  kPredictMultiband1,
  kPredictMultiband2,
  kPredictBassMultiband,
  kPredictKorbEq,
  kPredictIcn2,
  kPredictPostAgcGain,
  kPredictPostAgcEngine,
  kPredictSecondSingleband,
  kPredictLoudnessAmplification,
  kPredictSinglebandMaxVolume,
  kPredictBassProtection,
  kPredictCount
};

struct GainPredictionInputs {
  uint8_t agcOn = 0;
  float agcGain = 1.0f;  // the larger of the AGC's two latest gains
  uint8_t on[kPredictCount] = {};
  float factor[kPredictCount] = {};
  int32_t korbPlace = 0;           // "KorbBefM"
  int32_t eqLocation = 0;          // "EqBefM"
  int32_t legacyBoostPlace = 0;    // the legacy bass boost block's place
  int32_t bassMultibandAfter = 0;  // "NCMEAfte"
  uint8_t legacyMix = 0;           // "KorbLega"
};

struct GainPrediction {
  float staticGain = 1.0f;     // G
  float referenceGain = 1.0f;  // C
  float bassMix = 1.0f;        // B
};

// Which factors also enter the bass-mix gain, from the KORB place: the
// generated bass is added where the KORB stage sits, so only the gains of
// the stages after it scale it.
bool factorIntoBassMix(const GainPredictionInputs& in, PredictedFactor f);

// G, C and B from the inputs, in single precision in the factors' order.
GainPrediction predictGains(const GainPredictionInputs& in);

// The bass protection's gain factor from its clip level and deep-bass boost
// (both per cent).
float bassProtectionFactor(float clipPercent, float boostPercent);

// The inputs for one block: the switches and settings of the block's copy,
// the gains the stages published after their last run.
GainPredictionInputs gainPredictionInputs(const ChainStages& stages, const ChainSettings& set);

// The block-order mark past which a block with these settings has published
// every gain the prediction reads (0: it publishes none after its AGC
// section). A later block's prediction waits only until the blocks before
// it have passed their marks, not until the end of the limiting section:
// with the gains read from Multiband 1 alone, frames no longer pass the
// prediction one at a time from there to the limiting section's end.
int32_t gainsPublishedPast(const ChainSettings& set);

}  // namespace quillon
