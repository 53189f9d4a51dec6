#include "params/help_texts.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// Texts by runs of ids: `count` ids from `first` share one text.
struct HelpRun {
  int32_t first;
  int32_t count;
  const char* text;
};

constexpr HelpRun kHelpRuns[] = {
    // The scheduler's time entries (one per list line).
    {NOSAVEPARAM_PollQlsTimeScheduleTime_0, 12,
     "Time schedule (example times: 'mon 10:30', '22:45', 'sat sun 12:00')"},
};

// Per id: 0 for no text, else 1 + the index of its run.
std::vector<uint16_t>& table() {
  static std::vector<uint16_t> runs;
  return runs;
}

std::once_flag built;

}  // namespace

void init_help_texts() {
  std::call_once(built, [] {
    std::vector<uint16_t>& runs = table();
    runs.assign(static_cast<size_t>(kLastHelpTextId) + 1, 0);
    for (size_t k = 0; k < std::size(kHelpRuns); ++k) {
      const HelpRun& run = kHelpRuns[k];
      for (int32_t id = run.first; id < run.first + run.count && id <= kLastHelpTextId; ++id)
        runs[static_cast<size_t>(id)] = static_cast<uint16_t>(k + 1);
    }
  });
}

const char* helpText(int32_t id) {
  if (id < 1 || id > kLastHelpTextId) return "";
  init_help_texts();
  const uint16_t run = table()[static_cast<size_t>(id)];
  return run == 0 ? "" : kHelpRuns[run - 1].text;
}

}  // namespace quillon
