#pragma once

#include <cstdint>

namespace quillon {

constexpr int32_t kQuantizerTables = 8;
constexpr int32_t kQuantizerMaxLevels = 4096;
// Levels from each table's start index on, all eight tables in a row.
constexpr int32_t kQuantizerGeometricLevels = 6827;

struct QuantizerTableCounts {
  int32_t levelCount;
  int32_t bits;
  int32_t geometricStart;
};

// Generated constants (quantizer_levels.cpp): the counts of table 0 .. 7 and
// their levels from the start index up to levelCount - 1, table after table.
extern const QuantizerTableCounts kQuantizerTableCounts[kQuantizerTables];
extern const double kQuantizerLevelsDouble[kQuantizerGeometricLevels];
extern const float kQuantizerLevelsFloat[kQuantizerGeometricLevels];
// 2^(i / 64) for i = 0 .. 64, the interpolation points of exp2Approx.
extern const double kExp2StepsDouble[65];
extern const float kExp2StepsFloat[65];

}  // namespace quillon
