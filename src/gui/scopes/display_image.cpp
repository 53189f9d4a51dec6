#include "gui/scopes/display_image.h"

#include <algorithm>
#include <cstdio>

#include "gui/draw/canvas.h"
#include "gui/toolkit/display_slot_table.h"
#include "params/displays/canvas.h"

namespace quillon {

DisplayImage::~DisplayImage() { releaseDisplaySlot(*this); }

void releaseDisplaySlot(DisplayImage& image) {
  image.pixels = nullptr;
  if (image.slot >= 0) displaySlotTable().giveBack(image.slot);
}

float* DisplayMap::acquire(uint32_t count) {
  data = static_cast<float*>(displaySlotTable().acquireWords(slot, count));
  return data;
}

void DisplayMap::release() {
  data = nullptr;
  if (slot >= 0) displaySlotTable().giveBack(slot);
}

void DisplayImage::acquire() {
  computed = 0;
  fullRedraw = 1;
  // A size from a damaged layout must not take the machine's memory: the
  // web canvases' limits bound the window's pictures too.
  if (width > kMaxCanvasWidth || height > kMaxCanvasHeight) {
    releaseDisplaySlot(*this);
    return;
  }
  const uint32_t count = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  pixels = static_cast<uint32_t*>(displaySlotTable().acquireWords(slot, count));
  if (pixels == nullptr) std::fprintf(stderr, "Memory allocation of size %u failed.\n", count * 4u);
}

void DisplayImage::setWanted(bool on) {
  wanted = on;
  if (on) {
    if (slot < 0 && width > 0 && height > 0) acquire();
  } else if (slot >= 0) {
    releaseDisplaySlot(*this);
  }
}

void DisplayImage::resize(int32_t newWidth, int32_t newHeight) {
  if (newWidth <= 0 || newHeight <= 0) return;
  if (newWidth == width && newHeight == height) return;
  width = newWidth;
  height = newHeight;
  if (wanted) {
    acquire();
  } else {
    // A hidden display still learns its size, so that showing it takes a
    // block of the size it now has.
    computed = 0;
    fullRedraw = 1;
  }
}

void DisplayImage::blit(Canvas& canvas, int32_t x, int32_t y) const {
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  const Rect area{x, x + width, y, y + height};
  const Rect saved = canvas.intersectClip(area);
  const Rect& c = canvas.clip;
  if (!c.empty()) {
    for (int32_t row = c.y0; row < c.y1; ++row) {
      const uint32_t* from = pixels + static_cast<int64_t>(row - y) * width + (c.x0 - x);
      std::copy(from, from + (c.x1 - c.x0),
                canvas.pixels + static_cast<int64_t>(row) * canvas.stride + c.x0);
    }
  }
  canvas.clip = saved;
}

void DisplayImage::drawScaleLines(bool light, float y) {
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  const int32_t h = height;
  const int32_t rows[3] = {static_cast<int32_t>(y + 0.5f),
                           static_cast<int32_t>(static_cast<float>(h - 1) - y + 0.5f),
                           static_cast<int32_t>(0.5f + static_cast<float>(h - 1) * 0.5f)};
  for (int32_t r : rows) {
    // The caller keeps y inside the picture; a torn value must still not
    // write outside it.
    if (r < 0 || r >= h) continue;
    uint32_t* p = row(r);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (p[x] >> shift) & 0xFFu;
        out |= (light ? std::min(c, 170u) : std::max(c, 85u)) << shift;
      }
      p[x] = out;
    }
  }
}

}  // namespace quillon
