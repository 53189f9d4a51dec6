#include "params/texts/translation.h"

#include <cctype>
#include <cstring>

namespace quillon {

namespace {

void appendEscaped(std::string& key, char c) {
  if (c == '\n') {
    key += "\\n";
  } else if (c == '=') {
    key += "\\=";
  } else if (c == '\\') {
    key += "\\\\";
  } else {
    key += c;
  }
}

void appendPlaceholder(std::string& key, size_t index) {
  key += '{';
  key += std::to_string(index);
  key += '}';
}

std::string numbersKey(const char* text, std::vector<std::string>* pieces) {
  std::string key;
  bool afterDigit = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (afterDigit) {
        pieces->back() += *p;
      } else {
        appendPlaceholder(key, pieces->size());
        pieces->emplace_back(1, *p);
      }
      afterDigit = true;
    } else {
      appendEscaped(key, *p);
      afterDigit = false;
    }
  }
  return key;
}

// Length of the printf conversion that starts with the '%' at text[0], or 0
// when it breaks off before a conversion character.
size_t conversionLength(const char* text) {
  size_t i = 1;
  while (text[i] != '\0' && std::strchr(" #+-0", text[i]) != nullptr) ++i;
  while (text[i] >= '0' && text[i] <= '9') ++i;
  if (text[i] == '.') {
    ++i;
    while (text[i] >= '0' && text[i] <= '9') ++i;
  }
  if (text[i] != '\0' && std::strchr("hjLltz", text[i]) != nullptr) {
    ++i;
    if (text[i] == 'l') ++i;
  }
  if (text[i] == '\0' || std::strchr("acdefginopsuxAEFGX%", text[i]) == nullptr) {
    return 0;
  }
  ++i;
  if (text[i] == '$') ++i;
  return i;
}

std::string formatKey(const char* text, std::vector<std::string>* pieces) {
  std::string key;
  for (const char* p = text; *p != '\0';) {
    size_t length = *p == '%' ? conversionLength(p) : 0;
    if (length > 0) {
      appendPlaceholder(key, pieces->size());
      pieces->emplace_back(p, length);
      p += length;
    } else {
      appendEscaped(key, *p);
      ++p;
    }
  }
  return key;
}

void copyWithinCapacity(char* dest, int32_t capacity, const char* text) {
  std::strncpy(dest, text, capacity - 1);
  dest[capacity - 1] = '\0';
}

bool lookupAndWrite(const TranslationTable& table, char* dest, int32_t capacity,
                    const char* english, KeyMode mode) {
  std::vector<std::string> pieces;
  std::string key = makeTranslationKey(english, mode, &pieces);
  if (key.empty()) return false;
  auto found = table.find(key);
  if (found == table.end() || found->second.empty()) return false;
  std::string result = found->second;
  // A translated format is printed with the original's arguments: its own
  // percent signs are made literal, so only the original conversions
  // (put back from the pieces) reach printf.
  if (mode == KEYMODE_FORMAT) {
    std::string literal;
    for (char c : result) literal += c == '%' ? std::string("%%") : std::string(1, c);
    result = literal;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string placeholder = "{" + std::to_string(i) + "}";
    size_t at = result.find(placeholder);
    if (at != std::string::npos) result.replace(at, placeholder.size(), pieces[i]);
  }
  if (static_cast<int64_t>(result.size()) >= capacity) {
    std::fprintf(stderr, "Translated text is too long (%d bytes, max %d): %s\n",
                 static_cast<int>(result.size()), static_cast<int>(capacity), result.c_str());
  }
  copyWithinCapacity(dest, capacity, result.c_str());
  return true;
}

bool writeEnglish(char* dest, int32_t capacity, const char* english) {
  if (std::strncmp(dest, english, capacity) == 0) return false;
  copyWithinCapacity(dest, capacity, english);
  return true;
}

// True when the key holds a byte outside placeholders that is neither
// punctuation nor blank.
bool keyHasText(const std::string& key) {
  bool inPlaceholder = false;
  for (unsigned char c : key) {
    if (c == '{') {
      inPlaceholder = true;
    } else if (c == '}') {
      inPlaceholder = false;
    } else if (!inPlaceholder && (c >= 0x80 || (!std::ispunct(c) && !std::isblank(c)))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string makeTranslationKey(const char* text, KeyMode mode, std::vector<std::string>* pieces) {
  return mode == KEYMODE_FORMAT ? formatKey(text, pieces) : numbersKey(text, pieces);
}

bool translateText(const TranslationTable& table, char* dest, int32_t capacity, const char* english,
                   KeyMode mode, bool translatable) {
  if (translatable && lookupAndWrite(table, dest, capacity, english, mode)) return true;
  return writeEnglish(dest, capacity, english);
}

bool translateTextAlways(const TranslationTable& table, char* dest, int32_t capacity,
                         const char* english, KeyMode mode) {
  return translateText(table, dest, capacity, english, mode, true);
}

void writeTranslationLines(FILE* file, ExportedKeys& exported, TranslationTable& table,
                           const char* english, KeyMode mode) {
  if (file == nullptr) return;
  std::vector<std::string> pieces;
  std::string key = makeTranslationKey(english, mode, &pieces);
  if (key.empty() || !keyHasText(key)) return;
  if (!exported.insert(key).second) return;
  const std::string& translation = table[key];
  int width = 194;
  std::string written;
  for (unsigned char c : translation) {
    if (c & 0x80) ++width;
    if (c == '\n') {
      written += "\\n";
    } else {
      written += static_cast<char>(c);
    }
  }
  std::fprintf(file, "%-*s= %s\n", width, key.c_str(), written.c_str());
}

}  // namespace quillon
