/*
 * Turns rows of a spectrum ring into a scrolling picture. A frame first fixes one level scale,
 * then shifts the float history by the rows added since the last frame, reads those rows into its
 * right end, scrolls the image to match and colours the columns this exposes. The history height,
 * the last drawn count and the scale in use carry over between frames, so setHeight must have seen
 * the image's height before render runs. SpectrumDisplay does that on each rebuild.
 */
#include "gui/scopes/spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "params/displays/analysers.h"
#include "processing/display/display_sources.h"

namespace quillon {

namespace {

constexpr int32_t kRing = SpectrumSource::kRing;
// Masking replaces a modulo, which holds only for a power of two; it also wraps negative row
// numbers, so -1 becomes the ring's last row.
constexpr int32_t kRingMask = kRing - 1;
constexpr int32_t kCountSlot = SpectrumSource::kStride - 1;
// Rows hold at most bins 0 .. 526 before their count slot.
constexpr int32_t kMaxBin = SpectrumSource::kStride - 2;

// A shift of the whole width or more leaves the row alone, since the caller then repaints it
// entirely. The rightmost pixels keep old content until then.
void shiftLeft(uint32_t* row, int32_t width, int32_t by) {
  if (by <= 0) return;
  if (by >= width) return;
  std::memmove(row, row + by, static_cast<size_t>(width - by) * sizeof(uint32_t));
}

}  // namespace

// With v x scale = 1/16 the root is 0.5 and c is 512: red and blue cap at 255, green is 128,
// giving 0xFFFF80FF.
uint32_t SpectrogramRenderer::colour(float v, float scale) {
  float x = v * scale;
  if (!(x > 0.0f)) x = 0.0f;  // NaN and negatives are silence
  const float root = std::sqrt(std::sqrt(x));
  const int32_t c = root >= 1.0f ? 1023 : static_cast<int32_t>(std::floor(1024.0f * root));
  const auto cc = static_cast<uint32_t>(std::min(c, 1023));
  return 0xFF000000u + std::min(cc / 2, 255u) * 0x10000u + (cc / 4) * 0x100u + std::min(cc, 255u);
}

// Sums bins, weighting partly covered ones at both ends. With 6 values over 4 rows, y = 1 covers
// 1.5 to 3 from the top: 0.5 x row[5] + row[4] + row[3]. It is a sum, not a mean, so a lower
// picture gives larger values.
float SpectrogramRenderer::rowValue(const float* row, int32_t values, int32_t y, int32_t height) {
  const int32_t n = values;
  const float f = static_cast<float>(n) / static_cast<float>(height);
  const float a = static_cast<float>(y) * f;
  const float b = static_cast<float>(y + 1) * f;
  auto at = [&](float k) {
    const auto i = n - static_cast<int32_t>(k);
    return row[std::min(std::max(i, 0), n)];
  };
  const float ca = std::ceil(a), fb = std::floor(b);
  float sum = (ca - a) * at(std::floor(a));
  for (auto k = static_cast<int32_t>(ca); k <= static_cast<int32_t>(fb); ++k) {
    sum += row[std::min(std::max(n - k, 0), n)];
  }
  sum += (b - fb) * at(std::ceil(b));
  return sum;
}

void SpectrogramRenderer::setHeight(int32_t height) {
  if (height == historyHeight) return;
  historyHeight = std::max(height, 0);
  history.assign(static_cast<size_t>(historyHeight) * kColumns, 0.0f);
}

void SpectrogramRenderer::renderColumn(DisplayImage& image, int32_t x, float step) {
  const int32_t w = image.width, h = image.height;
  for (int32_t y = 0; y < h; ++y) {
    const float* hrow = history.data() + static_cast<size_t>(y) * kColumns;
    float v;
    if (step >= 1.0f) {
      v = hrow[x + (kColumns - w)];
    } else {
      // Pictures wider than 511 pixels stretch the history: x falls between two columns, which are
      // mixed linearly.
      const float p = static_cast<float>(x) * step;
      const auto i = std::min(static_cast<int32_t>(p), kColumns - 1);
      const float t = p - static_cast<float>(i);
      v = hrow[i] * (1.0f - t) + hrow[std::min(i + 1, kColumns - 1)] * t;
    }
    image.row(y)[x] = colour(v, scaleInUse);
  }
}

void SpectrogramRenderer::render(const SpectrumSource& source, int32_t channel, int32_t seen,
                                 DisplayImage& image) {
  const int32_t w = image.width, h = image.height;
  if (image.pixels == nullptr || w <= 0 || h <= 0 || h != historyHeight) return;
  const bool readable = channel >= 0 && channel < 2 && source.spectra[channel] != nullptr &&
                        source.levels[channel] != nullptr;
  const int32_t g = seen;
  // Normalisation over the rows on screen (and one before). A picture as
  // wide as the ring reaches back to the row the producer is writing: its
  // level is left out as its row is.
  float peak = 1.0f;
  if (readable) {
    const int32_t producing = source.count();
    for (int32_t k = 0; k <= w; ++k) {
      const int32_t row = g - 1 - w + k;
      if (source.rowFinished(row, producing))
        peak = std::max(peak, loadRingSample(source.levels[channel], row & kRingMask));
    }
  }
  // The floor of 100000 keeps quiet input dark instead of stretching it to full brightness.
  const float scale = 1.0f / std::max(peak, 100000.0f);
  const float step = std::min(511.0f / static_cast<float>(w), 1.0f);
  const int32_t now = source.count();
  int32_t added;
  if (h != lastDrawnHeight) {
    added = kRing;
  } else {
    // A count below the last one is taken as wrapped and gets one ring length added; the clamp
    // keeps the history shift within the ring.
    added = now - lastDrawnCount;
    if (added < 0) added += kRing;
    added = std::min(std::max(added, 0), kRing);
  }
  lastDrawnCount = now;
  lastDrawnHeight = h;
  float cols;
  // Columns already in the image were coloured with the old scale, so a new one repaints the full
  // width.
  if (image.fullRedraw != 0 || scale != scaleInUse) {
    fractionalScroll = 0.0f;
    cols = static_cast<float>(w);
  } else {
    cols = std::min(static_cast<float>(w), static_cast<float>(added) / step);
  }
  scaleInUse = scale;
  image.fullRedraw = 0;
  if (!readable) return;
  if (added > 0 && kRing - added > 0) {
    for (int32_t y = 0; y < h; ++y) {
      float* hrow = history.data() + static_cast<size_t>(y) * kColumns;
      std::memmove(hrow, hrow + added, static_cast<size_t>(kRing - added) * sizeof(float));
    }
  }
  // The newest column shows the row two before the count: the producer may
  // be finishing the one after it.
  // A whole redraw reaches back to rows the producer is taking again: those
  // columns stay dark rather than show a half-written row.
  const int32_t producing = source.count();
  for (int32_t t = kRing - added; t < kRing; ++t) {
    if (!source.rowFinished(g - kRing - 1 + t, producing)) {
      for (int32_t y = 0; y < h; ++y) history[static_cast<size_t>(y) * kColumns + t] = 0.0f;
      continue;
    }
    float row[SpectrumSource::kStride];
    SpectrumSource::copyRow(
        source.spectra[channel] +
            static_cast<size_t>((g - kRing - 1 + t) & kRingMask) * SpectrumSource::kStride,
        row);
    const float count = row[kCountSlot];
    // The count indexes the local row, so it is forced into range: NaN and negatives give 0, too
    // large a count gives kMaxBin.
    const int32_t n = count >= 0.0f && count <= static_cast<float>(kMaxBin)
                          ? static_cast<int32_t>(count)
                          : (count > 0.0f ? kMaxBin : 0);
    for (int32_t y = 0; y < h; ++y) {
      history[static_cast<size_t>(y) * kColumns + static_cast<size_t>(t)] = rowValue(row, n, y, h);
    }
  }
  int32_t first;
  int32_t shift;
  if (step >= 1.0f) {
    shift = static_cast<int32_t>(cols);
    first = w - shift;
  } else {
    // Whole pixels scroll and the remainder, above -1 and at most 0, is carried. At w = 730 one
    // new row is about 1.43 columns: the shifts run 2, 1, 2, while the last two columns are
    // repainted each time. As the remainder is never positive, the repaint covers whatever the
    // shift exposed.
    const float sum = fractionalScroll + cols;
    shift = static_cast<int32_t>(std::ceil(sum));
    fractionalScroll = sum - static_cast<float>(shift);
    first = w - static_cast<int32_t>(std::ceil(cols));
  }
  first = std::max(first, 0);
  if (shift > 0 && shift < w) {
    for (int32_t y = 0; y < h; ++y) shiftLeft(image.row(y), w, shift);
  }
  for (int32_t x = first; x < w; ++x) renderColumn(image, x, step);
}

SpectrumDisplay::SpectrumDisplay(WidgetContext* context, PSpectrum* parameter)
    : BoundDisplay(context, parameter) {
  addImage(image);
  bind();
}

void SpectrumDisplay::resize() {
  // A new height re-reads every row; a new width only renders again.
  renderer.setHeight(contentExtent().y);
  DisplayWidget::resize();
}

void SpectrumDisplay::draw(Canvas& canvas) { drawCached(canvas, image); }

void SpectrumDisplay::rebuild(DisplayImage& target) {
  if (param->source == nullptr) return;
  // Render returns early when the heights differ, so the history follows the target's height here;
  // an unchanged height costs nothing.
  renderer.setHeight(target.height);
  renderer.render(*param->source, param->channel, param->lastCount[0], target);
}

}  // namespace quillon
