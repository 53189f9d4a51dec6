#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// Scratch pool of one processing thread: 94 equal buffers, each room for two
// channel rows of 4,224 floats plus slack. No lock: one thread uses a pool at
// a time. A claim takes the most recently released buffer, else the lowest
// free one; an empty pool reports "claim_ss: result != NULL" and gives null,
// and the caller skips its work for that block.
enum : int32_t {
  kScratchCount = 94,
  kScratchRow = 4224,  // one channel row (the chain's row stride)
  kScratchSlack = 320,
  kScratchFloats = 2 * kScratchRow + kScratchSlack,
};

struct ScratchPool {
  alignas(64) float buffers[kScratchCount][kScratchFloats];
  uint8_t ss_inuse[kScratchCount];
  int32_t freedIndexes[kScratchCount];
  int32_t ss_last_freed_index;  // top of freedIndexes, -1 when empty
  // Every buffer below this index is in use: the search for the lowest free
  // one starts here (a release lowers it, emptying the pool sets it to 0).
  int32_t lowestMaybeFree;
  int32_t max_ss;
  int32_t lastWord;
  // A buffer's floats are set to -1.0 when it is first claimed, not at
  // construction: the pages of buffers no block claims (most of the 94, and
  // all of them on a path that runs no blocks) never become resident.
  uint8_t filled[kScratchCount];

  // Stack entries -1, flags clear, top -1; every float reads -1.0 when its
  // buffer is first claimed.
  ScratchPool();
};

float* claim_ss(ScratchPool* pool, const char* label = nullptr);

// Marks every buffer free and the release stack empty (the start of a
// block: what the block before claimed is no longer held).
void emptyScratchPool(ScratchPool* pool);

// Gives the buffer in *slot back and sets *slot to null. A pointer that is not
// one of the pool's buffers, a buffer not in use and a full stack are
// reported and change nothing in the pool.
void release_ss(ScratchPool* pool, float** slot);

// Claim for one scope: released on every exit. `buffer` is null when the pool
// was empty; the holder then skips its work.
class ScratchClaim {
 public:
  explicit ScratchClaim(ScratchPool* pool) : pool_(pool), buffer_(claim_ss(pool)) {}
  ~ScratchClaim() {
    if (buffer_) release_ss(pool_, &buffer_);
  }
  ScratchClaim(const ScratchClaim&) = delete;
  ScratchClaim& operator=(const ScratchClaim&) = delete;
  float* get() const { return buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }

 private:
  ScratchPool* pool_;
  float* buffer_;
};

// Large float buffer of a frame object: float area, a header with a check
// word, a side area and an in-use byte (4,329,536 bytes in all).
enum : int32_t {
  kBigFloatCount = 1081344,
  kBigSideFloats = 1024,
  kBigCheckWord = 0x4321,
};

struct alignas(64) BigFloatBuffer {
  float data[kBigFloatCount];
  int32_t check;
  int32_t headerSpare[7];
  float side[kBigSideFloats];
  std::atomic<uint8_t> inUse;

  BigFloatBuffer();
};

// Marks the buffer in use and returns its float area ("claimbigf: in use!"
// when it already was; the area is returned all the same).
float* claimbigf(BigFloatBuffer* buffer);

// "releasebigf: not in use!" / "releasebigf: Data corrupted (0x4321)".
void releasebigf(BigFloatBuffer* buffer);

}  // namespace quillon
