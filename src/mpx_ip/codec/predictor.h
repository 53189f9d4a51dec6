#pragma once

#include <cstdint>

namespace quillon {

// Rows of the analysis taper: row s holds the two halves of a Hamming
// window of length 2s at its ends (values 0 .. s-1 rising, 32-s .. 31
// mirrored), ones between; row 0 is all ones.
struct WindowTable {
  double rows[17][32];
  WindowTable();
};
const WindowTable& windowTable();

// A backward-adaptive linear predictor in double precision: it keeps the
// reconstructed samples in a ring and, for every sample, computes its
// coefficients again from a tapered autocorrelation of that history by the
// Durbin recursion. Nothing is sent: a decoder with the same history
// predicts the same bits.
class DoublePredictor {
 public:
  static constexpr int32_t kMaxRing = 128;
  static constexpr int32_t kMaxOrder = 15;

  // Main: ring 128, order 15, taper rows 8 .. 16. Side: ring 64, order 5,
  // rows 3 .. 11.
  DoublePredictor(int32_t ringLength, int32_t order, int32_t baseRow, int32_t rowOffset);

  static DoublePredictor mainChannel() { return DoublePredictor(128, 15, 8, 16); }
  static DoublePredictor sideSignal() { return DoublePredictor(64, 5, 3, 6); }

  void push(double value);
  // Empty history with `count` samples to come (the ring cleared).
  void restart(int32_t count);
  // Analyses the history and returns the prediction, within -1.5 .. 1.5.
  double predict();

  double* slots() { return samples; }
  int32_t count() const { return pushed; }
  int32_t ringLength() const { return length; }

 private:
  void analyse();

  int32_t length, order, baseRow, rowOffset;
  int32_t position = 0;
  int32_t pushed = 0;
  double samples[kMaxRing] = {};
  double window[kMaxRing + 16] = {};
  double a[kMaxOrder + 1] = {};
};

}  // namespace quillon
