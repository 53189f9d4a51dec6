#pragma once

#include <cstdint>
#include <vector>

namespace quillon {

// A PTPv2 message as a master sends it, built here from the message layout.
struct PtpMessage {
  uint8_t type = 0;  // 0 Sync, 8 Follow_Up
  uint8_t version = 2;
  uint8_t domain = 0;
  bool twoStep = false;
  uint8_t sourceId = 1;  // last byte of the clock identity
  uint16_t sequence = 0;
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;
  int32_t length = 44;
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> m(static_cast<size_t>(length), 0);
    if (length < 2) return m;
    m[0] = type;
    m[1] = version;
    if (length >= 44) {
      m[2] = 0;
      m[3] = 44;
      m[4] = domain;
      m[6] = twoStep ? 0x02 : 0;
      for (int i = 20; i < 28; ++i) m[static_cast<size_t>(i)] = 0x10;
      m[27] = sourceId;
      m[29] = 1;  // port number
      m[30] = static_cast<uint8_t>(sequence >> 8);
      m[31] = static_cast<uint8_t>(sequence);
      for (int i = 0; i < 6; ++i) {
        m[static_cast<size_t>(34 + i)] = static_cast<uint8_t>(seconds >> (8 * (5 - i)));
      }
      for (int i = 0; i < 4; ++i) {
        m[static_cast<size_t>(40 + i)] = static_cast<uint8_t>(nanoseconds >> (8 * (3 - i)));
      }
    }
    return m;
  }
};

}  // namespace quillon
