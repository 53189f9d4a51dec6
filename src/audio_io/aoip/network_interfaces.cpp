/*
 * Walks the system's interface address list once and copies the IPv4 entries of interfaces that
 * are up into the caller's array.
 */
#include "audio_io/aoip/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>

namespace quillon {

int32_t listIpv4Interfaces(Ipv4Interface* out, int32_t capacity) {
  ifaddrs* all = nullptr;
  if (capacity <= 0 || getifaddrs(&all) != 0) return 0;
  int32_t count = 0;
  for (const ifaddrs* a = all; a != nullptr && count < capacity; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    Ipv4Interface& e = out[count++];
    e.address = ntohl(in->sin_addr.s_addr);
    std::snprintf(e.name, sizeof e.name, "%s", a->ifa_name != nullptr ? a->ifa_name : "");
  }
  freeifaddrs(all);
  return count;
}

}  // namespace quillon
