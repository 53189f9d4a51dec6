/*
 * Fills the part of the level tables from geometricStart on, in double or float, from one flat run
 * of generated constants.
 */
#include "mpx_ip/codec/quantizer_tables.h"

namespace quillon {

namespace {

template <class T>
void copyLevels(QuantizerLevelTable<T>* first, const T* constants) {
  const T* next = constants;
  for (int32_t n = 0; n < kQuantizerTables; ++n) {
    QuantizerLevelTable<T>* table = levelTableAt(first, n);
    const QuantizerTableCounts& c = kQuantizerTableCounts[n];
    // next runs on from table to table, so the constants must hold levelCount - geometricStart
    // values for each, in table order.
    for (int32_t i = c.geometricStart; i < c.levelCount; ++i) *levelAt(table, i) = *next++;
    table->levelCount = c.levelCount;
    table->bits = c.bits;
    table->geometricStart = c.geometricStart;
  }
}

}  // namespace

void InitQuantizerTablesDouble(QuantizerLevelTable<double>* first) {
  copyLevels(first, kQuantizerLevelsDouble);
}

void InitQuantizerTablesFloat(QuantizerTableSet<float>& set) {
  copyLevels(set.tables, kQuantizerLevelsFloat);
}

}  // namespace quillon
