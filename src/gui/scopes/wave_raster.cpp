/*
 * Rasters a waveform into byte maps of coverage and composes those maps into 32-bit pixels. Dense
 * waves go through rasterColumns, which shades value ranges per column; rasterLine and
 * rasterSamples stamp small dots along the curve instead. For scrolling, shiftForScroll makes room
 * on the right and parks the old edge in spare bytes, new columns are drawn, and joinSeam puts the
 * edge back. The functions keep no state of their own: maps, span records and palettes belong to
 * the caller, and maps need spare room past their width and height.
 */
#include "gui/scopes/wave_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon {

namespace {

// Indexed by the number of a pixel's four records that reach a row, less one.
constexpr uint8_t kBandLevels[4] = {52, 104, 156, 207};
// Rows this far off are not a value the tap could hold: the middle row.
constexpr float kInvalidRow = 400000.0f;
// Values the records take part with; beyond it (or not a number) a value
// is left out of its quarter column, which keeps every row an int.
constexpr float kLargestValue = 1000000.0f;

int32_t clampRow(int32_t row, int32_t height) { return std::min(std::max(row, 0), height - 1); }

// Overwrites instead of taking the maximum, so a later fill wins where two overlap; from > to
// writes nothing.
void fillRows(const ByteMap& map, int32_t x, int32_t from, int32_t to, uint8_t level) {
  for (int32_t y = from; y <= to; ++y) map.row(y)[x] = level;
}

void mergeInto(SpanRecord& r, const SpanRecord& q) {
  r.low = std::min(r.low, q.low);
  r.high = std::max(r.high, q.high);
}

// Spreads quarter column q over the records q .. q + 4 and starts q + 5
// with it, so record r ends up holding the quarter columns r - 5 .. r.
void spread(SpanRecord* records, int64_t q, const SpanRecord& pair) {
  // Quarter columns must come in ascending order: the assignment after the loop restarts record q
  // + 5 and drops what an earlier frame left there. The arrays therefore need 4 x width + 5
  // entries, and the first five records touched must already hold valid spans.
  for (int64_t r = q; r < q + 5; ++r) mergeInto(records[r], pair);
  records[q + 5] = pair;
}

// Picks a ready-made 2 x 2 dot by the position's eighths of a pixel: x = 10.4, y = 5.8 gives fx =
// 3, fy = 6, so entry 51, placed on columns 10 and 11 of rows 5 and 6. On the last row or column
// it writes one cell past the picture, so the map must have that room. Coordinates must not be
// negative.
void stamp(const ByteMap& map, const uint32_t* stamps, float x, float y) {
  const auto ix = static_cast<int32_t>(x);
  const auto iy = static_cast<int32_t>(y);
  const int32_t fx = static_cast<int32_t>(8.0f * (x - static_cast<float>(ix))) & 7;
  const int32_t fy = static_cast<int32_t>(8.0f * (y - static_cast<float>(iy))) & 7;
  const uint32_t word = stamps[8 * fy + fx];
  uint8_t* top = map.row(iy) + ix;
  uint8_t* bottom = map.row(iy + 1) + ix;
  // The maximum keeps overlapping dots from adding up, so stamping a point twice changes nothing.
  top[0] = std::max<uint8_t>(top[0], static_cast<uint8_t>(word));
  top[1] = std::max<uint8_t>(top[1], static_cast<uint8_t>(word >> 8));
  bottom[0] = std::max<uint8_t>(bottom[0], static_cast<uint8_t>(word >> 16));
  bottom[1] = std::max<uint8_t>(bottom[1], static_cast<uint8_t>(word >> 24));
}

// The weights sum to 255 but the shift divides by 256, so a full 255 comes out as 254. The top
// byte stays zero; callers add the alpha.
uint32_t blendChannels(uint32_t from, uint32_t to, uint32_t a) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const uint32_t x = (from >> shift) & 0xFF;
    const uint32_t y = (to >> shift) & 0xFF;
    out |= ((a * y + (255 - a) * x) >> 8) << shift;
  }
  return out;
}

}  // namespace

WaveGeometry waveGeometry(int32_t width, int32_t height, bool halfHeight) {
  (void)width;
  WaveGeometry g;
  const float divisor = halfHeight ? 8.0f : 25.0f;
  // For height 101 at full size the margin is 102 / 25, rounded to 4; the span is 92 rows and the
  // centre row 50. A value range of 65536 fills the span.
  g.margin = static_cast<int32_t>(std::lround(static_cast<float>(height + 1) / divisor));
  g.span = height - 1 - 2 * g.margin;
  g.centre = g.margin + g.span / 2;
  g.scale = static_cast<float>(g.span) / 65536.0f;
  return g;
}

// Shades one pixel column from four overlapping records, darker towards the ends. With tops 10,
// 12, 12, 15 and bottoms 20, 22, 25, 25, rows 10-11 get 52, 12-14 get 156, 15-20 full coverage,
// 21-22 get 156 and 23-25 get 104.
void fillBandColumn(const ByteMap& map, int32_t x, const SpanRecord* records,
                    const WaveGeometry& g) {
  int32_t tops[4];
  int32_t bottoms[4];
  bool empty[4];
  int32_t largestTop = 0;
  int32_t smallestBottom = 0;
  bool any = false;
  for (int32_t k = 0; k < 4; ++k) {
    empty[k] = records[k].low > records[k].high;
    if (empty[k]) continue;
    tops[k] = static_cast<int32_t>(g.rowOf(records[k].high));
    bottoms[k] = static_cast<int32_t>(g.rowOf(records[k].low));
    largestTop = any ? std::max(largestTop, tops[k]) : tops[k];
    smallestBottom = any ? std::min(smallestBottom, bottoms[k]) : bottoms[k];
    any = true;
  }
  if (!any) return;
  for (int32_t k = 0; k < 4; ++k) {
    if (!empty[k]) continue;
    // An empty record takes the innermost top and bottom of the others, so it never widens the
    // column.
    tops[k] = largestTop;
    bottoms[k] = smallestBottom;
  }
  // Tops and bottoms are sorted apart because a row's level depends on how many records reach it,
  // not on which ones.
  std::sort(tops, tops + 4);
  std::sort(bottoms, bottoms + 4);
  // Records that do not overlap would put a top below the first bottom; pulling it up keeps the
  // bands in order and leaves at least one full row.
  for (int32_t& t : tops) t = clampRow(std::min(t, bottoms[0]), map.height);
  for (int32_t& b : bottoms) b = clampRow(b, map.height);
  for (int32_t k = 0; k < 3; ++k) fillRows(map, x, tops[k], tops[k + 1] - 1, kBandLevels[k]);
  fillRows(map, x, tops[3], bottoms[0], kFullCoverage);
  for (int32_t k = 0; k < 3; ++k)
    fillRows(map, x, bottoms[k] + 1, bottoms[k + 1], kBandLevels[2 - k]);
}

// Draws the columns from xKeep on and leaves those before it untouched. Points are gathered per
// quarter column, spread over the records, then four records shade each pixel.
void rasterColumns(const ByteMap& map1, const ByteMap* map2, SpanRecord* const records[3],
                   const WavePoints& points, int32_t xKeep, const WaveGeometry& g) {
  const int32_t w = map1.width;
  const int32_t last = points.count - 1;
  if (last < 0 || w <= 0) return;
  // Quarter column q covers the points round(q * P / 4w) ..
  // round((q + 1) * P / 4w); neighbours share their boundary point.
  const double perQuarter = static_cast<double>(points.count) / (4.0 * w);
  const bool marks = map2 != nullptr && points.marks != nullptr;
  for (int64_t q = int64_t{4} * xKeep; q < int64_t{4} * w; ++q) {
    // With 800 points on 100 pixels perQuarter is 2, so quarter 0 takes points 0 to 2 and quarter
    // 1 points 2 to 4. The shared point joins neighbouring columns. Near the end of a sparse wave
    // first can pass the last point, which leaves an empty span.
    const auto first = static_cast<int32_t>(std::llround(static_cast<double>(q) * perQuarter));
    const auto end = static_cast<int32_t>(
        std::min<int64_t>(std::llround(static_cast<double>(q + 1) * perQuarter), last));
    SpanRecord all = kEmptySpan;
    SpanRecord negative = kEmptySpan;
    SpanRecord positive = kEmptySpan;
    for (int32_t i = first; i <= end; ++i) {
      const float v = points.values[i];
      // Written as a negated comparison so that NaN is skipped too.
      if (!(std::fabs(v) < kLargestValue)) continue;
      mergeInto(all, {v, v});
      if (!marks || !points.marked(i)) continue;
      // Marked values are split by sign so that a column marked at both extremes does not fill the
      // stretch between them; zero counts as positive.
      mergeInto(v < 0.0f ? negative : positive, {v, v});
    }
    spread(records[0], q, all);
    if (marks) {
      spread(records[1], q, negative);
      spread(records[2], q, positive);
    }
  }
  for (int32_t x = xKeep; x < w; ++x) {
    fillBandColumn(map1, x, records[0] + int64_t{4} * x, g);
    if (!marks) continue;
    fillBandColumn(*map2, x, records[1] + int64_t{4} * x, g);
    fillBandColumn(*map2, x, records[2] + int64_t{4} * x, g);
  }
}

void rasterLine(const ByteMap& map1, const ByteMap* map2, const uint32_t* stamps,
                const WavePoints& points, int32_t keep, const WaveGeometry& g) {
  const int32_t w = map1.width;
  const int32_t h = map1.height;
  if (points.count <= 0 || w <= 0 || h <= 0) return;
  const float s = static_cast<float>(w) / static_cast<float>(points.count);
  const float middle = static_cast<float>(h - 1) * 0.5f;
  const float bottom = static_cast<float>(h - 1);
  const bool marks = map2 != nullptr && points.marks != nullptr;
  // Starts one point early so that the first new segment has a start to connect to.
  const int32_t first = std::max(keep - 1, 0);
  float px = 0.0f;
  float py = 0.0f;
  for (int32_t i = first; i < points.count; ++i) {
    const float x = static_cast<float>(i) * s;
    float y = g.rowOf(points.values[i]);
    // The test must come before the clamp, which would otherwise pin a huge value to an edge row
    // instead of the middle.
    if (!(std::fabs(y) < kInvalidRow)) y = middle;
    y = std::min(std::max(y, 0.0f), bottom);
    const bool mark = marks && points.marked(i);
    const float dy = y - py;
    const float length = std::max(std::fabs(dy), s);
    if (i > first && length > 1.0f) {
      // Steps no longer than a pixel in either direction leave no gaps on
      // steep slopes.
      const auto steps = static_cast<int32_t>(length);
      // Stamps lie one pixel apart along the longer direction. A rise of 2.5 rows gives two, at t
      // = 0.4 and 0.8; the fraction left is under a pixel, so the end point gets no stamp of its
      // own.
      for (int32_t k = 1; k <= steps; ++k) {
        const float t = static_cast<float>(k) / length;
        const float sx = px + (x - px) * t;
        const float sy = py + dy * t;
        stamp(map1, stamps, sx, sy);
        if (mark) stamp(*map2, stamps, sx, sy);
      }
    } else {
      stamp(map1, stamps, x, y);
      if (mark) stamp(*map2, stamps, x, y);
    }
    px = x;
    py = y;
  }
}

// Spreads a dot over four pixels by its exact position, brighter than plain weights would. Midway
// between four pixels each weight is 0.25, the gain about 634 and each cell 158. The largest
// weight is at least 0.25, so the division is sound.
void stampExact(const ByteMap& map, float x, float y) {
  const auto ix = static_cast<int32_t>(x);
  const auto iy = static_cast<int32_t>(y);
  const double fx = x - static_cast<float>(ix);
  const double fy = y - static_cast<float>(iy);
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const double largest = std::max(std::max(w[0], w[1]), std::max(w[2], w[3]));
  const double gain = 224.0 / std::pow(largest, 0.75);
  uint8_t* cells[4] = {map.row(iy) + ix, map.row(iy) + ix + 1, map.row(iy + 1) + ix,
                       map.row(iy + 1) + ix + 1};
  for (int32_t k = 0; k < 4; ++k) {
    const auto v = static_cast<uint8_t>(std::min(w[k] * gain, double{kFullCoverage}));
    *cells[k] = std::max(*cells[k], v);
  }
}

// Redraws the whole width, unlike rasterLine, and stamps each sample point as well as the steps
// between. The veil curves need points.count values; they get one dot per point with no joining
// steps.
void rasterSamples(const ByteMap& trace, const ByteMap& marker, const ByteMap* veil,
                   const uint32_t* stamps, const WavePoints& points, const float* veilA,
                   const float* veilB, const WaveGeometry& g) {
  const int32_t w = trace.width;
  const int32_t h = trace.height;
  if (points.count <= 0 || w <= 0 || h <= 0) return;
  const float dx = static_cast<float>(w) / static_cast<float>(points.count);
  const float middle = static_cast<float>(h - 1) * 0.5f;
  const float bottom = static_cast<float>(h - 1);
  auto rowFor = [&](float v) {
    const float y = g.rowOf(v);
    if (!(std::fabs(y) < kInvalidRow)) return middle;
    return std::min(std::max(y, 0.0f), bottom);
  };
  float px = 0.0f;
  float py = 0.0f;
  bool previousMarked = false;
  for (int32_t i = 0; i < points.count; ++i) {
    const float x = static_cast<float>(i) * dx;
    const float y = rowFor(points.values[i]);
    const bool mark = points.marks != nullptr && points.marked(i);
    if (i > 0) {
      const float d = y - py;
      const float length = std::max(std::fabs(d), dx);
      if (length > 1.0f) {
        const auto steps = static_cast<int32_t>(length);
        for (int32_t k = 1; k <= steps; ++k) {
          const float sx = px + dx / length * static_cast<float>(k);
          const float sy = py + d / length * static_cast<float>(k);
          stamp(trace, stamps, sx, sy);
          // A stretch is marked only when both its ends are; a lone marked sample gets just its
          // own dot.
          if (mark && previousMarked) stamp(marker, stamps, sx, sy);
        }
      }
    }
    stamp(trace, stamps, x, y);
    if (mark) stamp(marker, stamps, x, y);
    if (veil != nullptr) {
      for (const float* curve : {veilA, veilB}) {
        if (curve == nullptr) continue;
        const float v = std::min(std::max(g.rowOf(curve[i]), 0.0f), bottom);
        // A curve value no tap could hold lies on the middle row.
        stampExact(*veil, x, std::fabs(g.rowOf(curve[i])) < kInvalidRow ? v : middle);
      }
    }
    px = x;
    py = y;
    previousMarked = mark;
  }
}

// Moves the map left by w - x + 1. With w = 100 and x = 90, columns 11 to 96 land on 0 to 85 and
// 86 to 99 are cleared, while the old columns 97 to 99 wait in bytes 101 to 103. Rows thus need at
// least w + 4 bytes.
void shiftForScroll(const ByteMap& map, int32_t x) {
  const int32_t w = map.width;
  if (w < 4) {
    clearColumns(map);
    return;
  }
  const int32_t moved = x - 4;
  for (int32_t y = 0; y < map.height; ++y) {
    uint8_t* row = map.row(y);
    // Must run before the move and the clearing, which destroy these columns. Byte w is skipped
    // because dots on the last column spill into it.
    std::memcpy(row + w + 1, row + w - 3, 3);
    if (moved > 0) std::memmove(row, row + (w - x + 1), static_cast<size_t>(moved));
    const int32_t from = std::max(moved, 0);
    std::memset(row + from, 0, static_cast<size_t>(w - from));
  }
}

// Call after the new columns are drawn and with the same x as shiftForScroll. The first two parked
// columns replace what was drawn there; the third is averaged with it to soften the joint.
void joinSeam(const ByteMap& map, int32_t x) {
  const int32_t w = map.width;
  if (w < 4 || x < 4) return;
  for (int32_t y = 0; y < map.height; ++y) {
    uint8_t* row = map.row(y);
    row[x - 4] = row[w + 1];
    row[x - 3] = row[w + 2];
    row[x - 2] = static_cast<uint8_t>(row[x - 2] / 2 + row[w + 3] / 2);
  }
}

void clearColumns(const ByteMap& map) {
  for (int32_t y = 0; y < map.height; ++y)
    std::memset(map.row(y), 0, static_cast<size_t>(std::max(map.width, 0)));
}

// Table a is opaque, for a wave without a marker map. Tables b and c carry the coverage as alpha
// in the top byte, which lets the composers pick the stronger of two entries with a plain maximum.
void buildWavePalettes(const WavePalettes& p, uint32_t background, uint32_t trace) {
  constexpr uint32_t kOrange = 0xFF4000;
  for (uint32_t v = 0; v < 256; ++v) {
    const uint32_t a = std::min<uint32_t>(255 * v / kFullCoverage, 255);
    const uint32_t mix = blendChannels(background, trace, a);
    p.a[v] = 0xFF000000u | mix;
    p.b[v] = (a << 24) | mix;
    p.c[v] = (a << 24) | blendChannels(background, kOrange, a);
  }
}

void composeVeil(uint32_t* image, const ByteMap& trace, const ByteMap& marker, const ByteMap& veil,
                 const WavePalettes& p, uint32_t background) {
  // The veil ramp greys towards white, the marker tint takes green and
  // blue away so marked stretches of the veil turn red.
  constexpr uint32_t kVeil = 0xA0A0A0;
  constexpr uint32_t kTint = 0x007F7F;
  const int32_t w = trace.width;
  for (int32_t y = 0; y < trace.height; ++y) {
    const uint8_t* rt = trace.row(y);
    const uint8_t* rm = marker.row(y);
    const uint8_t* rv = veil.row(y);
    uint32_t* out = image + static_cast<int64_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      // Any trace coverage hides the veil at this pixel.
      if (rt[x] != 0) {
        out[x] = 0xFF000000u | std::max(p.b[rt[x]], p.c[rm[x]]);
        continue;
      }
      const uint32_t cv = std::min<uint32_t>(255u * rv[x] / kFullCoverage, 255u);
      const uint32_t cm = std::min<uint32_t>(255u * rm[x] / kFullCoverage, 255u);
      const uint32_t u = blendChannels(0, kVeil, cv);
      const uint32_t t = blendChannels(0, kTint, cm);
      const uint32_t k = std::max<uint32_t>(rv[x], rm[x]);
      // With veil and marker both at full coverage, u is 159 per channel and t is 126 in green and
      // blue, giving red 159, green 33, blue 33 before the background is mixed in. The cap and the
      // zero floor keep channels from spilling into each other.
      const uint32_t red = std::min<uint32_t>(((u >> 16) & 0xFF) + ((t >> 16) & 0xFF), 255);
      const uint32_t green =
          ((u >> 8) & 0xFF) > ((t >> 8) & 0xFF) ? ((u >> 8) & 0xFF) - ((t >> 8) & 0xFF) : 0;
      const uint32_t blue = (u & 0xFF) > (t & 0xFF) ? (u & 0xFF) - (t & 0xFF) : 0;
      uint32_t pixel = 0xFF000000u;
      const uint32_t channels[3] = {red, green, blue};
      for (int32_t c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const uint32_t b = (background >> shift) & 0xFF;
        pixel |= ((channels[c] * k + b * (255 - k)) >> 8) << shift;
      }
      out[x] = pixel;
    }
  }
}

// The image is packed at w pixels per row, whatever the map's row length. When persistent, the
// maps themselves are changed: coverage is faded through kAfterglow after its pixel is written, so
// the next frame starts from the dimmed trace.
void composeWave(uint32_t* image, const ByteMap& map1, const ByteMap* map2, const WavePalettes& p,
                 bool persistent) {
  const int32_t w = map1.width;
  for (int32_t y = 0; y < map1.height; ++y) {
    uint8_t* r1 = map1.row(y);
    uint32_t* out = image + static_cast<int64_t>(y) * w;
    if (map2 == nullptr) {
      for (int32_t x = 0; x < w; ++x) out[x] = p.a[r1[x]];
      if (persistent)
        for (int32_t x = 0; x < w; ++x) r1[x] = kAfterglow[r1[x]];
      continue;
    }
    uint8_t* r2 = map2->row(y);
    // Compared as whole words the higher coverage wins (it is the alpha).
    for (int32_t x = 0; x < w; ++x) out[x] = 0xFF000000u | std::max(p.b[r1[x]], p.c[r2[x]]);
    if (!persistent) continue;
    for (int32_t x = 0; x < w; ++x) {
      r1[x] = kAfterglow[r1[x]];
      r2[x] = kAfterglow[r2[x]];
    }
  }
}

}  // namespace quillon
