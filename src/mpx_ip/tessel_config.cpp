#include "mpx_ip/tessel_config.h"

#include <sched.h>

#include <cstdio>
#include <ctime>

#include "mpx_ip/monotonic_clock.h"
#include "runtime/threads.h"

namespace quillon {

void postStatusEvent(TesselConfig& config, int64_t kind, const char* text) {
  for (StatusEvent& e : config.statusEvents) {
    int64_t expected = StatusEvent::kFree;
    // A slot being written carries kind -1 until its text is complete.
    if (!e.kind.compare_exchange_strong(expected, -1, std::memory_order_acquire)) continue;
    e.time = realTimeNanoseconds();
    std::snprintf(e.text, sizeof e.text, "%s", text);
    e.kind.store(kind, std::memory_order_release);
    return;
  }
}

void applyCodecThreadRule(pthread_t thread, int64_t cpuMask, int32_t priorityCode) {
  waitForThreadRegistration(thread);
  const auto mask = static_cast<uint32_t>(cpuMask & 0xFFFFFFFF);
  if (mask != 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 32; ++cpu) {
      if (mask & (1u << cpu)) CPU_SET(cpu, &set);
    }
    const int result = pthread_setaffinity_np(thread, sizeof set, &set);
    if (result != 0) {
      std::fprintf(stderr, "Setting CPU affinity failed, mask 0x%x, error 0x%x.\n", mask, result);
    }
  }
  setThreadPriority(thread, priorityCode);
}

}  // namespace quillon
