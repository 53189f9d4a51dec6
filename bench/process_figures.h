#pragma once

// Figures of this process the whole-program runs report (the whole-chain
// bench, the long run), and the clean-up that makes each run a first start.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillon::process_figures {

inline double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The resident memory now (VmRSS), MB.
inline double residentMb() {
  double mb = 0.0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    long long kb = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %lld kB", &kb) == 1) mb = static_cast<double>(kb) / 1024.0;
    std::fclose(f);
  }
  return mb;
}

}  // namespace quillon::process_figures
