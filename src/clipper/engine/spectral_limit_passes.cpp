/*
 * Caps bin magnitudes by transforming samples to a spectrum and back, for the whole frame and then
 * for overlapping sub-frames. stftLimitStep drives this: the whole-frame limit works in place,
 * while a sub-frame stage reads one ping-pong buffer and adds into the other, so callers must
 * follow the returned index. The predicates choosing the stages also answer stftLimitStepBuffer,
 * which keeps prediction and run in agreement. The taper, magnitudes, batches and FFT work area
 * are shared scratch, so passes using them must not overlap in time.
 */
#include "clipper/engine/spectral_limit_passes.h"

#include <algorithm>
#include <cmath>

#include "clipper/engine/clip_kernels.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_batch.h"
#include "dsp/vfp_rows.h"
#include "dsp/window_ops.h"

namespace quillon {
namespace clip {

namespace {

void limitBins(bool fast, int32_t n, float* spectrum, const float* limit, float k) {
  (fast ? limitBinMagnitudesX4 : limitBinMagnitudes)(n, spectrum, limit, k);
}

// In place: x needs setup->size + 2 floats, because bins 0 to size / 2 take two floats each.
void setupForward(const FftSetup* setup, float* x, float* work) {
  realFftForward(setup, x, x, work);
  packedToSpectrum(setup->size, x);
}

void scale(int32_t n, float* x) { rowScale(x, x, 1.0f / float(n), n); }

void setupInverse(const FftSetup* setup, float* x, float* work) {
  const int32_t n = setup->size;
  spectrumToPacked(n, x);
  realFftBackward(setup, x, x, work);
  scale(n, x);
}

// One sub-frame from `from` at p through buf into `to`, limited to row
// times k.
void limitSubFrame(const StftLimitContext& x, const FftSetup* setup, const float* window,
                   const float* row, int32_t overlap, float k, int32_t p, const float* from,
                   float* to, float* buf) {
  const int32_t L = setup->size, N = x.refine.frameLength;
  // The flags turn false at the frame's first and last positions, where no neighbour overlaps; the
  // overlap-add gets the same pair so that both agree on the edges.
  applyWindow(buf, from + p, L, overlap, p > 0, p < N - L, window);
  setupForward(setup, buf, x.fftWork);
  limitBins(x.refine.fast != 0, L, buf, row, k);
  setupInverse(setup, buf, x.fftWork);
  overlapAddWindow(buf, to + p, L, overlap, p > 0, p < N - L, window);
}

// limitSubFrames' loop a batch at a time: each sub-frame takes the single
// loop's steps on the same values (window, forward transform, limit, inverse
// transform, scale), the transforms and the limit in its lane of a batch;
// the overlap-adds then run in sub-frame order. Lanes past the last sub-frame repeat the
// first; their results are not read. A last batch at most half used goes
// one sub-frame at a time instead (the same bits: a batch's lane gives the
// single transforms' and limit's), so that the lanes nobody reads are not
// transformed.
void limitSubFrameBatches(const StftLimitContext& x, const FftBatch& fft, const FftSetup* setup,
                          const float* window, const float* limits, int32_t stride, int32_t rows,
                          int32_t overlap, float k, const float* from, float* to, float* buf) {
  SubFrameBatches& b = *x.batches;
  const int32_t L = fft.size(), N = x.refine.frameLength, W = fft.windows();
  const int32_t advance = std::max(L - overlap, 1);
  float* lanes[8];
  const float* sources[8];
  for (int32_t t = 0; t < W; ++t) lanes[t] = b.lane(t);
  for (int32_t m0 = 0; m0 < rows; m0 += W) {
    const int32_t used = std::min(W, rows - m0);
    // With W = 4 and 6 rows, the second batch would use 2 lanes, so rows 4 and 5 go singly; with 7
    // rows it uses 3 and stays a batch.
    if (2 * used <= W) {
      for (int32_t m = m0; m < rows; ++m)
        limitSubFrame(x, setup, window, limits + m * stride, overlap, k, m * advance, from, to,
                      buf);
      break;
    }
    for (int32_t t = 0; t < W; ++t) {
      const int32_t p = (m0 + t) * advance;
      if (t < used) applyWindow(lanes[t], from + p, L, overlap, p > 0, p < N - L, window);
      sources[t] = lanes[t < used ? t : 0];
    }
    fft.gather(sources, L, b.batch());
    fft.forward(b.batch(), b.batch(), b.work());
    limitBatchBins(x.refine.fast != 0, L, W, used, b.batch(), limits + m0 * stride, stride, k);
    fft.backward(b.batch(), b.batch(), b.work());
    // Scatters by lanes, not sources: sources can name lane 0 repeatedly, and a repeat would
    // overwrite its result.
    fft.scatter(b.batch(), L, lanes);
    for (int32_t t = 0; t < used; ++t) {
      const int32_t p = (m0 + t) * advance;
      scale(L, lanes[t]);
      overlapAddWindow(lanes[t], to + p, L, overlap, p > 0, p < N - L, window);
    }
  }
}

// Sub-frames of `setup`'s size from `from` into `to`, each limited to its
// own row of `limits` times k.
void limitSubFrames(const StftLimitContext& x, const FftSetup* setup, const float* window,
                    const float* limits, int32_t stride, int32_t maxRows, int32_t overlap, float k,
                    const float* from, float* to, float* buf) {
  const int32_t L = setup->size, N = x.refine.frameLength;
  const int32_t advance = std::max(L - overlap, 1);
  // A batch windows all its sub-frames before adding any, so it needs from != to; in place, later
  // sub-frames read what earlier ones added.
  const FftBatch* fft = x.batches != nullptr && from != to ? x.batches->forSize(L) : nullptr;
  if (fft != nullptr && N >= L) {
    // Counts the loop's positions: N = 4,096, L = 1,024 and overlap 512 give 3,072 / 512 + 1 = 7.
    // Without the N >= L test, a small negative N - L would divide to 0 and count a row that does
    // not fit.
    const int32_t rows = std::min((N - L) / advance + 1, maxRows);
    limitSubFrameBatches(x, *fft, setup, window, limits, stride, rows, overlap, k, from, to, buf);
    return;
  }
  for (int32_t p = 0, m = 0; p <= N - L && m < maxRows; p += advance, ++m)
    limitSubFrame(x, setup, window, limits + m * stride, overlap, k, p, from, to, buf);
}

}  // namespace

SubFrameBatches::SubFrameBatches() {
  for (int32_t order = kMinOrder; order <= kMaxOrder; ++order) {
    auto fft = std::make_unique<FftBatch>(int32_t{1} << order);
    // Read before the move empties fft. One count sizes the buffers for all orders, so the valid
    // batches must share it; with none valid it stays 0.
    if (fft->valid()) windows_ = fft->windows();
    if (fft->valid()) sizes_[order - kMinOrder] = std::move(fft);
  }
  const size_t batchFloats = size_t(windows_) << kMaxOrder;
  lanes_.assign(size_t(windows_) * kLaneFloats, 0.0f);
  batch_.assign(batchFloats, 0.0f);
  work_.assign(2 * batchFloats, 0.0f);
}

// Defined here because unique_ptr needs the complete FftBatch to delete it, and the header only
// declares that type.
SubFrameBatches::~SubFrameBatches() = default;

const FftBatch* SubFrameBatches::forSize(int32_t L) const {
  for (int32_t order = kMinOrder; order <= kMaxOrder; ++order)
    if (L == int32_t{1} << order) return sizes_[order - kMinOrder].get();
  return nullptr;
}

void limitSpectrumRefined(const RefineContext& c, RefinementState& st, float* spectrum,
                          const float* limit, const float* ref, float k, float f, int32_t n,
                          uint8_t keepDC) {
  const float dc = spectrum[0];
  limitBins(c.fast != 0, n, spectrum, limit, k);
  if (keepDC) spectrum[0] = dc;
  if (ref == nullptr || c.gainLimiter) return;
  const float rate = c.rate;
  // 200 Hz in bins of the engine's frame length, not of n: 4,096 at 48,000 Hz gives 17, which the
  // default maxWidth cuts to 4. The cap of 64 below fits taper's 129 entries.
  int32_t W = std::min(int32_t(200.0f * float(c.frameLength) / rate + 0.5f), int32_t(st.maxWidth));
  if (W <= 0) return;
  W = std::min(W, 64);
  const int32_t h = std::max(W / 2, 1);
  if (W != st.taperWidth) {
    st.taperWidth = W;
    for (int32_t m = -W; m <= W; ++m) {
      // For W = 4, t is 1 up to |m| = 1, then 0.9375, 0.625 and 0.3125.
      const float t = std::min(1.0f, float(W + 1 - std::abs(m)) * 1.25f / float(W));
      st.taper[m + W] = std::sin(1.57f * t);
    }
  }
  const float bin = float(n) / rate;
  // The W + h margin keeps the windows below n / 2. With n = 4,096, 48,000 Hz, f = 4,500 and W =
  // 4, lo is 12, b350 29, hiB 298 and U 384.
  const int32_t U = std::min(int32_t(f * bin), n / 2 - W - h);
  const int32_t lo = std::max(int32_t(150.0f * bin), W);
  const int32_t hiB = std::min(int32_t((f - 1000.0f) * bin), n / 2 - W - h);
  const int32_t b350 = std::max(int32_t(350.0f * bin), W);
  if (W + U <= 0 || lo >= U) return;
  // Magnitudes of every bin the windows can reach.
  float* mag = st.magnitudes;
  // Taken before any bin is refined, so later windows do not see earlier cuts; the 1e-8 keeps the
  // division by mag[j] from meeting zero.
  for (int32_t j = 0; j <= n / 2; ++j)
    mag[j] =
        std::sqrt(spectrum[2 * j] * spectrum[2 * j] + spectrum[2 * j + 1] * spectrum[2 * j + 1]) +
        1e-8f;
  float R = 1.0f, A = 0.0f, dR = 0.0f, dA = 0.0f;
  for (int32_t j = lo; j < U; ++j) {
    // Measures once per h bins, in a window centred on j + h - 1; the linear steps bring R and A
    // to the measured values at that bin.
    if ((j - lo) % h == 0) {
      float r;
      if (j <= hiB) {
        r = j < b350 ? float(h - lo + j) / float(b350 - lo) : 1.0f;
      } else {
        r = float(U - j) / float(U - hiB);
      }
      // r scales a and q alike, so it cancels in target and fades only aMax. If no bin counts,
      // target stays 1 and R returns to 1, where cutting stops.
      float aMax = 0.0f, qMax = 0.0f, target = 1.0f;
      for (int32_t m = 0; m <= 2 * W; ++m) {
        const int32_t kk = j + h - W - 1 + m;
        if (kk < 0 || kk > n / 2 || (st.flags != nullptr && !st.flags[kk])) continue;
        const float w = r * st.taper[m];
        const float a = w * mag[kk], q = w * ref[kk];
        aMax = std::max(aMax, q - a);
        if (q > qMax) {
          qMax = q;
          target = a / q;
        }
      }
      dR = (target - R) / float(h);
      dA = (aMax - A) / float(h);
    }
    R += dR;
    A += dA;
    // With ref 1, mag 0.9, R 0.7 and A 0.2, 0.9 exceeds 0.707; t is min(0.3, 0.2) = 0.2 and s is
    // 0.8 / 0.9, so A stops the cut at 0.8 instead of 0.7.
    if (mag[j] / ref[j] > 1.01f * R && R < 1.0f) {
      const float t = std::max(std::min((1.0f - R) * ref[j], A), 0.0f);
      const float s = std::min(1.0f, (ref[j] - t) / mag[j]);
      spectrum[2 * j] *= s;
      spectrum[2 * j + 1] *= s;
    }
  }
}

namespace {

// Whether a pass takes the short sub-frames (step 2) and then the 1,024-point
// ones (step 3).
bool shortStepRuns(const StftLimitContext& x, int32_t pass, int32_t passLimit) {
  const int32_t N = x.refine.frameLength;
  int32_t order = 0;
  while ((1 << order) < N) ++order;
  // order is log2 N rounded up: subFrameRate 0 needs N above 1,024, and 1 needs N above 512. With
  // lateSubFrame and no continuation, only pass passLimit - 1 qualifies.
  return order > 10 - x.subFrameRate && (pass < passLimit || x.continuation) &&
         (!x.lateSubFrame || pass >= passLimit - 1) && x.setupShort != nullptr;
}

// Counts only when shortStepRuns also holds, since this step reads the buffer the short sub-frames
// filled.
bool longStepRuns(const StftLimitContext& x, int32_t pass) {
  return x.refine.frameLength >= 4096 && !x.lateSubFrame && pass >= 0 &&
         (pass < x.passLimit1024 || x.continuation) && x.setup1024 != nullptr;
}

}  // namespace

int32_t stftLimitStepBuffer(const StftLimitContext& x, int32_t pass, int32_t b, int32_t passLimit) {
  // Must mirror stftLimitStep's returns: the short step alone swaps buffers, and the long step
  // swaps them back.
  return shortStepRuns(x, pass, passLimit) && !longStepRuns(x, pass) ? 1 - b : b;
}

int32_t stftLimitStep(const StftLimitContext& x, float* buf, int32_t pass, int32_t b, float c,
                      int32_t passes, int32_t overlap1024, int32_t overlapS, int32_t passLimit,
                      uint8_t preSpectral, uint8_t noRef) {
  const int32_t N = x.refine.frameLength;
  float* frame = x.buffers[b];
  float* other = x.buffers[1 - b];
  // 1. The whole frame, a little more freely in the last passes.
  float boost = 1.0f;
  // With passes = 10, pass 8 gets 1.05 and pass 9 gets 1.2, which also loosen k2 and k3. A
  // preSpectral frame needs this branch, as only here does it become samples again.
  if (pass < passes) {
    if (x.lastPassesBoost) {
      if (pass == passes - 2) boost = 1.05f;
      if (pass == passes - 1) boost = 1.2f;
    }
    if (!preSpectral) setupForward(x.setupN, frame, x.fftWork);
    const bool useRef =
        pass >= 0 && x.refinementOn && x.referenceKind == 1 && !noRef && x.referenceMagnitudes;
    const float k1 = boost * (1.0f + std::max(0.0f, float(pass - 14) * 0.005f));
    limitSpectrumRefined(x.refine, *x.refinement, frame, x.limitSpectrum,
                         useRef ? x.referenceMagnitudes : nullptr, k1, 4500.0f, N,
                         x.dcLimit ? 0 : 1);
    setupInverse(x.setupN, frame, x.fftWork);
  }
  // 2. Short sub-frames, into the other buffer.
  if (!shortStepRuns(x, pass, passLimit)) return b;
  const float late = 1.0f + std::max(0.0f, float(pass - 12) * 0.01f);
  const float k2 = (c + 1.0f) * (1.0f + x.shortScaleOffset) * late * boost;
  limitSubFrames(x, x.setupShort, x.shortWindow, x.shortLimits, 544, 134, overlapS, k2, frame,
                 other, buf);
  // 3. 1,024-point sub-frames of long frames, back into buffer b.
  if (!longStepRuns(x, pass)) return 1 - b;
  // c counts half as much as in k2: c = 0.2 with offsets of 0.35, at pass 12 without boost, gives
  // k2 = 1.62 and k3 = 1.485.
  const float k3 = (1.0f + 0.5f * c) * (1.0f + x.scaleOffset1024) * late * boost;
  limitSubFrames(x, x.setup1024, x.window1024, x.limits1024, 2080, 22, overlap1024, k3, other,
                 frame, buf);
  return b;
}

}  // namespace clip
}  // namespace quillon
