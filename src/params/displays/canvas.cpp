/*
 * Reads the canvas sizes a client asks for and turns sample buffers into per-column row spans for
 * them. Requests are parsed into a view's list and copied into the record context, from which the
 * reply takes them back. For a drawing, the caller first grows the buffers with ensureBuffers,
 * fills samples and marks, then calls drawWave, which resets the columns, plots the points and
 * appends the columns from firstColumn on. The columns, scrollCount and firstColumn stay behind
 * afterwards, and appendPrevious sends them again.
 */
#include "params/displays/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "params/displays/subpixel_kernel.h"
#include "params/model/ids.h"

namespace quillon {

namespace {

// Lies above the largest canvas row, so the first plotted row wins the min; an end of 0 does the
// same for the max.
constexpr int32_t kEmptyStart = 9999;
// Spare columns past the width; appendPrevious subtracts them again to get the drawn width back.
constexpr int32_t kColumnMargin = 5;
constexpr float kInvalidRow = 400000.0f;

int32_t clampWord(int32_t v) { return std::min(std::max(v, 0), 32767); }

}  // namespace

// list->count must be set beforehand. words[0] is skipped and count covers the words after it, so
// a triple is read only when its three words are present.
int32_t parseCanvasRequests(const int32_t* words, int32_t count, CanvasList* list, int32_t maxWidth,
                            int32_t maxHeight) {
  list->stored = 0;
  int32_t n = list->count;
  if (count < 2 || n < 1) return 1;
  for (int32_t k = 0; k < n && 3 * k + 3 <= count; ++k) {
    const int32_t* triple = words + 1 + 3 * k;
    int32_t index = triple[0] / 2;
    if (k >= kMaxCanvases) {
      std::fprintf(stderr, "Ignored canvas IDX=%d\n", index);
      continue;
    }
    CanvasRecord& r = list->canvases[list->stored++];
    r.index = index;
    r.force = (triple[0] & 1) != 0;
    r.height = std::min(std::max(triple[2], 0), maxHeight);
    // A canvas without height also loses its width, so appendCanvasHead needs to test the width
    // alone.
    r.width = r.height < 1 ? 0 : std::min(std::max(triple[1], 0), maxWidth);
  }
  return 3 * n + 1;
}

int32_t storeViewCanvases(CanvasList* lists, int32_t view, const int32_t* words, int32_t count,
                          int32_t maxWidth, int32_t maxHeight, RecordContext* context) {
  if (view < 0 || view >= kViewCount) return count + 1;
  CanvasList& list = lists[view];
  // The division drops a trailing command word: 6 and 7 words both mean two canvases.
  list.count = count / 3;
  int32_t used = parseCanvasRequests(words, count, &list, maxWidth, maxHeight);
  shareCanvases(list, context);
  return used;
}

void shareCanvases(const CanvasList& list, RecordContext* context) {
  if (context == nullptr) return;
  context->canvasCount = list.stored;
  for (int32_t k = 0; k < list.stored; ++k) {
    const CanvasRecord& r = list.canvases[k];
    // CanvasRequest takes force last while CanvasRecord has it second; canvasesFor reverses this
    // order, so the two initialisers must be changed together.
    context->canvases[k] = {r.index, r.width, r.height, r.force};
  }
}

// The result refers to either fallback or scratch, so both must outlive its use.
const CanvasList& canvasesFor(const RecordContext* context, const CanvasList& fallback,
                              CanvasList& scratch) {
  if (context == nullptr || context->canvasCount <= 0) return fallback;
  scratch.count = context->canvasCount;
  scratch.stored = std::min(context->canvasCount, kMaxCanvases);
  for (int32_t k = 0; k < scratch.stored; ++k) {
    const CanvasRequest& r = context->canvases[k];
    scratch.canvases[k] = {r.index, r.force, r.width, r.height};
  }
  return scratch;
}

bool appendCanvasHead(const CanvasRecord& canvas, bool changed, bool haveSource, int16_t* out,
                      int32_t* pos) {
  out[(*pos)++] = static_cast<int16_t>(canvas.index);
  if (canvas.width == 0 || !haveSource || !(changed || canvas.force)) {
    out[(*pos)++] = 0;
    return false;
  }
  out[(*pos)++] = static_cast<int16_t>(canvas.width);
  out[(*pos)++] = static_cast<int16_t>(canvas.height);
  return true;
}

ScopeCanvas::ScopeCanvas() {
  // The window's scope drawing spreads a point over four pixels with the
  // same kernel; here each share becomes one of the four stamp levels.
  for (int32_t fy = 0; fy < 8; ++fy) {
    for (int32_t fx = 0; fx < 8; ++fx) {
      const uint32_t word = kSubpixelKernel[8 * fy + fx];
      // Each kernel byte is one pixel's share, and dividing by 64 gives a level from 0 to 3: 63
      // becomes 0 and 200 becomes 3.
      for (int32_t k = 0; k < 4; ++k)
        levelTable[fx][fy][k] = static_cast<uint8_t>(((word >> (8 * k)) & 0xFF) / 64);
    }
  }
}

int32_t grownScopeCapacity(int32_t n) {
  if (n < 0) n = 0;
  // 100,000 points grow to 132,768 and 800,000 to 900,000. The sum is made in 64 bits so it cannot
  // overflow before the cap; only that cap can make the result smaller than n, which ensureBuffers
  // takes as a refusal.
  const int64_t grown = static_cast<int64_t>(n) + std::max(n / 8, 32768);
  return static_cast<int32_t>(std::min<int64_t>(grown, kMaxScopePoints));
}

bool ScopeCanvas::ensureBuffers(int32_t n) {
  if (n < 0) n = 0;
  if (static_cast<int64_t>(sampleBuffer.size()) >= n) return true;
  const int32_t grown = grownScopeCapacity(n);
  if (n > grown) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", n * 4);
    return false;
  }
  try {
    sampleBuffer.resize(static_cast<size_t>(grown));
    markBuffer.resize(static_cast<size_t>(grown));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int32_t>(grown * 4));
    return false;
  }
  return true;
}

void ScopeCanvas::resetColumns(int32_t width) {
  columnCount = width + kColumnMargin;
  columns.resize(static_cast<size_t>(columnCount));
  for (ColumnRecord& c : columns) {
    for (int32_t k = 0; k < 4; ++k) {
      c.start[k] = kEmptyStart;
      c.end[k] = 0;
    }
    c.lowerRedStart = kEmptyStart;
    c.upperRedEnd = 0;
  }
}

// The position inside the pixel is cut to eighths to pick the levels: (3.5, 10.25) uses fx 4 and
// fy 2. The four shares go into column X, two at row Y and two at Y + 1. Points outside the
// columns are dropped, while rows must already be clamped by the caller.
void ScopeCanvas::plot(float x, float y) {
  auto X = static_cast<int32_t>(x);
  auto Y = static_cast<int32_t>(y);
  if (X < 0 || X >= columnCount) return;
  auto fx = std::min(std::max(static_cast<int32_t>((x - static_cast<float>(X)) * 8.0f), 0), 7);
  auto fy = std::min(std::max(static_cast<int32_t>((y - static_cast<float>(Y)) * 8.0f), 0), 7);
  ColumnRecord& c = columns[static_cast<size_t>(X)];
  const uint8_t* levels = levelTable[fx][fy];
  for (int32_t k = 0; k < 4; ++k) {
    int32_t row = k < 2 ? Y : Y + 1;
    int32_t l = levels[k];
    c.start[l] = std::min(c.start[l], row);
    c.end[l] = std::max(c.end[l], row);
  }
}

void ScopeCanvas::markRed(int32_t x, int32_t y, int32_t height) {
  if (x < 0 || x >= columnCount) return;
  ColumnRecord& c = columns[static_cast<size_t>(x)];
  // The upper area grows down from the top and the lower one up from the bottom. At a height of
  // 101, row 50 sets the upper end to at least 52, and row 51 starts the lower area.
  if (y < (height + 1) / 2) {
    c.upperRedEnd = std::max(c.upperRedEnd, y + 2);
  } else {
    c.lowerRedStart = std::min(c.lowerRedStart, y);
  }
}

// Levels without a row borrow from their neighbours, and ends are sent one past the last row. A
// column with only level 1 on rows 10 to 12 gives 10, 10, 10, 11, 11, 13, so the stronger levels
// shrink to one row. An empty column gives 9999 three times and 10000 three times, which lies
// below any canvas.
void ScopeCanvas::levelWords(int32_t x, int32_t words[6]) const {
  const ColumnRecord& c = columns[static_cast<size_t>(x)];
  int32_t s1 = clampWord(c.start[1]);
  int32_t s2 = c.start[2] == kEmptyStart ? s1 : clampWord(c.start[2]);
  int32_t s3 = c.start[3] == kEmptyStart ? s2 : clampWord(c.start[3]);
  int32_t e1 = clampWord(c.end[1]);
  int32_t e2 = clampWord(c.end[2]);
  int32_t e3 = clampWord(c.end[3]);
  if (e3 > 0) {
    if (e2 > 0) {
      if (e1 <= 0) e1 = e2;
    } else {
      if (e1 <= 0) e1 = e3;
      e2 = e3;
    }
    if (s3 == 0) s3 = e3;
  } else if (e2 > 0) {
    if (e1 <= 0) e1 = e2;
    e3 = s3;
    if (s3 == 0) e3 = s3 = e2;
  } else {
    if (e1 <= 0) e1 = s3;
    e2 = e3 = s3;
    if (s3 == 0) e2 = e3 = s3 = e1;
  }
  int32_t t2 = s2 != 0 ? s2 : s3;
  if (c.start[1] <= 0) s1 = t2;
  words[0] = s1;
  words[1] = t2;
  words[2] = s3;
  words[3] = e3 + 1;
  words[4] = e2 + 1;
  words[5] = e1 + 1;
}

void ScopeCanvas::appendColumn(int16_t* out, int32_t* pos, int32_t x) const {
  int32_t words[6];
  levelWords(x, words);
  for (int32_t w : words) out[(*pos)++] = static_cast<int16_t>(w);
  const ColumnRecord& here = columns[static_cast<size_t>(x)];
  const ColumnRecord& before = columns[static_cast<size_t>(x > 0 ? x - 1 : 0)];
  // The red areas are joined with those of the column to the left, so a mark also reaches one
  // column to its right; column 0 is compared with itself.
  out[(*pos)++] = static_cast<int16_t>(std::max(here.upperRedEnd, before.upperRedEnd));
  out[(*pos)++] = static_cast<int16_t>(std::min(here.lowerRedStart, before.lowerRedStart));
}

int64_t keptScopePoints(int32_t points, int32_t pending, int32_t width) {
  if (width <= 1) return 0;
  int32_t n = std::max(points, 1);
  // With 1000 points, 100 pending and a width of 101, three columns are 30 points, so 900 - 30 =
  // 870 are kept. The early return for widths up to 1 keeps this divisor above zero.
  int64_t b =
      std::max(points - pending, 0) - static_cast<int64_t>(std::lround(3.0 * points / (width - 1)));
  b = std::max<int64_t>(b, 0);
  if (std::min<int64_t>(b * width / n, width - 1) <= 0) b = 0;
  return b;
}

void ScopeCanvas::drawWave(int16_t* out, int32_t* pos, int32_t width, int32_t height,
                           int32_t points, int32_t pending, bool forced, bool useMarks,
                           int32_t markShift) {
  int32_t n = std::max(points, 1);
  int64_t b = !forced && pending >= 0 ? keptScopePoints(points, pending, width) : 0;
  // Keeping 870 of 1000 points at a width of 101 gives 88 columns plus 4, so the scroll count is
  // 102 - 92 = 10. The division below rounds up, which makes column 88 the first one sent.
  scrollCount =
      width + 1 -
      static_cast<int32_t>(std::min<int64_t>(std::llround(double(b) * width / n) + 4, width));
  firstColumn = static_cast<int32_t>((b * width + n - 1) / n);
  resetColumns(width);

  float e = static_cast<float>(width) / static_cast<float>(n);
  int32_t g = static_cast<int32_t>(std::lround((height + 1) / 7.0));
  int32_t h = height - 2 * g - 1;
  // A height of 139 gives margins g of 20, h of 98 and a centre of 69. A sample of 32768 moves the
  // point by half of h, 49 rows, up to row 20.
  int32_t centre = g + h / 2;
  auto rowOf = [&](int32_t i, bool first) {
    float y = static_cast<float>(centre) -
              sampleBuffer[static_cast<size_t>(i)] * static_cast<float>(h) / 65536.0f;
    // Written as a negated comparison so that NaN fails it too and is drawn in the middle, as
    // infinities are.
    if (!(std::fabs(y) < kInvalidRow)) {
      return static_cast<float>(first ? (height + 1) / 2 : (height - 1) / 2);
    }
    return std::min(std::max(y, 0.0f), static_cast<float>(height - 1));
  };
  auto marked = [&](int32_t i) {
    return useMarks && markBuffer[static_cast<size_t>(i >> markShift)] != 0.0f;
  };

  auto start = static_cast<int32_t>(b);
  // The sample before the first redrawn one is only the starting point of the joining line, so the
  // new part meets the kept one.
  int32_t before = start > 0 ? start - 1 : start;
  float px = static_cast<float>(before) * e;
  float py = rowOf(before, true);
  for (int32_t i = start; i < points; ++i) {
    float x = static_cast<float>(i) * e;
    float y = rowOf(i, i == before);
    // From 16 samples per column upwards the joining lines are left out and just the samples are
    // plotted. Otherwise a line is walked in steps of at most one pixel: a rise of 4.5 rows at e =
    // 0.5 plots four points in between, and the sample itself follows after.
    if (i > 0 && e > 0.0625f) {
      float d = std::max(std::fabs(y - py), e);
      if (d > 1.0f) {
        bool bothMarked = marked(i) && marked(i - 1);
        auto steps = static_cast<int32_t>(d);
        for (int32_t k = 1; k <= steps; ++k) {
          float fx = px + (x - px) * static_cast<float>(k) / d;
          float fy = py + (y - py) * static_cast<float>(k) / d;
          plot(fx, fy);
          if (bothMarked) markRed(static_cast<int32_t>(fx), static_cast<int32_t>(fy), height);
        }
      }
    }
    plot(x, y);
    if (marked(i)) markRed(static_cast<int32_t>(x), static_cast<int32_t>(y), height);
    px = x;
    py = y;
  }

  out[(*pos)++] = static_cast<int16_t>(scrollCount);
  out[(*pos)++] = static_cast<int16_t>(firstColumn);
  for (int32_t x = firstColumn; x < width; ++x) appendColumn(out, pos, x);
}

void ScopeCanvas::appendPrevious(int16_t* out, int32_t* pos, int32_t width) const {
  out[(*pos)++] = static_cast<int16_t>(scrollCount);
  out[(*pos)++] = static_cast<int16_t>(firstColumn);
  // Bounds the loop to columns that were really drawn; before any drawing columnCount is 0 and
  // nothing but the two head words is sent.
  int32_t last = std::min(width, columnCount - kColumnMargin);
  for (int32_t x = std::max(firstColumn, 0); x < last; ++x) appendColumn(out, pos, x);
}

}  // namespace quillon
