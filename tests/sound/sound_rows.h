// What the sound tests share: the programme length they run and the rows
// of their reports (a measured figure against its target).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>

namespace quillon {

// QL_SOUND_SECONDS, 20 s by default, held to 20 .. 600 s.
inline double programmeSeconds() {
  const char* text = std::getenv("QL_SOUND_SECONDS");
  const double s = text ? std::atof(text) : 20.0;
  return std::clamp(s, 20.0, 600.0);
}

struct Row {
  std::string what;
  double measured;
  std::string target;
  bool met;
};

}  // namespace quillon
