/*
 * Builds the window tables for frames of n samples that overlap by t and so advance by a = n - t.
 * FrameGeometry::update stores the numbers and then has the attached WindowSet rebuilt if they
 * differ from those it was last built for. A thread set cuts its arrays out of one storage block
 * or, for long frames, a claimed large buffer; a block set uses separate buffers and fewer tables.
 * A set is allocated before its first reconfiguration and released by freeWindowSet.
 */
#include "dsp/frame_geometry.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "dsp/aligned.h"
#include "dsp/chain_stage.h"
#include "dsp/scratch.h"
#include "dsp/window_design.h"

namespace quillon {

namespace {

enum : int32_t {
  kThreadArrays = 16,      // N-value arrays of the thread kind
  kInterleavedArrays = 3,  // 2N-value arrays
  kThreadFloatsPerSample = kThreadArrays + 2 * kInterleavedArrays,
  kBlockExtraFloats = 320,
};

// The thread arrays take 22 floats a sample, so the storage for 4,096 (122,624 floats) serves
// frames up to 5,573 samples and that for 256 (15,104 floats) up to 686.
int32_t threadLayoutFloats(int32_t maxSize) { return 28 * maxSize + 7936; }

// Sum of w over the positions of the frame congruent to i modulo a: the
// frames that cover one sample.
double coveringSum(const float* w, int32_t n, int32_t a, int32_t i, bool squared) {
  // With n = 8, a = 2 and i = 5 this adds positions 1, 3, 5 and 7. The step a must be above 0,
  // which usableGeometry ensures by demanding overlap < size.
  double s = 0.0;
  for (int32_t j = i % a; j < n; j += a) s += squared ? double(w[j]) * w[j] : w[j];
  return s;
}

// Wo and Wc of a geometry; `shape` receives the unnormalised ramp window.
void buildOutputAndBlend(float* wo, float* wc, float* shape, int32_t n, int32_t t) {
  const int32_t a = n - t;
  if (2 * t <= n)
    designWindowPow171(shape, n, t);
  else
    designCosWindow(shape, n, n / 2);
  // After this division the Wo values covering one sample add up to 1, whatever the ramp shape.
  // The shape is still read for later i, so wo needs a buffer of its own.
  for (int32_t i = 0; i < n; ++i)
    wo[i] = static_cast<float>(shape[i] / coveringSum(shape, n, a, i, false));
  // Dividing by the sum of squares makes the products Wo x Wc over the covering frames add up to
  // 1.
  for (int32_t i = 0; i < n; ++i)
    wc[i] = static_cast<float>(wo[i] / coveringSum(wo, n, a, i, true));
}

// Gives exactly 1 at v = 1 and 1 / kWindowBlend at v = 0, where a plain reciprocal has no value.
float softInverse(double v) {
  return static_cast<float>(1.0 / (kWindowBlend + (1.0 - kWindowBlend) * v));
}

// 1 on [0, a), the soft inverse of the sum of Wo over this and the later
// positions on [a, n).
void buildTailTable(float* table, const float* wo, int32_t n, int32_t a) {
  // Below a the sum would run over all covering positions and be 1 by the normalisation of Wo, so
  // 1 is written directly. With n = 8 and a = 2, entry 5 uses Wo[5] + Wo[7].
  for (int32_t i = 0; i < n; ++i) {
    if (i < a) {
      table[i] = 1.0f;
      continue;
    }
    double s = 0.0;
    for (int32_t j = i; j < n; j += a) s += wo[j];
    table[i] = softInverse(s);
  }
}

void interleave(float* out, const float* w, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = w[i];
}

void layoutThreadArrays(WindowSet* set, float* base, int32_t n) {
  float** arrays[kThreadArrays] = {&set->Wo,
                                   &set->Wc,
                                   &set->Wi,
                                   &set->Wq,
                                   &set->post,
                                   &set->pre,
                                   &set->Wa,
                                   &set->inverse,
                                   &set->alternate,
                                   &set->Wt,
                                   &set->alternateCompanion,
                                   &set->alternateInverse,
                                   &set->deviation,
                                   &set->Wn,
                                   &set->Wr,
                                   &set->Wd};
  // The offsets depend on n, so array pointers taken before a rebuild with another size no longer
  // fit.
  for (int32_t k = 0; k < kThreadArrays; ++k) *arrays[k] = base + k * n;
  float* rest = base + kThreadArrays * n;
  set->interleavedInput = rest;
  set->interleavedOutput = rest + 2 * n;
  set->interleavedClamp = rest + 4 * n;
}

// Several arrays serve as scratch before they get their final values: deviation holds the raw
// ramp, Wq the alternate ramp and Wd the partial sums. The alternate loop must finish before Wq is
// set to 1, because coveringSum reads positions across the whole of Wq.
void buildThreadWindows(WindowSet* set, int32_t n, int32_t t) {
  const int32_t a = n - t;
  buildOutputAndBlend(set->Wo, set->Wc, set->deviation, n, t);
  // The alternate shape: plain raised-cosine ramps, normalised like Wo.
  if (2 * t <= n)
    designCosWindow(set->Wq, n, t);
  else
    designSquaredCosWindow(set->Wq, n, t, true);
  for (int32_t i = 0; i < n; ++i)
    set->alternate[i] = static_cast<float>(set->Wq[i] / coveringSum(set->Wq, n, a, i, false));
  // Runs downwards because entry i adds the finished sum at i + a: with n = 8 and a = 2, Wd[3]
  // takes its own product plus Wd[5], which already includes Wd[7].
  for (int32_t i = n - 1; i >= 0; --i) {
    double p = double(set->Wc[i]) * set->Wo[i] + (i + a < n ? double(set->Wd[i + a]) : 0.0);
    set->Wd[i] = static_cast<float>(p);  // partial sums first, weights below
  }
  for (int32_t i = 0; i < n; ++i) {
    const float wo = set->Wo[i];
    const float alt = set->alternate[i];
    set->Wi[i] = set->Wa[i] = softInverse(wo);
    set->Wt[i] = wo;
    set->inverse[i] = 1.0f / wo;
    set->Wn[i] = set->Wr[i] = set->Wd[i] = softInverse(set->Wd[i]);
    set->Wq[i] = 1.0f;
    set->alternateCompanion[i] = softInverse(alt);
    set->alternateInverse[i] = 1.0f / alt;
    // pre turns Wo into the alternate window by multiplication, and post turns it back.
    set->pre[i] = alt / wo;
    set->post[i] = wo / alt;
    set->deviation[i] = wo * wo;
  }
  // Each of the a sample positions within one advance contributes 1, so the sum is about a: 3,072
  // for n = 4,096 and t = 1,024.
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += set->Wo[i];
  set->blend = kWindowBlend;
  set->windowSum = static_cast<float>(sum);
  interleave(set->interleavedInput, set->Wi, n);
  interleave(set->interleavedOutput, set->Wo, n);
  interleave(set->interleavedClamp, set->Wo, n);
}

bool unchanged(const WindowSet* set, const FrameGeometry* g) {
  return set->size == g->size && set->overlap == g->overlap && set->order == g->order &&
         set->sampleRate == g->sampleRate;
}

void remember(WindowSet* set, const FrameGeometry* g) {
  set->size = g->size;
  set->overlap = g->overlap;
  set->order = g->order;
  set->sampleRate = g->sampleRate;
}

bool usableGeometry(const FrameGeometry* g) {
  return g->size >= 2 && g->overlap >= 0 && g->overlap < g->size;
}

// A usable geometry has a size of at least 2, so -1 never matches it and the next request builds
// the tables even without force.
void markUnconfigured(WindowSet* set) {
  set->size = -1;
  set->overlap = -1;
  set->order = -1;
  set->sampleRate = -1.0f;
}

// Drops the pointers without releasing them, so the alloc functions expect a set that owns
// nothing.
void clearSet(WindowSet* set) {
  *set = WindowSet{};
  set->large = nullptr;
  markUnconfigured(set);
}

}  // namespace

void FrameGeometry::update(int32_t n, int32_t t, int32_t fftOrder, float rate) {
  size = n;
  overlap = t;
  overlap2 = t;
  overlapFactor = n > 0 ? 2.0f * float(t) / float(n) : 0.0f;
  order = fftOrder;
  setStageField(sampleRate, rate);  // the views read it on their own thread
  longOverlap = 2 * t > n;
  advance = n - t;
  // The fields above must be stored first, since the rebuild reads them through this.
  if (!windows) return;
  if (windows->threadKind)
    reconfigureThreadBuffers(windows, this, 0);
  else
    reconfigureBlockBuffers(windows, this, 0);
}

void allocThreadBuffers(WindowSet* set, bool lowLatency) {
  clearSet(set);
  set->threadKind = 1;
  set->storageFloats = threadLayoutFloats(lowLatency ? 256 : 4096);
  set->storage = static_cast<float*>(alignedAllocOrDie(sizeof(float) * set->storageFloats));
}

void allocBlockBuffers(WindowSet* set, bool shortBlocks, int32_t channels, bool lowLatency) {
  clearSet(set);
  set->threadKind = 0;
  // lowLatency wins over shortBlocks. Short blocks with two channels give 4,096 x 2 + 320 = 8,512
  // floats per buffer.
  const int32_t length = lowLatency ? 256 : shortBlocks ? 4096 : 6272;
  set->blockBufferFloats = length * channels + kBlockExtraFloats;
  for (float*& buffer : set->blockBuffers)
    buffer = static_cast<float*>(alignedAllocOrDie(sizeof(float) * set->blockBufferFloats));
  // An alias of the fourth buffer, which is freed through blockBuffers and not by this name.
  set->tailTable = set->blockBuffers[3];
}

void freeWindowSet(WindowSet* set) {
  alignedFree(set->storage);
  for (float* buffer : set->blockBuffers) alignedFree(buffer);
  if (set->large) {
    if (set->largeClaimed) releasebigf(set->large);
    // The object was placed into aligned memory, so its destructor is called by hand before that
    // memory is freed; the claim is given up while the object still exists.
    set->large->~BigFloatBuffer();
    alignedFree(set->large);
  }
  clearSet(set);
}

void reconfigureThreadBuffers(WindowSet* set, const FrameGeometry* geometry, uint8_t force) {
  if (!force && unchanged(set, geometry)) return;
  if (!usableGeometry(geometry)) {
    markUnconfigured(set);
    return;
  }
  const int32_t n = geometry->size;
  float* base = set->storage;
  // The product is formed in 64 bits so that a huge n cannot overflow and appear to fit.
  const bool fitsOwn = int64_t{kThreadFloatsPerSample} * n <= set->storageFloats;
  if (fitsOwn) {
    // Going back to a short frame gives up the claim but keeps the buffer object for the next long
    // one.
    if (set->largeClaimed) {
      releasebigf(set->large);
      set->largeClaimed = 0;
    }
  } else {
    if (int64_t{kThreadFloatsPerSample} * n > kBigFloatCount) {
      std::fprintf(stderr, "Frame of %d samples is too large for its window set.\n", int(n));
      markUnconfigured(set);
      return;
    }
    // The large buffer is made once, the first time a frame outgrows the
    // set's own storage, and kept for the life of the set.
    if (!set->large) set->large = new (alignedAllocOrDie(sizeof(BigFloatBuffer))) BigFloatBuffer;
    if (!set->largeClaimed) {
      claimbigf(set->large);
      set->largeClaimed = 1;
    }
    base = set->large->data;
  }
  layoutThreadArrays(set, base, n);
  buildThreadWindows(set, n, geometry->overlap);
  remember(set, geometry);
}

void reconfigureBlockBuffers(WindowSet* set, const FrameGeometry* geometry, uint8_t force) {
  if (!force && unchanged(set, geometry)) return;
  const int32_t n = geometry->size;
  if (!usableGeometry(geometry) || n > set->blockBufferFloats) {
    if (usableGeometry(geometry))
      std::fprintf(stderr, "Frame of %d samples is too large for its window set.\n", int(n));
    markUnconfigured(set);
    return;
  }
  set->first = set->Wo = set->blockBuffers[0];
  set->second = set->Wc = set->blockBuffers[1];
  // The third buffer only holds the raw ramp during the build; the tail table then reads the
  // finished Wo, so it has to come second.
  buildOutputAndBlend(set->first, set->second, set->blockBuffers[2], n, geometry->overlap);
  buildTailTable(set->tailTable, set->first, n, n - geometry->overlap);
  remember(set, geometry);
}

}  // namespace quillon
