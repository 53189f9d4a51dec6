#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// The window's table block for the scope and meter drawing: 121,728 bytes
// in one 64-byte aligned allocation, filled once when the window is made.
// The layout is fixed (the drawing code addresses it by offset):
//   0       head: the column envelopes of the waveform scopes
//   4,160   level table: 130 floats, the level of amplitude k/128 in dB / 45
//   4,736   36 colour schemes of 3,072 bytes: a 256-entry ARGB palette by
//           level, the same at half brightness, then a grid colour
//   115,328 six 1,024-byte tables for the drawing code
//   121,472 the sub-pixel kernel (64 words, params/displays/subpixel_kernel.h)
struct DrawingContext {
  static constexpr int32_t kSchemes = 36;
  static constexpr int32_t kLevels = 130;
  // Pairs of (minimum, maximum) a column envelope array may hold.
  static constexpr int64_t kMaxEnvelopePairs = int64_t{1} << 28;

  struct Envelopes {
    int32_t capacity;  // in (minimum, maximum) pairs
    float* arrays[3];  // each capacity pairs
  };
  struct Scheme {
    uint32_t palette[256];
    uint32_t dimmed[256];  // palette at half brightness, alpha 0
    uint32_t grid[256];
  };

  Envelopes envelopes;
  uint8_t headRest[4160 - sizeof(Envelopes)];
  float levels[kLevels];
  uint8_t levelRest[4736 - 4160 - sizeof(float) * kLevels];
  Scheme schemes[kSchemes];
  uint8_t tables[6][1024];
  uint32_t subpixelKernel[64];

  // Makes and fills a block (null, with "Memory allocation of size %d
  // failed.", when memory is short); release with destroy.
  static DrawingContext* create();
  static void destroy(DrawingContext* block);

  // Before a waveform scope fills columns [first, end] with minima and
  // maxima: grows the three envelope arrays to (end + 2) x 4 pairs when
  // they are smaller (the new arrays zeroed) and resets the five pairs of
  // column `first` of the first array (all three with `all`) to the empty
  // envelope. False when the size is beyond the limit or memory is short
  // (the arrays are then released). The caller passes first <= end.
  bool resizeScopeBuffer(int32_t first, int32_t end, bool all);
};

static_assert(sizeof(DrawingContext) == 121728);
static_assert(offsetof(DrawingContext, levels) == 4160);
static_assert(offsetof(DrawingContext, schemes) == 4736);
static_assert(sizeof(DrawingContext::Scheme) == 3072);
static_assert(offsetof(DrawingContext, tables) == 115328);
static_assert(offsetof(DrawingContext, subpixelKernel) == 121472);

// The grid colour of a scheme (0xC0C0C0 for the light grids, 0xF0F0F0,
// 0x00F000 and 0x404040 for the others).
uint32_t schemeGridColour(int32_t scheme);

}  // namespace quillon
