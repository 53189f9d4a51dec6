#include "mpx_ip/tessel_logger.h"

#include <algorithm>
#include <cstdarg>

#include "mpx_ip/monotonic_clock.h"

namespace quillon {

namespace TesselLogger {

namespace {

const char* const kLevelNames[] = {"debug", "trace", "info", "warning", "error", "critical"};

}  // namespace

// Each record carries a sequence number: equal to a claim position it is
// free for that writer, one above it the record is ready for the reader.
Logger::Logger() {
  for (uint32_t i = 0; i < kRecords; ++i) records[i].sequence.store(i, std::memory_order_relaxed);
}

void Logger::log(LogLevel level, const char* format, ...) {
  uint32_t at = head.load(std::memory_order_relaxed);
  Record* r;
  for (;;) {
    r = &records[at % kRecords];
    const int32_t lag = static_cast<int32_t>(r->sequence.load(std::memory_order_acquire) - at);
    if (lag < 0) return;  // pool exhausted
    if (lag == 0 && head.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) break;
    if (lag > 0) at = head.load(std::memory_order_relaxed);
  }
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(r->text, kTextBytes, format, args);
  va_end(args);
  const size_t length =
      written < 0 ? 0 : std::min<size_t>(static_cast<size_t>(written), kTextBytes - 1);
  r->text[length] = '\n';
  r->text[length + 1] = '\0';
  r->level = level;
  r->time = monotonicNanoseconds();
  r->sequence.store(at + 1, std::memory_order_release);
}

int32_t Logger::flush(FILE* out) {
  int32_t count = 0;
  for (;;) {
    Record& r = records[tail % kRecords];
    if (r.sequence.load(std::memory_order_acquire) != tail + 1) return count;
    const int32_t level = r.level >= kDebug && r.level <= kCritical ? r.level : kError;
    std::fprintf(out, "[%s] %s", kLevelNames[level], r.text);
    r.sequence.store(tail + kRecords, std::memory_order_release);
    ++tail;
    ++count;
  }
}

}  // namespace TesselLogger

}  // namespace quillon
