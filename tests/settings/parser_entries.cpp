#include "parser_entries.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/entry_support.h"
#include "settings/settings_text.h"

namespace quillon::settings_test {

using fuzz_support::exactCopy;
using fuzz_support::keep;

namespace {

size_t keepMap(const SettingsMap& map) {
  size_t n = 0;
  for (const auto& [section, keys] : map.sections)
    for (const auto& [key, value] : keys) n += section.size() + key.size() + value.size();
  return n;
}

// Whether every lead byte has exactly its continuation bytes.
bool wellFormedUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead < 0x80         ? 1
                          : (lead >> 5) == 6  ? 2
                          : (lead >> 4) == 14 ? 3
                          : (lead >> 3) == 30 ? 4
                                              : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// True when `cut` is `text` cut between two UTF-8 characters (or whole);
// a text that is no UTF-8 only needs to keep its prefix.
bool cutBetweenCharacters(std::string_view text, std::string_view cut) {
  if (text.substr(0, cut.size()) != cut) return false;
  if (!wellFormedUtf8(text)) return true;
  return cut.size() == text.size() || (static_cast<uint8_t>(text[cut.size()]) & 0xC0) != 0x80;
}

}  // namespace

void fuzzSettingsText(const uint8_t* data, size_t size) {
  auto bytes = exactCopy(data, size);
  const std::string_view text(reinterpret_cast<const char*>(bytes.get()), size);

  SettingsMap file;
  parseSettingsBuffer(text, false, file);
  SettingsMap builtIn;
  parseSettingsBuffer(text, true, builtIn);
  keep(keepMap(builtIn));

  // The text as a built-in preset, cut to its "[Preset info]".
  const char* names[] = {"fuzz"};
  const int32_t offsets[] = {0};
  const int32_t lengths[] = {static_cast<int32_t>(size)};
  const BuiltInPresets table{1, names, text.data(), offsets, lengths};
  SettingsMap info;
  QL_FUZZ_REQUIRE(parseSettingsText(true, "fuzz", info, true, &table));
  for (const auto& [section, keys] : info.sections) QL_FUZZ_REQUIRE(builtIn.hasSection(section));

  // What the file form read is written and read again unchanged.
  std::string written;
  writeIniText(file, written);
  SettingsMap again;
  parseSettingsBuffer(written, false, again);
  QL_FUZZ_REQUIRE(again.sections == file.sections);

  // Escaping is undone exactly, and an escaped text keeps one line.
  std::string escaped(text);
  escapeSettingsText(escaped);
  QL_FUZZ_REQUIRE(escaped.find('\n') == std::string::npos);
  unescapeSettingsText(escaped);
  QL_FUZZ_REQUIRE(escaped == text);

  // Cut and copied to a capacity the input's first byte chooses.
  const size_t capacity = size > 0 ? data[0] % 64 : 0;
  std::string cut(text);
  cutUtf8(cut, capacity);
  QL_FUZZ_REQUIRE(cut.size() <= capacity && cutBetweenCharacters(text, cut));
  std::unique_ptr<char[]> out(new char[capacity + 1]);
  copyUtf8(out.get(), capacity + 1, text);
  const std::string_view copied(out.get());
  QL_FUZZ_REQUIRE(copied.size() <= capacity);
  keep(copied.size() + keepMap(file));
}

}  // namespace quillon::settings_test
