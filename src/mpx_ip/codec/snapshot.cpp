/*
 * Packs a channel's recent samples as one scale and a row of fixed-width items relative to it, and
 * rebuilds predictor and step state from those bytes. The writer finishes by running the reader
 * over its own output, so both ends continue from the same rounded history. Item count and widths
 * are not sent: layoutFor derives them from the choice and the decoded scale, so both ends must
 * pass the same choice. The byte helpers code levels and factors through roots, which gives small
 * values finer steps.
 */
#include "mpx_ip/codec/snapshot.h"

#include <algorithm>
#include <cmath>

#include "mpx_ip/coding/bit_writer.h"

namespace quillon {

namespace {

// The history items after the scale: their count and widths.
struct HistoryLayout {
  int32_t count = 0;
  int32_t widths[32] = {};
};

// Samples the peak is taken over: by mode, else the count.
int32_t peakWindow(const HistoryChoice& c) {
  return c.mode == 1 ? 28 : (c.mode == 2 ? 18 : (c.mode == 3 ? 14 : c.count));
}

// The reduction comes off each width: mode 1 with reduction 2 uses 2, 4, 6 and 8 bits. With
// reduction 4 the first items get 0 bits; they are not written and read back as 0.
int32_t modeWidth(int32_t mode, int32_t i, int32_t reduction) {
  int32_t w;
  if (mode == 1) {
    w = i < 4 ? 4 : (i < 20 ? 6 : (i < 24 ? 8 : 10));
  } else if (mode == 2) {
    w = i < (reduction == 2 ? 4 : 2) ? 4 : (i < 12 ? 6 : (i < 16 ? 8 : 10));
  } else {
    w = i < (reduction == 2 ? 4 : 6) ? 4 : (i < 8 ? 6 : (i < 12 ? 8 : 10));
  }
  return w - reduction;
}

HistoryLayout layoutFor(const HistoryChoice& c, float g) {
  HistoryLayout l;
  if (c.count == 0) return l;  // a loud channel sends no history at all
  int32_t count = c.count, width = c.width, first = c.width, reduction = 0;
  adjustSnapshotResolution(g, c.mode, count, width, first, reduction);
  // A first width still at 8 marks the graded layout, whose item count is the peak window: 28
  // items in mode 1, not the 32 of its row.
  if (count > 0 && first == 8) count = peakWindow(c);
  l.count = std::min(count, 32);
  for (int32_t i = 0; i < l.count; ++i) {
    if (i == 0) {
      l.widths[i] = first == 8 ? modeWidth(c.mode, 0, reduction) : first;
    } else {
      l.widths[i] = width == 8 ? modeWidth(c.mode, i, reduction) : width;
    }
  }
  return l;
}

// A w-bit code of x in -1 .. 1 and back.
uint32_t itemCode(float x, int32_t w) {
  // With w = 4, x = 0 gives code 8 and x = -1 gives 0; x = 1 would give 16 and is held at 15,
  // which reads back as 7/8.
  const float half = std::ldexp(1.0f, w - 1);
  const float u = std::trunc(x * half + half + 0.5f);
  return static_cast<uint32_t>(std::min(std::ldexp(1.0f, w) - 1.0f, std::max(0.0f, u)));
}
float itemValue(uint32_t u, int32_t w) {
  const float half = std::ldexp(1.0f, w - 1);
  return (static_cast<float>(u) - half) / half;
}
// Undoes s = 1.5 * sqrt(peak) - 1 at the middle of the code's interval. A peak of 0.04 gives s =
// -0.7, 8-bit code 38 and back about 0.0402. The half step keeps the result above zero even for
// code 0, so the items can be divided by it.
float scaleValue(uint32_t u, int32_t w) {
  const float v = (itemValue(u, w) + std::ldexp(1.0f, -w) + 1.0f) / 1.5f;
  return v * v;
}

void finishReload(FloatPredictor& predictor, const float* values, int32_t count,
                  StepState<float>& state, float g, const HistoryChoice& choice) {
  predictor.reload(values, count);
  state.smoothing = 0.029f;
  // Without a history g is 0 and the divisor is the floor of 2^-15.
  state.divisor = std::max(1.0f / 32768.0f, g * choice.divisor);
}

}  // namespace

// Codes the fourth root: 0.0625 has the root 0.5 and gives 128, which levelValue turns back into
// about 0.0635. A mean square above 1 stays at 255.
uint8_t levelByte(float meanSquare) {
  return static_cast<uint8_t>(
      std::min(255.0f, std::trunc(0.5f + 255.0f * std::sqrt(std::sqrt(meanSquare)))));
}
float levelValue(uint8_t byte) {
  const float b = static_cast<float>(byte) / 255.0f;
  const float s = b * b;
  return s * s;
}
uint8_t roundedFactorByte(float factor) {
  return static_cast<uint8_t>(
      std::min(255.0f, std::trunc(0.5f + 255.0f * std::sqrt(factor / 2.0f))));
}

HistoryChoice chooseSnapshotResolution(float d) {
  struct Row {
    float upTo;
    HistoryChoice choice;
  };
  static constexpr Row rows[] = {
      {0.0004f, {32, 8, 1, 0.04f}}, {0.002f, {16, 8, 2, 0.08f}}, {0.006f, {16, 8, 3, 0.1f}},
      {0.009f, {11, 4, 0, 0.1f}},   {0.0125f, {9, 4, 0, 0.1f}},  {0.0175f, {7, 4, 0, 0.1f}},
      {0.025f, {5, 4, 0, 0.1f}},    {0.1f, {3, 4, 0, 0.1f}},
  };
  // The bounds ascend and are inclusive, so the first match is the finest row allowed: 0.01 is
  // past 0.009 and takes the 9-sample row.
  for (const Row& r : rows) {
    if (d <= r.upTo) return r.choice;
  }
  return HistoryChoice{0, 0, 0, 0.1f};
}

void adjustSnapshotResolution(float g, int32_t mode, int32_t& count, int32_t& width,
                              int32_t& firstWidth, int32_t& reduction) {
  if (g <= 0.001f) {
    // Width 8 leaves (8 - 8) / 2 = 0 items, so a graded channel with such a small scale sends the
    // scale alone.
    count = (8 - width) / 2;
    width = firstWidth = 2;
    return;
  }
  if (mode != 0) {
    if (g <= 0.002f) {
      count /= 4;
      width = firstWidth = 2;
    } else if (g <= 0.006f) {
      reduction = 4;
    } else if (g <= 0.024f) {
      reduction = 2;
    }
    return;
  }
  if (g <= 0.06f) {
    int32_t a = g <= 0.02f ? std::max(count - 1, 2) : count - 1;
    // Stepping off multiples of four makes the 4-bit scale and the 2-bit items fill whole bytes: 9
    // samples become 8, then 6, and 4 + 6 * 2 = 16 bits.
    if (a % 4 == 0) a -= 2;
    count = a;
    width = firstWidth = 2;
  }
}

int32_t snapshotHistory(FloatPredictor& predictor, uint8_t* out, StepState<float>& state,
                        const HistoryChoice& choice) {
  const int32_t window = peakWindow(choice);
  float s = -1.0f;
  if (window >= 1) {
    float peak = 0.0f;
    for (int32_t i = 1; i <= window; ++i) peak = std::max(peak, std::fabs(predictor.recent(i)));
    s = 1.5f * std::sqrt(peak) - 1.0f;
  }
  BitWriter writer;
  writer.reset(out);
  float g = 0.0f;
  if (choice.width > 7) {
    const float u = std::trunc(128.0f * s + 128.5f);
    const auto byte = static_cast<uint32_t>(std::min(255.0f, std::max(0.0f, u)));
    writer.write(byte, 8);
    g = scaleValue(byte, 8);
  } else if (choice.count > 0) {
    const uint32_t u = itemCode(s, choice.width);
    writer.write(u, choice.width);
    g = scaleValue(u, choice.width);
  }
  const HistoryLayout l = layoutFor(choice, g);
  // Items go from recent(count) down to recent(1), so the wider graded widths fall on the last
  // ones, nearest to recent(1).
  for (int32_t i = 0; i < l.count; ++i) {
    const int32_t w = l.widths[i];
    if (w >= 1) writer.write(itemCode(predictor.recent(l.count - i) / g, w), w);
  }
  const int32_t bytes = writer.bytes();
  // Has to follow the writing, because the items are read from the predictor that this call
  // reloads.
  reloadHistory(predictor, out, bytes, state, choice);
  return bytes;
}

int32_t reloadHistory(FloatPredictor& predictor, const uint8_t* in, int32_t available,
                      StepState<float>& state, const HistoryChoice& choice) {
  BitReader reader(in, available);
  float g = 0.0f;
  if (choice.width > 7) {
    g = scaleValue(static_cast<uint32_t>(reader.read(8)), 8);
  } else if (choice.count > 0) {
    g = scaleValue(static_cast<uint32_t>(reader.read(choice.width)), choice.width);
  }
  const HistoryLayout l = layoutFor(choice, g);
  float values[32] = {};
  for (int32_t i = 0; i < l.count; ++i) {
    const int32_t w = l.widths[i];
    values[i] = w >= 1 ? g * itemValue(static_cast<uint32_t>(reader.read(w)), w) : 0.0f;
  }
  // Tested before finishReload, so input that is too short leaves predictor and state as they
  // were.
  if (reader.overrun) return -1;
  finishReload(predictor, values, l.count, state, g, choice);
  return reader.bytesTouched();
}

}  // namespace quillon
