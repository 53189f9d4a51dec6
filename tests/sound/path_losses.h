// Audio the instance lost on its way to the host: output blocks dropped,
// or left out after an output ring stayed full for 500 ms (a host held
// back that long, as one without real-time rights on a loaded machine may
// be). A run that lost audio is judged on its gaps, not on its sound: the
// pilot of a composite with holes reads short of its setting, its RDS
// breaks, and a gap reads as pumping. The runs that the rows read are made
// again when that happened, a few times at most.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "output_losses.h"

namespace quillon {

inline constexpr int kRunAttempts = 3;

// Makes a run with `once` until one comes through whole; when each of
// kRunAttempts lost audio, the last with its `error` saying what went
// missing.
// Each loss is said on stderr, out of the report's rows.
template <typename Once>
auto runWhole(const char* what, Once once) {
  auto run = once();
  for (int attempt = 1; attempt < kRunAttempts && run.error.empty() && !run.lost.empty();
       ++attempt) {
    std::fprintf(stderr, "%s: the path lost audio (%s); run again\n", what, run.lost.c_str());
    run = once();
  }
  if (run.error.empty() && !run.lost.empty())
    run.error = "the path lost audio in each of " + std::to_string(kRunAttempts) + " runs (" +
                run.lost + ")";
  return run;
}

}  // namespace quillon
