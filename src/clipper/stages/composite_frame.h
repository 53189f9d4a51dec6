#pragma once

#include <cstdint>

namespace quillon {

// The composite filter's frame record of an output path and the two steps
// that end a composite pass with it. processSimple band-limits the frame
// the pass left (both channels, F samples each) to the filter's bandwidth
// into the filtered frame A; overlapAdd joins A to the tail T that the
// previous frame left, into the output frame O:
//   O[i] = D[i] A[i] + D[F-h+i] T[F-h+i], then T[F-h+i] = A[F-h+i]  (i < h)
//   O[i] = A[i]                                              (h <= i < F-h)
//   O[i] = E[i] A[i]                                         (F-h <= i < F)
// with F the frame length, h the overlap with the next frame and D, E the
// record's two shaping windows. The chain's frames come weighted by its
// output window, whose overlapping copies add up to one, so both shaping
// windows are flat (1.0): frame after frame, the first F - h samples of O
// are the path's output stream band-limited (each frame's tail added to
// the next frame's start), the last h the frame's own share of what the
// next frame completes. The tail belongs to the object: frames of one
// path's consecutive blocks must come to the same object in order.
// Nothing is allocated per block.
class CompositeFrame {
 public:
  enum : int32_t { kMaxFrame = 4096, kMinFrame = 64 };

  // Bandwidth 16 kHz, no frame record, silent tails.
  void reset();

  // The frame record for frames of `length` samples (a power of two from
  // 64 to 4,096 with its transform set up) that overlap the next frame by
  // `overlap` (at most half the frame), at `rate`. A record that changes
  // clears the tails. False (no record: the steps do nothing) for a frame
  // it cannot take.
  bool setFrame(int32_t length, int32_t overlap, float rate);
  bool ready() const { return length > 0; }

  // Mode 3 (the whole frame, the only one there is): both channels of
  // `frame` into A, the bins from bandwidth x F / rate faded out over
  // ceil8(F / 64) bins and zero above (the Nyquist bin too); a bandwidth at
  // or above half the rate leaves the frame as it is.
  void processSimple(int32_t mode, const float* const* frame);
  // O from A and T (above), both channels.
  void overlapAdd();

  // The filter setting: the path's pass cut-off when one is set, else
  // 16,000 Hz (written before every composite pass).
  float bandwidth = 16000.0f;
  // The frame record: F, h, the rate and the shaping windows D and E.
  int32_t length = 0, overlap = 0;
  float rate = 0.0f;
  float headWindow[kMaxFrame] = {};       // D
  float tailWindow[kMaxFrame] = {};       // E
  float filtered[2][kMaxFrame + 4] = {};  // A (room for the spectrum)
  float tail[2][kMaxFrame] = {};          // T
  float output[2][kMaxFrame] = {};        // O

 private:
  int32_t order_ = 0;
  float work_[2 * kMaxFrame] = {};
};

// The filter setting of a path from its engine's pass cut-off (Hz; 0 or
// 99,999 and above: none): the cut-off when one is set, else 16,000 Hz.
float compositeBandwidth(int32_t limitFrequency);

}  // namespace quillon
