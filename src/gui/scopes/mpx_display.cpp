/*
 * Draws a spectrum as a filled curve with afterglow into a cached image. resize and
 * updateInheritedState call followImage, which keeps two byte maps at the image's size. draw
 * fetches the drawing tables and scratch memory before it goes through the cache, and rebuild
 * turns the spectrum into coverage, combines that with the fill map and adds the level lines.
 * rebuild leaves the picture alone unless maps, image and buffers fit together.
 */
#include "gui/scopes/mpx_display.h"

#include <algorithm>
#include <cstring>

#include "gui/scopes/coverage.h"
#include "gui/scopes/scope_scratch.h"
#include "gui/scopes/scope_tables.h"
#include "gui/toolkit/display_slot_table.h"
#include "gui/window/drawing_context.h"
#include "params/displays/scopes.h"

namespace quillon {

MpxDisplay::MpxDisplay(WidgetContext* context, PMpx* parameter) : BoundDisplay(context, parameter) {
  addImage(image);
  bind();
}

MpxDisplay::~MpxDisplay() { releaseMaps(); }

void MpxDisplay::updateInheritedState() {
  DisplayWidget::updateInheritedState();
  followImage();
}

void MpxDisplay::resize() {
  DisplayWidget::resize();
  followImage();
}

void MpxDisplay::releaseMaps() {
  DisplaySlotTable& table = displaySlotTable();
  table.giveBack(fillSlot);
  table.giveBack(coverageSlot);
  fillMap = nullptr;
  coverageMap = nullptr;
  mapWidth_ = mapHeight_ = 0;
}

void MpxDisplay::followImage() {
  if (image.wanted == 0 || image.width <= 0 || image.height <= 0) {
    releaseMaps();
    return;
  }
  // At an unchanged size the maps stay, and the afterglow in fillMap with them.
  if (fillMap != nullptr && coverageMap != nullptr && mapWidth_ == image.width &&
      mapHeight_ == image.height)
    return;
  // A fresh block is zeroed: a resized or re-shown picture starts without
  // afterglow, and outside a redraw the coverage map is all zero.
  const size_t bytes = static_cast<size_t>(mpx_picture::mapStride(image.width)) *
                       static_cast<size_t>(image.height + 1);
  DisplaySlotTable& table = displaySlotTable();
  fillMap = static_cast<uint8_t*>(table.acquireBytes(fillSlot, bytes));
  coverageMap = static_cast<uint8_t*>(table.acquireBytes(coverageSlot, bytes));
  // One map alone is of no use: both are given back, so the pointers are either both set or both
  // null.
  if (fillMap == nullptr || coverageMap == nullptr) {
    releaseMaps();
    return;
  }
  mapWidth_ = image.width;
  mapHeight_ = image.height;
}

void MpxDisplay::draw(Canvas& canvas) {
  // rebuild reads these two members, so they are set before drawCached.
  tables_ = drawingTablesFor(canvas);
  scratch_ = &scopeScratchFor(canvas);
  drawCached(canvas, image);
}

void MpxDisplay::rebuild(DisplayImage& target) {
  // Every early return keeps the picture drawn last.
  ScopeScratch& scratch = *scratch_;
  const bool haveBuffer = ensureAntiAliasBuffers(scratch, PMpx::kSpectrumWorkFloats, false);
  struct Lend {
    // Lowers the use count on each way out, the early returns included.
    ScopeScratch& s;
    ~Lend() { --s.useCount; }
  } lend{scratch};
  if (!haveBuffer || scratch.bufferA == nullptr || param->tap == nullptr) return;
  const int32_t w = target.width, h = target.height;
  if (target.pixels == nullptr || w <= 0 || h <= 0 || fillMap == nullptr ||
      coverageMap == nullptr || mapWidth_ != w || mapHeight_ != h || tables_ == nullptr)
    return;
  float* magnitudes = scratch.bufferA;
  param->readSpectrum(0, magnitudes);
  const int32_t count = param->binCount();
  if (count <= 0) return;
  const int32_t stride = mpx_picture::mapStride(w);
  // Without persistence nothing of the previous picture may remain, so the first w bytes of each
  // row are cleared in both maps.
  if (!param->persistent) {
    for (int32_t y = 0; y < h; ++y) {
      std::memset(fillMap + static_cast<int64_t>(y) * stride, 0, static_cast<size_t>(w));
      std::memset(coverageMap + static_cast<int64_t>(y) * stride, 0, static_cast<size_t>(w));
    }
  }
  const float perBin = static_cast<float>(w) / static_cast<float>(count);
  // Works out to w up to float rounding, so the larger of the two is requested below.
  const auto columns = static_cast<int32_t>(static_cast<float>(count) * perBin + 0.5f);
  if (!tables_->resizeScopeBuffer(0, std::max(columns, w), false)) return;
  // Fetched after the resize, so that it belongs to the buffer of the new size.
  float* pairs = tables_->envelopes.arrays[0];
  mpx_picture::quarterColumns(magnitudes, count, w, h, tables_->levels, pairs);
  mpx_picture::coverage(pairs, w, h, coverageMap);
  const uint32_t background = context->theme->palette(0);
  mpx_picture::buildPalettes(background, context->theme->palette(8), palettes_);
  mpx_picture::compose(coverageMap, fillMap, w, h, param->persistent, palettes_, target.pixels);
  // Comes last, as compose writes the pixels these lines lie on.
  mpx_picture::levelLines(target.pixels, w, h, isBrightBackground(background));
}

}  // namespace quillon
