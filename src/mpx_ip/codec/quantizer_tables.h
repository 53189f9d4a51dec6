#pragma once

#include <cstdint>

#include "mpx_ip/codec/quantizer_levels.h"

namespace quillon {

// One level table of the codec's residual quantiser: code +-i stands for
// +-levels[i] steps. Entries at and above levelCount are never read.
template <class T>
struct alignas(64) QuantizerLevelTable {
  T levels[kQuantizerMaxLevels];
  int32_t levelCount;
  int32_t bits;
  int32_t geometricStart;  // levels[i] = i below it, geometric from it on
};

// The eight tables of one quantiser, index = code width - 5.
template <class T>
struct QuantizerTableSet {
  QuantizerLevelTable<T> tables[kQuantizerTables];
};

template <class T>
inline QuantizerLevelTable<T>* levelTableAt(QuantizerLevelTable<T>* first, int32_t n) {
  return first + n;
}

template <class T>
inline T* levelAt(QuantizerLevelTable<T>* table, int32_t i) {
  return table->levels + i;
}

// Write the geometric levels and the three counts of all eight tables,
// table by table, levels ascending, then levelCount, bits, geometricStart.
// The integer levels below the start are the quantiser's to write.
void InitQuantizerTablesDouble(QuantizerLevelTable<double>* first);
void InitQuantizerTablesFloat(QuantizerTableSet<float>& set);

}  // namespace quillon
