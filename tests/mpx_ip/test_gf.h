#pragma once

#include <cstdint>
#include <vector>

namespace quillon::testgf {

// GF(2^8) with polynomial 0x187, computed bit by bit: the test's own
// arithmetic, apart from the code's tables.
inline uint8_t mul(uint8_t a, uint8_t b) {
  uint32_t x = a, r = 0;
  while (b) {
    if (b & 1) r ^= x;
    b >>= 1;
    x <<= 1;
    if (x & 0x100) x ^= 0x187;
  }
  return static_cast<uint8_t>(r);
}

inline uint8_t inverse(uint8_t a) {
  for (int b = 1; b < 256; ++b) {
    if (mul(a, static_cast<uint8_t>(b)) == 1) return static_cast<uint8_t>(b);
  }
  return 0;
}

// acc += c x block in the bit-sliced form of the redundancy packets.
inline void addScaled(uint8_t* acc, const uint8_t* block, uint8_t c, int length) {
  const int slice = length / 8;
  for (int s = 0; s < 8; ++s) {
    const uint8_t p = mul(c, static_cast<uint8_t>(1u << s));
    for (int b = 0; b < 8; ++b) {
      if (!((p >> b) & 1)) continue;
      for (int n = 0; n < slice; ++n) acc[s * slice + n] ^= block[b * slice + n];
    }
  }
}

// Inverts an n x n matrix in place; false when singular.
inline bool invert(std::vector<std::vector<uint8_t>>& a) {
  const size_t n = a.size();
  std::vector<std::vector<uint8_t>> inv(n, std::vector<uint8_t>(n, 0));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1;
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    while (pivot < n && a[pivot][col] == 0) ++pivot;
    if (pivot == n) return false;
    std::swap(a[pivot], a[col]);
    std::swap(inv[pivot], inv[col]);
    const uint8_t f = inverse(a[col][col]);
    for (size_t j = 0; j < n; ++j) {
      a[col][j] = mul(a[col][j], f);
      inv[col][j] = mul(inv[col][j], f);
    }
    for (size_t r = 0; r < n; ++r) {
      if (r == col || a[r][col] == 0) continue;
      const uint8_t g = a[r][col];
      for (size_t j = 0; j < n; ++j) {
        a[r][j] ^= mul(g, a[col][j]);
        inv[r][j] ^= mul(g, inv[col][j]);
      }
    }
  }
  a = inv;
  return true;
}

}  // namespace quillon::testgf
