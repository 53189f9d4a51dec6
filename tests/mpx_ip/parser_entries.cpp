#include "parser_entries.h"

#include "fuzz/entry_support.h"
#include "mpx_ip/gps_time.h"
#include "mpx_ip/tessel_config.h"

namespace quillon::mpx_ip_test {

using fuzz_support::exactCopy;
using fuzz_support::InputCursor;
using fuzz_support::keep;

namespace {

constexpr int64_t kMillisecond = 1000000;

// A reader on the input's clock, never opening a device.
class InputClockReader : public GpsNmeaTimeReader {
 public:
  using GpsNmeaTimeReader::GpsNmeaTimeReader;
  int64_t monotonicNow() const override { return mono; }
  int64_t realTimeNow() const override { return real; }
  int64_t mono = 1000 * 1000 * kMillisecond;
  int64_t real = 1797591598LL * 1000 * kMillisecond;
};

}  // namespace

void fuzzNmea(const uint8_t* data, size_t size) {
  TesselConfig config;
  InputClockReader reader(&config);
  InputCursor in(data, size);
  uint32_t second = 0;
  while (!in.done()) {
    const uint8_t head = in.byte();
    const size_t want = 1 + (head & 0x3F);
    // 0, 1, 20 or 250 ms since the previous read: within a burst, between
    // sentences and between seconds.
    static constexpr int64_t kGaps[4] = {0, 1, 20, 250};
    reader.mono += kGaps[head >> 6] * kMillisecond;
    reader.real += kGaps[head >> 6] * kMillisecond;
    size_t got = 0;
    const uint8_t* p = in.take(want, &got);
    auto bytes = exactCopy(p, got);
    reader.scan(reinterpret_cast<const char*>(bytes.get()), static_cast<int32_t>(got), reader.mono);
    // Between seconds the system clock is asked as well.
    if ((head >> 6) == 3) reader.pollSystemClock();
    double arrival = 0.0;
    if (reader.take(reader.latestSecond(), &arrival)) keep(static_cast<size_t>(arrival));
    second = reader.latestSecond();
  }
  keep(second + static_cast<size_t>(reader.period()) + reader.takeTimeError());
}

}  // namespace quillon::mpx_ip_test
