#pragma once

#include <cstdint>

#include "gui/draw/canvas.h"
#include "gui/draw/rect.h"

namespace quillon {

// The window's back buffer: 32-bit premultiplied pixels (width = stride),
// the 16-bit copy for displays of depth 15 and 16, and the per-row dirty
// spans that say which pixels the next copy to the screen must send.
// Buffers only grow; a smaller window reuses them.
class BackBuffer {
 public:
  static constexpr int32_t kMaxWidth = 38400;
  static constexpr int32_t kMaxHeight = 21600;
  static constexpr int32_t kMinDepth = 15;

  BackBuffer() = default;
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;
  virtual ~BackBuffer();

  // Sizes the buffer to width x height (1..38400 x 1..21600; other sizes
  // are refused and change nothing), clears it when its size changed and
  // marks every row dirty over the full width. False when refused or when
  // memory ran out (then the buffer is empty: 0 x 0, no pixels).
  virtual bool resize(int32_t width, int32_t height);

  // The display's bits per pixel; below 24 a 16-bit copy exists. Depths
  // below 15 are refused.
  virtual bool setDepth(int32_t depth);

  // Marks a widget's dirty rectangle, whose ends x1 and y1 are included,
  // clamped to the buffer.
  void markDirty(const Rect& inclusive);

  // Calls run(y0, y1, x0, x1) for every run of consecutive dirty rows
  // [y0, y1), with the union [x0, x1) of their spans.
  template <class Run>
  void forEachDirtyRun(Run&& run) const;

  // After the dirty spans were copied: nothing is dirty.
  void resetDirty();

  // Writes the area's pixels into the 16-bit copy: 5-6-5 at depth 16,
  // 5-5-5 at depth 15. Nothing without a 16-bit copy.
  void convertTo16(const Rect& area);

  // A canvas over the pixels, clipped to the buffer.
  Canvas canvas() const { return Canvas{pixels_, width_, clip, nullptr}; }

  uint32_t* pixels() const { return pixels_; }
  uint16_t* pixels16() const { return pixels16_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t depth() const { return depth_; }
  int32_t pixelCapacity() const { return pixelCapacity_; }
  int32_t rowCapacity() const { return rowCapacity_; }
  bool rowDirty(int32_t y) const { return rowDirty_[y] != 0; }
  int32_t rowFirstX(int32_t y) const { return rowFirstX_[y]; }
  int32_t rowEndX(int32_t y) const { return rowEndX_[y]; }
  int32_t firstDirtyRow() const { return firstDirtyRow_; }
  int32_t dirtyRowEnd() const { return dirtyRowEnd_; }

  // The region the next repaint draws into: the whole buffer after resize.
  Rect clip;

 private:
  void markAllDirty();
  void releaseAll();

  uint32_t* pixels_ = nullptr;
  uint16_t* pixels16_ = nullptr;
  uint8_t* rowDirty_ = nullptr;
  int32_t* rowFirstX_ = nullptr;
  int32_t* rowEndX_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCapacity_ = 0;
  int32_t rowCapacity_ = 0;
  int32_t firstDirtyRow_ = 0;
  int32_t dirtyRowEnd_ = 0;
  int32_t depth_ = 32;  // until the display is known
};

template <class Run>
void BackBuffer::forEachDirtyRun(Run&& run) const {
  const int32_t end = dirtyRowEnd_ < height_ ? dirtyRowEnd_ : height_;
  for (int32_t y = firstDirtyRow_ < 0 ? 0 : firstDirtyRow_; y < end;) {
    if (!rowDirty_[y]) {
      ++y;
      continue;
    }
    const int32_t first = y;
    int32_t x0 = rowFirstX_[y], x1 = rowEndX_[y];
    for (++y; y < end && rowDirty_[y]; ++y) {
      if (rowFirstX_[y] < x0) x0 = rowFirstX_[y];
      if (rowEndX_[y] > x1) x1 = rowEndX_[y];
    }
    if (x0 < x1) run(first, y, x0, x1);
  }
}

}  // namespace quillon
