#pragma once

#include <cstdint>

namespace quillon {

constexpr int32_t kCodeSymbols = 512;  // entry s + 255 for the value s (-255 .. 256)
constexpr int32_t kPredefinedCodes = 256;

// One predefined prefix code: per symbol its length (not positive: no
// code word) and its canonical code word (-1 without one); the lowest coded
// index and the highest coded one below the zero run.
struct PredefinedCode {
  int16_t lengths[kCodeSymbols];
  int32_t codes[kCodeSymbols];
  int32_t lowest;
  int32_t highest;
};

// The 256 length texts, 512 characters each: '0'-'9' and 'A'-'Z' are the
// lengths 0 to 35, any other character no code word.
extern const char* const kCodeLengthTexts[kPredefinedCodes];

// Canonical code words from a length text: lengths counted, the first word
// of each length after the last of the shorter ones, symbols in index order.
void buildCanonicalCode(const char* text, PredefinedCode& out);

// All 256 tables, built on first use (and shared read-only after).
const PredefinedCode* predefinedCodes();

}  // namespace quillon
