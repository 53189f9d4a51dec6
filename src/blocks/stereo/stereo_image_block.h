#pragma once

#include <cstdint>

#include "blocks/stereo/stereo_image_settings.h"
#include "dsp/processing_block.h"

namespace quillon {

struct FftWorkspace;
struct FrameGeometry;
struct ScratchPool;

// Companion of a stereo image block: cuts a processed frame and its dry
// copy into 256-point frames (hop 128), builds a smoothed spectral envelope
// of the dry signal and scales each processed bin down to at most a
// multiple of it, so no part of the spectrum comes out louder than before.
class BandLimiterBlock : public ProcessingBlock {
 public:
  enum : int32_t { kOrder = 8, kSize = 256, kBins = 128, kWindowSlots = 12, kSlotFloats = 2048 };

  BandLimiterBlock();
  // Base reset; limiter-on, spare and strong bytes 0.
  void reset() override;
  // Order n, size 2^n, masks, hop N/2 and the base's ring sizes.
  void setGeometry(int32_t n);
  // Limits bins 0 .. 127 of the target spectra (two channels, layout of
  // blocks/spectrum_layout.h) against the reference spectra.
  void limitSpectrum(const float* referenceLeft, const float* referenceRight, float* targetLeft,
                     float* targetRight, bool louderChannel);
  // Sine windows sin(pi j / 2^r) in slot r = 1 .. 11.
  void buildWindows();

  int32_t words[2] = {};
  uint8_t limiterOn = 1;
  uint8_t spare = 0;
  int32_t word = 0;
  uint8_t strong = 0;
  uint8_t windowsNeeded = 1;
  float windows[kWindowSlots][kSlotFloats];
  float envelope[kBins];
  float fftScratch[kSize + 8];
};

// The frequency-domain stereo processing of one settings copy: azimuth
// (inter-channel delay) measurement and correction, phase-inversion
// detection and correction, each bin's phase and level difference reshaped
// by the settings, mono/centre bass and "mono or stereo only". Frames of at
// most 4,096 points.
class StereoImageBlock : public ProcessingBlock {
 public:
  enum : int32_t {
    kMaxOrder = 12,
    kBins = 2048,
    kHistory = 512,
    kSearchRecords = 500,
  };

  explicit StereoImageBlock(const StereoImageSettings* settings);
  ~StereoImageBlock() override;
  StereoImageBlock(const StereoImageBlock&) = delete;
  StereoImageBlock& operator=(const StereoImageBlock&) = delete;
  // Base reset; measures, history (levels -11000), inversion correction and
  // timers cleared; kernel constant 3.0.
  void reset() override;

  void setSizeLog2(int32_t n);
  void ensureOrder(int32_t n) {
    if (sizeLog2 != n) setSizeLog2(n);
  }

  // The settings page's status line of the inversion correction.
  const char* inversionStatus(char* text, int32_t size) const;

  float* workBuffer = nullptr;
  float inversionMeasures[4] = {};  // anti-phase ratio, after, imbalance before, after
  double newestEstimate = 0.0;
  uint8_t newestValid = 0;
  float newestLevel = 0.0f;
  float kernelConstant = 3.0f;
  float historyEstimate[kHistory];
  uint8_t historyValid[kHistory];
  float historyLevel[kHistory];
  uint8_t historyData = 0;
  float azimuthState = 0.0f;
  float search[kSearchRecords][3] = {};  // cost, ratio, slope
  float smallerMagnitude[kBins];
  float phaseDifference[kBins];
  float limitTable[kBins];
  float widthTable[kBins][2];  // width, 1 / width
  float phaseTable[kBins];
  struct TableKey {
    float limit = -1.0f, centre = -1.0f, phase = -1.0f, width = -1.0f;
    int32_t bins = -1;
    float f1 = -1.0f, f2 = -1.0f;
    bool operator==(const TableKey&) const = default;
  } tableKey;
  // The tables take every bin's phase and width difference away (both zero
  // everywhere): the kernel then gives both channels one spectrum.
  uint8_t tablesCollapse = 0;
  BandLimiterBlock* limiter = nullptr;
  int32_t lastFrameSize = 4096;
  float inversionCorrection = 0.0f;
  float inPhaseTimer = 0.0f;
  float antiPhaseTimer = 0.0f;
  const StereoImageSettings* settings;
  float fftScratch[2 * kBins + 8];
};

// The kernel's pass where both channels take one spectrum: bins 0 .. half - 1
// of the two unpacked spectra, in place, and the sums it measures them by
// (w1, q1, w2, q2, t1, d1); `lanes` lets it take the vector form where the
// target has one (it keeps the bin-by-bin bits).
void collapseSpectra(float* left, float* right, int32_t half, bool lanes, float sums[6]);

// The kernel on the first N = 2^order samples of both channel rows
// (kChannelRowStride apart), in place; the caller has set the block's order
// and rate. Flips *toggle.
void runSpectralKernel(StereoImageBlock* block, float* rows, uint8_t* toggle);

// The sections that run the kernel (and the band limiter) on a frame, and
// the L-R effects. Rows are the chain's two channel rows.
struct StereoSections {
  // The kernel, then with `limit` the band limiter against a dry copy
  // (taken from the geometry's scratch pool; without a free buffer the
  // limiter is skipped).
  static void processSection(StereoImageBlock* block, const FftWorkspace* ws, float* workBuffer,
                             const FrameGeometry& g, float* rows, bool limit, uint8_t* toggle,
                             bool strong);
  // The kernel and always the band limiter.
  static void processSpectralSection(StereoImageBlock* block, const FftWorkspace* ws,
                                     float* workBuffer, const FrameGeometry& g, float* rows,
                                     uint8_t* toggle, bool strong);
  // The side signal L-R turned by phase (x 180 degrees, when above 0.05) and
  // scaled by boost. workBuffer: N + 2 floats; fftWork: an FFT work area
  // (null skips the turn).
  static void applyLrEffects(float* fftWork, float* workBuffer, const FrameGeometry& g, float* rows,
                             float phase, float boost);
  // The band limiter over the first 2^order samples of both rows of
  // `processed` against `dry`; nothing when order is below the limiter's.
  static void processBands(BandLimiterBlock* limiter, ScratchPool* pool, float* processed,
                           const float* dry, int32_t order, int32_t v1, int32_t v2,
                           bool louderChannel);
};

}  // namespace quillon
