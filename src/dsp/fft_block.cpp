/*
 * Shapes stereo audio in the frequency domain and changes block lengths by moving a spectrum
 * between transforms of different sizes. Most paths run the same course: a forward real transform,
 * a gain or a clearing of bins, a backward transform, then an explicit scale, because the backward
 * transform is not normalized. Blocks share scratch through fftWork, which is usually borrowed
 * from an FftWorkspace, so a workspace has to be bound before the spectral calls. Packed spectra
 * keep the real Nyquist value in float 1, whereas the unpacked and stereo layouts give that bin
 * its own place at the end.
 */
#include "dsp/fft_block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

// Scales a packed real spectrum of 2 half points ([0] DC, [1] Nyquist, then
// re/im pairs) by gain(k) of each bin k.
template <class Gain>
void scalePackedBins(float* packed, int32_t half, Gain gain) {
  // Bins 0 and half are purely real and share the first two floats, so each takes its own gain
  // here and the loop starts at bin 1.
  packed[0] *= gain(0);
  packed[1] *= gain(half);
  for (int32_t k = 1; k < half; ++k) {
    const float g = gain(k);
    packed[2 * k] *= g;
    packed[2 * k + 1] *= g;
  }
}

constexpr int32_t kMaxRows = 3;
// Width in bins of the fade that lowPassGain falls back on when the lower edge is negative or not
// below the upper one.
constexpr int32_t kFadeBins = 4;

// Channel area inside a work area, behind the FFT's own N + 2 floats and
// 64-byte aligned.
float* channelArea(float* work, int32_t n) { return work + ((n + 2 + 15) & ~15); }

// Zeroed by calloc: the pages of a buffer sized for the largest frame stay
// out of memory until a frame that size uses them.
float* allocFloats(size_t count) {
  return static_cast<float*>(alignedZeroedAllocOrDie(sizeof(float) * count));
}

void scale(float* x, int32_t n, float factor) { rowScale(x, x, factor, n); }

// Packed layout -> bins 0 .. N/2 as (re, im) pairs in N + 2 floats.
void unpackNyquist(float* spectrum, int32_t n) {
  // The Nyquist value must be moved out of float 1 before that float becomes the zero imaginary
  // part of DC. For n = 1024 it lands in float 1024, with its own imaginary part in 1025, so the
  // buffer needs n + 2 floats.
  spectrum[n] = spectrum[1];
  spectrum[1] = 0.0f;
  spectrum[n + 1] = 0.0f;
}

// A straight ramp from 1 at the lower edge to 0 at top, or over the last kFadeBins bins below top
// when the edges give no usable ramp. With edges 1000 and 2000 and no slope, f = 1500 gives 0.5. A
// slope moves top up by slopePlacement percent: 50 makes it 3000, so f = 2500 starts from 500 /
// 2000 = 0.25.
float lowPassGain(const FftBandSettings& s, float f, float binWidth, float slopeSize,
                  float slopePlacement) {
  const bool slope = slopeSize > 0.0f && slopePlacement > 0.0f;
  const float top = slope ? s.upperEdge * (1.0f + slopePlacement / 100.0f) : s.upperEdge;
  float g;
  if (s.lowerEdge >= 0.0f && s.lowerEdge < s.upperEdge)
    g = f <= s.lowerEdge ? 1.0f : f >= top ? 0.0f : (top - f) / (top - s.lowerEdge);
  else
    g = std::clamp((top - f) / (kFadeBins * binWidth), 0.0f, 1.0f);
  // Above the upper edge the ramp is further cut by up to slopeSize decibels, reached at top. In
  // the example above x = 500 / 1000 = 0.5, so a slopeSize of 20 takes off 10 dB and 0.25 becomes
  // about 0.079. Testing g first skips bins that are already zero.
  if (slope && f > s.upperEdge && g > 0.0f) {
    float x = std::min(1.0f, (f - s.upperEdge) / (top - s.upperEdge));
    g *= std::pow(10.0f, -slopeSize * x / 20.0f);
  }
  return g;
}

// Either a hard step at highPassHz or a Butterworth magnitude. Shapes 1 and 2 each square the
// power term, doubling the order: one set gives order 4, both give order 8. At f = highPassHz the
// gain is 1 / sqrt(2) whatever the order; an octave below, order 2 gives 1 / sqrt(1 + 16), about
// 0.24.
float highPassGain(const FftBandSettings& s, float f) {
  if (s.highPassShape[0]) return f < s.highPassHz ? 0.0f : 1.0f;
  // DC would divide by zero below; its limit is silence.
  if (f <= 0.0f) return 0.0f;
  const float r = (s.highPassHz / f) * (s.highPassHz / f);
  float rp = r * r;  // order 2
  if (s.highPassShape[1]) rp *= rp;
  if (s.highPassShape[2]) rp *= rp;
  return 1.0f / std::sqrt(1.0f + rp);
}

}  // namespace

// A negative sizeCode makes the block own its buffers, sized for 2^-sizeCode points; otherwise
// nothing is allocated and ownOrder stays 0. For -11, n is 2048: 4096 input floats (stereo pairs),
// a ring of 4098, which is the largest ringLength setSize can ask for at that size, and rows of
// 2056, enough for an unpacked spectrum of N + 2.
FftBlock::FftBlock(int32_t sizeCode, int32_t /*modeA*/, int32_t bufferCount, int32_t /*modeB*/,
                   int32_t /*flag*/)
    : settings(&band),
      rowCount(0),
      rowFloats(0),
      ownOrder(0),
      rowLastIn{-1, -1, -1},
      rowLastOut{-1, -1, -1},
      window(nullptr),
      extra(nullptr) {
  if (sizeCode < 0) {
    ownOrder = -sizeCode;
    const size_t n = size_t{1} << ownOrder;
    input = allocFloats(2 * n);
    outputRing = allocFloats(2 * n + 2);
    buffers[0] = allocFloats(4 * n);
    rowCount = std::clamp(bufferCount, 0, kMaxRows);
    rowFloats = static_cast<int32_t>(n) + 8;
    for (int32_t r = 0; r < rowCount; ++r) buffers[1 + r] = allocFloats(rowFloats);
  }
}

// ownOrder tells whether the input, ring and row buffers belong to this block. The window and
// extra areas are attached after construction, so they are released regardless of it. fftWork is
// not released here: whoever allocated it must do that.
FftBlock::~FftBlock() {
  if (ownOrder > 0) {
    alignedFree(input);
    alignedFree(outputRing);
    for (float* buffer : buffers) alignedFree(buffer);
  }
  alignedFree(window);
  alignedFree(extra);
}

FftBlock* FftBlock::initWithBuffers(int32_t order, bool extraBuffer, int32_t hopDivisor) {
  auto* block = new FftBlock(order > 0 ? -order : 0, 0, order > 0 ? 1 : 0, 0, 0);
  if (extraBuffer) block->extra = allocFloats(65568 / sizeof(float));
  // The size starts at order 11 whatever order the buffers were allocated for; storeHistory
  // compares the two before it touches the owned buffers.
  block->setSize(11, 0, hopDivisor);
  block->reset();
  return block;
}

// Only pointers are stored, so the workspace memory must outlive its use by the block. A null base
// gives null spectrum areas rather than offsets from null, and runFrames relies on that test.
ProcessingBlock* FftBlock::bindWorkspace(ProcessingBlock* block, const FftWorkspace* ws) {
  float* base = ws->block;
  block->workspaceBlock = base;
  block->spectrumA = base ? base + kSpectrumAOffsetFloats : nullptr;
  block->spectrumB = base ? base + kSpectrumBOffsetFloats : nullptr;
  block->fftWork = ws->work;
  return block;
}

// Reads two consecutive workspaces, one per channel, so ws must point at an array of at least two.
ProcessingBlock* FftBlock::bindChannelBuffers(ProcessingBlock* block, const FftWorkspace* ws) {
  block->channelWork[0] = ws[0].work;
  block->channelWork[1] = ws[1].work;
  return block;
}

void FftBlock::setOrder(int32_t order) { setSizeLog2(order); }

// Lengths named block, overlap, work and ring count floats of interleaved stereo, while hop and
// framePairs count pairs. With blockSize 2048 and hopDivisor 4, hop is 512, blockLength 2 * 1536 =
// 3072, overlapLength 2048 and ringLength 3074. Here hop is the part of a transform that is not
// new input: storeHistory takes 1536 fresh pairs and keeps 512. A divisor of 0 or less means half
// a block.
void FftBlock::setSize(int32_t order, int32_t /*extra*/, int32_t hopDivisor) {
  setSizeLog2(order);
  hop = hopDivisor > 0 ? blockSize / hopDivisor : blockSize / 2;
  blockLength = 2 * (blockSize - hop);
  overlapLength = blockLength - 2 * hop;
  workLength = 2 * blockSize;
  ringLength = blockLength + 2;
  // Changing the size restarts the ring and the fill position, so samples still waiting under the
  // old lengths are dropped.
  ringWrite = 0;
  ringRead = ringLength - 1;
  readStep = 0;
  fillPosition = 0;
  framePairs = blockSize - hop;
}

// The product of the low-pass and high-pass gains at the bin's centre frequency; at 48000 Hz and
// 2048 points bin 64 lies at 1500 Hz. Without a sample rate no frequency can be told, so every bin
// passes unchanged. An upper edge at or beyond half the rate switches the low pass off.
float FftBlock::binGain(int32_t k) const {
  const FftBandSettings& s = *settings;
  if (sampleRate <= 0.0f) return 1.0f;
  const float binWidth = sampleRate / float(blockSize);
  const float f = float(k) * binWidth;
  float g = 1.0f;
  if (s.upperEdge < kNoLowPass && s.upperEdge < 0.5f * sampleRate)
    g = lowPassGain(s, f, binWidth, slopeSize, slopePlacement);
  if (s.highPassOn && s.highPassHz > 0.0f) g *= highPassGain(s, f);
  return g;
}

// Returns null when half + 1 gains do not fit the table; callers then compute each gain through
// binGain. The table belongs to the block and is overwritten by the next rebuild, so the pointer
// should not be kept across a change of settings or size.
const float* FftBlock::cachedBinGains() {
  const int32_t half = blockSize / 2;
  if (half + 1 > kCachedGains) return nullptr;
  // The key has to hold everything binGain reads. An input added there but not here would leave
  // stale gains in use.
  const GainKey key{*settings, sampleRate, blockSize, slopeSize, slopePlacement};
  if (!gainsValid || !(key == gainKey)) {
    for (int32_t k = 0; k <= half; ++k) gains[k] = binGain(k);
    gainKey = key;
    gainsValid = true;
  }
  return gains;
}

void FftBlock::processPackedBins(float* packed) const {
  scalePackedBins(packed, blockSize / 2, [this](int32_t k) { return binGain(k); });
}

// Works on the stereo layout of forwardStereo: four floats a bin, left (re, im) then right (re,
// im). The Nyquist bin is included, so the area spans 2 * blockSize + 4 floats.
void FftBlock::processBins(float* spectrum) const {
  for (int32_t k = 0; k <= blockSize / 2; ++k) {
    const float g = binGain(k);
    for (int32_t j = 0; j < 4; ++j) spectrum[4 * k + j] *= g;
  }
}

void FftBlock::forwardStereo(float* spectrum, int32_t order, const float* interleaved) {
  const int32_t n = int32_t{1} << order;
  const FftSetup* setup = fftSetupTable[order];
  // Both channels sit in fftWork behind the transform's own part. For n = 1024 the left one starts
  // at float 1040 and the right one at 2064, so the work area must hold 3088 floats. The setup and
  // fftWork are used unchecked here; callers such as runFrames test beforehand.
  float* left = channelArea(fftWork, n);
  float* right = left + ((n + 15) & ~15);
  for (int32_t i = 0; i < n; ++i) {
    left[i] = interleaved[2 * i];
    right[i] = interleaved[2 * i + 1];
  }
  realFftForward(setup, left, left, fftWork);
  realFftForward(setup, right, right, fftWork);
  const int32_t half = n / 2;
  // The two real bins are spread out to full complex ones, so that every bin from 0 to n / 2 has
  // the same four-float shape.
  spectrum[0] = left[0];
  spectrum[1] = 0.0f;
  spectrum[2] = right[0];
  spectrum[3] = 0.0f;
  for (int32_t k = 1; k < half; ++k) {
    spectrum[4 * k] = left[2 * k];
    spectrum[4 * k + 1] = left[2 * k + 1];
    spectrum[4 * k + 2] = right[2 * k];
    spectrum[4 * k + 3] = right[2 * k + 1];
  }
  spectrum[4 * half] = left[1];
  spectrum[4 * half + 1] = 0.0f;
  spectrum[4 * half + 2] = right[1];
  spectrum[4 * half + 3] = 0.0f;
}

void FftBlock::inverseStereo(const float* spectrum, int32_t order, float* interleaved) {
  const int32_t n = int32_t{1} << order;
  const FftSetup* setup = fftSetupTable[order];
  float* left = channelArea(fftWork, n);
  float* right = left + ((n + 15) & ~15);
  const int32_t half = n / 2;
  // All of the spectrum is read into the channel areas before any output is written, which lets
  // inverseStereoOverlap pass one buffer as both. The imaginary parts of DC and Nyquist have no
  // place in the packed layout and are ignored.
  left[0] = spectrum[0];
  right[0] = spectrum[2];
  left[1] = spectrum[4 * half];
  right[1] = spectrum[4 * half + 2];
  for (int32_t k = 1; k < half; ++k) {
    left[2 * k] = spectrum[4 * k];
    left[2 * k + 1] = spectrum[4 * k + 1];
    right[2 * k] = spectrum[4 * k + 2];
    right[2 * k + 1] = spectrum[4 * k + 3];
  }
  realFftBackward(setup, left, left, fftWork);
  realFftBackward(setup, right, right, fftWork);
  // Undoes the gain of n that a forward and backward pair leaves.
  const float factor = 1.0f / float(n);
  for (int32_t i = 0; i < n; ++i) {
    interleaved[2 * i] = left[i] * factor;
    interleaved[2 * i + 1] = right[i] * factor;
  }
}

// Overlap-add with half a frame of overlap. The spectrum is replaced by its 2n interleaved
// samples, windowed and offset if those tables are given. For n = 1024 the first 1024 floats are
// added to carry and sent out, and the last 1024 become the next call's carry, so carry must
// persist between calls and start out zeroed.
void FftBlock::inverseStereoOverlap(float* spectrum, int32_t order, const float* window,
                                    const float* offsets, float* carry, float* out) {
  const int32_t n = int32_t{1} << order;
  inverseStereo(spectrum, order, spectrum);
  float* y = spectrum;
  if (window)
    for (int32_t j = 0; j < 2 * n; ++j) y[j] *= window[j];
  if (offsets)
    for (int32_t j = 0; j < 2 * n; ++j) y[j] += offsets[j];
  for (int32_t j = 0; j < n; ++j) {
    out[j] = carry[j] + y[j];
    carry[j] = y[n + j];
  }
}

// Overlap-save filtering of one block of new input. The last n pairs are kept in buffers[0], each
// channel is filtered over all of them, and only the new part goes to the ring. The base class
// takes over when the block lacks a work area, a setup or own buffers big enough for the current
// size.
void FftBlock::storeHistory() {
  const int32_t n = blockSize;
  const FftSetup* setup = fftSetupForSize(n);
  if (!fftWork || !setup || sizeLog2 > ownOrder || blockLength < 2) {
    ProcessingBlock::storeHistory();
    return;
  }
  const int32_t fresh = blockLength / 2;  // new stereo frames
  const int32_t keep = n - fresh;
  float* history = buffers[0];
  // The kept pairs slide to the front before the new ones are appended. Source and destination
  // overlap when more than half a block is kept, hence memmove.
  std::memmove(history, history + 2 * fresh, sizeof(float) * 2 * keep);
  std::memcpy(history + 2 * keep, input, sizeof(float) * 2 * fresh);
  float* channel = channelArea(fftWork, n);
  const float factor = 1.0f / float(n);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) channel[i] = history[2 * i + c];
    realFftForward(setup, channel, channel, fftWork);
    processPackedBins(channel);
    realFftBackward(setup, channel, channel, fftWork);
    // Overlap-save: the first `keep` samples carry the circular wrap.
    int32_t index = ringWrite + c;
    for (int32_t i = keep; i < n; ++i) {
      // ringLength is even and the index moves by 2, so each channel stays in its own slots across
      // the wrap.
      if (index >= ringLength) index -= ringLength;
      outputRing[index] = channel[i] * factor;
      index += 2;
    }
  }
  // Advanced once, after both channels have started from the same position. With blockLength 3072
  // and a ring of 3074, the position goes from 0 to 3072 and then to 6144 % 3074 = 3070.
  ringWrite = (ringWrite + 2 * fresh) % ringLength;
}

// Filters count rows in place, kChannelRowStride floats apart. Successive calls walk the rows in
// opposite directions; the toggle flips even when the call then returns for want of a setup or
// work area.
void processFrameBatch(FftBlock* block, const FftWorkspace* ws, float* rows, int32_t count,
                       uint8_t* toggle) {
  FftBlock::bindWorkspace(block, ws);
  const int32_t n = block->blockSize;
  const FftSetup* setup = fftSetupForSize(n);
  const bool descending = *toggle != 0;
  *toggle ^= 1;
  if (!setup || !block->fftWork) return;
  const float factor = 1.0f / float(n);
  // Fetched once for the whole batch, as the settings are shared by all rows; null selects the
  // per-bin computation below.
  const float* gains = block->cachedBinGains();
  const int32_t half = n / 2;
  for (int32_t step = 0; step < count; ++step) {
    float* row = rows + kChannelRowStride * (descending ? count - 1 - step : step);
    realFftForward(setup, row, row, block->fftWork);
    if (gains)
      scalePackedBins(row, half, [gains](int32_t k) { return gains[k]; });
    else
      block->processPackedBins(row);
    realFftBackward(setup, row, row, block->fftWork);
    scale(row, n, factor);
  }
}

// Resamples 2^n points to 2^m by extending the spectrum with zeros; n and m are orders, and m may
// not be below n. The spectrum lives in the slot's own row, which persists between calls and must
// not be written elsewhere, or the shorter clearing on repeats would leave old values in the upper
// bins.
void fftBandLimit(FftBlock* block, const FftWorkspace* ws, const float* in, int32_t n, float* out,
                  int32_t m, int32_t slot) {
  FftBlock::bindWorkspace(block, ws);
  if (slot < 0 || slot >= block->rowCount) return;
  const int32_t sizeIn = int32_t{1} << n;
  const int32_t sizeOut = int32_t{1} << m;
  const FftSetup* setupIn = fftSetupForSize(sizeIn);
  const FftSetup* setupOut = fftSetupForSize(sizeOut);
  if (m < n || sizeOut + 2 > block->rowFloats || !setupIn || !setupOut || !block->fftWork) {
    std::fprintf(stderr, "Band limit from 2^%d to 2^%d points does not fit its block.\n", int(n),
                 int(m));
    return;
  }
  float* row = block->buffers[1 + slot];
  realFftForward(setupIn, in, row, block->fftWork);
  unpackNyquist(row, sizeIn);
  // Bins 2^(n-1) - 1 .. 2^(m-1) are cleared; when the sizes repeat only the
  // floats the transform and the Nyquist move rewrote need it again.
  const bool repeat = block->rowLastIn[slot] == n && block->rowLastOut[slot] == m;
  // From 1024 to 4096 points the first call clears floats 1022 to 4097, and a repeat only 1022 to
  // 1025.
  const int32_t end = repeat ? sizeIn + 2 : sizeOut + 2;
  std::fill(row + sizeIn - 2, row + end, 0.0f);
  block->rowLastIn[slot] = n;
  block->rowLastOut[slot] = m;
  row[1] = 0.0f;  // the output's Nyquist bin is among the cleared ones
  realFftBackward(setupOut, row, out, block->fftWork);
  // Dividing by the output size scales the level by sizeIn / sizeOut: a constant 1 taken from 1024
  // to 4096 points comes out as 0.25.
  scale(out, sizeOut, 1.0f / float(sizeOut));
}

// Converts between any two supported sizes, up or down. The spectrum is held in the second block's
// work area while the first one's serves as scratch, so the two blocks must not share a work area.
void fftConvertBlock(FftBlock* first, FftBlock* second, const float* src, int32_t srcOrder,
                     float cutoff, float* dst, int32_t dstOrder) {
  const int32_t sizeIn = int32_t{1} << srcOrder;
  const int32_t sizeOut = int32_t{1} << dstOrder;
  const FftSetup* setupIn = fftSetupForSize(sizeIn);
  const FftSetup* setupOut = fftSetupForSize(sizeOut);
  if (!setupIn || !setupOut || !first->fftWork || !second->fftWork) return;
  float* spectrum = second->fftWork;
  realFftForward(setupIn, src, spectrum, first->fftWork);
  unpackNyquist(spectrum, sizeIn);
  // cutoff is a fraction of the input sample rate: 0.25 at 1024 points keeps bins 0 to 255. The
  // clamp stops at the smaller of the two Nyquist bins, so the fill below always covers the
  // output's Nyquist bin.
  const int32_t keep = std::clamp(static_cast<int32_t>(std::ceil(cutoff * float(sizeIn))), 0,
                                  std::min(sizeIn, sizeOut) / 2);
  // Bins at and above `keep` are cleared up to the output's Nyquist bin.
  std::fill(spectrum + 2 * keep, spectrum + sizeOut + 2, 0.0f);
  // Float sizeOut has just been cleared, so this packs a zero Nyquist value into slot 1.
  spectrum[1] = spectrum[sizeOut];
  realFftBackward(setupOut, spectrum, dst, first->fftWork);
  // Dividing by the input size keeps the sample level whatever the ratio of the sizes, unlike
  // fftBandLimit.
  scale(dst, sizeOut, 1.0f / float(sizeIn));
}

// Stretches a frame of n samples to 4n in place, so frame needs 4n + 2 floats. The input's Nyquist
// bin is kept, as clearing begins just past it. The final scale uses the output size, leaving a
// quarter of the input level.
void fftLowPass(int32_t order, float* work, float* frame) {
  const int32_t n = int32_t{1} << order;
  const FftSetup* setupIn = fftSetupForSize(n);
  const FftSetup* setupOut = fftSetupForSize(4 * n);
  if (!setupIn || !setupOut) return;
  realFftForward(setupIn, frame, frame, work);
  unpackNyquist(frame, n);
  clearSpectrumTail(n, 4, frame, false);
  frame[1] = frame[4 * n];
  realFftBackward(setupOut, frame, frame, work);
  scale(frame, 4 * n, 1.0f / float(4 * n));
}

// Clears everything after bin n / 2 of a spectrum that is to be read at k times the size. For n =
// 1024 and k = 4 the plain form clears floats 1026 to 4097. The vector form works in groups of
// four and runs on to 4103, so its buffer must hold k * n + 8 floats.
void clearSpectrumTail(int32_t n, int32_t k, float* spectrum, bool vectorForm) {
  const int32_t last = k * n + 1;
  if (!vectorForm) {
    if (last >= n + 2) std::fill(spectrum + n + 2, spectrum + last + 1, 0.0f);
    return;
  }
  spectrum[n + 2] = 0.0f;
  spectrum[n + 3] = 0.0f;
  for (int32_t i = n + 4; i + 4 <= k * n + 8; i += 4)
    for (int32_t j = 0; j < 4; ++j) spectrum[i + j] = 0.0f;
}

void clearSpectrumTail(int32_t n, int32_t k, float* spectrum) {
  // The flag is a lone switch that orders no other memory, so a relaxed load is enough. As it can
  // select the wider form, callers need that form's room.
  clearSpectrumTail(n, k, spectrum, vectorCopyEnabled.load(std::memory_order_relaxed) != 0);
}

// Copies n stereo bins of four floats and zeroes bin n after them, so the destination needs 4n + 4
// floats and may not overlap the source.
void copyBins(int32_t n, const float* source, float* destination) {
  std::memcpy(destination, source, sizeof(float) * 4 * static_cast<size_t>(n));
  std::fill(destination + 4 * n, destination + 4 * n + 4, 0.0f);
}

// The companion borrows its work area from ws, whereas each of the transforms gets one allocated
// here. The pair therefore has to release the latter itself, and ws must outlive the companion's
// use.
FftBlockPair* initFftBlockPair(const FftWorkspace* ws) {
  auto* pair = new FftBlockPair{};
  for (float*& spectrum : pair->spectra) spectrum = allocFloats(kChannelRowStride);
  pair->companion = new FftBlock();
  pair->companion->setOrder(13);
  FftBlock::bindWorkspace(pair->companion, ws);
  pair->scratch = allocFloats(kFftPairScratchFloats);
  for (FftBlock*& transform : pair->transforms) {
    transform = new FftBlock();
    transform->fftWork = allocFloats(kFftWorkBytes / sizeof(float));
  }
  // Its one use is as a transform's work area: the 2 N floats of the
  // largest set-up.
  pair->workBytes = static_cast<int32_t>(kFftWorkBytes);
  pair->work = allocFloats(kFftWorkBytes / sizeof(float));
  return pair;
}

FftBlockPair::~FftBlockPair() {
  for (float* spectrum : spectra) alignedFree(spectrum);
  delete companion;
  alignedFree(scratch);
  for (FftBlock* transform : transforms) {
    // Must come before the delete, since the block's destructor leaves fftWork alone and the
    // pointer would be lost.
    alignedFree(transform->fftWork);
    delete transform;
  }
  alignedFree(work);
}

// Remembers the last size so that repeated requests skip the lookup. A failed lookup is recorded
// as size 0, so asking for that size again tries anew.
FftSetup* FftBlockPair::setupForSize(int32_t size) {
  if (size != setupSize) {
    setup = fftSetupForSize(size);
    setupSize = setup ? size : 0;
  }
  return setup;
}

// The pair itself comes from the aligned allocator, so the matching delete below must hand it back
// there.
void* FftBlockPair::operator new(size_t size) { return alignedAllocOrDie(size); }

void FftBlockPair::operator delete(void* pair) { alignedFree(pair); }

FftBlock* initSineWindowFftBlock(const FftWorkspace* ws) {
  auto* block = new FftBlock();
  block->setSize(13, 0, 2);
  block->window = allocFloats(8192);
  // By the half-angle identity this equals sin(pi (k + 0.5) / 8192). The half-sample shift makes
  // it symmetric, and the squares at k and k + 4096 add up to 1, which suits the half-block hop
  // set above when the window is applied twice.
  for (int32_t k = 0; k < 8192; ++k)
    block->window[k] =
        static_cast<float>(std::sqrt((1.0 - std::cos(2.0 * M_PI * (k + 0.5) / 8192.0)) / 2.0));
  FftBlock::bindWorkspace(block, ws);
  return block;
}

namespace {

// Low-part gain of the band split at bin j of the 2N-point transform of an
// interleaved frame (bins above N/2 mirror the channel difference).
float splitLowGain(const FftBandSettings& s, int32_t j, int32_t n, float rate) {
  // Bins j and n - j carry the same channel frequency, one side as a sum and the other as a
  // difference of the channels. Giving both the same gain keeps left and right from leaking into
  // each other.
  const int32_t k = j <= n / 2 ? j : n - j;
  const float f = float(k) * rate / float(n);
  const float lower = std::max(s.lowerEdge, 0.0f);
  if (f < lower) return 1.0f;
  if (f >= s.upperEdge) return 0.0f;
  // Reached only with lower <= f < upperEdge, so the divisor is positive. With edges 1000 and
  // 2000, f = 1250 gives 0.75.
  return (s.upperEdge - f) / (s.upperEdge - lower);
}

// The 2N-point split of an interleaved frame into out; high selects the
// complementary part.
void bandSplit(FftBlock* block, const float* in, float* out, bool high) {
  const int32_t n = block->blockSize;
  const FftSetup* setup = fftSetupForSize(2 * n);
  // Without a setup or work area the frame passes through unsplit, whether the low or the high
  // part was asked for.
  if (!setup || !block->fftWork) {
    if (out != in) std::memcpy(out, in, sizeof(float) * 2 * static_cast<size_t>(n));
    return;
  }
  realFftForward(setup, in, out, block->fftWork);
  const FftBandSettings& s = *block->settings;
  const float rate = block->sampleRate;
  auto gain = [&](int32_t j) {
    const float low = splitLowGain(s, j, n, rate);
    return high ? 1.0f - low : low;
  };
  // A bin's frequency rises with its k, so the gain is the pass value below
  // the first k at or over the lower edge and the stop value from the first
  // one at or over the upper edge: those bins are scaled as runs, and only
  // the slope between (kLow <= k < kHigh) takes its division. Bin j's k is
  // j up to n / 2, then n - j.
  const int32_t h = n / 2;
  const float lower = std::max(s.lowerEdge, 0.0f);
  auto frequency = [&](int32_t k) { return float(k) * rate / float(n); };
  int32_t kLow = 0;
  while (kLow <= h && frequency(kLow) < lower) ++kLow;
  int32_t kHigh = kLow;
  while (kHigh <= h && !(frequency(kHigh) >= s.upperEdge)) ++kHigh;
  auto run = [&](int32_t j0, int32_t j1, int32_t k) {  // bins [j0, j1), all of gain(k)
    // Empty ranges are skipped here, so the clamped bounds below may coincide.
    if (j1 > j0) rowScale(out + 2 * j0, out + 2 * j0, gain(k), 2 * (j1 - j0));
  };
  auto slope = [&](int32_t j0, int32_t j1) {
    for (int32_t j = j0; j < j1; ++j) {
      const float g = gain(j);
      out[2 * j] *= g;
      out[2 * j + 1] *= g;
    }
  };
  out[0] *= gain(0);
  // Bin n maps to k = 0: it is the DC of the channel difference and takes the DC gain, not the
  // stop value.
  out[1] *= gain(n);
  const int32_t up = h + 1;  // bins [1, up) rise, [up, n) fall
  auto within = [&](int32_t j, int32_t a, int32_t b) { return std::clamp(j, a, b); };
  // With n = 8, kLow = 2 and kHigh = 4, the rising half passes bin 1, slopes over 2 and 3 and
  // stops 4; the falling half has no stop bins left, slopes over 5 and 6 and passes 7. Clamping to
  // [1, up] and [up, n] keeps bin 0 and bin n, already scaled above, out of the runs.
  const int32_t lowEnd = within(kLow, 1, up), slopeEnd = within(kHigh, 1, up);
  run(1, lowEnd, 0);
  slope(lowEnd, slopeEnd);
  run(slopeEnd, up, h);
  // Falling: k >= kHigh while j <= n - kHigh, k < kLow from j > n - kLow.
  const int32_t stopEnd = within(n - kHigh + 1, up, n), fallEnd = within(n - kLow + 1, up, n);
  run(up, stopEnd, h);
  slope(stopEnd, fallEnd);
  run(fallEnd, n, 0);
  realFftBackward(setup, out, out, block->fftWork);
  scale(out, 2 * n, 1.0f / float(2 * n));
}

// Frame mode: the n interleaved pairs of in, frame by frame (blockSize pairs
// each, no overlap), through forwardStereo, the band shaping and
// inverseStereo into spare; pairs after the last whole frame are copied.
// Without a spectrum area or spare buffer nothing is written.
void runFrames(FftBlock* block, float* spare, const float* in, int32_t n) {
  float* spectrum = block->spectrumA;
  const int32_t order = block->sizeLog2;
  // The order is checked here because forwardStereo and inverseStereo index the setup table with
  // it directly.
  if (!spare || !spectrum || !block->fftWork || order < 5 || order > 15) return;
  const int32_t size = block->blockSize;
  int32_t done = 0;
  // With a size of 2048 and n = 5000, two frames cover 4096 pairs and the last 904 are copied
  // below.
  for (; done + size <= n; done += size) {
    block->forwardStereo(spectrum, order, in + 2 * done);
    block->processBins(spectrum);
    block->inverseStereo(spectrum, order, spare + 2 * done);
  }
  if (done < n)
    std::memcpy(spare + 2 * done, in + 2 * done, sizeof(float) * 2 * static_cast<size_t>(n - done));
}

}  // namespace

// Gives the low part of the split, and binds no workspace: the block uses the work area it was
// last given. in and out may be the same buffer.
void analyzeBlock(FftBlock* block, const float* in, float* out) {
  bandSplit(block, in, out, false);
}

void runFrame(FftBlock* block, const FftWorkspace* ws, float* spare, const float* in, float* out,
              int32_t n, int32_t mode) {
  FftBlock::bindWorkspace(block, ws);
  // Frame mode delivers its result in spare and leaves out untouched, unlike the branches below.
  if (mode == 3 && block->settings->frameMode) {
    runFrames(block, spare, in, n);
    return;
  }
  // The split handles exactly one block; any other length or mode falls through to a plain copy.
  if (mode == 3 && n == block->blockSize) {
    bandSplit(block, in, out, true);
    return;
  }
  if (out != in) std::memcpy(out, in, sizeof(float) * 2 * static_cast<size_t>(n));
}

void runFrameVariant(FftBlock* block, const FftWorkspace* ws, float* buffer, int32_t n) {
  FftBlock::bindWorkspace(block, ws);
  // Replaces the buffer with its high part; a length other than blockSize leaves it as it was.
  if (n == block->blockSize) bandSplit(block, buffer, buffer, true);
}

}  // namespace quillon
