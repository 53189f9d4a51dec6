#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace quillon {

struct TesselConfig;

// What the GPS stamping shows on the status page (68 bytes, the layout the
// page reads; unlisted bytes stay 0).
struct GpsStatusRecord {
  uint8_t active = 0;  // stamping on
  uint8_t unused0[7] = {};
  int32_t state = 0;  // 0 off, 2 acquiring, 4 settling, 1 locked
  uint8_t unused1[20] = {};
  uint32_t stampCode = 0;     // given to the last cycle
  uint32_t latestSecond = 0;  // received from the reader
  uint8_t unused2[20] = {};
  float meanOffset = 0.0f;  // seconds
  float rate = 0.0f;        // measured input rate of the last cycle
};
static_assert(sizeof(GpsStatusRecord) == 68);
static_assert(offsetof(GpsStatusRecord, state) == 8);
static_assert(offsetof(GpsStatusRecord, stampCode) == 32);
static_assert(offsetof(GpsStatusRecord, latestSecond) == 36);
static_assert(offsetof(GpsStatusRecord, meanOffset) == 60);
static_assert(offsetof(GpsStatusRecord, rate) == 64);

// The codec's structured status: the GPS record it publishes for the
// page, and statistics of received streams (the sources seen and the
// segments of stream counted, repaired and missing). The notifications
// do nothing here; a derived status shows them.
class TesselStatus {
 public:
  static constexpr int32_t kSources = 10;
  static constexpr int32_t kSegments = 10;
  static constexpr int64_t kSourceTimeoutNs = 5000000000;

  struct Segment {
    int32_t number = 0;
    int64_t time = 0;  // ns of the real-time clock
    int64_t first = 0, last = 0;
    float value = 0.0f;
    int32_t counted = 0, repaired = 0, missing = 0;
    bool flag = false;
  };
  struct Source {
    sockaddr_storage address = {};
    int64_t lastSeen = 0;  // ns of the monotonic clock
    bool active = false;
  };

  explicit TesselStatus(TesselConfig* config);
  virtual ~TesselStatus() = default;
  TesselStatus(const TesselStatus&) = delete;
  TesselStatus& operator=(const TesselStatus&) = delete;

  // A datagram came from `address`: new, returning and (after 5 s of
  // silence) lost sources are told.
  void reportSource(const sockaddr_storage& address);
  void addSegmentData(int64_t position, float value);
  void startSegment(int64_t first, int64_t last);
  void countMissing(int64_t start, int64_t end, int64_t step);
  void countBlock(int64_t position, bool repaired);
  void setSegmentFlag(bool on) { segmentFlag = on; }
  void setSecondFlag(bool on) { secondFlag = on; }
  // Copies the record into the configuration's status block.
  void publishGpsStatus(const GpsStatusRecord& record);
  void setPair(int32_t a, int32_t b) {
    pair[0] = a;
    pair[1] = b;
  }

  const Segment& segment(int32_t i) const { return segments[i]; }
  const Source& source(int32_t i) const { return sources[i]; }

 protected:
  virtual void segmentNotFound(int64_t) {}
  virtual void segmentUpdated(const Segment&) {}
  virtual void newSource(const char*) {}
  virtual void sourceLost(const char*) {}
  virtual void sourceReturned(const char*) {}
  virtual void sourceTableFull() {}
  virtual int64_t monotonicNow() const;

 private:
  Segment* covering(int64_t position);
  static bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b);
  static void addressText(const sockaddr_storage& a, char* text, size_t size);

  TesselConfig* config;
  int32_t pair[2] = {};
  Segment segments[kSegments];
  int32_t latest = kSegments - 1;
  int32_t running = 0;
  Source sources[kSources];
  bool segmentFlag = false;
  bool secondFlag = false;
};

// The GPS record in the configuration's status block.
const GpsStatusRecord* gpsStatusRecord(const TesselConfig& config);
// A copy of it, read word by word as it is written.
GpsStatusRecord loadGpsStatus(const TesselConfig& config);

}  // namespace quillon
