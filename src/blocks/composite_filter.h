#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/processing_block.h"

namespace quillon {

class FftBlock;
struct FftWorkspace;

// What the framework tells a composite filter about the block: the
// transform length 4n, its FFT order, the composite rate and per-sample
// limit weights (4n floats, may be null: weight 1).
struct CompositeGeometry {
  int32_t length = 0;
  int32_t order = 0;
  float rate = 0.0f;
  const float* weights = nullptr;
};

// The FM stereo composite (MPX) encoder and decoder at four times the
// chain's rate. A block holds 4n composite samples; mode 1 works on the
// first half [0, 2n), mode 2 on the second half [2n, 4n), any other mode
// (callers pass 3) on the whole block. The carrier tables are indexed by the
// sample position in the block: P the pilot (and other non-audio carriers)
// at its injection level, S the 38 kHz subcarrier and Q the same shifted by
// 90 degrees, both at amplitude 1. Set A serves whole-block calls, set B
// half-block calls.
//
// A first-half and a second-half call may run at once on two threads: they
// touch disjoint samples, their own spectrum buffers and their own FFT work
// areas. The half SSB mask is designed by first-half calls only, so the
// caller runs the first-half call's design (designHalfMask) before it
// releases the second-half worker.
class CompositeFilter : public ProcessingBlock {
 public:
  enum : int32_t {
    kTableFloats = 16416,
    kMaskFloats = 16384,
    kHalfMaskFloats = 8192,
    kSpectrumFloats = 8224,
    kMaxWholeBlock = 8192,
  };
  enum SsbMethod : int32_t { kStandard = 1, kOptimal = 2, kSteepOptimal = 3, kHilbert = 4 };

  // With a workspace it also builds the four 8,192-point sine-window frame
  // blocks that other stages use.
  explicit CompositeFilter(const FftWorkspace* ws = nullptr);
  ~CompositeFilter() override;
  CompositeFilter(const CompositeFilter&) = delete;
  CompositeFilter& operator=(const CompositeFilter&) = delete;

  // Base reset, then SSB method 3, stereo override on, quadrature bandwidth
  // 16 kHz, multipath level 1.0, every flag clear and the carried quadrature
  // component and spectra silent; it allocates nothing.
  void reset() override;

  // Composite of L (x, receives the composite) and R (y) over the mode's
  // range. Plain stereo, mono, single sideband (three spectral masks or the
  // Hilbert method) or stereo with the quadrature buffer inserted.
  void process(int32_t mode, float* x, const float* y, int32_t n, bool quadrature);
  // Composite in x back to L (x) and R (y) over a half (mode 1: first, any
  // other: second); with `extract` the quadrature component goes to the
  // quadrature buffer (band-limited, and clamped to level x 8192 sqrt(2) x W
  // when level < 0.707); with `extractOnly` x and y stay as they are.
  void decode(int32_t mode, float* x, float* y, float level, int32_t n, bool extract,
              bool extractOnly);
  // Low-pass of the mode's range of the quadrature buffer at the
  // quadrature bandwidth.
  void filterQuadrature(int32_t mode);

  // Designs the half mask for a first-half call when its key changed; a
  // first-half process call does it itself, a caller that splits the block
  // between two threads calls it before releasing the second half.
  void designHalfMask(int32_t n);

  // Carrier set of a call: 0 = A (whole block), 1 = B (halves).
  float* pilot(int32_t set) { return tables[set][0]; }
  float* subcarrier(int32_t set) { return tables[set][1]; }
  float* quadratureCarrier(int32_t set) { return tables[set][2]; }

  float compositeRate = 192000.0f;
  float pilotLevel = 0.0f;
  float rdsLevel = 0.0f;
  uint8_t rds2On = 0;
  float rds2Level = 0.0f;
  uint8_t ssbOn = 0;
  uint8_t multipathOn = 0;
  float multipathLevel = 1.0f;
  int32_t ssbMethod = kSteepOptimal;
  uint8_t ssbPermitted = 0;
  uint8_t quadraturePermitted = 0;
  uint8_t mono = 0;
  uint8_t stereoOverride = 1;
  float quadratureBandwidth = 16000.0f;
  uint8_t quadratureUsed = 0;
  const CompositeGeometry* geometry = nullptr;
  const float* weights = nullptr;
  // Set by the owner when it first reported a block longer than the carrier
  // tables (the owner passes such blocks through without the composite).
  std::atomic<uint8_t> oversizeSeen{0};

  float tables[2][3][kTableFloats];
  float quadratureBuffer[kTableFloats];
  float quadratureSpectra[2][kTableFloats];
  float mask[kMaskFloats];
  float halfMask[kHalfMaskFloats];
  float hilbert[4][kSpectrumFloats];
  float encodeSpectra[2][kSpectrumFloats];
  struct MaskKey {
    float rate = -1.0f;
    int32_t method = -1;
    int32_t length = -1;
    bool operator==(const MaskKey&) const = default;
  };
  MaskKey maskKey;
  MaskKey halfMaskKey;
  float* firstWork;   // first half
  float* secondWork;  // whole block and second half
  FftBlock* frameBlocks[4] = {};

 private:
  void designMask(float* target, MaskKey* key, int32_t len);
};

// Mask of a spectral SSB method over `len` bins at `rate` (exposed for the
// tests): the lower sideband at gain 2, the upper removed, the two skirts
// mirrored about 38 kHz.
void designSsbMask(float* mask, int32_t len, float rate, int32_t method);

}  // namespace quillon
