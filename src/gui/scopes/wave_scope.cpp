/*
 * Keeps a waveform picture between frames and brings it up to date from the points that arrived
 * since the last render. Refreshes add to pending, decideRedraw clears image.computed once that
 * count is worth a redraw, and the next draw renders before it copies the image to the canvas.
 * Rendering goes from samples in shared scratch through one or two coverage maps to pixels. The
 * maps carry over between renders, which lets a scrolling window draw just its new part, so they
 * must match the image's size.
 */
#include "gui/scopes/wave_scope.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "gui/scopes/coverage.h"
#include "gui/scopes/scope_scratch.h"
#include "gui/scopes/scope_tables.h"
#include "gui/toolkit/display_slot_table.h"
#include "gui/window/drawing_context.h"
#include "params/displays/canvas.h"
#include "params/displays/subpixel_kernel.h"
#include "params/model/model.h"
#include "params/objects/valued.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

void fillImage(DisplayImage& image, uint32_t colour) {
  std::fill(image.pixels, image.pixels + static_cast<int64_t>(image.width) * image.height, colour);
}

}  // namespace

// The process's one set kept to the end (a thread's own, never handed
// back, would be lost when its thread ends).
DrawingContext* scopeTablesFor(const Canvas& canvas) { return drawingTablesFor(canvas); }

WaveScope::WaveScope(WidgetContext* context, PWave* parameter)
    : DisplayWidget(context), param(parameter), record(parameter->viewRecord(0)) {
  addImage(image);
}

WaveScope::~WaveScope() {
  releaseMaps();
  releaseDisplaySlot(image);
}

void WaveScope::releaseMaps() {
  DisplaySlotTable& table = displaySlotTable();
  table.giveBack(map1Slot);
  table.giveBack(map2Slot);
  map1 = {};
  map2 = {};
}

// Succeeds on map 1 alone: without map 2 the render falls back to one signal.
bool WaveScope::acquireMaps() {
  const int32_t w = image.width;
  const int32_t h = image.height;
  if (w <= 0 || h <= 0) {
    releaseMaps();
    return false;
  }
  DisplaySlotTable& table = displaySlotTable();
  const auto bytes = static_cast<size_t>(ByteMap::bytesFor(w, h));
  map1 = {static_cast<uint8_t*>(table.acquireBytes(map1Slot, bytes)), w, h};
  if (param->hasSecondTrace()) {
    map2 = {static_cast<uint8_t*>(table.acquireBytes(map2Slot, bytes)), w, h};
  } else {
    table.giveBack(map2Slot);
    map2 = {};
  }
  return map1.data != nullptr;
}

void WaveScope::updateInheritedState() {
  DisplayWidget::updateInheritedState();
  if (image.wanted) {
    if (map1.data == nullptr || map1.width != image.width || map1.height != image.height)
      acquireMaps();
  } else {
    releaseMaps();
  }
}

void WaveScope::resize() {
  const int32_t w = image.width;
  const int32_t h = image.height;
  DisplayWidget::resize();
  const bool sized = image.width == w && image.height == h;
  // An unchanged size still goes on when the image is wanted but has no map yet.
  if (sized && (map1.data != nullptr || !image.wanted)) return;
  // A new size starts the picture over.
  image.computed = 0;
  image.fullRedraw = 1;
  if (image.wanted) acquireMaps();
  decideRedraw();
}

bool WaveScope::isActive() const { return activeFor(param); }

void WaveScope::accumulateNewPoints() {
  const int32_t added = record.takeNewPoints();
  // A negative count means the record started over, so points counted before it no longer matter.
  // clearRequest takes over from fullRedraw here.
  if (added < 0) {
    clearRequest = 1;
    pending = 0;
    image.fullRedraw = 0;
  } else {
    pending += added;
  }
}

void WaveScope::markStale() {
  accumulateNewPoints();
  decideRedraw();
}

void WaveScope::decideRedraw() {
  if (image.fullRedraw) {
    clearRequest = 1;
    image.fullRedraw = 0;
  }
  const int32_t points = record.points();
  if (points <= 0 || image.width <= 0 || image.height <= 0) {
    // With nothing to render, the picture counts as done and draw just copies the image as it
    // stands.
    image.computed = 1;
    return;
  }
  if (!clearRequest && image.computed) {
    // Less than a column's worth of new points: the picture stays.
    if (pending < points / image.width) return;
  }
  image.computed = 0;
  // computed is cleared even while inactive, so the render is made up for at the first draw after
  // the scope becomes active.
  if (active) invalidate();
}

bool scopesAtHalfHeight(const Parameter& parameter) {
  Model* model = parameter.model;
  Parameter* flag = model != nullptr ? model->getParam(PARAM_GUI_draw_waves_half_size) : nullptr;
  return flag != nullptr && flag->valueAsFloat(VARIANT_LIVE) != 0.0f;
}

void WaveScope::draw(Canvas& canvas) {
  if (!active) return;
  if (!image.computed) {
    image.computed = 1;
    // After a failed render pending stays, so its points still count as new next time.
    if (render(canvas)) pending = 0;
    clearRequest = 0;
  }
  const Point origin = contentOrigin();
  image.blit(canvas, origin.x, origin.y);
}

bool WaveScope::render(Canvas& canvas) {
  const int32_t w = image.width;
  const int32_t h = image.height;
  DrawingContext* tables = scopeTablesFor(canvas);
  if (image.pixels == nullptr || map1.data == nullptr || w <= 0 || h <= 0 || tables == nullptr)
    return false;
  const bool second = record.secondShown() && map2.data != nullptr;
  const bool persistent = param->isPersistent();
  const WaveGeometry g = waveGeometry(w, h, scopesAtHalfHeight(*param));
  const int32_t points = record.points();
  int32_t keep = 0;
  // keep is the number of older points whose drawing is reused; 0 redraws the whole width, as
  // persistent windows do each time.
  if (!clearRequest && !persistent)
    keep = static_cast<int32_t>(keptScopePoints(points, pending, w));
  const uint32_t background = context->theme->palette(0);
  if (clearRequest) fillImage(image, 0xFF000000u | background);

  ScopeScratch& scratch = scopeScratchFor(canvas);
  const bool buffers = ensureAntiAliasBuffers(scratch, points, second);
  // Declared ahead of the checks, so that each return below lowers useCount too, the one for
  // failed buffers included.
  ScratchUse use{scratch};
  if (!buffers || points <= 0) return false;
  if (!param->readSamples(0, scratch.bufferA, second ? scratch.bufferB : nullptr, points, keep))
    return false;

  const float s = static_cast<float>(w) / static_cast<float>(points);
  const auto xKeep = static_cast<int32_t>(std::lround(static_cast<float>(keep) * s));
  // With 48000 points on 400 columns, keep = 47040 gives xKeep = 392 and xNew = 396. Clearing from
  // xNew - 4 then starts exactly at the first column to be redrawn.
  const int32_t xNew = std::min(xKeep + 4, w);
  const ByteMap* m2 = second ? &map2 : nullptr;
  const bool scrolling = !persistent;
  if (scrolling) {
    for (const ByteMap* m : {static_cast<const ByteMap*>(&map1), m2}) {
      if (m == nullptr) continue;
      if (keep > 0) {
        shiftForScroll(*m, xNew);
      } else {
        clearColumns(*m);
      }
    }
  }
  const WavePoints wave{scratch.bufferA, second ? scratch.bufferB : nullptr, points,
                        record.rateShift()};
  // Above four points per column, quarter-column extremes replace joined segments: at 400 columns
  // 1600 points are still walked as a line, 1601 go through the records.
  if (s < 0.25f) {
    if (!tables->resizeScopeBuffer(xKeep, w, second)) return false;
    SpanRecord* records[3];
    for (int32_t k = 0; k < 3; ++k)
      records[k] = reinterpret_cast<SpanRecord*>(tables->envelopes.arrays[k]);
    rasterColumns(map1, m2, records, wave, xKeep, g);
  } else {
    rasterLine(map1, m2, kSubpixelKernel, wave, keep, g);
  }
  // Must follow the rasterising, as it blends with the new drawing, and needs the same xNew as the
  // shift.
  if (scrolling && keep > 0) {
    joinSeam(map1, xNew);
    if (m2 != nullptr) joinSeam(*m2, xNew);
  }
  const WavePalettes palettes{reinterpret_cast<uint32_t*>(tables->tables[0]),
                              reinterpret_cast<uint32_t*>(tables->tables[1]),
                              reinterpret_cast<uint32_t*>(tables->tables[2])};
  buildWavePalettes(palettes, background, context->theme->palette(8));
  composeWave(image.pixels, map1, m2, palettes, persistent);
  // The scale lines go on last, since composing writes the image's pixels.
  image.drawScaleLines(isBrightBackground(background), static_cast<float>(g.margin));
  return true;
}

}  // namespace quillon
