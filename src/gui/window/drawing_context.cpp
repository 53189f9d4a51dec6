/*
 * Builds and frees the zeroed, aligned table block the scope drawing reads, and manages the
 * envelope arrays that hang off it. create fills the level table and then the schemes, after which
 * scheme 20 has two of its slots overwritten, so that order matters. resizeScopeBuffer later
 * replaces the envelope arrays when they are too small and marks a column empty. destroy frees
 * what the block owns before the block itself.
 */
#include "gui/window/drawing_context.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "dsp/aligned.h"
#include "gui/draw/colour_channel.h"
#include "gui/scopes/scope_scratch.h"
#include "params/displays/subpixel_kernel.h"

namespace quillon {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Schemes that are one colour over every level.
struct SingleColour {
  int32_t scheme;
  uint32_t rgb;
};
constexpr SingleColour kSingleColours[] = {{0, 0x302020},  {1, 0xFF2020},  {5, 0x808080},
                                           {21, 0x404040}, {22, 0xFFFF20}, {24, 0x404040},
                                           {30, 0x0000FF}};

// The far ends of the ramp schemes, by scheme number modulo 8: the ramp
// runs from a dark shade of the colour at level 0 to the colour at 255.
constexpr uint32_t kRampColours[8] = {0x20FF20, 0x2080FF, 0xFF8000, 0xFFFFFF,
                                      0x80FF80, 0x8080FF, 0x20FFFF, 0xFF20FF};

// Integer interpolation per channel, exact at both ends. For 0x20FF20 the ramp starts at 0x041F04,
// so green at level 128 is 31 + 224 * 128 / 255 = 143.
uint32_t rampEntry(uint32_t from, uint32_t to, int32_t i) {
  uint32_t out = kOpaque;
  for (int shift : {16, 8, 0}) {
    const int32_t a = static_cast<int32_t>(colourChannel(from, shift));
    const int32_t b = static_cast<int32_t>(colourChannel(to, shift));
    out |= static_cast<uint32_t>(a + (b - a) * i / 255) << shift;
  }
  return out;
}

void fillScheme(DrawingContext::Scheme& s, int32_t m) {
  uint32_t single = 0;
  bool isSingle = false;
  for (const SingleColour& c : kSingleColours) {
    if (c.scheme == m) {
      single = c.rgb;
      isSingle = true;
    }
  }
  for (int32_t i = 0; i < 256; ++i) {
    if (isSingle) {
      s.palette[i] = kOpaque | single;
    } else if (m == 23) {
      // Bands of 16 levels: 0 to 15 take the first colour, 16 to 31 the second, and so on.
      s.palette[i] = kOpaque | ((i / 16) % 2 == 0 ? 0xFFC020u : 0xFF4020u);
    } else {
      const uint32_t to = kRampColours[m % 8];
      s.palette[i] = rampEntry((to >> 3) & 0x1F1F1F, to, i);
    }
  }
  if (m == 26) return;  // its two further slots are the drawing code's own
  for (int32_t i = 0; i < 256; ++i) {
    // The mask drops the bit each channel shifts into its neighbour: 0xFF302020 becomes 0x181010.
    s.dimmed[i] = (s.palette[i] >> 1) & 0x7F7F7F;
    s.grid[i] = kOpaque | schemeGridColour(m);
  }
}

void fillConstant(uint32_t* slot, uint32_t value) {
  for (int32_t i = 0; i < 256; ++i) slot[i] = value;
}

void releaseEnvelopes(DrawingContext::Envelopes& e) {
  for (float*& array : e.arrays) {
    alignedFree(array);
    array = nullptr;
  }
  e.capacity = 0;
}

}  // namespace

uint32_t schemeGridColour(int32_t m) {
  switch (m) {
    case 5:
    case 7:
    case 8:
    case 12:
    case 14:
    case 15:
    case 17:
    case 18:
      return 0xC0C0C0;
    case 21:
      return 0xF0F0F0;
    case 24:
      return 0x00F000;
    default:
      return 0x404040;
  }
}

DrawingContext* DrawingContext::create() {
  void* memory = alignedAlloc(sizeof(DrawingContext), "drawing tables");
  if (memory == nullptr) return nullptr;
  // Zeroing leaves the envelope capacity at 0, so the first resizeScopeBuffer allocates.
  std::memset(memory, 0, sizeof(DrawingContext));
  auto* block = static_cast<DrawingContext*>(memory);
  // Amplitude 0 has no logarithm, so level 0 is pinned at -80 dB / 45. Entry 128 comes out as 0
  // and entry 129 just above it.
  block->levels[0] = -16.0f / 9.0f;
  for (int32_t k = 1; k < kLevels; ++k) {
    const double amplitude = k / 128.0;
    block->levels[k] = static_cast<float>(2.0 / 9.0 * std::log10(amplitude * amplitude));
  }
  for (int32_t m = 0; m < kSchemes; ++m) fillScheme(block->schemes[m], m);
  // Must follow the loop above, which gives scheme 20 the ordinary ramp slots; its palette keeps
  // that ramp.
  fillConstant(block->schemes[20].dimmed, 0xFF4040);
  fillConstant(block->schemes[20].grid, 0x808080);
  std::memcpy(block->subpixelKernel, kSubpixelKernel, sizeof kSubpixelKernel);
  return block;
}

void DrawingContext::destroy(DrawingContext* block) {
  if (block == nullptr) return;
  releaseEnvelopes(block->envelopes);
  releaseScopeScratch(block);
  alignedFree(block);
}

bool DrawingContext::resizeScopeBuffer(int32_t first, int32_t end, bool all) {
  // A column takes four pairs, or eight floats. With end = 99 this is 404 pairs, 3,232 bytes an
  // array; the 64-bit sum cannot overflow.
  const int64_t needed = (int64_t{end} + 2) * 4;
  if (needed > envelopes.capacity) {
    // Old contents are not carried over: growing loses every column already filled, in all three
    // arrays.
    releaseEnvelopes(envelopes);
    if (needed >= kMaxEnvelopePairs) {
      std::fprintf(stderr, "Memory allocation of size %lld failed.\n",
                   static_cast<long long>(needed * 8));
      return false;
    }
    const size_t bytes = static_cast<size_t>(needed) * 2 * sizeof(float);
    for (float*& array : envelopes.arrays) {
      array = static_cast<float*>(alignedAlloc(bytes, "scope envelopes"));
      if (array == nullptr) {
        releaseEnvelopes(envelopes);
        return false;
      }
      std::memset(array, 0, bytes);
    }
    envelopes.capacity = static_cast<int32_t>(needed);
  }
  // The empty envelope: any sample narrows it.
  for (int32_t a = 0; a < (all ? 3 : 1); ++a) {
    float* pairs = envelopes.arrays[a] + int64_t{first} * 8;
    // The fifth pair is the first of the next column, which the two spare columns in the size
    // leave room for even when first equals end.
    for (int32_t p = 0; p < 5; ++p) {
      pairs[2 * p] = 10000000.0f;
      pairs[2 * p + 1] = -10000000.0f;
    }
  }
  return true;
}

}  // namespace quillon
