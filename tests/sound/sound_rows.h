// What the sound tests share: the programme length they run and the rows
// of their reports (a measured figure against its target).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>

namespace quillon {

// The real programme's length: QL_SOUND_SECONDS, 60 s by default, held to
// 60 .. 150 s (the whole of it).
inline double programmeSeconds() {
  const char* text = std::getenv("QL_SOUND_SECONDS");
  const double s = text ? std::atof(text) : 60.0;
  return std::clamp(s, 60.0, 150.0);
}

struct Row {
  std::string what;
  double measured;
  std::string target;
  bool met;
};

// A row that a preset does not meet yet, with the stage that keeps it from
// it. Such a row, missed, is printed as missed and not asserted; met, it is
// asserted as every other row. Each entry is a fault to mend, never a
// target: the bound stays as it is.
struct Unmet {
  const char* preset;  // null: every preset the row is read for
  const char* row;     // the start of the row's text
  const char* why;
};

inline const Unmet* findUnmet(const Unmet* table, size_t count, const std::string& preset,
                              const Row& row) {
  for (size_t i = 0; i < count; ++i) {
    const Unmet& u = table[i];
    if ((u.preset == nullptr || preset == u.preset) && row.what.rfind(u.row, 0) == 0) return &u;
  }
  return nullptr;
}

}  // namespace quillon
