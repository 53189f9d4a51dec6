#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/band_stages.h"

namespace quillon {

struct FrameGeometry;
struct FftWorkspace;
struct ProcessingSettings;
struct ScratchPool;

struct BassHarmonicsSettings {
  float lookaheadMs = 10.0f;
  float headroom = 1.0f;
  float inputFrequency = 60.0f, inputSlope = 12.0f;  // Hz, dB/octave
  float highpassFrequency = 30.0f, highpassSlope = 18.0f;
  float outputFrequency = 80.0f, outputSlope = 12.0f;
  float strength = 0.3548f;  // -9 dB
  float minimumAmplification = 0.5f, maximumAmplification = 4.0f;
  float strengthFactor = 1.0f;
  float removeHarmonics = 0.0f;
  // dB by harmonic number; the even numbers 2 .. 18 are used.
  float harmonicLevels[19] = {0,   0, 0,   0, -25, 0, -35, 0, -45, 0,
                              -55, 0, -65, 0, -75, 0, -80, 0, -80};
  uint8_t bypassCleanupFilter = 0;
  float harmonicsOffset = 0.0f;  // dB
};

BassHarmonicsSettings readTarvineBassSettings(const ProcessingSettings& record);
BassHarmonicsSettings readBassBoostEngineSettings(const ProcessingSettings& record);

// Generated bass harmonics ("warm" bass that stays audible on small
// speakers), in one of two modes:
//  - Tarvine Bass: the bass band full-wave rectified (its even harmonics,
//    optionally limited to what the band's own partials justify),
//    band-passed and mixed into every bin of the programme a quarter period
//    turned, by an amount bounded between the minimum and maximum
//    amplification;
//  - the bass-boost engine: the bass scaled by the gain change of a sine
//    limiter that runs on the rectified bass against a smoothed peak
//    envelope with look-ahead, low-passed and added to the programme.
class BassHarmonicsBlock : public BandHelperStage {
 public:
  enum class Mode : uint8_t { kTarvine, kBassBoostEngine };
  // pathMode: 3 a single instance at its place, 2 the programme of a pair,
  // 1 the chain's reference copy (no harmonics removal there).
  enum : int32_t { kReferenceCopy = 1, kPairProgramme = 2, kSingle = 3 };

  explicit BassHarmonicsBlock(Mode mode);
  ~BassHarmonicsBlock() override;
  BassHarmonicsBlock(const BassHarmonicsBlock&) = delete;
  BassHarmonicsBlock& operator=(const BassHarmonicsBlock&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  void processBand(StageCall& call, BandPlace place, float gain) override;
  // One frame of `channels` planar rows in place.
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows,
           int32_t channels, uint8_t* toggle, int32_t pathMode);
  void reset();

  Mode mode() const { return mode_; }
  BassHarmonicsSettings settings;
  float referenceLevel = 1.0f;  // divides the Tarvine Bass meter
  // Tarvine Bass: added level and -1; the engine: held input and output
  // levels. firstFrame makes the next frame overwrite instead of hold.
  std::atomic<float> meterA[2] = {};
  std::atomic<float> meterB[2] = {};
  std::atomic<uint8_t> firstFrame[2] = {};

 private:
  struct Constants;
  void engineChannel(const FrameGeometry& g, const FftWorkspace* ws, const Constants& k, float* x,
                     float* band, float* work, int32_t c);
  void tarvineChannel(const FrameGeometry& g, const FftWorkspace* ws, const Constants& k, float* x,
                      float* band, float* work, float* spectrum, float* gains, int32_t c);
  void adaptiveRollOff(float* s, int32_t n, const Constants& k) const;
  void removeHarmonics(const FrameGeometry& g, const FftWorkspace* ws, float* b, float* x,
                       float* gains) const;

  Mode mode_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  float peak_[2] = {1.0f, 1.0f};
  float envelope_[2] = {1.0f, 1.0f};
  float* tail_[2];
  float heldAdded_[2] = {};  // Tarvine Bass: the held added level, unscaled
};

}  // namespace quillon
