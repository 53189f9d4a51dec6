/*
 * Expands texts of code lengths into canonical prefix codes, whose words follow from the lengths
 * alone. The predefined tables are built together on the first call of predefinedCodes and shared
 * by later callers.
 */
#include "mpx_ip/coding/code_tables.h"

#include <memory>

namespace quillon {

namespace {

int32_t lengthOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

}  // namespace

void buildCanonicalCode(const char* text, PredefinedCode& out) {
  int32_t count[37] = {};
  int32_t longest = 0;
  for (int32_t i = 0; i < kCodeSymbols; ++i) {
    const int32_t l = lengthOf(text[i]);
    if (l > 0) {
      ++count[l];
      if (l > longest) longest = l;
    }
  }
  int64_t next[37] = {};
  int64_t code = 0;
  for (int32_t l = 1; l <= longest; ++l) {
    // Lengths 1, 2, 2 give a first word of 0 for length 1 and (0 + 1) * 2 = 2 for length 2, so the
    // words are 0, 10 and 11.
    code = (code + count[l - 1]) * 2;
    next[l] = code;
  }
  out.lowest = kCodeSymbols;
  out.highest = -1;
  for (int32_t i = 0; i < kCodeSymbols; ++i) {
    const int32_t l = lengthOf(text[i]);
    out.lengths[i] = static_cast<int16_t>(l);
    out.codes[i] = l > 0 ? static_cast<int32_t>(next[l]++) : -1;
    if (l > 0) {
      if (i < out.lowest) out.lowest = i;
      if (i < kCodeSymbols - 1) out.highest = i;
    }
  }
}

const PredefinedCode* predefinedCodes() {
  // A local static is initialised once, even when several threads make the first call together.
  static const std::unique_ptr<PredefinedCode[]> codes = [] {
    auto built = std::make_unique<PredefinedCode[]>(kPredefinedCodes);
    for (int32_t t = 0; t < kPredefinedCodes; ++t)
      buildCanonicalCode(kCodeLengthTexts[t], built[t]);
    return built;
  }();
  return codes.get();
}

}  // namespace quillon
