#pragma once

#include <cstdint>

namespace quillon {

inline constexpr int32_t kGroupTextBytes = 8;  // "x.y", 7 characters and the end

// Which multicast group an AES67/Livewire stream uses, as the I/O pages set it.
struct Aes67StreamAddress {
  uint32_t localAddress = 0;             // interface, host byte order; 0 = any
  int32_t scheme = 1;                    // 0 generic, 1 Livewire, 2 239.69.x.y, 3 239.1.*.*
  int32_t groupByte = 192;               // second byte of the group in scheme 0
  uint16_t streamNumber = 1;             // the last two bytes in schemes 0, 1 and 3
  char groupText[kGroupTextBytes] = {};  // "x.y" of scheme 2
  uint32_t announcedGroup = 0;           // a group an SAP announcement named; 0 none
};

// The group in host byte order; false for a scheme outside 0..3.
// Scheme 0: 239.groupByte.hi.lo; 1: 239.192.hi.lo; 2: 239.69 and the two
// bytes of x * 256 + y read from "x.y" (y 0 without a dot); 3: 239.1.hi.lo.
// An announced group stands for itself, whatever the scheme.
bool aes67GroupAddress(const Aes67StreamAddress& address, uint32_t* group);

// The two decimal numbers of a group text; digits only, at most the text's
// seven characters, so no value can overflow.
void parseGroupText(const char* text, uint32_t* x, uint32_t* y);

bool sameStreamAddress(const Aes67StreamAddress& a, const Aes67StreamAddress& b);

}  // namespace quillon
