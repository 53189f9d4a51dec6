#include "params/texts/param_translation.h"

#include <cstring>
#include <vector>

namespace quillon {

std::string patternConversions(const char* pattern) {
  std::vector<std::string> pieces;
  makeTranslationKey(pattern, KEYMODE_FORMAT, &pieces);
  std::string conversions;
  for (const std::string& piece : pieces) {
    if (piece == "%%") continue;
    conversions += piece;
    conversions += '\n';
  }
  return conversions;
}

bool translatePattern(const TranslationTable& table, char* dest, int32_t capacity,
                      const char* english, bool translatable) {
  std::vector<char> candidate(static_cast<size_t>(capacity), '\0');
  std::memcpy(candidate.data(), dest, static_cast<size_t>(capacity));
  translateText(table, candidate.data(), capacity, english, KEYMODE_FORMAT, translatable);
  if (patternConversions(candidate.data()) != patternConversions(english)) {
    return translateText(table, dest, capacity, english, KEYMODE_FORMAT, false);
  }
  bool same = std::strncmp(dest, candidate.data(), static_cast<size_t>(capacity)) == 0;
  std::memcpy(dest, candidate.data(), static_cast<size_t>(capacity));
  bool translated =
      translatable && std::strncmp(candidate.data(), english, static_cast<size_t>(capacity)) != 0;
  return !same || translated;
}

bool translateGrowable(const TranslationTable& table, std::string& shown, const std::string& source,
                       bool translatable) {
  if (translatable && !source.empty()) {
    std::vector<std::string> pieces;
    std::string key = makeTranslationKey(source.c_str(), KEYMODE_NUMBERS, &pieces);
    auto found = table.find(key);
    if (found != table.end() && !found->second.empty()) {
      std::string result = found->second;
      for (size_t i = 0; i < pieces.size(); ++i) {
        std::string placeholder = "{" + std::to_string(i) + "}";
        size_t at = result.find(placeholder);
        if (at != std::string::npos) result.replace(at, placeholder.size(), pieces[i]);
      }
      shown = result;
      return true;
    }
  }
  if (shown == source) return false;
  shown = source;
  return true;
}

void appendRecordText(int16_t* out, int32_t* pos, const char* text, int32_t limit) {
  int32_t length = static_cast<int32_t>(strnlen(text, static_cast<size_t>(limit)));
  out[(*pos)++] = static_cast<int16_t>(length);
  for (int32_t i = 0; i < length; i += 2) {
    auto high = static_cast<uint8_t>(text[i]);
    uint8_t low = i + 1 < length ? static_cast<uint8_t>(text[i + 1]) : 0;
    out[(*pos)++] = static_cast<int16_t>((high << 8) | low);
  }
}

void appendRecordInt32(int16_t* out, int32_t* pos, int32_t value) {
  auto u = static_cast<uint32_t>(value);
  out[(*pos)++] = static_cast<int16_t>(u & 0xFFFF);
  out[(*pos)++] = static_cast<int16_t>(u >> 16);
}

}  // namespace quillon
