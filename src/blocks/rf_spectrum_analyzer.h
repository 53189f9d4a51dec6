#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/processing_block.h"

namespace quillon {

struct FftWorkspace;

// Model of the RF spectrum an FM transmitter radiates for a composite
// signal: composite samples (full scale 32768 = 75 kHz deviation) modulate a
// simulated carrier, which short Gaussian-windowed FFTs analyse into a
// display spectrum (255 points, 1,250 Hz apart around the carrier) with
// peak hold. It also holds the RF mask (ITU-R SM.1268) as per-bin weights
// with the two bin ranges where the mask applies, for the clipper's
// mask-aware clip modes.
//
// One owner thread feeds it; displays read the spectra without a lock and
// use analysisCount (raised after the spectra are written) to see a new
// analysis.
class RfSpectrumAnalyzer : public ProcessingBlock {
 public:
  enum : int32_t {
    kMaxOrder = 14,
    kDisplayPoints = 256,
    kRingFloats = 16384,
    kFrameFloats = 65568,
    kCarrierFloats = 65536,
    kBins = 128,
    kSineTable = 4096,
  };

  // ws is optional: without one the analyser uses its own work areas.
  explicit RfSpectrumAnalyzer(const FftWorkspace* first = nullptr,
                              const FftWorkspace* second = nullptr);
  ~RfSpectrumAnalyzer() override;
  RfSpectrumAnalyzer(const RfSpectrumAnalyzer&) = delete;
  RfSpectrumAnalyzer& operator=(const RfSpectrumAnalyzer&) = delete;
  // Base reset; the history flag set.
  void reset() override;

  // Analysis frames of 2^order samples (at most kMaxOrder; larger orders
  // are taken as kMaxOrder), hop 3N/4.
  void setOrder(int32_t order);
  // One composite sample; every hop samples an analysis runs.
  void pushSample(float sample);

  float rate = 192000.0f;
  float display[kDisplayPoints] = {};
  float peak[kDisplayPoints] = {};
  std::atomic<int32_t> analysisCount{0};
  float maskPlateau = 40.0f;
  float maskReference = 0.0f;
  uint8_t smoothing = 1;
  float ring[kRingFloats] = {};
  float frame[kFrameFloats] = {};
  float carrier[kCarrierFloats] = {};
  int32_t ringPosition = 0;
  int32_t hopCount = 0;
  float binPower[kBins + 1] = {};
  float analysisFrame[258] = {};
  float window[256] = {};
  float maskWeights[kBins];
  int32_t displayIndex[255] = {};
  float displayFraction[255] = {};
  float windowSum = 0.0f;
  int32_t designMarker = -1;
  int32_t analysisHop = 0;
  int32_t upsampledLength = 0;
  struct DesignKey {
    float rate = -1.0f;
    float width = -1.0f;
    int32_t size = -1;
    float plateau = -1.0f;
    float reference = 0.0f;
  } designKey;
  float sine[kSineTable];
  int32_t maskRanges[4] = {};  // first start, first end, second start, second end (bins)
  float* secondWork = nullptr;
  // Mask analysis of the clip stages (two halves).
  float modulatorRate = 0.0f;
  int32_t rfCount = 0;
  float secondAnalysisFrame[258] = {};
  float halfPower[2][kBins + 2] = {};
  float* halfWork[2] = {};
  float legacyWindow[128] = {};
  int32_t legacyWindowKey = -1;

 private:
  float* ownWork_ = nullptr;
  void analyse();
};

// The RF mask's level (dB below the carrier's power, -100: no limit) at
// `offset` Hz from the carrier, with the sides level `plateau`.
float maskLevel(float offset, float plateau);

// Designs the analyser's Gaussian window (width b), display positions and
// mask weights and ranges for its rate, size, plateau and reference, unless
// all equal the last design.
void designGaussianKernel(RfSpectrumAnalyzer* analyzer, float width);

}  // namespace quillon
