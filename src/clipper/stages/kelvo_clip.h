#pragma once

#include <cstdint>
#include <memory>

namespace quillon {

class CompositeFilter;
class FftBatch;
class RfSpectrumAnalyzer;

// The Kelvo-mask step limiter on a 16x signal: every output value may move
// away from the previous output only within a step window that depends on
// where the previous output lies between minus and plus the level (the
// step table), and only where the ratio array (one value per frame sample:
// the RF spectrum's amplitude excess over the mask around it) says so.
namespace kelvo {

enum : int32_t { kStepRows = 1536, kStepCentre = 768, kRatioFloats = 4352 };

// Envelope exponents of the four variants: 0, 1/4, 1/2, 1.
enum Exponent : int32_t { kNone = 0, kQuarter = 1, kHalf = 2, kWhole = 3 };

// Sample i of the range [start, end) (16x positions; whole blocks of 16 from
// start, so up to 15 past end) is element (i & mask) | base of `signal`;
// the block from i belongs to frame sample s = i / 16, level 4096 x
// levels[s], ratio p(s) = ratio[s] (read at s - 1 .. s + 1). `steps` holds
// kStepRows (lo, hi) pairs; a = rate / 19200, b = 512 at the call sites.
// Writes "Clip2Ch::KelvoClip not optimized" once per variant and process.
void clip(Exponent e, const float* levels, int32_t start, int32_t end, float* signal, int32_t mask,
          int32_t base, const float* ratio, const float (*steps)[2], float a, float b);

// Whether the variant wrote its notice (for the tests).
bool noticeWritten(Exponent e);

// The windows of an analysis pass, `hop` apart, read their signal from
// `hop` rows: row p holds x[p], x[p + hop], x[p + 2 hop], ... (rowLength
// values each, at rows + p x rowLength), so the values of `lanes` windows
// side by side at one sample are contiguous in one row. splitRows fills the
// rows from x[0, count) (count at most hop x rowLength).
void splitRows(const float* x, int32_t count, int32_t hop, int32_t rowLength, float* rows);

// FftBatch::loadWeighted's input of `lanes` windows of `size` samples, window t
// from x[start + t hop], from the rows of splitRows: in[i lanes + t] =
// x[start + t hop + i] x weights[i], the products' bits as the scalar
// unit's. `vectorExact` (size flags and one more, set when all are, or
// null for none) marks the samples whose weight keeps the vector unit's
// products exact on 32-bit ARM for every value of x (x and the weight zero
// or from 2^-63 to below 2^64 in magnitude: no product is subnormal, so
// NEON's flush does not touch it); the others are weighted on the scalar
// unit there.
void loadRowWindows(const float* rows, int32_t rowLength, int32_t hop, int32_t start, int32_t lanes,
                    int32_t size, const float* weights, const uint8_t* vectorExact, float* in);

// Whether NEON's product of v with any factor in the same range is the
// scalar unit's: v zero or from 2^-63 to below 2^64 in magnitude.
bool inVectorProductRange(float v);

enum : int32_t { kThresholdRows = 1088, kLaneSteps = 16512 };

// The state of one caller (slot 0: half 1, slot 1: half 2) of the vector
// form: the four lanes' levels per block row, the lane results, and the
// key of the call that last filled the levels (level entries 40 and 56,
// the range end, the mode and the margin).
struct VectorSlot {
  float (*thresholds)[4] = nullptr;  // kThresholdRows
  float (*lanes)[4] = nullptr;       // kLaneSteps
  float keyLevels[2] = {-1.0f, -1.0f};
  int32_t keyEnd = -1, keyMode = -1, keyMargin = -1;
};

// The vector form ("CPU NEON"): the range is cut into four segments of
// q = (end - start) / 4 samples limited side by side, each lane starting
// from the input sample before its segment; results go to the slot's lane
// buffer and then back to the signal only on the caller's side of the half
// point n16 / 2 (mode 1 below it, mode 2 from it). Before the lanes run the
// ratio entries end/16 and end/16 + 1 become 0.01. Differences from the
// portable form: K = 0.01 where no neighbouring ratio exceeds 1, the step
// row without the rounding half, w = b / (1.01 V), and the ratio 1 where
// the clamped step is 0; divisions and roots are exact. The lanes' levels
// are kept while the slot's key stays the same. Nothing runs for a range
// of 3 samples or fewer.
void clipVec(Exponent e, VectorSlot& slot, const float* levels, int32_t mode, int32_t margin,
             int32_t start, int32_t end, float* signal, int32_t mask, int32_t base, float* ratio,
             int32_t n16, const float (*steps)[2], float a, float b);

// The smallest and largest step sizes of a table whose every row has
// lo < 0 < hi, both finite (else 0 and 0): a level V with V least >= 2^-100
// and V most finite makes every row's V lo and V hi so, which tells the
// vector form the steps it may take without their division.
struct StepSpan {
  float least = 0.0f, most = 0.0f;
};
StepSpan stepSpan(const float (*steps)[2]);

// clipVec with the table's span given: stepSpan(steps), worked out once
// for a table used by many calls.
void clipVec(Exponent e, VectorSlot& slot, const float* levels, int32_t mode, int32_t margin,
             int32_t start, int32_t end, float* signal, int32_t mask, int32_t base, float* ratio,
             int32_t n16, const float (*steps)[2], const StepSpan& span, float a, float b);

// A window over the mask with amplitude excess `amp` starting at frame
// sample j0: the 16 entries from j0 are raised to amp x W_t where
// W_t = min(1, t0 - d_t / 15) exceeds 0.3 (d = 14, 12, .., 2, 0, 0, 0, 2,
// .., 12: the window's centre counts most). Entries from `count` on stay.
void spreadExcess(float* record, int32_t count, int32_t j0, float amp, float t0);

}  // namespace kelvo

// What a Kelvo-mask pass does in the 16x clip pass of both halves (set on
// the calling thread before the halves run; only read by them).
struct KelvoPlan {
  uint8_t active = 0;      // the RF analysis and the step-limited clip run
  int32_t hop = 8;         // analysis hop (16x values)
  int32_t offset = 0;      // start offset of the first window
  float spreadTop = 1.0f;  // t0 of the excess spreading
  kelvo::Exponent exponent = kelvo::kNone;
  int32_t start = 256;  // p: start of the processed range in half 1
  // The frame's window (one value per frame sample, null: none): the
  // analysis FM-modulates the windowed signal divided by it (at most 10
  // times), so that a frame that is faded in or out is judged at the
  // deviation the frames put together will have.
  const float* envelope = nullptr;
  // The coarse analysis of "Legacy mode (bad, lower CPU)": 128-point
  // windows at wider hops, a run-in of 128 before half 2, the start bound
  // 128, and the step limiter without the envelope.
  uint8_t legacy = 0;
  // Filled in for the pass by planKelvoPass (also for the tests).
  uint8_t finalPass = 0;
  uint8_t parity = 0;
  uint8_t maintenance = 0;  // the step table is kept current; nothing clips
};

// Where one 16x clip pass of a run of N stands for the Kelvo mask: pass e
// (1-based) of N, the first pass b_r that may run the step-limited clip,
// the strictness q ("Strictness (CPU)"; the multipath clipper takes 2), the
// clip mode (it sets the analysis hops), the reflect-clip switch of the run,
// which of the two flags is on and the legacy analysis.
struct KelvoPassInputs {
  int32_t pass = 1;
  int32_t iterations = 1;
  int32_t switchIteration = 2;
  int32_t strictness = 3;
  int32_t clipMode = 0;
  uint8_t reflectClip = 0;
  uint8_t kelvoMask = 0;
  uint8_t multipath = 0;
  uint8_t legacy = 0;
};

// The plan of the pass: with neither flag an ordinary pass (nothing runs);
// else planned mask passes (a run of them after b_r whose length depends on
// the reflect-clip switch, q and N - b_r, the last one final: dense hops,
// no parity offset), then unplanned sparse passes (maintenance passes with
// the legacy analysis). Hops 8/16 final and 24/32 otherwise (clip mode up
// to 2 / above), parity offset 8; legacy 32/40 and 64/72, offset 32. The
// envelope exponent rises from 0 to 1/4, 1/2 and 1 over the last passes
// of long runs; t0 of the excess spreading follows the ramp value of N and
// e. A pass before b_r does nothing.
KelvoPlan planKelvoPass(const KelvoPassInputs& in);

// The ramp value v of pass e of N passes (1.0 for N outside 3 .. 22).
float kelvoRamp(int32_t n, int32_t e);

// The factor of the step shape's offset for the composite's single
// sideband: 1.1 for types 1 and 4, 1.05 for 2, 1.025 for 3; 1 without it.
float sidebandStepFactor(bool singleSideband, int32_t type);

// The Kelvo-mask clip passes: per half, the 16x signal FM-modulated onto a
// carrier at a quarter of the 16x rate (4,096 at 16x is 75 kHz), 256-point
// Gaussian windows against the RF mask of the analyser, each window over
// the mask raising the excess record of the 16 frame samples it covers
// (weights min(1, t0 - d/15) above 0.3), then the step limiter over the
// half steered by that record. The analyser and the step table are set up
// by `prepare` on the calling thread; each half has its own RF buffer,
// window spectrum, FFT work area, power array and excess record.
class KelvoPasses {
 public:
  enum : int32_t { kPreGainFloats = 65536 };
  KelvoPasses();
  ~KelvoPasses();
  KelvoPasses(const KelvoPasses&) = delete;
  KelvoPasses& operator=(const KelvoPasses&) = delete;

  // Analyser set-up for frames of 2^order at `rate` (mask parameters from
  // the members below; with `legacy` the move-mask value less 1 and the
  // 128-point window and mask) and the step table for d = N - b_r and the
  // single-sideband factor of the composite.
  void prepare(int32_t order, float rate, int32_t d, float sidebandFactor, bool legacy);
  // One half (1 or 2) of the 16x signal of a frame of n samples, in place.
  void run(int32_t half, float* x16, int32_t n, const float* levels, const KelvoPlan& plan);

  // Step table in use: (lo, hi) per row. prepare keeps the tables of its
  // last two keys, since the twin clip stages and the composite stage set
  // up different pass counts in every frame and one table would be rebuilt
  // twice a frame.
  const float (*steps)[2];
  float stepTables[2][kelvo::kStepRows][2] = {};
  float stepKeys[2][7] = {};
  // Mask and shape settings.
  float sidesLevel = 40.0f;
  float moveMask = 0.0f;
  uint8_t fineMode = 0;
  float stepShapeOffset = 1.0f;
  float stepShapeExponent = 2.0f;
  float stepLimitScale = 1.0f;
  float excess[2][kelvo::kRatioFloats] = {};
  // Gain per 16x position (unwrapped, 65,536) before the FM modulator: the
  // twin clip stages resample the clipper's drive curve into it; 1.0 until
  // then.
  float* rfPreGain;
  kelvo::VectorSlot vectorSlots[2];
  float lastWorst[2] = {};
  RfSpectrumAnalyzer* analyzer;
  // The legacy analysis: its window, mask weights per bin (65) and the two
  // bin ranges where the mask applies, for the analyser's rate and mask
  // values of `legacyKey`.
  float legacyWindow[128] = {};
  float legacyWeights[65] = {};
  int32_t legacyRanges[4] = {};
  float legacyKey[3] = {-1.0f, -1.0f, -1.0f};

 private:
  void designLegacyAnalysis();
  float rate_ = 48000.0f;
  // The windows of a pass are independent (each reads only the modulated
  // signal and raises the record by a maximum, in window order), so they
  // are transformed a batch at a time: 256 points, 128 for the legacy
  // analysis.
  enum : int32_t { kMaxBatch = 8 };
  std::unique_ptr<FftBatch> batch_, legacyBatch_;
  float* rf_[2];
  // The modulated signal of a pass split into one row per hop position
  // (kelvo::splitRows), and the window's flags for loadRowWindows.
  float* rfRows_[2];
  uint8_t windowExact_[2][257] = {};
  // The mask weights per bin for the transform that gives the excesses.
  float peakWeights_[2][128] = {};
  bool carrierInRange_ = true;
  float* spectrum_[2];  // a batch of windows, then their spectra
  float* work_[2];
  int32_t stepSlot_ = 0;
  // Each table's stepSpan, worked out as prepare builds it (a table of
  // zeros has none).
  kelvo::StepSpan stepSpans_[2] = {};
};

// The step table for an offset A, an exponent B and a limit T: per row i
// (x = (i - 768 + 0.5) / 256) the largest step down (lo) and up (hi), in
// units of the level, with |d| (1 + A)^-B (A + |x + d| / 2)^B within T,
// found by 16 halvings from -0.5 and +0.5; then, when hi rises by more than
// 0.01 from one row to the next within rows 256 .. 1279 (first such row r
// more than 32 rows in), every value held to +-hi[r - 32].
void buildStepTable(float (*steps)[2], float a, float b, float limit);

}  // namespace quillon
