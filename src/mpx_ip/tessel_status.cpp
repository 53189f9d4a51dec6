/*
 * Keeps statistics of received streams and hands the GPS record to the page. Sender addresses pass
 * through reportSource into a table with timeouts, while block, repair and gap counts land in a
 * ring of recent segments. startSegment must open a segment before any position can be counted in
 * it. Changes are told through virtual notifications, called directly from the method that made
 * them. The class takes no lock; only the GPS words are exchanged atomically.
 */
#include "mpx_ip/tessel_status.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "mpx_ip/monotonic_clock.h"
#include "mpx_ip/tessel_config.h"

namespace quillon {

TesselStatus::TesselStatus(TesselConfig* config) : config(config) {}

// Virtual, so a derived status can supply another clock. Source ages are differences between two
// readings from here and must not be mixed with the real-time stamps of the segments.
int64_t TesselStatus::monotonicNow() const { return monotonicNanoseconds(); }

bool TesselStatus::sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    // The IPv4 port is left out, so two ports of one host share a single entry.
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return std::memcmp(&x.sin_addr, &y.sin_addr, sizeof x.sin_addr) == 0;
  }
  if (a.ss_family == AF_INET6) return std::memcmp(&a, &b, sizeof(sockaddr_in6)) == 0;
  return false;
}

void TesselStatus::addressText(const sockaddr_storage& a, char* text, size_t size) {
  const char* done = nullptr;
  if (a.ss_family == AF_INET) {
    done = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text,
                     static_cast<socklen_t>(size));
  } else if (a.ss_family == AF_INET6) {
    done = inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text,
                     static_cast<socklen_t>(size));
  }
  if (!done) std::snprintf(text, size, "%s", "IP Family invalid");
}

void TesselStatus::reportSource(const sockaddr_storage& address) {
  const int64_t now = monotonicNow();
  char text[64];
  int32_t found = -1;
  // Entries never used hold no address family and match nothing.
  for (int32_t i = 0; i < kSources && found < 0; ++i) {
    if (sameAddress(sources[i].address, address)) found = i;
  }
  if (found >= 0) {
    Source& s = sources[found];
    // Only an entry that had timed out is told as returned; an active one just gets its time
    // renewed.
    if (!s.active) {
      addressText(s.address, text, sizeof text);
      sourceReturned(text);
    }
    s.lastSeen = now;
    s.active = true;
  } else {
    // The inactive entry seen longest ago (the lower one on equal times).
    int32_t slot = -1;
    // Unused entries hold time 0 and so go before entries that have timed out: inactive times of
    // 0, 7 and 0 give the first entry.
    for (int32_t i = 0; i < kSources; ++i) {
      if (sources[i].active) continue;
      if (slot < 0 || sources[i].lastSeen < sources[slot].lastSeen) slot = i;
    }
    // With every entry active the new address is not recorded. The sweep below may still free an
    // entry for a later datagram.
    if (slot < 0) {
      sourceTableFull();
    } else {
      Source& s = sources[slot];
      s.active = true;
      s.lastSeen = now;
      s.address = address;
      addressText(address, text, sizeof text);
      newSource(text);
    }
  }
  // Timeouts are checked only when a datagram is reported. The sweep runs after the renewal above,
  // so the sender just recorded cannot be lost in the same call. An age of exactly 5 s still
  // counts as active.
  for (Source& s : sources) {
    if (s.active && now - s.lastSeen > kSourceTimeoutNs) {
      addressText(s.address, text, sizeof text);
      sourceLost(text);
      s.active = false;
    }
  }
}

void TesselStatus::startSegment(int64_t first, int64_t last) {
  // The index starts at the last slot, so the first segment takes slot 0 and the eleventh
  // overwrites it.
  latest = (latest + 1) % kSegments;
  Segment& s = segments[latest];
  s = Segment{};
  s.first = first;
  s.last = last;
  // The time also marks the slot as started: covering and countMissing skip slots where it is 0.
  s.time = realTimeNanoseconds();
  s.number = running++;
  s.flag = segmentFlag;
  segmentUpdated(s);
}

// The newest segment whose range (to its last position plus a block and
// 3,071 samples) holds the position.
TesselStatus::Segment* TesselStatus::covering(int64_t position) {
  // Without a configuration a segment from 0 to 9999 accepts positions up to 13070.
  const int64_t reach = (config ? config->blockLength : 0) + 3071;
  for (int32_t k = 0; k < kSegments; ++k) {
    // Adding kSegments keeps the index from going negative: latest 2 with k 3 gives slot 9.
    Segment& s = segments[(latest - k + kSegments) % kSegments];
    if (s.time == 0) continue;  // never started
    if (position >= s.first && position <= s.last + reach) return &s;
  }
  return nullptr;
}

void TesselStatus::addSegmentData(int64_t position, float value) {
  Segment* s = covering(position);
  if (!s) {
    segmentNotFound(position);
    return;
  }
  s->value += value;
  segmentUpdated(*s);
}

void TesselStatus::countMissing(int64_t start, int64_t end, int64_t step) {
  // A step of 0 would never reach the end of the range.
  if (step <= 0) return;
  const int64_t reach = (config ? config->blockLength : 0) + 3071;
  for (int64_t p = start; p < end; p += step) {
    // Unlike covering, this counts the position in each started segment that holds it, so where
    // two ranges overlap both report it missing.
    for (Segment& s : segments) {
      if (s.time == 0 || p < s.first || p > s.last + reach) continue;
      ++s.missing;
      if (segmentFlag) s.flag = true;
      segmentUpdated(s);
    }
  }
}

void TesselStatus::countBlock(int64_t position, bool repaired) {
  Segment* s = covering(position);
  // A block outside the known segments is dropped without a notification, unlike in
  // addSegmentData.
  if (!s) return;
  if (repaired) {
    ++s->repaired;
  } else {
    ++s->counted;
  }
  s->flag = segmentFlag;
  segmentUpdated(*s);
}

// Word by word: the page may read the record while it is written and
// shows the next one a refresh later.
void TesselStatus::publishGpsStatus(const GpsStatusRecord& record) {
  if (!config) return;
  // The 68 bytes make 17 words; each is stored whole, but the record as a unit is not.
  uint32_t words[sizeof(GpsStatusRecord) / 4];
  std::memcpy(words, &record, sizeof words);
  auto* to = reinterpret_cast<uint32_t*>(&config->gpsStatus);
  for (size_t i = 0; i < sizeof words / 4; ++i) {
    std::atomic_ref<uint32_t>(to[i]).store(words[i], std::memory_order_relaxed);
  }
}

const GpsStatusRecord* gpsStatusRecord(const TesselConfig& config) { return &config.gpsStatus; }

GpsStatusRecord loadGpsStatus(const TesselConfig& config) {
  uint32_t words[sizeof(GpsStatusRecord) / 4];
  // The cast only serves atomic_ref, made here over a non-const word; nothing is written.
  auto* from = reinterpret_cast<uint32_t*>(const_cast<GpsStatusRecord*>(&config.gpsStatus));
  for (size_t i = 0; i < sizeof words / 4; ++i) {
    words[i] = std::atomic_ref<uint32_t>(from[i]).load(std::memory_order_relaxed);
  }
  GpsStatusRecord record;
  std::memcpy(&record, words, sizeof record);
  return record;
}

}  // namespace quillon
