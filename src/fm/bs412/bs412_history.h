#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// The series of the MPX power history, in storage order. All values are
// linear (1 = the limit, 0 dB); a range whose low value is 2 or more holds
// no data (a new entry starts with low 100 and high 0).
enum Bs412Series : int32_t {
  kBs412RangeLow = 0,  // output power of the entry's 256-sample steps: lowest
  kBs412RangeHigh,     // ... and highest
  kBs412LineA,         // output power over the last 60 s (the limit's measure)
  kBs412LineB,         // predicted output level: weighted input peak times the gain
  kBs412Extra1Low,     // input power of the entry's steps: lowest
  kBs412Extra1High,    // ... and highest
  kBs412Extra2Low,     // R128 mode: momentary loudness relative to the target, lowest
  kBs412Extra2High,    // ... and highest
  kBs412Bar,           // the controller's gain, 0 .. 1
  kBs412SeriesCount
};

// What the history display reads of the MPX power controller: nine series
// of one entry per quarter second over 24 hours, the write position (the
// entry being filled) and a counter of wraps. Written by the controller's
// final stage without a lock; the display reads positions with acquire.
struct Bs412History {
  static constexpr int32_t kEntries = 345600;
  static constexpr int32_t kSeries = kBs412SeriesCount;
  static constexpr double kEntrySeconds = 0.25;

  // Allocates the series when `entries` > 0 (a display test may leave them
  // empty and set its own pointers).
  explicit Bs412History(int32_t entries = 0);
  ~Bs412History();
  Bs412History(const Bs412History&) = delete;
  Bs412History& operator=(const Bs412History&) = delete;

  // One step of `samples` at `rate` with its values: ranges take the lowest
  // and highest value, lines and the bar the latest; after each quarter
  // second the next entry starts (counted in samples, so that no rounding
  // of the step's duration adds up).
  struct Step {
    float output;
    float sixtySeconds;
    float predicted;
    float input;
    float loudness;  // negative: none
    float gain;
  };
  void add(int32_t samples, int32_t rate, const Step& step);

  float* series[kSeries] = {};
  int32_t entries = kEntries;  // ring length of every series
  std::atomic<int32_t> writePos{0};
  std::atomic<uint16_t> wrapCount{0};
  int64_t timeAccumulator = 0;    // 4 x samples of the entry being filled, an entry = rate
  std::atomic<uint8_t> valid{0};  // 0 until the first entry is complete
  uint8_t marker = 0;             // the graph's marked grid rows

 private:
  void startEntry(int32_t at);
  bool owned_ = false;
};

}  // namespace quillon
