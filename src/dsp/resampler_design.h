#pragma once

// A windowed-sinc sample-rate converter: a FIFO of stereo frames read by
// interpolation at a fixed step. The device targets' rate following steers
// its step (audio_io/rate_follow.h); the loudness meters convert their input
// to 48 kHz through it. Designing the window allocates nothing but may take a
// thousand cosines; writing and reading allocate nothing, take no lock and
// give the same bits on x86-64 and 32-bit ARM.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillon {

// The FIFO: frames written and not yet consumed; indexes wrap at its size.
inline constexpr int32_t kResamplerFifoFrames = 32768;
// The output side produces its frames in pieces of at most this many.
inline constexpr int32_t kResamplerPieceFrames = 128;
// Taps on each side of the centre are limited to this many.
inline constexpr int32_t kResamplerMaxHalfLength = 511;
// Window entries kept per design (2h + 1 are used, at most 1023).
inline constexpr int32_t kResamplerWindowEntries = 1024;
// The sinc table: 256 entries per unit of the argument, for arguments from
// -1032 to just below 1032; the value at argument 0 is at kSincCentre.
inline constexpr int32_t kSincStepsPerUnit = 256;
inline constexpr int32_t kSincTableEntries = 528384;
inline constexpr int32_t kSincCentre = 264192;
// The same entries by phase: row r holds entries r, r + 256, r + 512, ...
// (kSincPhaseRow per row, the last one past the table's end 0), so that the
// taps of a frame at a cut-off of 1, whose arguments lie whole units apart,
// read one row in order instead of gathering across the table.
inline constexpr int32_t kSincPhaseRow = kSincTableEntries / kSincStepsPerUnit + 1;

// One converter: its window, the FIFO with its indexes and the step at which
// it is read. The sinc table does not depend on the design, so every design
// points at the one process-wide table (sharedSincTable); the window, which
// depends on the half length, is the design's own.
struct alignas(64) ResamplerDesign {
  // Window value of tap j at index j, j = 0..2h.
  float window[kResamplerWindowEntries] = {};
  // Output side: the interpolated frames of one piece, the left values in the
  // first kResamplerPieceFrames entries, the right values after them.
  float piece[2 * kResamplerPieceFrames] = {};
  // Interleaved (left, right) frames.
  float fifo[2 * kResamplerFifoFrames] = {};
  int32_t halfLength = 0;              // h, taps on each side of the centre
  float cutoff = 0.0f;                 // c, scale of the sinc argument (1 passes all)
  float step = 0.0f;                   // FIFO frames advanced per produced frame
  int32_t writeIndex = 0;              // next FIFO frame to write, 0..kResamplerFifoFrames - 1
  double readPosition = 0.0;           // position of the next frame to produce, in FIFO frames
  const float* sinc = nullptr;         // the shared sinc table, set by every design
  const float* sincByPhase = nullptr;  // the shared table by phase, likewise
  // readFrames' rows for one frame (the taps' weights, each weight twice,
  // a run of the FIFO across its end): here rather than on the reader's
  // stack, which may be a small one (the collect thread's 64 KB feeds the
  // loudness meter's converter).
  alignas(64) float readWeights[kResamplerWindowEntries] = {};
  alignas(64) float readPairs[2 * kResamplerWindowEntries] = {};
  alignas(64) float readWrapped[2 * kResamplerWindowEntries] = {};
};

// A new design (zero FIFO, not yet designed), 64-byte aligned. An allocation
// failure prints "Memory allocation of size %d failed.\n" and ends the
// program. Also builds the sinc table when it does not exist yet, so that no
// block ever waits for it.
struct DesignDeleter {
  void operator()(ResamplerDesign* design) const;
};
using ResamplerDesignPtr = std::unique_ptr<ResamplerDesign, DesignDeleter>;
ResamplerDesignPtr createResamplerDesign();

// The process-wide sinc table (kSincTableEntries floats, sin(pi x) / (pi x)
// at x = (index - kSincCentre) / 256, 1 at the centre), built on the first
// call (a few milliseconds) and never freed. Thread-safe.
const float* sharedSincTable();
// The shared sinc table by phase (256 rows of kSincPhaseRow floats: entry
// r + 256 k at r x kSincPhaseRow + k), built with it; thread-safe.
const float* sharedSincPhaseTable();

// Designs the converter from inputRate to outputRate (Hz; valid when both are
// above 0): cut-off ratio min(out/in, 1), step max(in/out, 0.001), half length
// n / cut-off rounded and limited to 1..511 (invalid rates: 1, 1 and n), write
// index and read position 0. With buildTables the window of 2h + 1 taps is
// computed (the sinc table is shared). Not for the audio path: the window costs
// up to a thousand cosines.
void setupResampler(ResamplerDesign& design, int32_t n, bool buildTables, double inputRate,
                    double outputRate);

// Writes frames into the FIFO at the write index and advances it: the left
// values from left[0], left[stride], ..., times gainLeft; the right values
// likewise from right when it is not null (one carried channel otherwise: the
// right values of those frames keep what they held). frames is 0..32,768.
void writeFrames(ResamplerDesign& design, int32_t frames, const float* left, const float* right,
                 ptrdiff_t stride, float gainLeft = 1.0f, float gainRight = 1.0f);
// Frames that can be produced from what the FIFO holds:
// max(trunc(((w - trunc(pos) - h) mod 32768) / step) - 1, 0); 0 while the
// design has no step, and 0 while the distance is 16,384 or more (the read
// side has come closer than h frames to the write index, or passed it).
int32_t producibleFrames(const ResamplerDesign& design);

// Device frames an input target writes for a chunk of n produced frames, so
// that the FIFO holds about one step more than the chunk consumes:
// trunc(step x n - e + 1.5) with e = w - pos - h brought into
// [-16384, 16384].
int32_t framesToTake(const ResamplerDesign& design, int32_t n);

// Produces count frames by interpolation at the read position, advancing it by
// the step per frame (wrapping at the FIFO's size): left[k * stride] and, when
// right is not null, right[k * stride]. The interleaved chunk buffer of an
// input group is (buf, buf + 1, 2); the output side's piece buffer is
// (design.piece, design.piece + kResamplerPieceFrames, 1). An undesigned
// converter (weights summing to 0) produces silence.
void readFrames(ResamplerDesign& design, int32_t count, float* left, float* right,
                ptrdiff_t stride);

}  // namespace quillon
