#pragma once

#include <cstdint>

#include "dsp/fft_block.h"

namespace quillon {

struct FrameGeometry;

// Settings of a level-detection weighting: the two stages of the loudness
// weighting of ITU-R BS.1770 (the head shelf, about +4 dB above 2 kHz, and
// the low-frequency high-pass at 38 Hz) and an allowance in dB taken off the
// loud middle band (300 Hz to 1,500 Hz).
struct LevelWeighting {
  uint8_t ituHead = 0;
  uint8_t ituBass = 0;
  float loudAllowanceDb = 0.0f;
  bool operator==(const LevelWeighting&) const = default;
};

// Emphasis response of an overlap-processing block: the per-bin gains its
// users multiply a spectrum with. The emphasis is chosen by, in this order:
// the AM byte (the AM pre-emphasis curve, a 75 us zero with its pole at
// 8.7 kHz), the RC byte (a time constant of rcMicroseconds; none when it is 0
// or below), else the emphasis choice `settings` points at (0: 50 us,
// 1: 75 us, others: flat). An emphasis block boosts by |1 + j w tau|, a de-emphasis
// block cuts by its inverse.
class HighsRcFilter : public FftBlock {
 public:
  enum : int32_t { kDeemphasis = 0, kEmphasis = 1, kMaxOrder = 15 };

  HighsRcFilter(int32_t kind, const int32_t* settings);
  ~HighsRcFilter() override;

  // Brings the response up to date for blockSize and sampleRate; returns at
  // once when no input changed. Fills gain[k] for k < binCount (= N/2) and,
  // when nonPhaseLinear is set and an emphasis is chosen, the complex
  // response H(k) and its unit-magnitude phase for k <= binCount, setting
  // complexResponse. Prints a warning and stays flat when the corner comes
  // too close to Nyquist.
  void process();

  // Weights both channels of a record spectrum (forwardStereo layout, bins
  // 0 .. N/2 of blockSize) by the emphasis response (process() first) and
  // the level-detection weighting. A record sets the weighting (rebuilt only
  // when it, the rate or the size changed); null keeps the last one.
  void processPair(float* spectrum, const LevelWeighting* record);

  int32_t kind;
  uint8_t amPreEmphasis = 0;
  uint8_t rcMode = 0;
  float rcMicroseconds = 25.0f;
  uint8_t nonPhaseLinear = 0;
  float upperLimit = -1.0f;  // Hz; at and above it the gain is held, -1: none
  const int32_t* settings;
  int32_t binCount = 0;
  float* gain;      // binCount floats
  float* response;  // (re, im) of H for k <= binCount
  float* phase;     // (re, im) of H / |H| for k <= binCount
  uint8_t complexResponse = 0;
  float* weighting;  // level-detection weight for k <= binCount

 private:
  void buildWeighting(const LevelWeighting& settings);
  LevelWeighting weightingSettings_{};
  float weightingRate_ = -1.0f;
  int32_t weightingOrder_ = -1;

  struct Inputs {
    uint8_t am, rc, nonPhaseLinear;
    int32_t settingsWord;
    float tau, upper, rate;
    int32_t order;
    bool operator==(const Inputs&) const = default;
  };
  Inputs last_{};
  bool valid_ = false;
};

// Constructs an overlap block in the storage at `block` (order 11, RC 25 us,
// no upper limit, mode bytes 0).
HighsRcFilter* initOverlapBlock(void* block, int32_t kind, const int32_t* settings);
// Order, size, masks and half sizes of an overlap block.
void setOverlapBlockOrder(HighsRcFilter* block, int32_t order);

// The weighting form of the in-place band split: the geometry's rate and
// order go into the block, both channels of the n interleaved pairs of `in`
// are transformed into `spectrum` (2n + 4 floats), weighted by processPair
// and transformed back into `out` (in is not changed unless it is out).
void runFrameVariant(HighsRcFilter* block, const FftWorkspace* ws, const FrameGeometry* geometry,
                     float* spectrum, const float* in, float* out, int32_t n,
                     const LevelWeighting* record);

}  // namespace quillon
