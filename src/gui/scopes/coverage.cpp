#include "gui/scopes/coverage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "params/displays/analysers.h"
#include "runtime/messages.h"

namespace quillon {

namespace {

// The ink length of a band [b - h, b + h] inside the unit cell [j, j + 1],
// with d = b - j.
inline double inkInCell(double d, double h) {
  return std::clamp(d + h, 0.0, 1.0) - std::clamp(d - h, 0.0, 1.0);
}

// The integral of inkInCell over one major-axis piece of length `run` along
// which the centre goes linearly from ds to de (both relative to the cell).
// The ink length is linear in the centre between its four breakpoints, so
// the trapezoid rule on the pieces between them is exact.
double cellIntegral(double ds, double de, double h, double run) {
  double t[6];
  int n = 0;
  t[n++] = 0.0;
  const double span = de - ds;
  if (span != 0.0) {
    const double breaks[4] = {-h, 1.0 - h, h, 1.0 + h};
    for (double b : breaks) {
      const double f = (b - ds) / span;
      if (f > 0.0 && f < 1.0) t[n++] = f;
    }
    std::sort(t + 1, t + n);
  }
  t[n++] = 1.0;
  double sum = 0.0;
  double previous = inkInCell(ds, h);
  for (int k = 1; k < n; ++k) {
    const double value = inkInCell(ds + span * t[k], h);
    sum += (t[k] - t[k - 1]) * (previous + value);
    previous = value;
  }
  return 0.5 * sum * run;
}

// The coverage model swept along the major axis a; the buffer cell of
// (major i, minor j) is at `at(i, j)`. Exact for every slope: within one
// major unit the band may cross several minor cells.
template <bool kRowMajor>
void sweep(CoverageBuffer& buffer, double a0, double b0, double a1, double b1, double w) {
  if (a1 < a0) {
    std::swap(a0, a1);
    std::swap(b0, b1);
  }
  const double run = a1 - a0;
  if (!(run > 0.0)) return;  // a zero-length segment (or a torn value) adds nothing
  const double length = std::sqrt(run * run + (b1 - b0) * (b1 - b0));
  const double h = w * run / length;
  const double density = 1.0 / h;
  const double slope = (b1 - b0) / run;
  const int32_t majorCount = kRowMajor ? buffer.height : buffer.width;
  const int32_t minorCount = kRowMajor ? buffer.width : buffer.height;
  // Only the cells inside the buffer are visited, however far the segment
  // reaches beyond it.
  const double firstMajor = std::max(std::floor(a0), 0.0);
  const double endMajor = std::min(std::ceil(a1), static_cast<double>(majorCount));
  for (double ic = firstMajor; ic < endMajor; ic += 1.0) {
    const double as = std::max(ic, a0);
    const double ae = std::min(ic + 1.0, a1);
    if (!(ae > as)) continue;
    const double bs = b0 + slope * (as - a0);
    const double be = b0 + slope * (ae - a0);
    const double low = std::max(std::floor(std::min(bs, be) - h), 0.0);
    const double high = std::min(std::floor(std::max(bs, be) + h), minorCount - 1.0);
    const auto i = static_cast<int64_t>(ic);
    for (double jc = low; jc <= high; jc += 1.0) {
      const double ink = cellIntegral(bs - jc, be - jc, h, ae - as) * density;
      if (ink == 0.0) continue;
      const auto j = static_cast<int64_t>(jc);
      const int64_t index = kRowMajor ? i * buffer.width + j : j * buffer.width + i;
      buffer.data[index] += static_cast<float>(ink);
    }
  }
}

bool usable(const CoverageBuffer& buffer, float x0, float y0, float x1, float y1, float w) {
  return buffer.data != nullptr && buffer.width > 0 && buffer.height > 0 && std::isfinite(x0) &&
         std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) && w > 0.0f &&
         std::isfinite(w);
}

}  // namespace

void addLineCoverage(CoverageBuffer& buffer, float x0, float y0, float x1, float y1, float w) {
  if (std::fabs(y1 - y0) > std::fabs(x1 - x0)) {
    addLineCoverageRowMajor(buffer, x0, y0, x1, y1, w);
    return;
  }
  if (!usable(buffer, x0, y0, x1, y1, w)) return;
  sweep<false>(buffer, x0, y0, x1, y1, w);
}

void addLineCoverageRowMajor(CoverageBuffer& buffer, float x0, float y0, float x1, float y1,
                             float w) {
  if (!usable(buffer, x0, y0, x1, y1, w)) return;
  sweep<true>(buffer, y0, x0, y1, x1, w);
}

void resolveCoverage(CoverageBuffer& buffer, uint32_t colour, float gain) {
  if (buffer.data == nullptr || buffer.width <= 0 || buffer.height <= 0) return;
  const uint32_t rb = colour & 0xFF00FFu;
  const uint32_t g = colour & 0xFF00u;
  const int64_t count = static_cast<int64_t>(buffer.width) * buffer.height;
  for (int64_t i = 0; i < count; ++i) {
    const float v = buffer.data[i];
    if (v == 0.0f) continue;
    float a = std::min(v * gain, 1.0f);
    if (!(a > 0.0f)) a = 0.0f;  // negative, and a torn NaN
    const uint32_t alpha = static_cast<uint32_t>(a * 255.0f) & 0xFFu;
    const uint32_t word = (((g * (alpha + 1)) >> 8) & 0xFF00u) |
                          (((rb * (alpha + 1)) >> 8) & 0xFF00FFu) | (alpha << 24);
    std::memcpy(&buffer.data[i], &word, sizeof word);
  }
}

bool isBrightBackground(uint32_t colour) { return PMbBands::darkCurves(colour); }

const char* const kMissingBufferMessage =
    "AntiAliasing buffer is missing.\nSome scopes might not be properly drawn.";

void postMissingBufferMessage() {
  setPendingText(kMissingBufferMessage);
  pendingMessage.restartHint.store(true);
  pendingMessage.state.store(kMessageCrash);
}

}  // namespace quillon
