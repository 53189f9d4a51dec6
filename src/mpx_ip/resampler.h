#pragma once

#include <atomic>
#include <cstdint>

#include "mpx_ip/resampler_windows.h"

namespace quillon {

namespace TesselLogger {
class Logger;
}

namespace tessel {

// Converts one channel from 176,400 Hz to the codec rate of 38,400 Hz
// (exactly 32 / 147) in the frequency domain: blocks of 2,352 input
// samples, taken every 1,764, keep their lowest 257 bins and become blocks
// of 512 output samples that overlap by 128, so every block yields 384 new
// samples. One writer and one reader; the counters are atomic.
class Resampler {
 public:
  static constexpr int32_t kInputBlock = 2352;
  static constexpr int32_t kInputHop = 1764;
  static constexpr int32_t kOutputBlock = 512;
  static constexpr int32_t kOutputHop = 384;
  static constexpr int32_t kInputRing = 4704;
  static constexpr int32_t kOutputRing = 1024;
  static constexpr int32_t kMaxRead = 8192;

  // The transform set-ups must exist (createFftSetups). A work area that
  // cannot be had leaves the resampler taking input without converting.
  explicit Resampler(TesselLogger::Logger* logger);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Appends up to n samples (what the input ring has room for) and
  // converts at most one block.
  void write(const float* samples, int32_t n);
  // Moves the converted samples, at most `max` (and 8,192), to `out`;
  // returns their count.
  int32_t read(float* out, int32_t max = kMaxRead);
  // Both rings empty (counters to 0, the pending tail cleared); on the
  // writer's thread.
  void clear();

 private:
  void convertBlock();

  TesselLogger::Logger* logger;
  float* block;
  float* work;
  float* inRing;
  float* outRing;
  std::atomic<uint64_t> inRead{0}, inWritten{0}, outRead{0}, outWritten{0};
  ResamplerWindows<588>* longWindows;
  ResamplerWindows<128>* shortWindows;
};

}  // namespace tessel

}  // namespace quillon
