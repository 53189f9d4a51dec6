#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/band_stages.h"

namespace quillon {

class FftBlock;
struct FftWorkspace;
struct FrameGeometry;
struct ProcessingSettings;
struct ScratchPool;

struct BassBoostSettings {
  float strength = 1.0f;
  float drive = 0.5f;                              // linear; below 0.01 counts as 0.01
  float inputStart = 0.0f, inputEnd = 120.0f;      // Hz: low-pass of the input
  float outputStart = 120.0f, outputEnd = 250.0f;  // Hz: low-pass after the clip
  uint8_t preserveLouderPeaks = 1;
  uint8_t difference = 0;
  float strengthFactor = 1.0f;  // the quick control
};

BassBoostSettings readBassBoostSettings(const ProcessingSettings& record);

// The legacy bass boost: the programme's low band is driven into a
// sine-shaped soft clipper whose ceiling is the clip level, low-passed again
// and put in place of the former low band with the set strength (with
// "preserve louder peaks" only the part up to the clip level is replaced).
// Far below the clip level the clipper is a gain of pi/2 (+3.9 dB).
class BassBoostBlock : public HighsStage {
 public:
  BassBoostBlock();
  ~BassBoostBlock() override;
  BassBoostBlock(const BassBoostBlock&) = delete;
  BassBoostBlock& operator=(const BassBoostBlock&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void processSecondary(StageCall& call, float clipLevel) override;
  // One frame of n interleaved pairs in place, clipped at `clipLevel`
  // (sample units).
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* pairs,
           float clipLevel);
  void reset();

  BassBoostSettings settings;
  // Meters: bank one holds the maxima since its reader restarted it, bank
  // two the same from the first frame after a reset; input left, input
  // right, output left, output right.
  std::atomic<float> meters[2][4] = {};
  std::atomic<uint8_t> freshMeters[2] = {};

 private:
  std::atomic<const ProcessingSettings*> record_{nullptr};
  FftBlock* inputFilter_;
  FftBlock* outputFilter_;
  int32_t order_ = -1;
  bool firstFrame_ = true;
};

}  // namespace quillon
