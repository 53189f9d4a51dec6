#include "parser_entries.h"

#include <string>

#include "fm/rds/rds_control.h"
#include "fm/rds/rds_encoder.h"
#include "fm/rds/uecp.h"
#include "fm/rds/uecp_settings.h"
#include "fuzz/entry_support.h"

namespace quillon::fm_test {

using fuzz_support::exactCopy;
using fuzz_support::keep;

namespace {

// A fixed clock, so the clock-time group is built the same on every run.
bool fixedClock(void*, int64_t* utc, int32_t* offset) {
  *utc = 1797591598;
  *offset = 2;
  return true;
}

// Eight groups built ahead from the live settings and every bit sent.
void sendGroups(RdsControl& rds) {
  rds.encoder->buildAhead(8);
  int32_t bits = 0;
  for (int32_t i = 0; i < 8 * 104; ++i) bits += rds.encoder->nextBit(0) & 1;
  keep(static_cast<size_t>(bits) + rds.encoder->piOnAir());
}

// A controller as the program has one, without its builder thread. One for
// the whole run (its modulator's ring is 6 MB); every input starts from the
// stored settings again.
struct Encoder {
  Encoder() : rds(controller()) { rds.revertLive(); }
  static RdsControl& controller() {
    static RdsControl* rds = [] {
      auto* made = new RdsControl();
      made->encoder->setClock(RdsClock{fixedClock, nullptr});
      return made;
    }();
    return *rds;
  }
  RdsControl& rds;
  UecpSettings settings;
};

}  // namespace

void fuzzUecp(const uint8_t* data, size_t size) {
  auto bytes = exactCopy(data, size);
  Encoder e;
  // The input's first byte turns on the address filter (site 5, encoder 1).
  if (size > 0 && (data[0] & 1) != 0) {
    e.settings.specificAddress.store(1);
    e.settings.siteFilter[0].store(1);
    e.settings.siteAddress[0].store(5);
    e.settings.encoderFilter[0].store(1);
    e.settings.encoderAddress[0].store(1);
  }
  UecpFrameReader reader;
  reader.feed(
      bytes.get(), size,
      [&](const uint8_t* frame, size_t length) {
        // The frame in a buffer of its own length, as the server hands it on.
        auto own = exactCopy(frame, length);
        keep(static_cast<size_t>(applyUecpFrame(own.get(), length, 0, e.rds, e.settings)));
      },
      [] { keep(1); });
  uint8_t codes[25];
  keep(static_cast<size_t>(
      parseAfList(std::string(reinterpret_cast<const char*>(bytes.get()), size), codes, 25)));
  sendGroups(e.rds);
}

void fuzzRdsAscii(const uint8_t* data, size_t size) {
  Encoder e;
  // Lines end at CR or LF, as the server cuts them; each in a buffer of its
  // own length.
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '\n' && data[i] != '\r') continue;
    if (i > start) {
      auto line = exactCopy(data + start, i - start);
      keep(static_cast<size_t>(applyAsciiLine(reinterpret_cast<const char*>(line.get()), i - start,
                                              0, e.rds, e.settings)));
    }
    start = i + 1;
  }
  sendGroups(e.rds);
}

}  // namespace quillon::fm_test
