#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::mpx_ip_test {

// The GPS receiver's NMEA sentences as a fuzz entry (tests/fuzz): reads of
// 1 to 64 bytes (one byte gives each read's size and its time since the
// previous one), the system-clock poll at the longest gaps, and stamps
// taken.
void fuzzNmea(const uint8_t* data, size_t size);

}  // namespace quillon::mpx_ip_test
