#pragma once

// The short run of a fuzz entry inside a library's own tests (also on ARM,
// where no libFuzzer is): every seed of tests/fuzz/seeds/<program>/, then
// seeded mutations of them. The sanitizers of the test build watch.

#include <dirent.h>

#include <algorithm>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quillon::fuzz_support {

// One fuzz program's entry and the fewest mutations its short run must reach.
struct FuzzProgram {
  const char* name;
  void (*entry)(const uint8_t*, size_t);
  int atLeast = 1000;
};

// How long a library's own tests run each fuzz program's mutations: a
// parser that reads a byte past a cut line or field is caught within the
// first hundred mutations of the seeds, and the host runs thousands in this
// time under the sanitizers; the libFuzzer programs of tests/fuzz search
// for longer. Under the emulator 2 s (hundreds of mutations of each seed
// there: the widths a 32-bit build reads its lengths and offsets in are
// met by the seeds and their first mutations; the host's thousands repeat
// them).
#ifdef QL_EMULATED
inline constexpr double kShortRunSeconds = 2.0;
#else
inline constexpr double kShortRunSeconds = 5.0;
#endif

// The fewest mutations a short run of `atLeast` must reach on this machine:
// the 32-bit ARM build runs under an emulator (and on the board at a fraction
// of the host's speed), and the thread sanitizer slows every memory access
// some tenfold, so a tenth there still shows that the entries ran over
// mutations and not the seeds alone.
inline int mutationFloor(int atLeast) {
#if defined(__arm__) || defined(__SANITIZE_THREAD__)
  return atLeast / 10;
#else
  return atLeast;
#endif
}

inline std::vector<std::string> readSeeds(const std::string& program) {
  std::vector<std::string> seeds;
  const std::string folder = std::string(QL_FUZZ_SEEDS_DIR) + "/" + program;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return seeds;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Runs `entry` over the seeds, then up to `count` mutations of them (one to
// eight edits each: a byte replaced, removed or inserted from the bytes
// parsers look for, or the text cut) for at most `seconds`; on a slow or
// loaded machine it goes on past them until more than `atLeast` mutations
// have run, however long that takes (a loaded two-core machine ran 793 in
// ten times `seconds`: a time cap made the count a verdict on the
// machine's speed; the test's own time-out still bounds a hang). Returns
// the mutations run, -1 when the program has no seeds.
inline int runSeededMutations(void (*entry)(const uint8_t*, size_t), const std::string& program,
                              int count, double seconds, int atLeast = 0) {
  const std::vector<std::string> seeds = readSeeds(program);
  if (seeds.empty()) return -1;
  for (const std::string& s : seeds) entry(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  static const char kSpecial[] = "{}[]\"':,/%=\\\r\n\t $*!.0123456789\xC3\xA9\xE2\x80\xFD\xFE\xFF";
  std::mt19937 random(12345);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  auto goOn = [&](int runs) {
    return runs <= atLeast || std::chrono::steady_clock::now() < deadline;
  };
  int runs = 0;
  for (; runs < count && goOn(runs); ++runs) {
    std::string s = seeds[static_cast<size_t>(runs) % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = random() % s.size();
      switch (random() % 5) {
        case 0:
          s[at] = static_cast<char>(random());
          break;
        case 1:
          s.erase(at, 1);
          break;
        case 2:
          s.insert(at, 1, kSpecial[random() % (sizeof kSpecial - 1)]);
          break;
        case 3:
          s[at] = kSpecial[random() % (sizeof kSpecial - 1)];
          break;
        default:
          s.resize(at);
      }
    }
    // In a buffer of its exact size, so a read past it is seen.
    std::vector<uint8_t> exact(s.begin(), s.end());
    entry(exact.data(), exact.size());
  }
  return runs;
}

}  // namespace quillon::fuzz_support
