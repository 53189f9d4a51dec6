#pragma once
#include <cstdint>

namespace quillon {

// One row of the settings-file section table: the first text, and the text
// files store when it differs (empty otherwise).
struct SectionRowDef {
  const char* first;
  const char* stored;
};

constexpr int32_t kSectionRowCount = 91;
extern const SectionRowDef kSectionRows[kSectionRowCount];

// The text a settings file keeps the row's settings under.
inline const char* sectionStoredText(const SectionRowDef& row) {
  return row.stored[0] != '\0' ? row.stored : row.first;
}

}  // namespace quillon
