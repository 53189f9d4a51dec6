#pragma once

// The row steps of a frame's limit spectrum, each the plain float loop's
// bits on every machine. On 32-bit ARM they run four bins at a time on
// NEON where the values keep NEON exact, and the plain loop elsewhere.

#include <cstdint>

namespace quillon {
namespace clip {

// power[k] = X[2k] X[2k] + X[2k+1] X[2k+1] for k < count.
void binPowers(const float* X, int32_t count, float* power);

// From the top bin down: top = max(top, P[k]) (top from 0), then
// P[k] = P[k] > ratio top ? distortion[k] : 1.
void selectProminent(float* P, int32_t count, float ratio, const float* distortion);

// m[k] = 1e-8 + sqrt(m[k]) min((1 + factor (bandWeights[k] - 1)) P[k], 100),
// m holding each bin's power on entry.
void weighPowers(float* m, const float* P, const float* bandWeights, float factor, int32_t count);

// The spreading: forward e = max(m[k], factors[k - 1] e) from e = m[0]
// into row[k] (row[count - 1] then 0); backward from t = tail, for
// k = cutoff - 1 down to 0, v = max(m[k], t), row[k] = min(row[k], v),
// t = factors[k] v. factors: count entries.
void spreadRow(const float* m, const float* factors, int32_t count, int32_t cutoff, float tail,
               float* row);

// limit[2k] = limit[2k + 1] = row[k] for k < count.
void pairRow(const float* row, int32_t count, float* limit);

}  // namespace clip
}  // namespace quillon
