#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fm/rds/rds_settings.h"

namespace quillon {

class QL_Thread;

// One group ready for the air: four 26-bit blocks with their offsets.
struct RdsGroupWords {
  uint32_t block[4];
  uint8_t type;     // 0..15
  uint8_t version;  // 0 A, 1 B
};

// Wall clock of the clock-time group: UTC seconds since 1970 and the local
// offset in half hours (may be negative). Tests inject a fixed clock.
struct RdsClock {
  bool (*now)(void* context, int64_t* utcSeconds, int32_t* offsetHalfHours) = nullptr;
  void* context = nullptr;
};

// The group an encoder builds from settings: pure functions of the state
// below, so the builder and its tests share them.
uint16_t rdsBlockB(int32_t type, int32_t version, bool tp, int32_t pty, int32_t low5);
// Modified Julian Day of a UTC day number (days since 1970-01-01).
int32_t rdsModifiedJulianDay(int64_t unixDays);
// Parses a group-sequence text ("0A 2A 0A 14B ...", or the codes type x 2
// + version as bare numbers: "0 4 0 29") into group codes; returns the
// count (at most `max`). Unknown words are skipped.
int32_t parseGroupSequence(const std::string& text, uint8_t* out, int32_t max);
// The AF codes of a frequency list in MHz ("89.3, 102.5"): codes 1..204;
// returns the count (at most `max`).
int32_t parseAfList(const std::string& text, uint8_t* out, int32_t max);

// The live RDS encoder. Settings are edited under its lock by the control
// and remote threads; the "RDS Decoder" thread runs the text scripts and
// builds groups ahead into a lock-free queue; the audio thread's `nextBit`
// only takes bits from that queue.
class RdsEncoder {
 public:
  RdsEncoder();
  ~RdsEncoder();
  RdsEncoder(const RdsEncoder&) = delete;
  RdsEncoder& operator=(const RdsEncoder&) = delete;

  // The next data bit of stream 0 (RDS) or 1..3 (RDS2). Audio thread: no
  // lock, no allocation. When the builder fell behind, the last group is
  // sent again (counted in `underruns`).
  int32_t nextBit(int32_t stream);
  void resetGroupCounters();
  uint64_t groupCount(int32_t type, int32_t version) const;

  // Builds groups until `queued` groups wait (at most the queue's size);
  // returns how many it built. The builder thread calls it; tests may call
  // it directly without the thread.
  int32_t buildAhead(int32_t queued);
  // The "RDS Decoder" thread keeping about a third of a second queued.
  void startBuilder();
  void stopBuilder();
  void setClock(RdsClock clock);
  // A clock set from outside (the UECP real-time clock): the clock-time
  // group then tells `utcSeconds` as of now, advancing with the encoder's
  // own clock, and the given local offset. False while the encoder's clock
  // cannot be read.
  bool setClockTime(int64_t utcSeconds, int32_t offsetHalfHours);

  // Edits the live settings under the lock.
  template <class F>
  void edit(F f) {
    std::lock_guard<std::mutex> g(lock_);
    f(live_);
    onEdit();
  }
  RdsSettings snapshot() const;

  // Direct setters.
  void setRtOption(uint8_t option);
  void setEonEnabled(bool on);
  void setEonFilterPsn(bool on);
  void setEonServiceEnabled(int32_t n, bool on);
  void setPi(uint16_t pi);
  void setPs(const std::string& ps);
  void setPty(int32_t pty);
  void setPin(int32_t pin);
  void setPinEnabled(bool on);
  void setTp(bool on);
  void setTa(bool on);
  void setLinkageEnabled(int32_t n, bool on);
  void setLinkage(int32_t n, uint16_t linkage);

  // What is on air (as built).
  uint16_t piOnAir() const { return piOnAir_.load(std::memory_order_relaxed); }
  bool sendingTa() const { return taOnAir_.load(std::memory_order_relaxed) != 0; }
  // Copies the PS segment (8 + 1), RadioText (64 + 1) or last clock-time text
  // (64 + 1); any pointer may be null; `changed` is read and cleared.
  bool currentPs(char* out, int32_t* length, bool* changed);
  bool currentRt(char* out, int32_t* length, bool* changed);
  bool latestClockTime(char* out, int32_t* length, bool* changed);
  std::atomic<int32_t>* updateCounter = nullptr;  // raised on every change of the three
  std::atomic<uint32_t> underruns{0};

 private:
  static constexpr int32_t kQueueSize = 64;
  void onEdit();
  void buildGroup(RdsGroupWords& g);
  bool pickGroup(int32_t* code);
  bool usable(int32_t code) const;
  void advanceScripts();
  void publish(int32_t which);
  // The encoder's clock with the correction of setClockTime (under lock_).
  bool clockNow(int64_t* utc, int32_t* offset);

  mutable std::mutex lock_;
  RdsSettings live_;
  // Builder state (under lock_).
  uint8_t sequence_[kRdsSequenceChars];
  int32_t sequenceLength_ = 0, sequencePos_ = 0;
  bool sequenceDirty_ = true;
  int32_t rtSegment_[2] = {0, 0};
  int32_t psSegment_ = 0, ptynSegment_ = 0, longPsSegment_ = 0, afPair_ = 0;
  int32_t slowVariant_ = 0, eonService_ = 0, eonVariant_ = 0;
  uint8_t psPage_[8];
  uint8_t rtText_[64];
  int32_t rtLength_ = 0;
  bool rtFlag_ = false;
  int64_t groupsBuilt_ = 0;
  int64_t psPageStart_ = 0, rtItemStart_ = 0, taStart_ = -1;
  int32_t psPageIndex_ = 0, rtItemIndex_ = 0;
  std::string psSource_, rtSource_;
  bool lastTa_ = false;
  int32_t lastMinute_ = -1;
  bool eonTaLast_[kRdsEonServices] = {};
  int32_t burstService_ = -1, burstLeft_ = 0;
  RdsClock clock_{};
  int64_t clockCorrection_ = 0;  // seconds added to the clock's UTC
  bool clockOffsetSet_ = false;
  int32_t clockOffset_ = 0;  // half hours, while set
  char psText_[9] = {}, rtOnAir_[65] = {}, ctText_[65] = {};
  bool psChanged_ = false, rtChanged_ = false, ctChanged_ = false;
  mutable std::mutex textLock_;
  std::atomic<uint16_t> piOnAir_{0};
  std::atomic<uint8_t> taOnAir_{0};

  // Queue between the builder (producer) and nextBit (consumer).
  RdsGroupWords queue_[kQueueSize];
  std::atomic<uint32_t> head_{0}, tail_{0};
  RdsGroupWords current_{};
  int32_t bitPos_ = 104;
  std::atomic<uint64_t> counters_[32];
  uint32_t random_[4] = {0x12345678u, 0x9ABCDEF1u, 0x2468ACE1u, 0x13579BDFu};

  std::unique_ptr<QL_Thread> builder_;
};

}  // namespace quillon
