#pragma once

#include <cstdint>

namespace quillon {

// The instance's IPv4 whitelist of the remote inputs (web server, RDS
// inputs). Entries are separated by blanks, commas or semicolons: a.b.c.d,
// a.b.c.d/n, trailing wildcards (10.1.*.* is 10.1.0.0/16) or /n alone
// (0.0.0.0/n). An octet above 255, a prefix above 32, a missing prefix after
// a slash or a fifth field drops the entry; "/0" and "*.*.*.*" admit every
// address, explicitly. 127.0.0.1 is always entry 0.
struct Ipv4Whitelist {
  enum : int32_t { kMaxEntries = 2048, kMaxText = 8192 };
  struct Entry {
    uint32_t address;  // first octet in the top byte
    int32_t prefix;    // 0..32
  };
  Ipv4Whitelist();
  // Parses the first 8,192 characters of `text` (null: none).
  void parse(const char* text);
  // Re-parses only when the text differs from the last one parsed.
  void refresh(const char* text);
  // Whether the peer (host byte order) is admitted.
  bool allows(uint32_t address) const;

  Entry entries[kMaxEntries];
  int32_t count = 1;
  char text[kMaxText + 1];
};

}  // namespace quillon
