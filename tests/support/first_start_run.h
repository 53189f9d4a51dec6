#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quillon {

// The program fixture keeps one home folder per process: the settings
// files a run saved there at its stop are removed, so the next run is a
// first start again.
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

// FNV-1a over the floats' bit patterns, byte by byte from the lowest: the
// digest two machines compare for the same output.
inline uint64_t floatBitsDigest(const std::vector<float>& samples) {
  uint64_t digest = 14695981039346656037ull;
  for (const float x : samples) {
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    for (int32_t b = 0; b < 4; ++b) {
      digest ^= (bits >> (8 * b)) & 0xffu;
      digest *= 1099511628211ull;
    }
  }
  return digest;
}

}  // namespace quillon
