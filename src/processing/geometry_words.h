#pragma once

#include <cstdint>

namespace quillon {

// The sixteen words that describe one block of a path: derived by the driver
// from the working settings, carried by every dispatched block. Sizes and
// overlaps are in samples; "overlap" is the number of samples that
// consecutive frames share, so a frame completes size - overlap new samples.
struct GeometryWords {
  int32_t order;         // w0: base FFT order of the frame geometries
  int32_t blockFrames;   // w1: frames per block at the input rate (G2 size)
  int32_t blockOverlap;  // w2: frames consecutive blocks share (G2 overlap)
  int32_t blockSize;     // w3: size of the block geometry G1
  int32_t blockHop;      // w4: overlap of G1
  int32_t frameSize;     // w5: size of the frame geometry G0
  int32_t frameHop;      // w6: overlap of G0
  float inputRate;       // w7: the chunk rate, rate of G2
  float blockRate;       // w8: rate of G1
  float frameRate;       // w9: rate of G0
  int32_t ioFactor;      // w10: input rate / processing base rate (1, 2, 4)
  int32_t oversampling;  // w11: total oversampling factor (at most 4)
  int32_t channels[4];   // w12..w15: channel counts of input groups 0..3

  // New input frames between two dispatches.
  int32_t advance() const { return blockFrames - blockOverlap; }
};
static_assert(sizeof(GeometryWords) == 16 * 4, "sixteen words");

// The words a path starts with before the first derivation.
GeometryWords defaultGeometryWords();

// log2 of a rate factor: 1 -> 0, 2 -> 1, 4 -> 2, anything else -1.
int32_t factorLog2(int32_t factor);

// What the settings derivation hands the normal driver for its words.
struct NormalGeometryInput {
  int32_t order;
  int32_t frameSize, frameOverlap;  // G0
  int32_t blockSize, blockOverlap;  // G1
  float frameRate, blockRate;
  int32_t ioFactor;
  int32_t oversampling;
};

GeometryWords deriveNormalGeometry(const NormalGeometryInput& in, float rate,
                                   const int32_t channels[4]);

// Frame geometry of the low-latency path, from its frame-order setting
// (clamped to 7..8), its overlap mode (0..3, others act as 1) and the rate.
struct LowLatencyFrame {
  int32_t order;       // q
  int32_t size;        // N = 2^q
  int32_t overlap;     // V
  float factor;        // overlap factor of the mode
  bool longOverlap;    // V > N/2
  int32_t rateFactor;  // f: 1, 2 or 4
  float rate;          // processing rate: rate / f
};

LowLatencyFrame deriveLowLatencyFrame(int32_t orderSetting, int32_t overlapMode, float rate);
GeometryWords lowLatencyGeometry(const LowLatencyFrame& f, float rate, const int32_t channels[4]);

// The factor between an input rate and the processing base rate.
int32_t rateFactorFor(float rate);

}  // namespace quillon
