/*
 * Lends fixed-size float buffers to one thread and guards one large buffer with an atomic flag.
 * Releases push a buffer's index on a stack, claims pop that stack first, and only an empty stack
 * leads to a scan of the in-use flags. Misuse goes to reportAssertion.
 */
#include "dsp/scratch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "runtime/messages.h"

namespace quillon {

static_assert(sizeof(BigFloatBuffer) == 4329536, "big float buffer layout");
static_assert(kScratchFloats * sizeof(float) % 64 == 0, "scratch buffers stay aligned");

ScratchPool::ScratchPool()
    : ss_last_freed_index(-1), lowestMaybeFree(0), max_ss(kScratchCount), lastWord(999999999) {
  std::fill(filled, filled + kScratchCount, uint8_t{0});
  std::fill(ss_inuse, ss_inuse + kScratchCount, uint8_t{0});
  std::fill(freedIndexes, freedIndexes + kScratchCount, -1);
}

namespace {

float* handOut(ScratchPool* pool, int32_t index) {
  pool->ss_inuse[index] = 1;
  float* b = pool->buffers[index];
  // The fill happens once per buffer: emptying the pool keeps this flag, so a buffer claimed again
  // still holds its last user's values.
  if (!pool->filled[index]) {
    std::fill(b, b + kScratchFloats, -1.0f);
    pool->filled[index] = 1;
  }
  return b;
}

}  // namespace

float* claim_ss(ScratchPool* pool, const char* /*label*/) {
  if (pool->ss_last_freed_index >= 0)
    return handOut(pool, pool->freedIndexes[pool->ss_last_freed_index--]);
  // The stack is empty here, so a free index found by the scan cannot also be waiting there to be
  // handed out twice.
  for (int32_t index = pool->lowestMaybeFree; index < pool->max_ss; ++index) {
    if (!pool->ss_inuse[index]) {
      pool->lowestMaybeFree = index + 1;
      return handOut(pool, index);
    }
  }
  reportAssertion("claim_ss: result != NULL");
  return nullptr;
}

// Pointers claimed before this call must not be released after it: the in-use flag may by then
// belong to a new claim of the same buffer.
void emptyScratchPool(ScratchPool* pool) {
  pool->ss_last_freed_index = -1;
  pool->lowestMaybeFree = 0;
  std::memset(pool->ss_inuse, 0, sizeof pool->ss_inuse);
}

void release_ss(ScratchPool* pool, float** slot) {
  float* s = *slot;
  *slot = nullptr;
  ptrdiff_t offset = s - pool->buffers[0];
  int32_t index = -1;
  if (s && offset >= 0 && offset < ptrdiff_t{kScratchCount} * kScratchFloats &&
      offset % kScratchFloats == 0)
    index = static_cast<int32_t>(offset / kScratchFloats);
  if (index < 0) {
    reportAssertion("release_ss: index >= 0 && ss[index] == s");
    return;
  }
  // Pushing a buffer that is not in use would hand it out twice.
  if (!pool->ss_inuse[index]) {
    reportAssertion("release_ss: ss_inuse[index]");
    return;
  }
  if (pool->ss_last_freed_index + 1 >= pool->max_ss) {
    reportAssertion("release_ss: ss_last_freed_index < max_ss");
    return;
  }
  pool->ss_inuse[index] = 0;
  pool->freedIndexes[++pool->ss_last_freed_index] = index;
  if (index < pool->lowestMaybeFree) pool->lowestMaybeFree = index;
}

BigFloatBuffer::BigFloatBuffer() : check(kBigCheckWord), headerSpare{} {
  std::memset(data, 0, sizeof data);
  std::memset(side, 0, sizeof side);
  inUse.store(0);
}

float* claimbigf(BigFloatBuffer* buffer) {
  if (buffer->inUse.exchange(1)) reportAssertion("claimbigf: in use!");
  return buffer->data;
}

void releasebigf(BigFloatBuffer* buffer) {
  if (!buffer->inUse.load()) {
    reportAssertion("releasebigf: not in use!");
    return;
  }
  // The check word lies directly behind data, so a write running past the float area hits it
  // first. The buffer is released even then.
  if (buffer->check != kBigCheckWord) reportAssertion("releasebigf: Data corrupted (0x4321)");
  buffer->inUse.store(0);
}

}  // namespace quillon
