#include "gui/scopes/scope_scratch.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "dsp/aligned.h"
#include "gui/draw/canvas.h"
#include "params/displays/canvas.h"
#include "params/displays/scopes.h"

namespace quillon {

namespace {

// Grows one buffer to `want` floats, zeroed; a failed allocation leaves it
// null with capacity 0 (alignedAlloc prints the message).
void grow(float*& buffer, int32_t& capacity, int32_t want) {
  if (capacity >= want && buffer != nullptr) return;
  alignedFree(buffer);
  buffer = static_cast<float*>(alignedAlloc(static_cast<size_t>(want) * sizeof(float)));
  capacity = buffer != nullptr ? want : 0;
  if (buffer != nullptr) std::memset(buffer, 0, static_cast<size_t>(want) * sizeof(float));
}

void copyOrClear(float* out, const float* from, int32_t count) {
  if (from != nullptr)
    std::memcpy(out, from, static_cast<size_t>(count) * sizeof(float));
  else
    std::memset(out, 0, static_cast<size_t>(count) * sizeof(float));
}

}  // namespace

ScopeScratch::~ScopeScratch() {
  alignedFree(bufferA);
  alignedFree(bufferB);
}

bool ensureAntiAliasBuffers(ScopeScratch& scratch, int32_t n, bool both) {
  ++scratch.useCount;
  const int32_t want = grownScopeCapacity(n);
  grow(scratch.bufferA, scratch.capacityA, want);
  if (both) grow(scratch.bufferB, scratch.capacityB, want);
  return scratch.bufferA != nullptr && (!both || scratch.bufferB != nullptr);
}

namespace {

// One scratch per drawing context (per window), made by its first scope
// draw on the window's GUI thread; a canvas without a context (a test's
// back buffer) shares the thread's own.
std::map<const DrawingContext*, ScopeScratch>& scratches() {
  thread_local std::map<const DrawingContext*, ScopeScratch> all;
  return all;
}

}  // namespace

ScopeScratch& scopeScratchFor(const Canvas& canvas) { return scratches()[canvas.ctx]; }

void releaseScopeScratch(const DrawingContext* context) { scratches().erase(context); }

void copyPeakCentredWindow(const PDcWave& param, float* outA, float* outB, float* outC,
                           int32_t count, int32_t* outFlag) {
  *outFlag = 0;
  if (count <= 0) return;
  const int32_t filled = param.count != nullptr ? std::max(*param.count, 0) : 0;
  const int32_t half = count / 2;
  // The arrays are written without a lock; a torn length must not move the
  // window off their ends.
  const int32_t last = std::max(filled - count, 0);
  const int32_t start = std::clamp(param.peakCentre(half) - half, 0, last);
  const auto at = [&](int k) {
    return param.buffers[k] != nullptr && filled >= count ? param.buffers[k] + start : nullptr;
  };
  copyOrClear(outA, at(1), count);
  copyOrClear(outB, at(2), count);
  if (param.mode != 0 && count <= ScopeScratch::kStaging) {
    copyOrClear(outC, at(3), count);
    copyOrClear(outC + ScopeScratch::kStaging, at(4), count);
  }
}

}  // namespace quillon
