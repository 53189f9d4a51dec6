/*
 * Turns the live settings into a stream of 104-bit RDS groups. Two sides meet at a ring of
 * finished groups: buildAhead(), run by the builder thread, fills it under `lock_`, and nextBit()
 * drains it bit by bit without a lock. For each group, buildGroup() first moves the timed texts
 * on, then chooses clock time, an EON burst or the next usable entry of the group sequence, and
 * encodes four blocks. Paging and time-outs are counted in groups built, not in clock time.
 * `textLock_` guards the text copies that outside readers fetch.
 */
#include "fm/rds/rds_encoder.h"

#include <time.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fm/rds/rds_coding.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

// One group lasts 104 bits at 1,187.5 bit/s.
constexpr double kGroupSeconds = 104.0 / 1187.5;
constexpr int64_t kPsPageGroups = 34;   // about 3 s
constexpr int64_t kRtItemGroups = 114;  // about 10 s
constexpr int32_t kBurstGroups = 8;
constexpr int32_t kBuilderLead = 4;  // groups queued ahead, about 0.35 s

// Even codes are version A, odd ones B: 2A is 4 and 14B is 29. The sequence, usable(), the
// counters and the switch in buildGroup() share this numbering.
int32_t code(int32_t type, int32_t version) { return type * 2 + version; }

// The offset is counted in half hours, as the clock-time group needs it: 19800 s ahead of UTC
// gives 11.
bool systemClock(void*, int64_t* utc, int32_t* offset) {
  const time_t t = time(nullptr);
  struct tm local;
  if (!localtime_r(&t, &local)) return false;
  *utc = static_cast<int64_t>(t);
  *offset = static_cast<int32_t>(local.tm_gmtoff / 1800);
  return true;
}

// Mixes the oldest of four state words with the newest. A state of four zeros would yield nothing
// but zeros, so the seed must hold a set bit.
uint32_t xorshift(uint32_t* s) {
  uint32_t t = s[3];
  t ^= t << 11;
  t ^= t >> 8;
  s[3] = s[2];
  s[2] = s[1];
  s[1] = s[0];
  t ^= s[0] ^ (s[0] >> 19);
  s[0] = t;
  return t;
}

// Splits a script into lines of RDS characters (CR and LF end a line).
int32_t scriptLines(const std::string& text, RdsTextEncoding enc, uint8_t* chars,
                    int32_t* lineStart, int32_t* lineLength, int32_t maxLines) {
  static_assert(kRdsScriptChars >= 8192);
  int32_t n =
      toRdsChars(text.data(), static_cast<int32_t>(text.size()), enc, chars, kRdsScriptChars);
  int32_t lines = 0, start = 0;
  // Running to `i == n` closes a last line that has no line end. Empty lines are dropped, so CR LF
  // counts as one break.
  for (int32_t i = 0; i <= n && lines < maxLines; ++i) {
    if (i == n || chars[i] == 0x0D || chars[i] == 0x0A) {
      if (i > start) {
        lineStart[lines] = start;
        lineLength[lines] = i - start;
        ++lines;
      }
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

// Packs the type into bits 15 to 12, version into 11, TP into 10, PTY into 9 to 5 and the group's
// own bits below: 2A with TP, PTY 10 and segment 3 gives 0x2543.
uint16_t rdsBlockB(int32_t type, int32_t version, bool tp, int32_t pty, int32_t low5) {
  return static_cast<uint16_t>(((type & 15) << 12) | ((version & 1) << 11) | (tp ? 1 << 10 : 0) |
                               ((pty & 31) << 5) | (low5 & 31));
}

int32_t rdsModifiedJulianDay(int64_t unixDays) { return static_cast<int32_t>(unixDays + 40587); }

// Accepts names and bare codes: "2A, 14b 30" gives 4, 29, 30. The letter must follow its number
// directly, for "2 A" reads as the bare code 2. Names above type 15 and bare codes above 31 are
// dropped.
int32_t parseGroupSequence(const std::string& text, uint8_t* out, int32_t max) {
  int32_t n = 0;
  size_t i = 0;
  while (i < text.size() && n < max) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    int32_t type = 0;
    // The limit of 100 ends a long run of digits before `type` can overflow.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && type < 100)
      type = type * 10 + (text[i++] - '0');
    const char v =
        i < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : 0;
    if (v == 'A' || v == 'B') {
      if (type <= 15) out[n++] = static_cast<uint8_t>(code(type, v == 'B'));
      ++i;
    } else if (type <= 31) {
      out[n++] = static_cast<uint8_t>(type);  // a bare number is type x 2 + version
    }
  }
  return n;
}

// Turns frequencies in MHz into channel codes 100 kHz apart: "98.5, 101.1" gives 110 and 136.
// Rounding matters, since 87.6 - 87.5 times ten can fall just under 1 in floating point. Results
// outside 1 to 204 are left out.
int32_t parseAfList(const std::string& text, uint8_t* out, int32_t max) {
  int32_t n = 0;
  const char* p = text.c_str();
  while (*p && n < max) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    char* end = nullptr;
    const double mhz = std::strtod(p, &end);
    p = end;
    const long channel = std::lround((mhz - 87.5) * 10.0);
    if (channel >= 1 && channel <= 204) out[n++] = static_cast<uint8_t>(channel);
  }
  return n;
}

// Runs before a builder thread exists, so buildGroup() needs no lock here. The clock source and
// the blank texts are set first because that group may use them.
RdsEncoder::RdsEncoder() {
  for (auto& c : counters_) c.store(0, std::memory_order_relaxed);
  clock_.now = systemClock;
  std::memset(psPage_, ' ', sizeof psPage_);
  std::memset(rtText_, ' ', sizeof rtText_);
  // A valid group to repeat before the builder ran once.
  buildGroup(current_);
}

RdsEncoder::~RdsEncoder() { stopBuilder(); }

void RdsEncoder::startBuilder() {
  if (builder_) return;
  builder_ = std::make_unique<QL_Thread>("RDS Decoder", [this] {
    while (!builder_->stopRequested()) {
      buildAhead(kBuilderLead);
      // A group lasts about 88 ms, so waking after 20 ms refills the lead of four long before it
      // runs dry.
      struct timespec t = {0, 20 * 1000 * 1000};
      nanosleep(&t, nullptr);
    }
  });
  // The loop dereferences `builder_`, so the thread starts only after the pointer is assigned.
  builder_->start();
}

void RdsEncoder::stopBuilder() {
  if (!builder_) return;
  // `builder_` stays set until stop() returns, because the running loop still reads it.
  builder_->stop();
  builder_.reset();
}

// A clock without a `now` function selects the system clock. The last minute is forgotten, so the
// next reading only notes it and clock time waits for the following minute change.
void RdsEncoder::setClock(RdsClock clock) {
  std::lock_guard<std::mutex> g(lock_);
  clock_ = clock.now ? clock : RdsClock{systemClock, nullptr};
  clockCorrection_ = 0;
  clockOffsetSet_ = false;
  lastMinute_ = -1;
}

// Keeps the difference to the clock source instead of setting it: a source at 1000 told that it is
// 1060 stores 60, and time runs on from there. If the source fails, nothing changes.
bool RdsEncoder::setClockTime(int64_t utcSeconds, int32_t offsetHalfHours) {
  std::lock_guard<std::mutex> g(lock_);
  int64_t utc = 0;
  int32_t offset = 0;
  if (!clock_.now || !clock_.now(clock_.context, &utc, &offset)) return false;
  clockCorrection_ = utcSeconds - utc;
  clockOffsetSet_ = true;
  clockOffset_ = offsetHalfHours;
  lastMinute_ = -1;
  return true;
}

bool RdsEncoder::clockNow(int64_t* utc, int32_t* offset) {
  if (!clock_.now || !clock_.now(clock_.context, utc, offset)) return false;
  *utc += clockCorrection_;
  if (clockOffsetSet_) *offset = clockOffset_;
  return true;
}

RdsSettings RdsEncoder::snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  return live_;
}

// An edit may have touched any field, so the next pickGroup() parses the sequence again. The PI is
// published at once instead of with the next group.
void RdsEncoder::onEdit() {
  sequenceDirty_ = true;
  piOnAir_.store(live_.pi, std::memory_order_relaxed);
}

void RdsEncoder::setRtOption(uint8_t option) {
  edit([&](RdsSettings& s) { s.rtPadWithSpaces = option != 0; });
}
void RdsEncoder::setEonEnabled(bool on) {
  edit([&](RdsSettings& s) { s.eonEnabled = on; });
}
void RdsEncoder::setEonFilterPsn(bool on) {
  edit([&](RdsSettings& s) { s.eonFilterPsn = on; });
}
void RdsEncoder::setEonServiceEnabled(int32_t n, bool on) {
  if (n < 0 || n >= kRdsEonServices) return;
  edit([&](RdsSettings& s) { s.eon[n].enabled = on; });
}
void RdsEncoder::setPi(uint16_t pi) {
  edit([&](RdsSettings& s) { s.pi = pi; });
}
void RdsEncoder::setPs(const std::string& ps) {
  edit([&](RdsSettings& s) { s.ps = ps.substr(0, kRdsScriptChars); });
}
void RdsEncoder::setPty(int32_t pty) {
  if (pty < 0 || pty > 31) return;
  edit([&](RdsSettings& s) { s.pty = pty; });
}
void RdsEncoder::setPin(int32_t pin) {
  edit([&](RdsSettings& s) { s.pin = pin < 0 ? -1 : (pin & 0xFFFF); });
}
void RdsEncoder::setPinEnabled(bool on) {
  edit([&](RdsSettings& s) {
    if (!on) s.pin = -1;
  });
}
void RdsEncoder::setTp(bool on) {
  edit([&](RdsSettings& s) { s.tp = on; });
}
void RdsEncoder::setTa(bool on) {
  edit([&](RdsSettings& s) { s.ta = on; });
}
void RdsEncoder::setLinkageEnabled(int32_t n, bool on) {
  if (n < 0 || n >= kRdsEonServices) return;
  edit([&](RdsSettings& s) { s.eon[n].linkageOn = on; });
}
void RdsEncoder::setLinkage(int32_t n, uint16_t linkage) {
  if (n < 0 || n >= kRdsEonServices) return;
  edit([&](RdsSettings& s) { s.eon[n].linkage = linkage; });
}

// ---------------------------------------------------------------------------
// Audio side.

int32_t RdsEncoder::nextBit(int32_t stream) {
  if (stream != 0) return static_cast<int32_t>(xorshift(random_) >> 31);
  if (bitPos_ >= 104) {
    const uint32_t t = tail_.load(std::memory_order_relaxed);
    // The acquire load pairs with the release store in buildAhead(), so a slot is complete before
    // it is copied. If the queue is empty, `current_` still holds the last group and goes out
    // again, which keeps the bit stream valid.
    if (t != head_.load(std::memory_order_acquire)) {
      current_ = queue_[t % kQueueSize];
      // Stored after the copy, for from then on the builder may overwrite the slot.
      tail_.store(t + 1, std::memory_order_release);
    } else {
      underruns.fetch_add(1, std::memory_order_relaxed);
    }
    bitPos_ = 0;
    std::atomic<uint64_t>& c = counters_[code(current_.type, current_.version)];
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // Blocks go out in order, each from bit 25 down: `bitPos_` 30 is block 1 with a shift of 25 - 4
  // = 21.
  const uint32_t word = current_.block[bitPos_ / 26];
  const int32_t bit = static_cast<int32_t>((word >> (25 - bitPos_ % 26)) & 1u);
  ++bitPos_;
  return bit;
}

void RdsEncoder::resetGroupCounters() {
  for (auto& c : counters_) c.store(0, std::memory_order_relaxed);
}

uint64_t RdsEncoder::groupCount(int32_t type, int32_t version) const {
  if (type < 0 || type > 15 || version < 0 || version > 1) return 0;
  return counters_[code(type, version)].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Builder side.

int32_t RdsEncoder::buildAhead(int32_t queued) {
  if (queued > kQueueSize - 1) queued = kQueueSize - 1;
  int32_t built = 0;
  std::lock_guard<std::mutex> g(lock_);
  for (;;) {
    const uint32_t h = head_.load(std::memory_order_relaxed);
    const uint32_t t = tail_.load(std::memory_order_acquire);
    // Unsigned subtraction keeps the fill level right when the counters wrap. `tail_` is read anew
    // each turn, so groups drained meanwhile are replaced as well.
    if (static_cast<int32_t>(h - t) >= queued) break;
    buildGroup(queue_[h % kQueueSize]);
    head_.store(h + 1, std::memory_order_release);
    ++built;
  }
  return built;
}

void RdsEncoder::publish(int32_t which) {
  // The counter only says that some text changed; the changed flags tell which. It is still null
  // while the constructor builds its group.
  if (updateCounter) updateCounter->fetch_add(1, std::memory_order_relaxed);
  (void)which;
}

void RdsEncoder::advanceScripts() {
  const auto enc =
      static_cast<RdsTextEncoding>(live_.decode < 0 || live_.decode > 2 ? 0 : live_.decode);
  // Static because of their size. PS and RadioText share these buffers, so each section must split
  // its own script before it uses the results.
  static thread_local uint8_t chars[kRdsScriptChars];
  static thread_local int32_t starts[512], lengths[512];
  // PS: a text of at most 8 characters on one line stays; anything longer
  // is shown in pages of 8 characters, word-wrapped, 3 s each. A page only
  // changes after its four segments were sent.
  const bool psNew = psSource_ != live_.ps;
  if (psNew || (psSegment_ == 0 && groupsBuilt_ - psPageStart_ >= kPsPageGroups)) {
    if (psNew) {
      psSource_ = live_.ps;
      psPageIndex_ = 0;
    }
    const int32_t lines = scriptLines(psSource_, enc, chars, starts, lengths, 512);
    // Word-wrap every line into pages.
    int32_t pageCount = 0, chosen = -1;
    uint8_t page[8];
    for (int32_t l = 0; l < lines && chosen < 0; ++l) {
      int32_t p = starts[l];
      const int32_t end = starts[l] + lengths[l];
      while (p < end) {
        while (p < end && chars[p] == ' ') ++p;
        if (p >= end) break;
        int32_t take = end - p < 8 ? end - p : 8;
        // A full page that would cut a word goes back to the last space: "HELLO WORLD" gives
        // "HELLO" and "WORLD". A word longer than eight has no such space and is cut hard,
        // "ABCDEFGHIJ" into "ABCDEFGH" and "IJ".
        if (take == 8 && p + 8 < end && chars[p + 8] != ' ') {
          int32_t cut = 8;
          while (cut > 0 && chars[p + cut] != ' ') --cut;
          if (cut > 0) take = cut;
        }
        if (pageCount == psPageIndex_) {
          std::memset(page, ' ', 8);
          // A single short page is left-aligned as written.
          std::memcpy(page, chars + p, take);
          chosen = pageCount;
        }
        ++pageCount;
        p += take;
      }
    }
    // The index ran past the last page, so start over at page 0. This recurses once at most, as
    // page 0 exists, and the inner call also does the remaining work of this function.
    if (chosen < 0 && pageCount > 0) {
      psPageIndex_ = 0;
      return advanceScripts();
    }
    if (chosen < 0) std::memset(page, ' ', 8);
    std::memcpy(psPage_, page, 8);
    psPageIndex_ = pageCount > 1 ? psPageIndex_ + 1 : 0;
    psPageStart_ = groupsBuilt_;
    {
      // Readers have their own copy and lock, so they do not wait for group building. It is taken
      // here while `lock_` is held; code that needs both must keep that order.
      std::lock_guard<std::mutex> g(textLock_);
      if (std::memcmp(psText_, psPage_, 8) != 0) {
        std::memcpy(psText_, psPage_, 8);
        psText_[8] = 0;
        psChanged_ = true;
        publish(0);
      }
    }
  }
  // RadioText: each line is an item (split at 64 characters), 10 s each; the
  // A/B flag changes with every new item.
  const bool rtNew = rtSource_ != live_.rt;
  if (rtNew || groupsBuilt_ - rtItemStart_ >= kRtItemGroups) {
    if (rtNew) {
      rtSource_ = live_.rt;
      rtItemIndex_ = 0;
    }
    const int32_t lines = scriptLines(rtSource_, enc, chars, starts, lengths, 512);
    int32_t items = 0, chosenStart = 0, chosenLength = 0;
    for (int32_t l = 0; l < lines; ++l) {
      for (int32_t p = 0; p < lengths[l]; p += 64) {
        if (items == rtItemIndex_) {
          chosenStart = starts[l] + p;
          chosenLength = lengths[l] - p < 64 ? lengths[l] - p : 64;
        }
        ++items;
      }
    }
    rtItemStart_ = groupsBuilt_;
    // A single unchanged item is left alone, so its A/B flag stays still and receivers keep the
    // text they have collected.
    if (items > 1 || rtNew) {
      uint8_t text[64];
      std::memset(text, ' ', 64);
      std::memcpy(text, chars + chosenStart, chosenLength);
      if (rtNew || std::memcmp(text, rtText_, 64) != 0 || chosenLength != rtLength_) {
        std::memcpy(rtText_, text, 64);
        rtLength_ = chosenLength;
        // Receivers take a flipped flag as the sign to clear their text, so both versions also
        // restart at the first segment.
        rtFlag_ = !rtFlag_;
        rtSegment_[0] = rtSegment_[1] = 0;
        std::lock_guard<std::mutex> g(textLock_);
        std::memcpy(rtOnAir_, rtText_, 64);
        rtOnAir_[chosenLength] = 0;
        rtChanged_ = true;
        publish(1);
      }
      rtItemIndex_ = items > 1 ? (rtItemIndex_ + 1) % items : 0;
    }
  }
  // Traffic announcement time-out.
  if (live_.ta && !lastTa_) taStart_ = groupsBuilt_;
  lastTa_ = live_.ta;
  // A limit of 10 s is reached after 115 groups (10.07 s), since 114 last only 9.98 s.
  if (live_.ta && live_.taTimeoutEnabled &&
      static_cast<double>(groupsBuilt_ - taStart_) * kGroupSeconds >= live_.taTimeout) {
    // Both are cleared, so switching TA on again starts a new period. Only the live copy changes;
    // the stored setting in RdsControl keeps its value.
    live_.ta = false;
    lastTa_ = false;
  }
  taOnAir_.store(live_.ta ? 1 : 0, std::memory_order_relaxed);
  piOnAir_.store(live_.pi, std::memory_order_relaxed);
  // A TA change of an other-network service starts a burst of 14B groups.
  for (int32_t n = 0; n < kRdsEonServices; ++n) {
    const RdsEonService& e = live_.eon[n];
    if (e.ta != eonTaLast_[n]) {
      // Remembered even when no burst is allowed, so enabling the service later does not start one
      // for an old change.
      eonTaLast_[n] = e.ta;
      if (live_.eonEnabled && e.enabled && e.burst14B) {
        burstService_ = n;
        burstLeft_ = kBurstGroups;
      }
    }
  }
}

// Tells whether a group has anything to send under the current settings. Codes without a case are
// skipped in the sequence, among them 14B, which goes out in bursts instead.
bool RdsEncoder::usable(int32_t c) const {
  switch (c) {
    case 0:
    case 1:
      return true;  // 0A, 0B
    case 2: {       // 1A
      return live_.pin >= 0 || live_.slowLabelling[0] >= 0 || live_.slowLabelling[3] >= 0 ||
             live_.slowLabelling[7] >= 0;
    }
    case 4:
    case 5:
      return live_.rtEnabled;  // 2A, 2B
    case 20:
      return live_.ptynEnabled;  // 10A
    case 28: {                   // 14A
      if (!live_.eonEnabled) return false;
      for (const auto& e : live_.eon)
        if (e.enabled) return true;
      return false;
    }
    case 30:
      return live_.longPsEnabled;  // 15A
    default:
      return false;
  }
}

bool RdsEncoder::pickGroup(int32_t* c) {
  if (sequenceDirty_) {
    static const char* kDefault = "0A 2A 0A 2A 0A 2A 0A 2A 1A 10A 14A 15A";
    // The space keeps a trailing digit of the first part from joining a leading one of the second:
    // "1" and "0A" would read as 10A.
    const std::string text = live_.groupSequenceEnabled
                                 ? live_.groupSequence + " " + live_.extendedGroupSequence
                                 : std::string(kDefault);
    sequenceLength_ = parseGroupSequence(text, sequence_, kRdsSequenceChars);
    if (sequencePos_ >= sequenceLength_) sequencePos_ = 0;
    sequenceDirty_ = false;
  }
  // Resumes where the last call stopped and tries each entry at most once, so the loop ends even
  // if none is usable. The caller then gets 0A, which needs no setting.
  for (int32_t tries = 0; tries < sequenceLength_; ++tries) {
    const int32_t candidate = sequence_[sequencePos_];
    sequencePos_ = (sequencePos_ + 1) % sequenceLength_;
    if (usable(candidate)) {
      *c = candidate;
      return true;
    }
  }
  *c = 0;
  return false;
}

// Expects `lock_` to be held once the builder runs. advanceScripts() must come first, as it may
// change the PS page, the RadioText item, TA and the burst that this group sends.
void RdsEncoder::buildGroup(RdsGroupWords& g) {
  advanceScripts();
  const RdsSettings& s = live_;
  const bool tp = s.tp;
  const int32_t pty = s.pty & 31;
  uint16_t b = 0, c = 0, d = 0;
  bool cPrime = false;
  int32_t chosen = 0;
  // Clock time goes out in the first group of each minute.
  int64_t utc = 0;
  int32_t offset = 0;
  bool ct = false;
  if (s.clockTimeEnabled && clockNow(&utc, &offset)) {
    const int64_t queued = static_cast<int64_t>(head_.load(std::memory_order_relaxed) -
                                                tail_.load(std::memory_order_relaxed));
    // The group airs after those already queued: 12 of them last 1.05 s and add 1 s after
    // truncation.
    const int64_t airTime = utc + static_cast<int64_t>(static_cast<double>(queued) * kGroupSeconds);
    const int32_t minute = static_cast<int32_t>((airTime / 60) % 1440);
    // The first reading only sets the reference, so no clock time goes out in mid-minute.
    if (lastMinute_ < 0) {
      lastMinute_ = minute;
    } else if (minute != lastMinute_) {
      lastMinute_ = minute;
      ct = true;
      // The group has no seconds field, so the time is cut to the full minute it announces.
      utc = airTime - airTime % 60;
    }
  }
  if (ct) {
    chosen = code(4, 0);
    // Rounds down for times before 1970 too: -1 s belongs to day -1, not to day 0.
    const int64_t days = utc >= 0 ? utc / 86400 : (utc - 86399) / 86400;
    const int32_t mjd = rdsModifiedJulianDay(days);
    const int32_t secondOfDay = static_cast<int32_t>(utc - days * 86400);
    const int32_t hour = secondOfDay / 3600, minute = (secondOfDay / 60) % 60;
    const int32_t sign = offset < 0 ? 1 : 0;
    const int32_t mag = (offset < 0 ? -offset : offset) & 31;
    // The 17-bit day number is split, two bits here and 15 in the next block: 60000 gives 1 and
    // 27232.
    b = rdsBlockB(4, 0, tp, pty, (mjd >> 15) & 3);
    c = static_cast<uint16_t>(((mjd & 0x7FFF) << 1) | ((hour >> 4) & 1));
    d = static_cast<uint16_t>(((hour & 15) << 12) | (minute << 6) | (sign << 5) | mag);
    std::lock_guard<std::mutex> lk(textLock_);
    const int64_t local = utc + offset * 1800;
    const int64_t ldays = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const int32_t lsec = static_cast<int32_t>(local - ldays * 86400);
    std::snprintf(ctText_, sizeof ctText_, "MJD %d %02d:%02d UTC%c%d.%d", mjd, lsec / 3600,
                  (lsec / 60) % 60, sign ? '-' : '+', mag / 2, (mag & 1) * 5);
    ctChanged_ = true;
    publish(2);
  } else if (burstLeft_ > 0 && burstService_ >= 0) {
    const RdsEonService& e = s.eon[burstService_];
    chosen = code(14, 1);
    b = rdsBlockB(14, 1, tp, pty, (e.tp ? 16 : 0) | (e.ta ? 8 : 0));
    c = s.pi;
    cPrime = true;
    d = e.pi;
    if (--burstLeft_ == 0) burstService_ = -1;
  } else {
    pickGroup(&chosen);
  }
  const auto enc = static_cast<RdsTextEncoding>(s.decode < 0 || s.decode > 2 ? 0 : s.decode);
  // The clock group already has its words, so it must not enter a case. A burst has them too and
  // ends in the default.
  switch (ct ? -1 : chosen) {
    case -1:
      break;
    case 0:
    case 1: {  // 0A / 0B: PS segment, TA, MS, DI, AF
      // 0A and 0B share one counter, so together they cover the four segments. The page timer in
      // advanceScripts() waits for its return to 0.
      const int32_t seg = psSegment_;
      psSegment_ = (psSegment_ + 1) & 3;
      // Decoder-identification bit of the segment: d3 dynamic PTY, d2
      // compressed, d1 artificial head, d0 stereo.
      const bool di[4] = {s.dynamicPty, s.compressed, s.artificialHead, s.stereo};
      const int32_t version = chosen & 1;
      b = rdsBlockB(0, version, tp, pty,
                    (s.ta ? 16 : 0) | (s.music ? 8 : 0) | (di[seg] ? 4 : 0) | seg);
      d = static_cast<uint16_t>((psPage_[seg * 2] << 8) | psPage_[seg * 2 + 1]);
      if (version == 1) {
        c = s.pi;
        cPrime = true;
        break;
      }
      // Method B needs the most room: two leading bytes and up to 25 pairs, 52 bytes in all.
      uint8_t list[64];
      int32_t n = 0;
      if (s.afMethod == 0) {
        uint8_t codes[kRdsAfEntries];
        int32_t count = 0;
        for (int32_t v : s.af)
          if (v >= 1 && v <= 204) codes[count++] = static_cast<uint8_t>(v);
        if (count > 0) {
          list[n++] = static_cast<uint8_t>(224 + count);
          for (int32_t i = 0; i < count; ++i) list[n++] = codes[i];
        }
      } else if (s.afBTuning >= 1 && s.afBTuning <= 204) {
        // Method B: the tuning frequency with each alternative; the lower
        // first marks the same programme, the higher first a regional one.
        const uint8_t tune = static_cast<uint8_t>(s.afBTuning);
        int32_t count = 0;
        for (int32_t l = 0; l < 2; ++l)
          for (int32_t i = 1; i < kRdsAfBChannels; ++i)
            if (s.afBSelected[l][i] && i != tune && count < 25) ++count;
        list[n++] = static_cast<uint8_t>(224 + count + 1);
        list[n++] = tune;
        int32_t added = 0;
        for (int32_t l = 0; l < 2; ++l) {
          for (int32_t i = 1; i < kRdsAfBChannels && added < count; ++i) {
            if (!s.afBSelected[l][i] || i == tune) continue;
            const uint8_t lo = tune < i ? tune : static_cast<uint8_t>(i);
            const uint8_t hi = tune < i ? static_cast<uint8_t>(i) : tune;
            list[n++] = l == 0 ? lo : hi;
            list[n++] = l == 0 ? hi : lo;
            ++added;
          }
        }
      }
      if (n == 0) {
        // An empty list is sent as a count of zero and the filler 205.
        c = static_cast<uint16_t>((224 << 8) | 205);
      } else {
        const int32_t pairs = (n + 1) / 2;
        // The list may have shrunk since the last 0A. Pairs go out in turn: two method A
        // frequencies make (226, first) and (second, 205).
        if (afPair_ >= pairs) afPair_ = 0;
        const uint8_t first = list[afPair_ * 2];
        const uint8_t second = afPair_ * 2 + 1 < n ? list[afPair_ * 2 + 1] : 205;
        c = static_cast<uint16_t>((first << 8) | second);
        afPair_ = (afPair_ + 1) % pairs;
      }
      break;
    }
    case 2: {  // 1A: slow labelling codes and programme item number
      static constexpr int32_t kVariants[3] = {0, 3, 7};
      int32_t variant = -1;
      // Starts after the variant sent last and skips those that are off: with 0 and 7 set,
      // `slowVariant_` goes to 1 after variant 0 and back to 0 after variant 7.
      for (int32_t k = 0; k < 3 && variant < 0; ++k) {
        const int32_t v = kVariants[(slowVariant_ + k) % 3];
        if (s.slowLabelling[v] >= 0) {
          variant = v;
          slowVariant_ = (slowVariant_ + k + 1) % 3;
        }
      }
      b = rdsBlockB(1, 0, tp, pty, 0);
      c = variant < 0 ? 0
                      : static_cast<uint16_t>((variant << 12) | (s.slowLabelling[variant] & 0xFFF));
      d = s.pin >= 0 ? static_cast<uint16_t>(s.pin) : 0;
      break;
    }
    case 4:
    case 5: {  // 2A / 2B: RadioText
      const int32_t version = chosen & 1;
      const int32_t perGroup = version ? 2 : 4;
      uint8_t text[64];
      std::memcpy(text, rtText_, 64);
      int32_t length = 64;
      // A short text ends in a carriage return: 10 characters become 11 bytes and need three 2A
      // segments instead of 16. A text of 64 fills all segments and gets none.
      if (!s.rtPadWithSpaces && rtLength_ < 64) {
        text[rtLength_] = 0x0D;
        length = rtLength_ + 1;
      }
      const int32_t segments = (length + perGroup - 1) / perGroup;
      // Versions A and B keep their own positions: a receiver holds them apart.
      int32_t& segment = rtSegment_[version];
      // The segment address has four bits, so 2B, at two characters each, covers the first 32
      // characters. The check also catches a text that needs fewer segments than before.
      if (segment >= segments || segment >= 16) segment = 0;
      const int32_t seg = segment;
      segment = (segment + 1) % segments;
      auto at = [&](int32_t i) -> uint16_t { return i < 64 ? text[i] : 0x20; };
      b = rdsBlockB(2, version, tp, pty, (rtFlag_ ? 16 : 0) | seg);
      if (version == 0) {
        c = static_cast<uint16_t>((at(seg * 4) << 8) | at(seg * 4 + 1));
        d = static_cast<uint16_t>((at(seg * 4 + 2) << 8) | at(seg * 4 + 3));
      } else {
        c = s.pi;
        cPrime = true;
        d = static_cast<uint16_t>((at(seg * 2) << 8) | at(seg * 2 + 1));
      }
      break;
    }
    case 20: {  // 10A: programme type name
      uint8_t name[8];
      std::memset(name, ' ', 8);
      toRdsChars(s.ptyn.data(), static_cast<int32_t>(s.ptyn.size()), enc, name, 8);
      const int32_t seg = ptynSegment_;
      ptynSegment_ ^= 1;
      b = rdsBlockB(10, 0, tp, pty, seg);
      c = static_cast<uint16_t>((name[seg * 4] << 8) | name[seg * 4 + 1]);
      d = static_cast<uint16_t>((name[seg * 4 + 2] << 8) | name[seg * 4 + 3]);
      break;
    }
    case 28: {  // 14A: other networks, cycling services and variants
      int32_t n = eonService_;
      // Finds the first enabled service from the current one on; usable() has made sure there is
      // one.
      for (int32_t k = 0; k < kRdsEonServices; ++k) {
        if (s.eon[(eonService_ + k) % kRdsEonServices].enabled) {
          n = (eonService_ + k) % kRdsEonServices;
          break;
        }
      }
      const RdsEonService& e = s.eon[n];
      // Variants 0..3 PS, 4 AF (method A), 12 linkage, 13 PTY and TA, 14 PIN.
      static constexpr int32_t kOrder[8] = {0, 1, 2, 3, 4, 13, 14, 12};
      int32_t variant = kOrder[eonVariant_];
      // A variant without data gives its slot to 13, so the cycle stays eight groups long.
      if (variant == 14 && !e.pinOn) variant = 13;
      if (variant == 12 && !e.linkageOn) variant = 13;
      uint8_t ps[8];
      std::memset(ps, ' ', 8);
      toRdsChars(e.ps.data(), static_cast<int32_t>(e.ps.size()), enc, ps, 8);
      if (variant <= 3) {
        c = static_cast<uint16_t>((ps[variant * 2] << 8) | ps[variant * 2 + 1]);
      } else if (variant == 4) {
        uint8_t codes[32];
        const int32_t count = parseAfList(e.afList, codes, 25);
        c = count > 0 ? static_cast<uint16_t>(((224 + count) << 8) | codes[0])
                      : static_cast<uint16_t>((224 << 8) | 205);
      } else if (variant == 12) {
        c = e.linkage;
      } else if (variant == 13) {
        c = static_cast<uint16_t>(((e.pty & 31) << 11) | (e.ta ? 1 : 0));
      } else {
        c = e.pin;
      }
      b = rdsBlockB(14, 0, tp, pty, (e.tp ? 16 : 0) | variant);
      d = e.pi;
      // The turn passes to the service after `n`, not after `eonService_`, as disabled ones may
      // have been skipped.
      if (++eonVariant_ == 8) {
        eonVariant_ = 0;
        eonService_ = (n + 1) % kRdsEonServices;
      }
      break;
    }
    case 30: {  // 15A: long PS, UTF-8 in eight segments of four bytes
      uint8_t text[32];
      std::memset(text, ' ', 32);
      // Bytes are copied as they are, without conversion to the RDS table. A text under 32 bytes
      // gets a carriage return, and blanks fill the rest.
      const size_t len = s.longPs.size() < 32 ? s.longPs.size() : 32;
      std::memcpy(text, s.longPs.data(), len);
      if (len < 32) text[len] = 0x0D;
      const int32_t seg = longPsSegment_;
      longPsSegment_ = (longPsSegment_ + 1) & 7;
      b = rdsBlockB(15, 0, tp, pty, seg);
      c = static_cast<uint16_t>((text[seg * 4] << 8) | text[seg * 4 + 1]);
      d = static_cast<uint16_t>((text[seg * 4 + 2] << 8) | text[seg * 4 + 3]);
      break;
    }
    default:
      break;
  }
  g.block[0] = rdsBlock(s.pi, kOffsetA);
  g.block[1] = rdsBlock(b, kOffsetB);
  g.block[2] = rdsBlock(c, cPrime ? kOffsetCPrime : kOffsetC);
  g.block[3] = rdsBlock(d, kOffsetD);
  g.type = static_cast<uint8_t>(chosen >> 1);
  g.version = static_cast<uint8_t>(chosen & 1);
  // Advances the time base of PS paging, RadioText items and the TA time-out.
  ++groupsBuilt_;
}

namespace {
// Clears the flag even when `changed` is null, so a change is reported to one caller. `out` needs
// `cap` + 1 bytes, and an empty text returns false.
bool copyText(std::mutex& m, const char* text, bool* flag, char* out, int32_t* length,
              bool* changed, int32_t cap) {
  std::lock_guard<std::mutex> g(m);
  const int32_t n = static_cast<int32_t>(strnlen(text, cap));
  if (out) {
    std::memcpy(out, text, n);
    out[n] = 0;
  }
  if (length) *length = n;
  if (changed) *changed = *flag;
  *flag = false;
  return n > 0;
}
}  // namespace

bool RdsEncoder::currentPs(char* out, int32_t* length, bool* changed) {
  return copyText(textLock_, psText_, &psChanged_, out, length, changed, 8);
}
bool RdsEncoder::currentRt(char* out, int32_t* length, bool* changed) {
  return copyText(textLock_, rtOnAir_, &rtChanged_, out, length, changed, 64);
}
bool RdsEncoder::latestClockTime(char* out, int32_t* length, bool* changed) {
  return copyText(textLock_, ctText_, &ctChanged_, out, length, changed, 64);
}

}  // namespace quillon
