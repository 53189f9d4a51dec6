/*
 * Lowers the sample rate by transforming overlapping blocks of 2,352 input samples and turning the
 * lowest part of each spectrum back into 512 output samples. write fills the input ring and, once
 * a whole block waits, converts one block into the output ring, from which read takes samples. The
 * four counters grow until a clear and are reduced modulo the ring size on use, so written minus
 * read is the fill. Their release and acquire order lets one writing and one reading thread work
 * without locks.
 */
#include "mpx_ip/resampler.h"

#include <algorithm>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "mpx_ip/aligned_object.h"
#include "mpx_ip/tessel_logger.h"

namespace quillon {

namespace tessel {

namespace {

constexpr int32_t kEdge = 588;      // input edge shaped by the long window
constexpr int32_t kOverlap = 128;   // output edge shaped by the short window
constexpr int32_t kShortOrder = 9;  // 512 points

// A cleared aligned block; a failure is reported by the allocator and
// leaves it null.
float* tryFloats(int32_t count, const char* label) {
  const size_t bytes = sizeof(float) * static_cast<size_t>(count);
  auto* p = static_cast<float*>(alignedAlloc(bytes, label));
  if (p) std::memset(p, 0, bytes);
  return p;
}

}  // namespace

Resampler::Resampler(TesselLogger::Logger* logger)
    : logger(logger),
      block(tryFloats(kInputBlock + 2, "Resampler.Block")),
      work(tryFloats(kInputBlock + 2, "Resampler.Work")),
      inRing(tryFloats(kInputRing, "Resampler.InBuffer")),
      outRing(tryFloats(kOutputRing, "Resampler.OutBuffer")),
      longWindows(newAligned<ResamplerWindows<588>>()),
      shortWindows(newAligned<ResamplerWindows<128>>()) {}

Resampler::~Resampler() {
  deleteAligned(shortWindows);
  deleteAligned(longWindows);
  alignedFree(outRing);
  alignedFree(inRing);
  alignedFree(work);
  alignedFree(block);
}

void Resampler::write(const float* samples, int32_t n) {
  if (!inRing) return;
  const uint64_t w = inWritten.load(std::memory_order_relaxed);
  // Samples beyond the free room are dropped from the end of the call; unread ones are not
  // overwritten.
  const uint64_t room = inRead.load(std::memory_order_acquire) + kInputRing - w;
  const int32_t k = static_cast<int32_t>(std::min<uint64_t>(room, static_cast<uint64_t>(n)));
  if (k < n && logger && logger->enabled.load(std::memory_order_relaxed)) {
    logger->log(TesselLogger::kError, "Buffer too full: cannot write %u samples @ %s (writing %u)",
                static_cast<unsigned>(n), "Resampler.InBuffer", static_cast<unsigned>(k));
  }
  const int32_t at = static_cast<int32_t>(w % kInputRing);
  const int32_t first = std::min(k, kInputRing - at);
  std::memcpy(inRing + at, samples, sizeof(float) * first);
  std::memcpy(inRing, samples + first, sizeof(float) * (k - first));
  inWritten.fetch_add(static_cast<uint64_t>(k), std::memory_order_release);
  if (inWritten.load(std::memory_order_relaxed) - inRead.load(std::memory_order_relaxed) <
      kInputBlock)
    return;
  // With a buffer missing nothing is consumed, so the input ring fills and later samples are
  // dropped.
  if (!work || !block || !outRing || !longWindows || !shortWindows) return;
  // At most one block per call, so writes that average more than the hop would fill the ring.
  convertBlock();
}

// One block: window the input edges, keep the spectrum up to the codec
// rate's Nyquist bin, back to time at 512 points, then shape the output
// edges so that consecutive blocks cross-fade to unity. The forward
// transform is unscaled, so 1 / 2,352 keeps the level.
void Resampler::convertBlock() {
  const FftSetup* forward = fftSetupForSize(kInputBlock);
  const FftSetup* back = fftSetupTable[kShortOrder];
  if (!forward || !back) return;
  const uint64_t r = inRead.load(std::memory_order_relaxed);
  const int32_t at = static_cast<int32_t>(r % kInputRing);
  const int32_t first = std::min(kInputBlock, kInputRing - at);
  std::memcpy(block, inRing + at, sizeof(float) * first);
  std::memcpy(block + first, inRing, sizeof(float) * (kInputBlock - first));
  // Moves by the hop, not the block, so the next block reads the tail again. The copy comes first
  // because this frees the slots.
  inRead.fetch_add(kInputHop, std::memory_order_release);
  const float* a = longWindows->a;
  for (int32_t i = 0; i < kEdge; ++i) block[i] *= a[i];
  for (int32_t i = kInputBlock - kEdge; i < kInputBlock; ++i) block[i] *= a[i];

  realFftForward(forward, block, block, work);
  // Bin k sits at 2k and 2k + 1, and index 1 holds the Nyquist value, until here the long
  // transform's. The short transform reads nothing from index 512 up.
  block[1] = block[kOutputBlock];  // bin 256's real part is the short transform's Nyquist
  realFftBackward(back, block, block, work);
  const float scale = 1.0f / kInputBlock;
  const float* x = shortWindows->x;
  rowScale(block, block, scale, kOutputBlock);
  for (int32_t i = 0; i < kOverlap; ++i) block[i] *= x[i];
  for (int32_t i = kOutputBlock - kOverlap; i < kOutputBlock; ++i) block[i] *= x[i];

  const uint64_t w = outWritten.load(std::memory_order_relaxed);
  // Asks for all 512 slots, since the tail is written past the counter. When the ring is full this
  // block is lost, as its input is already consumed.
  if (w + kOutputBlock - outRead.load(std::memory_order_acquire) > kOutputRing) {
    if (logger && logger->enabled.load(std::memory_order_relaxed)) {
      logger->log(TesselLogger::kError,
                  "Buffer too full: cannot write %u samples in sliding window @ %u",
                  static_cast<unsigned>(kOutputBlock), static_cast<unsigned>(w % kOutputRing));
    }
    return;
  }
  for (int32_t i = 0; i < kOutputBlock; ++i) {
    float& slot = outRing[(w + static_cast<uint64_t>(i)) % kOutputRing];
    // The first 128 slots hold the previous block's fading tail and are added to; from 128 on they
    // hold old samples and are replaced.
    slot = i < kOverlap ? slot + block[i] : block[i];
  }
  // The tail stays out of read's reach until the next block has been added to it.
  outWritten.fetch_add(kOutputHop, std::memory_order_release);
}

int32_t Resampler::read(float* out, int32_t max) {
  const uint64_t r = outRead.load(std::memory_order_relaxed);
  const uint64_t available = outWritten.load(std::memory_order_acquire) - r;
  const int32_t n = static_cast<int32_t>(
      std::min<uint64_t>(available, static_cast<uint64_t>(std::min(max, kMaxRead))));
  for (int32_t i = 0; i < n; ++i) out[i] = outRing[(r + static_cast<uint64_t>(i)) % kOutputRing];
  // Comes after the copy, so the converter can't overwrite samples still being read.
  outRead.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
  return n;
}

// The counters are reset one by one, so neither write nor read may run meanwhile. The output ring
// is zeroed because the next block's first 128 samples add to what it holds.
void Resampler::clear() {
  inRead.exchange(0);
  inWritten.exchange(0);
  outRead.exchange(0);
  outWritten.exchange(0);
  if (outRing) std::memset(outRing, 0, sizeof(float) * kOutputRing);
}

}  // namespace tessel

}  // namespace quillon
