/*
 * Refines coarsely quantised audio by making its spectrum sparser while holding each sample within
 * its quantisation cell. process prepares the frame's window, thresholds and number of passes,
 * then runs processFrame for each channel, on workers where they are available. refineBlock does
 * the work: it alternates between shrinking magnitudes and clamping samples, first on the whole
 * frame and then, if chosen, on shorter blocks whose result is merged in. The values process sets
 * up are shared by both channels and must stay fixed while they run; buffers and window tables are
 * held per channel.
 */
#include "blocks/restoration/dequantizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/clip/spectrum_limit.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/window_ops.h"
#include "runtime/process_flags.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kDequantSpectrumFloats = Dequantizer::kMaxFrame + 64;
// The longest accepted frame has 4,096 points, where 256-point blocks at half overlap need (4096 -
// 256) / 128 + 1 = 31 rows.
constexpr int32_t kHops = 33;  // hops of the smallest block size in the largest frame
constexpr int32_t kSizes[3] = {256, 512, 1024};
// The base-2 logarithms of kSizes, entry by entry; the two arrays have to change together.
constexpr int32_t kSizeOrders[3] = {8, 9, 10};

// Square root of the raised-cosine window of n points centred on its
// samples: its squares add to 1 at half overlap.
void designRootWindow(float* w, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    // With n = 4 the squares are 0.146, 0.854, 0.854 and 0.146, and points half a window apart add
    // to 1. The short blocks rely on this, as they are windowed before and after refinement.
    const double c = (1.0 - std::cos(M_PI * (2.0 * k + 1.0) / n)) / 2.0;
    w[k] = static_cast<float>(std::sqrt(std::max(c, 1e-13)));
  }
}

void setupForward(const FftSetup* s, const float* in, float* out, float* work, int32_t n) {
  realFftForward(s, in, out, work);
  // The transform packs the real value of the top bin into out[1]. Moving it to out[n] makes bins
  // 0 to n/2 plain pairs, so `out` needs room for n + 2 floats. The move has to come before out[1]
  // is cleared.
  out[n] = out[1];
  out[1] = 0.0f;
  out[n + 1] = 0.0f;
}

}  // namespace

// One per channel, so that two workers can refine at once without sharing a buffer. The pointers
// lead into the single block `storage`, which is the one to free.
struct Dequantizer::Channel {
  float* frameCopy;    // the frame before the alternate window
  float* input;        // the frame as received
  float* result;       // the whole-frame pass, then the merged result
  float* shortResult;  // one block's refinement, then the merge output
  float* accum;        // the short blocks overlap-added
  float* spectrumR;    // the block's own spectrum (or its magnitudes)
  float* spectrumG;    // the working spectrum
  float* block;        // a windowed short block
  float* blockWeights;
  float* fftWork;
  float* limitWork;
  float* tables[3];  // per size: kHops rows of block weights
  float tableSums[3][kHops];
  int32_t tableSize[3];
  float tableFirst[3];
  float* storage;
};

Dequantizer::Dequantizer() {
  for (float*& w : buffers.raised) {
    w = static_cast<float*>(
        alignedAllocOrDie(sizeof(float) * kChannelRowStride, "DequantizerBuffers"));
    std::memset(w, 0, sizeof(float) * kChannelRowStride);
  }
  for (int32_t s = 0; s < 3; ++s) {
    windows_[s] =
        static_cast<float*>(alignedAllocOrDie(sizeof(float) * kSizes[s], "Dequantizer window"));
    designRootWindow(windows_[s], kSizes[s]);
  }
  for (Channel*& ch : channels_) {
    ch = new Channel();
    // This total must cover the take() calls below, including their rounding; a buffer added there
    // has to be added here.
    const size_t floats = 5 * size_t{kChannelRowStride} + 2 * size_t{kDequantSpectrumFloats} +
                          2 * 1024 + size_t{kDequantSpectrumFloats} +
                          size_t{kFramesWorkspaceFloats} + 64 + 3 * size_t{kHops} * 1024;
    float* p = static_cast<float*>(alignedAllocOrDie(sizeof(float) * floats, "Dequantizer"));
    std::memset(p, 0, sizeof(float) * floats);
    ch->storage = p;
    auto take = [&p](size_t n) {
      float* q = p;
      // Rounds up to 16 floats so that each buffer starts on a 64-byte step from the block's
      // start: 100 floats use up 112.
      p += (n + 15) / 16 * 16;
      return q;
    };
    ch->frameCopy = take(kChannelRowStride);
    ch->input = take(kChannelRowStride);
    ch->result = take(kChannelRowStride);
    ch->shortResult = take(kChannelRowStride);
    ch->accum = take(kChannelRowStride);
    ch->spectrumR = take(kDequantSpectrumFloats);
    ch->spectrumG = take(kDequantSpectrumFloats);
    ch->block = take(1024);
    ch->blockWeights = take(1024);
    ch->fftWork = take(kDequantSpectrumFloats);
    ch->limitWork = take(kFramesWorkspaceFloats);
    for (int32_t s = 0; s < 3; ++s) {
      ch->tables[s] = take(size_t{kHops} * 1024);
      // Neither value can match a real frame size or weight, so the first use builds the tables.
      ch->tableSize[s] = -1;
      ch->tableFirst[s] = -1.0f;
    }
  }
}

Dequantizer::~Dequantizer() {
  for (Channel* ch : channels_) {
    alignedFree(ch->storage);
    delete ch;
  }
  for (float* w : windows_) alignedFree(w);
  for (float* w : buffers.raised) alignedFree(w);
}

// Finds the first k for which reduction to the power k + 1 is no more than 1 - quality. For
// reduction 0.5 and quality 0.9 the powers are 0.5, 0.25, 0.125 and 0.0625, which gives 3.
// refineBlock counts from 0 up to and including this number, so it makes 4 passes.
int32_t Dequantizer::passCount(float reduction, float quality) {
  const float target = 1.0f - quality;
  float power = reduction;
  for (int32_t k = 0; k < kMaxPasses; ++k) {
    if (power <= target) return k;
    power *= reduction;
  }
  return kMaxPasses;
}

void Dequantizer::loadSettings() {
  const ProcessingSettings* r = boundRecord();
  if (r) {
    settings.quality = loadSetting(r->PARAM_dequanter_quality);
    settings.reduction = loadSetting(r->PARAM_dequanter_stepreduction);
    settings.bits = loadSetting(r->PARAM_dequantizer_bits);
    settings.maxReduction = loadSetting(r->PARAM_dequantizer_maximum_reduction_multiplier);
    settings.reductionStart = loadSetting(r->PARAM_dequantizer_reduction_start_multiplier);
    settings.blockSizes = loadSetting(r->PARAM_dequanter_sizes);
  }
  // Values from a file or a remote edit are held to the ranges the page offers.
  auto clamp = [](float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; };
  frame_.quality = clamp(settings.quality, 0.0f, 1.0f);
  frame_.reduction = clamp(settings.reduction, 0.0f, 0.99f);
  frame_.bits = clamp(settings.bits, 0.0f, 24.0f);
  frame_.maxReduction = clamp(settings.maxReduction, 0.0f, 20.0f);
  frame_.reductionStart = clamp(settings.reductionStart, 0.0f, 20.0f);
  frame_.blockSizes = std::clamp(settings.blockSizes, 0, 2);
}

void Dequantizer::process(StageCall& call) {
  const FrameGeometry* g = call.geometry;
  const int32_t n = call.n;
  // Frames outside these conditions go through the base class unrefined. Orders 8 to 12 are what
  // the buffers and hop tables are laid out for.
  if (call.pairs || !g || !g->windows || !g->windows->Wo || n != g->size || g->order < 8 ||
      g->order > 12 || n != (1 << g->order) || call.channels < 1 || !fftSetupTable[g->order] ||
      !fftSetupTable[8]) {
    ChainStage::process(call);
    return;
  }
  if (call.in != call.out) ChainStage::process(call);
  loadSettings();
  order_ = g->order;
  frameSize_ = n;
  const WindowSet& ws = *g->windows;
  const int32_t channels = std::min(call.channels, 2);
  const bool alternate = buffers.alternateWindow && ws.alternate && ws.pre && ws.post;
  // The weights scale the tolerance of each sample, so they have to describe the window the frame
  // actually carries, including the one put on by `pre` below.
  weights_ = alternate ? ws.alternate : ws.Wo;
  weightSum_ = ws.windowSum;
  if (buffers.raisedWindow) {
    // Frames whose edges are far from silent get a window that does not
    // reach 0 there, so the cells do not close at the edges.
    float e = 0.0f, p = 1.0f;
    for (int32_t c = 0; c < channels; ++c) {
      const float* x = call.out + c * kChannelRowStride;
      e = std::max(e, std::max(std::fabs(x[0]), std::fabs(x[n - 1])));
      for (int32_t i = 0; i < n; ++i) p = std::max(p, x[i]);
    }
    // An edge of 1,000 against a peak of 20,000 gives f = 0.2: a weight of 0 becomes 0.2 and a
    // weight of 1 stays 1. Edge and peak are taken over the channels together, so both use the
    // same window.
    const float f = std::min(4.0f * e / p, 0.5f);
    const float m = ws.blend;
    for (int32_t k = 0; k < n; ++k) {
      const float w1 = f + (1.0f - f) * weights_[k];
      buffers.raised[0][k] = w1;
      buffers.raised[1][k] = 1.0f / (m + (1.0f - m) * w1);
      buffers.raised[2][k] = 1.0f / std::max(w1, 1e-10f);
    }
    weights_ = buffers.raised[0];
  }
  passes_ = passCount(frame_.reduction, frame_.quality);
  // Adds 1 + r + r^2 and so on, one term beyond the passes run. Dividing by it makes the
  // thresholds of all passes add up to no more than reductionStart times the reduction limit b.
  float sum = 1.0f, power = 1.0f;
  for (int32_t k = 0; k <= passes_; ++k) {
    power *= frame_.reduction;
    sum += power;
  }
  startOverSum_ = frame_.reductionStart / sum;

  for (int32_t c = 0; c < channels; ++c) {
    float* x = call.out + c * kChannelRowStride;
    // Taken before `pre` is applied, so the bypass can return it without `post`. The second copy,
    // after `pre`, is the reference the samples are clamped to.
    std::memcpy(channels_[c]->frameCopy, x, sizeof(float) * n);
    if (alternate)
      for (int32_t i = 0; i < n; ++i) x[i] *= ws.pre[i];
    std::memcpy(channels_[c]->input, x, sizeof(float) * n);
  }
  const bool workers = call.controls && call.controls->useWorkers && call.records &&
                       call.workerChannels >= 2 && channels == 2;
  if (workers) {
    // The results are read right after this, so both jobs have to be finished when it returns.
    postChannelJob(call.records, 2, true, kJobDequantizer, this);
  } else {
    for (int32_t c = 0; c < channels; ++c) processFrame(*channels_[c]);
  }
  for (int32_t c = 0; c < channels; ++c) {
    float* out = call.out + c * kChannelRowStride;
    const Channel& ch = *channels_[c];
    if (buffers.bypass) {
      std::memcpy(out, ch.frameCopy, sizeof(float) * n);
    } else if (alternate) {
      for (int32_t i = 0; i < n; ++i) out[i] = ch.result[i] * ws.post[i];
    } else {
      std::memcpy(out, ch.result, sizeof(float) * n);
    }
  }
}

void Dequantizer::runJob(int32_t code, int32_t channel) {
  if (code != kJobDequantizer || channel < 0 || channel > 1) return;
  processFrame(*channels_[channel]);
}

// Works out the tolerance weights of each short block: the frame's weights times the block's
// window. The outer halves of the first and last block are left unwindowed because no neighbour
// overlaps them there; processFrame windows the samples by the same rule.
void Dequantizer::buildSizeTables(Channel& ch, int32_t s) {
  const int32_t size = kSizes[s], half = size / 2, n = frameSize_;
  int32_t hop = 0;
  for (int32_t o = 0; o + size <= n && hop < kHops; o += half, ++hop) {
    float* row = ch.tables[s] + hop * 1024;
    const bool windowFirst = o != 0, windowLast = o + size != n;
    double sum = 0.0;
    for (int32_t i = 0; i < size; ++i) {
      const bool windowed = i < half ? windowFirst : windowLast;
      row[i] = weights_[o + i] * (windowed ? windows_[s][i] : 1.0f);
      sum += row[i];
    }
    ch.tableSums[s][hop] = static_cast<float>(sum);
  }
  ch.tableSize[s] = n;
  // Frame size and first weight are the key of these tables. With the raised window the first
  // weight moves with f, which makes processFrame build them again.
  ch.tableFirst[s] = weights_[0];
}

void Dequantizer::processFrame(Channel& ch) {
  const int32_t n = frameSize_;
  refineBlock(ch, order_, ch.input, weights_, weightSum_, ch.result);
  const int32_t choice = frame_.blockSizes;
  if (choice == 0) return;
  // Sizes to run, largest first, with the merge weight of the first.
  int32_t first = choice == 1 ? 1 : 2, last = choice == 1 ? 1 : 0;
  float mergeWeight = choice == 1 ? 2.5f : 4.0f;
  for (int32_t s = first; s >= last; --s) {
    const int32_t size = kSizes[s], half = size / 2;
    // A block of the whole frame would give what the whole-frame pass gave.
    if (size >= n) continue;
    if (ch.tableSize[s] != n || ch.tableFirst[s] != weights_[0]) buildSizeTables(ch, s);
    int32_t hop = 0;
    for (int32_t o = 0; o + size <= n && hop < kHops; o += half, ++hop) {
      const bool windowFirst = o != 0, windowLast = o + size != n;
      // The blocks are cut from the received frame and not from the result so far, so each size is
      // refined independently and meets the others in the merge.
      applyWindow(ch.block, ch.input + o, size, half, windowFirst, windowLast, windows_[s]);
      refineBlock(ch, kSizeOrders[s], ch.block, ch.tables[s] + hop * 1024, ch.tableSums[s][hop],
                  ch.shortResult);
      overlapAddWindow(ch.shortResult, ch.accum + o, size, half, windowFirst, windowLast,
                       windows_[s]);
    }
    // shortResult is free again once the last block has been added, so it takes the merged frame,
    // which then becomes the input of the next merge.
    limitToSpectrumFrames(ch.limitWork, n, ch.result, ch.accum, mergeWeight, ch.shortResult,
                          windows_[0], ch.fftWork);
    std::memcpy(ch.result, ch.shortResult, sizeof(float) * n);
    mergeWeight *= 2.0f;
  }
}

// `out` must not overlap `x`: the received samples are needed again in each pass. Both spectra are
// overwritten.
void Dequantizer::refineBlock(Channel& ch, int32_t order, const float* x, const float* w,
                              float weightSum, float* out) {
  const int32_t n = 1 << order;
  const FftSetup* setup = fftSetupTable[order];
  float* r = ch.spectrumR;
  float* g = ch.spectrumG;
  setupForward(setup, x, r, ch.fftWork, n);
  std::memcpy(g, r, sizeof(float) * (n + 2));
  const float cells = std::max(std::exp2(frame_.bits), 1.0f);
  // At 16 bits there are 65,536 cells and d is 0.5, so samples are on a scale where full level is
  // 32,768.
  const float d = 32768.0f / cells;  // half a quantisation step
  // The most a magnitude may fall below its received value. At 16 bits with a multiplier of 4 and
  // a weight sum of 1,024 it is 4 x 0.25 x 32 = 32.
  const float b = frame_.maxReduction * 16384.0f * std::sqrt(std::max(weightSum, 0.0f)) / cells;
  const float a0 = startOverSum_ * b;
  // Read once per block: the fast variant replaces the reference spectrum by magnitudes, which the
  // other variant would misread if the choice changed between passes.
  const bool fast = neonEnabled.load(std::memory_order_relaxed) != 0;
  const float scale = 1.0f / static_cast<float>(n);
  float a = a0;
  for (int32_t pass = 0; pass <= passes_; ++pass) {
    if (fast) {
      shrinkSpectrumFast(g, n, pass, r, a, b);
    } else {
      shrinkSpectrum(g, n, r, a, b);
    }
    // Puts the top bin back where the packed inverse transform expects it, the reverse of
    // setupForward.
    g[1] = g[n];
    realFftBackward(setup, g, g, ch.fftWork);
    for (int32_t k = 0; k < n; ++k) {
      const float t = g[k] * scale;
      // Holds the sample to its cell: x = 3, weight 1 and d = 0.5 turn 3.8 into 3.5. This is the
      // last step of a pass, so the result keeps to the cells however strongly the spectrum was
      // shrunk.
      const float lo = x[k] - d * w[k], hi = x[k] + d * w[k];
      out[k] = std::max(std::min(t, hi), lo);
    }
    // The next pass starts from the clamped samples. After the last pass no spectrum is needed.
    if (pass < passes_) setupForward(setup, out, g, ch.fftWork, n);
    a *= frame_.reduction;
  }
}

// Lowers each magnitude by the threshold, but not further than `floor` below the reference:
// reference 100, magnitude 90, threshold 20 and floor 25 give max(75, 70) = 75. Bin 0 is left as
// it is and the top bin is included.
void shrinkSpectrum(float* g, int32_t n, const float* r, float threshold, float floor) {
  for (int32_t k = 1; k <= n / 2; ++k) {
    float& re = g[2 * k];
    float& im = g[2 * k + 1];
    const float mag = std::sqrt(re * re + im * im) + 1e-10f;
    const float ref = std::sqrt(r[2 * k] * r[2 * k] + r[2 * k + 1] * r[2 * k + 1]) + 1e-10f;
    const float m = std::max(0.0f, std::max(ref - floor, mag - threshold));
    const float f = m / mag;
    re *= f;
    im *= f;
  }
}

// The same rule over bins 0 to n/2 - 1, so here bin 0 is shrunk and the top bin is not. Pass 0
// turns `r` into magnitudes in place and later passes read them, so a new reference has to start
// with pass 0.
void shrinkSpectrumFast(float* g, int32_t n, int32_t pass, float* r, float threshold, float floor) {
  // The magnitudes are IEEE square roots: the same bits on every target and
  // cheaper than emulating the 8-bit estimate instructions.
  if (pass == 0) {
    for (int32_t k = 0; k < n / 2; ++k) {
      const float p = r[2 * k] * r[2 * k] + r[2 * k + 1] * r[2 * k + 1];
      r[2 * k] = r[2 * k + 1] = std::sqrt(std::max(p, 1e-10f));
    }
  }
  for (int32_t k = 0; k < n / 2; ++k) {
    float& re = g[2 * k];
    float& im = g[2 * k + 1];
    const float mag = std::sqrt(std::max(re * re + im * im, 1e-10f));
    const float m = std::max(0.0f, std::max(r[2 * k] - floor, mag - threshold));
    const float f = m / mag;
    re *= f;
    im *= f;
  }
}

}  // namespace quillon
