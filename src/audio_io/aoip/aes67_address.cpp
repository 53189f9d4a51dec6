#include "audio_io/aoip/aes67_address.h"

#include <cstring>

namespace quillon {

void parseGroupText(const char* text, uint32_t* x, uint32_t* y) {
  *x = 0;
  *y = 0;
  int32_t i = 0;
  while (i < kGroupTextBytes - 1 && text[i] >= '0' && text[i] <= '9') {
    *x = *x * 10 + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  // y starts after the first dot, wherever it is.
  const char* dot =
      static_cast<const char*>(std::memchr(text, '.', strnlen(text, kGroupTextBytes)));
  if (dot == nullptr) return;
  for (int32_t j = static_cast<int32_t>(dot - text) + 1;
       j < kGroupTextBytes - 1 && text[j] >= '0' && text[j] <= '9'; ++j) {
    *y = *y * 10 + static_cast<uint32_t>(text[j] - '0');
  }
}

bool aes67GroupAddress(const Aes67StreamAddress& address, uint32_t* group) {
  if (address.announcedGroup != 0) {
    *group = address.announcedGroup;
    return true;
  }
  const uint32_t hi = address.streamNumber >> 8;
  const uint32_t lo = address.streamNumber & 0xff;
  switch (address.scheme) {
    case 0:
      *group =
          (239u << 24) | ((static_cast<uint32_t>(address.groupByte) & 0xff) << 16) | (hi << 8) | lo;
      return true;
    case 1:
      *group = (239u << 24) | (192u << 16) | (hi << 8) | lo;
      return true;
    case 2: {
      uint32_t x = 0;
      uint32_t y = 0;
      parseGroupText(address.groupText, &x, &y);
      const uint32_t v = x * 256 + y;
      *group = (239u << 24) | (69u << 16) | (((v >> 8) & 0xff) << 8) | (v & 0xff);
      return true;
    }
    case 3:
      *group = (239u << 24) | (1u << 16) | (hi << 8) | lo;
      return true;
    default:
      return false;
  }
}

bool sameStreamAddress(const Aes67StreamAddress& a, const Aes67StreamAddress& b) {
  if (a.localAddress != b.localAddress || a.scheme != b.scheme || a.groupByte != b.groupByte ||
      a.announcedGroup != b.announcedGroup) {
    return false;
  }
  if (a.scheme == 2) return std::strncmp(a.groupText, b.groupText, kGroupTextBytes) == 0;
  return a.streamNumber == b.streamNumber;
}

}  // namespace quillon
