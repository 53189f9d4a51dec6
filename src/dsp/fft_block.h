#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/fft.h"
#include "dsp/processing_block.h"
#include "dsp/scratch.h"

namespace quillon {

// One entry of a processing thread's shared FFT workspace: a large spectrum
// block (may be null) and an FFT work area of fftWorkSize() bytes.
struct FftWorkspace {
  float* block;
  float* work;
};

// The large spectrum block holds three areas sized by the largest FFT, each
// with a margin behind it: a first area of two such frames
// (where workspaceBlock points), then the spectrum areas A and B of one
// frame each (bindWorkspace).
constexpr size_t kLargestFrameFloats = size_t{1} << kFftMaxOrder;
constexpr size_t kWorkspaceFirstAreaFloats = 2 * kLargestFrameFloats + 1024;
constexpr size_t kWorkspaceSpectrumFloats = kLargestFrameFloats + 16;  // + one 64-byte line
constexpr size_t kSpectrumAOffsetFloats = kWorkspaceFirstAreaFloats;
constexpr size_t kSpectrumBOffsetFloats = kSpectrumAOffsetFloats + kWorkspaceSpectrumFloats;
constexpr size_t kWorkspaceBlockBytes =  // 1,052,800
    (kSpectrumBOffsetFloats + kWorkspaceSpectrumFloats) * sizeof(float);
constexpr int32_t kChannelRowStride = 4224;

// The band-edge record of an FftBlock. Bin shaping of a frame (the shape is
// this toolkit's choice):
//  - low-pass at upperEdge (none at 100,000 Hz or at or above Nyquist): with a
//    lowerEdge at or above 0 and below it, the gain falls linearly from 1 at
//    lowerEdge to 0 at upperEdge; else it fades to 0 over the four bins below
//    the edge. A shallow slope (the block's slopeSize above 0 dB) first lowers
//    the gain by up to slopeSize dB from upperEdge to slopePlacement per cent
//    above it, where the fade then ends;
//  - high-pass at highPassHz when highPassOn: shape byte 0 set gives an exact
//    edge (bins below it cleared); else a maximally flat slope of order 2,
//    doubled by each of shape bytes 1 and 2.
struct FftBandSettings {
  float lowerEdge = -1.0f;
  float upperEdge = 20000.0f;
  uint8_t frameMode = 0;
  uint8_t highPassOn = 0;
  uint8_t highPassShape[3] = {0, 0, 0};
  float highPassHz = 0.0f;

  bool operator==(const FftBandSettings&) const = default;
};

constexpr float kNoLowPass = 100000.0f;

// Short-time FFT object. Built with all arguments 0 it owns no buffers and
// works in the bound workspace; a negative sizeCode -n gives it buffers for
// frames of 2^n points: the sample-run input, output ring and frame history,
// and bufferCount spectrum rows (at most 3) for fftBandLimit. modeA, modeB
// and flag are accepted for the callers' argument lists; no behaviour hangs
// on them.
class FftBlock : public ProcessingBlock {
 public:
  explicit FftBlock(int32_t sizeCode = 0, int32_t modeA = 0, int32_t bufferCount = 0,
                    int32_t modeB = 0, int32_t flag = 0);
  ~FftBlock() override;
  FftBlock(const FftBlock&) = delete;
  FftBlock& operator=(const FftBlock&) = delete;

  // Frame step of a sample run: the collected block joins the frame history,
  // the frame is filtered by the band settings and its new part goes to the
  // output ring (overlap-save; pass-through when no workspace is bound).
  void storeHistory() override;

  // Points workspaceBlock, spectrumA and spectrumB into ws->block (all null
  // with no block) and fftWork at ws->work. Works on any block.
  static ProcessingBlock* bindWorkspace(ProcessingBlock* block, const FftWorkspace* ws);
  // channelWork[c] = ws[c].work for the two consecutive entries.
  static ProcessingBlock* bindChannelBuffers(ProcessingBlock* block, const FftWorkspace* ws);

  void setOrder(int32_t order);
  // Order, size and masks, hop = size / hopDivisor, block and ring lengths
  // of the sample run with the ring positions reset.
  void setSize(int32_t order, int32_t extra, int32_t hopDivisor);

  // Both channels of 2^order interleaved pairs into one record per bin
  // k = 0 .. N/2: left re, left im, right re, right im (2N + 4 floats). The
  // bound work area holds the channels meanwhile: order at most 15.
  void forwardStereo(float* spectrum, int32_t order, const float* interleaved);
  // The inverse, scaled by 1/N; the output may be the spectrum's buffer.
  void inverseStereo(const float* spectrum, int32_t order, float* interleaved);
  // Overlap-add of consecutive half-overlapping stereo frames: the inverse
  // of `spectrum` (in its own buffer), each of its 2N floats times `window`
  // (null: 1) plus `offsets` (null: 0); the first N floats plus `carry`
  // (the previous frame's second half) go to `out`, the second N floats
  // become the new carry. N = 2^order pairs; out and carry hold N floats.
  void inverseStereoOverlap(float* spectrum, int32_t order, const float* window,
                            const float* offsets, float* carry, float* out);
  // Band shaping of a record spectrum (forwardStereo layout) of blockSize.
  void processBins(float* spectrum) const;
  // Band shaping of one packed spectrum of blockSize points.
  void processPackedBins(float* packed) const;
  // Gain of bin k of a blockSize-point transform at sampleRate.
  float binGain(int32_t k) const;

  // A block with own buffers for frames of 2^order points (none for order
  // 0), the further 65,568-byte buffer when `extraBuffer`, then
  // setSize(11, 0, hopDivisor) and reset.
  static FftBlock* initWithBuffers(int32_t order, bool extraBuffer, int32_t hopDivisor = 8);

  FftBandSettings band;
  FftBandSettings* settings;    // the record in use; &band unless the owner sets another
  float slopeSize = -1.0f;      // dB, -1: no shallow slope
  float slopePlacement = 0.0f;  // per cent above the cut-off
  int32_t rowCount;             // spectrum rows for fftBandLimit
  int32_t rowFloats;
  int32_t ownOrder;  // frames the own buffers serve; 0 with none
  int32_t rowLastIn[3];
  int32_t rowLastOut[3];
  float* window;  // frame window of the sine-window block, else null
  float* extra;   // the further buffer of initWithBuffers, else null

  // Per-bin gains of processFrameBatch for rows of up to 4,096 points, kept
  // until the band record, rate, size or slope change.
  struct GainKey {
    FftBandSettings band;
    float sampleRate;
    int32_t blockSize;
    float slopeSize;
    float slopePlacement;
    bool operator==(const GainKey&) const = default;
  };
  static constexpr int32_t kCachedGains = kChannelRowStride / 2 + 1;
  // The cached gains of bins 0 .. blockSize / 2, refreshed when stale; null
  // when blockSize is too large for the cache.
  const float* cachedBinGains();
  GainKey gainKey{};
  bool gainsValid = false;
  float gains[kCachedGains];
};

// Stereo band split on interleaved frames of N = blockSize pairs: one real
// FFT of the 2N interleaved values (the sum of the channels sits in the bins
// below N/2, their difference mirrored above), shaped by the band-edge
// record at the block's rate, inverse FFT times 1/2N. The low part keeps the
// bins below lowerEdge and falls linearly to 0 at upperEdge; the high part
// is its complement, so low + high = the signal. Needs the bound work area.
// analyzeBlock: low part of `in` into `out` (out may be in).
void analyzeBlock(FftBlock* block, const float* in, float* out);
inline void analyzeBlock(FftBlock* block, float* buffer) { analyzeBlock(block, buffer, buffer); }
// runFrame with mode 3: high part of `in` into `out`; in is not changed.
// With the record's frameMode on, mode 3 instead filters `in` frame by frame
// (blockSize pairs a frame: forwardStereo, processBins, inverseStereo) into
// `spare` (2n floats) and leaves `out` alone. Other modes copy the input.
void runFrame(FftBlock* block, const FftWorkspace* ws, float* spare, const float* in, float* out,
              int32_t n, int32_t mode);
// The band split in place: the buffer becomes its own high part.
void runFrameVariant(FftBlock* block, const FftWorkspace* ws, float* buffer, int32_t n);

// Filters each channel row (rows 4,224 floats apart, blockSize points each)
// in place: forward FFT, band shaping, inverse FFT times 1/N; ascending order
// when *toggle is 0, descending when 1, then flips *toggle.
void processFrameBatch(FftBlock* block, const FftWorkspace* ws, float* rows, int32_t count,
                       uint8_t* toggle);

// Band limit between FFT sizes through spectrum row `slot` of the block:
// forward 2^n points of in, bins from 2^(n-1) - 1 up to 2^(m-1) cleared,
// inverse 2^m points into out times 1/2^m (m >= n; with m = n + 2 the output
// is the input at four times the rate and a quarter of the amplitude).
// Nothing beyond the binding when slot is not below the block's row count.
void fftBandLimit(FftBlock* block, const FftWorkspace* ws, const float* in, int32_t n, float* out,
                  int32_t m, int32_t slot);

// Converts a block of 2^srcOrder samples to 2^dstOrder samples at the same
// duration: forward transform, bins below cutoff x 2^srcOrder kept (cutoff a
// fraction of the source rate), inverse transform, amplitude kept. `first`
// lends its work area, `second` its work area for the spectrum; both must be
// bound. src and dst may be the same block.
void fftConvertBlock(FftBlock* first, FftBlock* second, const float* src, int32_t srcOrder,
                     float cutoff, float* dst, int32_t dstOrder);

// Four-times upsampling of one frame in place: the frame's 2^order samples
// become 4 x 2^order samples at a quarter of the amplitude. The frame holds
// 4N + 8 floats; work is an FFT work area.
void fftLowPass(int32_t order, float* work, float* frame);

// Zero padding of an (n + 2)-float spectrum for an inverse of k n points:
// floats n + 2 .. k n + 1 cleared. The vector form clears in groups of four up
// to float k n + 7 (the buffer holds k n + 8 floats).
void clearSpectrumTail(int32_t n, int32_t k, float* spectrum, bool vectorForm);
// The form the process-wide vector switch selects.
void clearSpectrumTail(int32_t n, int32_t k, float* spectrum);

// Copies n stereo bin records (4 floats each) and clears the next one.
void copyBins(int32_t n, const float* source, float* destination);

// Floats of a pair's scratch: a scratch-pool buffer, or a block zero-padded
// to twice its transform when that is larger (up to the largest transform).
inline constexpr int32_t kFftPairScratchFloats = kScratchFloats > (1 << kFftMaxOrder)
                                                     ? kScratchFloats
                                                     : (1 << kFftMaxOrder);

// The input-preparation pair of a processing thread: two spectrum areas, a
// companion 8,192-point block on the workspace, two transform objects for
// fftConvertBlock with their own work areas, a cached set-up with its size
// and a transform work area of kFftWorkBytes (made with the pair, so no
// block allocates).
struct FftBlockPair {
  float* spectra[2];
  FftBlock* companion;
  float* scratch;  // kFftPairScratchFloats
  FftBlock* transforms[2];
  FftSetup* setup;
  int32_t setupSize;
  float* work;
  int32_t workBytes;

  ~FftBlockPair();
  // The cached set-up of a size (only sizes made at start-up); null for others.
  FftSetup* setupForSize(int32_t size);
  static void* operator new(size_t size);
  static void operator delete(void* pair);
};

FftBlockPair* initFftBlockPair(const FftWorkspace* ws);

// 8,192-point block with hop 4,096 and the sine window
// sqrt((1 - cos(2 pi (k + 0.5) / 8192)) / 2) in `window`, on the workspace.
FftBlock* initSineWindowFftBlock(const FftWorkspace* ws);

}  // namespace quillon
