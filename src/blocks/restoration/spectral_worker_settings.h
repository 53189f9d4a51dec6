#pragma once

#include <cstdint>

namespace quillon {

struct ProcessingSettings;

// The role of a spectral worker, fixed at construction.
enum class SpectralRole : int32_t {
  kHighs,       // the WENA highs generator (jobs 70, 71, 72)
  kHoleFiller,  // the delossifier's spectral hole filler (job 75)
  kExciter,     // the bass exciter (job 120)
};

// Settings of one spectral worker role. Every role has every field; each
// role's page sets only those it uses, the others keep their defaults.
struct SpectralWorkerSettings {
  uint8_t on = 0;
  uint8_t diff = 0;
  float strength = 1.0f;
  uint8_t wideband = 0;
  uint8_t oversample4x = 0;
  int32_t shapeWidth = 32;
  float shapeDistance = 0.5f;
  uint8_t collectImmediately = 0;
  float slopeUpTo = 11025.0f;
  float generateAbove = 9200.0f;
  uint8_t followDelossifier = 1;
  float peakDistanceMultiplier = 2.5f;
  float peakDistanceMaximum = 1000.0f;
  int32_t beforeMultibands = 2;
  uint8_t holeFillerMode = 0;
  uint8_t exciterMode = 0;
  float holeThreshold = 5.0f;
  int32_t topStyle = 1;
  uint8_t slowRise = 1;
  uint8_t avoidFlutter = 1;
  uint8_t strongerFlutter = 0;
  uint8_t useBoostGain = 0;
  uint8_t fullHoleWeights = 0;
  uint8_t detectMpeg = 1;
  float maxGapSize = 0.3f;
  float backgroundNoise = 0.001f;
  uint8_t showHistograms = 0;
  uint8_t limitToEndFreq = 1;
  float startMul[2] = {1.0f, 1.0f};
  float mid1Mul[2] = {0.03125f, 0.03125f};
  float mid2Mul[2] = {0.03125f, 0.0f};
  float endMul[2] = {0.0f, 0.0f};
  float startFreq[2] = {200.0f, 150.0f};
  float mid1Freq[2] = {400.0f, 250.0f};
  float mid2Freq[2] = {4500.0f, 300.0f};
  float endFreq[2] = {5000.0f, 300.0f};
  float phase[2] = {0.0f, 0.0f};  // half turns
  uint8_t filterOn = 0;
  float filterThreshold = 4.0f;
  float filteredMulStart = 0.0f;
  float filteredMulEnd = 1.0f;
  float filteredStartFreq = 6000.0f;
  float filteredEndFreq = 9000.0f;
  uint8_t swapChannels = 0;
  int32_t extremeQuality = 1;
  float voiceEffect = 1.0f;
  float harmonicVolume[2] = {0.5f, 0.25f};
};

// The factory settings of a role (its role flags set).
SpectralWorkerSettings spectralWorkerDefaults(SpectralRole role);

// The role's fields as the settings record holds them now, over the
// factory settings of the fields the record has none for.
SpectralWorkerSettings loadSpectralWorkerSettings(const ProcessingSettings& record,
                                                  SpectralRole role);

}  // namespace quillon
