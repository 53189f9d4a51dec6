#pragma once

// Figures of this process the whole-program runs report (the whole-chain
// bench, the long run), and the clean-up that makes each run a first start.
#include <dirent.h>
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

// The fixture keeps one home folder per process; the settings files a run
// saved there at its stop are removed.
inline void forgetSavedSettings() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || std::strncmp(home, "/tmp/quillon-e2e-home-", 22) != 0) return;
  DIR* folder = opendir(home);
  if (folder == nullptr) return;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.find(".rc") != std::string::npos)
      std::remove((std::string(home) + "/" + name).c_str());
  }
  closedir(folder);
}

}  // namespace quillon::process_figures
