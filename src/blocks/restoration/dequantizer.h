#pragma once

// The dequantiser restores audio that reached the processor with too few
// bits. Every sample is the centre of a quantisation cell whose width
// follows from the configured input bits; per channel and frame it searches
// for a smoother signal inside those cells by alternating a spectral shrink
// (which lowers the flat noise floor quantisation adds) with a projection
// back into the cells, first over the whole frame and then, optionally,
// over shorter overlapping blocks whose results are merged in. Channel 1
// runs on the chain's worker (job "A1").

#include <cstdint>

#include "blocks/restoration/bound_settings.h"
#include "dsp/chain_stage.h"
#include "runtime/channel_jobs.h"

namespace quillon {

struct FftSetup;

struct DequantSettings {
  float quality = 0.0f;         // "DqQual" 0..1: with the reduction factor, the pass count
  float reduction = 0.0f;       // "DqStepRd" 0..0.99: per-pass factor r of the threshold
  float bits = 0.0f;            // "DqBits" 1..20: resolution of the source
  float maxReduction = 0.0f;    // "DqMxRed" 0..20: how far a magnitude may fall
  float reductionStart = 0.0f;  // "DqRdStar" 0..20: total shrink over all passes
  int32_t blockSizes = 0;       // "DqSizes": 0 whole frame, 1 and 512, 2 and 1,024/512/256
};

// Shrinks the magnitudes of bins 1 .. n/2 of g (interleaved, the Nyquist
// value at float n) toward max(|r| - floor, |g| - threshold, 0), phases
// kept; the DC bin stays.
void shrinkSpectrum(float* g, int32_t n, const float* r, float threshold, float floor);
// The vector form over bins 0 .. n/2 - 1 (the DC bin included, the Nyquist
// bin left), magnitudes floored at 1e-10 in square; on pass 0 it first turns
// r into its magnitudes (both floats of each bin), which later passes read.
void shrinkSpectrumFast(float* g, int32_t n, int32_t pass, float* r, float threshold, float floor);

// The per-frame switches the chain writes before each call, and the raised
// window's arrays.
struct DequantizerBuffers {
  uint8_t bypass = 0;           // the frame leaves as it came (the refinement still runs)
  uint8_t alternateWindow = 0;  // work on the alternate window's frame
  uint8_t raisedWindow = 0;     // raise the window's edges by the frame's edge level
  float* raised[3];             // W1, W2, W3
};

class Dequantizer : public ChainStage, public BoundSettings, public ChainJobTarget {
 public:
  static constexpr int32_t kMaxFrame = 4096;
  static constexpr int32_t kMaxPasses = 40;

  Dequantizer();
  ~Dequantizer() override;
  Dequantizer(const Dequantizer&) = delete;
  Dequantizer& operator=(const Dequantizer&) = delete;

  // In place on the rows. Frames that are not rows of one geometry frame of
  // 2^order samples (order 8 .. 12) pass unchanged.
  void process(StageCall& call) override;
  void runJob(int32_t code, int32_t channel) override;

  // K of the settings: the smallest k with r^(k + 1) <= 1 - quality, at most 40.
  static int32_t passCount(float reduction, float quality);

  DequantSettings settings;
  DequantizerBuffers buffers;

 private:
  struct Channel;
  void loadSettings();
  void processFrame(Channel& ch);
  void refineBlock(Channel& ch, int32_t order, const float* x, const float* w, float weightSum,
                   float* out);
  void buildSizeTables(Channel& ch, int32_t size);

  Channel* channels_[2];
  float* windows_[3];  // square-root cosine windows of 256, 512 and 1,024 points
  // Per frame, read by both channels.
  const float* weights_ = nullptr;  // frame weights w (the output window)
  float weightSum_ = 0.0f;
  int32_t frameSize_ = 0;
  int32_t order_ = 0;
  int32_t passes_ = 0;
  float startOverSum_ = 0.0f;  // reduction start / (1 + r + ... + r^(K + 1))
  DequantSettings frame_;      // the settings of the running frame
};

}  // namespace quillon
