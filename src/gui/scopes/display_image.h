#pragma once

#include <cstdint>

namespace quillon {

struct Canvas;

// The cached picture of a meter or scope: ARGB pixels (row-major, stride =
// width) borrowed from the process's display-slot table while the widget
// is shown, so a frame allocates nothing and hidden pages hold no memory.
// `draw` only copies the picture while `computed` is set.
class DisplayImage {
 public:
  DisplayImage() = default;
  virtual ~DisplayImage();
  DisplayImage(const DisplayImage&) = delete;
  DisplayImage& operator=(const DisplayImage&) = delete;

  // Showing takes a zeroed block of width x height words when none is held
  // and the size is positive (computed 0, fullRedraw 1); hiding gives the
  // block back. The flag follows the widget's visibility.
  void setWanted(bool wanted);
  // The content size changed: another positive size is taken (a wanted
  // image takes a block of it through its held slot) and the picture must
  // be redrawn. A size of 0 in either direction keeps the old block and size.
  void resize(int32_t newWidth, int32_t newHeight);
  // Copies the picture with its top-left at (x, y), inside the canvas clip
  // (a plain copy; nothing without pixels).
  void blit(Canvas& canvas, int32_t x, int32_t y) const;
  // Tints the guide rows y, (height - 1) - y and the centre row: every
  // colour channel at most 170 on a light background, at least 85 on a
  // dark one, alpha opaque. The caller keeps y inside [0, height - 1].
  void drawScaleLines(bool light, float y);

  bool holdsBlock() const { return slot >= 0; }
  uint32_t* row(int32_t y) { return pixels + static_cast<int64_t>(y) * width; }

  uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t slot = -1;
  uint8_t computed = 0;
  uint8_t fullRedraw = 1;
  uint8_t wanted = 0;

 protected:
  // Takes a block of the current size through the held slot.
  void acquire();
};

// Gives the image's block back to the table: pixels become null, the slot
// -1. An image without a slot leaves the table untouched.
void releaseDisplaySlot(DisplayImage& image);

// A pooled working map of a display (a scope's column or history state),
// borrowed from the slot table like an image's block and given back when
// the display goes or no longer needs it.
struct DisplayMap {
  DisplayMap() = default;
  ~DisplayMap() { release(); }
  DisplayMap(const DisplayMap&) = delete;
  DisplayMap& operator=(const DisplayMap&) = delete;

  // `count` zeroed floats through the held slot; null when refused.
  float* acquire(uint32_t count);
  // Data null; the slot back to the table when one is held.
  void release();

  float* data = nullptr;
  int32_t slot = -1;
};

// The float layer of an anti-aliased curve: one float of coverage per pixel
// while the curve is plotted, then premultiplied ARGB of the curve colour
// in place (`resolveLayer`), blended over the main image.
class AntiAliasLayer : public DisplayImage {
 public:
  float* coverage() { return reinterpret_cast<float*>(pixels); }
};

}  // namespace quillon
