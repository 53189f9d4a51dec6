// What the sound tests share: the programme length they run and the rows
// of their reports (a measured figure against its target).
#pragma once

#include <algorithm>
#include <cstdio>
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

inline std::string fixed(double v, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

inline Row between(const std::string& what, double v, double lo, double hi) {
  return {what, v, fixed(lo) + " .. " + fixed(hi), v >= lo && v <= hi};
}
inline Row atMost(const std::string& what, double v, double hi, int decimals = 1) {
  return {what, v, "<= " + fixed(hi, decimals), v <= hi};
}
inline Row atLeast(const std::string& what, double v, double lo) {
  return {what, v, ">= " + fixed(lo), v >= lo};
}

}  // namespace quillon
