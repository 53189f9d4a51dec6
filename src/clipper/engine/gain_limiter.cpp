/*
 * Turns a frame's overshoot over the ceiling into a gain per sample and multiplies it into x in
 * place. The entry point picks a state slot and the envelope form; the step then measures
 * overshoot, runs backward for the highest gain each sample may take, and runs forward to apply
 * it. The forward pass reads the measure and gains left in the work areas, so the order is fixed.
 * Held level and gain pass between calls through the slot, written at the hop point.
 */
#include "clipper/engine/gain_limiter.h"

#include <algorithm>
#include <cmath>

#include "dynamics/numeric.h"

namespace quillon {

namespace {

void buildTable(float* table, float* key, float speed) {
  if (*key == speed) return;
  *key = speed;
  // Level 0 gives an increment of 1, a full recovery in one step; level 0.5 gives the square root
  // of speed, and level 1 speed itself.
  for (int32_t k = 0; k < GainLimiterState::kTable; ++k)
    table[k] = std::pow(speed, float(k) / 256.0f);
}

inline int32_t tableIndex(float level) {
  return std::clamp(truncSatI32(256.0f * level), int32_t{0}, int32_t{256});
}

// The step with an envelope or without one (kEnvelope false: every value
// 1.0). Without, the envelope's products and quotients are by the constant
// 1, which IEEE arithmetic gives back unchanged and the compiler drops: the
// same bits with a division a sample fewer in each pass.
template <bool kEnvelope>
void limitStep(GainLimiterState& st, const GainLimiterSettings& set, const GainLimiterWork& w,
               float* x, const float* env, int32_t shift, int32_t n, int32_t slot, float a, float g,
               int32_t hop, float rate) {
  auto e = [env, shift](int32_t i) {
    if constexpr (kEnvelope)
      return env[i >> shift];
    else
      return 1.0f;
  };
  const float scaledRate = a * rate;
  // A quarter bass period in samples: at a = 1, 48000 Hz and 100 Hz, 120.5 truncates to 120, so a
  // full window spans 239 samples.
  const int32_t z = std::max(truncSatI32(a * 0.25f * rate / set.bassHz + 0.5f), int32_t{1});
  const int32_t hopPoint = hop << shift;
  // Overshoot over the ceiling, in ceilings.
  const float inv = 1.0f / g;
  for (int32_t i = 0; i < n; ++i) {
    const float c = g * e(i);
    const float clipped = std::clamp(x[i], -c, c);
    // The sign stays, so opposite overshoots cancel in the window sum and one-sided bass overshoot
    // raises the measure.
    w.overshoot[i] = (x[i] - clipped) * inv;
  }
  // Window measure: 4 |sum overshoot| / sum env over [j - z + 1, j + z - 1].
  float sumO = 0.0f, sumE = 0.0f;
  // Loads all but the last sample of the first window; the main loop adds that one before it
  // measures.
  for (int32_t k = 0; k < std::min(z - 1, n); ++k) {
    sumO += w.overshoot[k];
    sumE += e(k);
  }
  for (int32_t j = 0; j < n; ++j) {
    const int32_t enter = j + z - 1, leave = j - z;
    if (enter < n) {
      sumO += w.overshoot[enter];
      sumE += e(enter);
    }
    if (leave >= 0) {
      sumO -= w.overshoot[leave];
      sumE -= e(leave);
    }
    w.measure[j] = sumE > 0.0f ? 4.0f * std::fabs(sumO) / sumE : 0.0f;
  }
  // Speeds.
  const float na = std::max(1.0f, set.attackMs * 0.001f * scaledRate);
  const float nr = std::max(1.0f, set.releaseMs * 0.001f * scaledRate);
  const float ca = 1.0f / na, cr = 1.0f / nr;
  const float fall = 1000.0f / (scaledRate * set.levelFallMs);
  const bool tables = set.speedTables != 0;
  if (tables) {
    buildTable(st.attackTable, &st.attackKey, ca);
    buildTable(st.releaseTable, &st.releaseKey, cr);
  }
  // Backward pass: the gain falls ahead of each peak.
  float gain = 1.0f, level = 0.0f;
  for (int32_t i = n - 1; i >= 0; --i) {
    level = std::max(std::min(set.levelOffset + w.measure[i] * set.levelSlope, 1.0f), 0.0f);
    const float ei = e(i);
    // A sample at twice the ceiling gives 0.5; the 0.001 keeps silence from dividing by zero.
    const float q = std::min(g * ei / std::max(std::fabs(x[i]), 0.001f), 1.0f);
    const float inc = tables ? st.attackTable[tableIndex(level)] / (ei * ei)
                             : ca / (std::max(level, 0.001f) * ei * ei);
    gain = std::min(gain + inc, q);
    w.gain[i] = gain;
    // Only the carried gain is floored, after storing: a deep peak keeps its full reduction, while
    // its neighbours ramp from 0.25.
    gain = std::max(gain, 0.25f);
  }
  // The slot's carried state.
  float held = repairStateWord(std::max(st.heldLevel[slot], level), 0.0f);
  float second = tables ? 1.0f : repairStateWord(st.savedGain[slot], 1.0f);
  // Forward pass: recovery after each peak.
  for (int32_t i = 1; i < n; ++i) {
    float l = std::max(set.levelOffset + w.measure[i] * set.levelSlope, held - fall);
    l = std::min(l, 1.0f);
    // A NaN fails this comparison too and becomes 0.
    held = l >= 0.0f ? l : 0.0f;
    const float b = tables ? st.releaseTable[tableIndex(held)] : cr / std::max(held, 0.001f);
    second = std::min(second + b, 1.0f);
    const float ei = e(i);
    const float inc = b / (ei * ei);
    gain = std::min({gain + inc, std::min(w.gain[i], 1.0f), second});
    x[i] *= gain;
    w.gain[i] = gain;
    gain = std::max(gain, 0.25f);
    if (i == hopPoint) {
      // With tables this second limit binds only from the hop point on; without them it starts
      // from the slot's saved gain.
      if (tables) second = gain;
      st.heldLevel[slot] = held;
      if (!tables) st.savedGain[slot] = gain;
    }
  }
}

}  // namespace

void gainLimitStep(GainLimiterState& st, const GainLimiterSettings& set, const GainLimiterWork& w,
                   float* x, const float* env, int32_t a, float g, int32_t frameLength, int32_t hop,
                   float rate) {
  const int32_t shift = a == 2 ? 1 : (a == 4 ? 2 : 0);
  const int32_t n = frameLength << shift;
  const int32_t slot = std::min(st.counter, int32_t{GainLimiterState::kSlots - 1});
  // The counter stops at the last slot, which further calls then share.
  st.counter = std::min(slot + 1, int32_t{GainLimiterState::kSlots - 1});
  x[n] = 0.0f;
  if (n <= 1) return;
  if (env != nullptr)
    limitStep<true>(st, set, w, x, env, shift, n, slot, float(a), g, hop, rate);
  else
    limitStep<false>(st, set, w, x, env, shift, n, slot, float(a), g, hop, rate);
}

}  // namespace quillon
