#include "mpx_ip/tessel_config.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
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

// A sequence lock: odd while the text is written; the reader copies again
// when the count moved under it.
void setGpsDeviceName(TesselConfig& config, const char* name) {
  const size_t n = std::min(std::strlen(name), sizeof config.gpsDeviceName - 1);
  config.gpsDeviceNameVersion.fetch_add(1, std::memory_order_acq_rel);
  for (size_t i = 0; i < sizeof config.gpsDeviceName; ++i) {
    std::atomic_ref<char>(config.gpsDeviceName[i])
        .store(i < n ? name[i] : '\0', std::memory_order_relaxed);
  }
  config.gpsDeviceNameVersion.fetch_add(1, std::memory_order_release);
}

void gpsDeviceNameText(const TesselConfig& config, char* out, size_t size) {
  if (size == 0) return;
  auto& text = const_cast<TesselConfig&>(config).gpsDeviceName;
  for (;;) {
    const uint32_t before = config.gpsDeviceNameVersion.load(std::memory_order_acquire);
    if (before & 1) continue;
    size_t i = 0;
    for (; i + 1 < size && i < sizeof text; ++i) {
      out[i] = std::atomic_ref<char>(text[i]).load(std::memory_order_relaxed);
      if (out[i] == '\0') break;
    }
    out[i < size ? i : size - 1] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if (config.gpsDeviceNameVersion.load(std::memory_order_relaxed) == before) return;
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
