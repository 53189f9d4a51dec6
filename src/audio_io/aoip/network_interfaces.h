#pragma once

#include <cstdint>

namespace quillon {

inline constexpr int32_t kMaxInterfaces = 63;

// One IPv4 address of the machine's network interfaces.
struct Ipv4Interface {
  uint32_t address = 0;  // host byte order
  char name[17] = {};    // the interface's name, cut to 16 characters
};

// Lists the IPv4 addresses of the interfaces that are up, in the system's
// order, at most `capacity`; returns how many.
int32_t listIpv4Interfaces(Ipv4Interface* out, int32_t capacity);

}  // namespace quillon
