#pragma once

#include <cstdint>

namespace quillon {

class PDcWave;
struct Canvas;
struct DrawingContext;

// The scope drawing's scratch of one window: two staging areas of 512 floats
// (C and D, the veil curves) and two growable 64-byte aligned float buffers
// shared by the displays, one draw at a time. The buffers only grow, so a
// draw allocates nothing once they reached their size.
struct ScopeScratch {
  static constexpr int32_t kStaging = 512;

  ScopeScratch() = default;
  ~ScopeScratch();
  ScopeScratch(const ScopeScratch&) = delete;
  ScopeScratch& operator=(const ScopeScratch&) = delete;

  float* stagingC() { return staging; }
  float* stagingD() { return staging + kStaging; }

  void* owner = nullptr;
  float staging[2 * kStaging] = {};
  int32_t capacityA = 0;
  int32_t capacityB = 0;
  // Raised by every ensureAntiAliasBuffers; the draw lowers it when done.
  int32_t useCount = 0;
  float* bufferA = nullptr;
  float* bufferB = nullptr;
};

// Grows buffer A (and B with `both`) to n + max(n / 8, 32768) floats, at most
// 7,680,000, zero-filled when (re)allocated; a failed allocation prints its
// message, leaves the buffer null and is tried again next time. Answers
// whether A (with `both`: A and B) exist. Always raises the use count.
bool ensureAntiAliasBuffers(ScopeScratch& scratch, int32_t n, bool both);

// The window's scratch for the canvas being drawn (one per drawing context;
// a canvas without a context gets the GUI thread's own).
ScopeScratch& scopeScratchFor(const Canvas& canvas);
// Frees the scratch of a drawing context that goes (on its GUI thread).
void releaseScopeScratch(const DrawingContext* context);

// A window of `count` points of the slow waveform centred on the largest
// value of its peak-search array (the middle when none is positive): the
// signal into outA, the marks into outB and, in veil mode, the two veil
// curves into outC and outC + 512. *outFlag = 0. count <= 512 and <= the
// parameter's valid length.
void copyPeakCentredWindow(const PDcWave& param, float* outA, float* outB, float* outC,
                           int32_t count, int32_t* outFlag);

}  // namespace quillon
