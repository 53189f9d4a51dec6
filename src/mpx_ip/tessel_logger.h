#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace quillon {

namespace TesselLogger {

enum LogLevel : int32_t {
  kDebug = 0,
  kTrace = 1,
  kInfo = 2,
  kWarning = 3,
  kError = 4,
  kCritical = 5
};

// The encoder's logger: any thread may log without blocking into a pool of
// 256 records (a full pool drops the message); one thread drains the pool
// in order with flush().
class Logger {
 public:
  static constexpr int32_t kRecords = 256;
  static constexpr int32_t kTextBytes = 512;

  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Formats at most 511 characters, adds a newline and queues the line
  // with its level and monotonic time.
  void log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Writes every queued line to `out` ("[level] text"); returns the count.
  int32_t flush(FILE* out);

  std::atomic<bool> enabled{true};

 private:
  struct Record {
    std::atomic<uint32_t> sequence;
    LogLevel level;
    int64_t time;
    char text[kTextBytes + 1];
  };
  Record records[kRecords];
  std::atomic<uint32_t> head{0};
  uint32_t tail = 0;
};

}  // namespace TesselLogger

}  // namespace quillon
