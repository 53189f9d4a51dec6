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

// The processing side rewrites the arrays as they are read: point by point,
// as the parameter reads them.
void copyOrClear(float* out, const PDcWave& param, int32_t buffer, int32_t start, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = param.pointAt(buffer, start + i);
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
// draw; a canvas without a context (a test's back buffer) shares one. Draws
// run on the GUI loop thread; a window frees its context after its loop
// ended, from whichever thread closes it.
std::map<const DrawingContext*, ScopeScratch>& scratches() {
  static std::map<const DrawingContext*, ScopeScratch> all;
  return all;
}

}  // namespace

ScopeScratch& scopeScratchFor(const Canvas& canvas) { return scratches()[canvas.ctx]; }

void releaseScopeScratch(const DrawingContext* context) { scratches().erase(context); }

void copyPeakCentredWindow(const PDcWave& param, float* outA, float* outB, float* outC,
                           int32_t count, int32_t* outFlag) {
  *outFlag = 0;
  if (count <= 0) return;
  const int32_t filled = param.filledLength();
  const int32_t half = count / 2;
  // The arrays are written without a lock; a torn length must not move the
  // window off their ends (a window longer than the arrays reads as zeros).
  const int32_t last = std::max(filled - count, 0);
  const int32_t start = filled >= count ? std::clamp(param.peakCentre(half) - half, 0, last) : 0;
  const int32_t shown = filled >= count ? count : 0;
  const auto copy = [&](float* out, int32_t buffer) {
    copyOrClear(out, param, buffer, start, shown);
    std::fill(out + shown, out + count, 0.0f);
  };
  copy(outA, 1);
  copy(outB, 2);
  if (param.mode != 0 && count <= ScopeScratch::kStaging) {
    copy(outC, 3);
    copy(outC + ScopeScratch::kStaging, 4);
  }
}

}  // namespace quillon
