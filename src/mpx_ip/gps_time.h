#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "mpx_ip/counting_semaphore.h"
#include "mpx_ip/smoothing_filter.h"
#include "mpx_ip/tessel_status.h"

namespace quillon {

struct TesselConfig;

// One second of the day as the reader saw it begin; the stamper takes an
// entry (source back to 0) when it matches it with a stamp it gave.
struct NmeaTimeStamp {
  std::atomic<int32_t> source{0};  // 1 filled, 0 empty or taken
  std::atomic<uint32_t> second{0};
  std::atomic<double> arrival{0.0};  // monotonic seconds
};

// The device a choice names: 0 to 99 "/dev/ttyUSB<n>", 100 and up
// "/dev/ttyACM<n - 100>", other negative values than -2 the given name.
// False for -2 (the system clock, no device).
bool gpsDevicePath(int32_t selection, const char* name, char* out, size_t size);

// Opens a terminal read-only for the reader. Only a character device below
// /dev/ that is a terminal is opened (never a file, a pipe or another kind
// of device, whatever the settings say); -1 with `error` set otherwise.
int32_t openNmeaDevice(const char* path, int32_t* error);

// What the GPS page shows of a status record: the stamp's time of day
// (marked when the received seconds are elsewhere), the mean offset, and
// while stamping is on the measured samples per second times `rateRatio`.
struct GpsStatusTexts {
  bool locked = false;
  bool active = false;
  char time[48] = {};
  char offset[32] = {};
  char samples[32] = {};
};
void formatGpsStatus(const GpsStatusRecord& record, double rateRatio, GpsStatusTexts& out);

// Reads the second of the day from a GPS receiver's NMEA sentences on a
// serial terminal (or, in system lock mode, from the system clock) and
// keeps a smoothed estimate of the monotonic time at which each second
// began. Its thread waits idle while stamping is off.
class GpsNmeaTimeReader {
 public:
  static constexpr int32_t kRing = 4;
  static constexpr int32_t kTextMax = 63;

  explicit GpsNmeaTimeReader(TesselConfig* config);
  virtual ~GpsNmeaTimeReader();
  GpsNmeaTimeReader(const GpsNmeaTimeReader&) = delete;
  GpsNmeaTimeReader& operator=(const GpsNmeaTimeReader&) = delete;

  // Makes the thread (idle until start) with the codec's thread rule.
  void launch();
  // The thread opens the device and reads; stop lets it close the device
  // and wait again. Neither blocks.
  void start();
  void stop();
  bool isRunning() const { return running.load(std::memory_order_relaxed); }

  // The timing starts again (as at an open) before the next sentence; the
  // period reads invalid until then.
  void requestTimingRestart();

  // The scanning of `n` bytes read at `readTime` (monotonic ns).
  void scan(const char* bytes, int32_t n, int64_t readTime);
  // One poll of the system clock (mode 2).
  void pollSystemClock();
  // Device choice and timing as at the start of an open (no device).
  void restartTiming();
  void useSystemClock(bool on) { mode = on ? 2 : 1; }

  // Read by the stamper without locks.
  double period() const { return periodMean.load(std::memory_order_acquire); }
  int64_t latestArrival() const { return latestArrivalNs.load(std::memory_order_acquire); }
  uint32_t latestSecond() const { return latest.load(std::memory_order_seq_cst); }
  bool takeTimeError() { return timeError.exchange(false); }
  bool timeErrorSet() const { return timeError.load(); }
  // Finds `second` in the ring (at the search position, the next, the one
  // after and the previous); the hit is taken and its arrival returned.
  bool take(uint32_t second, double* arrival);
  const SmoothingFilter& intervalFilter() const { return interval; }

  virtual int64_t monotonicNow() const;
  virtual int64_t realTimeNow() const;

 private:
  struct Used {
    int32_t selection = -1;
    int32_t baud = 9600;
    float offset = 0.0f;
    char name[257] = {};
  };
  void run();
  bool openDevice();
  void closeDevice();
  void readOnce();
  bool settingsChanged() const;
  void snapshot(Used& u) const;
  void processText();
  void updateTiming(int64_t burst);
  bool checkTime(uint32_t* second);
  bool accept(uint32_t second);
  void store(uint32_t second);
  void applyTimingRestart();
  void sleepWhileRunning(int32_t ms);

  TesselConfig* config;
  std::atomic<bool> running{false};
  std::atomic<bool> shutdown{false};
  SmoothingFilter interval{0.999, 0.001};
  SmoothingFilter periodFilter{0.9999, 0.0001};
  SmoothingFilter phase{0.999, 0.001};
  int32_t fd = -1;
  bool firstBurst = true;
  std::atomic<int64_t> latestArrivalNs{0};
  std::atomic<uint32_t> latest{0};
  std::atomic<double> periodMean{0.0};
  char text[kTextMax + 1] = {};
  int32_t textLength = 0;
  int64_t burstStart = 0, previousBurst = 0;
  double predicted = 0.0, base = 0.0;
  NmeaTimeStamp ring[kRing];
  int32_t writeAt = 0;
  int32_t searchAt = 0;  // the stamper's
  std::thread thread;
  CountingSemaphore wake;
  bool openFailureReported = false;
  uint32_t lastAccepted = 0;
  std::atomic<bool> timeError{false};
  std::atomic<bool> restartPending{false};
  int32_t mode = 1;
  int32_t lastSystemSecond = -1;
  int64_t systemSecondSeen = 0;
  int64_t lastProduced = -1;
  Used used;
  // Scanning state.
  int64_t lastSentence = INT64_MIN / 2;
  bool collecting = false, inText = false, textPending = false;
  char header[7] = {};
  int32_t headerLength = 0;
  int32_t lockedType = -1;
  uint8_t sum = 0, given = 0;
  int32_t checkDigits = -1;  // -1 before '*', then the hex digits seen
  bool badDigit = false;
  bool afterHeader = false;
};

// Once per encoder cycle: gives each second of audio its stamp code,
// matches the stamps with the seconds the reader receives, follows the
// offset between the audio's sample clock and GPS time and publishes the
// status for the page.
class PulseStamper {
 public:
  PulseStamper(TesselConfig* config, GpsNmeaTimeReader* reader);

  void reset();
  // Stamping went off: the page shows it off.
  void switchOff();
  // True when a second boundary falls in these `n` samples (at
  // `correction` samples into them, with `code`) and more than 32 pulses
  // were matched. `rate`: the measured input rate (samples per second).
  bool stamp(int32_t n, float* correction, uint32_t* code, double rate);
  void addOffset(double offset);

  const GpsStatusRecord& status() const { return record; }
  int32_t matchedPulses() const { return count; }
  uint32_t expectedSecond() const { return expectedCode; }

  bool gpsRunning = false;

 private:
  void publish();
  void start(uint32_t received, double now);
  void matched(double offset, double period, double rate);
  int32_t delayMs() const;

  TesselConfig* config;
  GpsNmeaTimeReader* reader;
  bool firstCycle = true;
  double expected = 0.0, accumulated = 0.0;
  uint32_t expectedCode = 0;
  uint32_t previousReceived = 0;
  SmoothingFilter offsets[8] = {{0.999, 0.001}, {0.998, 0.002}, {0.996, 0.004}, {0.992, 0.008},
                                {0.984, 0.016}, {0.968, 0.032}, {0.936, 0.064}, {0.872, 0.128}};
  struct Pending {
    uint32_t second = 0;
    double time = 0.0;
    bool valid = false;
  } pending[4];
  int32_t latestPending = 3;
  int32_t count = 0;
  double weight = 1.0;
  int64_t lastFarOff = -1;
  GpsStatusRecord record;
  double limit = 1.0 / 19000.0;
};

}  // namespace quillon
