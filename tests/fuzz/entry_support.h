#pragma once

// What every parser entry (tests/<library>/parser_entries.cpp) shares: the
// input in a buffer of exactly its size, so a read past it is seen by the
// address sanitizer, and a sink that keeps results from being optimised away.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillon::fuzz_support {

// The bytes in a buffer of their own size; `terminated` adds a NUL.
inline std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* data, size_t size,
                                            bool terminated = false) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size + (terminated ? 1 : 0)]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  if (terminated) copy[size] = 0;
  return copy;
}

// Reads the input front to back; past its end every read gives 0.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  size_t left() const { return size_ - at_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
    return w;
  }
  // The next `n` bytes (fewer at the end), the cursor moved past them.
  const uint8_t* take(size_t n, size_t* got) {
    *got = n < left() ? n : left();
    const uint8_t* p = data_ + at_;
    at_ += *got;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A promise of the parser under test: a broken one is told and aborts, so
// the fuzzer keeps the input.
#define QL_FUZZ_REQUIRE(promise)                                                 \
  do {                                                                           \
    if (!(promise)) {                                                            \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #promise); \
      std::abort();                                                              \
    }                                                                            \
  } while (false)

inline volatile size_t g_sink;
inline void keep(size_t v) { g_sink = g_sink + v; }

}  // namespace quillon::fuzz_support
