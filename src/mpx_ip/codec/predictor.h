#pragma once

#include <cstdint>

namespace quillon {

// To at most 1.5 first, then to at least -1.5: not a number gives -1.5.
template <class T>
T clampPrediction(T p) {
  p = p > T(1.5) ? T(1.5) : p;
  return p >= T(-1.5) ? p : T(-1.5);
}

// Rows of the analysis taper: row s holds the two halves of a Hamming
// window of length 2s at its ends (values 0 .. s-1 rising, 32-s .. 31
// mirrored), ones between; row 0 is all ones.
struct WindowTable {
  double rows[17][32];
  float rowsFloat[17][32];  // the same values rounded to float
  WindowTable();
};

// The Durbin recursion from the autocorrelation r[0..order] to the
// coefficients c[1..order]: each reflection coefficient is the numerator
// times the reciprocal of max(error, floor); the error itself runs on
// without the floor. `regularised`: the floor is max(1e-4, 2e-4 r[0]) and
// every reflection coefficient is held within +-0.9995.
template <class T>
void durbinRecursion(const T* r, int32_t order, T floor, T* c, bool regularised = false);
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
  // A history of `count` samples, oldest first (a reset packet's).
  void reload(const double* values, int32_t count);
  // The sample pushed `back` pushes ago (1 = the newest).
  double recent(int32_t back) const { return samples[(position - back) & (length - 1)]; }
  // Analyses the history and returns the prediction, within -1.5 .. 1.5.
  double predict();

  double* slots() { return samples; }
  int32_t count() const { return pushed; }
  int32_t ringLength() const { return length; }
  // The autocorrelation of the last analysis (lags 0 .. order).
  const double* lastAutocorrelation() const { return r; }

 private:
  void analyse();

  int32_t length, order, baseRow, rowOffset;
  int32_t position = 0;
  int32_t pushed = 0;
  double samples[kMaxRing] = {};
  double window[kMaxRing + 16] = {};
  double a[kMaxOrder + 1] = {};
  double r[kMaxOrder + 1] = {};
};

// How a single-precision predictor analyses its ring.
struct FloatPredictorShape {
  int32_t length;    // ring and frame: 320 (main) or 32 (side)
  int32_t order;     // 11 or 3
  int32_t taper;     // values of the window row at each end: 8 or 4
  bool growingRow;   // the row grows with the history (min(n / 2, taper))
  bool regularised;  // the recursion's floor follows r[0]; reflections limited
  int32_t sumsBase;  // first position of the running sums (0: none)
  bool groupedSums;  // the first position grows by 4 per group of four lags
  int32_t sumsEnd;   // last position inside the running sums
  bool doubleSums;   // the running sums in double (else float)
  bool fillingSums;  // a filling main ring carries partial sums per alignment
};

// The single-precision predictor: a ring of 320 samples and order 11 for
// the main channels, 32 and order 3 for the side signal. Once a ring with
// running sums is full, the untapered middle of the frame enters the
// autocorrelation through sums carried from sample to sample, so that only
// the tapered edges are multiplied again. A raw prediction beyond +-3
// falls back to a continuation of the last two predictions.
class FloatPredictor {
 public:
  static constexpr int32_t kMaxRing = 320;
  static constexpr int32_t kMaxOrder = 11;

  explicit FloatPredictor(const FloatPredictorShape& shape);

  // Stream version 3.
  static FloatPredictor mainChannel() {
    return FloatPredictor({320, 11, 8, false, false, 12, true, 307, true, false});
  }
  static FloatPredictor sideSignal() {
    return FloatPredictor({32, 3, 4, false, false, 0, false, 0, false, false});
  }
  // Stream version 4.
  static FloatPredictor mainChannelGrowing() {
    return FloatPredictor({320, 11, 8, true, true, 12, true, 307, true, true});
  }
  static FloatPredictor sideSignalRegularised() {
    return FloatPredictor({32, 3, 4, false, true, 8, false, 23, false, false});
  }

  void push(float value);
  void restart(int32_t count);
  // Restart with `count` samples, oldest first; the last two predictions
  // become the two newest of them.
  void reload(const float* values, int32_t count);
  float predict();

  float recent(int32_t back) const {
    const int32_t i = position - back;
    return samples[i < 0 ? i + shape.length : i];
  }
  float* slots() { return samples; }
  int32_t count() const { return pushed; }
  int32_t ringLength() const { return shape.length; }
  // The autocorrelation of the last analysis (lags 0 .. order).
  const float* lastAutocorrelation() const { return r; }
  // The coefficients of the last analysis (1 .. order).
  const float* coefficients() const { return a; }

 private:
  void analyse();
  void fillFrame(int32_t from, int32_t to);
  void taperFrame(int32_t n);
  void directAutocorrelation(int32_t first);
  void fillingAutocorrelation(int32_t n);
  void runningAutocorrelation(int32_t n);
  int32_t sumStart(int32_t k) const {
    return shape.groupedSums ? shape.sumsBase + 4 * (k / 4) : shape.sumsBase;
  }

  FloatPredictorShape shape;
  int32_t position = 0;
  int32_t pushed = 0;
  bool filling = false;  // analysed while not full: the sums want building
  float last = 0.0f, previous = 0.0f;
  float samples[kMaxRing] = {};
  static constexpr int32_t kFront = 12;  // zeros in front of the frame
  float frame[kFront + kMaxRing] = {};
  double sums[kMaxOrder + 1] = {};
  float partial[4][kMaxOrder + 1] = {};
  bool partialBuilt[4][3] = {};
  float r[kMaxOrder + 1] = {};
  float a[kMaxOrder + 1] = {};
};

}  // namespace quillon
