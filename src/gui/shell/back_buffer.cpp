/*
 * Holds a window's 32-bit pixels, a 16-bit copy for depths below 24, and for each row one dirty
 * span with an exclusive end. resize sets up the blocks and marks everything dirty, markDirty
 * widens the spans, and resetDirty empties them again. convertTo16 brings the 16-bit copy up to
 * date for an area.
 */
#include "gui/shell/back_buffer.h"

#include <algorithm>
#include <cstring>

#include "dsp/aligned.h"

namespace quillon {

namespace {

template <class T>
T* allocateArray(int64_t count, const char* label) {
  return static_cast<T*>(alignedAlloc(static_cast<size_t>(count) * sizeof(T), label));
}

// Nulls the pointer as well, because resize and convertTo16 test it to learn whether the block
// exists.
template <class T>
void release(T*& block) {
  alignedFree(block);
  block = nullptr;
}

}  // namespace

BackBuffer::~BackBuffer() { releaseAll(); }

void BackBuffer::releaseAll() {
  release(pixels_);
  release(pixels16_);
  release(rowDirty_);
  release(rowFirstX_);
  release(rowEndX_);
  pixelCapacity_ = rowCapacity_ = 0;
  width_ = height_ = 0;
  firstDirtyRow_ = dirtyRowEnd_ = 0;
  clip = Rect{};
}

// A size out of range changes nothing, while a failed allocation drops all blocks and leaves a 0 x
// 0 buffer. Blocks only grow: going from 1920 x 1080 to 1280 x 720 and back allocates nothing.
bool BackBuffer::resize(int32_t width, int32_t height) {
  if (width < 1 || width > kMaxWidth || height < 1 || height > kMaxHeight) return false;
  const int64_t count = int64_t{width} * height;  // at most 829,440,000: fits int32
  bool replaced = false;
  if (count > pixelCapacity_) {
    release(pixels_);
    release(pixels16_);
    pixels_ = allocateArray<uint32_t>(count, "back buffer");
    if (depth_ < 24) pixels16_ = allocateArray<uint16_t>(count, "16-bit back buffer");
    if (!pixels_ || (depth_ < 24 && !pixels16_)) {
      releaseAll();
      return false;
    }
    pixelCapacity_ = static_cast<int32_t>(count);
    replaced = true;
  }
  if (height > rowCapacity_) {
    release(rowDirty_);
    release(rowFirstX_);
    release(rowEndX_);
    rowDirty_ = allocateArray<uint8_t>(height, "dirty rows");
    rowFirstX_ = allocateArray<int32_t>(height, "dirty row starts");
    rowEndX_ = allocateArray<int32_t>(height, "dirty row ends");
    if (!rowDirty_ || !rowFirstX_ || !rowEndX_) {
      releaseAll();
      return false;
    }
    rowCapacity_ = height;
  }
  // Rows follow each other without padding, so a new width moves every row's start and old pixels
  // would show up sheared. An unchanged size keeps its picture.
  if (replaced || width != width_ || height != height_) {
    std::memset(pixels_, 0, static_cast<size_t>(count) * sizeof(uint32_t));
    if (pixels16_) std::memset(pixels16_, 0, static_cast<size_t>(count) * sizeof(uint16_t));
  }
  width_ = width;
  height_ = height;
  clip = Rect{0, width, 0, height};
  // Also gives newly allocated row arrays their first spans, which markDirty's minimum and maximum
  // build on.
  markAllDirty();
  return true;
}

bool BackBuffer::setDepth(int32_t depth) {
  if (depth < kMinDepth) return false;
  if (depth == depth_) return true;
  release(pixels16_);
  depth_ = depth;
  if (depth < 24 && pixelCapacity_ > 0) {
    // Sized by the capacity, not the current size, because a later resize within that capacity
    // does not allocate this block again.
    pixels16_ = allocateArray<uint16_t>(pixelCapacity_, "16-bit back buffer");
    if (!pixels16_) return false;
    std::memset(pixels16_, 0, static_cast<size_t>(pixelCapacity_) * sizeof(uint16_t));
  }
  return true;
}

void BackBuffer::markAllDirty() {
  for (int32_t y = 0; y < height_; ++y) {
    rowDirty_[y] = 1;
    rowFirstX_[y] = 0;
    rowEndX_[y] = width_;
  }
  firstDirtyRow_ = 0;
  dirtyRowEnd_ = height_;
}

void BackBuffer::markDirty(const Rect& inclusive) {
  // One column and one row past the rectangle's end are part of it.
  auto clampTo = [](int64_t v, int32_t limit) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, limit));
  };
  const int32_t xa = clampTo(inclusive.x0, width_);
  // Widened to 64 bits before adding 1, so the largest int32 end cannot overflow.
  const int32_t xb = clampTo(int64_t{inclusive.x1} + 1, width_);
  const int32_t ya = clampTo(inclusive.y0, height_);
  const int32_t yb = clampTo(int64_t{inclusive.y1} + 1, height_);
  if (xa >= xb || ya >= yb) return;
  for (int32_t y = ya; y < yb; ++y) {
    rowDirty_[y] = 1;
    // A row has a single span: columns 10 to 20 and then 700 to 710 leave 10 to 711, the gap
    // included.
    rowFirstX_[y] = std::min(rowFirstX_[y], xa);
    rowEndX_[y] = std::max(rowEndX_[y], xb);
  }
  dirtyRowEnd_ = std::max(dirtyRowEnd_, yb);
  firstDirtyRow_ = std::min(firstDirtyRow_, ya);
}

void BackBuffer::resetDirty() {
  // Rows outside these bounds are already empty, since marking a row also widens the bounds over
  // it.
  for (int32_t y = std::max(firstDirtyRow_, 0); y < std::min(dirtyRowEnd_, height_); ++y) {
    rowDirty_[y] = 0;
    // An empty span starts at the width and ends at 0, so the next mark replaces both values.
    rowFirstX_[y] = width_;
    rowEndX_[y] = 0;
  }
  firstDirtyRow_ = height_;
  dirtyRowEnd_ = 0;
}

// The area's ends are exclusive here, unlike those markDirty takes.
void BackBuffer::convertTo16(const Rect& area) {
  if (!pixels16_ || depth_ >= 24) return;
  const int32_t x0 = std::max(area.x0, 0), x1 = std::min(area.x1, width_);
  const int32_t y0 = std::max(area.y0, 0), y1 = std::min(area.y1, height_);
  const bool depth16 = depth_ == 16;
  for (int32_t y = y0; y < y1; ++y) {
    const uint32_t* from = pixels_ + static_cast<std::ptrdiff_t>(y) * width_;
    uint16_t* to = pixels16_ + static_cast<std::ptrdiff_t>(y) * width_;
    if (depth16) {
      for (int32_t x = x0; x < x1; ++x) {
        const uint32_t p = from[x];
        // Five bits of red, six of green, five of blue: 0xFF8040 becomes 0xFC08.
        to[x] = static_cast<uint16_t>((p >> 8 & 0xF800u) | (p >> 5 & 0x07E0u) | (p >> 3 & 0x001Fu));
      }
    } else {
      for (int32_t x = x0; x < x1; ++x) {
        const uint32_t p = from[x];
        // Five bits each with the top bit clear: 0xFF8040 becomes 0x7E08.
        to[x] = static_cast<uint16_t>((p >> 9 & 0x7C00u) | (p >> 6 & 0x03E0u) | (p >> 3 & 0x001Fu));
      }
    }
  }
}

}  // namespace quillon
