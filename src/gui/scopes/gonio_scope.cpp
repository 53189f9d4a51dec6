/*
 * Plots the samples of two taps against each other as a dot cloud whose older dots fade.
 * markStale() marks the picture as not computed and asks for a repaint; the next draw() while
 * active renders once, and later draws only copy the result, so the fade steps with new samples
 * and not with repaints. The pixels are kept between renders, and clearPending carries the wish
 * for a plain start from markStale() to the render that uses it up.
 */
#include "gui/scopes/gonio_scope.h"

#include <algorithm>

#include "gui/fonts/font_set.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/gonio_picture.h"
#include "gui/scopes/scope_scratch.h"
#include "gui/scopes/wave_scope.h"

namespace quillon {

namespace {

// Every goniometer keeps its afterglow.
constexpr bool kPersistent = true;
// The square it asks for at a font scale of 1.
constexpr int32_t kSide = 200;

}  // namespace

GonioScope::GonioScope(WidgetContext* context, PGonio* parameter)
    : DisplayWidget(context),
      param(parameter),
      listener_(*this, parameter),
      binding_(*this, listener_, parameter) {
  addImage(image);
  addImage(coverage);
  displaySize = {kSide, kSide};
  binding_.attach();
}

GonioScope::~GonioScope() {
  // Detached first, so that no refresh through the binding meets released images.
  binding_.detach();
  releaseDisplaySlot(image);
  releaseDisplaySlot(coverage);
}

bool GonioScope::isActive() const { return param->kind == TYPE_GONIO && activeFor(param); }

void GonioScope::markStale() {
  if (image.fullRedraw) {
    clearPending = 1;
    image.fullRedraw = 0;
  }
  const int32_t n = sampleCount();
  // Without samples the picture counts as computed: draw() then copies it as it stands and the
  // afterglow does not step.
  image.computed = n <= 0 ? 1 : 0;
  if (n > 0 && active) invalidate();
}

void GonioScope::draw(Canvas& canvas) {
  if (!active) return;
  if (!image.computed) {
    image.computed = 1;
    render(canvas);
    clearPending = 0;
  }
  const Point origin = contentOrigin();
  image.blit(canvas, origin.x, origin.y);
}

void GonioScope::render(Canvas& canvas) {
  const int32_t w = image.width;
  const int32_t h = image.height;
  if (image.pixels == nullptr || w <= 0 || h <= 0) return;
  const int64_t count = static_cast<int64_t>(w) * h;
  const uint32_t background = 0xFF000000u | context->theme->palette(0);
  if (clearPending) std::fill(image.pixels, image.pixels + count, background);
  const int32_t n = sampleCount();
  ScopeScratch& scratch = scopeScratchFor(canvas);
  const bool buffers = ensureAntiAliasBuffers(scratch, n, true);
  ScratchUse use{scratch};
  if (!buffers || n <= 0) return;
  // A tap that resets keeps last frame's samples in its buffer.
  param->readPair(0, scratch.bufferA, scratch.bufferB, n);

  const GonioGeometry g = gonioGeometry(w, h, scopesAtHalfHeight(*param));
  if (!clearPending) {
    if (kPersistent) {
      fadeTowardsBackground(image.pixels, count, background);
    } else {
      std::fill(image.pixels, image.pixels + count, background);
    }
  }
  const bool bright = isBrightBackground(background);
  if (param->zone != 0) tintGonioZone(image.pixels, w, h, g, param->zoneFactor, background, bright);
  // A font scale of 1.5 gives a half-size of 0.75; without fonts it is 0.5.
  dotHalfSize = (context->fonts != nullptr ? context->fonts->sizeScale : 1.0f) / 2.0f;
  CoverageBuffer target{coverage.coverage(), coverage.width, coverage.height};
  // The fill below writes w * h floats, so a coverage layer of another size must not get there.
  // Only the dots are then left out; fade, tint and scale still appear.
  if (target.data == nullptr || target.width != w || target.height != h) {
    postMissingBufferMessage();
  } else {
    std::fill(target.data, target.data + count, 0.0f);
    plotGonioDots(target, g, scratch.bufferA, scratch.bufferB, n, dotHalfSize);
    resolveCoverage(target, context->theme->palette(8), 1.0f);
    Canvas::blendRows(image.pixels, w, 0, w, 0, h, coverage.pixels, w, h);
  }
  // Drawn last so that neither tint nor dots cover it, and on each render because the fade dims
  // the old lines too.
  drawGonioScale(image.pixels, w, h, g, background, bright);
}

}  // namespace quillon
