/*
 * Draws a short waveform window into a cached picture and copies that picture to the canvas on
 * each paint. New samples only clear the picture's computed flag; the next draw sees this and runs
 * render, which rasterises the samples into pooled byte maps, turns the maps into pixels through
 * palettes and adds the scale lines. The maps follow the picture's size and visibility, so the
 * update and resize methods let the base class settle the image first and then take or give back
 * the maps.
 */
#include "gui/scopes/dc_wave_scope.h"

#include <algorithm>

#include "gui/scopes/coverage.h"
#include "gui/scopes/scope_scratch.h"
#include "gui/scopes/wave_scope.h"
#include "gui/toolkit/display_slot_table.h"
#include "gui/window/drawing_context.h"
#include "params/displays/subpixel_kernel.h"

namespace quillon {

namespace {

// Twice as wide as high at a font scale of 1.
constexpr int32_t kHeight = 100;

// Stores whatever pointer the table returns, null included, so render tests the maps before it
// uses them.
void takeMap(ByteMap& map, int32_t& slot, int32_t w, int32_t h) {
  void* block = displaySlotTable().acquireBytes(slot, static_cast<size_t>(ByteMap::bytesFor(w, h)));
  map = {static_cast<uint8_t*>(block), w, h};
}

void giveMap(ByteMap& map, int32_t& slot) {
  displaySlotTable().giveBack(slot);
  map = {};
}

}  // namespace

DcWaveScope::DcWaveScope(WidgetContext* context, PDcWave* parameter)
    : DisplayWidget(context),
      param(parameter),
      listener_(*this, parameter),
      binding_(*this, listener_, parameter) {
  addImage(image);
  displaySize = {2 * kHeight, kHeight};
  binding_.attach();
}

// The map slots are plain integers that return nothing by themselves, so the maps must be given
// back here.
DcWaveScope::~DcWaveScope() {
  binding_.detach();
  releaseMaps();
  releaseDisplaySlot(image);
}

void DcWaveScope::releaseMaps() {
  giveMap(trace, traceSlot);
  giveMap(marker, markerSlot);
  giveMap(veil, veilSlot);
}

void DcWaveScope::acquireMaps() {
  const int32_t w = image.width;
  const int32_t h = image.height;
  if (w <= 0 || h <= 0) return;
  takeMap(trace, traceSlot, w, h);
  takeMap(marker, markerSlot, w, h);
  // The mode is read again at each acquisition, so a scope that has left veil mode hands its veil
  // block back here.
  if (veilMode()) {
    takeMap(veil, veilSlot, w, h);
  } else {
    giveMap(veil, veilSlot);
  }
}

void DcWaveScope::updateInheritedState() {
  DisplayWidget::updateInheritedState();
  // This runs on every inherited update, not just when visibility flips, so maps that already fit
  // the image are left alone.
  if (!image.wanted) {
    releaseMaps();
  } else if (trace.data == nullptr || trace.width != image.width || trace.height != image.height) {
    acquireMaps();
  }
}

void DcWaveScope::resize() {
  const int32_t w = image.width;
  const int32_t h = image.height;
  DisplayWidget::resize();
  // An unchanged size is still not enough to stop when the image is wanted but the trace map is
  // missing.
  if (image.width == w && image.height == h && (trace.data != nullptr || !image.wanted)) return;
  image.computed = 0;
  if (image.wanted) acquireMaps();
}

bool DcWaveScope::isActive() const { return param->kind == TYPE_DCWAVE && activeFor(param); }

void DcWaveScope::markStale() {
  // Without samples the picture counts as computed, so draw keeps showing the last one. While
  // inactive, new data clears the flag without a repaint, and the first draw after activation
  // rebuilds.
  const bool fresh = sampleCount() > 0;
  image.computed = fresh ? 0 : 1;
  if (fresh && active) invalidate();
}

void DcWaveScope::draw(Canvas& canvas) {
  if (!active) return;
  if (!image.computed) {
    // Set first: a render that stops early keeps the last picture until
    // new data arrives.
    image.computed = 1;
    render(canvas);
  }
  const Point origin = contentOrigin();
  image.blit(canvas, origin.x, origin.y);
}

void DcWaveScope::render(Canvas& canvas) {
  const int32_t w = image.width;
  const int32_t h = image.height;
  const int32_t count = std::min(sampleCount(), PDcWave::kMaxPoints);
  DrawingContext* tables = scopeTablesFor(canvas);
  if (image.pixels == nullptr || trace.data == nullptr || marker.data == nullptr || w <= 0 ||
      h <= 0 || tables == nullptr)
    return;
  const bool withVeil = veilMode() && veil.data != nullptr;
  // Every declipper scope asks for the wide margins.
  const WaveGeometry g = waveGeometry(w, h, true);
  ScopeScratch& scratch = scopeScratchFor(canvas);
  const bool buffers = ensureAntiAliasBuffers(scratch, count, true);
  ScratchUse use{scratch};
  if (!buffers || count <= 0) return;
  int32_t shift = 0;
  copyPeakCentredWindow(*param, scratch.bufferA, scratch.bufferB,
                        withVeil ? scratch.stagingC() : nullptr, count, &shift);
  param->readers[0].markShift = shift;

  clearColumns(trace);
  clearColumns(marker);
  if (withVeil) clearColumns(veil);
  const WavePoints points{scratch.bufferA, scratch.bufferB, count, 0};
  const float dx = static_cast<float>(w) / static_cast<float>(count);
  // dx is pixels per sample: 500 samples on 100 pixels give 0.2 and take the column path, while
  // exactly four samples a pixel give 0.25 and are still drawn one by one.
  if (dx < 0.25f) {
    // The veil curves stay off the dense path: at four samples a pixel
    // they would only hide the trace.
    if (!tables->resizeScopeBuffer(0, w, true)) return;
    SpanRecord* records[3];
    for (int32_t k = 0; k < 3; ++k)
      records[k] = reinterpret_cast<SpanRecord*>(tables->envelopes.arrays[k]);
    rasterColumns(trace, &marker, records, points, 0, g);
  } else {
    rasterSamples(trace, marker, withVeil ? &veil : nullptr, kSubpixelKernel, points,
                  withVeil ? scratch.stagingC() : nullptr, withVeil ? scratch.stagingD() : nullptr,
                  g);
  }
  const uint32_t background = context->theme->palette(0);
  const WavePalettes palettes{reinterpret_cast<uint32_t*>(tables->tables[0]),
                              reinterpret_cast<uint32_t*>(tables->tables[1]),
                              reinterpret_cast<uint32_t*>(tables->tables[2])};
  buildWavePalettes(palettes, background, context->theme->palette(8));
  // After the dense path the veil map holds just its cleared columns, since only rasterSamples is
  // given it to fill.
  if (withVeil) {
    composeVeil(image.pixels, trace, marker, veil, palettes, background);
  } else {
    composeWave(image.pixels, trace, &marker, palettes, false);
  }
  // For h = 100 this is 12.625, which puts the guide rows at 13 and 86 with the centre row at 50.
  const float mf = static_cast<float>(h + 1) / 8.0f;
  image.drawScaleLines(isBrightBackground(background), mf);
}

}  // namespace quillon
