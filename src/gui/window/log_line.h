#pragma once

#include <cstdio>

namespace quillon {

// One line to the standard error, flushed at once.
inline void logLine(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

}  // namespace quillon
