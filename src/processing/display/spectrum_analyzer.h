#pragma once

#include <cstdint>

#include "dsp/processing_block.h"

namespace quillon {

class OldSamples;
class FftBlock;

enum : int32_t { kSpectrumBands = 33, kSpectrumReadLength = 8192 };

// Third-octave band levels of what a view hears from a tap: the newest
// 8,192 samples before the view's read position, windowed (four-term
// Blackman-Nuttall edges) and transformed.
class SpectrumAnalyzer final : public ProcessingBlock {
 public:
  // As the display parameters make it: order 11, zeroed frame and pair
  // buffers, reset. `fftWork` is an FFT work area of the shared size.
  SpectrumAnalyzer(float* fftWork, int32_t windowShift = 0);
  ~SpectrumAnalyzer() override;

  void reset() override;
  // Windows the two-channel frame its owner placed in the frame buffer (4
  // floats per sample: channels at 0 and 2) and replaces it by both spectra.
  void storeHistory() override { transformFrame(); }
  void transformFrame();
  void setOrder(int32_t n);
  // `bands` (33 floats, cleared by the caller) receives 6 ln(1 + sqrt(E))
  // - offset per band. `work` holds at least 8,194 floats.
  void processBlock(int32_t view, OldSamples& tap, float* work, float latency, float offset,
                    float* bands);

  int32_t windowShift;
  int32_t order = -1;
  float* fftWorkArea;
  int32_t size = 0, edgeLength = 0, sizeMask = 0, halfSize = 0, halfMask = 0;
  int32_t positions[5] = {};
  int32_t counters[5] = {};
  uint8_t spectrumReady[2] = {};
  float* frameBuffer = nullptr;
  float window[kSpectrumReadLength / 2] = {};  // the window's edge, at most half a frame
  float* pairBuffer = nullptr;
  int32_t pairCounter = 0;
  FftBlock* transform = nullptr;  // lends its stereo transform, on fftWorkArea
};

}  // namespace quillon
