#pragma once

// Figures of this process the whole-program runs report (the whole-chain
// bench, the long run), and the clean-up that makes each run a first start.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillon::process_figures {

// CPU time of the whole process (every thread, user and system), s, to the
// nanosecond as the scheduler counts it.
inline double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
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
